"""quillet-webauthn-check (also python -m quillet_webauthn): is this machine
ready for WebAuthn?

Prints the platform's WebAuthn readiness as JSON. With --round-trip it also
registers a credential and has it sign a challenge, then checks the signature
(with the 'verify' extra installed). On Windows this is the system's WebAuthn
service and shows its dialogs; elsewhere it is the virtual platform that
stands in for it, and the report says so."""

from __future__ import annotations

import argparse
import json
import os
import sys
from collections.abc import Callable
from types import ModuleType

from quillet_webauthn.round_trip import round_trip
from quillet_webauthn.virtual_platform import answering_platform

#: The system library `_webauthn` is bound to on Windows, and the release that first has it.
SYSTEM_LIBRARY = "webauthn.dll"
FIRST_WINDOWS = "Windows 10, version 1903 (May 2019 Update)"


def main(argv: list[str] | None = None) -> int:
    details = (__doc__ or "").partition("\n\n")[2]
    parser = argparse.ArgumentParser(prog=_program_name(), description=details.replace("\n", " "),
                                     epilog="Exit status 1 when the round trip fails or its signature does not "
                                            "verify; 2 when _webauthn cannot load.")
    parser.add_argument("--round-trip", action="store_true",
                        help="also register a credential and sign with it (shows the platform's dialogs)")
    parser.add_argument("--rp-id", default="localhost", help="relying-party id for the round trip (default: localhost)")
    args = parser.parse_args(argv)
    try:
        _webauthn = _load_webauthn()
    except ImportError as error:
        print(f"{parser.prog}: {missing_system_library(error) or error}", file=sys.stderr)
        return 2

    report: dict[str, object] = {
        "version": _webauthn.get_version(),
        "platform": answering_platform(),
        "status": _webauthn.get_platform_status(),
    }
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


def _load_webauthn() -> ModuleType:
    import _webauthn

    return _webauthn


def missing_system_library(error: ImportError, system_has: Callable[[str], bool] | None = None) -> str | None:
    """What to tell a user whose `_webauthn` cannot load because the system
    lacks its WebAuthn library (Windows' loader says only "Module not
    found"), or None when the import failed for another reason."""
    if "DLL load failed" not in str(error):
        return None
    if (system_has or _system_has)(SYSTEM_LIBRARY):
        return None
    return (f"_webauthn cannot load: this system has no {SYSTEM_LIBRARY}, the Windows WebAuthn service's library, "
            f"which Windows has from {FIRST_WINDOWS} on ({error})")


def _system_has(library: str) -> bool:
    import ctypes

    try:
        ctypes.WinDLL(library)  # type: ignore[attr-defined, unused-ignore]
    except (OSError, AttributeError):
        return False
    return True


def _program_name() -> str:
    """The command as the user typed it."""
    invoked = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    return "python -m quillet_webauthn" if invoked in ("", "__main__.py", "-c") else invoked


if __name__ == "__main__":
    sys.exit(main())
