"""Several virtual authenticators, as a Windows PC has them and WebDriver's
virtual authenticators model them: which one a ceremony goes to, what the
exclude list blocks, the backup flags an authenticator gives what it makes,
and which one signs; checked as relying parties read the responses."""

import json

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from fido2.server import Fido2Server
from fido2.webauthn import (
    AttestedCredentialData,
    AuthenticatorData,
    PublicKeyCredentialRpEntity,
    PublicKeyCredentialUserEntity,
)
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
    CredentialDeviceType,
    PublicKeyCredentialDescriptor,
    ResidentKeyRequirement,
    UserVerificationRequirement,
)

import quillet_webauthn
from quillet_webauthn import HResult, authenticate, register
from quillet_webauthn.wire import b64url_decode, b64url_encode

RP = "example.com"
ORIGIN = "https://example.com"
PKCS8_KEY = ec.generate_private_key(ec.SECP256R1()).private_bytes(
    serialization.Encoding.DER, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())
FLAGS = 32
UV, BE, BS = 0x04, 0x08, 0x10


def creation(selection=None, exclude=(), hints=(), user_id=b"user-1"):
    options = {"rp": {"id": RP, "name": "Example"},
               "user": {"id": b64url_encode(user_id), "name": "alice", "displayName": "Alice"},
               "challenge": b64url_encode(b"a challenge of sixteen"),
               "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
               "excludeCredentials": [{"type": "public-key", "id": b64url_encode(i)} for i in exclude],
               "hints": list(hints)}
    if selection is not None:
        options["authenticatorSelection"] = selection
    return options


def request(allow=()):
    return {"challenge": b64url_encode(b"a challenge of sixteen"), "rpId": RP,
            "allowCredentials": [{"type": "public-key", "id": b64url_encode(i)} for i in allow]}


def raw_id(response):
    return b64url_decode(response["rawId"])


def holder(platform, response):
    return platform.credential(raw_id(response))["authenticator"]


def flags(response):
    return b64url_decode(response["response"]["authenticatorData"])[FLAGS]


def test_after_reset_a_platform_authenticator_and_a_usb_key_are_present(webauthn_platform):
    assert [(a["id"], a["transport"]) for a in webauthn_platform.authenticators()] == [
        ("internal-1", "internal"), ("usb-2", "usb")]
    added = webauthn_platform.add_authenticator("nfc", resident_keys=False, backup_eligible=True)
    assert webauthn_platform.authenticators()[-1] == {
        "id": added, "transport": "nfc", "resident_keys": False, "user_verification": True, "user_verified": True,
        "backup_eligible": True, "backup_state": False, "extensions": []}
    webauthn_platform.remove_authenticator(added)
    with pytest.raises(KeyError, match=added):
        webauthn_platform.remove_authenticator(added)
    with pytest.raises(ValueError, match="transport must be"):
        webauthn_platform.add_authenticator("bluetooth")
    with pytest.raises(TypeError):
        webauthn_platform.add_authenticator("usb", backup_eligible=1)  # a flag is a bool, as the stub says


# Where a registration goes: what Windows' dialog offers it to, and the
# attachment the response reports.
@pytest.mark.parametrize("selection, hints, authenticator, attachment", [
    (None, (), "internal-1", "platform"),
    ({"authenticatorAttachment": "platform"}, (), "internal-1", "platform"),
    ({"authenticatorAttachment": "cross-platform"}, (), "usb-2", "cross-platform"),
    (None, ("security-key",), "usb-2", "cross-platform"),
    (None, ("client-device", "security-key"), "internal-1", "platform"),
    ({"authenticatorAttachment": "platform"}, ("security-key",), "internal-1", "platform"),
    ({"authenticatorAttachment": "unknown"}, (), "internal-1", "platform"),  # ignored, as a browser ignores it
], ids=["nothing asked", "platform", "cross-platform", "security-key hint", "first hint", "attachment over hint",
        "unknown attachment"])
def test_a_registration_goes_where_the_dialog_would_send_it(webauthn_platform, selection, hints, authenticator,
                                                           attachment):
    response = register(creation(selection, hints=hints), ORIGIN)
    assert holder(webauthn_platform, response) == authenticator
    assert response["authenticatorAttachment"] == attachment
    signed_in = authenticate(request([raw_id(response)]), ORIGIN)
    assert signed_in["authenticatorAttachment"] == attachment


