"""What the virtual authenticators report of a ceremony (last_outcome()) and
the extensions they compute, driven through _webauthn_platform and _webauthn
as the kit drives them."""

import hashlib
import hmac
import os
import subprocess
import sys
import threading

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from fido2.webauthn import AuthenticatorData

RP = "login.example.com"
NOT_FOUND = 0x80090011
NOT_SUPPORTED = 0x80090029


def register(webauthn, user="alice"):
    return bytes(webauthn.make_credential(RP, user)["credential_id"])


def assert_with(webauthn, credential_id=b""):
    return webauthn.get_assertion(RP, list(credential_id), list(b"client data"))


def test_the_outcome_is_the_ceremonys_own_record(platform, webauthn):
    platform.bind_next_registration(user_id=b"\x01\x02", attachment="cross-platform", resident_key="required")
    platform.override_next_result(credential_id=b"other")
    assert bytes(webauthn.make_credential(RP, "alice")["credential_id"]) == b"other"
    (stored,) = platform.credentials()
    assert platform.last_outcome() == {
        "kind": "registration", "credential_id": stored["credential_id"], "authenticator": "usb-2",
        "transport": "usb", "resident": True, "user_handle": b"\x01\x02", "backup_eligible": False,
        "backup_state": False, "attestation_object": platform.last_attestation_object(), "extensions": {},
    }

    platform.set_credential_properties(stored["credential_id"], backup_eligible=True)
    assert_with(webauthn, stored["credential_id"])
    platform.remove_authenticator("usb-2")  # gone since: the outcome keeps what signed
    outcome = platform.last_outcome()
    assert (outcome["kind"], outcome["credential_id"], outcome["authenticator"], outcome["backup_eligible"],
            outcome["attestation_object"]) == ("assertion", stored["credential_id"], "usb-2", True, None)


def test_a_failed_ceremony_leaves_no_outcome(platform, webauthn):
    credential_id = register(webauthn)
    assert platform.last_outcome() is not None
    platform.set_user_response("cancel")
    with pytest.raises(RuntimeError):
        assert_with(webauthn, credential_id)
    assert platform.last_outcome() is None


def test_another_threads_ceremony_leaves_this_threads_outcome(platform, webauthn):
    mine = register(webauthn, "alice")
    seen = {}

    def other():
        seen["made"] = register(webauthn, "bob")
        seen["outcome"] = platform.last_outcome()

    thread = threading.Thread(target=other)
    thread.start()
    thread.join()
    assert seen["outcome"]["credential_id"] == seen["made"] != mine
    assert platform.last_outcome()["credential_id"] == mine


# ---- extensions -------------------------------------------------------------------------------------------

ALL = ["prf", "largeBlob", "credBlob", "minPinLength", "credProtect"]
SALT1, SALT2 = bytes(range(32)), bytes(range(32, 64))


def only_authenticator(platform, extensions, transport="usb", **options):
    """The one authenticator present, with these extensions: every ceremony goes to it."""
    for present in platform.authenticators():
        platform.remove_authenticator(present["id"])
    return platform.add_authenticator(transport, extensions=extensions, **options)


def authenticator_data(result):
    return AuthenticatorData(bytes(result["authenticator_data"]))


def made(platform, webauthn, user="alice", **bound):
    platform.bind_next_registration(**bound)
    result = webauthn.make_credential(RP, user)
    return bytes(result["credential_id"]), authenticator_data(result), platform.last_outcome()["extensions"]


def signed(platform, webauthn, credential_id=b"", client_data=b"client data", **bound):
    platform.bind_next_assertion(**bound)
    result = assert_with_data(webauthn, credential_id, client_data)
    return result, authenticator_data(result), platform.last_outcome()["extensions"]


def assert_with_data(webauthn, credential_id, client_data):
    return webauthn.get_assertion(RP, list(credential_id), list(client_data))


def test_after_reset_each_authenticator_has_the_extensions_its_real_model_has(platform):
    assert [(a["id"], a["extensions"]) for a in platform.authenticators()] == [
        ("internal-1", ["prf", "credProtect"]), ("usb-2", ALL)]
    added = platform.add_authenticator("nfc", extensions=["credProtect", "prf", "prf"])
    assert platform.authenticators()[-1]["extensions"] == ["prf", "credProtect"], "known order, each once"
    assert platform.authenticators()[-1]["id"] == added
    assert platform.add_authenticator("ble") and platform.authenticators()[-1]["extensions"] == []
    with pytest.raises(ValueError, match="unknown extension 'hmac-secret'.*'prf', 'largeBlob'"):
        platform.add_authenticator("usb", extensions=["hmac-secret"])
    with pytest.raises(TypeError):
        platform.add_authenticator("usb", extensions="prf")  # a name is no list of names


