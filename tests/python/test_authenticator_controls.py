"""The virtual authenticator's controls as a test drives them through
_webauthn_platform: credentials listed, removed and re-counted, the user
present but not verified, and names of platform functions checked."""

import pytest

RP = "login.example.com"
NOT_FOUND = 0x80090011


def register(webauthn, user="alice"):
    return bytes(webauthn.make_credential(RP, user)["credential_id"])


def assert_with(webauthn, credential_id):
    return bytes(webauthn.get_assertion(RP, list(credential_id), list(b"client data"))["authenticator_data"])


def test_credentials_lists_what_the_authenticator_made(platform, webauthn):
    first, second = register(webauthn, "alice"), register(webauthn, "bob")
    assert platform.credentials() == [
        {"credential_id": first, "rp_id": RP, "user_handle": b"alice", "sign_count": 0, "resident": True},
        {"credential_id": second, "rp_id": RP, "user_handle": b"bob", "sign_count": 0, "resident": True},
    ]


def test_removed_credential_is_not_found_and_the_other_stays(platform, webauthn):
    first, second = register(webauthn), register(webauthn)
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
    ("Sleep", "'Sleep' has no failure result"),
    ("WebAuthNFreeAssertion", "has no failure result"),
])
def test_fail_next_refuses_what_would_never_fire(platform, name, message):
    with pytest.raises(ValueError, match=message) as raised:
        platform.fail_next(name)
    assert "WebAuthNAuthenticatorGetAssertion" in str(raised.value), "names the functions that can fail"
    assert "Sleep" not in str(raised.value).split(";", 1)[1]


def test_calls_refuses_an_unknown_name_and_takes_a_known_one(platform, webauthn):
    with pytest.raises(ValueError, match="unknown platform function 'WebAuthNGetAssertion'.*WebAuthNFreeAssertion"):
        platform.calls("WebAuthNGetAssertion")
    assert platform.calls("Sleep") == []
    assert platform.calls("") == platform.calls()


def test_set_winhttp_refuses_names_that_are_no_winhttp_entry_point(platform):
    with pytest.raises(ValueError, match="'WinHttpSend' is no entry point of winhttp.dll; its entry points are: "
                                         "WinHttpOpen, WinHttpConnect, WinHttpCloseHandle"):
        platform.set_winhttp(missing_entry_points=["WinHttpOpen", "WinHttpSend"])
    with pytest.raises(ValueError, match="no entry point of winhttp.dll"):
        platform.set_winhttp(missing_entry_points=["CloseHandle"])
