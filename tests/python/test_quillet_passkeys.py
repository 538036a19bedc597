"""Passkeys through quillet_webauthn: discoverable credentials, the user id
as the user handle, the exclude list, credProps and the attachment, as a
browser gives them on the virtual platform and as they are refused or left
out on a real one; and the responses in WebAuthn Level 3's JSON forms,
checked as relying parties read them."""

import json

import _webauthn
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from fido2 import cbor
from fido2.server import Fido2Server
from fido2.webauthn import (
    AttestedCredentialData,
    PublicKeyCredentialRpEntity,
    PublicKeyCredentialUserEntity,
    ResidentKeyRequirement,
)
from webauthn import (
    generate_authentication_options,
    generate_registration_options,
    options_to_json,
    verify_authentication_response,
    verify_registration_response,
)
from webauthn.helpers.structs import (
    AuthenticatorSelectionCriteria,
    PublicKeyCredentialDescriptor,
    ResidentKeyRequirement as PyResidentKey,
)

import quillet_webauthn
from quillet_webauthn import HResult, authenticate, ceremonies, register
from quillet_webauthn.wire import b64url_decode, b64url_encode

RP = "example.com"
ORIGIN = "https://example.com"
USER_ID = b"\x00\x01user-id\xff"
MAKE_CREDENTIAL = "WebAuthNAuthenticatorMakeCredential"


def creation(selection=None, exclude=(), **changes):
    options = {"rp": {"id": RP, "name": "Example"}, "user": {"id": b64url_encode(USER_ID), "name": "alice", "displayName": "Alice"},
               "challenge": b64url_encode(b"challenge"), "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
               "excludeCredentials": [{"type": "public-key", "id": b64url_encode(i)} for i in exclude]}
    if selection is not None:
        options["authenticatorSelection"] = selection
    return options | changes


def request(allow=()):
    return {"challenge": b64url_encode(b"challenge"), "rpId": RP,
            "allowCredentials": [{"type": "public-key", "id": b64url_encode(i)} for i in allow]}


def raw_id(response):
    return b64url_decode(response["rawId"])


@pytest.fixture
def real_platform(platform, monkeypatch):
    """The helpers as they run where there is no _webauthn_platform (a real
    Windows): the virtual platform still answers underneath."""
    monkeypatch.setattr(ceremonies, "virtual_platform", lambda: None)
    return platform


# --- discoverable credentials and the user handle --------------------------------------------------------

@pytest.mark.parametrize("options", [
    creation({"residentKey": "required"}),
    creation({"requireResidentKey": True}),
    json.loads(options_to_json(generate_registration_options(
        rp_id=RP, rp_name="E", user_name="alice", user_id=USER_ID,
        authenticator_selection=AuthenticatorSelectionCriteria(resident_key=PyResidentKey.REQUIRED)))),
    dict(Fido2Server(PublicKeyCredentialRpEntity(id=RP, name="E")).register_begin(
        PublicKeyCredentialUserEntity(id=USER_ID, name="alice", display_name="Alice"),
        resident_key_requirement=ResidentKeyRequirement.REQUIRED, extensions={"credProps": True})[0]),
], ids=["residentKey", "requireResidentKey", "py_webauthn", "fido2 with credProps"])
def test_a_required_discoverable_credential_is_registered_with_the_user_id_as_its_handle(platform, options):
    response = register(options, ORIGIN)
    [held] = platform.credentials()
    assert (held["credential_id"], held["resident"], held["user_handle"]) == (raw_id(response), True, USER_ID)
    asked = "credProps" in (dict(options.get("publicKey", options)).get("extensions") or {})
    assert response["clientExtensionResults"] == ({"credProps": {"rk": True}} if asked else {})


@pytest.mark.parametrize("user_id, message", [
    (b"", r"user.id is 0 bytes; a user handle holds 1 to 64, as a browser refuses it \(TypeError\)"),
    (b"u" * 65, r"user.id is 65 bytes; a user handle holds 1 to 64, as a browser refuses it \(TypeError\)"),
])
def test_a_user_id_webauthn_does_not_allow_is_refused_before_the_platform_is_asked(platform, user_id, message):
    with pytest.raises(ValueError, match=message):
        register(creation(user={"id": b64url_encode(user_id), "name": "alice", "displayName": "Alice"}), ORIGIN)
    assert platform.calls(MAKE_CREDENTIAL) == []


