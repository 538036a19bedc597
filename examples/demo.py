"""What _webauthn does, in one run: report the platform, register a
credential, have it sign a challenge, and verify the signature."""

import _webauthn

from quillet_webauthn import round_trip


def main() -> int:
    print(f"_webauthn {_webauthn.get_version()}")
    print("\nPlatform status:")
    for key, value in _webauthn.get_platform_status().items():
        print(f"  {key:20} {value!r}")

    print("\nRegistering a credential for rp 'localhost', user 'demo-user', then signing a challenge...")
    result = round_trip("localhost", "demo-user")
    print(f"  credential id        {result.credential_id}")
    print(f"  transport            {result.transport}")
    print(f"  aaguid               {result.aaguid}")
    print(f"  signature counter    {result.registration_counter} -> {result.assertion_counter}")
    print(f"  signature (DER)      {result.signature[:32]}...")
    print(f"  verified             {result.verified}: {result.detail}")
    return 0 if result.verified is not False else 1


if __name__ == "__main__":
    raise SystemExit(main())
