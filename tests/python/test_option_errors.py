"""Options as a browser's WebIDL binding parses them: each member converted
as WebIDL converts it (accepted with the converted value), and what a
browser refuses refused before the platform is asked, with its exception's
name (`dom_exception`), the member and what arrived in the message; no other
exception type escapes, whatever arrives. The names are Chromium's, checked
against Chromium 156 (parseCreationOptionsFromJSON / parseRequestOptionsFromJSON,
then navigator.credentials.create / get)."""

import json
from types import MappingProxyType

import pytest
from fido2.webauthn import AttestationConveyancePreference
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

import quillet_webauthn
from quillet_webauthn import authenticate, register
from quillet_webauthn import options as options_module
from quillet_webauthn.options import CREATION, REQUEST, OptionsError, parse_creation_options, parse_request_options
from quillet_webauthn.wire import b64url_decode, b64url_encode

ORIGIN = "https://example.com"
CHALLENGE = b64url_encode(b"challenge")


def creation(**changes):
    options = {"rp": {"id": "example.com", "name": "Example"},
               "user": {"id": b64url_encode(b"u1"), "name": "alice", "displayName": "Alice"}, "challenge": CHALLENGE, "pubKeyCredParams": [{"type": "public-key", "alg": -7}]}
    return options | changes


def without(options, *path):
    options = json.loads(json.dumps(options))
    target = options
    for step in path[:-1]:
        target = target[step]
    del target[path[-1]]
    return options


def request(**changes):
    return {"challenge": CHALLENGE, "rpId": "example.com",
            "allowCredentials": [{"type": "public-key", "id": "AQ"}]} | changes


def param(alg):
    return [{"type": "public-key", "alg": alg}]


def user(**changes):
    return {"id": "dTE", "name": "alice", "displayName": "Alice"} | changes


def descriptors(count, kind="public-key"):
    return [{"type": kind, "id": b64url_encode(bytes([index]))} for index in range(count)]


