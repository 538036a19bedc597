"""Passkeys that move between the kit and Chromium: one registered through
the kit, exported and given to Chromium's virtual authenticator with
WebDriver's Add Credential, signs in there; one registered in Chromium,
read with Get Credentials and imported into the kit, signs in through the
kit. py_webauthn verifies each sign-in against the credential's first
registration."""

import pytest
from webauthn import verify_authentication_response, verify_registration_response

from differential import b64url
from quillet_webauthn import authenticate, register
from quillet_webauthn.wire import b64url_decode

HOST = "login.example.co.uk"


def creation(user_id, name):
    return {"rp": {"id": HOST, "name": "Example"},
            "user": {"id": b64url(user_id), "name": name, "displayName": name.title()},
            "challenge": b64url(b"challenge"), "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
            "authenticatorSelection": {"residentKey": "required"}}


def sign_in_request():
    return {"challenge": b64url(b"sign in"), "rpId": HOST}


def verified_sign_in(response, origin, registration):
    verify_authentication_response(credential=response, expected_challenge=b"sign in", expected_rp_id=HOST,
                                   expected_origin=origin, credential_public_key=registration.credential_public_key,
                                   credential_current_sign_count=0)
    return b64url_decode(response["rawId"])


@pytest.mark.parametrize("authenticator", ["internal", "usb"])
def test_a_passkey_of_the_kit_signs_in_through_chromium(browser, webauthn_platform, authenticator):
    browser.fresh_authenticators([authenticator])
    origin = browser.open(browser.origin(f"https://{HOST}"))
    registration = verify_registration_response(
        credential=register(creation(b"alice", "alice"), origin), expected_challenge=b"challenge",
        expected_rp_id=HOST, expected_origin=origin)
    [record] = webauthn_platform.export_credentials()
    browser.driver.execute("addCredential", {"authenticatorId": browser.authenticators[authenticator], **record})
    [held] = browser.credentials(authenticator)
    assert {key: held[key] for key in ("credentialId", "userHandle", "userName", "userDisplayName", "rpId")} == \
        {key: record[key] for key in ("credentialId", "userHandle", "userName", "userDisplayName", "rpId")}

    outcome = browser.ceremony("get", sign_in_request())
    assert outcome.error is None, outcome
    assert verified_sign_in(outcome.credential, origin, registration) == registration.credential_id
    assert b64url_decode(outcome.credential["response"]["userHandle"]) == b"alice"


def test_a_passkey_of_chromium_signs_in_through_the_kit(browser, webauthn_platform):
    browser.fresh_authenticators(["internal"])
    origin = browser.open(browser.origin(f"https://{HOST}"))
    outcome = browser.ceremony("create", creation(b"bob", "bob"))
    assert outcome.error is None, outcome
    registration = verify_registration_response(credential=outcome.credential, expected_challenge=b"challenge",
                                                expected_rp_id=HOST, expected_origin=origin)
    records = browser.credentials("internal")
    [imported] = webauthn_platform.import_credentials(records, authenticator="usb-2")
    assert imported == registration.credential_id
    assert webauthn_platform.credential(imported)["user_name"] == "bob"

    response = authenticate(sign_in_request(), origin, user_handle=b"bob")
    assert verified_sign_in(response, origin, registration) == registration.credential_id
    assert response["authenticatorAttachment"] == "cross-platform"
    # And back to Chromium as the kit exports it, sign count and all.
    [exported] = webauthn_platform.export_credentials()
    assert exported["signCount"] == records[0]["signCount"] + 1
