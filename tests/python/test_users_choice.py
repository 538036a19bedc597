"""The user's choice in the dialog and what the virtual platform keeps about
a user, as Python drives them through _webauthn_platform: the authenticator
picked for a ceremony, the routing it went by, the user's names on each
credential, and the changes a relying party's signals make."""

import threading

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

RP = "example.com"
KEY = ec.generate_private_key(ec.SECP256R1()).private_bytes(
    serialization.Encoding.DER, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())


def register(webauthn, user="alice"):
    return bytes(webauthn.make_credential(RP, user)["credential_id"])


def sign(webauthn, credential_id=b""):
    return webauthn.get_assertion(RP, list(credential_id), list(b"client data"))


def reasons(platform):
    return {step["authenticator"]: step["reason"] for step in platform.last_routing()}


@pytest.mark.parametrize("bind, picked, routing", [
    ({}, "internal-1", {"internal-1": "chosen", "usb-2": "fits, but the dialog offered another first"}),
    ({"authenticator": "usb-2"}, "usb-2", {"internal-1": "not chosen by the user", "usb-2": "chosen"}),
    ({"authenticator": "internal-1", "hints": ["security-key"]}, "internal-1",
     {"internal-1": "chosen", "usb-2": "not chosen by the user"}),
    ({"attachment": "cross-platform"}, "usb-2",
     {"internal-1": "a platform authenticator, and the request asks for a cross-platform one", "usb-2": "chosen"}),
], ids=["the dialog's choice", "the key picked", "the pick over a hint", "the attachment"])
def test_a_registration_goes_to_the_pick_and_says_why_not_elsewhere(platform, webauthn, bind, picked, routing):
    platform.bind_next_registration(**bind)
    assert platform.credential(register(webauthn))["authenticator"] == picked
    assert reasons(platform) == routing


def test_a_pick_that_fails_there_fails_and_names_what_stopped_it(platform, webauthn):
    held = register(webauthn)
    platform.bind_next_registration(authenticator="internal-1", exclude_credentials=[held])
    with pytest.raises(RuntimeError, match="0x8009000f|-2146893809"):
        register(webauthn, "bob")
    assert reasons(platform)["internal-1"] == "holds an excluded credential"
    platform.bind_next_assertion(authenticator="usb-2")
    with pytest.raises(RuntimeError):
        sign(webauthn, held)
    assert reasons(platform) == {"internal-1": "not chosen by the user",
                                 "usb-2": "holds none of the allowed credentials"}
    assert len(platform.credentials()) == 1


@pytest.mark.parametrize("bind", ["bind_next_registration", "bind_next_assertion"])
def test_a_pick_must_be_an_authenticator_present(platform, bind):
    with pytest.raises(ValueError, match="no authenticator has the id 'usb-9'"):
        getattr(platform, bind)(authenticator="usb-9")


def test_the_routing_is_each_threads_own(platform, webauthn):
    platform.bind_next_registration(authenticator="usb-2")
    register(webauthn)
    seen = []
    thread = threading.Thread(target=lambda: seen.append(platform.last_routing()))
    thread.start()
    thread.join()
    assert seen == [[]]
    assert reasons(platform)["usb-2"] == "chosen"
    platform.fail_next("WebAuthNAuthenticatorGetAssertion")
    with pytest.raises(RuntimeError):
        sign(webauthn)
    assert platform.last_routing() == []


def test_a_credential_keeps_the_users_names(platform, webauthn):
    platform.bind_next_registration(user_display_name="Alice Liddell")
    made = platform.credential(register(webauthn))
    assert (made["user_name"], made["user_display_name"]) == ("alice", "Alice Liddell")
    plain = platform.credential(register(webauthn, "bob"))  # the module sends the name as the display name too
    assert (plain["user_name"], plain["user_display_name"]) == ("bob", "bob")

    platform.add_credential(RP, b"seeded", KEY, user_handle=b"carol", resident=True, user_name="carol@example.com",
                            user_display_name="Carol")
    assert {k: platform.credential(b"seeded")[k] for k in ("user_name", "user_display_name")} == {
        "user_name": "carol@example.com", "user_display_name": "Carol"}
    platform.set_credential_properties(b"seeded", user_display_name="Carol C.")
    assert (platform.credential(b"seeded")["user_name"], platform.credential(b"seeded")["user_display_name"]) == (
        "carol@example.com", "Carol C.")
    assert platform.discoverable_credential(RP, b"carol")["user_display_name"] == "Carol C."


@pytest.mark.parametrize("call", [
    lambda p: p.bind_next_registration(user_display_name="\ud800"),
    lambda p: p.add_credential(RP, b"x", KEY, user_name="\ud800"),
    lambda p: p.set_user_details(RP, b"alice", "\ud800", "A"),
], ids=["bound display name", "added name", "signalled name"])
def test_a_name_that_is_not_unicode_is_refused(platform, call):
    with pytest.raises(ValueError, match="lone surrogate"):
        call(platform)


# A relying party's signals, applied on every authenticator as Chromium's
# virtual authenticators apply them: only the named user's credentials of that
# relying party change, discoverable or not.
def test_signals_change_only_that_users_credentials_everywhere(platform, webauthn):
    on_platform = register(webauthn)
    platform.bind_next_registration(authenticator="usb-2", resident_key="required")
    on_key = register(webauthn)
    bobs = register(webauthn, "bob")
    platform.add_credential("other.example", b"elsewhere", KEY, user_handle=b"alice", resident=True)
    platform.add_credential(RP, b"not discoverable", KEY, user_handle=b"alice", authenticator="usb-2")

    assert platform.set_user_details(RP, b"alice", "alice@new.example", "Alice New") == 3
    assert {(c["credential_id"], c["user_name"], c["user_display_name"]) for c in platform.credentials()} == {
        (on_platform, "alice@new.example", "Alice New"), (on_key, "alice@new.example", "Alice New"),
        (bobs, "bob", "bob"), (b"elsewhere", "", ""), (b"not discoverable", "alice@new.example", "Alice New")}

    assert platform.remove_credentials_except(RP, b"alice", [on_key, bobs]) == [on_platform, b"not discoverable"]
    assert platform.remove_credentials_except(RP, b"alice", [on_key]) == []
    assert platform.remove_credentials_except(RP, b"alice", []) == [on_key]
    assert {c["credential_id"] for c in platform.credentials()} == {bobs, b"elsewhere"}
    with pytest.raises(RuntimeError):
        sign(webauthn, on_key)
    assert platform.set_user_details(RP, b"alice", "a", "A") == 0
