"""What _webauthn does, in one run."""

import _webauthn


def main() -> None:
    print(f"_webauthn {_webauthn.get_version()}")


if __name__ == "__main__":
    main()