def test_with_no_authenticator_of_the_attachment_the_ceremony_times_out(webauthn_platform):
    webauthn_platform.remove_authenticator("usb-2")
    with pytest.raises(quillet_webauthn.CancelledError) as raised:
        register(creation({"authenticatorAttachment": "cross-platform"}), ORIGIN)
    assert raised.value.code is HResult.ERROR_TIMEOUT
    assert raised.value.dom_exception == "NotAllowedError"
    assert webauthn_platform.credentials() == []


def flask_security_style_options(exclude=()):
    """Registration options as Flask-Security makes them by default: a
    security key, no discoverable credential, user verification preferred."""
    return options_to_json(generate_registration_options(
        rp_id=RP, rp_name="Flask-Security", user_name="alice@example.com", user_id=b"fs-uniquifier",
        authenticator_selection=AuthenticatorSelectionCriteria(
            authenticator_attachment=AuthenticatorAttachment.CROSS_PLATFORM,
            resident_key=ResidentKeyRequirement.DISCOURAGED,
            user_verification=UserVerificationRequirement.PREFERRED),
        exclude_credentials=[PublicKeyCredentialDescriptor(id=i) for i in exclude]))


def test_cross_platform_default_options_register_and_sign_in_with_no_extra_line(webauthn_platform):
    options = flask_security_style_options()
    registration = register(options, ORIGIN)
    verified = verify_registration_response(
        credential=registration, expected_challenge=b64url_decode(json.loads(options)["challenge"]),
        expected_origin=ORIGIN, expected_rp_id=RP)
    sign_in = generate_authentication_options(
        rp_id=RP, allow_credentials=[PublicKeyCredentialDescriptor(id=verified.credential_id)],
        user_verification=UserVerificationRequirement.PREFERRED)
    response = authenticate(options_to_json(sign_in), ORIGIN)
    verify_authentication_response(
        credential=response, expected_challenge=sign_in.challenge, expected_origin=ORIGIN, expected_rp_id=RP,
        credential_public_key=verified.credential_public_key, credential_current_sign_count=0)
    assert (registration["authenticatorAttachment"], holder(webauthn_platform, registration)) == (
        "cross-platform", "usb-2")
    assert webauthn_platform.credential(verified.credential_id)["resident"] is False  # "discouraged" on a key


# "A user adds a second key": the exclude list names the user's credentials;
# an authenticator holding one of them is passed over, as the user would not
# pick it, and only where every one that fits holds one is nothing registered.
def test_an_authenticator_holding_an_excluded_credential_is_passed_over(webauthn_platform):
    passkey = raw_id(register(creation(), ORIGIN))
    key = raw_id(register(creation(exclude=[passkey]), ORIGIN))  # the app's own options, no extra line
    assert webauthn_platform.credential(key)["authenticator"] == "usb-2"
    for selection in [None, {"authenticatorAttachment": "cross-platform"}]:
        with pytest.raises(quillet_webauthn.CredentialExistsError) as raised:
            register(creation(selection, exclude=[b"never-made", passkey, key]), ORIGIN)
        assert raised.value.dom_exception == "InvalidStateError"
    assert [step["reason"] for step in webauthn_platform.last_routing()] == [
        "a platform authenticator, and the request asks for a cross-platform one", "holds an excluded credential"]
    second_key = webauthn_platform.add_authenticator("usb")
    third = raw_id(register(creation(exclude=[passkey, key]), ORIGIN))
    assert webauthn_platform.credential(third)["authenticator"] == second_key
    assert webauthn_platform.last_routing() == [
        {"authenticator": "internal-1", "reason": "holds an excluded credential"},
        {"authenticator": "usb-2", "reason": "holds an excluded credential"},
        {"authenticator": second_key, "reason": "chosen"}]
    assert {c["credential_id"] for c in webauthn_platform.credentials()} == {passkey, key, third}


