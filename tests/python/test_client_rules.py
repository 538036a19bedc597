"""The browser's rules for origins and relying-party ids, as register and
authenticate apply them before the platform is asked: each case accepted or
refused with the browser's reason."""

import json

import ada_url
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from quillet_webauthn import authenticate, register
from quillet_webauthn import client_rules as rules
from quillet_webauthn.wire import b64url_decode, b64url_encode

CHALLENGE = b64url_encode(b"challenge")


def creation(rp_id):
    rp = {"name": "Example"} | ({"id": rp_id} if rp_id is not None else {})
    return {"rp": rp, "user": {"id": b64url_encode(b"u1"), "name": "alice", "displayName": "Alice"}, "challenge": CHALLENGE,
            "pubKeyCredParams": [{"type": "public-key", "alg": -7}]}


def request(rp_id):
    return {"challenge": CHALLENGE, "allowCredentials": [{"type": "public-key", "id": "AQ"}]} | (
        {"rpId": rp_id} if rp_id is not None else {})


# origin, rp id (None: the options name none), the origin in clientDataJSON and the rp id the platform gets
ACCEPTED = [
    ("https://example.com", "example.com", "https://example.com", "example.com"),
    # scheme and host lower case, the default port, path, query and user info gone
    ("HTTPS://Login.Example.COM:443/sign-in?next=/#top", "example.com", "https://login.example.com", "example.com"),
    ("https://alice:secret@example.com", "example.com", "https://example.com", "example.com"),
    ("https://example.com:8443", "example.com", "https://example.com:8443", "example.com"),
    # any registrable parent, under a public suffix of two labels too
    ("https://a.b.c.example.com", "b.c.example.com", "https://a.b.c.example.com", "b.c.example.com"),
    ("https://login.example.co.uk", "example.co.uk", "https://login.example.co.uk", "example.co.uk"),
    # a site under a private suffix claims its own name
    ("https://attacker.github.io", "attacker.github.io", "https://attacker.github.io", "attacker.github.io"),
    # a host may always claim itself, a public suffix too (HTML's "equal to"; Chromium checks equality first)
    ("https://github.io", "github.io", "https://github.io", "github.io"),
    # hosts in their ASCII (punycode) form, in clientDataJSON and as the rp id
    ("https://bücher.example", "xn--bcher-kva.example", "https://xn--bcher-kva.example", "xn--bcher-kva.example"),
    ("https://shop.BÜCHER.example", "xn--bcher-kva.example", "https://shop.xn--bcher-kva.example",
     "xn--bcher-kva.example"),
    ("https://bücher.example", None, "https://xn--bcher-kva.example", "xn--bcher-kva.example"),
    # http only on localhost and its subdomains: potentially trustworthy origins
    ("http://localhost:8000", "localhost", "http://localhost:8000", "localhost"),
    ("http://app.localhost", "app.localhost", "http://app.localhost", "app.localhost"),
    ("https://example.com", None, "https://example.com", "example.com"),
    # Secure Contexts: localhost names with the trailing dot of a fully qualified name are localhost too; the
    # default rp id keeps the dot (Chromium), and "app.localhost." may claim "app.localhost" (its DomainIs)
    ("http://localhost.:8000", None, "http://localhost.:8000", "localhost."),
    ("http://app.localhost.", None, "http://app.localhost.", "app.localhost."),
    ("http://app.localhost.", "app.localhost", "http://app.localhost.", "app.localhost"),
    ("https://login.example.com.", "example.com", "https://login.example.com.", "example.com"),
    # the registrable domain below a public suffix of the private section
    ("https://bucket.s3.amazonaws.com", None, "https://bucket.s3.amazonaws.com", "bucket.s3.amazonaws.com"),
    ("https://shop.example.com.au", "example.com.au", "https://shop.example.com.au", "example.com.au"),
    # a backslash ends the host, as a WHATWG parser reads it: attacker.org claims itself, never example.com
    ("https://attacker.org\\.example.com", None, "https://attacker.org", "attacker.org"),
]

