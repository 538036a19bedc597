"""The app's passkey sign-up and sign-in, driven through Flask's test client
with the kit as the browser and the virtual platform as its authenticators."""

import pytest

import quillet_webauthn
from app import ORIGIN


def sign_up(client, username="alice", **browser):
    options = client.post("/register/options", json={"username": username}).get_json()
    return client.post("/register/verify", json=quillet_webauthn.register(options, ORIGIN, **browser))


def sign_in(client, **browser):
    options = client.post("/login/options").get_json()
    return client.post("/login/verify", json=quillet_webauthn.authenticate(options, ORIGIN, **browser))


def test_sign_up_then_sign_in_without_a_username(client, webauthn_platform):
    assert sign_up(client).get_json() == {"registered": "alice"}
    assert sign_in(client).get_json() == {"user": "alice"}


def test_the_user_picks_an_account(client, webauthn_platform):
    sign_up(client, "alice")
    sign_up(client, "bob")
    [bob, alice] = webauthn_platform.discoverable_credentials("localhost")  # newest first
    assert sign_in(client, user_handle=alice["user_handle"]).get_json() == {"user": "alice"}
    assert sign_in(client).get_json() == {"user": "bob"}


@pytest.mark.parametrize("member, value", [
    ("challenge", "bm90LWlzc3VlZA"),            # a challenge the app never issued
    ("origin", "https://evil.example"),          # relayed by a phishing site
    ("type", "webauthn.get"),                    # a sign-in's client data
])
def test_sign_up_refuses_what_no_browser_sends(client, webauthn_platform, member, value):
    assert sign_up(client, client_data={member: value}).status_code == 400
    assert webauthn_platform.credentials() and not sign_in_possible(client)


@pytest.mark.parametrize("member, value", [
    ("challenge", "bm90LWlzc3VlZA"),
    ("origin", "https://evil.example"),
])
def test_sign_in_refuses_what_no_browser_sends(client, webauthn_platform, member, value):
    sign_up(client)
    assert sign_in(client, client_data={member: value}).status_code == 400


def test_a_challenge_is_good_for_one_sign_in(client, webauthn_platform):
    sign_up(client)
    options = client.post("/login/options").get_json()
    first, second = [quillet_webauthn.authenticate(options, ORIGIN) for _ in range(2)]  # sign counts 1, 2
    assert client.post("/login/verify", json=first).status_code == 200
    assert client.post("/login/verify", json=second).status_code == 400   # the same challenge again


def test_a_cloned_authenticator_is_refused(client, webauthn_platform):
    sign_up(client)
    assert sign_in(client).status_code == 200                    # the app has seen sign count 1
    [passkey] = webauthn_platform.credentials()
    webauthn_platform.set_sign_count(passkey["credential_id"], 0)  # the clone reports 1 again
    assert "sign count" in sign_in(client).get_json()["error"]


def test_a_user_who_is_not_verified_is_refused(client, webauthn_platform):
    webauthn_platform.set_user_verified(False)
    assert "verif" in sign_up(client).get_json()["error"]


def test_a_cancelled_sign_up_registers_nothing(client, webauthn_platform):
    webauthn_platform.set_user_response("cancel")
    with pytest.raises(quillet_webauthn.CancelledError):
        sign_up(client)
    webauthn_platform.set_user_response("consent")
    assert not sign_in_possible(client)


def sign_in_possible(client):
    """Whether the app lets the passkey the platform holds sign in."""
    try:
        return sign_in(client).status_code == 200
    except quillet_webauthn.NotFoundError:  # the platform holds none for the site
        return False
