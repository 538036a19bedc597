"""Options that do not parse: register and authenticate raise ValueError
naming the member and what arrived, before the platform is asked, and no
other exception type escapes, whatever arrives."""

import json

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quillet_webauthn
from quillet_webauthn import authenticate, register
from quillet_webauthn.options import parse_creation_options, parse_request_options
from quillet_webauthn.wire import b64url_decode, b64url_encode

ORIGIN = "https://example.com"
CHALLENGE = b64url_encode(b"challenge")


def creation(**changes):
    options = {"rp": {"id": "example.com", "name": "Example"}, "user": {"id": b64url_encode(b"u1"), "name": "alice"},
               "challenge": CHALLENGE, "pubKeyCredParams": [{"type": "public-key", "alg": -7}]}
    return options | changes


def request(**changes):
    return {"challenge": CHALLENGE, "rpId": "example.com",
            "allowCredentials": [{"type": "public-key", "id": "AQ"}]} | changes


def param(alg):
    return [{"type": "public-key", "alg": alg}]


# options, what the message says (the member, and what arrived)
CREATION_ERRORS = [
    ("{not json", "options are not JSON"),
    ("[" * 100_000, "options are not JSON"),  # too deep for a parser
    (b"\xff{}", "options are not JSON"),
    ("[]", "options must be a JSON object, not list: []"),
    (5, "options must be JSON text or a mapping, not int: 5"),
    # an app's error body where its options should be
    ({"error": "Not logged in"}, "options have no challenge; what arrived: {'error': 'Not logged in'}"),
    ('{"detail": "CSRF Failed"}', "options have no challenge; what arrived: {'detail': 'CSRF Failed'}"),
    (creation(challenge=None), "options have no challenge"),
    (creation(challenge="not base64url!"), "challenge is not base64url: 'not base64url!'"),
    (creation(challenge=12), "challenge must be base64url text or bytes, not int: 12"),
    (creation(user={"id": "dTE"}), "options have no user.name; what arrived: {'id': 'dTE'}"),
    (creation(user="alice"), "user must be an object, not str: 'alice'"),
    (creation(user={"id": "dTE", "name": "\ud800"}), "user.name is not valid Unicode"),
    (creation(rp={"id": 5}), "rp.id must be text, not int: 5"),
    # numbers are integers, nothing that converts to one
    (creation(pubKeyCredParams=param("-7")), "pubKeyCredParams[0].alg must be an integer, not str: '-7'"),
    (creation(pubKeyCredParams=param(-7.0)), "pubKeyCredParams[0].alg must be an integer, not float: -7.0"),
    (creation(pubKeyCredParams=param(True)), "pubKeyCredParams[0].alg must be an integer, not bool: True"),
    (creation(pubKeyCredParams=param(float("inf"))), "pubKeyCredParams[0].alg must be an integer, not float: inf"),
    ('{"challenge": "AA", "user": {"id": "AA", "name": "a"}, "pubKeyCredParams": [{"alg": 1e999}]}',
     "pubKeyCredParams[0].alg must be an integer, not float: inf"),
    (creation(pubKeyCredParams=param(None)), "options have no pubKeyCredParams[0].alg"),
    (creation(pubKeyCredParams=[{"type": "public-key"}]), "options have no pubKeyCredParams[0].alg"),
    (creation(pubKeyCredParams=[param(-7)[0], None]), "pubKeyCredParams[1] must be an object, not NoneType"),
    (creation(pubKeyCredParams="ES256"), "pubKeyCredParams must be a list, not str: 'ES256'"),
    (creation(authenticatorSelection={"requireResidentKey": "yes"}),
     "authenticatorSelection.requireResidentKey must be true or false, not str: 'yes'"),
    (creation(excludeCredentials=[{"id": "AQ"}]), "options have no excludeCredentials[0].type"),
    (creation(hints=["client-device", 1]), "hints[1] must be text, not int: 1"),
]

REQUEST_ERRORS = [
    ({"error": "expired"}, "options have no challenge; what arrived: {'error': 'expired'}"),
    (request(rpId=["example.com"]), "rpId must be text, not list: ['example.com']"),
    (request(allowCredentials=[{"type": "public-key", "id": 5}]),
     "allowCredentials[0].id must be base64url text or bytes, not int: 5"),
    (request(allowCredentials=[{"type": "public-key"}]), "options have no allowCredentials[0].id"),
    (request(allowCredentials={"type": "public-key", "id": "AQ"}), "allowCredentials must be a list, not dict"),
    (request(allowCredentials=[{"type": 7, "id": "AQ"}]), "allowCredentials[0].type must be text, not int: 7"),
    (request(userVerification=False), "userVerification must be text, not bool: False"),
]


@pytest.mark.parametrize("options, message", CREATION_ERRORS)
def test_registration_options_that_do_not_parse_say_what_arrived(platform, options, message):
    with pytest.raises(ValueError) as raised:
        register(options, ORIGIN)
    assert message in str(raised.value)
    assert platform.calls() == []


@pytest.mark.parametrize("options, message", REQUEST_ERRORS)
def test_authentication_options_that_do_not_parse_say_what_arrived(platform, options, message):
    with pytest.raises(ValueError) as raised:
        authenticate(options, ORIGIN, credential_id=b"\x01")
    assert message in str(raised.value)
    assert platform.calls() == []


