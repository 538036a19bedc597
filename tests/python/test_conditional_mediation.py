"""Conditional mediation as Chromium runs it: autofill sign-in offers the
relying party's discoverable credentials (narrowed by a non-empty allow
list), the one the test names is the one the user taps, none tapped is a
request the page aborts; a conditional create (the passkey upgrade) goes
ahead only after a password sign-in, without user verification."""

import pytest
from webauthn import verify_authentication_response, verify_registration_response

from quillet_webauthn import CancelledError, ConditionalRequestAbortedError, authenticate, register
from quillet_webauthn.wire import b64url_decode, b64url_encode

RP = "example.com"
ORIGIN = "https://example.com"


def creation(user_id, resident="required", **selection):
    return {"rp": {"id": RP, "name": "Example"},
            "user": {"id": b64url_encode(user_id), "name": user_id.decode(), "displayName": user_id.decode().title()},
            "challenge": b64url_encode(b"challenge"), "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
            "authenticatorSelection": {"residentKey": resident, **selection}}


def request(allow=(), **changes):
    return {"challenge": b64url_encode(b"sign-in"), "rpId": RP,
            "allowCredentials": [{"type": "public-key", "id": b64url_encode(i)} for i in allow], **changes}


@pytest.fixture
def accounts(webauthn_platform):
    """alice and bob with passkeys, carol with a credential that is not discoverable."""
    def made(user_id, resident="required", authenticator="internal-1"):
        response = register(creation(user_id, resident), ORIGIN, authenticator=authenticator)
        verified = verify_registration_response(credential=response, expected_challenge=b"challenge",
                                                expected_rp_id=RP, expected_origin=ORIGIN)
        return verified

    made_ones = {"alice": made(b"alice"), "bob": made(b"bob", authenticator="usb-2"),
                 "carol": made(b"carol", resident="discouraged", authenticator="usb-2")}
    assert not webauthn_platform.credential(made_ones["carol"].credential_id)["resident"]
    return made_ones


def signed_in(response, account):
    verify_authentication_response(credential=response, expected_challenge=b"sign-in", expected_rp_id=RP,
                                   expected_origin=ORIGIN, credential_public_key=account.credential_public_key,
                                   credential_current_sign_count=0, require_user_verification=True)
    return b64url_decode(response["rawId"])


@pytest.mark.parametrize("tap", ["user_handle", "credential_id"])
@pytest.mark.parametrize("user", ["alice", "bob"])
def test_the_user_taps_a_suggested_account(accounts, tap, user):
    account = accounts[user]
    chosen = {"user_handle": user.encode()} if tap == "user_handle" else {"credential_id": account.credential_id}
    response = authenticate(request(), ORIGIN, mediation="conditional", **chosen)
    assert signed_in(response, account) == account.credential_id
    assert b64url_decode(response["response"]["userHandle"]) == user.encode()


def test_a_non_empty_allow_list_narrows_the_suggestions(accounts):
    allowed = request([accounts["bob"].credential_id])
    assert signed_in(authenticate(allowed, ORIGIN, mediation="conditional", user_handle=b"bob"),
                     accounts["bob"]) == accounts["bob"].credential_id
    with pytest.raises(ConditionalRequestAbortedError, match="no suggestion is of user handle"):
        authenticate(allowed, ORIGIN, mediation="conditional", user_handle=b"alice")