# (authenticator's extensions, bound inputs, outcome extensions, authenticator data extensions)
REGISTRATIONS = {
    "nothing asked": (ALL, {}, {}, None),
    "hmac-secret": (ALL, {"hmac_secret": True}, {"hmac_secret": True, "prf": {"enabled": True}},
                    {"hmac-secret": True}),
    "hmac-secret lacking": (["credBlob"], {"hmac_secret": True}, {}, None),
    "credProtect": (ALL, {"cred_protect": 2}, {"cred_protect": 2}, {"credProtect": 2}),
    "credProtect lacking": (["prf"], {"cred_protect": 3}, {}, None),
    "credBlob": (ALL, {"cred_blob": b"x" * 32}, {"cred_blob": True}, {"credBlob": True}),
    "credBlob too long": (ALL, {"cred_blob": b"x" * 33}, {"cred_blob": False}, {"credBlob": False}),
    "credBlob lacking": (["prf"], {"cred_blob": b"x"}, {}, None),
    "minPinLength": (ALL, {"min_pin_length": True}, {"min_pin_length": 4}, {"minPinLength": 4}),
    "minPinLength lacking": (["prf"], {"min_pin_length": True}, {}, None),
    "largeBlob discoverable": (ALL, {"large_blob": "preferred", "resident_key": "required"},
                               {"large_blob": {"supported": True}}, None),
    "largeBlob not discoverable": (ALL, {"large_blob": "preferred", "resident_key": "discouraged"},
                                   {"large_blob": {"supported": False}}, None),
    "largeBlob lacking": (["prf"], {"large_blob": "preferred"}, {}, None),
}


@pytest.mark.parametrize("extensions, bound, outcome, in_data", REGISTRATIONS.values(), ids=REGISTRATIONS)
def test_a_registration_answers_each_extension_as_its_authenticator_has_it(platform, webauthn, extensions, bound,
                                                                           outcome, in_data):
    only_authenticator(platform, extensions)
    _, data, reported = made(platform, webauthn, **bound)
    assert reported == outcome
    assert data.extensions == in_data
    assert bool(data.flags & AuthenticatorData.FLAG.ED) == (in_data is not None)


def test_prf_is_the_credentials_hmac_of_the_salt_with_the_secret_of_the_verification_done(platform, webauthn):
    credential_id, data, reported = made(platform, webauthn, prf_eval=(SALT1, SALT2))
    assert len(data.extensions["hmac-secret-mc"]) == 16 + 64, "sealed for the platform: IV and two outputs"
    assert SALT1 not in data.extensions["hmac-secret-mc"]
    key = platform.credentials(include_private_keys=True)[0]["private_key"]
    assert reported["prf"] == {"enabled": True, "first": expected_prf(key, True, SALT1),
                               "second": expected_prf(key, True, SALT2)}

    _, data, reported = signed(platform, webauthn, credential_id, prf_eval=(SALT1, None))
    assert reported == {"prf": {"first": expected_prf(key, True, SALT1)}}
    assert len(data.extensions["hmac-secret"]) == 16 + 32
    _, _, again = signed(platform, webauthn, credential_id, prf_eval=(SALT1, None))
    assert again == reported, "the same input gives the same output"
    platform.set_user_verified(False)
    _, data, unverified = signed(platform, webauthn, credential_id, prf_eval=(SALT1, None))
    assert not data.flags & AuthenticatorData.FLAG.UV
    assert unverified == {"prf": {"first": expected_prf(key, False, SALT1)}}
    assert unverified != reported, "a secret of its own without user verification"


def expected_prf(private_key_der, user_verified, salt):
    """What a relying party's test can compute itself from the exported key."""
    key = serialization.load_der_private_key(private_key_der, None)
    scalar = key.private_numbers().private_value.to_bytes(32, "big")
    info = b"winplat hmac-secret CredRandomWithUV" if user_verified else b"winplat hmac-secret CredRandomWithoutUV"
    secret = HKDF(hashes.SHA256(), 32, None, info).derive(scalar)
    return hmac.new(secret, salt, hashlib.sha256).digest()


