"""A registration and an assertion against the current platform, with the
signature checked the way a relying party checks it.

Verification uses the `fido2` package (install the `verify` extra); without it
the round trip still runs and says that it could not verify."""

from __future__ import annotations

import hashlib
import secrets
from dataclasses import asdict, dataclass

from quillet_webauthn import wire


@dataclass
class RoundTrip:
    rp_id: str
    credential_id: str
    transport: str
    aaguid: str
    registration_counter: int
    assertion_counter: int
    signature: str
    verified: bool | None
    detail: str

    def as_dict(self) -> dict[str, object]:
        return asdict(self)


def client_data_json(rp_id: str, challenge: bytes) -> bytes:
    """The clientDataJSON a browser would build for an assertion on rp_id."""
    return wire.client_data_json("webauthn.get", challenge, f"https://{rp_id}")


def round_trip(rp_id: str = "localhost", user_name: str = "quillet-check") -> RoundTrip:
    """Registers a credential for rp_id, has it sign a fresh challenge and
    verifies the signature against the public key in the authenticator data."""
    import _webauthn  # when first used: a test session picks which one answers (pytest_plugin)

    registration = _webauthn.make_credential(rp_id, user_name)
    credential_id = bytes(registration["credential_id"])
    registration_data = bytes(registration["authenticator_data"])

    client_data = client_data_json(rp_id, secrets.token_bytes(32))
    assertion = _webauthn.get_assertion(rp_id, list(credential_id), list(client_data))
    assertion_data = bytes(assertion["authenticator_data"])
    signature = bytes(assertion["signature"])

    verified, detail = _verify(rp_id, registration_data, assertion_data, client_data, signature)
    return RoundTrip(
        rp_id=rp_id,
        credential_id=credential_id.hex(),
        transport=registration["transport"],
        aaguid=registration["aaguid"],
        registration_counter=int.from_bytes(registration_data[33:37], "big"),
        assertion_counter=int.from_bytes(assertion_data[33:37], "big"),
        signature=signature.hex(),
        verified=verified,
        detail=detail,
    )


def _verify(rp_id: str, registration_data: bytes, assertion_data: bytes, client_data: bytes,
            signature: bytes) -> tuple[bool | None, str]:
    try:
        from fido2.webauthn import AuthenticatorData
    except ImportError:
        return None, "not verified: install the 'verify' extra (fido2) to check the signature"

    registered = AuthenticatorData(registration_data)
    asserted = AuthenticatorData(assertion_data)
    expected_rp_hash = hashlib.sha256(rp_id.encode()).digest()
    if registered.credential_data is None:
        return False, "registration carried no attested credential data"
    if registered.rp_id_hash != expected_rp_hash or asserted.rp_id_hash != expected_rp_hash:
        return False, "relying-party id hash does not match"
    if not (asserted.is_user_present() and asserted.is_user_verified()):
        return False, "user presence or verification flag missing"
    try:
        registered.credential_data.public_key.verify(assertion_data + hashlib.sha256(client_data).digest(),
                                                     signature)
    except Exception as error:  # fido2 raises cryptography's InvalidSignature
        return False, f"signature does not verify: {type(error).__name__}"
    return True, "signature verified with the credential's public key (ES256)"
