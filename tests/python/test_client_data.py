"""`client_data=`: responses a relying party must refuse, as a relayed or
modified client (no browser) would send them. Each changed member is
refused by py_webauthn and by fido2's Fido2Server for that member's reason;
the members neither checks are shown reaching them; an assertion's
signature covers the changed bytes."""

import hashlib
import json

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from fido2.server import Fido2Server
from fido2.webauthn import PublicKeyCredentialRpEntity, PublicKeyCredentialUserEntity
from webauthn import (
    generate_authentication_options,
    generate_registration_options,
    options_to_json,
    verify_authentication_response,
    verify_registration_response,
)
from webauthn.helpers import parse_client_data_json
from webauthn.helpers.exceptions import InvalidAuthenticationResponse, InvalidRegistrationResponse
from webauthn.helpers.structs import PublicKeyCredentialDescriptor

from quillet_webauthn import authenticate, register
from quillet_webauthn.wire import b64url_decode, b64url_encode, with_client_data

RP = "example.com"
ORIGIN = "https://example.com"
OTHER_CHALLENGE = b64url_encode(b"a challenge the relying party never issued")


class PyWebauthn:
    """A relying party on py_webauthn: `sign_up` and `log_in` return what
    its verify step returns, or raise its refusal."""

    refusal = (InvalidRegistrationResponse, InvalidAuthenticationResponse)

    def __init__(self):
        self.credential = None

    def sign_up(self, client_data=None):
        options = generate_registration_options(rp_id=RP, rp_name="Example", user_name="alice")
        response = register(options_to_json(options), ORIGIN, client_data=client_data)
        verified = verify_registration_response(credential=response, expected_challenge=options.challenge,
                                                expected_rp_id=RP, expected_origin=ORIGIN)
        self.credential = verified
        return response

    def log_in(self, client_data=None, swap_client_data=None):
        options = generate_authentication_options(
            rp_id=RP, allow_credentials=[PublicKeyCredentialDescriptor(id=self.credential.credential_id)])
        response = authenticate(options_to_json(options), ORIGIN, client_data=client_data)
        if swap_client_data:
            response = swapped(response, swap_client_data)
        verify_authentication_response(
            credential=response, expected_challenge=options.challenge, expected_rp_id=RP, expected_origin=ORIGIN,
            credential_public_key=self.credential.credential_public_key, credential_current_sign_count=0)
        return response


class Fido2:
    """The same relying party on fido2's Fido2Server."""

    refusal = ValueError

    def __init__(self):
        self.server = Fido2Server(PublicKeyCredentialRpEntity(id=RP, name="Example"))
        self.credential = None

    def sign_up(self, client_data=None):
        options, state = self.server.register_begin(PublicKeyCredentialUserEntity(id=b"user-1", name="alice", display_name="Alice"))
        response = register(dict(options), ORIGIN, client_data=client_data)
        self.credential = self.server.register_complete(state, response).credential_data
        return response

    def log_in(self, client_data=None, swap_client_data=None):
        options, state = self.server.authenticate_begin([self.credential])
        response = authenticate(dict(options), ORIGIN, client_data=client_data)
        if swap_client_data:
            response = swapped(response, swap_client_data)
        self.server.authenticate_complete(state, [self.credential], response)
        return response


VERIFIERS = {"py_webauthn": PyWebauthn, "fido2": Fido2}


def swapped(response, changes):
    """The response with its clientDataJSON changed after the platform signed."""
    data = with_client_data(b64url_decode(response["response"]["clientDataJSON"]), changes)
    return response | {"response": response["response"] | {"clientDataJSON": b64url_encode(data)}}


def sent(response):
    return json.loads(b64url_decode(response["response"]["clientDataJSON"]))


def run(relying_party, ceremony, client_data):
    if ceremony == "log_in":
        relying_party.sign_up()
    return getattr(relying_party, ceremony)(client_data)