def test_usernameless_sign_in_returns_the_user_handle_the_relying_party_gave(platform):
    server = Fido2Server(PublicKeyCredentialRpEntity(id=RP, name="E"))
    options, state = server.register_begin(PublicKeyCredentialUserEntity(id=USER_ID, name="alice", display_name="Alice"),
                                           resident_key_requirement=ResidentKeyRequirement.REQUIRED)
    credential = server.register_complete(state, register(dict(options), ORIGIN)).credential_data
    options, state = server.authenticate_begin()  # empty allow list
    response = authenticate(dict(options), ORIGIN)
    assert b64url_decode(response["response"]["userHandle"]) == USER_ID
    assert server.authenticate_complete(state, [credential], response) == credential


def test_an_empty_allow_list_never_picks_another_relying_partys_newer_credential(platform):
    ours = raw_id(register(creation(), ORIGIN))
    _webauthn.make_credential("other.example", "mallory")  # newer, discoverable, another relying party's
    response = authenticate(request(), ORIGIN)
    assert raw_id(response) == ours
    [call] = platform.calls("WebAuthNAuthenticatorGetAssertion")
    assert call["fields"]["pwszRpId"] == RP


def test_a_credential_that_is_not_discoverable_returns_no_user_handle(platform):
    register(creation(), ORIGIN)
    key = platform.credentials(include_private_keys=True)[0]["private_key"]
    platform.add_credential(RP, b"server-side", key, user_handle=b"user-7")
    response = authenticate(request([b"server-side"]), ORIGIN)
    assert "userHandle" not in response["response"]


# --- the exclude list --------------------------------------------------------------------------------------

def test_an_excluded_credential_the_platform_holds_refuses_and_stores_nothing(platform):
    held = raw_id(register(creation(), ORIGIN))
    platform.remove_authenticator("usb-2")  # else the dialog offers the key that holds none
    platform.clear_calls()
    with pytest.raises(quillet_webauthn.CredentialExistsError) as raised:
        register(creation(exclude=[b"not-held", held]), ORIGIN)
    assert isinstance(raised.value, quillet_webauthn.PlatformError)
    assert (raised.value.code, raised.value.function) == (HResult.NTE_EXISTS, MAKE_CREDENTIAL)
    assert [c["credential_id"] for c in platform.credentials()] == [held]


# What the kit bound for its ceremony never outlives it: where `_webauthn`
# raises before the platform is reached, the thread's next direct call runs
# on its own request (a registration on the platform authenticator with its
# own user handle; an assertion requiring the user verification that an
# authenticator without it cannot give).
@pytest.mark.parametrize("ceremony", ["make_credential", "get_assertion"])
def test_a_binding_is_cleared_when_webauthn_raises_before_the_platform(platform, monkeypatch, ceremony):
    unverifying = platform.add_authenticator("usb", user_verification=False)
    key = ec.generate_private_key(ec.SECP256R1()).private_bytes(
        serialization.Encoding.DER, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())
    platform.add_credential(RP, b"on-the-key", key, authenticator=unverifying)
    real = getattr(_webauthn, ceremony)

    def raises_first(*args):
        raise TypeError("refused before the platform")

    monkeypatch.setattr(_webauthn, ceremony, raises_first)
    with pytest.raises(TypeError):
        if ceremony == "make_credential":
            register(creation({"authenticatorAttachment": "cross-platform"}), ORIGIN)
        else:
            authenticate(request([b"on-the-key"]) | {"userVerification": "discouraged"}, ORIGIN)
    monkeypatch.undo()
    if ceremony == "make_credential":
        made = platform.credential(bytes(real(RP, "direct")["credential_id"]))
        assert (made["authenticator"], made["user_handle"]) == ("internal-1", b"direct")
    else:
        with pytest.raises(RuntimeError):
            real(RP, list(b"on-the-key"), list(b"client data"))


def test_an_exclude_list_of_credentials_held_elsewhere_or_not_at_all_registers(platform):
    elsewhere = bytes(_webauthn.make_credential("other.example", "alice")["credential_id"])
    py_webauthn = generate_registration_options(rp_id=RP, rp_name="E", user_name="alice", exclude_credentials=[
        PublicKeyCredentialDescriptor(id=elsewhere), PublicKeyCredentialDescriptor(id=b"never-made")])
    response = register(options_to_json(py_webauthn), ORIGIN)
    assert len(platform.credentials()) == 2 and raw_id(response) != elsewhere


