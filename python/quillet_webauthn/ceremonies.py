"""Registration and authentication as a browser runs them for a relying
party, through `_webauthn`: the relying party's options in, the standard
WebAuthn JSON response out (base64url fields), ready for its verify step.

Registration. `_webauthn.make_credential` hands the platform fixed client
data and passes on only the credential id, the authenticator data and the
transport, so the response carries attestation "none": the authenticator
data in an attestation object with an empty statement, which is what a
browser sends when the relying party asks for no attestation. Its
clientDataJSON is this client's own statement of the ceremony (type
"webauthn.create", the relying party's challenge, the origin), as a
browser's is; the platform never saw it, and under "none" nothing signed
binds it to the new credential, here or in a browser. The relying party's
checks of it (challenge, origin, type) therefore test the relying party, not
the platform.

Authentication. The clientDataJSON built here is exactly the bytes that
`_webauthn.get_assertion` hands the platform as client data, so the
signature covers its SHA-256 hash, as in a browser."""

from __future__ import annotations

from quillet_webauthn import passkeys
from quillet_webauthn.client_rules import origin_and_rp_id
from quillet_webauthn.errors import HResult, NotFoundError, NotSupportedError, from_runtime_error
from quillet_webauthn.options import Options, credential_id_bytes, parse_creation_options, parse_request_options
from quillet_webauthn.responses import (
    AuthenticationResponseJSON,
    RegistrationResponseJSON,
    authentication_response,
    registration_response,
)
from quillet_webauthn.virtual_platform import VirtualPlatform, virtual_platform
from quillet_webauthn.wire import client_data_json

ES256 = -7


def register(options: Options, origin: str) -> RegistrationResponseJSON:
    """Registers a credential for the relying party of `options` (the JSON of
    `webauthn.options_to_json`, or that as a dict, or `fido2`'s server
    options) as a page of `origin` would, and returns the
    RegistrationResponseJSON its verify step takes.

    On the virtual platform the credential is discoverable, its user handle
    is the options' `user.id`, an excluded credential it holds raises
    CredentialExistsError (NTE_EXISTS) and registers nothing, and `credProps`
    is answered when asked. On a real platform, where `_webauthn` can pass
    none of these on, options that require a discoverable credential or
    exclude credentials raise NotSupportedError. Refused before the platform
    is asked: ValueError for options that do not parse or an origin the
    relying-party id does not cover; NotSupportedError when the options
    offer no ES256 (-7); CancelledError (ERROR_TIMEOUT) when they ask for an
    attachment the virtual authenticator does not have, as a browser finds
    none and times out. The platform's refusals raise CancelledError,
    NotFoundError, NotSupportedError or PlatformError with its code."""
    parsed = parse_creation_options(options)
    origin, rp_id = origin_and_rp_id(origin, parsed.rp_id)
    if parsed.algorithms and ES256 not in parsed.algorithms:
        raise NotSupportedError("the options offer no ES256 (-7), the one algorithm the module registers",
                                HResult.NTE_NOT_SUPPORTED)
    platform = virtual_platform()
    passkeys.check_registration(parsed, rp_id, platform)
    import _webauthn  # when first used: a test session picks which one answers (pytest_plugin)

    try:
        result = _webauthn.make_credential(rp_id, parsed.user_name, parsed.hints[0] if parsed.hints else "")
    except RuntimeError as error:
        raise _ceremony_error(error) from error
    credential_id = bytes(result["credential_id"])
    transport = result["transport"]
    extension_results = passkeys.after_registration(parsed, credential_id, transport, platform)
    return registration_response(
        credential_id, bytes(result["authenticator_data"]),
        client_data_json("webauthn.create", parsed.challenge, origin),
        [transport] if transport != "unknown" else [], passkeys.attachment_of_transport(transport),
        extension_results)


def authenticate(options: Options, origin: str, credential_id: bytes | str | None = None
                 ) -> AuthenticationResponseJSON:
    """Has the platform sign in to the relying party of `options` as a page
    of `origin` would, and returns the AuthenticationResponseJSON its verify
    step takes.

    The credential is `credential_id` (bytes or base64url) when given, which
    must then be one the options allow; else the one credential the options
    allow; else, on the virtual platform, the first allowed credential the
    platform holds (for an empty allow list: the one the platform picks, its
    newest discoverable credential of the relying party). Where that cannot
    be known (several allowed, or none, on a real platform) name it:
    ValueError says so. `userHandle` and `authenticatorAttachment` are given
    where the virtual platform tells them (the user handle of a discoverable
    credential), and left out on a real platform, which does not pass them
    on through `_webauthn`."""
    parsed = parse_request_options(options)
    origin, rp_id = origin_and_rp_id(origin, parsed.rp_id)
    platform = virtual_platform()
    chosen, user_handle = _credential_to_use(parsed.allow_credentials, rp_id, credential_id, platform)
    client_data = client_data_json("webauthn.get", parsed.challenge, origin)
    import _webauthn  # when first used: a test session picks which one answers (pytest_plugin)

    try:
        result = _webauthn.get_assertion(rp_id, list(chosen), list(client_data),
                                         parsed.hints[0] if parsed.hints else "")
    except RuntimeError as error:
        raise _ceremony_error(error) from error
    attachment = passkeys.attachment_of_bits(platform.transport()) if platform is not None else None
    return authentication_response(chosen, bytes(result["authenticator_data"]), client_data,
                                   bytes(result["signature"]), user_handle, attachment)


def _ceremony_error(error: RuntimeError) -> RuntimeError:
    return from_runtime_error(error) or error


def _credential_to_use(allowed: list[bytes], rp_id: str, credential_id: bytes | str | None,
                       platform: VirtualPlatform | None) -> tuple[bytes, bytes | None]:
    """The credential to sign with, and the user handle the authenticator
    returns with it (a discoverable credential's), where that can be known."""
    if credential_id is not None:
        named = credential_id_bytes(credential_id)
        if allowed and named not in allowed:
            raise ValueError("credential_id is not one of the credentials the options allow")
        return named, passkeys.user_handle(platform, rp_id, named)
    if len(allowed) == 1:
        return allowed[0], passkeys.user_handle(platform, rp_id, allowed[0])
    if platform is None:
        raise ValueError(f"the options allow {len(allowed) or 'any discoverable'} credentials and the platform "
                         "cannot be asked which it holds: name one with credential_id=")
    if allowed:
        # None held: the platform's own answer (NTE_NOT_FOUND) for the first.
        first = next((cid for cid in allowed if passkeys.held_for(platform, rp_id, cid)), allowed[0])
        return first, passkeys.user_handle(platform, rp_id, first)
    discoverable = platform.discoverable_credential(rp_id)
    if discoverable is None:
        raise NotFoundError(f"the virtual platform holds no discoverable credential for {rp_id!r}",
                            HResult.NTE_NOT_FOUND)
    return discoverable["credential_id"], discoverable["user_handle"] or None
