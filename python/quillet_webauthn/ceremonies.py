"""Registration and authentication as a browser runs them for a relying
party, through `_webauthn`: the relying party's options in, the standard
WebAuthn JSON response out (base64url fields), ready for its verify step.

Registration. `_webauthn.make_credential` hands the platform fixed client
data and passes on only the credential id, the authenticator data and the
transport. Its clientDataJSON is this client's own statement of the
ceremony (type "webauthn.create", the relying party's challenge, the
origin), as a browser's is. Under attestation "none" (and on a real
platform, whatever was asked) the response carries the authenticator data
in an attestation object with an empty statement, which is what a browser
sends when the relying party asks for no attestation, and nothing signed
binds clientDataJSON to the new credential, here or in a browser. When the
relying party asks for attestation ("direct", "indirect", "enterprise"),
the virtual platform's authenticator signs its statement over this
clientDataJSON's hash, which the client binds to the ceremony, and the
response hands it on as Chromium does (see `attestation`).

Authentication. The clientDataJSON built here is exactly the bytes that
`_webauthn.get_assertion` hands the platform as client data, so the
signature covers its SHA-256 hash, as in a browser."""

from __future__ import annotations

from collections.abc import Mapping
from typing import TYPE_CHECKING

from quillet_webauthn import attestation, dialog, extension_results, mediation as conditional_mediation, passkeys
from quillet_webauthn.client_rules import appid_for_origin
from quillet_webauthn.errors import HResult, NotFoundError, NotSupportedError, from_runtime_error
from quillet_webauthn.options import Options, credential_id_bytes, parse_creation_options, parse_request_options
from quillet_webauthn.responses import (
    AuthenticationResponseJSON,
    RegistrationResponseJSON,
    authentication_response,
    registration_response,
)
from quillet_webauthn.related_origins import checked_origin
from quillet_webauthn.virtual_platform import VirtualPlatform, virtual_platform
from quillet_webauthn.wire import b64url_decode, b64url_encode, client_data_json, with_client_data

if TYPE_CHECKING:
    from _webauthn_platform import Credential

ES256 = -7