# options, the converted value a browser goes on with (an attribute of CreationOptions and what it holds)
CREATION_ACCEPTED = {
    # long: ToNumber, truncated, modulo 2^32 (no [EnforceRange])
    "alg as text": (creation(pubKeyCredParams=param("-7")), "algorithms", [-7]),
    "alg truncated": (creation(pubKeyCredParams=param(-7.9)), "algorithms", [-7]),
    "alg modulo 2^32": (creation(pubKeyCredParams=param(4294967289)), "algorithms", [-7]),
    "alg 2^31 wraps": (creation(pubKeyCredParams=param(2**31)), "algorithms", [-(2**31)]),
    "alg 2^31 - 1": (creation(pubKeyCredParams=param(2**31 - 1)), "algorithms", [2**31 - 1]),
    "alg of Arabic-Indic digits": (creation(pubKeyCredParams=param("-\u0667")), "algorithms", [0]),
    "alg NaN": (creation(pubKeyCredParams=param("abc")), "algorithms", [0]),
    "alg infinite": ('{"rp": {"name": "E"}, "user": {"id": "AA", "name": "a", "displayName": "A"}, "challenge": "AA",'
                     ' "pubKeyCredParams": [{"type": "public-key", "alg": 1e999}]}', "algorithms", [0]),
    "alg true": (creation(pubKeyCredParams=param(True)), "algorithms", [1]),
    "alg [5]": (creation(pubKeyCredParams=param([5])), "algorithms", [5]),
    "alg null": (creation(pubKeyCredParams=param(None)), "algorithms", [0]),
    "alg 2^31 - 1": (creation(pubKeyCredParams=param(2**31 - 1)), "algorithms", [2**31 - 1]),
    "alg 2^31": (creation(pubKeyCredParams=param(2**31)), "algorithms", [-2**31]),
    "alg -2^31": (creation(pubKeyCredParams=param(-2**31)), "algorithms", [-2**31]),
    "alg -2^31 - 1": (creation(pubKeyCredParams=param(-2**31 - 1)), "algorithms", [2**31 - 1]),
    "alg 2^53 + 1": (creation(pubKeyCredParams=param(2**53 + 1)), "algorithms", [0]),  # the double 2^53
    # parameters of a type the browser does not know are skipped; none at all asks for the default
    "unknown parameter type": (creation(pubKeyCredParams=[{"type": "x", "alg": -8}, *param(-7)]), "algorithms", [-7]),
    "no parameters": (creation(pubKeyCredParams=[]), "algorithms", []),
    # DOMString: ECMAScript's ToString
    "name 5": (creation(user=user(name=5)), "user_name", "5"),
    "name 5.0": (creation(user=user(name=5.0)), "user_name", "5"),
    "name true": (creation(user=user(name=True)), "user_name", "true"),
    "name null": (creation(user=user(name=None)), "user_name", "null"),
    "name 1e21": (creation(user=user(name=1e21)), "user_name", "1e+21"),
    "name array": (creation(user=user(name=["a", None, 2])), "user_name", "a,,2"),
    "name object": (creation(user=user(name={})), "user_name", "[object Object]"),
    "name lone surrogate": (creation(user=user(name="a\ud800")), "user_name", "a\ufffd"),
    "name surrogate pair": (creation(user=user(name="\ud83d\ude00")), "user_name", "\U0001f600"),
    "name not ASCII": (creation(user=user(name="zoë")), "user_name", "zoë"),
    "name an enum": (creation(user=user(name=AttestationConveyancePreference.DIRECT)), "user_name", "direct"),
    "displayName number": (creation(user=user(displayName=0.5)), "user_display_name", "0.5"),
    "rp.id null": (creation(rp={"name": "E", "id": None}), "rp_id", "null"),
    # boolean: ToBoolean
    "requireResidentKey yes": (creation(authenticatorSelection={"requireResidentKey": "yes"}), "resident_key", "required"),
    "requireResidentKey empty": (creation(authenticatorSelection={"requireResidentKey": ""}), "resident_key", None),
    "requireResidentKey 'false'": (creation(authenticatorSelection={"requireResidentKey": "false"}), "resident_key",
                                   "required"),  # a non-empty string
    "credProps 'false'": (creation(extensions={"credProps": "false"}), "cred_props", True),
    "credProps '0'": (creation(extensions={"credProps": "0"}), "cred_props", True),
    "credProps 0": (creation(extensions={"credProps": 0}), "cred_props", False),
    # an explicit residentKey wins over requireResidentKey (Chromium: credProps {} from a CTAP 2.0 key, rk false)
    "residentKey discouraged, requireResidentKey true": (
        creation(authenticatorSelection={"residentKey": "discouraged", "requireResidentKey": True}), "resident_key",
        "discouraged"),
    "residentKey preferred, requireResidentKey true": (
        creation(authenticatorSelection={"residentKey": "preferred", "requireResidentKey": True}), "resident_key",
        "preferred"),
    "credProps 1": (creation(extensions={"credProps": 1}), "cred_props", True),
    "credProps 0": (creation(extensions={"credProps": 0}), "cred_props", False),
    "credProps []": (creation(extensions={"credProps": []}), "cred_props", True),
    # dictionaries: null or an array is the empty dictionary
    "authenticatorSelection null": (creation(authenticatorSelection=None), "resident_key", None),
    "authenticatorSelection array": (creation(authenticatorSelection=[]), "attachment", None),
    # enumerations are DOMStrings: values a browser does not know are ignored
    "unknown residentKey": (creation(authenticatorSelection={"residentKey": "bogus", "requireResidentKey": True}),
                            "resident_key", "required"),
    "unknown attachment": (creation(authenticatorSelection={"authenticatorAttachment": "bogus"}), "attachment", None),
    "unknown userVerification": (creation(authenticatorSelection={"userVerification": "bogus"}),
                                 "user_verification", None),
    "unknown attestation": (creation(attestation="bogus"), "attestation", None),
    "attestation null": (creation(attestation=None), "attestation", None),
    "attestation default": (creation(), "attestation", "none"),
    "unknown hints": (creation(hints=[5, "hybrid", "bogus", "security-key"]), "hints", ["hybrid", "security-key"]),
    "unknown descriptor type": (creation(excludeCredentials=[{"type": "x", "id": "Zm9v"}, {"type": "public-key", "id": "AQ"}]),
                                "exclude_credentials", [b"\x01"]),
    # Base64URLString: unpadded base64url; bytes are a convenience of this kit
    "challenge null": (creation(challenge=None), "challenge", b"\x9e\xe9\x65"),  # the text "null", decoded
    "empty challenge": (creation(challenge=""), "challenge", b""),
    "bytes challenge": (creation(challenge=b"\x00\x01"), "challenge", b"\x00\x01"),
    "64-byte user.id": (creation(user=user(id="A" * 86)), "user_id", bytes(64)),
    "64 excluded": (creation(excludeCredentials=descriptors(64)), "exclude_credentials", [bytes([i]) for i in range(64)]),
    # unsigned long: modulo 2^32
    "timeout -1": (creation(timeout=-1), "timeout", 4294967295),
    "timeout text": (creation(timeout="60000"), "timeout", 60000),
    "timeout 2^32 - 1": (creation(timeout=2**32 - 1), "timeout", 2**32 - 1),
    "timeout 2^32": (creation(timeout=2**32), "timeout", 0),
    "timeout true": (creation(timeout=True), "timeout", 1),
    # fido2's wrapper, and an object that is no options at all but has a publicKey
    "publicKey wrapper": ({"publicKey": creation(timeout=5)}, "timeout", 5),
}


