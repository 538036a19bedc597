"""Which origins may use WebAuthn and which relying-party ids they may claim,
in Chromium and in the kit: a page of each origin, the same options."""

import pytest

from differential import b64url

OK = None


def creation(rp_id=None):
    rp = {"name": "Example"} if rp_id is None else {"name": "Example", "id": rp_id}
    return {"rp": rp, "user": {"id": b64url(b"user-1"), "name": "alice", "displayName": "Alice"},
            "challenge": b64url(b"challenge"), "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
            "authenticatorSelection": {"residentKey": "required"}}


CASES = [
    pytest.param("http://localhost", None, OK, id="localhost"),
    pytest.param("http://localhost", "localhost", OK, id="localhost claims itself"),
    pytest.param("http://localhost.", None, OK, id="localhost with a trailing dot"),
    pytest.param("http://app.localhost", None, OK, id="a localhost subdomain"),
    pytest.param("http://app.localhost.", None, OK, id="a localhost subdomain with a trailing dot"),
    pytest.param("http://app.localhost", "localhost", "SecurityError", id="localhost claimed from below"),
    pytest.param("http://evillocalhost", None, "(no WebAuthn API: not a secure context)",
                 id="evillocalhost is no localhost"),
    pytest.param("http://example.com", None, "(no WebAuthn API: not a secure context)", id="http elsewhere"),
    pytest.param("http://127.0.0.1", None, "SecurityError", id="an IP address"),
    pytest.param("https://login.example.co.uk", None, OK, id="an https host"),
    pytest.param("https://login.example.co.uk", "example.co.uk", OK, id="a registrable suffix of the host"),
    pytest.param("https://login.example.co.uk", "co.uk", "SecurityError", id="a public suffix: co.uk"),
    pytest.param("https://login.example.co.uk", "uk", "SecurityError", id="a top-level domain: uk"),
    pytest.param("https://login.example.co.uk", "other.co.uk", "SecurityError", id="another site"),
    pytest.param("https://login.example.co.uk", "www.login.example.co.uk", "SecurityError", id="a subdomain"),
    pytest.param("https://shop.example.com.au", "au", "SecurityError", id="a top-level domain: au"),
    pytest.param("https://shop.example.com.au", "example.com.au", OK, id="example.com.au"),
    pytest.param("https://bucket.s3.amazonaws.com", "amazonaws.com", "SecurityError",
                 id="above a private public suffix: amazonaws.com"),
    pytest.param("https://bucket.s3.amazonaws.com", "s3.amazonaws.com", "SecurityError",
                 id="a private public suffix: s3.amazonaws.com"),
    pytest.param("https://bucket.s3.amazonaws.com", None, OK, id="a host under a private public suffix"),
    pytest.param("https://example.com", "EXAMPLE.COM", "SecurityError", id="an rp id in capitals"),
]


@pytest.mark.parametrize(("origin", "rp_id", "browser_answer"), CASES)
def test_origin_and_rp_id(differential, origin, rp_id, browser_answer):
    differential.start(origin, authenticators=("internal",))
    differential.create(creation(rp_id), browser_answer)
    if browser_answer is OK:
        # The same rp id signs in: the assertion's rpIdHash is compared.
        options = {"challenge": b64url(b"sign in")} | ({"rpId": rp_id} if rp_id else {})
        differential.get(options, OK)
