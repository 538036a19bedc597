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

from typing import TypedDict
import _webauthn

from quillet_webauthn.client_rules import origin_and_rp_id
from quillet_webauthn.errors import CeremonyError, HResult, NotFoundError, NotSupportedError, from_runtime_error
from quillet_webauthn.options import Options, credential_id_bytes, parse_creation_options, parse_request_options
from quillet_webauthn.virtual_platform import virtual_platform
from quillet_webauthn.wire import b64url_encode, client_data_json, none_attestation_object

ES256 = -7
_ATTACHMENTS = {"internal": "platform", "hybrid": "cross-platform", "usb": "cross-platform",
                "nfc": "cross-platform", "ble": "cross-platform"}


class AttestationResponseJSON(TypedDict, total=False):
    clientDataJSON: str
    attestationObject: str
    transports: list[str]


class RegistrationResponseJSON(TypedDict, total=False):
    id: str
    rawId: str
    type: str
    response: AttestationResponseJSON
    authenticatorAttachment: str
    clientExtensionResults: dict[str, object]


class AssertionResponseJSON(TypedDict):
    clientDataJSON: str
    authenticatorData: str
    signature: str
    userHandle: None


class AuthenticationResponseJSON(TypedDict):
    id: str
    rawId: str
    type: str
    response: AssertionResponseJSON
    clientExtensionResults: dict[str, object]


def register(options: Options, origin: str) -> RegistrationResponseJSON:
    """Registers a credential for the relying party of `options` (the JSON of
    `webauthn.options_to_json`, or that as a dict, or `fido2`'s server
    options) as a page of `origin` would, and returns the
    RegistrationResponseJSON its verify step takes.

    The platform's user handle is the UTF-8 of `user.name` (`_webauthn`
    fixes it), not `user.id`. Refused before the platform is asked:
    ValueError for options that do not parse or an origin the relying-party
    id does not cover; NotSupportedError when the options offer no ES256
    (-7) or require a discoverable credential, neither of which the module
    can ask for. The platform's refusals raise CancelledError,
    NotFoundError, NotSupportedError or PlatformError with its code."""
    parsed = parse_creation_options(options)
    origin, rp_id = origin_and_rp_id(origin, parsed.rp_id)
    if parsed.algorithms and ES256 not in parsed.algorithms:
        raise NotSupportedError("the options offer no ES256 (-7), the one algorithm the module registers",
                                HResult.NTE_NOT_SUPPORTED)
    if parsed.resident_key == "required":
        raise NotSupportedError("the options require a discoverable credential, which the module cannot ask for",
                                HResult.NTE_NOT_SUPPORTED)
    try:
        result = _webauthn.make_credential(rp_id, parsed.user_name, parsed.hints[0] if parsed.hints else "")
    except RuntimeError as error:
        raise _ceremony_error(error) from error
    credential_id = bytes(result["credential_id"])
    response: AttestationResponseJSON = {
        "clientDataJSON": b64url_encode(client_data_json("webauthn.create", parsed.challenge, origin)),
        "attestationObject": b64url_encode(none_attestation_object(bytes(result["authenticator_data"]))),
        "transports": [result["transport"]] if result["transport"] != "unknown" else [],
    }
    registration: RegistrationResponseJSON = {
        "id": b64url_encode(credential_id), "rawId": b64url_encode(credential_id), "type": "public-key",
        "response": response, "clientExtensionResults": {},
    }
    if result["transport"] in _ATTACHMENTS:
        registration["authenticatorAttachment"] = _ATTACHMENTS[result["transport"]]
    return registration


def authenticate(options: Options, origin: str, credential_id: bytes | str | None = None
                 ) -> AuthenticationResponseJSON:
    """Has the platform sign in to the relying party of `options` as a page
    of `origin` would, and returns the AuthenticationResponseJSON its verify
    step takes.

    The credential is `credential_id` (bytes or base64url) when given, which
    must then be one the options allow; else the one credential the options
    allow; else, on the virtual platform, the first allowed credential the
    platform holds (for an empty allow list: its newest discoverable
    credential of the relying party). Where that cannot be known (several
    allowed, or none, on a real platform) name it: ValueError says so.
    `userHandle` is null: `_webauthn` does not pass the platform's on."""
    parsed = parse_request_options(options)
    origin, rp_id = origin_and_rp_id(origin, parsed.rp_id)
    chosen = _credential_to_use(parsed.allow_credentials, rp_id, credential_id)
    client_data = client_data_json("webauthn.get", parsed.challenge, origin)
    try:
        result = _webauthn.get_assertion(rp_id, list(chosen), list(client_data),
                                         parsed.hints[0] if parsed.hints else "")
    except RuntimeError as error:
        raise _ceremony_error(error) from error
    return {
        "id": b64url_encode(chosen), "rawId": b64url_encode(chosen), "type": "public-key",
        "response": {
            "clientDataJSON": b64url_encode(client_data),
            "authenticatorData": b64url_encode(bytes(result["authenticator_data"])),
            "signature": b64url_encode(bytes(result["signature"])),
            "userHandle": None,
        },
        "clientExtensionResults": {},
    }


def _ceremony_error(error: RuntimeError) -> RuntimeError:
    return from_runtime_error(error) or error


def _credential_to_use(allowed: list[bytes], rp_id: str, credential_id: bytes | str | None) -> bytes:
    if credential_id is not None:
        named = credential_id_bytes(credential_id)
        if allowed and named not in allowed:
            raise ValueError("credential_id is not one of the credentials the options allow")
        return named
    if len(allowed) == 1:
        return allowed[0]
    platform = virtual_platform()
    if platform is None:
        raise ValueError(f"the options allow {len(allowed) or 'any discoverable'} credentials and the platform "
                         "cannot be asked which it holds: name one with credential_id=")
    held = [c for c in platform.credentials() if c["rp_id"] == rp_id]
    if allowed:
        held_ids = {c["credential_id"] for c in held}
        # None held: the platform's own answer (NTE_NOT_FOUND) for the first.
        return next((cid for cid in allowed if cid in held_ids), allowed[0])
    discoverable = [c["credential_id"] for c in held if c["resident"]]
    if not discoverable:
        raise NotFoundError(f"the virtual platform holds no discoverable credential for {rp_id!r}",
                            HResult.NTE_NOT_FOUND)
    return discoverable[-1]



