"""The exceptions a failed ceremony raises: their kind by result code, the
words they add to `_webauthn`'s own text (the code by name and in hex, and
what it means for a relying party's test), the browser's name for them, and
that they survive pickling."""

import pickle

import pytest

import quillet_webauthn
from quillet_webauthn import HResult, authenticate, register
from quillet_webauthn.errors import ceremony_error, describe, from_runtime_error, routing_text
from quillet_webauthn.wire import b64url_decode, b64url_encode

RP = "example.com"
ORIGIN = "https://example.com"
MAKE_CREDENTIAL = "WebAuthNAuthenticatorMakeCredential"
GET_ASSERTION = "WebAuthNAuthenticatorGetAssertion"


def creation(**changes):
    options = {"rp": {"id": RP, "name": "Example"}, "user": {"id": b64url_encode(b"u1"), "name": "alice", "displayName": "Alice"},
               "challenge": b64url_encode(b"challenge"), "pubKeyCredParams": [{"type": "public-key", "alg": -7}]}
    return options | changes


def request(allow=()):
    return {"challenge": b64url_encode(b"challenge"), "rpId": RP,
            "allowCredentials": [{"type": "public-key", "id": b64url_encode(i)} for i in allow]}


def platform_text(function, code):
    """`_webauthn`'s own RuntimeError text for a failed platform call."""
    return f"{function} failed with HRESULT: {code - 2**32}"


# code, kind, the words its message must carry
CODES = [
    (0x800704C7, quillet_webauthn.CancelledError, "ERROR_CANCELLED (0x800704C7): the user cancelled the dialog"),
    (0x80090036, quillet_webauthn.CancelledError, "NTE_USER_CANCELLED (0x80090036): the user gave up on verification"),
    (0x800705B4, quillet_webauthn.CancelledError,
     "ERROR_TIMEOUT (0x800705B4): no authenticator fitting the request answered before the time-out"),
    (0x80090011, quillet_webauthn.NotFoundError,
     "NTE_NOT_FOUND (0x80090011): the authenticator holds no credential the request allows"),
    (0x80090035, quillet_webauthn.NotFoundError, "NTE_DEVICE_NOT_FOUND (0x80090035): no authenticator is present"),
    (0x80090029, quillet_webauthn.NotSupportedError,
     "NTE_NOT_SUPPORTED (0x80090029): the authenticator cannot do what was asked"),
    (0x80070032, quillet_webauthn.NotSupportedError,
     "ERROR_NOT_SUPPORTED (0x80070032): the platform does not support this request"),
    (0x80004001, quillet_webauthn.NotSupportedError, "E_NOTIMPL (0x80004001): the platform does not implement"),
    (0x80004005, quillet_webauthn.PlatformError, "E_FAIL (0x80004005): the platform failed without saying why"),
    (0x8009000F, quillet_webauthn.CredentialExistsError,
     "NTE_EXISTS (0x8009000F): the authenticator already holds a credential the options exclude"),
    (0x80090027, quillet_webauthn.PlatformError,
     "NTE_INVALID_PARAMETER (0x80090027): the platform refused the request as malformed"),
    (0x80090023, quillet_webauthn.PlatformError,
     "NTE_TOKEN_KEYSET_STORAGE_FULL (0x80090023): the authenticator has no room"),
    (0x8BADF00D, quillet_webauthn.PlatformError, "0x8BADF00D: a result code without a name here"),
]


@pytest.mark.parametrize("code, kind, words", CODES, ids=[f"0x{code:08X}" for code, _, _ in CODES])
@pytest.mark.parametrize("ceremony", ["register", "authenticate"])
def test_each_platform_code_raises_its_kind_with_its_name_and_keeps_the_code_and_text(platform, code, kind, words,
                                                                                    ceremony):
    function = {"register": MAKE_CREDENTIAL, "authenticate": GET_ASSERTION}[ceremony]
    credential_id = b64url_decode(register(creation(), ORIGIN)["rawId"])
    platform.fail_next(function, code)
    with pytest.raises(kind) as raised:
        register(creation(), ORIGIN) if ceremony == "register" else authenticate(request([credential_id]), ORIGIN)
    error = raised.value
    assert isinstance(error, RuntimeError) and isinstance(error, quillet_webauthn.CeremonyError)
    assert error.hresult == code and error.function == function
    assert error.code == (HResult(code) if code in set(HResult) else code)
    # _webauthn's own words first and unchanged, then what they mean
    assert error.reason == str(error.__cause__) == platform_text(function, code)
    assert str(error) == f"{platform_text(function, code)}: {describe(code)}"
    assert words in str(error)