@pytest.mark.parametrize("name, registered", [
    ("é" * 32, True),  # 64 bytes of UTF-8
    ("alice@" + "x" * 58, True),
    ("é" * 32 + "a", False),
    ("a.very.long.name.of.a.user@subdomain.of.an.organisation.example.com", False),  # 68 bytes
])
def test_a_user_name_over_64_bytes_is_refused_before_the_platform_is_asked(platform, name, registered):
    if registered:
        register(creation(user={"id": "dTE", "name": name}), ORIGIN)
        assert len(platform.credentials()) == 1
        return
    with pytest.raises(ValueError, match=r"user.name is \d+ bytes of UTF-8, over the 64 .* user id") as raised:
        register(creation(user={"id": "dTE", "name": name}), ORIGIN)
    assert "WEBAUTHN_MAX_USER_ID_LENGTH" in str(raised.value)
    assert platform.calls() == []


@pytest.mark.parametrize("credential_id", [5, True, [1, 2], object(), 1.5])
def test_credential_id_is_bytes_or_base64url_text_only(platform, credential_id):
    with pytest.raises(TypeError, match="credential_id must be bytes or base64url text, not"):
        authenticate(request(), ORIGIN, credential_id=credential_id)
    assert platform.calls() == []


def test_credential_id_text_must_be_base64url(platform):
    with pytest.raises(ValueError, match=r"credential_id is not base64url: '\+/8'"):
        authenticate(request(), ORIGIN, credential_id="+/8")


@pytest.mark.parametrize("credential_id", [bytearray(b"\x01"), memoryview(b"\x01"), "AQ"])
def test_credential_id_in_every_accepted_form(platform, credential_id):
    with pytest.raises(quillet_webauthn.NotFoundError):  # named, and sent: the platform holds none
        authenticate(request(), ORIGIN, credential_id=credential_id)
    [call] = platform.calls("WebAuthNAuthenticatorGetAssertion")
    assert call["fields"]["pWebAuthNGetAssertionOptions"]["CredentialList"]["pCredentials"][0]["pbId"] == b"\x01"


# --- descriptors of a type the client does not know ------------------------------------------------------

def test_descriptors_of_an_unknown_type_are_not_allowed_credentials():
    parsed = parse_request_options(request(allowCredentials=[
        {"type": "future-key", "id": "Zm9v"}, {"type": "public-key", "id": "AQ"}]))
    assert parsed.allow_credentials == [b"\x01"]
    parsed = parse_creation_options(creation(excludeCredentials=[{"type": "future-key", "id": "Zm9v"}]))
    assert parsed.exclude_credentials == []


def test_an_allow_list_of_unknown_types_only_is_empty(platform):
    credential_id = b64url_decode(register(creation(), ORIGIN)["rawId"])
    response = authenticate(request(allowCredentials=[{"type": "future-key", "id": "Zm9v"}]), ORIGIN)
    assert b64url_decode(response["rawId"]) == credential_id  # the discoverable credential, not b"foo"


def test_a_named_credential_of_an_unknown_type_is_not_allowed(platform):
    allow = [{"type": "future-key", "id": "Zm9v"}, {"type": "public-key", "id": "AQ"}]
    with pytest.raises(ValueError, match="not one of the credentials the options allow"):
        authenticate(request(allowCredentials=allow), ORIGIN, credential_id=b"foo")


# --- whatever arrives, ValueError or a parse ------------------------------------------------------------

JSON_VALUES = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats() | st.text(max_size=8) | st.binary(max_size=8),
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=6), inner, max_size=3),
    max_leaves=8)
MEMBERS = ["challenge", "rp", "user", "pubKeyCredParams", "authenticatorSelection", "excludeCredentials",
           "hints", "attestation", "rpId", "allowCredentials", "userVerification", "publicKey"]


def nested_paths(options):
    """Every member path of the valid options, nested ones included."""
    for key, value in options.items():
        yield (key,)
        if isinstance(value, dict):
            yield from ((key, inner) for inner in value)
        elif isinstance(value, list) and value and isinstance(value[0], dict):
            yield from ((key, 0, inner) for inner in value[0])


def replaced(options, path, value):
    options = json.loads(json.dumps(options))
    target = options
    for step in path[:-1]:
        target = target[step]
    target[path[-1]] = value
    return options


VALID = {**creation(excludeCredentials=[{"type": "public-key", "id": "AQ"}],
                    authenticatorSelection={"residentKey": "preferred", "userVerification": "required"},
                    hints=["client-device"]),
         **request()}


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.one_of(
    JSON_VALUES,
    st.builds(replaced, st.just(VALID), st.sampled_from(list(nested_paths(VALID))), JSON_VALUES),
    st.builds(lambda key, value: VALID | {key: value}, st.sampled_from(MEMBERS), JSON_VALUES),
    st.builds(lambda value: json.dumps(value, default=repr), JSON_VALUES),
))
def test_only_value_error_escapes_option_parsing(options):
    for parse in (parse_creation_options, parse_request_options):
        try:
            parse(options)
        except ValueError as error:
            assert str(error).startswith("options")