REFUSED = [
    # public suffixes are no registrable domain (Public Suffix List, private section included)
    ("https://example.com", "com", rules.PUBLIC_SUFFIX),
    ("https://attacker.github.io", "github.io", rules.PUBLIC_SUFFIX),
    ("https://example.co.uk", "co.uk", rules.PUBLIC_SUFFIX),
    ("http://app.localhost", "localhost", rules.PUBLIC_SUFFIX),
    # every public suffix above the host, not only its nearest (Chromium refuses each)
    ("https://login.example.co.uk", "uk", rules.PUBLIC_SUFFIX),
    ("https://shop.example.com.au", "au", rules.PUBLIC_SUFFIX),
    ("https://shop.example.com.au", "com.au", rules.PUBLIC_SUFFIX),
    ("https://bucket.s3.amazonaws.com", "s3.amazonaws.com", rules.PUBLIC_SUFFIX),
    # HTML: nor above the host's own public suffix, though amazonaws.com itself is no public suffix
    ("https://bucket.s3.amazonaws.com", "amazonaws.com", rules.ABOVE_PUBLIC_SUFFIX),
    # trailing dots: "localhost" is a public suffix however the host is written; an rp id with a dot is
    # no suffix of a host without one
    ("http://localhost.:8000", "localhost", rules.PUBLIC_SUFFIX),
    ("http://app.localhost.", "localhost.", rules.PUBLIC_SUFFIX),
    ("http://app.localhost", "app.localhost.", rules.NOT_A_SUFFIX),
    # what a WHATWG parser reads as the host: a backslash ends it, a zero byte is forbidden
    ("https://attacker.org\\.example.com", "example.com", rules.NOT_A_SUFFIX),
    ("https://exa\x00mple.com", "example.com", rules.NOT_A_URL),
    # IP hosts have no domain at all: browsers refuse WebAuthn there, even as an exact match
    ("https://127.0.0.1", "0.0.1", rules.IP_ADDRESS),
    ("https://127.0.0.1", "127.0.0.1", rules.IP_ADDRESS),
    ("https://0x7f.1", None, rules.IP_ADDRESS),  # an IPv4 address in another notation
    ("http://127.0.0.1:8000", None, rules.IP_ADDRESS),
    ("https://[::1]:8443", "[::1]", rules.IP_ADDRESS),
    ("https://example.com", "93.184.215.14", rules.IP_ADDRESS),
    # not the host nor a parent of it
    ("https://evil.example", "example.com", rules.NOT_A_SUFFIX),
    ("https://notexample.com", "example.com", rules.NOT_A_SUFFIX),
    ("https://example.com", "login.example.com", rules.NOT_A_SUFFIX),
    ("https://example.com", "example.com.", rules.NOT_A_SUFFIX),
    # compared as written: lower case ASCII only
    ("https://example.com", "EXAMPLE.COM", rules.NOT_CANONICAL + ": send 'example.com'"),
    ("https://bücher.example", "bücher.example", rules.NOT_CANONICAL + ": send 'xn--bcher-kva.example'"),
    # no domain at all
    ("https://example.com", "", rules.NOT_A_DOMAIN),
    ("https://example.com", "invalid domain.com", rules.NOT_A_DOMAIN),
    ("https://example.com", "example.com/login", rules.NOT_A_DOMAIN),
    ("https://example.com", "a@example.com", rules.NOT_A_DOMAIN),
    # no secure context
    ("http://example.com", "example.com", rules.NOT_SECURE),
    ("http://evillocalhost", None, rules.NOT_SECURE),  # no localhost name: a label that merely ends so
    ("http://localhost.evil.com", None, rules.NOT_SECURE),
    ("http://localhost..", None, rules.NOT_SECURE),
    ("ftp://example.com", "example.com", rules.NOT_SECURE),
    ("file:///srv/login.html", None, rules.NOT_SECURE),
    ("example.com", "example.com", rules.NOT_A_URL),
    ("https://", None, rules.NOT_A_URL),
]


