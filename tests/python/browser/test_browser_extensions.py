"""Extensions in Chromium and in the kit, the same options on both sides:
each side's authenticator has the same capabilities (WebDriver's
"largeBlob", "credBlob", "minPinLength", "prf" on a CTAP 2.1 authenticator,
which then also has credProtect; or none, CTAP 2.0). Compared: the client
extension results, the authenticator data's extension outputs, the
refusals, and the behaviours across ceremonies -- a PRF output has 32 bytes
and is the same for the same input (and differs between the sides, whose
secrets differ: which outputs are equal is compared), a large blob written
is read back, a credential blob comes back, a credential protection policy
lands in the authenticator data."""

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

import quillet_webauthn
from differential import b64url, kit_outcome

OK = None
ORIGIN = "https://login.example.co.uk"
TIMEOUT = "NotAllowedError"  # Chromium finds no authenticator that fits and waits for the time-out
WITH = ("usb+extensions",)
WITHOUT = ("usb 2.0",)
SALT_1, SALT_2 = b64url(b"first salt"), b64url(b"second salt")


def creation(user_id=b"user-1", resident_key="required", attachment="cross-platform", user_verification=None,
             **changes):
    selection = {"residentKey": resident_key, "authenticatorAttachment": attachment}
    if user_verification is not None:
        selection["userVerification"] = user_verification
    return {"rp": {"name": "Example"}, "user": {"id": b64url(user_id), "name": "alice", "displayName": "Alice"},
            "challenge": b64url(b"register"), "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
            "timeout": 1000, "authenticatorSelection": selection} | changes


def request(allow=(), **changes):
    options = {"challenge": b64url(b"sign in"), "timeout": 1000}
    if allow:
        options["allowCredentials"] = [{"type": "public-key", "id": credential} for credential in allow]
    return options | changes


def only(ids):
    """The options' allow list: the credential registered first."""
    return [ids[0]]


REGISTRATION_CASES = [
    # prf (CTAP's hmac-secret): enabled, and evaluated at once where asked.
    ({"prf": {}}, "required"),
    ({"prf": {"eval": {"first": SALT_1}}}, "required"),
    ({"prf": {"eval": {"first": SALT_1, "second": SALT_2}}}, "discouraged"),
    ({"prf": {"eval": {"first": ""}}}, "required"),
    ({"hmacCreateSecret": True}, "required"),
    ({"hmacCreateSecret": True, "prf": {}}, "discouraged"),
    ({"hmacCreateSecret": False}, "required"),
    # largeBlob: supported on a discoverable credential only.
    ({"largeBlob": {"support": "preferred"}}, "required"),
    ({"largeBlob": {"support": "preferred"}}, "discouraged"),
    ({"largeBlob": {}}, "required"),
    ({"largeBlob": {"support": "always"}}, "required"),
    # credBlob: at most 32 bytes stored.
    ({"credBlob": b64url(bytes(32))}, "required"),
    ({"credBlob": b64url(bytes(33))}, "required"),
    ({"credBlob": ""}, "discouraged"),
    # minPinLength: no client result; the authenticator data has it.
    ({"minPinLength": True}, "required"),
    ({"minPinLength": False}, "required"),
    # credProps from a CTAP 2.1 key or a CTAP 2.0 one.
    ({"credProps": True}, "discouraged"),
    ({"credProps": True}, "required"),
    # ToBoolean: every non-empty string is true.
    ({"hmacCreateSecret": "false", "credProps": "false"}, "required"),
    # Everything at once: the members in order.
    ({"credProps": True, "prf": {}, "largeBlob": {"support": "preferred"}, "credBlob": b64url(b"blob"),
      "minPinLength": True, "hmacCreateSecret": True}, "required"),
    # Not registration extensions, or unknown: ignored.
    ({"getCredBlob": True, "appidExclude": "", "bogus": 1}, "required"),
]


@pytest.mark.parametrize(("authenticator", "attachment"), [
    pytest.param(WITH, "cross-platform", id="a security key with the extensions"),
    pytest.param(WITHOUT, "cross-platform", id="a security key without"),
    pytest.param(("internal+extensions",), "platform", id="a platform authenticator with the extensions"),
])
@pytest.mark.parametrize(("extensions", "resident_key"), REGISTRATION_CASES)
def test_registration_extension(differential, authenticator, attachment, extensions, resident_key):
    differential.start(ORIGIN, authenticator, alike=True)
    differential.create(creation(resident_key=resident_key, attachment=attachment, extensions=extensions), OK)


