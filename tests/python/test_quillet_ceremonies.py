"""quillet_webauthn's register/authenticate: which options they read, what
they hand the platform, the responses they build, how they pick a
credential, and the exceptions they raise (their words and the
browser's names for them: test_ceremony_errors.py)."""

import json

import cbor2
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from fido2 import cbor
from fido2.server import Fido2Server
from fido2.webauthn import PublicKeyCredentialRpEntity, PublicKeyCredentialUserEntity
from webauthn import generate_registration_options, options_to_json

import quillet_webauthn
from quillet_webauthn import HResult, authenticate, register
from quillet_webauthn import ceremonies
from quillet_webauthn.responses import es256_public_key
from quillet_webauthn.wire import b64url_decode, b64url_encode, none_attestation_object

RP = "example.com"
ORIGIN = "https://example.com"
CHALLENGE = b"\x01\x02challenge-bytes"


def creation(**changes):
    options = {"rp": {"id": RP, "name": "Example"}, "user": {"id": b64url_encode(b"u1"), "name": "alice", "displayName": "Alice"},
               "challenge": b64url_encode(CHALLENGE), "pubKeyCredParams": [{"type": "public-key", "alg": -7}]}
    return options | changes


def request(allow=(), **changes):
    options = {"challenge": b64url_encode(CHALLENGE), "rpId": RP,
               "allowCredentials": [{"type": "public-key", "id": b64url_encode(i)} for i in allow]}
    return options | changes


def client_data(response):
    return json.loads(b64url_decode(response["response"]["clientDataJSON"]))


def only_call(platform, function):
    [call] = platform.calls(function)
    return call["fields"]


# --- options in every form a server library gives them ------------------------------------------------

def fido2_options():
    server = Fido2Server(PublicKeyCredentialRpEntity(id=RP, name="Example"))
    options, _ = server.register_begin(PublicKeyCredentialUserEntity(id=b"u1", name="alice", display_name="Alice"), challenge=CHALLENGE)
    return options


@pytest.mark.parametrize("form", [
    "py_webauthn json", "py_webauthn json bytes", "py_webauthn dict", "fido2 object", "fido2 dict",
    "fido2 json", "bytes values",
])
def test_registration_options_in_every_form(platform, form):
    py_webauthn = options_to_json(generate_registration_options(rp_id=RP, rp_name="Example", user_name="alice",
                                                                challenge=CHALLENGE))
    options = {
        "py_webauthn json": py_webauthn, "py_webauthn json bytes": py_webauthn.encode(),
        "py_webauthn dict": json.loads(py_webauthn), "fido2 object": fido2_options(),
        "fido2 dict": dict(fido2_options()), "fido2 json": json.dumps(dict(fido2_options())),
        "bytes values": creation(challenge=CHALLENGE, user={"id": b"u1", "name": "alice", "displayName": "Alice"}),
    }[form]
    response = register(options, ORIGIN)
    assert client_data(response) == {"type": "webauthn.create", "challenge": b64url_encode(CHALLENGE),
                                      "origin": ORIGIN, "crossOrigin": False}
    user = only_call(platform, "WebAuthNAuthenticatorMakeCredential")["pUserInformation"]
    assert (user["pwszName"], user["pbId"]) == ("alice", b"alice")  # the module's user handle is the name


def test_registration_response_is_the_standard_json_with_a_none_attestation(platform):
    response = register(creation(), ORIGIN)
    [held] = platform.credentials()
    assert b64url_decode(response["id"]) == b64url_decode(response["rawId"]) == held["credential_id"]
    assert (response["type"], response["authenticatorAttachment"]) == ("public-key", "platform")
    assert response["response"]["transports"] == ["internal"] and response["clientExtensionResults"] == {}
    attestation = cbor.decode(b64url_decode(response["response"]["attestationObject"]))
    assert list(attestation) == ["fmt", "attStmt", "authData"] and attestation["fmt"] == "none"
    assert attestation["attStmt"] == {}
    packed = cbor.decode(platform.last_attestation_object())  # what the platform built, module not told
    assert attestation["authData"] == packed["authData"]
    assert json.dumps(response)  # JSON as it stands


@pytest.mark.parametrize("bits, attachment, transports", [
    (0x10, "platform", ["internal"]), (0x01, "cross-platform", ["usb"]), (0x20, "cross-platform", ["hybrid"]),
    (0x08, None, []),
])
def test_attachment_and_transports_follow_the_platforms_transport(platform, bits, attachment, transports):
    platform.set_transport(bits)
    response = register(creation(), ORIGIN)
    assert response.get("authenticatorAttachment") == attachment
    assert response["response"]["transports"] == transports