def test_a_code_without_a_name_is_given_in_hex_only():
    assert describe(0x8BADF00D) == "0x8BADF00D: a result code without a name here"
    assert describe(-1) == "0xFFFFFFFF: a result code without a name here"


@pytest.mark.parametrize("response, kind, words", [
    ("cancel", quillet_webauthn.CancelledError, "ERROR_CANCELLED (0x800704C7): the user cancelled the dialog"),
    ("fail_verification", quillet_webauthn.CancelledError,
     "NTE_USER_CANCELLED (0x80090036): the user gave up on verification"),
])
def test_the_users_answer_is_named(platform, response, kind, words):
    platform.set_user_response(response)
    with pytest.raises(kind) as raised:
        register(creation(), ORIGIN)
    assert raised.value.reason == platform_text(MAKE_CREDENTIAL, raised.value.hresult)
    assert f"{raised.value.reason}: {words}" in str(raised.value)


def seeded_and_excluded(platform):
    credential_id = b64url_decode(register(creation(), ORIGIN)["rawId"])
    platform.remove_authenticator("usb-2")  # else the dialog offers the key that holds none
    register(creation(excludeCredentials=[{"type": "public-key", "id": b64url_encode(credential_id)}]), ORIGIN)


@pytest.mark.parametrize("provoke, kind, words", [
    (lambda platform: register(creation(pubKeyCredParams=[{"type": "public-key", "alg": -257}]), ORIGIN),
     quillet_webauthn.NotSupportedError, "the options offer no ES256 (-7), the one algorithm the module registers: "
                                         "NTE_NOT_SUPPORTED (0x80090029): "),
    (lambda platform: authenticate(request(), ORIGIN),
     quillet_webauthn.NotFoundError,
     "holds no discoverable credential for 'example.com': NTE_NOT_FOUND (0x80090011): "),
    (seeded_and_excluded, quillet_webauthn.CredentialExistsError, "NTE_EXISTS (0x8009000F): "),
], ids=["no ES256", "no discoverable credential", "excluded credential held"])
def test_errors_the_kit_raises_itself_are_named_too(platform, provoke, kind, words):
    with pytest.raises(kind) as raised:
        provoke(platform)
    assert words in str(raised.value)
    # A routing error names, last, the authenticators considered (test_dialog_choice.py).
    routing = f"; {routing_text(raised.value.routing)}" if raised.value.routing else ""
    assert str(raised.value) == f"{raised.value.reason}: {describe(raised.value.hresult)}{routing}"


@pytest.mark.parametrize("kind, name", [
    (quillet_webauthn.CeremonyError, "NotAllowedError"),
    (quillet_webauthn.CancelledError, "NotAllowedError"),
    (quillet_webauthn.NotFoundError, "NotAllowedError"),
    (quillet_webauthn.NotSupportedError, "NotSupportedError"),
    (quillet_webauthn.PlatformError, "NotAllowedError"),
    (quillet_webauthn.CredentialExistsError, "InvalidStateError"),
])
def test_each_kind_carries_the_browsers_exception_name(kind, name):
    assert kind.dom_exception == name
    assert kind("x", 0x80004005).dom_exception == name


def test_an_excluded_credential_is_a_browsers_invalid_state(platform):
    with pytest.raises(quillet_webauthn.CeremonyError) as raised:
        seeded_and_excluded(platform)
    assert raised.value.dom_exception == "InvalidStateError"


@pytest.mark.parametrize("make", [
    lambda: register(creation(), ORIGIN),
    lambda: ceremony_error("", 0x8BADF00D),
], ids=["a cancelled registration", "an unknown code without text"])
def test_ceremony_errors_survive_pickling_with_their_words_once(platform, make):
    platform.set_user_response("cancel")
    try:
        error = make()
    except quillet_webauthn.CeremonyError as raised:
        error = raised
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error)
    assert (str(copy), copy.reason, copy.hresult, copy.function, copy.dom_exception) == (
        str(error), error.reason, error.hresult, error.function, error.dom_exception)
    assert str(copy).count(describe(error.hresult)) == 1


def test_a_runtime_error_without_a_code_is_no_ceremony_error():
    assert from_runtime_error(RuntimeError("Resource temporarily unavailable")) is None
    assert type(ceremony_error("x failed with HRESULT: -1", -1)) is quillet_webauthn.PlatformError
    assert ceremony_error("", -2147023673).hresult == 0x800704C7
    assert str(ceremony_error("", -2147023673)) == "ERROR_CANCELLED (0x800704C7): the user cancelled the dialog"