@pytest.mark.parametrize("authenticator", [WITH, WITHOUT], ids=["with the extensions", "without"])
@pytest.mark.parametrize("resident_key", ["required", "discouraged"])
def test_large_blob_required(differential, authenticator, resident_key):
    """Only a discoverable credential on an authenticator with largeBlob
    can have one: otherwise no authenticator fits."""
    differential.start(ORIGIN, authenticator, alike=True)
    answer = OK if authenticator == WITH and resident_key == "required" else TIMEOUT
    differential.create(creation(resident_key=resident_key, extensions={"largeBlob": {"support": "required"}}),
                        answer)


# The policy as the authenticator data carries it (credProtect), where
# Chromium takes it, and its refusals: "userVerificationRequired" without
# user verification required (enforced or not), "userVerificationOptional"
# enforced or for a credential that is to be non-discoverable, an unknown
# policy, enforcement without a policy. Chromium asks an authenticator
# with credProtect for a policy when the options give none and a
# discoverable credential is required (3 where user verification is
# preferred, else 2) or preferred (2).
INCONSISTENT = "NotSupportedError"
POLICY_CASES = [
    (None, None, "required", "required", OK),
    (None, None, "required", "preferred", OK),
    (None, None, "required", "discouraged", OK),
    (None, None, "preferred", "preferred", OK),
    (None, None, "preferred", "required", OK),
    (None, None, "discouraged", "preferred", OK),
    ("userVerificationOptional", None, "required", "preferred", OK),
    ("userVerificationOptional", False, "required", "discouraged", OK),
    ("userVerificationOptional", None, "discouraged", "preferred", INCONSISTENT),
    ("userVerificationOptional", None, "preferred", "preferred", OK),
    ("userVerificationOptional", True, "required", "required", INCONSISTENT),
    ("userVerificationOptionalWithCredentialIDList", None, "required", "preferred", OK),
    ("userVerificationOptionalWithCredentialIDList", True, "discouraged", "discouraged", OK),
    ("userVerificationRequired", None, "required", "required", OK),
    ("userVerificationRequired", True, "discouraged", "required", OK),
    ("userVerificationRequired", None, "required", "preferred", INCONSISTENT),
    ("userVerificationRequired", False, "required", "discouraged", INCONSISTENT),
    ("userVerificationRequired", True, "required", "preferred", INCONSISTENT),
    (None, True, "required", "required", INCONSISTENT),
    (None, False, "required", "required", OK),
    ("", None, "required", "required", INCONSISTENT),
    ("userVerificationSometimes", False, "required", "required", INCONSISTENT),
]


@pytest.mark.parametrize("authenticator", [WITH, WITHOUT], ids=["with credProtect", "without"])
@pytest.mark.parametrize(("policy", "enforce", "resident_key", "user_verification", "answer"), POLICY_CASES)
def test_credential_protection_policy(differential, authenticator, policy, enforce, resident_key,
                                      user_verification, answer):
    extensions = {}
    if policy is not None:
        extensions["credentialProtectionPolicy"] = policy
    if enforce is not None:
        extensions["enforceCredentialProtectionPolicy"] = enforce
    if answer is OK and enforce and policy != "userVerificationOptional" and authenticator == WITHOUT:
        answer = TIMEOUT  # enforced where the authenticator cannot apply it
    differential.start(ORIGIN, authenticator, alike=True)
    differential.create(creation(resident_key=resident_key, user_verification=user_verification,
                                 extensions=extensions), answer)


REGISTRATION_REFUSALS = [
    pytest.param({"largeBlob": {"support": "preferred", "write": b64url(b"x")}}, "NotSupportedError",
                 id="largeBlob write"),
    pytest.param({"largeBlob": {"support": "preferred", "read": False}}, "NotSupportedError", id="largeBlob read"),
    pytest.param({"largeBlob": True}, "TypeError", id="largeBlob not a dictionary"),
    pytest.param({"credBlob": "a+b="}, "EncodingError", id="credBlob not base64url"),
    pytest.param({"prf": {"eval": {"first": "AA=="}}}, "EncodingError", id="prf eval padded"),
    pytest.param({"prf": {"eval": {"second": "AA"}}}, "TypeError", id="prf eval without first"),
    pytest.param({"prf": {"evalByCredential": {}}}, "NotSupportedError", id="prf evalByCredential"),
    pytest.param({"prf": {"eval": {"first": b64url(bytes(257))}}}, "NotSupportedError", id="prf salt of 257 bytes"),
    pytest.param({"prf": {"eval": {"first": b64url(bytes(256))}}}, OK, id="prf salt of 256 bytes"),
    pytest.param({"prf": True}, "TypeError", id="prf not a dictionary"),
    pytest.param({"appidExclude": "not a url"}, "SyntaxError", id="appidExclude no URL"),
    pytest.param({"appidExclude": 5}, "SyntaxError", id="appidExclude a number"),
    pytest.param({"appidExclude": "https://other.example/app.json"}, "SecurityError", id="appidExclude another site"),
    pytest.param({"appidExclude": "http://login.example.co.uk/app.json"}, "SecurityError", id="appidExclude http"),
    pytest.param({"appidExclude": "https://co.uk/app.json"}, "SecurityError", id="appidExclude a public suffix"),
    pytest.param({"appidExclude": "https://example.co.uk/app.json"}, OK, id="appidExclude the registrable domain"),
    pytest.param({"appidExclude": "https://www.login.example.co.uk/app.json"}, OK, id="appidExclude a subdomain"),
    pytest.param({"appid": "https://login.example.co.uk/app.json"}, "NotSupportedError", id="appid"),
]


