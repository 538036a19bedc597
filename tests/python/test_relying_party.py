"""The virtual platform's output checked the way relying parties check it,
with verifiers we did not write: the `webauthn` and `fido2` packages, and a
direct check with `cryptography`."""

import base64
import hashlib
import json
import os

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from fido2 import cbor
from fido2.server import Fido2Server
from fido2.webauthn import (
    AttestationObject,
    AuthenticatorData,
    PublicKeyCredentialRpEntity,
    PublicKeyCredentialUserEntity,
)
from webauthn import verify_authentication_response, verify_registration_response

RP = "login.example.com"
ORIGIN = f"https://{RP}"


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def client_data(kind: str, challenge: bytes, origin: str = ORIGIN) -> bytes:
    return json.dumps({"type": kind, "challenge": b64url(challenge), "origin": origin, "crossOrigin": False},
                      separators=(",", ":")).encode()


def none_attestation(authenticator_data: bytes) -> bytes:
    """The attestation object a relying party gets for conveyance 'none'."""
    return cbor.encode({"fmt": "none", "attStmt": {}, "authData": authenticator_data})


@pytest.fixture
def registration(platform, webauthn):
    result = webauthn.make_credential(RP, "alice")
    return bytes(result["credential_id"]), bytes(result["authenticator_data"]), result


def test_py_webauthn_verifies_registration_and_assertions(webauthn, registration):
    credential_id, registration_data, _ = registration
    challenge = os.urandom(32)
    verified = verify_registration_response(
        credential={
            "id": b64url(credential_id), "rawId": b64url(credential_id), "type": "public-key",
            "response": {"clientDataJSON": b64url(client_data("webauthn.create", challenge)),
                         "attestationObject": b64url(none_attestation(registration_data))},
        },
        expected_challenge=challenge, expected_rp_id=RP, expected_origin=ORIGIN, require_user_verification=True,
    )
    assert verified.credential_id == credential_id
    sign_count = verified.sign_count
    for _ in range(2):
        challenge = os.urandom(32)
        data = client_data("webauthn.get", challenge)
        assertion = webauthn.get_assertion(RP, list(credential_id), list(data))
        authenticated = verify_authentication_response(
            credential={
                "id": b64url(credential_id), "rawId": b64url(credential_id), "type": "public-key",
                "response": {"clientDataJSON": b64url(data),
                             "authenticatorData": b64url(bytes(assertion["authenticator_data"])),
                             "signature": b64url(bytes(assertion["signature"]))},
            },
            expected_challenge=challenge, expected_rp_id=RP, expected_origin=ORIGIN,
            credential_public_key=verified.credential_public_key, credential_current_sign_count=sign_count,
            require_user_verification=True,
        )
        assert authenticated.new_sign_count > sign_count
        sign_count = authenticated.new_sign_count


def test_fido2_server_verifies_registration_and_assertion(webauthn, registration):
    credential_id, registration_data, _ = registration
    server = Fido2Server(PublicKeyCredentialRpEntity(id=RP, name="Quillet"))
    options, state = server.register_begin(PublicKeyCredentialUserEntity(id=b"alice", name="alice", display_name="Alice"),
                                           user_verification="required")
    challenge = options.public_key.challenge
    auth_data = server.register_complete(state, {
        "id": b64url(credential_id), "rawId": b64url(credential_id), "type": "public-key",
        "response": {"clientDataJSON": b64url(client_data("webauthn.create", challenge)),
                     "attestationObject": b64url(none_attestation(registration_data))},
    })
    stored = auth_data.credential_data

    request, state = server.authenticate_begin([stored], user_verification="required")
    data = client_data("webauthn.get", request.public_key.challenge)
    assertion = webauthn.get_assertion(RP, list(credential_id), list(data))
    used = server.authenticate_complete(state, [stored], {
        "id": b64url(credential_id), "rawId": b64url(credential_id), "type": "public-key",
        "response": {"clientDataJSON": b64url(data),
                     "authenticatorData": b64url(bytes(assertion["authenticator_data"])),
                     "signature": b64url(bytes(assertion["signature"]))},
    })
    assert used.credential_id == credential_id


@pytest.mark.parametrize("kind", ["packed", "self"])
def test_fido2_accepts_the_platforms_own_packed_attestation(platform, webauthn, kind):
    """The full attestation object the platform builds ('packed', by the
    attestation certificate's key or self-attested by the credential's)
    verifies too, though the module passes on only the authenticator data."""
    if kind == "self":
        platform.remove_authenticator("internal-1")
        platform.add_authenticator("internal", attestation="self")
    webauthn.make_credential(RP, "alice")
    calls = platform.calls("WebAuthNAuthenticatorMakeCredential")
    assert calls
    # The module sends fixed client data of 32 bytes 0xEE, which the platform hashes.
    client_data_hash = hashlib.sha256(b"\xee" * 32).digest()
    record = platform.last_attestation_object()
    attestation = AttestationObject(record)
    assert attestation.fmt == "packed"
    signed = bytes(attestation.auth_data) + client_data_hash
    if kind == "self":
        assert "x5c" not in attestation.att_stmt
        attestation.auth_data.credential_data.public_key.verify(signed, attestation.att_stmt["sig"])
    else:
        [certificate] = attestation.att_stmt["x5c"]
        key = x509.load_der_x509_certificate(certificate).public_key()
        key.verify(attestation.att_stmt["sig"], signed, ec.ECDSA(hashes.SHA256()))


def test_direct_check_with_cryptography(webauthn, registration):
    credential_id, registration_data, result = registration
    parsed = AuthenticatorData(registration_data)
    assert parsed.rp_id_hash == hashlib.sha256(RP.encode()).digest()
    assert parsed.flags & 0x45 == 0x45  # UP, UV, AT
    aaguid = registration_data[37:53].hex()
    assert result["aaguid"] == f"{aaguid[:8]}-{aaguid[8:12]}-{aaguid[12:16]}-{aaguid[16:20]}-{aaguid[20:]}"
    assert int.from_bytes(registration_data[53:55], "big") == len(credential_id)
    assert registration_data[55:55 + len(credential_id)] == credential_id

    cose = cbor.decode(registration_data[55 + len(credential_id):])
    assert (cose[1], cose[3], cose[-1]) == (2, -7, 1)
    public_key = ec.EllipticCurvePublicNumbers(
        int.from_bytes(cose[-2], "big"), int.from_bytes(cose[-3], "big"), ec.SECP256R1()).public_key()

    counters = [int.from_bytes(registration_data[33:37], "big")]
    for challenge in (b"first", b"second"):
        assertion = webauthn.get_assertion(RP, list(credential_id), list(challenge))
        data = bytes(assertion["authenticator_data"])
        assert data[:32] == parsed.rp_id_hash
        assert data[32] & 0x05 == 0x05 and not data[32] & 0x40
        counters.append(int.from_bytes(data[33:37], "big"))
        public_key.verify(bytes(assertion["signature"]), data + hashlib.sha256(challenge).digest(),
                          ec.ECDSA(hashes.SHA256()))
    assert counters == sorted(set(counters)), "signature counter must strictly increase"


def test_credential_is_bound_to_its_relying_party(webauthn, registration):
    credential_id, _, _ = registration
    with pytest.raises(RuntimeError, match="^WebAuthNAuthenticatorGetAssertion failed with HRESULT: -"):
        webauthn.get_assertion("evil.example.net", list(credential_id), [120])
