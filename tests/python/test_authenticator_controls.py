"""The virtual authenticator's controls as a test drives them through
_webauthn_platform: credentials listed, removed and re-counted, the user
present but not verified, and names of platform functions checked."""

import hashlib

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519

from hosts import linux_stand_in

RP = "login.example.com"
NOT_FOUND = 0x80090011


def register(webauthn, user="alice"):
    return bytes(webauthn.make_credential(RP, user)["credential_id"])


def assert_with(webauthn, credential_id):
    return bytes(webauthn.get_assertion(RP, list(credential_id), list(b"client data"))["authenticator_data"])


def test_credentials_lists_what_the_authenticator_made(platform, webauthn):
    first, second = register(webauthn, "alice"), register(webauthn, "bob")
    nothing_kept = {"hmac_secret": False, "cred_protect": 1, "cred_blob": None, "large_blob_key": False,
                    "large_blob": None, "large_blob_original_size": 0}
    assert platform.credentials() == [
        {"credential_id": first, "rp_id": RP, "user_handle": b"alice", "sign_count": 0, "resident": True,
         "backup_eligible": False, "backup_state": False, "authenticator": "internal-1", "user_name": "alice",
         "user_display_name": "alice", **nothing_kept},
        {"credential_id": second, "rp_id": RP, "user_handle": b"bob", "sign_count": 0, "resident": True,
         "backup_eligible": False, "backup_state": False, "authenticator": "internal-1", "user_name": "bob",
         "user_display_name": "bob", **nothing_kept},
    ]


def test_removed_credential_is_not_found_and_the_other_stays(platform, webauthn):
    first, second = register(webauthn, "alice"), register(webauthn, "bob")
    platform.remove_credential(first)
    with pytest.raises(RuntimeError) as raised:
        assert_with(webauthn, first)
    assert raised.value.hresult == NOT_FOUND
    assert [c["credential_id"] for c in platform.credentials()] == [second]
    assert platform.outstanding()["credential_keys"] == 1
    with pytest.raises(KeyError, match="no credential with id"):
        platform.remove_credential(first)


def test_remove_all_credentials_keeps_the_other_settings(platform, webauthn):
    register(webauthn)
    platform.set_user_verified(False)
    platform.remove_all_credentials()
    assert platform.credentials() == []
    assert platform.outstanding()["credential_keys"] == 0
    assert_flags = assert_with(webauthn, register(webauthn))[32]
    assert assert_flags == 0x01, "the user is still unverified"


def test_sign_count_set_is_where_the_next_assertion_counts_from(platform, webauthn):
    credential_id = register(webauthn)
    assert int.from_bytes(assert_with(webauthn, credential_id)[33:37], "big") == 1
    platform.set_sign_count(credential_id, 0)  # back below what a relying party saw
    assert int.from_bytes(assert_with(webauthn, credential_id)[33:37], "big") == 1
    platform.set_sign_count(credential_id, 0xFFFFFFFE)
    assert int.from_bytes(assert_with(webauthn, credential_id)[33:37], "big") == 0xFFFFFFFF
    assert platform.credentials()[0]["sign_count"] == 0xFFFFFFFF


@pytest.mark.parametrize("count, error", [(-1, ValueError), (2**32, ValueError)])
def test_sign_count_must_fit_in_32_bits(platform, webauthn, count, error):
    credential_id = register(webauthn)
    with pytest.raises(error):
        platform.set_sign_count(credential_id, count)


def test_sign_count_of_an_unknown_credential_is_refused(platform):
    with pytest.raises(KeyError):
        platform.set_sign_count(b"\x01" * 32, 5)


@pytest.mark.parametrize("control", ["remove_credential", "set_sign_count"])
def test_credential_ids_are_bytes(platform, webauthn, control):
    credential_id = register(webauthn)
    arguments = (list(credential_id), 1) if control == "set_sign_count" else (list(credential_id),)
    with pytest.raises(TypeError):
        getattr(platform, control)(*arguments)