@pytest.mark.parametrize(("extensions", "answer"), REGISTRATION_REFUSALS)
def test_registration_refusal(differential, extensions, answer):
    differential.start(ORIGIN, WITH, alike=True)
    differential.create(creation(extensions=extensions), answer)


# WebIDL's long: digits other than ASCII are no number (0), and values
# wrap modulo 2**32. An algorithm that is not ES256 reaches Chromium's
# authenticators, which find none they make (NotAllowedError); the kit,
# ES256 only by design, says no ES256 was offered (NotSupportedError).
NOT_ES256 = ("NotAllowedError", "NotSupportedError")


@pytest.mark.parametrize(("alg", "answers"), [
    pytest.param("-\u0667", NOT_ES256, id="Arabic-Indic digits are no number: 0"),
    pytest.param("\u0667", NOT_ES256, id="an Arabic-Indic 7"),
    pytest.param(2**31, NOT_ES256, id="2**31 wraps to -2**31"),
    pytest.param(2**32 - 7, (OK, OK), id="2**32-7 wraps to ES256"),
    pytest.param(" -7 ", (OK, OK), id="spaces around -7"),
    pytest.param(-7.9, (OK, OK), id="-7.9 truncates to ES256"),
])
def test_alg_as_webidl_converts_it(differential, alg, answers):
    differential.start(ORIGIN, WITH, alike=True)
    options = creation(pubKeyCredParams=[{"type": "public-key", "alg": alg}])
    browser = differential.browser.ceremony("create", options)
    kit = kit_outcome(lambda: quillet_webauthn.register(options, differential.origin))
    assert (browser.error, kit.error) == answers, f"browser: {browser!r}; kit: {kit!r}"


def test_prf_outputs_are_stable_and_follow_the_salt(differential):
    """The output at registration is the one for the same salt at sign-in;
    evalByCredential wins over eval; the second salt's output is the first
    salt's when given first; empty allow list or not, the same outputs."""
    differential.start(ORIGIN, WITH, alike=True)
    differential.create(creation(extensions={"prf": {"eval": {"first": SALT_1}}}), OK)
    differential.get(lambda ids: request(allow=only(ids), extensions={"prf": {"eval": {"first": SALT_1,
                                                                                       "second": SALT_2}}}), OK)
    differential.get(request(extensions={"prf": {"eval": {"first": SALT_1, "second": SALT_2}}}), OK)
    differential.get(lambda ids: request(allow=only(ids), extensions={"prf": {
        "eval": {"first": SALT_1}, "evalByCredential": {ids[0]: {"first": SALT_2}}}}), OK)
    differential.get(lambda ids: request(allow=only(ids), extensions={"prf": {"evalByCredential": {
        ids[0]: {"first": SALT_2, "second": SALT_1}}}}), OK)
    differential.get(lambda ids: request(allow=only(ids), extensions={"prf": {"eval": {"first": ""}}}), OK)
    differential.get(lambda ids: request(allow=only(ids), extensions={"prf": {}}), OK)


def test_prf_outputs_are_the_credentials_own(differential):
    """Two credentials, the same salt: different outputs; a credential
    made without prf gives none."""
    differential.start(ORIGIN, WITH, alike=True)
    differential.create(creation(extensions={"prf": {}}), OK)
    differential.create(creation(user_id=b"user-2", extensions={"prf": {}}), OK)
    differential.create(creation(user_id=b"user-3"), OK)
    for index in range(3):
        differential.get(lambda ids, index=index: request(allow=[ids[index]],
                                                          extensions={"prf": {"eval": {"first": SALT_1}}}), OK)
    # Each side's own secrets: no output of one side is the other's.
    assert len(differential.prf_outputs("kit")) == 2
    assert not set(differential.prf_outputs("kit")) & set(differential.prf_outputs("browser"))