@pytest.mark.parametrize("options, attribute, value", CREATION_ACCEPTED.values(), ids=CREATION_ACCEPTED)
def test_creation_members_are_converted_as_webidl_converts_them(options, attribute, value):
    assert getattr(parse_creation_options(options), attribute) == value


REQUEST_ACCEPTED = {
    "userVerification default": (request(), "user_verification", "preferred"),
    "userVerification null": (request(userVerification=None), "user_verification", None),  # "null": unknown
    "userVerification unknown": (request(userVerification="bogus"), "user_verification", None),
    "rpId number": (request(rpId=5), "rp_id", "5"),
    "rpId absent": (without(request(), "rpId"), "rp_id", None),
    "allow list of unknown types": (request(allowCredentials=descriptors(2, "x")), "allow_credentials", []),
    "hints": (request(hints=["client-device", None]), "hints", ["client-device"]),
    "timeout 1.9": (request(timeout=1.9), "timeout", 1),
    "64 allowed": (request(allowCredentials=descriptors(64)), "allow_credentials", [bytes([i]) for i in range(64)]),
}


@pytest.mark.parametrize("options, attribute, value", REQUEST_ACCEPTED.values(), ids=REQUEST_ACCEPTED)
def test_request_members_are_converted_as_webidl_converts_them(options, attribute, value):
    assert getattr(parse_request_options(options), attribute) == value


