"""Related origins: with the relying party's /.well-known/webauthn document
(`webauthn_platform.set_well_known`), a page whose origin its rp id does not
cover registers and signs in, or is refused, as Chromium decides from the
document; without one, refused as before."""

import json

import pytest
from webauthn import verify_authentication_response, verify_registration_response

from quillet_webauthn import OriginError, authenticate, register
from quillet_webauthn.related_origins import MAX_LABELS, NO_MATCH, NOT_AN_OBJECT, NOT_FETCHED, OVER_THE_LABEL_LIMIT
from quillet_webauthn.wire import b64url_decode, b64url_encode

RP = "rp.example"
PAGE = "https://app.example"


def creation(rp=RP):
    return {"rp": {"id": rp, "name": "Example"}, "user": {"id": b64url_encode(b"user"), "name": "alice",
                                                          "displayName": "Alice"},
            "challenge": b64url_encode(b"challenge"), "pubKeyCredParams": [{"type": "public-key", "alg": -7}]}


def others(count, tld="example"):
    return [f"https://l{index}.{tld}" for index in range(1, count + 1)]


@pytest.mark.parametrize("document, refusal", [
    pytest.param({"origins": [PAGE]}, None, id="the page listed"),
    pytest.param(json.dumps({"origins": [PAGE]}), None, id="as JSON text"),
    pytest.param({"origins": [PAGE + ":443/some/path"]}, None, id="a URL of the same origin"),
    pytest.param({"origins": [PAGE + ":8443"]}, NO_MATCH, id="another port"),
    pytest.param({"origins": ["http://app.example"]}, NO_MATCH, id="another scheme"),
    pytest.param({"origins": ["https://other.example"]}, NO_MATCH, id="another origin"),
    pytest.param({"origins": [*others(MAX_LABELS - 1), PAGE]}, None, id="the fifth label"),
    pytest.param({"origins": [*others(MAX_LABELS), PAGE]}, OVER_THE_LABEL_LIMIT, id="a sixth label"),
    pytest.param({"origins": ["https://a.l1.example", *others(MAX_LABELS - 1), PAGE]}, None,
                 id="one label for two hosts"),
    pytest.param({"origins": ["https://shop.example.co.uk", "https://app.other.co.uk", *others(3), PAGE]},
                 OVER_THE_LABEL_LIMIT, id="labels under the public suffix list"),
    pytest.param({"origins": ["https://10.0.0.1", "http://localhost", "not a url", "https://co.uk",
                              *others(MAX_LABELS - 1), PAGE]}, None, id="entries without a label skipped"),
    pytest.param({"origins": "https://app.example"}, NOT_AN_OBJECT, id="origins not a list"),
    pytest.param({"origins": [PAGE, 7]}, NOT_AN_OBJECT, id="an entry not a string"),
    pytest.param({}, NOT_AN_OBJECT, id="no origins"),
    pytest.param("<html>", NOT_AN_OBJECT, id="not JSON"),
    pytest.param("[]", NOT_AN_OBJECT, id="not an object"),
])
def test_the_document_decides_as_chromium_does(webauthn_platform, document, refusal):
    webauthn_platform.set_well_known(RP, document)
    if refusal is not None:
        with pytest.raises(OriginError) as raised:
            register(creation(), PAGE)
        assert raised.value.dom_exception == "SecurityError" and refusal in str(raised.value)
        assert webauthn_platform.credentials() == []
        return
    register(creation(), PAGE)
    assert webauthn_platform.credentials()[0]["rp_id"] == RP


def test_a_related_origin_registers_and_signs_in_for_the_relying_party(webauthn_platform):
    webauthn_platform.set_well_known(RP, {"origins": ["https://rp.example", PAGE]})
    registration = register(creation(), PAGE)
    verified = verify_registration_response(credential=registration, expected_challenge=b"challenge",
                                            expected_rp_id=RP, expected_origin=PAGE)
    request = {"challenge": b64url_encode(b"sign-in"), "rpId": RP}
    assertion = authenticate(request, PAGE, b64url_decode(registration["rawId"]))
    verify_authentication_response(credential=assertion, expected_challenge=b"sign-in", expected_rp_id=RP,
                                   expected_origin=PAGE, credential_public_key=verified.credential_public_key,
                                   credential_current_sign_count=0)


@pytest.mark.parametrize("arrange", [
    pytest.param(lambda platform: None, id="no document"),
    pytest.param(lambda platform: platform.set_well_known("other.example", {"origins": [PAGE]}),
                 id="another rp's document"),
    pytest.param(lambda platform: (platform.set_well_known(RP, {"origins": [PAGE]}),
                                   platform.set_well_known(RP, None)), id="taken away"),
    pytest.param(lambda platform: (platform.set_well_known(RP, {"origins": [PAGE]}), platform.reset()),
                 id="reset"),
])
def test_without_the_rps_document_the_origin_is_refused_as_before(webauthn_platform, arrange):
    arrange(webauthn_platform)
    with pytest.raises(OriginError) as raised:
        register(creation(), PAGE)
    assert "neither the origin's host nor a registrable domain suffix" in str(raised.value)
    assert NOT_FETCHED in str(raised.value)


def test_a_document_does_not_rescue_what_no_document_could(webauthn_platform):
    """Refusals of the origin itself, or of an rp id that is no domain, come first."""
    webauthn_platform.set_well_known("co.uk", {"origins": [PAGE]})
    webauthn_platform.set_well_known(RP, {"origins": ["http://app.example"]})
    with pytest.raises(OriginError, match="nor a registrable domain suffix"):
        register(creation("co.uk"), PAGE)  # a public suffix is nobody's relying party
    assert webauthn_platform.credentials() == []
    with pytest.raises(OriginError, match="only available to https origins"):
        register(creation(), "http://app.example")


def test_set_well_known_refuses_what_no_server_sends(webauthn_platform):
    with pytest.raises(TypeError, match="document must be a mapping or JSON text"):
        webauthn_platform.set_well_known(RP, ["https://app.example"])
    with pytest.raises(TypeError, match="rp_id must be str"):
        webauthn_platform.set_well_known(b"rp.example", {})