def test_prf_on_an_authenticator_without_it(differential):
    differential.start(ORIGIN, WITHOUT, alike=True)
    differential.create(creation(extensions={"prf": {"eval": {"first": SALT_1}}}), OK)
    differential.get(lambda ids: request(allow=only(ids), extensions={"prf": {"eval": {"first": SALT_1}}}), OK)


def test_a_large_blob_written_is_read_back(differential):
    differential.start(ORIGIN, WITH, alike=True)
    differential.create(creation(extensions={"largeBlob": {"support": "required"}}), OK)
    differential.create(creation(user_id=b"user-2", extensions={"largeBlob": {"support": "required"}}), OK)
    read = {"largeBlob": {"read": True}}
    differential.get(lambda ids: request(allow=only(ids), extensions=read), OK)  # nothing yet
    differential.get(lambda ids: request(allow=only(ids), extensions={"largeBlob": {"write": b64url(b"blob 1")}}),
                     OK)
    differential.get(lambda ids: request(allow=only(ids), extensions=read), OK)
    differential.get(lambda ids: request(allow=[ids[1]], extensions=read), OK)  # the other one has none
    differential.get(lambda ids: request(allow=only(ids), extensions={"largeBlob": {"write": b64url(bytes(2048))}}),
                     OK)
    differential.get(lambda ids: request(allow=only(ids), extensions=read), OK)
    differential.get(lambda ids: request(allow=only(ids), extensions={"largeBlob": {"write": b64url(bytes(2049))}}),
                     "NotSupportedError")
    differential.get(lambda ids: request(allow=only(ids), extensions={"largeBlob": {"write": ""}}), OK)
    differential.get(lambda ids: request(allow=only(ids), extensions=read), OK)  # empty: as none


def test_a_large_blob_needs_a_credential_made_for_one(differential):
    differential.start(ORIGIN, WITH, alike=True)
    differential.create(creation(), OK)
    differential.get(lambda ids: request(allow=only(ids), extensions={"largeBlob": {"write": b64url(b"blob")}}), OK)
    differential.get(lambda ids: request(allow=only(ids), extensions={"largeBlob": {"read": True}}), OK)


@pytest.mark.parametrize("authenticator", [WITH, WITHOUT], ids=["with the extensions", "without"])
def test_a_credential_blob_comes_back(differential, authenticator):
    differential.start(ORIGIN, authenticator, alike=True)
    differential.create(creation(extensions={"credBlob": b64url(b"credential blob")}), OK)
    differential.create(creation(user_id=b"user-2"), OK)
    differential.get(lambda ids: request(allow=only(ids), extensions={"getCredBlob": True}), OK)
    differential.get(lambda ids: request(allow=[ids[1]], extensions={"getCredBlob": True}), OK)
    differential.get(lambda ids: request(allow=only(ids), extensions={"getCredBlob": "false"}), OK)
    differential.get(lambda ids: request(allow=only(ids), extensions={"getCredBlob": False}), OK)


