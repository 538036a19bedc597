"""Argument matching and conversion, seen through get_assertion and
make_credential: what is accepted, what the platform then receives, and the
TypeError texts of refusals."""

import array
from decimal import Decimal
from fractions import Fraction

import pytest

RP = "login.example.com"
SEQUENCE = "collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex]"
GET_ASSERTION_SIGNATURE = (
    f"(rp_id: str, credential_id: {SEQUENCE}, challenge: {SEQUENCE}, hint: str = '') -> dict"
)
MAKE_CREDENTIAL_SIGNATURE = "(rp_id: str, user_name: str, hint: str = '') -> dict"


def incompatible(name, signature, invoked_with):
    return (
        f"{name}(): incompatible function arguments. The following argument types are supported:\n"
        f"    1. {signature}\n\nInvoked with: {invoked_with}"
    )


def sent_client_data(platform):
    calls = platform.calls("WebAuthNAuthenticatorGetAssertion")
    assert len(calls) == 1
    return calls[0]["fields"]["pWebAuthNClientData"]["pbClientDataJSON"] or b""


@pytest.fixture
def credential(platform, webauthn):
    credential_id = webauthn.make_credential(RP, "alice")["credential_id"]
    platform.clear_calls()
    return credential_id


class IndexOnly:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize(
    "challenge, expected",
    [
        pytest.param([], b"", id="empty-list"),
        pytest.param([0, 255], b"\x00\xff", id="list"),
        pytest.param((1, 2, 3), b"\x01\x02\x03", id="tuple"),
        pytest.param(range(4), b"\x00\x01\x02\x03", id="range"),
        pytest.param(bytearray(b"ab"), b"ab", id="bytearray"),
        pytest.param(memoryview(b"ab"), b"ab", id="memoryview"),
        pytest.param(array.array("B", [7, 8]), b"\x07\x08", id="array"),
        pytest.param({5}, b"\x05", id="set"),
        pytest.param(frozenset({6}), b"\x06", id="frozenset"),
        pytest.param((b for b in [9, 10]), b"\x09\x0a", id="generator"),
        pytest.param({1: "a", 2: "b"}.keys(), b"\x01\x02", id="dict-keys"),
        pytest.param(map(int, "12"), b"\x01\x02", id="map"),
        pytest.param([True, False], b"\x01\x00", id="bools"),
        pytest.param([IndexOnly(200)], b"\xc8", id="__index__"),
        pytest.param([Decimal("7.9"), Fraction(9, 2)], b"\x07\x04", id="decimal-fraction-truncate"),
    ],
)
def test_byte_sequences_accepted(platform, webauthn, credential, challenge, expected):
    webauthn.get_assertion(RP, credential, challenge)
    assert sent_client_data(platform) == expected


@pytest.mark.parametrize(
    "challenge",
    [
        pytest.param(b"ab", id="bytes"),
        pytest.param("ab", id="str"),
        pytest.param({1: 2}, id="dict"),
        pytest.param([256], id="too-large"),
        pytest.param([-1], id="negative"),
        pytest.param([1.0], id="float"),
        pytest.param(["1"], id="digit-str"),
        pytest.param(None, id="none"),
        pytest.param(7, id="int"),
    ],
)
def test_byte_sequences_refused(platform, webauthn, credential, challenge):
    with pytest.raises(TypeError) as raised:
        webauthn.get_assertion(RP, credential, challenge)
    assert str(raised.value) == incompatible(
        "get_assertion", GET_ASSERTION_SIGNATURE, f"{RP!r}, {credential!r}, {challenge!r}"
    )
    assert platform.calls("WebAuthNAuthenticatorGetAssertion") == []


@pytest.mark.parametrize("rp_id", [None, "\ud800", 5, memoryview(b"x")], ids=["none", "surrogate", "int", "mv"])
def test_text_refused(platform, webauthn, rp_id):
    with pytest.raises(TypeError, match=r"^make_credential\(\): incompatible function arguments"):
        webauthn.make_credential(rp_id, "alice")
    assert platform.calls("WebAuthNAuthenticatorMakeCredential") == []


@pytest.mark.parametrize("rp_id", [b"login.example.com", bytearray(b"login.example.com")])
def test_text_from_bytes_is_taken_unchanged(platform, webauthn, rp_id):
    webauthn.make_credential(rp_id, "alice")
    assert platform.calls("WebAuthNAuthenticatorMakeCredential")[0]["fields"]["pRpInformation"]["pwszId"] == RP


def test_malformed_utf8_bytes_become_replacement_characters(platform, webauthn):
    # Two different byte texts, one relying party for the platform.
    credential = webauthn.make_credential(b"caf\xe9.example", "alice")["credential_id"]
    webauthn.get_assertion(b"caf\xff.example", credential, [1])
    registered = platform.calls("WebAuthNAuthenticatorMakeCredential")[0]["fields"]["pRpInformation"]["pwszId"]
    asserted = platform.calls("WebAuthNAuthenticatorGetAssertion")[0]["fields"]["pwszRpId"]
    assert registered == asserted == "caf\ufffd.example"


def test_generator_that_raises_fails_with_its_own_error(platform, webauthn, credential):
    def broken():
        yield 1
        raise KeyError("from the generator")

    with pytest.raises(KeyError, match="from the generator"):
        webauthn.get_assertion(RP, credential, broken())
    assert platform.calls("WebAuthNAuthenticatorGetAssertion") == []


def test_all_arguments_are_converted_before_a_refusal(webauthn):
    consumed = []

    def credential_id():
        consumed.append(True)
        yield 1

    with pytest.raises(TypeError):
        webauthn.get_assertion(None, credential_id(), [])
    assert consumed == [True]


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("a", "b"), {}),
        (("a",), {"user_name": "b"}),
        ((), {"rp_id": "a", "user_name": "b", "hint": "h"}),
        (("a", "b", "h"), {}),
    ],
)
def test_make_credential_argument_forms(platform, webauthn, args, kwargs):
    webauthn.make_credential(*args, **kwargs)
    fields = platform.calls("WebAuthNAuthenticatorMakeCredential")[0]["fields"]
    assert fields["pRpInformation"]["pwszId"] == "a"
    assert fields["pUserInformation"]["pwszName"] == "b"
    hint = kwargs.get("hint", args[2] if len(args) > 2 else "")
    assert fields["pWebAuthNMakeCredentialOptions"]["ppwszCredentialHints"] == ([hint] if hint else None)


@pytest.mark.parametrize(
    "args, kwargs, invoked_with",
    [
        (("a",), {}, "'a'"),
        (("a", "b"), {"rp_id": "c"}, "'a', 'b'; kwargs: rp_id='c'"),
        (("a", "b"), {"colour": "red"}, "'a', 'b'; kwargs: colour='red'"),
        (("a", "b", "c", "d"), {}, "'a', 'b', 'c', 'd'"),
        ((), {"user_name": "b"}, "kwargs: user_name='b'"),
    ],
)
def test_make_credential_mismatches(platform, webauthn, args, kwargs, invoked_with):
    with pytest.raises(TypeError) as raised:
        webauthn.make_credential(*args, **kwargs)
    assert str(raised.value) == incompatible("make_credential", MAKE_CREDENTIAL_SIGNATURE, invoked_with)
    assert platform.calls() == []


def test_unrepresentable_argument_in_error_text(webauthn):
    class NoRepr:
        def __repr__(self):
            raise ValueError("no repr")

    with pytest.raises(TypeError) as raised:
        webauthn.make_credential(NoRepr(), "b")
    assert str(raised.value).endswith("\n\nInvoked with: <repr raised Error>, 'b'")
