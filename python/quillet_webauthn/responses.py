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
                          extension_results: dict[str, object], attestation_object: bytes | None = None
                          ) -> RegistrationResponseJSON:
    """A registration with the `attestation_object` given, or under attestation
    "none" (the authenticator data with an empty statement); `publicKey` (SubjectPublicKeyInfo
    DER) and `publicKeyAlgorithm` come from the authenticator data's COSE key
    and are left out, as a browser leaves them out, when it holds no P-256 key."""
    fields: dict[str, object] = {
        "attestationObject": b64url_encode(attestation_object or none_attestation_object(authenticator_data)),
        "authenticatorData": b64url_encode(authenticator_data),
        "clientDataJSON": b64url_encode(client_data),
    }
    public_key = es256_public_key(authenticator_data)
    if public_key is not None:
        fields["publicKey"] = b64url_encode(public_key)
        fields["publicKeyAlgorithm"] = -7
    fields["transports"] = transports
    response = cast(AttestationResponseJSON, fields)
    return cast(RegistrationResponseJSON, _credential_json(credential_id, attachment, extension_results, response))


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
    return cast(AuthenticationResponseJSON, _credential_json(credential_id, attachment, extension_results, response))


def _credential_json(credential_id: bytes, attachment: str | None, extension_results: dict[str, object],
                     response: object) -> dict[str, object]:
    """The PublicKeyCredential's own members around its response, in a
    browser's order: `authenticatorAttachment` first when there is one."""
    encoded_id = b64url_encode(credential_id)
    if attachment is None:
        return {"clientExtensionResults": extension_results, "id": encoded_id, "rawId": encoded_id,
                "response": response, "type": "public-key"}
    return {"authenticatorAttachment": attachment, "clientExtensionResults": extension_results, "id": encoded_id,
            "rawId": encoded_id, "response": response, "type": "public-key"}


def es256_public_key(authenticator_data: bytes) -> bytes | None:
    """The SubjectPublicKeyInfo DER of the ES256 key in registration
    authenticator data, or None when it carries no such key (or is malformed,
    as a test may make it on purpose)."""
    if len(authenticator_data) < _ATTESTED_DATA + 18 or not authenticator_data[32] & _FLAG_ATTESTED_CREDENTIAL_DATA:
        return None
    id_length = int.from_bytes(authenticator_data[_ATTESTED_DATA + 16:_ATTESTED_DATA + 18], "big")
    key_start = _ATTESTED_DATA + 18 + id_length
    key = authenticator_data[key_start:key_start + _COSE_ES256_LENGTH]
    if len(key) == _COSE_ES256_LENGTH and key.startswith(_COSE_ES256_HEAD) \
            and key[_COSE_ES256_Y:_COSE_ES256_Y + 3] == _COSE_Y_HEAD:
        spki = _p256_spki(key[_COSE_ES256_X:_COSE_ES256_Y], key[_COSE_ES256_Y + 3:])
        if spki is not None:
            return spki
    return _public_key_through_cryptography(authenticator_data[key_start:])


# The COSE key as authenticators write it (CTAP2's canonical order):
# {1: 2, 3: -7, -1: 1, -2: x (32 bytes), -3: y (32 bytes)}.
_COSE_ES256_HEAD = bytes.fromhex("a5010203262001215820")
_COSE_Y_HEAD = bytes.fromhex("225820")
_COSE_ES256_X = len(_COSE_ES256_HEAD)
_COSE_ES256_Y = _COSE_ES256_X + 32
_COSE_ES256_LENGTH = _COSE_ES256_Y + 3 + 32
# A P-256 SubjectPublicKeyInfo (RFC 5480) is this DER up to the uncompressed point's 0x04, then x and y.
_P256_SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d03010703420004")
_P256_P = 0xffffffff00000001000000000000000000000000ffffffffffffffffffffffff
_P256_B = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b


def _p256_spki(x: bytes, y: bytes) -> bytes | None:
    """The SubjectPublicKeyInfo of the point (x, y) when it is one of P-256's
    as written (coordinates below p, on the curve); else None, and
    `cryptography` decides."""
    x_value, y_value = int.from_bytes(x, "big"), int.from_bytes(y, "big")
    if x_value >= _P256_P or y_value >= _P256_P:
        return None
    if (y_value * y_value - x_value * (x_value * x_value - 3) - _P256_B) % _P256_P:
        return None
    return _P256_SPKI_PREFIX + x + y


def _public_key_through_cryptography(cose_key: bytes) -> bytes | None:
    # Imported here, so that the readiness check and the pytest plugin need neither.
    import cbor2
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

    try:
        key = cbor2.CBORDecoder(io.BytesIO(cose_key)).decode()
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