def register(options: Options, origin: str, *, client_data: Mapping[str, object] | None = None,
             authenticator: str | None = None, mediation: str | None = None, password_sign_in: bool = False
             ) -> RegistrationResponseJSON:
    """Registers a credential for the relying party of `options` (the JSON of
    `webauthn.options_to_json`, or that as a dict, or `fido2`'s server
    options) as a page of `origin` would, and returns the
    RegistrationResponseJSON its verify step takes.

    On the virtual platform the ceremony goes to the authenticator the user
    picks in Windows' dialog: `authenticator` (an id of
    `webauthn_platform.authenticators()`), where it then succeeds or fails
    as it would on that one; else the one the dialog offers first (the
    attachment and hints decide: the platform authenticator unless they point
    to a security key), passing over one that holds an excluded credential
    when another fits, as a user would. The credential's user handle is the
    options' `user.id`; an excluded credential held by the authenticator it
    goes to raises CredentialExistsError (NTE_EXISTS) and registers nothing;
    a discoverable credential replaces the one that authenticator held for
    the same user; `credProps` says what was made; the other extensions go
    to the authenticator and are answered in clientExtensionResults as
    Chromium answers them (see `extension_inputs` for the inputs refused,
    `extension_results` for the answers). When no authenticator
    present fits (an attachment none has), CancelledError (ERROR_TIMEOUT), as
    a browser finds none and times out. Every such error names the
    authenticators considered and what stopped each (its `routing` too).
    The kit binds the whole request to the ceremony itself, so a binding a
    test made with `bind_next_registration` before calling `register` is
    replaced, never merged (that control is for direct `_webauthn` calls):
    pick the authenticator with `authenticator=`.

    `mediation="conditional"` runs Chromium's conditional create (the
    automatic passkey upgrade, see `quillet_webauthn.mediation`): only with
    `password_sign_in=True` (the user just signed in with a password the
    browser filled), else ConditionalRequestAbortedError; it goes to the
    platform authenticator (or `authenticator`) and requires no user
    verification. On a real
    platform, where `_webauthn` can pass none of these on, options that
    require a discoverable credential or exclude credentials raise
    NotSupportedError. Refused before the platform is asked: ValueError for
    options that do not parse or an origin the relying-party id does not
    cover; NotSupportedError when the options offer no ES256 (-7). The
    platform's refusals raise CancelledError, NotFoundError,
    NotSupportedError or PlatformError with its code.

    `client_data` (for a relying party's negative tests) replaces or adds
    members of the clientDataJSON sent, after the browser's rules ran on the
    real `origin`: see `wire.with_client_data`. Under attestation "none"
    nothing signed covers clientDataJSON, so the changed bytes are simply
    what the relying party receives; under attestation the authenticator
    signs them, as it would for a modified client.

    `attestation` in the options: "direct", "indirect" and "enterprise" give
    the virtual platform's packed statement (its certificate issued by
    `_webauthn_platform.attestation_root()`, or self attestation for an
    authenticator added with `attestation="self"`), as Chromium hands them
    on; anything else, and every registration on a real platform, gives
    "none"."""
    parsed = parse_creation_options(options)
    origin, rp_id = checked_origin(origin, parsed.rp_id)
    appid_exclude = None if parsed.extensions.appid_exclude is None else \
        appid_for_origin(parsed.extensions.appid_exclude, origin, "extensions.appidExclude")
    collected = client_data_json("webauthn.create", parsed.challenge, origin)
    if client_data is not None:
        collected = with_client_data(collected, client_data)
    if parsed.algorithms and ES256 not in parsed.algorithms:
        raise NotSupportedError("the options offer no ES256 (-7), the one algorithm the module registers",
                                HResult.NTE_NOT_SUPPORTED)
    platform = virtual_platform()
    picked = None if authenticator is None else dialog.checked_authenticator(authenticator, platform)
    conditional = mediation is not None and conditional_mediation.is_conditional(mediation, platform)
    if conditional:
        picked = conditional_mediation.upgrade_authenticator(platform, rp_id, picked, password_sign_in)
    elif password_sign_in:
        raise ValueError('password_sign_in= says why a conditional create may go ahead: pass it with '
                         'mediation="conditional"')
    passkeys.check_registration(parsed, platform)
    if appid_exclude is not None and platform is not None:
        passkeys.check_appid_exclusion(parsed.exclude_credentials, appid_exclude, platform)
    hint = parsed.hints[0] if parsed.hints else ""
    import _webauthn  # when first used: a test session picks which one answers (pytest_plugin)

    try:
        if platform is None:
            result = _webauthn.make_credential(rp_id, parsed.user_name, hint)
        else:
            passkeys.bind_registration(parsed, platform, collected, authenticator=picked, conditional=conditional)
            try:
                result = _webauthn.make_credential(rp_id, parsed.user_name, hint)
            finally:  # not left for a later ceremony when this one never reached the platform
                platform.clear_bound_requests()
    except RuntimeError as error:
        raise _ceremony_error(error, platform) from error
    credential_id = bytes(result["credential_id"])
    transport = result["transport"]
    extension_results = passkeys.after_registration(parsed, credential_id, transport, platform)
    authenticator_data = passkeys.client_authenticator_data(parsed, bytes(result["authenticator_data"]), transport)
    built = attestation.built_attestation_object(platform) if attestation.asks_for_attestation(parsed) else None
    attestation_object = attestation.attestation_object(parsed, authenticator_data, built)
    return registration_response(
        credential_id, authenticator_data, collected,
        [transport] if transport != "unknown" else [], passkeys.attachment_of_transport(transport),
        extension_results, attestation_object)


