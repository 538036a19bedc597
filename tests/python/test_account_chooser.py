"""The account chooser: with several accounts' passkeys for one relying
party, `authenticate(..., user_handle=)` signs as the account the user picks
in the dialog, on whichever authenticator holds it, and says so plainly when
there is no such account."""

import json

import pytest
from webauthn import generate_registration_options, options_to_json, verify_registration_response

import quillet_webauthn
from quillet_webauthn import HResult, authenticate, register
from quillet_webauthn.wire import b64url_decode, b64url_encode

RP = "example.com"
ORIGIN = "https://example.com"


def sign_up(user_id, name, attachment=None):
    options = generate_registration_options(rp_id=RP, rp_name="Example", user_name=name, user_id=user_id)
    document = options_to_json(options)
    if attachment:
        parsed = json.loads(document)
        parsed["authenticatorSelection"] = {"authenticatorAttachment": attachment, "residentKey": "required"}
        document = json.dumps(parsed)
    response = register(document, ORIGIN)
    verify_registration_response(credential=response, expected_challenge=options.challenge, expected_origin=ORIGIN,
                                 expected_rp_id=RP)
    return b64url_decode(response["rawId"])


def usernameless(allow=()):
    return {"challenge": b64url_encode(b"a challenge of sixteen"), "rpId": RP,
            "allowCredentials": [{"type": "public-key", "id": b64url_encode(i)} for i in allow]}


@pytest.fixture
def accounts(webauthn_platform):
    """Three accounts of RP, the newest on the security key; and one of another relying party."""
    made = {b"alice": sign_up(b"alice", "alice"), b"bob": sign_up(b"bob", "bob"),
            b"carol": sign_up(b"carol", "carol", attachment="cross-platform")}
    webauthn_platform.add_credential("other.example", b"elsewhere",
                                     webauthn_platform.credentials(include_private_keys=True)[0]["private_key"],
                                     user_handle=b"dave", resident=True)
    return made


@pytest.mark.parametrize("user_handle", [b"alice", b"bob", b"carol", b64url_encode(b"bob")],
                         ids=["oldest", "middle", "on the key", "base64url"])
def test_the_chosen_account_signs_and_its_handle_comes_back(accounts, user_handle):
    wanted = user_handle if isinstance(user_handle, bytes) else b64url_decode(user_handle)
    response = authenticate(usernameless(), ORIGIN, user_handle=user_handle)
    assert b64url_decode(response["rawId"]) == accounts[wanted]
    assert b64url_decode(response["response"]["userHandle"]) == wanted
    assert response["authenticatorAttachment"] == ("cross-platform" if wanted == b"carol" else "platform")


def test_without_a_choice_the_newest_account_signs(accounts):
    assert b64url_decode(authenticate(usernameless(), ORIGIN)["response"]["userHandle"]) == b"carol"


@pytest.mark.parametrize("user_handle, allow, why", [
    (b"erin", (), "no authenticator holds a discoverable credential"),
    (b"dave", (), "no authenticator holds"),  # another relying party's account
    (b"alice", ("bob",), "among the credentials the options allow"),
], ids=["unknown user", "another relying party", "not allowed"])
def test_an_account_that_is_not_there_is_not_found_saying_so(accounts, user_handle, allow, why):
    with pytest.raises(quillet_webauthn.NotFoundError, match=why) as raised:
        authenticate(usernameless([accounts[name.encode()] for name in allow]), ORIGIN, user_handle=user_handle)
    assert raised.value.code is HResult.NTE_NOT_FOUND
    assert b64url_encode(user_handle) in str(raised.value)


def test_a_credential_and_an_account_named_together_are_refused(accounts, webauthn_platform):
    with pytest.raises(ValueError, match="either credential_id= or user_handle="):
        authenticate(usernameless(), ORIGIN, credential_id=accounts[b"alice"], user_handle=b"bob")
    assert webauthn_platform.calls("WebAuthNAuthenticatorGetAssertion") == []


TEXT_HANDLE = r"user_handle as text is read as base64url \(the form userHandle takes in the JSON\); pass bytes"


def test_a_user_handle_given_as_text_is_its_base64url_and_the_miss_says_so(accounts):
    assert authenticate(usernameless(), ORIGIN, user_handle=b64url_encode(b"alice"))["response"]["userHandle"] == (
        b64url_encode(b"alice"))
    # "bob" is also base64url, of other bytes: not found, saying how the text was read.
    with pytest.raises(quillet_webauthn.NotFoundError, match=TEXT_HANDLE + r".*'bob' is the handle b'n\\x86'"):
        authenticate(usernameless(), ORIGIN, user_handle="bob")
    with pytest.raises(quillet_webauthn.NotFoundError) as raised:
        authenticate(usernameless(), ORIGIN, user_handle=b"erin")
    assert "base64url" not in str(raised.value)      # raw bytes: nothing to explain


def test_a_user_handle_that_is_neither_bytes_nor_base64url_is_refused(accounts):
    with pytest.raises(TypeError, match="user_handle"):
        authenticate(usernameless(), ORIGIN, user_handle=5)
    with pytest.raises(ValueError, match=TEXT_HANDLE + r" for the raw handle: 'not base64url!' is not base64url"):
        authenticate(usernameless(), ORIGIN, user_handle="not base64url!")


# A user with a passkey on each authenticator: the dialog offers the newest
# first, and the platform's lists agree with what signs.
@pytest.mark.parametrize("order", [("platform", "cross-platform"), ("cross-platform", "platform")])
def test_a_user_with_a_passkey_on_each_authenticator_signs_with_the_newest(webauthn_platform, order):
    older, newer = (sign_up(b"alice", "alice", attachment=attachment) for attachment in order)
    response = authenticate(usernameless(), ORIGIN, user_handle=b"alice")
    assert b64url_decode(response["rawId"]) == newer
    assert [c["credential_id"] for c in webauthn_platform.discoverable_credentials(RP)] == [newer, older]
    assert webauthn_platform.discoverable_credential(RP, b"alice")["credential_id"] == newer
    assert webauthn_platform.discoverable_credential(RP, b"bob") is None


def test_an_allow_list_without_the_newest_passkey_signs_with_the_allowed_one(webauthn_platform):
    older = sign_up(b"alice", "alice")
    newer = sign_up(b"alice", "alice", attachment="cross-platform")
    for allowed, signs in (([older], older), ([newer], newer), ([older, newer], newer)):
        response = authenticate(usernameless(allowed), ORIGIN, user_handle=b"alice")
        assert b64url_decode(response["rawId"]) == signs