# options, the browser's exception name, the member named, and what else the message says
CREATION_REFUSED = {
    "not JSON": ("{not json", "SyntaxError", "", "options are not JSON"),
    "too deep": ("[" * 100_000, "SyntaxError", "", "options are not JSON"),
    "not UTF-8": (b"\xff{}", "SyntaxError", "", "options are not JSON"),
    "NaN literal": ('{"challenge": NaN}', "SyntaxError", "", "NaN is no JSON"),
    "a number": (5, "TypeError", "", "options must be JSON text or a mapping, not int: 5"),
    "JSON number": ("5", "TypeError", "options", "must be an object"),
    "JSON array": ("[]", "TypeError", "challenge", "options have no challenge"),
    "null": (None, "TypeError", "challenge", "options have no challenge"),
    # an app's error body where its options should be
    "error body": ({"error": "Not logged in"}, "TypeError", "challenge",
                   "options have no challenge, which PublicKeyCredentialCreationOptionsJSON requires (TypeError); "
                   "what arrived: {'error': 'Not logged in'}"),
    "error body text": ('{"detail": "CSRF Failed"}', "TypeError", "challenge", "what arrived: {'detail': 'CSRF Failed'}"),
    # required members
    "no displayName": (without(creation(), "user", "displayName"), "TypeError", "user.displayName",
                       "what arrived: {'id': 'dTE', 'name': 'alice'}"),
    "no rp.name": (without(creation(), "rp", "name"), "TypeError", "rp.name", "PublicKeyCredentialEntity requires"),
    "no rp": (without(creation(), "rp"), "TypeError", "rp", "options have no rp"),
    "rp null": (creation(rp=None), "TypeError", "rp.name", "options have no rp.name"),
    "no pubKeyCredParams": (without(creation(), "pubKeyCredParams"), "TypeError", "pubKeyCredParams", "have no"),
    "parameter without type": (creation(pubKeyCredParams=[{"alg": -7}]), "TypeError", "pubKeyCredParams[0].type", ""),
    "parameter without alg": (creation(pubKeyCredParams=[{"type": "public-key"}]), "TypeError",
                              "pubKeyCredParams[0].alg", ""),
    "descriptor without type": (creation(excludeCredentials=[{"id": "AQ"}]), "TypeError", "excludeCredentials[0].type", ""),
    # dictionaries and sequences
    "user text": (creation(user="alice"), "TypeError", "user", "must be an object (PublicKeyCredentialUserEntityJSON), "
                  "as a browser refuses it (TypeError): 'alice'"),
    "authenticatorSelection text": (creation(authenticatorSelection="x"), "TypeError", "authenticatorSelection", "'x'"),
    "extensions number": (creation(extensions=5), "TypeError", "extensions", ": 5"),
    "largeBlob number": (creation(extensions={"largeBlob": 5}), "TypeError", "extensions.largeBlob", ""),
    "parameter null": (creation(pubKeyCredParams=[*param(-7), None]), "TypeError", "pubKeyCredParams[1].alg", ""),
    "pubKeyCredParams text": (creation(pubKeyCredParams="ES256"), "TypeError", "pubKeyCredParams", "a list"),
    "pubKeyCredParams null": (creation(pubKeyCredParams=None), "TypeError", "pubKeyCredParams", "None"),
    "pubKeyCredParams object": (creation(pubKeyCredParams=param(-7)[0]), "TypeError", "pubKeyCredParams", ""),
    "transports text": (creation(excludeCredentials=[{"type": "public-key", "id": "AQ", "transports": "usb"}]),
                        "TypeError", "excludeCredentials[0].transports", "'usb'"),
    "excludeCredentials null": (creation(excludeCredentials=None), "TypeError", "excludeCredentials", ""),
    "hints text": (creation(hints="client-device"), "TypeError", "hints", "'client-device'"),
    "a set": (creation(hints={"hybrid"}), "TypeError", "hints", ""),
    # base64url without padding, decoded after every member converted
    "padded challenge": (creation(challenge="AAAA="), "EncodingError", "challenge", "'AAAA='"),
    "padded challenge ==": (creation(challenge="AA=="), "EncodingError", "challenge", ""),
    "challenge of 4n+1": (creation(challenge="A"), "EncodingError", "challenge", ""),
    "base64, not url": (creation(challenge="+/8"), "EncodingError", "challenge", "without padding"),
    "white space in challenge": (creation(challenge="AA AA"), "EncodingError", "challenge", ""),
    "non-ASCII challenge": (creation(challenge="AA\u00e9A"), "EncodingError", "challenge", ""),
    "challenge 5": (creation(challenge=5), "EncodingError", "challenge", "'5'"),
    "padded user.id": (creation(user=user(id="dTE=")), "EncodingError", "user.id", ""),
    "padded excluded id": (creation(excludeCredentials=[{"type": "x", "id": "AQ="}]), "EncodingError",
                           "excludeCredentials[0].id", ""),
    "padded credBlob": (creation(extensions={"credBlob": "AA="}), "EncodingError", "extensions.credBlob", ""),
    "TypeError before EncodingError": (creation(challenge="AA==", user={"id": "dTE"}), "TypeError",
                                       "user.displayName", ""),
    # Chromium's limits and refusals once parsed
    "65 excluded": (creation(excludeCredentials=descriptors(65)), "RangeError", "excludeCredentials", "65 entries"),
    "65 excluded of unknown type": (creation(excludeCredentials=descriptors(65, "x")), "RangeError",
                                    "excludeCredentials", ""),
    "only unknown parameter types": (creation(pubKeyCredParams=[{"type": "x", "alg": -7}]), "NotSupportedError",
                                     "pubKeyCredParams", "['x']"),
    "appid when creating": (creation(extensions={"appid": "https://x"}), "NotSupportedError", "extensions.appid", ""),
    "unknown credProtect": (creation(extensions={"credentialProtectionPolicy": "bogus"}), "NotSupportedError",
                            "extensions.credentialProtectionPolicy", "'bogus'"),
    "65-byte user.id": (creation(user=user(id="A" * 87)), "TypeError", "user.id", "is 65 bytes"),
    # WebAuthn Level 3's rule, which Chromium 156 does not apply.
    "empty user.id": (creation(user=user(id="")), "TypeError", "user.id", "is 0 bytes"),
}