ASSERTION_REFUSALS = [
    pytest.param(lambda ids: {"largeBlob": {"read": True, "write": b64url(b"x")}}, "NotSupportedError",
                 id="largeBlob read and write"),
    pytest.param(lambda ids: {"largeBlob": {"read": False, "write": b64url(b"x")}}, OK,
                 id="largeBlob read false and write"),
    pytest.param(lambda ids: {"largeBlob": {"support": "required"}}, "NotSupportedError", id="largeBlob support"),
    pytest.param(lambda ids: {"largeBlob": {"write": "a+b="}}, "EncodingError", id="largeBlob write not base64url"),
    pytest.param(lambda ids: {"prf": {"evalByCredential": {"a+b/": {"first": "AA"}}}}, "SyntaxError",
                 id="evalByCredential key not base64url"),
    pytest.param(lambda ids: {"prf": {"evalByCredential": {ids[0] + "=": {"first": "AA"}}}}, "SyntaxError",
                 id="evalByCredential key padded"),
    pytest.param(lambda ids: {"prf": {"evalByCredential": {"": {"first": "AA"}}}}, "SyntaxError",
                 id="evalByCredential key empty"),
    pytest.param(lambda ids: {"prf": {"evalByCredential": {b64url(b"another"): {"first": "AA"}}}}, "SyntaxError",
                 id="evalByCredential key not allowed"),
    pytest.param(lambda ids: {"prf": {"evalByCredential": {ids[0]: {"first": "a+b/"}}}}, "EncodingError",
                 id="evalByCredential salt not base64url"),
    pytest.param(lambda ids: {"prf": {"evalByCredential": {ids[0]: {}}}}, "TypeError",
                 id="evalByCredential without first"),
    pytest.param(lambda ids: {"prf": {"eval": {"first": "A"}}}, "EncodingError", id="prf eval not base64url"),
    pytest.param(lambda ids: {"prf": {"eval": {"first": b64url(bytes(257))}}}, "SyntaxError",
                 id="prf salt of 257 bytes"),
    pytest.param(lambda ids: {"appid": "not a url"}, "SyntaxError", id="appid no URL"),
    pytest.param(lambda ids: {"appid": 5}, "SyntaxError", id="appid a number"),
    pytest.param(lambda ids: {"appid": ""}, OK, id="appid empty"),
    pytest.param(lambda ids: {"appid": "https://other.example/app.json"}, "SecurityError", id="appid another site"),
    pytest.param(lambda ids: {"appid": "http://login.example.co.uk/app.json"}, "SecurityError", id="appid http"),
    pytest.param(lambda ids: {"appid": "https://co.uk/app.json"}, "SecurityError", id="appid a public suffix"),
    pytest.param(lambda ids: {"appid": "https://example.co.uk/app.json"}, OK, id="appid the registrable domain"),
    pytest.param(lambda ids: {"credProps": True}, "NotSupportedError", id="credProps"),
    pytest.param(lambda ids: {"appidExclude": "not a url", "credBlob": "AA", "hmacCreateSecret": True}, OK,
                 id="registration extensions ignored"),
]


@pytest.mark.parametrize(("extensions", "answer"), ASSERTION_REFUSALS)
def test_assertion_refusal(differential, extensions, answer):
    differential.start(ORIGIN, WITH, alike=True)
    differential.create(creation(extensions={"prf": {}, "largeBlob": {"support": "required"}}), OK)
    differential.get(lambda ids: request(allow=only(ids), extensions=extensions(ids)), answer)


@pytest.mark.parametrize(("allow", "extensions"), [
    pytest.param((), {"prf": {"evalByCredential": {}}}, id="evalByCredential"),
    pytest.param((), {"largeBlob": {"write": b64url(b"x")}}, id="largeBlob write"),
    pytest.param((b64url(b"another"),), {"largeBlob": {"write": b64url(b"x")}}, id="largeBlob write, two allowed"),
])
def test_refused_for_the_allow_list(differential, allow, extensions):
    differential.start(ORIGIN, WITH, alike=True)
    differential.create(creation(extensions={"prf": {}, "largeBlob": {"support": "required"}}), OK)
    differential.get(lambda ids: request(allow=[*ids[:1], *allow] if allow else (), extensions=extensions),
                     "NotSupportedError")


def test_a_u2f_credential_signs_under_its_app_id(differential, webauthn_platform):
    """A credential a U2F-era registration left (seeded under its AppID, on
    Chromium's U2F authenticator and on the kit's security key without
    resident keys or user verification) is found only when the options
    name that AppID: `appid: true`, and the AppID's hash as rpIdHash; an
    AppID naming it excludes it from a new registration."""
    origin = differential.start(ORIGIN, ("u2f",), alike=True)
    app_id = origin + "/app-id.json"
    key = ec.generate_private_key(ec.SECP256R1())
    private_key = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption())
    credential_id = b"a U2F key handle"
    differential.browser.add_credential("u2f", {"credentialId": b64url(credential_id), "isResidentCredential": False,
                                                "rpId": app_id, "privateKey": b64url(private_key), "signCount": 0})
    webauthn_platform.add_credential(app_id, credential_id, private_key,
                                     authenticator=differential.kit_authenticators["u2f"])
    differential.seed(b64url(credential_id), b64url(credential_id), key.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo))
    u2f = {"allow": [b64url(credential_id)], "userVerification": "discouraged"}
    differential.get(request(**u2f, extensions={"appid": app_id}), OK)
    differential.get(request(**u2f), TIMEOUT)
    differential.get(request(**u2f, extensions={"appid": origin + "/another.json"}), TIMEOUT)
    differential.create(creation(resident_key="discouraged", user_verification="discouraged",
                                 excludeCredentials=[{"type": "public-key", "id": b64url(credential_id)}],
                                 extensions={"appidExclude": app_id}), "InvalidStateError")
    differential.create(creation(resident_key="discouraged", user_verification="discouraged",
                                 excludeCredentials=[{"type": "public-key", "id": b64url(credential_id)}]), OK)
