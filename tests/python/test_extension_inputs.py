"""Extension inputs as a browser takes them: what Chromium refuses, refused
with its DOMException's name before any authenticator is asked, and what it
takes, converted to what the authenticator is asked. Each row says what
Chromium 156 answered (parseCreationOptionsFromJSON / parseRequestOptionsFromJSON,
then navigator.credentials.create / get, on https://login.example.co.uk and
https://example.com pages; "TIMEOUT" is its NotAllowedError after the
options' timeout)."""

import hashlib

import pytest

from quillet_webauthn import CancelledError, HResult, NotSupportedError, OriginError, authenticate, register
from quillet_webauthn.client_rules import appid_for_origin
from quillet_webauthn.option_errors import OptionsError
from quillet_webauthn.options import parse_creation_options, parse_request_options
from quillet_webauthn.wire import b64url_encode

ORIGIN = "https://login.example.co.uk"
RP = "example.co.uk"
CREDENTIAL = b"credential-1"
OTHER = b"credential-2"
CHALLENGE = b64url_encode(b"challenge")
INCONSISTENT = "Requested protection policy is inconsistent or incongruent with other requested parameters."


def creation(extensions, selection=None, rp_id=RP, **changes):
    options = {"rp": {"id": rp_id, "name": "Example"} if rp_id else {"name": "Example"},
               "user": {"id": b64url_encode(b"user-1"), "name": "alice", "displayName": "Alice"},
               "challenge": CHALLENGE, "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
               "authenticatorSelection": selection or {}, "extensions": extensions}
    return options | changes


def request(extensions, allow=(CREDENTIAL,), rp_id=RP):
    options = {"challenge": CHALLENGE, "rpId": rp_id, "extensions": extensions,
               "allowCredentials": [{"type": "public-key", "id": b64url_encode(i)} for i in allow]}
    return options if rp_id else {name: value for name, value in options.items() if name != "rpId"}


def b64(data):
    return b64url_encode(data)


REQUIRED = {"residentKey": "required"}
UV_REQUIRED = {"userVerification": "required"}

