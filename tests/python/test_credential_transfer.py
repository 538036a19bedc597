"""Passkeys that move: `export_credentials()` gives WebDriver's Add
Credential records (Chromium's Get Credentials shape), and
`import_credentials()` takes them back, so that a credential registered in
one place signs in in the other, verified against its first registration."""

import base64
import zlib

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from webauthn import verify_authentication_response, verify_registration_response

from quillet_webauthn import authenticate, register
from quillet_webauthn.wire import b64url_decode, b64url_encode

RP = "example.com"
ORIGIN = "https://example.com"
# Chromium's Get Credentials record, key for key (chromium-answers: WebDriver Get Credentials).
CHROMIUM_KEYS = ["backupEligibility", "backupState", "credentialId", "isResidentCredential", "privateKey", "rpId",
                 "signCount", "userDisplayName", "userHandle", "userName"]


def creation(user_id=b"alice", name="alice", resident="required"):
    return {"rp": {"id": RP, "name": "Example"},
            "user": {"id": b64url_encode(user_id), "name": name, "displayName": name.title()},
            "challenge": b64url_encode(b"challenge"), "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
            "authenticatorSelection": {"residentKey": resident}}


def registered(response):
    return verify_registration_response(credential=response, expected_challenge=b"challenge", expected_rp_id=RP,
                                        expected_origin=ORIGIN)


def signs_in(verified, **chosen):
    response = authenticate({"challenge": b64url_encode(b"sign-in"), "rpId": RP}, ORIGIN, **chosen)
    assert b64url_decode(response["rawId"]) == verified.credential_id
    verify_authentication_response(credential=response, expected_challenge=b"sign-in", expected_rp_id=RP,
                                   expected_origin=ORIGIN, credential_public_key=verified.credential_public_key,
                                   credential_current_sign_count=0)
    return response


def public_point(verified):
    from webauthn.helpers import decode_credential_public_key

    key = decode_credential_public_key(verified.credential_public_key)
    return b"\x04" + key.x + key.y


def test_an_export_is_chromiums_record_with_the_whole_key(webauthn_platform):
    alice = registered(register(creation(), ORIGIN, authenticator="usb-2"))
    [record] = webauthn_platform.export_credentials()
    assert list(record) == CHROMIUM_KEYS
    assert record | {"privateKey": None} == {
        "backupEligibility": False, "backupState": False, "credentialId": b64url_encode(alice.credential_id),
        "isResidentCredential": True, "privateKey": None, "rpId": RP,
        "signCount": webauthn_platform.credential(alice.credential_id)["sign_count"],
        "userDisplayName": "Alice", "userHandle": b64url_encode(b"alice"), "userName": "alice"}
    key = b64url_decode(record["privateKey"])
    loaded = serialization.load_der_private_key(key, None)
    assert loaded.public_key().public_bytes(serialization.Encoding.X962,
                                            serialization.PublicFormat.UncompressedPoint) == public_point(alice)
    # The ECPrivateKey's optional publicKey ([1] BIT STRING), which CNG needs to import the key.
    assert key.endswith(b"\xa1\x44\x03\x42\x00" + public_point(alice))
    assert "=" not in record["credentialId"] + record["privateKey"]


def test_exported_credentials_sign_in_again_after_an_import(webauthn_platform):
    alice = registered(register(creation(), ORIGIN, authenticator="internal-1"))
    bob = registered(register(creation(b"bob", "bob", resident="discouraged"), ORIGIN, authenticator="usb-2"))
    exported = webauthn_platform.export_credentials()
    webauthn_platform.reset()
    added = webauthn_platform.add_authenticator("usb")
    assert webauthn_platform.import_credentials(exported, authenticator=added) == [alice.credential_id,
                                                                                   bob.credential_id]
    assert {row["authenticator"] for row in webauthn_platform.credentials()} == {added}
    assert webauthn_platform.export_credentials() == exported
    response = signs_in(alice, user_handle=b"alice")
    assert response["authenticatorAttachment"] == "cross-platform"
    signs_in(bob, credential_id=bob.credential_id)


def chromium_record(key=None, **changes):
    """What Chromium's Get Credentials returns for a passkey it made."""
    key = key or ec.generate_private_key(ec.SECP256R1())
    der = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
    record = {"backupEligibility": True, "backupState": True, "credentialId": b64url_encode(b"from-chromium"),
              "isResidentCredential": True, "privateKey": b64url_encode(der), "rpId": RP, "signCount": 7,
              "userDisplayName": "Carol", "userHandle": b64url_encode(b"carol"), "userName": "carol"}
    return record | changes