# --- the attachment ---------------------------------------------------------------------------------------

def only_a_hybrid_key(platform):
    platform.remove_authenticator("usb-2")
    platform.add_authenticator("hybrid")


def no_security_key(platform):
    platform.remove_authenticator("usb-2")


def first_made_a_usb_key(platform):  # what suites written for one authenticator did
    platform.set_transport(0x01)


@pytest.mark.parametrize("asked, arrange, answered", [
    (None, None, "platform"),
    ("platform", None, "platform"),
    ("cross-platform", None, "cross-platform"),  # the USB key present after reset()
    ("cross-platform", only_a_hybrid_key, "cross-platform"),
    ("cross-platform", no_security_key, None),  # a browser finds no security key and times out
    (None, first_made_a_usb_key, "cross-platform"),
    ("platform", first_made_a_usb_key, None),
])
def test_the_attachment_answered_is_the_one_asked_for_or_the_ceremony_times_out(platform, asked, arrange,
                                                                                answered):
    if arrange is not None:
        arrange(platform)
    options = creation({"authenticatorAttachment": asked} if asked else {})
    if answered is None:
        with pytest.raises(quillet_webauthn.CancelledError) as raised:
            register(options, ORIGIN)
        assert raised.value.code is HResult.ERROR_TIMEOUT
        assert platform.credentials() == []
        return
    registration = register(options, ORIGIN)
    authentication = authenticate(request([raw_id(registration)]), ORIGIN)
    assert registration["authenticatorAttachment"] == authentication["authenticatorAttachment"] == answered


# --- the responses, member for member ----------------------------------------------------------------------

def test_registration_response_has_the_level_3_members_in_a_browsers_order(platform):
    response = register(creation(), ORIGIN)
    assert list(response) == ["authenticatorAttachment", "clientExtensionResults", "id", "rawId", "response", "type"]
    body = response["response"]
    assert list(body) == ["attestationObject", "authenticatorData", "clientDataJSON", "publicKey",
                          "publicKeyAlgorithm", "transports"]
    authenticator_data = b64url_decode(body["authenticatorData"])
    assert cbor.decode(b64url_decode(body["attestationObject"]))["authData"] == authenticator_data
    assert body["publicKeyAlgorithm"] == -7
    # publicKey is the SubjectPublicKeyInfo of the credential's own key and of the COSE key it registered.
    public_key = serialization.load_der_public_key(b64url_decode(body["publicKey"]))
    [held] = platform.credentials(include_private_keys=True)
    private_key = serialization.load_der_private_key(held["private_key"], password=None)
    assert public_key.public_numbers() == private_key.public_key().public_numbers()
    assert _spki_of_cose(cbor.encode(AttestedCredentialData(authenticator_data[37:]).public_key)) == \
        b64url_decode(body["publicKey"])


def test_authentication_response_has_the_level_3_members_in_a_browsers_order(platform):
    credential_id = raw_id(register(creation(), ORIGIN))
    response = authenticate(request([credential_id]), ORIGIN)
    assert list(response) == ["authenticatorAttachment", "clientExtensionResults", "id", "rawId", "response", "type"]
    assert list(response["response"]) == ["authenticatorData", "clientDataJSON", "signature", "userHandle"]
    assert json.loads(json.dumps(response)) == response


def test_authenticator_data_that_holds_no_es256_key_gives_no_public_key(platform):
    made = _webauthn.make_credential(RP, "x")
    platform.override_next_result(authenticator_data=bytes(made["authenticator_data"])[:37])
    body = register(creation(), ORIGIN)["response"]
    assert "publicKey" not in body and "publicKeyAlgorithm" not in body
    assert list(body) == ["attestationObject", "authenticatorData", "clientDataJSON", "transports"]


def test_a_registration_record_naming_another_id_claims_nothing_about_it(platform):
    platform.override_next_result(credential_id=b"not-what-was-stored")
    response = register(creation({"residentKey": "required"}, extensions={"credProps": True}), ORIGIN)
    assert raw_id(response) == b"not-what-was-stored"
    assert response["clientExtensionResults"] == {"credProps": {}}
    # Stored with the options' user id, which the ceremony itself was given.
    assert platform.credentials()[0]["user_handle"] == USER_ID


