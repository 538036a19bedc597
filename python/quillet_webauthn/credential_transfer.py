"""Passkeys that move between the kit and browser tools: the virtual
platform's credentials as WebDriver's Add Credential takes them (the
Credential Parameters: base64url bytes without padding, the private key as
PKCS#8), and such records taken back, as Chromium's Get Credentials returns
them too. `largeBlob` is the blob as read (uncompressed), as Chromium's Get
Credentials gives it and its Add Credential takes it.

The private key travels with its public point (the optional publicKey of
its ECPrivateKey): Chromium derives a missing one, but Windows' CNG cannot,
so the virtual authenticators take a key only with it, and every key
exported here carries it."""

from __future__ import annotations

from collections.abc import Iterable, Mapping
from typing import TYPE_CHECKING, Any, NotRequired, TypedDict, cast

from quillet_webauthn.large_blob_compression import compressed, inflated
from quillet_webauthn.wire import b64url_decode_unpadded, b64url_encode

if TYPE_CHECKING:
    from quillet_webauthn.virtual_platform import VirtualPlatform


class WebDriverCredential(TypedDict):
    """WebDriver's Credential Parameters, as Chromium's Get Credentials writes them."""

    backupEligibility: bool
    backupState: bool
    credentialId: str
    isResidentCredential: bool
    largeBlob: NotRequired[str]
    privateKey: str
    rpId: str
    signCount: int
    userDisplayName: str
    userHandle: NotRequired[str]
    userName: str


def export_credentials(platform: VirtualPlatform) -> list[WebDriverCredential]:
    """Every credential of every authenticator, oldest first."""
    exported: list[WebDriverCredential] = []
    for held in platform.credentials(include_private_keys=True):
        row: Mapping[str, Any] = held
        record: WebDriverCredential = {
            "backupEligibility": bool(row["backup_eligible"]),
            "backupState": bool(row["backup_state"]),
            "credentialId": b64url_encode(row["credential_id"]),
            "isResidentCredential": bool(row["resident"]),
            "privateKey": b64url_encode(row["private_key"]),
            "rpId": row["rp_id"],
            "signCount": int(row["sign_count"]),
            "userDisplayName": str(row.get("user_display_name", "")),
            "userName": str(row.get("user_name", "")),
        }
        blob = inflated(row["large_blob"], row["large_blob_original_size"]) if row.get("large_blob") else None
        if blob:  # as the browser reads it: one that does not inflate is none
            record["largeBlob"] = b64url_encode(blob)
        if row["user_handle"]:
            record["userHandle"] = b64url_encode(row["user_handle"])
        exported.append(cast(WebDriverCredential, dict(sorted(record.items()))))  # Chromium's order: by name
    return exported


def import_credentials(platform: VirtualPlatform, credentials: Iterable[Mapping[str, Any]],
                       authenticator: str | None = None) -> list[bytes]:
    """Adds each record to `authenticator` (None: the first present) and
    returns the credential ids. Every record is checked before any is
    added: ValueError or TypeError names the record and member at fault."""
    if isinstance(credentials, Mapping):
        raise TypeError("credentials must be a list of credential records (WebDriver's Credential Parameters), "
                        "not one record")
    parsed = [_parsed(record, index) for index, record in enumerate(credentials)]
    for arguments in parsed:
        platform.add_credential(**arguments, authenticator=authenticator)
    return [arguments["credential_id"] for arguments in parsed]


def _parsed(record: Mapping[str, Any], index: int) -> dict[str, Any]:
    where = f"credentials[{index}]"
    if not isinstance(record, Mapping):
        raise TypeError(f"{where} must be a credential record (a mapping), not {type(record).__name__}")
    for name in ("credentialId", "isResidentCredential", "rpId", "privateKey", "signCount"):
        if name not in record:
            raise ValueError(f"{where} has no {name}, which WebDriver's Add Credential requires")
    if record["isResidentCredential"] is True and not record.get("userHandle"):
        raise ValueError(f"{where} is a resident credential without a userHandle, which WebDriver's Add Credential "
                         "requires of one")
    arguments: dict[str, Any] = {
        "rp_id": _text(record, "rpId", where),
        "credential_id": _bytes(record, "credentialId", where),
        "private_key": _bytes(record, "privateKey", where),
        "user_handle": _bytes(record, "userHandle", where) if record.get("userHandle") is not None else b"",
        "sign_count": _integer(record, "signCount", where),
        "resident": _boolean(record, "isResidentCredential", where),
        "backup_eligible": _boolean(record, "backupEligibility", where),
        "backup_state": _boolean(record, "backupState", where),
    }
    if record.get("largeBlob"):  # an empty one is none, as Get Credentials leaves it out
        blob = _bytes(record, "largeBlob", where)
        arguments["large_blob"] = compressed(blob)  # stored as a browser writes it
        arguments["large_blob_original_size"] = len(blob)
    for member, keyword in (("userName", "user_name"), ("userDisplayName", "user_display_name")):
        if record.get(member):
            arguments[keyword] = _text(record, member, where)
    return arguments


def _bytes(record: Mapping[str, Any], name: str, where: str) -> bytes:
    value = record[name]
    if not isinstance(value, str):
        raise TypeError(f"{where}.{name} must be base64url text, not {type(value).__name__}")
    try:
        return b64url_decode_unpadded(value)
    except ValueError:  # padded too, as Add Credential refuses it
        raise ValueError(f"{where}.{name} is not base64url without padding: {value[:40]!r}") from None


def _text(record: Mapping[str, Any], name: str, where: str) -> str:
    value = record[name]
    if not isinstance(value, str):
        raise TypeError(f"{where}.{name} must be text, not {type(value).__name__}")
    return value


def _boolean(record: Mapping[str, Any], name: str, where: str) -> bool:
    value = record.get(name, False)
    if not isinstance(value, bool):
        raise TypeError(f"{where}.{name} must be true or false, not {value!r}")
    return value


def _integer(record: Mapping[str, Any], name: str, where: str) -> int:
    value = record.get(name, 0)
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{where}.{name} must be a whole number, not {value!r}")
    return value
