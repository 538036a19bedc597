"""The user's choice in the dialog: `authenticator=` on register and
authenticate goes to that authenticator or fails as it would there; without
it, an authenticator holding an excluded credential is passed over when
another fits; every routing error names each authenticator considered and
what stopped it. Two flows of real apps run with their own options (built by
py_webauthn) and one `authenticator=` at most."""

import json
import re

import pytest
from webauthn import (
    generate_authentication_options,
    generate_registration_options,
    options_to_json,
    verify_authentication_response,
    verify_registration_response,
)
from webauthn.helpers.structs import (
    AuthenticatorAttachment,
    AuthenticatorSelectionCriteria,
    PublicKeyCredentialDescriptor,
    ResidentKeyRequirement,
)

import quillet_webauthn
from quillet_webauthn import authenticate, register
from quillet_webauthn.wire import b64url_decode, b64url_encode

RP = "example.com"
ORIGIN = "https://example.com"
USER_ID = b"user-0001"


def app_registration(exclude=(), attachment=None, resident_key=ResidentKeyRequirement.REQUIRED):
    """What the app's own "add a passkey" page sends: py_webauthn's options, no hints."""
    options = generate_registration_options(
        rp_id=RP, rp_name="Example", user_name="alice", user_id=USER_ID, user_display_name="Alice",
        authenticator_selection=AuthenticatorSelectionCriteria(resident_key=resident_key,
                                                              authenticator_attachment=attachment),
        exclude_credentials=[PublicKeyCredentialDescriptor(id=credential_id) for credential_id in exclude])
    return options, json.loads(options_to_json(options))


def registered(options, response):
    return verify_registration_response(credential=response, expected_challenge=options.challenge,
                                        expected_rp_id=RP, expected_origin=ORIGIN)


def holder(platform, response):
    return platform.credential(b64url_decode(response["rawId"]))["authenticator"]


def test_second_passkey_on_a_security_key_with_the_apps_own_options(webauthn_platform):
    """epok-auth's flow: the platform authenticator holds the user's passkey,
    which the app excludes; the user adds one on a security key."""
    first_options, first_json = app_registration()
    first = register(first_json, ORIGIN)
    assert holder(webauthn_platform, first) == "internal-1"
    first_id = registered(first_options, first).credential_id

    options, options_json = app_registration(exclude=[first_id])
    second = register(options_json, ORIGIN)  # no authenticator=: the dialog passes over the holder
    assert holder(webauthn_platform, second) == "usb-2"
    assert second["authenticatorAttachment"] == "cross-platform"
    assert registered(options, second).credential_id != first_id


def test_two_security_keys_the_first_holding_the_passkey(webauthn_platform):
    """Flask-Security's flow: two keys, a cross-platform registration each;
    the first key already holds the excluded passkey."""
    webauthn_platform.remove_authenticator("internal-1")
    second_key = webauthn_platform.add_authenticator("usb")
    first_options, first_json = app_registration(attachment=AuthenticatorAttachment.CROSS_PLATFORM)
    first_id = registered(first_options, register(first_json, ORIGIN)).credential_id
    assert webauthn_platform.credential(first_id)["authenticator"] == "usb-2"

    options, options_json = app_registration(exclude=[first_id], attachment=AuthenticatorAttachment.CROSS_PLATFORM)
    response = register(options_json, ORIGIN)
    assert holder(webauthn_platform, response) == second_key
    registered(options, response)

    # The user who picks the first key again is refused by it, and told so.
    options, options_json = app_registration(exclude=[first_id], attachment=AuthenticatorAttachment.CROSS_PLATFORM)
    with pytest.raises(quillet_webauthn.CredentialExistsError) as raised:
        register(options_json, ORIGIN, authenticator="usb-2")
    assert "usb-2 (holds an excluded credential)" in str(raised.value)
    assert f"{second_key} (not chosen by the user)" in str(raised.value)


@pytest.mark.parametrize("picked, attachment", [("internal-1", "platform"), ("usb-2", "cross-platform")])
def test_registration_goes_to_the_authenticator_the_user_picks(webauthn_platform, picked, attachment):
    options, options_json = app_registration()
    response = register(options_json, ORIGIN, authenticator=picked)
    assert holder(webauthn_platform, response) == picked
    assert response["authenticatorAttachment"] == attachment
    registered(options, response)