@pytest.mark.parametrize("options, dom_exception, member, message", CREATION_REFUSED.values(), ids=CREATION_REFUSED)
def test_registration_options_a_browser_refuses_are_refused_with_its_exception(platform, options, dom_exception,
                                                                                member, message):
    with pytest.raises(ValueError) as raised:
        register(options, ORIGIN)
    assert (raised.value.dom_exception, raised.value.member) == (dom_exception, member)
    assert str(raised.value).startswith("options") and message in str(raised.value)
    assert member in str(raised.value)
    assert platform.calls() == []


REQUEST_REFUSED = {
    "error body": ({"error": "expired"}, "TypeError", "challenge", "what arrived: {'error': 'expired'}"),
    "allowCredentials object": (request(allowCredentials={"type": "public-key", "id": "AQ"}), "TypeError",
                                "allowCredentials", ""),
    "allowCredentials text": (request(allowCredentials="AQ"), "TypeError", "allowCredentials", "'AQ'"),
    "descriptor without id": (request(allowCredentials=[{"type": "public-key"}]), "TypeError",
                              "allowCredentials[0].id", ""),
    "id 5": (request(allowCredentials=[{"type": "public-key", "id": 5}]), "EncodingError", "allowCredentials[0].id",
             "'5'"),
    "65 allowed": (request(allowCredentials=descriptors(65)), "RangeError", "allowCredentials", "over the 64"),
    "credProps when signing in": (request(extensions={"credProps": True}), "NotSupportedError",
                                  "extensions.credProps", ""),
    "largeBlob.support when signing in": (request(extensions={"largeBlob": {"support": "required"}}),
                                          "NotSupportedError", "extensions.largeBlob.support", ""),
}


@pytest.mark.parametrize("options, dom_exception, member, message", REQUEST_REFUSED.values(), ids=REQUEST_REFUSED)
def test_authentication_options_a_browser_refuses_are_refused_with_its_exception(platform, options, dom_exception,
                                                                                  member, message):
    with pytest.raises(ValueError) as raised:
        authenticate(options, ORIGIN, credential_id=b"\x01")
    assert (raised.value.dom_exception, raised.value.member) == (dom_exception, member)
    assert str(raised.value).startswith("options") and message in str(raised.value)
    assert platform.calls() == []


def test_a_refusal_keeps_its_exception_name_through_pickling():
    import pickle
    with pytest.raises(OptionsError) as raised:
        parse_creation_options(creation(challenge="AA=="))
    copy = pickle.loads(pickle.dumps(raised.value))
    assert (str(copy), copy.dom_exception, copy.member) == (str(raised.value), "EncodingError", "challenge")


@pytest.mark.parametrize("name, registered", [
    ("é" * 32, True),  # 64 bytes of UTF-8
    ("alice@" + "x" * 58, True),
    ("é" * 32 + "a", False),
    ("a.very.long.name.of.a.user@subdomain.of.an.organisation.example.com", False),  # 68 bytes
])
def test_a_user_name_over_64_bytes_is_refused_before_the_platform_is_asked(platform, name, registered):
    if registered:
        register(creation(user={"id": "dTE", "name": name, "displayName": "A"}), ORIGIN)
        assert len(platform.credentials()) == 1
        return
    with pytest.raises(ValueError, match=r"user.name is \d+ bytes of UTF-8, over the 64 .* user id") as raised:
        register(creation(user={"id": "dTE", "name": name, "displayName": "A"}), ORIGIN)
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