# WebDriver's defaultBackupEligibility / defaultBackupState: a synced
# passkey from its registration on, as a relying party records it.
@pytest.mark.parametrize("eligible, state, device_type", [
    (False, False, CredentialDeviceType.SINGLE_DEVICE),
    (True, False, CredentialDeviceType.MULTI_DEVICE),
    (True, True, CredentialDeviceType.MULTI_DEVICE),
])
def test_an_authenticators_backup_defaults_show_from_the_registration_on(webauthn_platform, eligible, state,
                                                                        device_type):
    webauthn_platform.remove_authenticator("internal-1")
    webauthn_platform.add_authenticator("internal", backup_eligible=eligible, backup_state=state)
    options = generate_registration_options(rp_id=RP, rp_name="E", user_name="alice")
    registration = register(options_to_json(options), ORIGIN)
    verified = verify_registration_response(credential=registration, expected_challenge=options.challenge,
                                            expected_origin=ORIGIN, expected_rp_id=RP)
    assert (verified.credential_device_type, verified.credential_backed_up) == (device_type, state)
    signed_in = authenticate(request([verified.credential_id]), ORIGIN)
    assert flags(signed_in) & (BE | BS) == (BE if eligible else 0) | (BS if state else 0)


# The authenticator that holds the credential signs: its user verification,
# its attachment, its backup flags; never another authenticator's.
def test_the_authenticator_holding_the_credential_signs_with_its_own_properties(webauthn_platform):
    unverified = webauthn_platform.add_authenticator("nfc", user_verified=False, backup_eligible=True)
    webauthn_platform.remove_authenticator("usb-2")
    on_key = raw_id(register(creation({"authenticatorAttachment": "cross-platform"}, user_id=b"k"), ORIGIN))
    on_platform = raw_id(register(creation(user_id=b"p"), ORIGIN))
    by_key, by_platform = (authenticate(request([i]), ORIGIN) for i in (on_key, on_platform))
    assert (by_key["authenticatorAttachment"], flags(by_key) & (UV | BE)) == ("cross-platform", BE)
    assert (by_platform["authenticatorAttachment"], flags(by_platform) & (UV | BE)) == ("platform", UV)
    assert webauthn_platform.credential(on_key)["authenticator"] == unverified
    webauthn_platform.remove_authenticator(unverified)
    with pytest.raises(quillet_webauthn.NotFoundError):
        authenticate(request([on_key]), ORIGIN)


# CTAP 2.1: registering the same user again on an authenticator replaces
# its discoverable credential; the old one no longer signs.
def test_registering_the_same_user_again_replaces_the_discoverable_credential(webauthn_platform):
    first = raw_id(register(creation(), ORIGIN))
    on_key = raw_id(register(creation({"authenticatorAttachment": "cross-platform", "residentKey": "required"}),
                             ORIGIN))
    second = raw_id(register(creation(), ORIGIN))
    with pytest.raises(quillet_webauthn.NotFoundError):
        authenticate(request([first]), ORIGIN)
    assert [c["credential_id"] for c in webauthn_platform.credentials()] == [on_key, second]
    assert raw_id(authenticate(request(), ORIGIN)) == second


def test_set_transport_still_makes_the_first_authenticator_a_security_key(webauthn_platform):
    webauthn_platform.set_transport(0x01)
    response = register(creation(), ORIGIN)
    assert (response["authenticatorAttachment"], response["response"]["transports"]) == ("cross-platform", ["usb"])
    assert holder(webauthn_platform, response) == "internal-1"
    assert webauthn_platform.authenticators()[0]["transport"] == "usb"


def test_fido2_reads_the_attachment_and_the_aaguid_a_browser_would_give(webauthn_platform):
    server = Fido2Server(PublicKeyCredentialRpEntity(id=RP, name="Example"), attestation="none")
    options, state = server.register_begin(
        PublicKeyCredentialUserEntity(id=b"user-1", name="alice", display_name="Alice"),
        authenticator_attachment="cross-platform")
    registration = register(dict(options), ORIGIN)
    data = server.register_complete(state, registration)
    assert isinstance(data.credential_data, AttestedCredentialData)
    # Chromium zeroes a cross-platform authenticator's AAGUID under attestation "none".
    assert bytes(data.credential_data.aaguid) == bytes(16)
    platform_made = register(creation(user_id=b"user-2"), ORIGIN)
    aaguid = AuthenticatorData(b64url_decode(platform_made["response"]["authenticatorData"])).credential_data.aaguid
    assert str(aaguid) == webauthn_platform.aaguid()