def test_authentication_client_data_is_exactly_what_the_platform_signs(platform):
    credential_id = b64url_decode(register(creation(), ORIGIN)["rawId"])
    platform.clear_calls()
    response = authenticate(request([credential_id]), ORIGIN)
    fields = only_call(platform, "WebAuthNAuthenticatorGetAssertion")
    signed = fields["pWebAuthNClientData"]["pbClientDataJSON"]
    assert b64url_decode(response["response"]["clientDataJSON"]) == signed
    assert signed == (b'{"type":"webauthn.get","challenge":"' + b64url_encode(CHALLENGE).encode()
                      + b'","origin":"https://example.com","crossOrigin":false}')
    assert fields["pwszRpId"] == RP


@pytest.mark.parametrize("ceremony", ["register", "authenticate"])
def test_the_first_hint_goes_to_the_platform(platform, ceremony):
    if ceremony == "register":
        register(creation(hints=["client-device", "hybrid"]), ORIGIN)
        options = only_call(platform, "WebAuthNAuthenticatorMakeCredential")["pWebAuthNMakeCredentialOptions"]
    else:
        credential_id = b64url_decode(register(creation(), ORIGIN)["rawId"])
        authenticate(request([credential_id], hints=["security-key"]), ORIGIN)
        options = only_call(platform, "WebAuthNAuthenticatorGetAssertion")["pWebAuthNGetAssertionOptions"]
    assert options["ppwszCredentialHints"] == (["client-device"] if ceremony == "register" else ["security-key"])


def test_options_without_es256_are_not_supported(platform):
    options = creation(pubKeyCredParams=[{"type": "public-key", "alg": -257}, {"type": "public-key", "alg": -8}])
    with pytest.raises(quillet_webauthn.NotSupportedError, match="ES256") as raised:
        register(options, ORIGIN)
    assert raised.value.hresult == HResult.NTE_NOT_SUPPORTED
    assert platform.calls("WebAuthNAuthenticatorMakeCredential") == []


def test_no_algorithms_means_the_default_which_includes_es256(platform):
    register(creation(pubKeyCredParams=[]), ORIGIN)
    assert len(platform.credentials()) == 1


# --- which credential signs ----------------------------------------------------------------------------

@pytest.fixture
def held(platform):
    """Three credentials of RP, oldest first, the last two discoverable."""
    users = [{**creation()["user"], "id": b64url_encode(f"u{n}".encode())} for n in range(2)]  # two accounts
    ids = [b64url_decode(register(creation(user=user), ORIGIN)["rawId"]) for user in users]
    platform.add_credential(RP, b"server-side", platform.credentials(include_private_keys=True)[0]["private_key"])
    platform.clear_calls()
    return ids + [b"server-side"]


def signed_with(platform):
    options = only_call(platform, "WebAuthNAuthenticatorGetAssertion")["pWebAuthNGetAssertionOptions"]
    [credential] = options["CredentialList"]["pCredentials"]
    return credential["pbId"]


@pytest.mark.parametrize("allow, named, expected", [
    ([2], None, 2),  # the one allowed
    ([], 2, 2),  # named, any allowed
    ([0, 1], "b64:1", 1),  # named as base64url
    ([b"elsewhere", 1, 0], None, 1),  # the first allowed that the platform holds
    ([], None, 1),  # empty allow list: the newest discoverable credential
])
def test_the_credential_that_signs(platform, held, allow, named, expected):
    allowed = [held[i] if isinstance(i, int) else i for i in allow]
    if isinstance(named, int):
        named = held[named]
    elif isinstance(named, str):
        named = b64url_encode(held[int(named[4:])])
    response = authenticate(request(allowed), ORIGIN, credential_id=named)
    assert signed_with(platform) == held[expected] == b64url_decode(response["rawId"])


def test_a_named_credential_must_be_allowed(platform, held):
    with pytest.raises(ValueError, match="not one of the credentials the options allow"):
        authenticate(request(held[:1]), ORIGIN, credential_id=held[1])


def test_allowed_credentials_the_platform_lacks_are_its_own_not_found(platform, held):
    with pytest.raises(quillet_webauthn.NotFoundError) as raised:
        authenticate(request([b"gone-1", b"gone-2"]), ORIGIN)
    assert raised.value.hresult == HResult.NTE_NOT_FOUND
    assert raised.value.function == "WebAuthNAuthenticatorGetAssertion"
    assert signed_with(platform) == b"gone-1"
    assert isinstance(raised.value.__cause__, RuntimeError)


def test_no_discoverable_credential_is_not_found_without_asking(platform):
    platform.add_credential(RP, b"server-side", open_key(platform))
    with pytest.raises(quillet_webauthn.NotFoundError, match="no discoverable credential"):
        authenticate(request(), ORIGIN)
    assert platform.calls("WebAuthNAuthenticatorGetAssertion") == []


