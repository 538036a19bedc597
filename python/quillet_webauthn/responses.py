"""The responses as a browser's `PublicKeyCredential.toJSON()` gives them
(WebAuthn Level 3's RegistrationResponseJSON and AuthenticationResponseJSON):
base64url bytes, and the members in the order a browser writes them, which
is the lexicographic order WebIDL gives a dictionary's members."""

from __future__ import annotations

import io
from typing import NotRequired, TypedDict, cast

from quillet_webauthn.wire import b64url_encode, none_attestation_object

# Where the attested credential data starts: rpIdHash (32), flags (1), counter (4).
_ATTESTED_DATA = 37
_FLAG_ATTESTED_CREDENTIAL_DATA = 0x40
# COSE: key type EC2 with curve P-256, algorithm ES256 (RFC 9053).
_COSE_KTY, _COSE_ALG, _COSE_CRV, _COSE_X, _COSE_Y = 1, 3, -1, -2, -3
_KTY_EC2, _CRV_P256 = 2, 1


class AttestationResponseJSON(TypedDict):
    attestationObject: str
    authenticatorData: str
    clientDataJSON: str
    publicKey: NotRequired[str]
    publicKeyAlgorithm: NotRequired[int]
    transports: list[str]


class RegistrationResponseJSON(TypedDict):
    authenticatorAttachment: NotRequired[str]
    clientExtensionResults: dict[str, object]
    id: str
    rawId: str
    response: AttestationResponseJSON
    type: str


class AssertionResponseJSON(TypedDict):
    authenticatorData: str
    clientDataJSON: str
    signature: str
    userHandle: NotRequired[str]


class AuthenticationResponseJSON(TypedDict):
    authenticatorAttachment: NotRequired[str]
    clientExtensionResults: dict[str, object]
    id: str
    rawId: str
    response: AssertionResponseJSON
    type: str


def registration_response(credential_id: bytes, authenticator_data: bytes, client_data: bytes,
                          transports: list[str], attachment: str | None,
                          extension_results: dict[str, object]) -> RegistrationResponseJSON:
    """A registration under attestation "none"; `publicKey` (SubjectPublicKeyInfo
    DER) and `publicKeyAlgorithm` come from the authenticator data's COSE key
    and are left out, as a browser leaves them out, when it holds no P-256 key."""
    fields: dict[str, object] = {
        "attestationObject": b64url_encode(none_attestation_object(authenticator_data)),
        "authenticatorData": b64url_encode(authenticator_data),
        "clientDataJSON": b64url_encode(client_data),
    }
    public_key = es256_public_key(authenticator_data)
    if public_key is not None:
        fields["publicKey"] = b64url_encode(public_key)
        fields["publicKeyAlgorithm"] = -7
    fields["transports"] = transports
    response = cast(AttestationResponseJSON, fields)
    registration: RegistrationResponseJSON = {
        "clientExtensionResults": extension_results,
        "id": b64url_encode(credential_id), "rawId": b64url_encode(credential_id),
        "response": response, "type": "public-key",
    }
    if attachment is not None:
        registration = {"authenticatorAttachment": attachment, **registration}
    return registration


def authentication_response(credential_id: bytes, authenticator_data: bytes, client_data: bytes, signature: bytes,
                            user_handle: bytes | None, attachment: str | None,
                            extension_results: dict[str, object]) -> AuthenticationResponseJSON:
    """An assertion; `userHandle` only when the authenticator gave one."""
    response: AssertionResponseJSON = {
        "authenticatorData": b64url_encode(authenticator_data),
        "clientDataJSON": b64url_encode(client_data),
        "signature": b64url_encode(signature),
    }
    if user_handle is not None:
        response["userHandle"] = b64url_encode(user_handle)
    authentication: AuthenticationResponseJSON = {
        "clientExtensionResults": extension_results,
        "id": b64url_encode(credential_id), "rawId": b64url_encode(credential_id),
        "response": response, "type": "public-key",
    }
    if attachment is not None:
        authentication = {"authenticatorAttachment": attachment, **authentication}
    return authentication


def es256_public_key(authenticator_data: bytes) -> bytes | None:
    """The SubjectPublicKeyInfo DER of the ES256 key in registration
    authenticator data, or None when it carries no such key (or is malformed,
    as a test may make it on purpose)."""
    # Imported here, so that the readiness check and the pytest plugin need neither.
    import cbor2
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

    if len(authenticator_data) < _ATTESTED_DATA + 18 or not authenticator_data[32] & _FLAG_ATTESTED_CREDENTIAL_DATA:
        return None
    id_length = int.from_bytes(authenticator_data[_ATTESTED_DATA + 16:_ATTESTED_DATA + 18], "big")
    key_start = _ATTESTED_DATA + 18 + id_length
    try:
        key = cbor2.CBORDecoder(io.BytesIO(authenticator_data[key_start:])).decode()
        if not isinstance(key, dict) or (key.get(_COSE_KTY), key.get(_COSE_ALG), key.get(_COSE_CRV)) != (
                _KTY_EC2, -7, _CRV_P256):
            return None
        x, y = key[_COSE_X], key[_COSE_Y]
        if not (isinstance(x, bytes) and isinstance(y, bytes) and len(x) == len(y) == 32):
            return None
        point = ec.EllipticCurvePublicNumbers(int.from_bytes(x, "big"), int.from_bytes(y, "big"), ec.SECP256R1())
        return point.public_key().public_bytes(Encoding.DER, PublicFormat.SubjectPublicKeyInfo)
    except (cbor2.CBORDecodeError, KeyError, ValueError):
        return None