# --- the fast path: options of the declared JSON types, taken as they are -----------------------------

def parsed_or_refused(parse, options):
    try:
        return parse(options)
    except OptionsError as error:
        return type(error), str(error), error.dom_exception, error.member


def by_the_general_conversion(parse, options):
    # A mapping that is no dict is left to the conversion that handles every value.
    return parsed_or_refused(parse, MappingProxyType(options) if isinstance(options, dict) else options)


TEXTS = st.text(max_size=8) | st.sampled_from(["AQ", "AQ=", "A", "", "-_", "a\ud800", "\ud83d\ude00"])
RIGHT_TYPED = st.recursive(
    st.booleans() | st.integers(-2**33, 2**33) | st.sampled_from([2**31 - 1, 2**31, -2**31 - 1, 2**32]) | TEXTS,
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(TEXTS, inner, max_size=3),
    max_leaves=6)
# A member of every kind, to be replaced one at a time.
EVERY_KIND = json.loads(json.dumps(VALID | {
    "authenticatorSelection": {"residentKey": "preferred", "requireResidentKey": False, "userVerification": "required"},
    "excludeCredentials": [{"type": "public-key", "id": "AQ", "transports": ["usb"]}], "timeout": 5,
    "extensions": {"credProps": False, "prf": {"eval": {"first": "AQ"}, "evalByCredential": {"AQ": {"first": "AQ"}}}},
}))


def every_path(value, path=()):
    if isinstance(value, dict):
        for key, item in value.items():
            yield path + (key,)
            yield from every_path(item, path + (key,))
    elif isinstance(value, list) and value:
        yield path + (0,)
        yield from every_path(value[0], path + (0,))


@settings(max_examples=600, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.builds(replaced, st.just(EVERY_KIND), st.sampled_from(list(every_path(EVERY_KIND))),
                 RIGHT_TYPED | JSON_VALUES))
# Where the fast path ends: a lone surrogate in each kind of text, numbers just outside each range, 1 for a boolean.
@example(replaced(EVERY_KIND, ("hints", 0), "a\ud800"))
@example(replaced(EVERY_KIND, ("extensions", "prf", "evalByCredential"), {"A\ud800": {"first": "AQ"}}))
@example(replaced(EVERY_KIND, ("rp", "name"), "a\ud800"))
@example(replaced(EVERY_KIND, ("pubKeyCredParams", 0, "alg"), 2**31))
@example(replaced(EVERY_KIND, ("timeout",), 2**32))
@example(replaced(EVERY_KIND, ("authenticatorSelection", "requireResidentKey"), 1))
def test_the_fast_path_parses_and_refuses_as_the_general_conversion_does(options):
    for parse in (parse_creation_options, parse_request_options):
        assert parsed_or_refused(parse, options) == by_the_general_conversion(parse, options)
    for dictionary, decode_order in ((CREATION, ("user", "challenge", "excludeCredentials", "extensions")),
                                     (REQUEST, ("challenge", "allowCredentials", "extensions"))):
        data = options.get("publicKey", options)  # fido2's wrapper, as parsing unwraps it
        try:
            fast = dictionary.fast_conversion(data)
        except options_module._NotFast:
            continue  # left to the general conversion
        general = options_module._Converter().top(MappingProxyType(data), dictionary, decode_order)
        assert repr(fast) == repr(general)  # True is not 1, nor "a\ud800" "a\ufffd"


def test_options_as_relying_parties_send_them_take_the_fast_path():
    valid = json.loads(json.dumps(VALID | {"extensions": {"credProps": True, "prf": {"eval": {"first": "AQ"}}}}))
    assert CREATION.fast_conversion(valid)["extensions"]["prf"] == {"eval": {"first": b"\x01"}}
    assert REQUEST.fast_conversion(valid)["allowCredentials"] == [{"id": b"\x01", "type": "public-key"}]