def test_py_webauthn_verifies_a_usernameless_sign_in_with_the_public_key_member(platform):
    options = generate_registration_options(rp_id=RP, rp_name="E", user_name="alice", user_id=USER_ID)
    response = register(options_to_json(options), ORIGIN)
    registered = verify_registration_response(credential=response, expected_challenge=options.challenge,
                                              expected_rp_id=RP, expected_origin=ORIGIN)
    assert registered.credential_backed_up is False  # no BS flag unless a test sets it
    # A relying party that keeps only the SubjectPublicKeyInfo of the response (as browsers' JS
    # libraries offer it) verifies a sign-in with it.
    spki = serialization.load_der_public_key(b64url_decode(response["response"]["publicKey"]))
    assert spki.public_numbers() == serialization.load_der_public_key(
        _spki_of_cose(registered.credential_public_key)).public_numbers()
    options = generate_authentication_options(rp_id=RP)
    signed = authenticate(options_to_json(options), ORIGIN)
    assert b64url_decode(signed["response"]["userHandle"]) == USER_ID
    verify_authentication_response(credential=signed, expected_challenge=options.challenge, expected_rp_id=RP,
                                   expected_origin=ORIGIN, credential_public_key=registered.credential_public_key,
                                   credential_current_sign_count=0, require_user_verification=True)


def _spki_of_cose(cose_key):
    key = cbor.decode(cose_key)
    numbers = ec.EllipticCurvePublicNumbers(int.from_bytes(key[-2], "big"), int.from_bytes(key[-3], "big"),
                                            ec.SECP256R1())
    return numbers.public_key().public_bytes(serialization.Encoding.DER,
                                             serialization.PublicFormat.SubjectPublicKeyInfo)


def test_backup_flags_set_by_a_test_reach_the_relying_party(platform):
    options = generate_registration_options(rp_id=RP, rp_name="E", user_name="alice")
    response = register(options_to_json(options), ORIGIN)
    registered = verify_registration_response(credential=response, expected_challenge=options.challenge,
                                              expected_rp_id=RP, expected_origin=ORIGIN)
    platform.set_credential_properties(registered.credential_id, backup_eligible=True, backup_state=True)
    options = generate_authentication_options(rp_id=RP)
    verified = verify_authentication_response(
        credential=authenticate(options_to_json(options), ORIGIN), expected_challenge=options.challenge,
        expected_rp_id=RP, expected_origin=ORIGIN, credential_public_key=registered.credential_public_key,
        credential_current_sign_count=0)
    assert (verified.credential_device_type, verified.credential_backed_up) == ("multi_device", True)


# --- on a real platform: refused or left out, never claimed -------------------------------------------------

@pytest.mark.parametrize("options, message", [
    (creation({"residentKey": "required"}), "require a discoverable credential"),
    (creation({"requireResidentKey": True}), "require a discoverable credential"),
    (creation(exclude=[b"any"]), "cannot pass an exclude list"),
])
def test_on_a_real_platform_what_cannot_be_confirmed_is_not_supported(real_platform, options, message):
    with pytest.raises(quillet_webauthn.NotSupportedError, match=message) as raised:
        register(options, ORIGIN)
    assert raised.value.hresult == HResult.NTE_NOT_SUPPORTED
    assert real_platform.calls(MAKE_CREDENTIAL) == []


def test_on_a_real_platform_responses_leave_out_what_the_module_does_not_pass_on(real_platform):
    response = register(creation({"residentKey": "preferred"}, extensions={"credProps": True}), ORIGIN)
    assert response["clientExtensionResults"] == {"credProps": {}}
    assert real_platform.credentials()[0]["user_handle"] == b"alice"  # the module's user id: the name
    signed = authenticate(request([raw_id(response)]), ORIGIN)
    assert "userHandle" not in signed["response"] and "authenticatorAttachment" not in signed


def test_on_a_real_platform_a_credential_of_the_other_attachment_is_refused(real_platform):
    real_platform.set_transport(0x01)
    with pytest.raises(quillet_webauthn.NotSupportedError, match="cannot ask for an attachment"):
        register(creation({"authenticatorAttachment": "platform"}), ORIGIN)
