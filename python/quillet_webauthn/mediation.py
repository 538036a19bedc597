"""Conditional mediation as Chromium runs it: autofill sign-in
(`authenticate(..., mediation="conditional")`) and the automatic passkey
upgrade (`register(..., mediation="conditional")`).

Autofill sign-in. The browser lists, in the sign-in field's suggestions, the
relying party's discoverable credentials (a non-empty allow list narrows the
list to those it names; a non-discoverable credential is never listed, as
the browser cannot know it without asking for it by id); the test's
`user_handle=` or `credential_id=` is the suggestion the user taps. With
none tapped, or a credential that is not listed, the request waits as a
browser's does until the page aborts it: ConditionalRequestAbortedError
(AbortError). The relying party's `userVerification` applies as in a modal
request; its `timeout` does not (a conditional request waits for the user).
This is the browser a user has; Chromium under WebDriver answers a
conditional request at once instead, with the first discoverable credential
in raw-id order whatever the allow list says, or NotAllowedError when it
holds none, so its differential suite cannot drive the suggestions.

Passkey upgrade. Chromium creates a passkey conditionally only for a user
who has just signed in with a password its password manager filled; the kit
has no password manager, so the test says so (`password_sign_in=True`).
Without it the request waits until aborted (AbortError), as Chromium's
does (it answers nothing for as long as the page waits). With it the platform authenticator creates the passkey without asking
the user: user verification is not required (a "required" of the options
is not applied, as Chromium does not apply it) and no dialog is shown."""

from __future__ import annotations

from typing import TYPE_CHECKING

from quillet_webauthn.errors import ConditionalRequestAbortedError, HResult, NotSupportedError
from quillet_webauthn.wire import b64url_encode

if TYPE_CHECKING:
    from _webauthn_platform import Credential

    from quillet_webauthn.virtual_platform import VirtualPlatform

#: CredentialMediationRequirement, as a page names it.
MEDIATIONS = ("silent", "optional", "conditional", "required")


def is_conditional(mediation: str | None, platform: VirtualPlatform | None) -> bool:
    """Whether `mediation` asks for a conditional request; refused when it
    is no mediation a browser knows, or one the kit does not model."""
    if mediation is None or mediation in ("optional", "required"):
        return False  # as a modal request: the dialog is shown either way
    if mediation not in MEDIATIONS:
        raise ValueError(f"mediation must be one of {', '.join(MEDIATIONS)} (a browser's TypeError), "
                         f"not {mediation!r}")
    if mediation == "silent":
        raise ValueError('mediation "silent" asks for a credential without any user interaction, which WebAuthn '
                         'has none of (Chromium never resolves it for a public-key request)')
    if platform is None:
        raise NotSupportedError("a conditional request needs the browser's autofill or password manager, which "
                                "_webauthn does not drive on this platform", HResult.NTE_NOT_SUPPORTED)
    return True


def offered(platform: VirtualPlatform, rp_id: str, allowed: list[bytes]) -> list[Credential]:
    """The suggestions the sign-in field lists, newest first."""
    listed = platform.discoverable_credentials(rp_id)
    return [row for row in listed if row["resident"] and (not allowed or row["credential_id"] in allowed)]


def tapped(suggestions: list[Credential], rp_id: str, credential_id: bytes | None,
           user_handle: bytes | None) -> Credential:
    """The suggestion the user taps: the credential, or the user's newest."""
    for row in suggestions:
        if credential_id is not None and row["credential_id"] == credential_id:
            return row
        if user_handle is not None and row["user_handle"] == user_handle:
            return row
    listed = ", ".join(f"{row['user_name'] or b64url_encode(row['user_handle'])} "
                       f"({b64url_encode(row['credential_id'])})" for row in suggestions) or "none"
    if credential_id is None and user_handle is None:
        what = "the user tapped none of the suggestions (name one with user_handle= or credential_id=)"
    elif credential_id is not None:
        what = (f"credential {b64url_encode(credential_id)} is not among the suggestions (only the relying party's "
                "discoverable credentials the allow list names are listed)")
    else:
        what = f"no suggestion is of user handle {b64url_encode(user_handle or b'')}"
    raise ConditionalRequestAbortedError(
        f"conditional request of {rp_id!r}: {what}; suggested: {listed}. A browser's request waits until the "
        "page aborts it", HResult.ERROR_CANCELLED)


def upgrade_authenticator(platform: VirtualPlatform | None, rp_id: str, picked: str | None,
                          password_sign_in: bool) -> str:
    """The authenticator a conditional create goes to: the one picked, else
    the platform authenticator (where the browser's password manager keeps
    passkeys)."""
    if not password_sign_in:
        raise ConditionalRequestAbortedError(
            f"conditional create for {rp_id!r}: Chromium creates a passkey conditionally only after the user "
            "signed in with a password its password manager filled; say so with password_sign_in=True. A "
            "browser's request waits until the page aborts it", HResult.ERROR_CANCELLED)
    if picked is not None:
        return picked
    assert platform is not None  # is_conditional refuses a real platform
    for row in platform.authenticators():
        if row["transport"] == "internal":
            return row["id"]
    raise ConditionalRequestAbortedError(
        f"conditional create for {rp_id!r}: no platform authenticator is present to keep the passkey; a browser's "
        "request waits until the page aborts it", HResult.ERROR_CANCELLED)