# ceremony, member, value, {verifier: its message refusing it}
REFUSED = [
    ("sign_up", "origin", "https://evil.example", {
        "py_webauthn": 'Unexpected client data origin "https://evil.example", expected "https://example.com"',
        "fido2": "Invalid origin in CollectedClientData."}),
    ("log_in", "origin", "https://evil.example", {
        "py_webauthn": 'Unexpected client data origin "https://evil.example", expected "https://example.com"',
        "fido2": "Invalid origin in CollectedClientData."}),
    # an assertion's client data offered as a registration's, and the reverse
    ("sign_up", "type", "webauthn.get", {
        # py_webauthn 3.0.1 names what it expected by its enum member, on Python 3.12
        "py_webauthn": 'Unexpected client data type "webauthn.get", expected "ClientDataType.WEBAUTHN_CREATE"',
        "fido2": "Incorrect type in CollectedClientData."}),
    ("log_in", "type", "webauthn.create", {
        "py_webauthn": 'Unexpected client data type "webauthn.create", expected "ClientDataType.WEBAUTHN_GET"',
        "fido2": "Incorrect type in CollectedClientData."}),
    ("sign_up", "challenge", OTHER_CHALLENGE, {
        "py_webauthn": "Client data challenge was not expected challenge",
        "fido2": "Wrong challenge in response."}),
    ("log_in", "challenge", OTHER_CHALLENGE, {
        "py_webauthn": "Client data challenge was not expected challenge",
        "fido2": "Wrong challenge in response."}),
    # a member a client may add, in a form py_webauthn refuses
    ("log_in", "tokenBinding", {"id": "AAAA"}, {
        "py_webauthn": "clientDataJSON was malformed"}),
]


@pytest.mark.parametrize("ceremony, member, value, verifier, message", [
    pytest.param(ceremony, member, value, verifier, message, id=f"{ceremony}-{member}-{verifier}")
    for ceremony, member, value, refusals in REFUSED for verifier, message in refusals.items()
])
def test_a_changed_member_is_refused_for_its_own_reason(platform, ceremony, member, value, verifier, message):
    relying_party = VERIFIERS[verifier]()
    with pytest.raises(relying_party.refusal) as raised:
        run(relying_party, ceremony, {member: value})
    assert str(raised.value).startswith(message)
    # unchanged, the same ceremony passes: the member alone was refused
    run(VERIFIERS[verifier](), ceremony, None)


def test_py_webauthn_says_which_part_of_token_binding_it_refused(platform):
    relying_party = PyWebauthn()
    with pytest.raises(InvalidAuthenticationResponse) as raised:
        run(relying_party, "log_in", {"tokenBinding": {"id": "AAAA"}})
    assert str(raised.value.__cause__) == 'token_binding missing required property "status"'


# Members neither verifier checks: they reach it and pass. A relying party
# that must refuse them (an embedding in another site's frame) checks them
# itself, and this is how its test gets such a response.
PASSED_THROUGH = [
    ("crossOrigin", True),
    ("topOrigin", "https://top.example"),
    ("other_keys_can_be_added_here", "do not compare clientDataJSON against a template"),
]


@pytest.mark.parametrize("member, value", PASSED_THROUGH, ids=[member for member, _ in PASSED_THROUGH])
@pytest.mark.parametrize("ceremony", ["sign_up", "log_in"])
@pytest.mark.parametrize("verifier", VERIFIERS)
def test_members_the_verifiers_do_not_check_reach_them_unrefused(platform, verifier, ceremony, member, value):
    response = run(VERIFIERS[verifier](), ceremony, {member: value})
    assert sent(response)[member] == value
    if member == "crossOrigin":
        assert parse_client_data_json(b64url_decode(response["response"]["clientDataJSON"])).cross_origin is True


# --- the signature -------------------------------------------------------------------------------------

def signature_verifies(response, public_key_der):
    public_key = serialization.load_der_public_key(public_key_der)
    signed = (b64url_decode(response["response"]["authenticatorData"])
              + hashlib.sha256(b64url_decode(response["response"]["clientDataJSON"])).digest())
    try:
        public_key.verify(b64url_decode(response["response"]["signature"]), signed, ec.ECDSA(hashes.SHA256()))
    except InvalidSignature:
        return False
    return True


@pytest.mark.parametrize("changes", [
    {"topOrigin": "https://top.example", "crossOrigin": True},
    {"other_keys_can_be_added_here": "x"},
], ids=["cross-origin", "unknown member"])
def test_the_signature_covers_the_changed_bytes_and_not_bytes_swapped_in_afterwards(platform, changes):
    relying_party = PyWebauthn()
    registration = relying_party.sign_up()
    public_key = b64url_decode(registration["response"]["publicKey"])
    platform.clear_calls()
    # accepted by py_webauthn, whose checks include the signature
    response = relying_party.log_in(changes)
    [call] = platform.calls("WebAuthNAuthenticatorGetAssertion")
    assert call["fields"]["pWebAuthNClientData"]["pbClientDataJSON"] == b64url_decode(
        response["response"]["clientDataJSON"])
    assert signature_verifies(response, public_key)
    changed_afterwards = swapped(response, {"crossOrigin": False, "other_keys_can_be_added_here": None})
    assert not signature_verifies(changed_afterwards, public_key)