# options, the ceremony, Chromium's exception name, the member the kit names; Chromium's message after #
REFUSED = {
    # registration
    "largeBlob.write at registration": (creation({"largeBlob": {"support": "preferred", "write": "AA"}}), "create",
                                        "NotSupportedError", "extensions.largeBlob.write"),
    # "The 'largeBlob' extension's 'write' parameter is only valid when requesting an assertion"
    "largeBlob.read at registration": (creation({"largeBlob": {"read": True}}), "create", "NotSupportedError",
                                       "extensions.largeBlob.read"),
    "largeBlob.read false at registration": (creation({"largeBlob": {"read": False}}), "create", "NotSupportedError",
                                             "extensions.largeBlob.read"),  # presence counts
    "largeBlob true": (creation({"largeBlob": True}), "create", "TypeError", "extensions.largeBlob"),
    # "The provided value is not of type 'AuthenticationExtensionsLargeBlobInputsJSON'."
    "prf.evalByCredential at registration": (creation({"prf": {"evalByCredential": {b64(CREDENTIAL): {"first": "AA"}}}}),
                                             "create", "NotSupportedError", "extensions.prf.evalByCredential"),
    # "The 'evalByCredential' field cannot be set when creating a credential."
    "empty prf.evalByCredential at registration": (creation({"prf": {"evalByCredential": {}}}), "create",
                                                   "NotSupportedError", "extensions.prf.evalByCredential"),
    "prf input of 257 bytes at registration": (creation({"prf": {"eval": {"first": b64(bytes(257))}}}), "create",
                                               "NotSupportedError", "extensions.prf.first"),
    # "'prf' extension contains excessively large input"
    "prf without first": (creation({"prf": {"eval": {"second": "AA"}}}), "create", "TypeError",
                          "extensions.prf.eval.first"),  # "Required member is undefined."
    "prf.eval not base64url": (creation({"prf": {"eval": {"first": "a+b/"}}}), "create", "EncodingError",
                               "extensions.prf.eval.first"),  # "'extensions.prf.eval' contains invalid base64url data"
    "credBlob not base64url": (creation({"credBlob": "a+b="}), "create", "EncodingError", "extensions.credBlob"),
    "appid at registration": (creation({"appid": ORIGIN}), "create", "NotSupportedError", "extensions.appid"),
    # "The 'appid' extension is only valid when requesting an assertion for a pre-existing credential that was
    # registered using the legacy FIDO U2F API."
    "unknown credentialProtectionPolicy": (creation({"credentialProtectionPolicy": "bogus"}), "create",
                                           "NotSupportedError", "extensions.credentialProtectionPolicy"),
    # "Required parameters missing in `options.publicKey`."
    "empty credentialProtectionPolicy": (creation({"credentialProtectionPolicy": "",
                                                   "enforceCredentialProtectionPolicy": False}), "create",
                                         "NotSupportedError", "extensions.credentialProtectionPolicy"),
    "enforced without a policy": (creation({"enforceCredentialProtectionPolicy": True}), "create", "NotSupportedError",
                                  "extensions.enforceCredentialProtectionPolicy"),  # INCONSISTENT
    "userVerificationOptional enforced": (creation({"credentialProtectionPolicy": "userVerificationOptional",
                                                    "enforceCredentialProtectionPolicy": True}, REQUIRED), "create",
                                          "NotSupportedError", "extensions.credentialProtectionPolicy"),  # INCONSISTENT
    "userVerificationOptional, non-discoverable": (creation({"credentialProtectionPolicy": "userVerificationOptional"},
                                                            {"residentKey": "discouraged"}), "create",
                                                   "NotSupportedError", "extensions.credentialProtectionPolicy"),
    "userVerificationOptional, residentKey absent": (creation({"credentialProtectionPolicy":
                                                               "userVerificationOptional"}), "create",
                                                     "NotSupportedError", "extensions.credentialProtectionPolicy"),
    "userVerificationRequired enforced, verification preferred": (
        creation({"credentialProtectionPolicy": "userVerificationRequired", "enforceCredentialProtectionPolicy": True},
                 {"userVerification": "preferred"}), "create", "NotSupportedError",
        "extensions.credentialProtectionPolicy"),  # INCONSISTENT
    "userVerificationRequired, verification discouraged": (
        creation({"credentialProtectionPolicy": "userVerificationRequired"}, {"userVerification": "discouraged"}),
        "create", "NotSupportedError", "extensions.credentialProtectionPolicy"),  # INCONSISTENT, enforced or not
    "userVerificationRequired, verification absent": (
        creation({"credentialProtectionPolicy": "userVerificationRequired"}, REQUIRED), "create",
        "NotSupportedError", "extensions.credentialProtectionPolicy"),
    "appidExclude no URL": (creation({"appidExclude": "not a url"}), "create", "SyntaxError",
                            "extensions.appidExclude"),
    # "The `appidExclude` extension value is neither empty/null nor a valid URL."
    "appidExclude a number": (creation({"appidExclude": 5}), "create", "SyntaxError", "extensions.appidExclude"),
    "appidExclude null": (creation({"appidExclude": None}), "create", "SyntaxError", "extensions.appidExclude"),
    # sign-in
    "largeBlob read and write": (request({"largeBlob": {"read": True, "write": "AA"}}), "get", "NotSupportedError",
                                 "extensions.largeBlob"),
    # "Only one of the 'largeBlob' extension's 'read' and 'write' parameters is allowed at a time"
    "largeBlob.support at sign-in": (request({"largeBlob": {"support": "required", "read": True}}), "get",
                                     "NotSupportedError", "extensions.largeBlob.support"),
    # "The 'largeBlob' extension's 'support' parameter is only valid when creating a credential"
    "largeBlob.write, two allowed": (request({"largeBlob": {"write": "AA"}}, (CREDENTIAL, OTHER)), "get",
                                     "NotSupportedError", "extensions.largeBlob.write"),
    # "The 'largeBlob' extension's 'write' parameter can only be used with a single credential present on
    # 'allowCredentials'"
    "largeBlob.write, none allowed": (request({"largeBlob": {"write": "AA"}}, ()), "get", "NotSupportedError",
                                      "extensions.largeBlob.write"),
    "largeBlob.write of 2049 bytes": (request({"largeBlob": {"write": b64(bytes(2049))}}), "get", "NotSupportedError",
                                      "extensions.largeBlob.write"),
    # "The 'largeBlob' extension's 'write' parameter exceeds the maximum allowed size (2kb)"
    "largeBlob.write not base64url": (request({"largeBlob": {"write": "a+b="}}), "get", "EncodingError",
                                      "extensions.largeBlob.write"),
    "evalByCredential key no base64url": (request({"prf": {"evalByCredential": {"a+b/": {"first": "AA"}}}}), "get",
                                          "SyntaxError", "extensions.prf.evalByCredential"),
    # "'prf' extension contains invalid base64url data in 'evalByCredential'"
    "evalByCredential key padded": (request({"prf": {"evalByCredential": {b64(CREDENTIAL) + "==": {"first": "AA"}}}}),
                                    "get", "SyntaxError", "extensions.prf.evalByCredential"),
    "evalByCredential key empty": (request({"prf": {"evalByCredential": {"": {"first": "AA"}}}}), "get",
                                   "SyntaxError", "extensions.prf.evalByCredential"),
    # "'prf' extension contains an empty credential ID in 'evalByCredential'"
    "evalByCredential key not allowed": (request({"prf": {"evalByCredential": {b64(OTHER): {"first": "AA"}}}}), "get",
                                         "SyntaxError", "extensions.prf.evalByCredential"),
    # "'prf' extension contains 'evalByCredential' key that doesn't match any in allowedCredentials"
    "evalByCredential, none allowed": (request({"prf": {"evalByCredential": {b64(CREDENTIAL): {"first": "AA"}}}}, ()),
                                       "get", "NotSupportedError", "extensions.prf.evalByCredential"),
    # "'prf' extension has 'evalByCredential' with an empty allow list"
    "evalByCredential entry without first": (request({"prf": {"evalByCredential": {b64(CREDENTIAL): {}}}}), "get",
                                             "TypeError", f"extensions.prf.evalByCredential.{b64(CREDENTIAL)}.first"),
    "prf input of 257 bytes at sign-in": (request({"prf": {"evalByCredential": {b64(CREDENTIAL): {
        "first": "AA", "second": b64(bytes(257))}}}}), "get", "SyntaxError", "extensions.prf.second"),
    # "'prf' extension contains excessively large input"
    "appid no URL": (request({"appid": "not a url"}), "get", "SyntaxError", "extensions.appid"),
    # "The `appid` extension value is neither empty/null nor a valid URL"
    "appid a number": (request({"appid": 5}), "get", "SyntaxError", "extensions.appid"),
    "appid null": (request({"appid": None}), "get", "SyntaxError", "extensions.appid"),
    "credProps at sign-in": (request({"credProps": True}), "get", "NotSupportedError", "extensions.credProps"),
    # "The 'credProps' extension is only valid when creating a credential"
}