def authenticate(options: Options, origin: str, credential_id: bytes | str | None = None, *,
                 user_handle: bytes | str | None = None, client_data: Mapping[str, object] | None = None,
                 authenticator: str | None = None, mediation: str | None = None
                 ) -> AuthenticationResponseJSON:
    """Has the platform sign in to the relying party of `options` as a page
    of `origin` would, and returns the AuthenticationResponseJSON its verify
    step takes.

    The credential is `credential_id` (bytes or base64url) when given, which
    must then be one the options allow; else, on the virtual platform, the
    discoverable credential of `user_handle` (bytes or base64url: the
    account the user picks in the dialog), which NotFoundError says is not
    there; else the one credential the options allow; else, on the virtual
    platform, the first allowed credential the platform holds (for an empty
    allow list: the one the platform picks, its newest discoverable
    credential of the relying party). Where that cannot be known (several
    allowed, or none, on a real platform) name it: ValueError says so.
    `userHandle` and `authenticatorAttachment` are given where the virtual
    platform tells them (the user handle of a discoverable credential, the
    attachment of the authenticator that signed), from the ceremony's own
    outcome, so that another thread removing that authenticator meanwhile
    leaves the response whole; they are left out on a real platform, which
    does not pass them on through `_webauthn`.

    `authenticator` (virtual platform) is the authenticator the user picks
    in the dialog: the credential is then one that authenticator holds, and
    the ceremony fails as it would there. Every routing error names the
    authenticators considered and what stopped each.

    `mediation="conditional"` runs Chromium's autofill sign-in (see
    `quillet_webauthn.mediation`): the suggestions are the relying party's
    discoverable credentials (narrowed by a non-empty allow list), and
    `user_handle` or `credential_id` is the one the user taps; with none
    tapped, or one not suggested, ConditionalRequestAbortedError
    (AbortError: the page's abort of a request nobody answered).

    `client_data` (for a relying party's negative tests) replaces or adds
    members of the clientDataJSON, after the browser's rules ran on the real
    `origin` (see `wire.with_client_data`); the platform signs the changed
    bytes, as it would for a modified client."""
    parsed = parse_request_options(options)
    origin, rp_id = checked_origin(origin, parsed.rp_id)
    appid = None if parsed.extensions.appid is None else appid_for_origin(parsed.extensions.appid, origin)
    platform = virtual_platform()
    picked = None if authenticator is None else dialog.checked_authenticator(authenticator, platform)
    conditional = mediation is not None and conditional_mediation.is_conditional(mediation, platform)
    if user_handle is not None and credential_id is not None:
        raise ValueError("name either credential_id= or user_handle= (the account the user picks), not both")
    if conditional:
        assert platform is not None  # is_conditional refuses a real platform
        suggestions = [row for row in conditional_mediation.offered(platform, rp_id, parsed.allow_credentials)
                       if picked is None or row["authenticator"] == picked]
        suggestion = conditional_mediation.tapped(
            suggestions, rp_id, credential_id_bytes(credential_id) if credential_id is not None else None,
            _user_handle_bytes(user_handle) if user_handle is not None else None)
        chosen, handle = suggestion["credential_id"], suggestion["user_handle"] or None
    elif user_handle is not None:
        chosen, handle = _account(parsed.allow_credentials, rp_id, user_handle, platform, picked)
    else:
        chosen, handle = _credential_to_use(parsed.allow_credentials, rp_id, credential_id, platform, picked)
    collected = client_data_json("webauthn.get", parsed.challenge, origin)
    if client_data is not None:
        collected = with_client_data(collected, client_data)
    hint = parsed.hints[0] if parsed.hints else ""
    import _webauthn  # when first used: a test session picks which one answers (pytest_plugin)

    try:
        if platform is None:
            result = _webauthn.get_assertion(rp_id, bytearray(chosen), bytearray(collected), hint)
        else:
            passkeys.bind_assertion(parsed.user_verification, parsed.extensions, chosen, appid, platform,
                                    authenticator=picked)
            try:
                result = _webauthn.get_assertion(rp_id, bytearray(chosen), bytearray(collected), hint)
            finally:
                platform.clear_bound_requests()
    except RuntimeError as error:
        raise _ceremony_error(error, platform) from error
    outcome = passkeys.ceremony_outcome(platform) if platform is not None else None
    attachment = None
    if outcome is not None and outcome["credential_id"] == chosen:
        # The ceremony's own account of what signed, whatever other threads did to the authenticators since.
        attachment = passkeys.attachment_of_transport(outcome["transport"])
        handle = outcome["user_handle"] if outcome["resident"] and outcome["user_handle"] else None
    elif handle is _HELD_CREDENTIALS:
        handle = passkeys.user_handle(platform, rp_id, chosen)
    return authentication_response(chosen, bytes(result["authenticator_data"]), collected,
                                   bytes(result["signature"]), handle, attachment,
                                   extension_results.assertion_results(parsed.extensions, outcome))


def _ceremony_error(error: RuntimeError, platform: VirtualPlatform | None) -> RuntimeError:
    failed = from_runtime_error(error)
    return dialog.with_routing(failed, platform) if failed is not None else error