@pytest.mark.parametrize("options, chosen, words", [
    pytest.param(request(), {}, "the user tapped none of the suggestions", id="none tapped"),
    pytest.param(request(), {"credential_id": "carol"}, "is not among the suggestions",
                 id="a credential that is not discoverable"),
    pytest.param("allow carol", {"credential_id": "carol"}, "is not among the suggestions",
                 id="not discoverable, though allowed"),
    pytest.param(request(), {"user_handle": b"carol"}, "no suggestion is of user handle",
                 id="the user of one that is not discoverable"),
    pytest.param(request(), {"user_handle": b"dave"}, "no suggestion is of user handle", id="nobody's"),
])
def test_what_is_not_tapped_is_a_request_the_page_aborts(webauthn_platform, accounts, options, chosen, words):
    if options == "allow carol":
        options = request([accounts["carol"].credential_id])
    if chosen.get("credential_id") == "carol":
        chosen = {"credential_id": accounts["carol"].credential_id}
    webauthn_platform.clear_calls()
    with pytest.raises(ConditionalRequestAbortedError) as raised:
        authenticate(options, ORIGIN, mediation="conditional", **chosen)
    suggested = str(raised.value).split("suggested: ", 1)[1].split(". A browser", 1)[0]
    assert words in str(raised.value) and "carol" not in suggested
    assert ("alice (" in suggested and "bob (" in suggested) or (options["allowCredentials"] and suggested == "none")
    assert raised.value.dom_exception == "AbortError" and isinstance(raised.value, CancelledError)
    assert webauthn_platform.calls("WebAuthNAuthenticatorGetAssertion") == []


def test_the_suggestions_of_the_authenticator_the_user_picks(accounts):
    response = authenticate(request(), ORIGIN, mediation="conditional", user_handle=b"bob", authenticator="usb-2")
    assert b64url_decode(response["rawId"]) == accounts["bob"].credential_id
    with pytest.raises(ConditionalRequestAbortedError):
        authenticate(request(), ORIGIN, mediation="conditional", user_handle=b"alice", authenticator="usb-2")


@pytest.mark.parametrize("mediation, error", [("silent", ValueError), ("sometimes", ValueError)])
def test_a_mediation_the_kit_does_not_run_is_refused(accounts, mediation, error):
    with pytest.raises(error, match="mediation"):
        authenticate(request(), ORIGIN, mediation=mediation, user_handle=b"alice")


@pytest.mark.parametrize("mediation", [None, "optional", "required"])
def test_a_modal_request_is_as_before(accounts, mediation):
    response = authenticate(request(), ORIGIN, mediation=mediation, credential_id=accounts["carol"].credential_id)
    assert b64url_decode(response["rawId"]) == accounts["carol"].credential_id


# --- conditional create --------------------------------------------------------------------------------

def test_a_conditional_create_waits_without_a_password_sign_in(webauthn_platform):
    with pytest.raises(ConditionalRequestAbortedError, match="password_sign_in=True") as raised:
        register(creation(b"alice"), ORIGIN, mediation="conditional")
    assert raised.value.dom_exception == "AbortError"
    assert webauthn_platform.credentials() == []
    with pytest.raises(ValueError, match='mediation="conditional"'):
        register(creation(b"alice"), ORIGIN, password_sign_in=True)


def test_the_passkey_upgrade_after_a_password_sign_in(webauthn_platform):
    webauthn_platform.set_user_verified(False)  # no verification asked of the user
    response = register(creation(b"alice", userVerification="required"), ORIGIN, mediation="conditional",
                        password_sign_in=True)
    verify_registration_response(credential=response, expected_challenge=b"challenge", expected_rp_id=RP,
                                 expected_origin=ORIGIN, require_user_presence=False)
    [made] = webauthn_platform.credentials()
    assert made["authenticator"] == "internal-1" and made["resident"] and made["user_handle"] == b"alice"
    assert response["authenticatorAttachment"] == "platform"


def test_the_passkey_upgrade_needs_a_platform_authenticator(webauthn_platform):
    webauthn_platform.remove_authenticator("internal-1")
    with pytest.raises(ConditionalRequestAbortedError, match="no platform authenticator"):
        register(creation(b"alice"), ORIGIN, mediation="conditional", password_sign_in=True)
    response = register(creation(b"alice"), ORIGIN, mediation="conditional", password_sign_in=True,
                        authenticator="usb-2")
    assert response["authenticatorAttachment"] == "cross-platform"