@pytest.mark.parametrize("options, ceremony, dom_exception, member", REFUSED.values(), ids=REFUSED)
def test_inputs_chromium_refuses_are_refused_with_its_exception(platform, options, ceremony, dom_exception,
                                                                member):
    with pytest.raises(OptionsError) as refused:
        register(options, ORIGIN) if ceremony == "create" else authenticate(options, ORIGIN)
    assert (refused.value.dom_exception, refused.value.member) == (dom_exception, member)
    assert member in str(refused.value)
    assert platform.calls() == []  # refused before the platform is asked


# The AppID's origin: https, of the caller's site (Chromium: SecurityError "This is an invalid domain.").
APPIDS_REFUSED = {
    "another site": ("https://other.example/app.json", ORIGIN),
    "http": ("http://login.example.co.uk/app.json", ORIGIN),
    "a public suffix": ("https://co.uk/app.json", ORIGIN),
    "an http origin": ("http://localhost/app.json", "http://localhost"),
    "empty, on an http origin": ("", "http://localhost"),
}


@pytest.mark.parametrize("appid, origin", APPIDS_REFUSED.values(), ids=APPIDS_REFUSED)
@pytest.mark.parametrize("member", ["appid", "appidExclude"])
def test_an_appid_of_another_site_or_scheme_is_a_security_error(platform, appid, origin, member):
    rp_id = RP if origin == ORIGIN else None
    options = request({member: appid}, rp_id=rp_id) if member == "appid" else creation({member: appid}, rp_id=rp_id)
    with pytest.raises(OriginError) as refused:
        authenticate(options, origin) if member == "appid" else register(options, origin)
    assert refused.value.dom_exception == "SecurityError"
    assert f"extensions.{member}" in str(refused.value)
    assert platform.calls() == []