@pytest.mark.parametrize("verifier, message", [
    ("py_webauthn", "Could not verify authentication signature"),
    ("fido2", "Invalid signature."),
])
def test_client_data_changed_after_signing_is_refused_for_its_signature(platform, verifier, message):
    relying_party = VERIFIERS[verifier]()
    relying_party.sign_up()
    relying_party.log_in({"crossOrigin": True})
    with pytest.raises(relying_party.refusal, match=f"^{message}$"):
        relying_party.log_in({"crossOrigin": True}, swap_client_data={"crossOrigin": False})


# --- the bytes sent ------------------------------------------------------------------------------------

BROWSERS = b'{"type":"webauthn.get","challenge":"AQ","origin":"https://example.com","crossOrigin":false}'


@pytest.mark.parametrize("changes, expected", [
    ({}, BROWSERS),
    (None, BROWSERS),
    ({"origin": "https://evil.example"},
     b'{"type":"webauthn.get","challenge":"AQ","origin":"https://evil.example","crossOrigin":false}'),
    ({"extra": {"a": [1, 2.5, None, True]}, "type": "payment.get"},
     b'{"type":"payment.get","challenge":"AQ","origin":"https://example.com","crossOrigin":false,'
     b'"extra":{"a":[1,2.5,null,true]}}'),
    ({"topOrigin": "https://bücher.example"},
     BROWSERS[:-1] + b',"topOrigin":"https://b\xc3\xbccher.example"}'),
    ({"challenge": None},
     b'{"type":"webauthn.get","challenge":null,"origin":"https://example.com","crossOrigin":false}'),
], ids=["nothing", "None", "replaced in place", "added after, nested", "UTF-8", "null"])
def test_members_replace_in_place_and_new_ones_follow(changes, expected):
    assert with_client_data(BROWSERS, changes) == expected


@pytest.mark.parametrize("changes, error, message", [
    ([("origin", "x")], TypeError, "client_data must be a mapping of clientDataJSON members, not list"),
    ({1: "x"}, TypeError, r"a member name must be str, not int"),
    ({"challenge": b"\x01"}, TypeError, r"client_data\['challenge'\]: bytes is no JSON value \(base64url-encode"),
    ({"extra": {"a": {1, 2}}}, TypeError, r"client_data\['extra.a'\]: set is no JSON value"),
    ({"extra": ("a",)}, TypeError, r"tuple is no JSON value"),
    ({"extra": {2: "a"}}, TypeError, r"client_data\['extra'\]: a member name must be str, not int"),
    ({"crossOrigin": float("nan")}, ValueError, r"client_data\['crossOrigin'\]: nan is no JSON number"),
], ids=["not a mapping", "int name", "bytes", "set", "tuple", "nested int name", "NaN"])
@pytest.mark.parametrize("ceremony", ["register", "authenticate"])
def test_what_cannot_be_json_is_refused_before_the_platform_is_asked(platform, ceremony, changes, error, message):
    options = generate_registration_options(rp_id=RP, rp_name="Example", user_name="alice")
    if ceremony == "authenticate":
        credential_id = b64url_decode(register(options_to_json(options), ORIGIN)["rawId"])
        options = generate_authentication_options(
            rp_id=RP, allow_credentials=[PublicKeyCredentialDescriptor(id=credential_id)])
    platform.clear_calls()
    held = platform.credentials()
    with pytest.raises(error, match=message):
        globals()[ceremony](options_to_json(options), ORIGIN, client_data=changes)
    assert platform.calls() == [] and platform.credentials() == held


@pytest.mark.parametrize("ceremony", ["register", "authenticate"])
def test_the_browsers_rules_run_on_the_real_origin(platform, ceremony):
    options = generate_registration_options(rp_id=RP, rp_name="Example", user_name="alice")
    if ceremony == "authenticate":
        credential_id = b64url_decode(register(options_to_json(options), ORIGIN)["rawId"])
        options = generate_authentication_options(
            rp_id=RP, allow_credentials=[PublicKeyCredentialDescriptor(id=credential_id)])
    ceremony = globals()[ceremony]
    with pytest.raises(ValueError, match="evil.example"):
        ceremony(options_to_json(options), "https://evil.example", client_data={"origin": ORIGIN})
    assert sent(ceremony(options_to_json(options), ORIGIN, client_data={"origin": "https://evil.example"})) == {
        "type": "webauthn.create" if ceremony is register else "webauthn.get",
        "challenge": b64url_encode(options.challenge), "origin": "https://evil.example", "crossOrigin": False}
