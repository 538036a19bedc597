"""The Signal API: what a relying party's page tells the browser about its
credentials (`PublicKeyCredential.signalUnknownCredential`,
`signalAllAcceptedCredentials`, `signalCurrentUserDetails`), checked and
applied as Chromium checks and applies it to its virtual authenticators.

Checks, in Chromium's order: the members (WebIDL's TypeError for one
missing), the base64url members (TypeError "Invalid base64url string for
credentialId." and the like: no padding, no "+" or "/"), then the rp id for
the origin (SecurityError, with related origins as a ceremony has them).
Effects, on every authenticator present: an unknown credential of the
relying party is deleted; a user's credentials of the relying party that
the accepted list leaves out are deleted (discoverable or not; other users'
stay); a user's name and display name are updated on each of their
credentials of the relying party. A signal about nothing held does nothing,
and resolves as Chromium's does (no error tells a page what is held)."""

from __future__ import annotations

from typing import Any

from quillet_webauthn.options import (
    BASE64URL,
    DOMSTRING,
    Dictionary,
    Member,
    Options,
    Sequence,
    _Base64URL,
    _Converter,
)
from quillet_webauthn.option_errors import OptionsError
from quillet_webauthn.related_origins import checked_origin
from quillet_webauthn.virtual_platform import VirtualPlatform, virtual_platform

UNKNOWN_CREDENTIAL = Dictionary("UnknownCredentialOptions", (
    Member("rpId", DOMSTRING, required=True), Member("credentialId", BASE64URL, required=True)))
ALL_ACCEPTED_CREDENTIALS = Dictionary("AllAcceptedCredentialsOptions", (
    Member("rpId", DOMSTRING, required=True), Member("userId", BASE64URL, required=True),
    Member("allAcceptedCredentialIds", Sequence(BASE64URL), required=True)))
CURRENT_USER_DETAILS = Dictionary("CurrentUserDetailsOptions", (
    Member("rpId", DOMSTRING, required=True), Member("userId", BASE64URL, required=True),
    Member("name", DOMSTRING, required=True), Member("displayName", DOMSTRING, required=True)))


def signal_unknown_credential(options: Options, origin: str) -> None:
    """`PublicKeyCredential.signalUnknownCredential(options)` on a page of
    `origin`: the relying party does not know the credential (deleted on its
    side), so the authenticator that holds it for that rp id deletes it."""
    data = _converted(options, UNKNOWN_CREDENTIAL, "signalUnknownCredential")
    credential_id = _decoded(data["credentialId"], "credentialId")
    checked_origin(origin, data["rpId"])
    platform = _platform()
    held = platform.credential(credential_id)
    if held is not None and held["rp_id"] == data["rpId"]:
        try:
            platform.remove_credential(credential_id)
        except KeyError:  # gone meanwhile: the same outcome
            pass


def signal_all_accepted_credentials(options: Options, origin: str) -> None:
    """`PublicKeyCredential.signalAllAcceptedCredentials(options)`: every
    credential of this user (user handle `userId`) for the rp id that is not
    in `allAcceptedCredentialIds` is deleted."""
    data = _converted(options, ALL_ACCEPTED_CREDENTIALS, "signalAllAcceptedCredentials")
    user_id = _decoded(data["userId"], "userId")
    accepted = [_decoded(item, "allAcceptedCredentialIds") for item in data["allAcceptedCredentialIds"]]
    checked_origin(origin, data["rpId"])
    if user_id:  # a credential without a user handle is nobody's
        _platform().remove_credentials_except(data["rpId"], user_id, accepted)


def signal_current_user_details(options: Options, origin: str) -> None:
    """`PublicKeyCredential.signalCurrentUserDetails(options)`: the user's
    credentials for the rp id take the new `name` and `displayName`, as a
    passkey list shows them."""
    data = _converted(options, CURRENT_USER_DETAILS, "signalCurrentUserDetails")
    user_id = _decoded(data["userId"], "userId")
    checked_origin(origin, data["rpId"])
    if user_id:
        _platform().set_user_details(data["rpId"], user_id, data["name"], data["displayName"])


def _converted(options: Options, dictionary: Dictionary, method: str) -> dict[str, Any]:
    try:
        return _Converter().top(options, dictionary, decode_order=())
    except OptionsError as error:
        raise OptionsError(f"{method}: {error}", error.dom_exception, error.member) from None


def _decoded(value: _Base64URL | bytes, member: str) -> bytes:
    if isinstance(value, bytes):  # valid base64url, already decoded by the options' fast conversion
        return value
    try:
        return value.decoded()
    except ValueError:
        raise OptionsError(f"Invalid base64url string for {member}. (TypeError, as Chromium refuses it): "
                           f"{value.value[:80]!r}", "TypeError", member) from None


def _platform() -> VirtualPlatform:
    platform = virtual_platform()
    if platform is None:
        from quillet_webauthn.errors import HResult, NotSupportedError

        raise NotSupportedError("the Signal API reaches the virtual platform's authenticators only: the system's "
                                "WebAuthn service takes no signals through _webauthn", HResult.NTE_NOT_SUPPORTED)
    return platform