def _account(allowed: list[bytes], rp_id: str, user_handle: bytes | str, platform: VirtualPlatform | None,
             picked: str | None = None) -> tuple[bytes, bytes | None]:
    """The discoverable credential of the account the user picks, as Windows'
    dialog lists the relying party's accounts."""
    wanted = _user_handle_bytes(user_handle)
    if platform is None:
        raise ValueError("user_handle= picks an account on the virtual platform; on this platform the system's "
                         "dialog asks the user, so name the credential with credential_id=")
    found = _discoverable_credential_of(platform, rp_id, wanted, allowed, picked)
    if found is not None:
        return found["credential_id"], wanted
    as_text = f" ({_TEXT_HANDLE}: {user_handle!r} is the handle {wanted!r})" if isinstance(user_handle, str) else ""
    raise NotFoundError(
        f"{'authenticator ' + repr(picked) if picked else 'no authenticator'} holds "
        f"{'no' if picked else 'a'} discoverable credential of {rp_id!r} for user handle "
        f"{b64url_encode(wanted)!r}{' among the credentials the options allow' if allowed else ''}{as_text}: a "
        "browser's dialog would offer no such account", HResult.NTE_NOT_FOUND)


# A test that names the account by its user name as text meets this first.
_TEXT_HANDLE = ("user_handle as text is read as base64url (the form userHandle takes in the JSON); "
                "pass bytes for the raw handle")


def _discoverable_credential_of(platform: VirtualPlatform, rp_id: str, user_handle: bytes, allowed: list[bytes],
                                picked: str | None) -> Credential | None:
    """The newest discoverable credential of the relying party for this user
    handle that the dialog offers: among the allowed ones when the options
    allow some (else one an empty allow list finds), on the authenticator
    the user picked when there is a pick."""
    def offered(candidate: Credential) -> bool:
        listed = candidate["credential_id"] in allowed if allowed else passkeys.found_without_its_id(platform, candidate)
        return (candidate["user_handle"] == user_handle and listed
                and (picked is None or candidate["authenticator"] == picked))

    if user_handle:
        # One lookup, whatever the relying party holds; the newest of that
        # user handle is the first of discoverable_credentials' list.
        newest = platform.discoverable_credential(rp_id, user_handle=user_handle)
        if newest is None or offered(newest):
            return newest
    for candidate in platform.discoverable_credentials(rp_id):  # newest first
        if offered(candidate):
            return candidate
    return None


def _user_handle_bytes(user_handle: bytes | str) -> bytes:
    if isinstance(user_handle, str):
        try:
            return b64url_decode(user_handle)
        except ValueError:
            raise ValueError(f"{_TEXT_HANDLE}: {user_handle!r} is not base64url") from None
    try:
        return credential_id_bytes(user_handle)
    except TypeError as error:
        raise TypeError(str(error).replace("credential_id", "user_handle")) from None


# In place of a user handle: the credential's own record tells it, read only
# when the ceremony's outcome does not (it names another credential, or there is none).
_HELD_CREDENTIALS = b"held credentials"


def _credential_to_use(allowed: list[bytes], rp_id: str, credential_id: bytes | str | None,
                       platform: VirtualPlatform | None, picked: str | None = None
                       ) -> tuple[bytes, bytes | None]:
    """The credential to sign with, and the user handle the authenticator
    returns with it (a discoverable credential's) where that is known now,
    else `_HELD_CREDENTIALS`."""
    if credential_id is not None:
        named = credential_id_bytes(credential_id)
        if allowed and named not in allowed:
            raise ValueError("credential_id is not one of the credentials the options allow")
        return named, _HELD_CREDENTIALS
    if len(allowed) == 1:
        return allowed[0], _HELD_CREDENTIALS
    if platform is None:
        raise ValueError(f"the options allow {len(allowed) or 'any discoverable'} credentials and the platform "
                         "cannot be asked which it holds: name one with credential_id=")
    if allowed:
        # None held: the platform's own answer (NTE_NOT_FOUND) for the first.
        first = next((cid for cid in allowed if _held_by(platform, rp_id, cid, picked)), allowed[0])
        return first, _HELD_CREDENTIALS
    if picked is None:  # the platform's own pick for an empty allow list, in one lookup
        discoverable = platform.discoverable_credential(rp_id)
    else:
        discoverable = next((held for held in platform.discoverable_credentials(rp_id)
                             if held["authenticator"] == picked and passkeys.found_without_its_id(platform, held)),
                            None)
    if discoverable is None:
        raise NotFoundError(f"{'authenticator ' + repr(picked) if picked else 'the virtual platform'} holds no "
                            f"discoverable credential for {rp_id!r}", HResult.NTE_NOT_FOUND)
    return discoverable["credential_id"], discoverable["user_handle"] or None


def _held_by(platform: VirtualPlatform, rp_id: str, credential_id: bytes, picked: str | None) -> bool:
    held = passkeys.held_for(platform, rp_id, credential_id)
    return held is not None and (picked is None or held["authenticator"] == picked)