def test_a_record_of_chromium_is_imported_whole(webauthn_platform):
    webauthn_platform.import_credentials([chromium_record()])
    [held] = webauthn_platform.credentials()
    assert (held["credential_id"], held["user_handle"], held["sign_count"], held["resident"], held["backup_eligible"],
            held["backup_state"], held["user_name"], held["user_display_name"], held["authenticator"]) == \
        (b"from-chromium", b"carol", 7, True, True, True, "carol", "Carol", "internal-1")
    response = authenticate({"challenge": b64url_encode(b"sign-in"), "rpId": RP}, ORIGIN, user_handle=b"carol")
    assert b64url_decode(response["response"]["authenticatorData"])[32] & 0x18 == 0x18  # BE and BS


@pytest.mark.parametrize("blob", [b"a large blob", bytes(2048)], ids=["short", "over the raw storage"])
def test_a_large_blob_moves_with_its_credential(webauthn_platform, blob):
    # WebDriver's largeBlob is the blob as read (Chromium's Get Credentials and Add Credential); the
    # authenticator keeps it compressed, as a browser writes it.
    webauthn_platform.import_credentials([chromium_record(largeBlob=b64url_encode(blob))], authenticator="usb-2")
    [held] = webauthn_platform.credentials()
    assert (zlib.decompress(held["large_blob"], -15), held["large_blob_original_size"]) == (blob, len(blob))
    read = authenticate({"challenge": b64url_encode(b"sign-in"), "rpId": RP, "extensions": {"largeBlob": {"read": True}},
                         "allowCredentials": [{"type": "public-key", "id": b64url_encode(b"from-chromium")}]}, ORIGIN)
    assert read["clientExtensionResults"] == {"largeBlob": {"blob": b64url_encode(blob)}}
    [record] = webauthn_platform.export_credentials()
    assert record["largeBlob"] == b64url_encode(blob)
    assert list(record) == sorted([*CHROMIUM_KEYS, "largeBlob"])


def without_public_key(record):
    key = serialization.load_der_private_key(b64url_decode(record["privateKey"]), None)
    scalar = key.private_numbers().private_value.to_bytes(32, "big")
    inner = b"\x30\x25\x02\x01\x01\x04\x20" + scalar  # ECPrivateKey without its optional publicKey
    body = b"\x02\x01\x00" + bytes.fromhex("301306072a8648ce3d020106082a8648ce3d030107") + b"\x04\x27" + inner
    return record | {"privateKey": b64url_encode(b"\x30" + bytes([len(body)]) + body)}


@pytest.mark.parametrize("records, error, words", [
    ([{k: v for k, v in chromium_record().items() if k != "rpId"}], ValueError, "credentials[0] has no rpId"),
    ([{k: v for k, v in chromium_record().items() if k != "signCount"}], ValueError, "has no signCount"),
    ([chromium_record(userHandle=None)], ValueError, "resident credential without a userHandle"),
    ([chromium_record(credentialId="a+b/")], ValueError, "credentials[0].credentialId is not base64url"),
    ([chromium_record(credentialId=b"raw")], TypeError, "credentialId must be base64url text"),
    ([chromium_record(isResidentCredential="yes")], TypeError, "isResidentCredential must be true or false"),
    ([chromium_record(signCount=1.5)], TypeError, "signCount must be a whole number"),
    ([chromium_record(largeBlob="a+b/")], ValueError, "credentials[0].largeBlob is not base64url"),
    ([chromium_record(), "not a record"], TypeError, "credentials[1] must be a credential record"),
    (chromium_record(), TypeError, "not one record"),
    ([without_public_key(chromium_record())], ValueError, "carries no public key"),
])
def test_a_record_add_credential_refuses_is_refused_and_nothing_is_added(webauthn_platform, records, error, words):
    with pytest.raises(error) as raised:
        webauthn_platform.import_credentials(records)
    assert words in str(raised.value)
    assert webauthn_platform.credentials() == []


def test_padded_base64url_is_refused_as_add_credential_refuses_it(webauthn_platform):
    record = chromium_record()
    padded = base64.urlsafe_b64encode(b64url_decode(record["credentialId"])).decode()
    assert padded.endswith("=")
    with pytest.raises(ValueError, match="credentialId is not base64url without padding"):
        webauthn_platform.import_credentials([record | {"credentialId": padded}])