def test_unverified_user_is_present_only_in_both_ceremonies(platform, webauthn):
    platform.set_user_verified(False)
    registration = webauthn.make_credential(RP, "alice")
    assert registration["authenticator_data"][32] == 0x41  # UP, AT
    assert assert_with(webauthn, bytes(registration["credential_id"]))[32] == 0x01  # UP
    platform.set_user_verified(True)
    assert assert_with(webauthn, bytes(registration["credential_id"]))[32] == 0x05  # UP, UV
    platform.set_user_verified(False)
    platform.reset()
    assert webauthn.make_credential(RP, "alice")["authenticator_data"][32] == 0x45, "reset verifies again"


@pytest.mark.parametrize("length, refused", [(64, False), (65, True), (300, True)])
def test_user_ids_longer_than_64_bytes_are_a_malformed_request(platform, webauthn, length, refused):
    user_name = "é" * (length // 2) + "u" * (length % 2)  # the UTF-8 bytes are the user id
    if not refused:
        webauthn.make_credential(RP, user_name)
        assert len(platform.credentials()[0]["user_handle"]) == length
        return
    with pytest.raises(RuntimeError) as raised:
        webauthn.make_credential(RP, user_name)
    assert raised.value.hresult == 0x80090027  # NTE_INVALID_PARAMETER
    assert platform.credentials() == []


# --- names of platform functions ------------------------------------------------------------------

@linux_stand_in("every system library (windows/test_faults_with_system_libraries.py: the Windows table)")
def test_platform_functions_name_every_library_and_what_can_fail(platform):
    functions = platform.platform_functions()
    assert functions["WebAuthNAuthenticatorGetAssertion"] == {"library": "webauthn.dll", "can_fail": True}
    assert functions["Sleep"] == {"library": "kernel32.dll", "can_fail": False}
    assert {f["library"] for f in functions.values()} == {
        "webauthn.dll", "user32.dll", "kernel32.dll", "KeyCredMgr.dll", "bthprops.cpl", "ole32.dll", "winhttp.dll"}


@pytest.mark.parametrize("name, message", [
    ("WebAuthNGetAssertion", "unknown platform function 'WebAuthNGetAssertion'"),
    ("webauthnauthenticatorgetassertion", "unknown platform function"),
    ("", "unknown platform function ''"),
    pytest.param("Sleep", "'Sleep' has no failure result", marks=linux_stand_in("kernel32 (Sleep)")),
    ("WebAuthNFreeAssertion", "has no failure result"),
])
def test_fail_next_refuses_what_would_never_fire(platform, name, message):
    with pytest.raises(ValueError, match=message) as raised:
        platform.fail_next(name)
    assert "WebAuthNAuthenticatorGetAssertion" in str(raised.value), "names the functions that can fail"
    assert "Sleep" not in str(raised.value).split(";", 1)[1]


@linux_stand_in("kernel32 (Sleep)")
def test_calls_refuses_an_unknown_name_and_takes_a_known_one(platform, webauthn):
    with pytest.raises(ValueError, match="unknown platform function 'WebAuthNGetAssertion'.*WebAuthNFreeAssertion"):
        platform.calls("WebAuthNGetAssertion")
    assert platform.calls("Sleep") == []
    assert platform.calls("") == platform.calls()


def test_the_call_log_keeps_the_most_recent_calls_up_to_its_limit(platform, webauthn):
    default = platform.call_log_limit()
    credential = register(webauthn)  # the owner window's start is logged once, before
    platform.clear_calls()
    register(webauthn, "bob")
    everything = platform.calls()
    platform.clear_calls()
    platform.set_call_log_limit(len(everything) - 1)
    register(webauthn, "carol")
    # The same calls as with room for all, but the first; in order and shape.
    kept = platform.calls()
    assert [call["function"] for call in kept] == [call["function"] for call in everything[1:]]
    assert platform.dropped_calls() == 1
    platform.set_call_log_limit(2)
    assert platform.calls() == kept[-2:]
    assert platform.dropped_calls() == len(everything) - 2
    platform.set_call_log_limit(0)
    assert_with(webauthn, credential)
    assert platform.calls() == []
    with pytest.raises(ValueError, match="must not be negative"):
        platform.set_call_log_limit(-1)
    platform.reset()
    assert (platform.call_log_limit(), platform.dropped_calls()) == (default, 0)


@linux_stand_in("WinHTTP")
def test_set_winhttp_refuses_names_that_are_no_winhttp_entry_point(platform):
    with pytest.raises(ValueError, match="'WinHttpSend' is no entry point of winhttp.dll; its entry points are: "
                                         "WinHttpOpen, WinHttpConnect, WinHttpCloseHandle"):
        platform.set_winhttp(missing_entry_points=["WinHttpOpen", "WinHttpSend"])
    with pytest.raises(ValueError, match="no entry point of winhttp.dll"):
        platform.set_winhttp(missing_entry_points=["CloseHandle"])


# --- seeded credentials and their keys ------------------------------------------------------------

PKCS8 = serialization.PrivateFormat.PKCS8
SEC1 = serialization.PrivateFormat.TraditionalOpenSSL
DER, PEM = serialization.Encoding.DER, serialization.Encoding.PEM


@pytest.fixture(scope="module")
def key():
    return ec.generate_private_key(ec.SECP256R1())


def encoded(key, encoding, form):
    return key.private_bytes(encoding, form, serialization.NoEncryption())


def verify(public_key, authenticator_data, client_data, signature):
    public_key.verify(signature, authenticator_data + hashlib.sha256(client_data).digest(), ec.ECDSA(hashes.SHA256()))


@pytest.mark.parametrize("form", ["pkcs8 der", "pkcs8 pem", "pkcs8 pem str", "sec1 pem", "sec1 der",
                                  "pkcs8 pem crlf", "sec1 pem crlf str"])
def test_seeded_credential_signs_with_the_given_key(platform, webauthn, key, form):
    private_key = {
        "pkcs8 der": encoded(key, DER, PKCS8), "pkcs8 pem": encoded(key, PEM, PKCS8),
        "pkcs8 pem str": encoded(key, PEM, PKCS8).decode(), "sec1 pem": encoded(key, PEM, SEC1),
        "sec1 der": encoded(key, DER, SEC1),
        # A key file written on Windows.
        "pkcs8 pem crlf": encoded(key, PEM, PKCS8).replace(b"\n", b"\r\n"),
        "sec1 pem crlf str": encoded(key, PEM, SEC1).decode().replace("\n", "\r\n"),
    }[form]
    platform.add_credential(RP, b"seeded-1", private_key, user_handle=b"user-7", sign_count=41)
    assertion = webauthn.get_assertion(RP, list(b"seeded-1"), list(b"client data"))
    authenticator_data = bytes(assertion["authenticator_data"])
    assert int.from_bytes(authenticator_data[33:37], "big") == 42
    verify(key.public_key(), authenticator_data, b"client data", bytes(assertion["signature"]))
    with pytest.raises(InvalidSignature):
        verify(key.public_key(), authenticator_data, b"other data", bytes(assertion["signature"]))
    [held] = platform.credentials()
    assert (held["user_handle"], held["resident"], "private_key" in held) == (b"user-7", False, False)


def test_pem_file_with_curve_parameters_first_is_read(platform, webauthn, key):
    parameters = b"-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n"
    platform.add_credential(RP, b"seeded", parameters + encoded(key, PEM, SEC1))
    assertion = webauthn.get_assertion(RP, list(b"seeded"), list(b"x"))
    verify(key.public_key(), bytes(assertion["authenticator_data"]), b"x", bytes(assertion["signature"]))


def test_private_keys_come_back_as_the_pkcs8_der_they_are(platform, webauthn, key):
    platform.add_credential(RP, b"seeded", encoded(key, PEM, SEC1))
    made = register(webauthn)
    seeded, registered = platform.credentials(include_private_keys=True)
    assert seeded["private_key"] == encoded(key, DER, PKCS8)
    exported = serialization.load_der_private_key(registered["private_key"], password=None)
    assertion = webauthn.get_assertion(RP, list(made), list(b"client data"))
    verify(exported.public_key(), bytes(assertion["authenticator_data"]), b"client data", bytes(assertion["signature"]))
    assert all("private_key" not in credential for credential in platform.credentials())


def test_only_resident_seeded_credentials_are_discoverable(platform, webauthn, key):
    platform.add_credential(RP, b"resident", encoded(key, DER, PKCS8), resident=True)
    platform.add_credential(RP, b"server-side", encoded(key, DER, PKCS8))
    assert [(c["credential_id"], c["resident"]) for c in platform.credentials()] == [
        (b"resident", True), (b"server-side", False)]


@pytest.mark.parametrize("change, error, message", [
    (dict(credential_id=b""), ValueError, "1 to 1023 bytes"),
    (dict(credential_id=b"x" * 1024), ValueError, "1 to 1023 bytes"),
    (dict(rp_id=""), ValueError, "rp_id"),
    (dict(user_handle=b"u" * 65), ValueError, "at most 64 bytes"),
    (dict(sign_count=-1), ValueError, "32 bits"),
    (dict(sign_count=2**32), ValueError, "32 bits"),
    (dict(private_key=b"junk"), ValueError, "neither DER"),
    (dict(private_key="junk"), ValueError, "a str must be PEM"),
    (dict(private_key="-----BEGIN PRIVATE KEY-----\n!!\n-----END PRIVATE KEY-----\n"), ValueError, "not base64"),
    (dict(private_key="-----BEGIN PRIVATE KEY-----\nMAA=\n"), ValueError, "without its END line"),
    (dict(private_key=b"-----BEGIN ENCRYPTED PRIVATE KEY-----\nMAA=\n-----END ENCRYPTED PRIVATE KEY-----"),
     ValueError, "encrypted keys are not supported"),
    (dict(private_key="p384"), ValueError, "not a P-256"),
    (dict(private_key="ed25519"), ValueError, "not an elliptic-curve key"),
    (dict(credential_id=bytearray(b"id")), TypeError, "incompatible function arguments"),
    (dict(private_key=bytearray(b"0")), TypeError, "incompatible function arguments"),
    # Text with a lone surrogate has no UTF-8: refused saying so, not a cast error.
    (dict(rp_id="example\ud800.com"), ValueError, "rp_id is not valid Unicode"),
    (dict(private_key="-----BEGIN PRIVATE KEY-----\ud800"), ValueError, "private key is not valid Unicode"),
    (dict(resident=1), TypeError, "incompatible function arguments"),  # a flag is a bool, as the stub says
    (dict(authenticator="usb-9"), ValueError, "no authenticator has the id 'usb-9'"),
])
def test_add_credential_refuses_with_the_reason(platform, key, change, error, message):
    arguments = dict(rp_id=RP, credential_id=b"id", private_key=encoded(key, DER, PKCS8)) | change
    other_keys = {"p384": ec.generate_private_key(ec.SECP384R1()), "ed25519": ed25519.Ed25519PrivateKey.generate()}
    if isinstance(arguments["private_key"], str) and arguments["private_key"] in other_keys:
        arguments["private_key"] = encoded(other_keys[arguments["private_key"]], DER, PKCS8)
    with pytest.raises(error, match=message):
        platform.add_credential(**arguments)
    assert platform.credentials() == []


@pytest.mark.parametrize("length", [1, 1023])
def test_credential_ids_of_every_allowed_length_are_held_and_sign(platform, webauthn, key, length):
    credential_id = bytes(range(256)) * 3 + bytes(length - 768) if length > 768 else b"i" * length
    platform.add_credential(RP, credential_id, encoded(key, DER, PKCS8))
    assert [c["credential_id"] for c in platform.credentials()] == [credential_id]
    assertion = webauthn.get_assertion(RP, list(credential_id), list(b"x"))
    verify(key.public_key(), bytes(assertion["authenticator_data"]), b"x", bytes(assertion["signature"]))


def test_a_public_key_that_is_not_the_private_keys_is_refused(platform, key):
    other = ec.generate_private_key(ec.SECP256R1()).public_key().public_bytes(
        serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    der = encoded(key, DER, PKCS8)
    with pytest.raises(ValueError):
        platform.add_credential(RP, b"id", der[:-65] + other)


@pytest.mark.parametrize("form", ["pkcs8", "sec1"])
def test_a_key_without_its_public_key_is_refused_alike_on_both_hosts(platform, key, form):
    scalar = key.private_numbers().private_value.to_bytes(32, "big")
    bare = {
        "pkcs8": bytes.fromhex("3041020100301306072a8648ce3d020106082a8648ce3d030107042730250201010420") + scalar,
        "sec1": bytes.fromhex("30310201010420") + scalar + bytes.fromhex("a00a06082a8648ce3d030107"),
    }[form]
    with pytest.raises(ValueError, match="carries no public key, which the virtual authenticator needs on every host"):
        platform.add_credential(RP, b"id", bare)
    assert platform.credentials() == []


def test_an_id_already_held_is_refused(platform, webauthn, key):
    made = register(webauthn)
    with pytest.raises(ValueError, match="already holds"):
        platform.add_credential("other.example", made, encoded(key, DER, PKCS8))


# --- credential properties: backup flags (WebDriver's), the user handle --------------------------------

BACKUP_ELIGIBLE, BACKUP_STATE = 0x08, 0x10


def backup_flags(authenticator_data):
    return authenticator_data[32] & (BACKUP_ELIGIBLE | BACKUP_STATE)


@pytest.mark.parametrize("eligible, state, flags", [
    (False, False, 0), (True, False, BACKUP_ELIGIBLE), (True, True, BACKUP_ELIGIBLE | BACKUP_STATE),
    (False, True, BACKUP_STATE),  # as WebDriver sets it: a relying party must refuse this one itself
])
def test_backup_flags_set_on_a_credential_are_what_its_ceremonies_report(platform, webauthn, eligible, state,
                                                                         flags):
    made = register(webauthn)
    platform.set_credential_properties(made, backup_eligible=eligible, backup_state=state)
    assert backup_flags(assert_with(webauthn, made)) == flags
    [held] = platform.credentials()
    assert (held["backup_eligible"], held["backup_state"]) == (eligible, state)


def test_backup_flags_of_a_seeded_credential_and_a_new_one(platform, webauthn, key):
    platform.add_credential(RP, b"synced", encoded(key, DER, PKCS8), backup_eligible=True, backup_state=True)
    assert backup_flags(assert_with(webauthn, b"synced")) == BACKUP_ELIGIBLE | BACKUP_STATE
    registration = webauthn.make_credential(RP, "alice")
    assert backup_flags(bytes(registration["authenticator_data"])) == 0  # a platform credential, not synced


def test_credential_properties_left_out_stay_and_the_user_handle_is_set(platform, webauthn):
    made = register(webauthn)
    platform.set_credential_properties(made, backup_eligible=True)
    platform.set_credential_properties(made, user_handle=b"\x00user-id")
    platform.set_credential_properties(made, backup_state=True)
    [held] = platform.credentials()
    assert (held["backup_eligible"], held["backup_state"], held["user_handle"]) == (True, True, b"\x00user-id")


@pytest.mark.parametrize("call, error, message", [
    (lambda p, made: p.set_credential_properties(b"unknown", backup_state=True), KeyError, "no credential"),
    (lambda p, made: p.set_credential_properties(made, user_handle=b"u" * 65), ValueError, "at most 64 bytes"),
    (lambda p, made: p.set_credential_properties(made, True), TypeError, "incompatible function arguments"),
    (lambda p, made: p.set_credential_properties(made, backup_eligible=1), TypeError,
     "incompatible function arguments"),  # a flag is a bool, as the stub says
])
def test_credential_properties_are_refused_with_the_reason(platform, webauthn, call, error, message):
    made = register(webauthn)
    with pytest.raises(error, match=message):
        call(platform, made)
    [held] = platform.credentials()
    assert (held["backup_state"], held["user_handle"]) == (False, b"alice")


def test_the_discoverable_credential_is_the_relying_partys_newest_resident_one(platform, webauthn, key):
    assert platform.discoverable_credential(RP) is None
    older, newer = register(webauthn, "alice"), register(webauthn, "bob")
    webauthn.make_credential("other.example", "carol")  # newer, but another relying party's
    platform.add_credential(RP, b"server-side", encoded(key, DER, PKCS8))  # newest, not discoverable
    chosen = platform.discoverable_credential(RP)
    assert (chosen["credential_id"], chosen["user_handle"]) == (newer, b"bob")
    platform.remove_credential(newer)
    assert platform.discoverable_credential(RP)["credential_id"] == older


def test_transport_reads_back_what_was_set(platform):
    assert platform.transport() == 0x10
    platform.set_transport(0x21)
    assert platform.transport() == 0x21


def test_one_credential_is_read_by_its_id_whatever_its_relying_party(platform, webauthn):
    ours, theirs = register(webauthn), bytes(webauthn.make_credential("other.example", "bob")["credential_id"])
    assert platform.credential(theirs) == platform.credentials()[1]
    assert (platform.credential(ours)["rp_id"], platform.credential(b"unknown")) == (RP, None)