@pytest.mark.parametrize("appid, taken", [
    ("", "https://login.example.co.uk/"),  # the caller's own
    ("https://login.example.co.uk/app.json", "https://login.example.co.uk/app.json"),
    ("https://login.example.co.uk:8443/app.json", "https://login.example.co.uk:8443/app.json"),
    ("https://example.co.uk/app.json", "https://example.co.uk/app.json"),  # the parent
    ("https://www.login.example.co.uk/x", "https://www.login.example.co.uk/x"),  # a subdomain
], ids=["empty", "same host", "another port", "parent", "subdomain"])
def test_an_appid_of_the_callers_site_is_taken(appid, taken):
    assert appid_for_origin(appid, ORIGIN) == taken  # Chromium: {"appid": false} for a credential not U2F's


def salt(data):
    return hashlib.sha256(b"WebAuthn PRF\x00" + data).digest()


# options, and what the authenticator is asked (attributes of the parsed extensions)
CREATION_TAKEN = {
    "largeBlob unknown support": ({"largeBlob": {"support": "always"}}, None, "large_blob", "preferred"),
    "largeBlob {}": ({"largeBlob": {}}, None, "large_blob", "preferred"),
    "largeBlob required": ({"largeBlob": {"support": "required"}}, REQUIRED, "large_blob", "required"),
    "no largeBlob": ({}, None, "large_blob", None),
    "credBlob empty": ({"credBlob": ""}, None, "cred_blob", b""),
    "hmacCreateSecret 'false'": ({"hmacCreateSecret": "false"}, None, "hmac_create_secret", True),  # ToBoolean
    "minPinLength 'false'": ({"minPinLength": "false"}, None, "min_pin_length", True),
    "userVerificationOptional, discoverable": ({"credentialProtectionPolicy": "userVerificationOptional"}, REQUIRED,
                                               "cred_protect", 1),
    "userVerificationOptional, preferred": ({"credentialProtectionPolicy": "userVerificationOptional"},
                                            {"residentKey": "preferred"}, "cred_protect", 1),
    "WithCredentialIDList enforced": ({"credentialProtectionPolicy": "userVerificationOptionalWithCredentialIDList",
                                       "enforceCredentialProtectionPolicy": True}, None, "enforce_cred_protect", True),
    "userVerificationRequired with verification required": (
        {"credentialProtectionPolicy": "userVerificationRequired", "enforceCredentialProtectionPolicy": "yes"},
        UV_REQUIRED, "cred_protect", 3),
    "enforce false without a policy": ({"enforceCredentialProtectionPolicy": False}, None, "cred_protect", None),
    "prf {}": ({"prf": {}}, None, "prf_eval", None),
    "prf eval": ({"prf": {"eval": {"first": b64(b"one"), "second": b64(b"two")}}}, None, "prf_eval",
                 (salt(b"one"), salt(b"two"))),
    "prf empty first": ({"prf": {"eval": {"first": ""}}}, None, "prf_eval", (salt(b""), None)),
    "prf input of 256 bytes": ({"prf": {"eval": {"first": b64(bytes(256))}}}, None, "prf_eval",
                               (salt(bytes(256)), None)),
    "appidExclude empty": ({"appidExclude": ""}, None, "appid_exclude", ""),
    "getCredBlob at registration, ignored": ({"getCredBlob": True}, None, "cred_blob", None),
}