def open_key(platform):
    register(creation(), ORIGIN)
    key = platform.credentials(include_private_keys=True)[0]["private_key"]
    platform.remove_all_credentials()
    return key


@pytest.mark.parametrize("allow", [0, 2])
def test_without_a_virtual_platform_several_or_none_allowed_must_be_named(platform, held, monkeypatch, allow):
    monkeypatch.setattr(ceremonies, "virtual_platform", lambda: None)
    with pytest.raises(ValueError, match="name one with credential_id="):
        authenticate(request(held[:allow]), ORIGIN)
    authenticate(request(held[:allow]), ORIGIN, credential_id=held[0])


# --- the bytes on the wire -------------------------------------------------------------------------------

@pytest.mark.parametrize("size", [0, 23, 24, 255, 256, 65535, 65536])
def test_none_attestation_object_is_canonical_cbor_at_every_length_boundary(size):
    data = bytes(range(256)) * (size // 256) + bytes(size % 256)
    encoded = none_attestation_object(data)
    assert cbor.decode(encoded) == {"fmt": "none", "attStmt": {}, "authData": data}
    assert cbor.encode(cbor.decode(encoded)) == encoded  # fido2 writes the same canonical bytes


@pytest.mark.parametrize("text, data", [("", b""), ("AQ", b"\x01"), ("AQ==", b"\x01"), ("-_8", b"\xfb\xff")])
def test_base64url_reads_padded_and_unpadded(text, data):
    assert b64url_decode(text) == data
    assert b64url_encode(data) == text.rstrip("=")


@pytest.mark.parametrize("text", ["+/8", "AQ=x", "A", "AQ===", "a b", "AQ\n", "é"])
def test_base64url_refuses_anything_else(text):
    with pytest.raises(ValueError, match="not base64url"):
        b64url_decode(text)


# --- the registration response's public key ----------------------------------------------------------------

P256_ORDER = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551
P256_PRIME = 0xffffffff00000001000000000000000000000000ffffffffffffffffffffffff


def point(scalar):
    numbers = ec.derive_private_key(scalar, ec.SECP256R1()).public_key().public_numbers()
    return numbers.x, numbers.y


def point_with_small_x():
    """A point whose x is so small that x + p still fits 32 bytes (p = 3 mod 4: a root is r^((p+1)/4))."""
    b = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b
    for x in range(1, 100):
        right = (x ** 3 - 3 * x + b) % P256_PRIME
        y = pow(right, (P256_PRIME + 1) // 4, P256_PRIME)
        if y * y % P256_PRIME == right:
            return x, y
    raise AssertionError("no small x")


def with_cose_key(key, after=b""):
    """Registration authenticator data whose attested credential holds `key` (CBOR bytes)."""
    credential_id = b"\x07" * 16
    return (bytes(32) + b"\x41" + bytes(4) + bytes(16) + len(credential_id).to_bytes(2, "big") + credential_id
            + key + after)


def es256(x, y, order=(1, 3, -1, -2, -3)):
    members = {1: 2, 3: -7, -1: 1, -2: x.to_bytes(32, "big"), -3: y.to_bytes(32, "big")}
    return cbor2.dumps({label: members[label] for label in order})


def cryptographys_spki(x, y):
    try:
        key = ec.EllipticCurvePublicNumbers(x, y, ec.SECP256R1()).public_key()
    except ValueError:
        return None
    return key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)


@pytest.mark.parametrize("x, y, order, after", [
    (*point(1), None, b""),  # the generator
    (*point(P256_ORDER - 1), None, b""),
    (*point(379), None, b""),  # x begins with a zero byte
    (*point(43), None, b""),  # y does
    (*point(40393), None, b""),  # x begins with two zero bytes
    (*point(2376), None, b""),  # y does
    (*point(5), None, cbor2.dumps({"credProtect": 2})),  # extensions after the key
    (*point(5), (3, 1, -1, -3, -2), b""),  # members in another order
    (point(5)[0] + 1, point(5)[1], None, b""),  # not on the curve: no key
    (point_with_small_x()[0] + P256_PRIME, point_with_small_x()[1], None, b""),  # x beyond the field
    (P256_PRIME, 0, None, b""),
], ids=["G", "-G", "x 00..", "y 00..", "x 0000..", "y 0000..", "extensions after", "other order", "off the curve",
        "x + p", "x = p"])
def test_the_public_key_is_the_spki_cryptography_encodes(x, y, order, after):
    expected = cryptographys_spki(x, y)
    authenticator_data = with_cose_key(es256(x, y, order or (1, 3, -1, -2, -3)), after)
    assert es256_public_key(authenticator_data) == expected