def test_prf_needs_a_credential_made_with_a_secret_and_an_authenticator_that_has_it(platform, webauthn):
    without_secret, _, _ = made(platform, webauthn)
    _, data, reported = signed(platform, webauthn, without_secret, prf_eval=(SALT1, None))
    assert reported == {} and data.extensions is None
    only_authenticator(platform, ["credBlob"])
    credential_id, _, reported = made(platform, webauthn, prf_eval=(SALT1, None))
    assert reported == {}
    with pytest.raises(ValueError, match="32 bytes"):
        platform.bind_next_assertion(prf_eval=(b"short", None))


PRF_IN_ANOTHER_PROCESS = """
import sys, _webauthn, _webauthn_platform as platform
credential_id, key, salt = (bytes.fromhex(a) for a in sys.argv[1:4])
platform.add_credential("login.example.com", credential_id, key, b"alice", authenticator="usb-2", hmac_secret=True)
platform.bind_next_assertion(prf_eval=(salt, None))
_webauthn.get_assertion("login.example.com", list(credential_id), list(b"client data"))
print(platform.last_outcome()["extensions"]["prf"]["first"].hex())
"""


def test_a_credential_added_again_from_its_key_gives_the_same_prf_output_in_another_process(platform, webauthn):
    credential_id, _, _ = made(platform, webauthn, attachment="cross-platform", hmac_secret=True)
    _, _, here = signed(platform, webauthn, credential_id, prf_eval=(SALT1, None))
    exported = platform.credential(credential_id)
    assert exported["hmac_secret"] is True
    key = platform.credentials(include_private_keys=True)[0]["private_key"]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", PRF_IN_ANOTHER_PROCESS, credential_id.hex(), key.hex(), SALT1.hex()],
                          capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    assert bytes.fromhex(done.stdout.strip()) == here["prf"]["first"]


def test_a_large_blob_is_kept_by_the_credential_it_was_written_with(platform, webauthn):
    only_authenticator(platform, ALL)
    first, _, _ = made(platform, webauthn, "alice", large_blob="required", resident_key="required")
    second, _, _ = made(platform, webauthn, "bob", large_blob="required", resident_key="required")
    _, data, reported = signed(platform, webauthn, first, large_blob_write=b"vault key")
    assert reported == {"large_blob": {"written": True}} and data.extensions is None
    assert signed(platform, webauthn, first, large_blob_read=True)[2] == \
        {"large_blob": {"blob": b"vault key", "original_size": 9}}
    assert signed(platform, webauthn, second, large_blob_read=True)[2] == {"large_blob": {}}
    assert platform.credential(first)["large_blob"] == b"vault key"
    assert platform.credential(second)["large_blob"] is None
    # What the client compressed is stored as given, with the size it had before as origSize.
    signed(platform, webauthn, first, large_blob_write=b"deflated", large_blob_original_size=4096)
    assert signed(platform, webauthn, first, large_blob_read=True)[2] == \
        {"large_blob": {"blob": b"deflated", "original_size": 4096}}
    assert platform.credential(first)["large_blob_original_size"] == 4096
    assert signed(platform, webauthn, second, large_blob_write=b"x" * 1024)[2] == {"large_blob": {"written": False}}
    with pytest.raises(ValueError, match="cannot both"):
        platform.bind_next_assertion(large_blob_read=True, large_blob_write=b"x")


def test_a_large_blob_needs_a_credential_made_with_its_key(platform, webauthn):
    only_authenticator(platform, ALL)
    credential_id, _, _ = made(platform, webauthn, resident_key="required")
    assert signed(platform, webauthn, credential_id, large_blob_write=b"x")[2] == {"large_blob": {"written": False}}
    only_authenticator(platform, ["prf"])
    credential_id, _, _ = made(platform, webauthn, large_blob="preferred")
    assert signed(platform, webauthn, credential_id, large_blob_read=True)[2] == {}


def test_a_cred_blob_comes_back_signed_in_the_authenticator_data(platform, webauthn):
    only_authenticator(platform, ALL)
    credential_id, _, _ = made(platform, webauthn, cred_blob=b"hello")
    result, data, reported = signed(platform, webauthn, credential_id, get_cred_blob=True)
    assert reported == {"cred_blob": b"hello"} and data.extensions == {"credBlob": b"hello"}
    key = serialization.load_der_private_key(platform.credentials(include_private_keys=True)[0]["private_key"], None)
    key.public_key().verify(bytes(result["signature"]),
                            bytes(result["authenticator_data"]) + hashlib.sha256(b"client data").digest(),
                            ec.ECDSA(hashes.SHA256()))
    other, _, _ = made(platform, webauthn, "bob")
    assert signed(platform, webauthn, other, get_cred_blob=True)[2] == {"cred_blob": b""}


