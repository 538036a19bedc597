"""The app's passkey sign-up and sign-in, driven through Django's test Client
with the kit as the browser and the virtual platform as its authenticators."""

import pytest

import quillet_webauthn
from views import ORIGIN


def post(client, path, body=None):
    return client.post(path, body or {}, content_type="application/json")


def sign_up(client, username="alice", **browser):
    options = post(client, "/register/options", {"username": username}).json()
    return post(client, "/register/verify", quillet_webauthn.register(options, ORIGIN, **browser))


def sign_in(client, **browser):
    options = post(client, "/login/options").json()
    return post(client, "/login/verify", quillet_webauthn.authenticate(options, ORIGIN, **browser))


def test_sign_up_then_sign_in_without_a_username(client, webauthn_platform):
    assert sign_up(client).json() == {"registered": "alice"}
    assert sign_in(client).json() == {"user": "alice"}


def test_the_user_picks_an_account(client, webauthn_platform):
    sign_up(client, "alice")
    sign_up(client, "bob")
    [bob, alice] = webauthn_platform.discoverable_credentials("localhost")  # newest first
    assert sign_in(client, user_handle=alice["user_handle"]).json() == {"user": "alice"}
    assert sign_in(client).json() == {"user": "bob"}


@pytest.mark.parametrize("ceremony, member, value", [
    ("sign-up", "challenge", "bm90LWlzc3VlZA"),     # a challenge the app never issued
    ("sign-up", "origin", "https://evil.example"),  # relayed by a phishing site
    ("sign-up", "origin", "http://localhost:9999"),  # another app on the developer's machine
    ("sign-up", "type", "webauthn.get"),            # a sign-in's client data
    ("sign-in", "challenge", "bm90LWlzc3VlZA"),
    ("sign-in", "origin", "https://evil.example"),
])
def test_refuses_what_no_browser_sends(client, webauthn_platform, ceremony, member, value):
    if ceremony == "sign-up":
        assert sign_up(client, client_data={member: value}).status_code == 400
    else:
        sign_up(client)
        assert sign_in(client, client_data={member: value}).status_code == 400


def test_a_challenge_is_good_for_one_sign_in(client, webauthn_platform):
    sign_up(client)
    options = post(client, "/login/options").json()
    first, second = [quillet_webauthn.authenticate(options, ORIGIN) for _ in range(2)]  # sign counts 1, 2
    assert post(client, "/login/verify", first).status_code == 200
    assert post(client, "/login/verify", second).status_code == 400   # the same challenge again


def test_a_cloned_authenticator_is_refused(client, webauthn_platform):
    sign_up(client)
    assert sign_in(client).status_code == 200                    # the app has seen sign count 1
    [passkey] = webauthn_platform.credentials()
    webauthn_platform.set_sign_count(passkey["credential_id"], 0)  # the clone reports 1 again
    assert "cloned" in sign_in(client).json()["error"]


def test_a_user_who_is_not_verified_is_refused(client, webauthn_platform):
    webauthn_platform.set_user_verified(False)
    assert "verif" in sign_up(client).json()["error"].lower()