@pytest.mark.parametrize("origin, rp_id, serialized, rp_sent", ACCEPTED)
def test_accepted_origins_are_serialized_as_browsers_do(platform, origin, rp_id, serialized, rp_sent):
    response = register(creation(rp_id), origin)
    assert json.loads(b64url_decode(response["response"]["clientDataJSON"]))["origin"] == serialized
    [call] = platform.calls("WebAuthNAuthenticatorMakeCredential")
    assert call["fields"]["pRpInformation"]["pwszId"] == rp_sent
    assert rules.origin_and_rp_id(origin, rp_id) == (serialized, rp_sent)


@pytest.mark.parametrize("origin, rp_id, reason", REFUSED)
def test_refused_origins_and_rp_ids_say_the_browsers_reason(platform, origin, rp_id, reason):
    for ceremony, options in ((register, creation(rp_id)), (authenticate, request(rp_id))):
        with pytest.raises(ValueError) as raised:
            ceremony(options, origin)
        assert reason in str(raised.value) and raised.value.dom_exception == "SecurityError"
        assert any(repr(named) in str(raised.value) for named in (origin, rp_id) if named is not None)
    assert platform.calls() == []


def test_a_verdict_is_the_same_each_time_and_each_refusal_raised_anew():
    # One origin, with the rp ids it may and may not claim, asked in turn:
    # each answer must be that pair's own, whatever was asked before.
    asked = [("https://login.example.com", None), ("https://login.example.com", "example.com"),
             ("https://login.example.com", "com"), ("https://login.example.com", "evil.example"),
             ("HTTPS://LOGIN.example.com", None), ("http://login.example.com", None)]
    first = [outcome(origin, rp_id) for origin, rp_id in asked]
    assert [verdict for verdict, _ in first] == [
        ("https://login.example.com", "login.example.com"), ("https://login.example.com", "example.com"),
        "refused", "refused", ("https://login.example.com", "login.example.com"), "refused"]
    for (origin, rp_id), (verdict, error) in zip(asked * 2, first * 2):
        again, error_again = outcome(origin, rp_id)
        assert again == verdict
        if error is not None:
            assert (type(error_again), str(error_again)) == (type(error), str(error))
            assert error_again is not error and error_again.__traceback__ is not error.__traceback__


def outcome(origin, rp_id):
    try:
        return rules.origin_and_rp_id(origin, rp_id), None
    except rules.OriginError as error:
        return "refused", error


def test_an_origin_must_be_text(platform):
    with pytest.raises(TypeError, match="origin must be str, not bytes"):
        register(creation("example.com"), b"https://example.com")


HOSTS = st.sampled_from(["example.com", "login.example.com", "app.localhost.", "localhost.", "evillocalhost",
                         "bucket.s3.amazonaws.com", "amazonaws.com", "EXAMPLE.com", "127.0.0.1", "[::1]", "bücher.example",
                         "github.io", "a.github.io", "localhost", "app.localhost", "com", ""])


@settings(max_examples=300, deadline=None)
@given(st.one_of(st.text(max_size=40),
                 st.builds("{}://{}{}".format, st.sampled_from(["https", "http", "HTTPS", "ftp"]),
                           HOSTS | st.text(max_size=12), st.sampled_from(["", ":443", ":8443/x", "\\.example.com"]))),
       st.none() | HOSTS | st.text(max_size=16))
def test_whatever_arrives_an_accepted_rp_id_covers_the_origin(origin, rp_id):
    try:
        serialized, rp_sent = rules.origin_and_rp_id(origin, rp_id)
    except ValueError as error:
        assert "as a browser refuses it (SecurityError)" in str(error) and error.dom_exception == "SecurityError"
        return
    host = ada_url.URL(serialized).hostname
    compared = host if rp_sent.endswith(".") else host.removesuffix(".")
    assert rp_sent == host or compared == rp_sent or compared.endswith("." + rp_sent) and "." in rp_sent
    assert serialized == ada_url.URL(serialized).origin and host.isascii()