@pytest.mark.parametrize("extensions, selection, attribute, asked", CREATION_TAKEN.values(), ids=CREATION_TAKEN)
def test_registration_inputs_chromium_takes(extensions, selection, attribute, asked):
    parsed = parse_creation_options(creation(extensions, selection)).extensions
    value = getattr(parsed, attribute)
    assert ((value.first, value.second) if attribute == "prf_eval" and value is not None else value) == asked


REQUEST_TAKEN = {
    "largeBlob read false and write": ({"largeBlob": {"read": False, "write": b64(b"blob")}}, "large_blob_write",
                                       b"blob"),
    "largeBlob write of 2048 bytes": ({"largeBlob": {"write": b64(bytes(2048))}}, "large_blob_write", bytes(2048)),
    "largeBlob {}": ({"largeBlob": {}}, "large_blob_read", False),
    "getCredBlob 'false'": ({"getCredBlob": "false"}, "get_cred_blob", True),  # ToBoolean
    "appid empty": ({"appid": ""}, "appid", ""),
    "appidExclude at sign-in, ignored": ({"appidExclude": "not a url"}, "appid", None),
    "credentialProtectionPolicy at sign-in, ignored": ({"credentialProtectionPolicy": "bogus"}, "appid", None),
}


@pytest.mark.parametrize("extensions, attribute, asked", REQUEST_TAKEN.values(), ids=REQUEST_TAKEN)
def test_sign_in_inputs_chromium_takes(extensions, attribute, asked):
    assert getattr(parse_request_options(request(extensions)).extensions, attribute) == asked


def test_eval_by_credential_overrides_eval_for_its_credential_only():
    # Chromium: the evalByCredential entry's output for the credential it names, eval's for the others.
    parsed = parse_request_options(request({"prf": {"eval": {"first": b64(b"all")},
                                                    "evalByCredential": {b64(CREDENTIAL): {"first": b64(b"mine")}}}},
                                           (CREDENTIAL, OTHER))).extensions
    assert parsed.prf_eval_for(CREDENTIAL).first == salt(b"mine")
    assert parsed.prf_eval_for(OTHER).first == salt(b"all")
    assert parsed.prf_eval_for(OTHER).second is None


@pytest.mark.parametrize("alg", ["-\u0667", "\u0667", "-\uff17"])  # Arabic-Indic seven, fullwidth seven
def test_an_alg_of_other_digits_than_ascii_ones_is_0(platform, alg):
    # ECMAScript's StringToNumber reads ASCII digits only: NaN, which WebIDL's long makes 0.
    options = creation({}, pubKeyCredParams=[{"type": "public-key", "alg": alg}])
    assert parse_creation_options(options).algorithms == [0]
    # Chromium: TIMEOUT (no authenticator makes alg 0); the kit, ES256 only, says ES256 was not offered.
    with pytest.raises(NotSupportedError):
        register(options, ORIGIN)


def no_large_blob(platform):
    for present in platform.authenticators():
        platform.remove_authenticator(present["id"])
    platform.add_authenticator("internal", extensions=("prf", "credProtect"))
    platform.add_authenticator("usb", extensions=("prf", "credBlob", "minPinLength", "credProtect"))
    return REQUIRED


def a_key_asked_for_a_non_discoverable_credential(platform):
    return {"residentKey": "discouraged", "authenticatorAttachment": "cross-platform"}


@pytest.mark.parametrize("arrange", [
    no_large_blob,
    pytest.param(a_key_asked_for_a_non_discoverable_credential, marks=pytest.mark.xfail(
        strict=True, reason="the virtual platform registers it with largeBlob supported false")),
])
def test_large_blob_required_without_an_authenticator_to_keep_it_times_out(platform, arrange):
    # Chromium finds no authenticator that keeps a large blob for the credential, and times out (TIMEOUT).
    selection = arrange(platform)
    with pytest.raises(CancelledError) as raised:
        register(creation({"largeBlob": {"support": "required"}}, selection), ORIGIN)
    assert raised.value.code is HResult.ERROR_TIMEOUT
    assert platform.credentials() == []
