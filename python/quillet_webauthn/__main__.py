"""python -m quillet_webauthn [--round-trip] [--rp-id ID]

Prints the platform's WebAuthn readiness as JSON; with --round-trip also
registers a credential and has it sign a challenge, verifying the result."""

from __future__ import annotations

import argparse
import json
import sys

import _webauthn

from quillet_webauthn.round_trip import round_trip


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m quillet_webauthn", description=__doc__.splitlines()[2])
    parser.add_argument("--round-trip", action="store_true",
                        help="also register a credential and sign with it (shows the platform's dialogs)")
    parser.add_argument("--rp-id", default="localhost", help="relying-party id for the round trip")
    args = parser.parse_args(argv)

    report: dict[str, object] = {"version": _webauthn.get_version(), "status": _webauthn.get_platform_status()}
    exit_code = 0
    if args.round_trip:
        try:
            result = round_trip(args.rp_id)
            report["round_trip"] = result.as_dict()
            exit_code = 0 if result.verified is not False else 1
        except RuntimeError as error:
            report["round_trip"] = {"error": str(error)}
            exit_code = 1
    json.dump(report, sys.stdout, indent=2)
    print()
    return exit_code


if __name__ == "__main__":
    sys.exit(main())