def test_cred_protect_is_applied_when_the_user_is_not_verified(platform, webauthn):
    only_authenticator(platform, ALL)
    required, _, _ = made(platform, webauthn, "alice", cred_protect=3, resident_key="required")
    with_id, _, _ = made(platform, webauthn, "bob", cred_protect=2, resident_key="required")
    assert (platform.credential(required)["cred_protect"], platform.credential(with_id)["cred_protect"]) == (3, 2)
    platform.set_user_verified(False)
    with pytest.raises(RuntimeError) as refused:
        assert_with(webauthn, required)
    assert refused.value.hresult == NOT_FOUND
    with pytest.raises(RuntimeError) as refused:
        assert_with(webauthn)  # an empty allow list finds neither
    assert refused.value.hresult == NOT_FOUND
    assert assert_with(webauthn, with_id)["authenticator_data"]
    platform.set_user_verified(True)
    assert assert_with(webauthn, required)["authenticator_data"]


def test_enforced_cred_protect_fails_where_the_authenticator_lacks_it(platform, webauthn):
    only_authenticator(platform, ["prf"])
    platform.bind_next_registration(cred_protect=2, enforce_cred_protect=True)
    with pytest.raises(RuntimeError) as refused:
        webauthn.make_credential(RP, "alice")
    assert refused.value.hresult == NOT_SUPPORTED
    assert platform.credentials() == [] and platform.last_outcome() is None
    with pytest.raises(ValueError, match="1, 2 or 3"):
        platform.bind_next_registration(cred_protect=4)


def test_an_app_id_signs_with_the_credential_a_u2f_registration_left(platform, webauthn):
    app_id = "https://login.example.com/appid.json"
    key = ec.generate_private_key(ec.SECP256R1())
    der = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
    platform.add_credential(app_id, b"u2f-handle", der, authenticator="usb-2")
    with pytest.raises(RuntimeError):
        assert_with(webauthn, b"u2f-handle")  # the rp id alone does not find it
    result, data, reported = signed(platform, webauthn, b"u2f-handle", appid=app_id)
    assert reported == {"appid": True}
    assert data.rp_id_hash == hashlib.sha256(app_id.encode()).digest()
    key.public_key().verify(bytes(result["signature"]),
                            bytes(result["authenticator_data"]) + hashlib.sha256(b"client data").digest(),
                            ec.ECDSA(hashes.SHA256()))
    registered, _, _ = made(platform, webauthn)
    assert signed(platform, webauthn, registered, appid=app_id)[2] == {"appid": False}


def test_what_the_extensions_keep_is_listed_and_added_back_as_it_was(platform, webauthn):
    only_authenticator(platform, ALL)
    credential_id, _, _ = made(platform, webauthn, hmac_secret=True, cred_protect=2, cred_blob=b"blob",
                               large_blob="required", resident_key="required")
    signed(platform, webauthn, credential_id, large_blob_write=b"large", large_blob_original_size=12)
    (row,) = platform.credentials(include_private_keys=True)
    kept = {k: row[k] for k in ("hmac_secret", "cred_protect", "cred_blob", "large_blob_key", "large_blob",
                                "large_blob_original_size")}
    assert kept == {"hmac_secret": True, "cred_protect": 2, "cred_blob": b"blob", "large_blob_key": True,
                    "large_blob": b"large", "large_blob_original_size": 12}
    _, _, prf_before = signed(platform, webauthn, credential_id, prf_eval=(SALT1, None))

    platform.reset()
    platform.add_credential(row["rp_id"], credential_id, row["private_key"], row["user_handle"],
                            resident=row["resident"], authenticator="usb-2", **kept)
    assert platform.credential(credential_id) == {**platform.credential(credential_id), **kept}
    assert signed(platform, webauthn, credential_id, prf_eval=(SALT1, None))[2] == prf_before
    assert signed(platform, webauthn, credential_id, large_blob_read=True)[2] == \
        {"large_blob": {"blob": b"large", "original_size": 12}}


@pytest.mark.parametrize("extra, message", [
    ({"cred_protect": 0}, "cred_protect must be 1, 2 or 3"),
    ({"cred_blob": b"x" * 33}, "at most 32 bytes"),
    ({"large_blob": b"x" * 1024}, "does not fit"),
])
def test_add_credential_refuses_extension_state_no_authenticator_keeps(platform, extra, message):
    key = ec.generate_private_key(ec.SECP256R1()).private_bytes(
        serialization.Encoding.DER, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())
    with pytest.raises(ValueError, match=message):
        platform.add_credential(RP, b"id", key, resident=True, **extra)
    assert platform.credentials() == []