# Chromium keeps the AAGUID whenever attestation is asked for: "indirect" and
# "enterprise" ask as "direct" does; an unknown value is "none".
@pytest.mark.parametrize("attestation, zeroed", [
    (None, True), ("none", True), ("bogus", True), ("indirect", False), ("direct", False), ("enterprise", False)])
def test_a_security_keys_aaguid_is_zeroed_unless_attestation_is_asked_for(webauthn_platform, attestation, zeroed):
    options = creation({"authenticatorAttachment": "cross-platform"}) | ({"attestation": attestation} if attestation else {})
    response = register(options, ORIGIN)
    aaguid = bytes(AuthenticatorData(b64url_decode(response["response"]["authenticatorData"])).credential_data.aaguid)
    assert (aaguid == bytes(16)) is zeroed


# credProps.rk says what the authenticator made, not what was asked: a
# platform authenticator makes every credential discoverable, a security key
# only when asked (and when it can keep one).
@pytest.mark.parametrize("attachment, resident_key, key_keeps_them, rk", [
    ("platform", "discouraged", True, True),
    ("platform", "preferred", True, True),
    ("cross-platform", None, True, False),
    ("cross-platform", "discouraged", True, False),
    ("cross-platform", "preferred", True, True),
    ("cross-platform", "preferred", False, False),
    ("cross-platform", "required", True, True),
])
def test_cred_props_says_whether_the_credential_made_is_discoverable(webauthn_platform, attachment, resident_key,
                                                                    key_keeps_them, rk):
    if not key_keeps_them:
        webauthn_platform.remove_authenticator("usb-2")
        webauthn_platform.add_authenticator("usb", resident_keys=False)
    selection = {"authenticatorAttachment": attachment} | ({"residentKey": resident_key} if resident_key else {})
    options = creation(selection) | {"extensions": {"credProps": True}}
    response = register(options, ORIGIN)
    assert response["clientExtensionResults"] == {"credProps": {"rk": rk}}
    assert webauthn_platform.credential(raw_id(response))["resident"] is rk


# WebIDL's default user verification is "preferred": an authenticator that
# cannot verify the user answers unless the relying party requires it.
@pytest.mark.parametrize("user_verification, answers", [
    (None, True), ("preferred", True), ("discouraged", True), ("unknown", True), ("required", False)])
def test_an_authenticator_without_user_verification_answers_unless_it_is_required(webauthn_platform,
                                                                                 user_verification, answers):
    for present in ("internal-1", "usb-2"):
        webauthn_platform.remove_authenticator(present)
    key = webauthn_platform.add_authenticator("usb", user_verification=False)
    webauthn_platform.add_credential(RP, b"on the key", PKCS8_KEY, authenticator=key)
    asked = {"userVerification": user_verification} if user_verification else {}
    if answers:
        assert flags(register(creation(asked), ORIGIN)) & UV == 0
        assert flags(authenticate(request([b"on the key"]) | asked, ORIGIN)) & UV == 0
        return
    with pytest.raises(quillet_webauthn.CancelledError):
        register(creation(asked), ORIGIN)
    with pytest.raises(quillet_webauthn.CancelledError):
        authenticate(request([b"on the key"]) | asked, ORIGIN)


# An authenticator added with nothing said about backup, as WebDriver's
# defaults: its credentials are neither backup eligible nor backed up.
@pytest.mark.parametrize("transport", ["usb", "internal"])
def test_an_added_authenticator_makes_single_device_credentials_by_default(webauthn_platform, transport):
    for present in webauthn_platform.authenticators():
        webauthn_platform.remove_authenticator(present["id"])
    added = webauthn_platform.add_authenticator(transport)
    assert {k: v for k, v in webauthn_platform.authenticators()[0].items() if k.startswith("backup")} == {
        "backup_eligible": False, "backup_state": False}
    options = generate_registration_options(rp_id=RP, rp_name="E", user_name="alice")
    registration = register(options_to_json(options), ORIGIN)
    verified = verify_registration_response(credential=registration, expected_challenge=options.challenge,
                                            expected_origin=ORIGIN, expected_rp_id=RP)
    assert (verified.credential_device_type, verified.credential_backed_up) == (
        CredentialDeviceType.SINGLE_DEVICE, False)
    assert holder(webauthn_platform, registration) == added
    assert flags(authenticate(request([verified.credential_id]), ORIGIN)) & (BE | BS) == 0