@pytest.mark.parametrize("allow_both", [False, True], ids=["empty allow list", "both allowed"])
@pytest.mark.parametrize("picked, attachment", [("internal-1", "platform"), ("usb-2", "cross-platform")])
def test_sign_in_uses_the_credential_of_the_authenticator_the_user_picks(webauthn_platform, picked, attachment,
                                                                         allow_both):
    made = {}
    for authenticator in ("internal-1", "usb-2"):
        options, options_json = app_registration()
        made[authenticator] = (registered(options, register(options_json, ORIGIN, authenticator=authenticator)))
    request = generate_authentication_options(
        rp_id=RP, allow_credentials=[PublicKeyCredentialDescriptor(id=made[name].credential_id)
                                     for name in ("internal-1", "usb-2")] if allow_both else [])
    response = authenticate(json.loads(options_to_json(request)), ORIGIN, authenticator=picked)
    assert b64url_decode(response["rawId"]) == made[picked].credential_id
    assert response["authenticatorAttachment"] == attachment
    verify_authentication_response(
        credential=response, expected_challenge=request.challenge, expected_rp_id=RP, expected_origin=ORIGIN,
        credential_public_key=made[picked].credential_public_key, credential_current_sign_count=0)


def every_authenticator_holds_it(platform):
    excluded = []
    for authenticator in ("internal-1", "usb-2"):
        excluded.append(b64url_decode(register(app_registration()[1], ORIGIN, authenticator=authenticator)["rawId"]))
    return lambda: register(app_registration(exclude=excluded)[1], ORIGIN)


def no_platform_authenticator(platform):
    platform.remove_authenticator("internal-1")
    return lambda: register(app_registration(attachment=AuthenticatorAttachment.PLATFORM)[1], ORIGIN)


def picked_key_without_the_credential(platform):
    credential_id = b64url_decode(register(app_registration()[1], ORIGIN, authenticator="internal-1")["rawId"])
    request = {"challenge": b64url_encode(b"challenge"), "rpId": RP,
               "allowCredentials": [{"type": "public-key", "id": b64url_encode(credential_id)}]}
    return lambda: authenticate(request, ORIGIN, authenticator="usb-2")


def key_without_resident_keys(platform):
    platform.remove_authenticator("internal-1")
    platform.remove_authenticator("usb-2")
    platform.add_authenticator("usb", resident_keys=False)
    return lambda: register(app_registration()[1], ORIGIN)


@pytest.mark.parametrize("arrange, kind, named", [
    (every_authenticator_holds_it, quillet_webauthn.CredentialExistsError,
     ["internal-1 (holds an excluded credential)", "usb-2 (holds an excluded credential)"]),
    (no_platform_authenticator, quillet_webauthn.CancelledError,
     ["usb-2 (not a platform authenticator, and the request asks for one)"]),
    (picked_key_without_the_credential, quillet_webauthn.NotFoundError,
     ["internal-1 (not chosen by the user)", "usb-2 (holds none of the allowed credentials)"]),
    (key_without_resident_keys, quillet_webauthn.CancelledError,
     ["usb-3 (cannot store discoverable credentials, which the request requires)"]),
])
def test_a_routing_error_names_each_authenticator_and_what_stopped_it(webauthn_platform, arrange, kind, named):
    ceremony = arrange(webauthn_platform)
    with pytest.raises(kind) as raised:
        ceremony()
    for words in named:
        assert words in str(raised.value)
    assert [step["authenticator"] for step in raised.value.routing] == \
        [row["id"] for row in webauthn_platform.authenticators()]


@pytest.mark.parametrize("picked, error, words", [
    ("usb-9", ValueError, "authenticator 'usb-9' is not present; the virtual platform has internal-1, usb-2"),
    (2, TypeError, "authenticator must be an authenticator id (str), not int"),
])
def test_an_authenticator_that_is_not_there_is_refused_before_the_ceremony(webauthn_platform, picked, error, words):
    for ceremony in (lambda: register(app_registration()[1], ORIGIN, authenticator=picked),
                     lambda: authenticate({"challenge": "AAAA", "rpId": RP}, ORIGIN, authenticator=picked)):
        with pytest.raises(error, match=re.escape(words)):
            ceremony()
    assert webauthn_platform.credentials() == [] and webauthn_platform.calls("WebAuthNAuthenticatorMakeCredential") \
        == []


def test_a_binding_made_before_register_is_replaced_by_the_request(webauthn_platform):
    """register binds the whole request itself (as its docstring says): a
    test's own bind_next_registration does not steer it; authenticator= does."""
    webauthn_platform.bind_next_registration(attachment="cross-platform")
    assert holder(webauthn_platform, register(app_registration()[1], ORIGIN)) == "internal-1"
    webauthn_platform.bind_next_registration(attachment="platform")
    assert holder(webauthn_platform, register(app_registration()[1], ORIGIN, authenticator="usb-2")) == "usb-2"
