"""What a browser asks of an authenticator beyond what `_webauthn` passes on:
a discoverable credential, the user id as its user handle, the exclude list,
the attachment, and the facts a response reports about them (`credProps`,
`userHandle`, `authenticatorAttachment`).

`_webauthn` fixes its requests (the user name's UTF-8 as the user id, no
exclude list, no attachment, no extensions). On the virtual platform this
client learns and sets the rest through `_webauthn_platform`'s controls, so
each answer is the authenticator's own. On a real platform nothing of it can
be confirmed: a request that depends on it is refused, and a response leaves
out what it cannot know."""

from __future__ import annotations

from typing import TYPE_CHECKING

from quillet_webauthn.errors import (
    CancelledError,
    CredentialExistsError,
    HResult,
    NotSupportedError,
)
from quillet_webauthn.options import CreationOptions
from quillet_webauthn.virtual_platform import VirtualPlatform

if TYPE_CHECKING:
    from _webauthn_platform import Credential

# WebAuthn's longest user handle, which Windows enforces too (WEBAUTHN_MAX_USER_ID_LENGTH).
MAX_USER_HANDLE_LENGTH = 64
_MAKE_CREDENTIAL = "WebAuthNAuthenticatorMakeCredential"
_INTERNAL = 0x10
_CROSS_PLATFORM = 0x01 | 0x02 | 0x04 | 0x20  # USB, NFC, BLE, hybrid
_ATTACHMENTS = {"internal": "platform", "hybrid": "cross-platform", "usb": "cross-platform",
                "nfc": "cross-platform", "ble": "cross-platform"}


def attachment_of_transport(transport: str) -> str | None:
    """The attachment a browser reports for the transport name `_webauthn` gives."""
    return _ATTACHMENTS.get(transport)


def attachment_of_bits(bits: int) -> str | None:
    """The attachment of the virtual authenticator's transport bits."""
    if bits & _INTERNAL:
        return "platform"
    return "cross-platform" if bits & _CROSS_PLATFORM else None


def check_registration(options: CreationOptions, rp_id: str, platform: VirtualPlatform | None) -> None:
    """Refuses, before the platform is asked, what a browser would not send
    to this authenticator or what could not be honoured."""
    if not 1 <= len(options.user_id) <= MAX_USER_HANDLE_LENGTH:
        raise ValueError(f"options: user.id must be 1 to {MAX_USER_HANDLE_LENGTH} bytes, as WebAuthn requires, "
                         f"not {len(options.user_id)}")
    if platform is None:
        _check_for_a_real_platform(options)
        return
    if any(held_for(platform, rp_id, excluded) for excluded in options.exclude_credentials):
        raise CredentialExistsError(f"{_MAKE_CREDENTIAL} failed with HRESULT: {_signed(HResult.NTE_EXISTS)}: the "
                                    f"authenticator already holds a credential of {rp_id!r} that the options "
                                    "exclude", HResult.NTE_EXISTS, _MAKE_CREDENTIAL)
    actual = attachment_of_bits(platform.transport())
    if options.attachment in ("platform", "cross-platform") and actual != options.attachment:
        # A browser offers the request only to authenticators of that
        # attachment; with none there, it waits until the time-out.
        raise CancelledError(
            f"the options ask for a {options.attachment} authenticator and the virtual authenticator's transport "
            f"(0x{platform.transport():02X}) makes it {actual or 'neither'}: a browser would find none and time "
            "out. set_transport(0x01) makes it a USB security key, set_transport(0x10) a platform authenticator",
            HResult.ERROR_TIMEOUT)


def held_for(platform: VirtualPlatform, rp_id: str, credential_id: bytes) -> Credential | None:
    """The platform's credential with this id, if it is the relying party's."""
    held = platform.credential(credential_id)
    return held if held is not None and held["rp_id"] == rp_id else None


def user_handle(platform: VirtualPlatform | None, rp_id: str, credential_id: bytes) -> bytes | None:
    """The user handle the authenticator returns with this credential: a
    discoverable credential's, where the platform can tell it."""
    held = held_for(platform, rp_id, credential_id) if platform is not None else None
    return held["user_handle"] if held is not None and held["resident"] and held["user_handle"] else None


def _check_for_a_real_platform(options: CreationOptions) -> None:
    if options.resident_key == "required":
        raise NotSupportedError("the options require a discoverable credential, and on this platform "
                                "_webauthn can neither ask for one nor learn whether it made one",
                                HResult.NTE_NOT_SUPPORTED)
    if options.exclude_credentials:
        raise NotSupportedError("the options exclude credentials, and _webauthn cannot pass an exclude list to this "
                                "platform: it could register a second credential on an authenticator that holds "
                                "an excluded one", HResult.NTE_NOT_SUPPORTED)


def after_registration(options: CreationOptions, credential_id: bytes, transport: str,
                       platform: VirtualPlatform | None) -> dict[str, object]:
    """Gives the new credential the options' user id as its user handle, as
    a browser passes it, and returns the client extension results. On a real
    platform, a credential of another attachment than the options ask for is
    refused (it was made: `_webauthn` cannot ask for an attachment)."""
    if platform is None:
        actual = attachment_of_transport(transport)
        if options.attachment in ("platform", "cross-platform") and actual not in (None, options.attachment):
            raise NotSupportedError(f"the options ask for a {options.attachment} authenticator and the platform "
                                    f"registered with a {actual} one ({transport}), since _webauthn cannot ask "
                                    "for an attachment", HResult.NTE_NOT_SUPPORTED)
        return {"credProps": {}} if options.cred_props else {}
    made = platform.credential(credential_id)
    if made is None:  # override_next_result named another id: nothing to confirm
        return {"credProps": {}} if options.cred_props else {}
    platform.set_credential_properties(credential_id, user_handle=options.user_id)
    discoverable = made["resident"]
    if options.resident_key == "required" and not discoverable:
        platform.remove_credential(credential_id)
        raise NotSupportedError("the options require a discoverable credential and the authenticator made "
                                "one that is not", HResult.NTE_NOT_SUPPORTED)
    return {"credProps": {"rk": discoverable}} if options.cred_props else {}


def _signed(code: int) -> int:
    return code - (1 << 32) if code & 0x80000000 else code
