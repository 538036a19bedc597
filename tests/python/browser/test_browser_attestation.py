"""Attestation as Chromium hands it to a relying party and as the kit does:
the statement's format, members, algorithm and certificate count, whether
its key signed the registration, whether the AAGUID is kept, for each
conveyance a relying party may ask for on each attachment; and the verdict
of a relying party's verifier (py_webauthn) given each side's root.

Chromium's virtual authenticators attest with one self-signed certificate,
so its root is that certificate (taken from the response, to check the
comparison itself only); the kit's is `attestation_root()`."""

import json

import cbor2
import pytest
import webauthn
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from webauthn.helpers.exceptions import InvalidRegistrationResponse
from webauthn.helpers.structs import AttestationFormat

from differential import b64url, unb64url

OK = None
ORIGIN = "https://login.example.co.uk"
RP_ID = "login.example.co.uk"
CHALLENGE = b"attest this registration"


def creation(attachment, attestation):
    options = {"rp": {"name": "Example"}, "user": {"id": b64url(b"user-1"), "name": "alice", "displayName": "Alice"},
               "challenge": b64url(CHALLENGE), "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
               "authenticatorSelection": {"residentKey": "required", "authenticatorAttachment": attachment}}
    if attestation is not None:
        options["attestation"] = attestation
    return options


# CTAP 2.0 authenticators without extensions on both sides: the
# attestation alone is compared (the suite's other cases have the
# extensions of the kit's authenticators after reset()).
AUTHENTICATORS = ("internal 2.0", "usb 2.0")

# An unknown value is ignored as WebIDL's enum-typed DOMString member is:
# the default, "none".
CONVEYANCES = ["none", "direct", "indirect", "enterprise", "everything", None]


@pytest.mark.parametrize("conveyance", CONVEYANCES)
@pytest.mark.parametrize("attachment", ["platform", "cross-platform"])
def test_attestation_statement(differential, attachment, conveyance):
    """Under "none" a security key's AAGUID is zeroed and the platform
    authenticator's kept; asked for attestation ("indirect" and
    "enterprise" too) a "packed" statement with one certificate, whose key
    signed the authenticator data and the client data's hash, and the
    AAGUID kept on both."""
    differential.start(ORIGIN, AUTHENTICATORS, alike=True)
    differential.create(creation(attachment, conveyance), OK)


def _root_of_chromium(credential):
    statement = cbor2.loads(unb64url(credential["response"]["attestationObject"]))["attStmt"]
    certificate = x509.load_der_x509_certificate(statement["x5c"][-1])
    assert certificate.issuer == certificate.subject, "Chromium's attestation is no longer self-signed"
    return certificate.public_bytes(serialization.Encoding.PEM)


def _verdict(credential, origin, root):
    try:
        verified = webauthn.verify_registration_response(
            credential=json.dumps(credential), expected_challenge=CHALLENGE, expected_origin=origin,
            expected_rp_id=RP_ID, pem_root_certs_bytes_by_fmt={AttestationFormat.PACKED: [root]})
    except InvalidRegistrationResponse as error:
        return f"refused ({'chain' if 'chain' in str(error) else error})"
    return f"accepted ({verified.fmt})"


@pytest.mark.parametrize("conveyance", ["direct", "indirect", "enterprise"])
@pytest.mark.parametrize("attachment", ["platform", "cross-platform"])
def test_a_verifier_accepts_each_side_with_its_own_root_only(differential, webauthn_platform, attachment,
                                                             conveyance):
    differential.start(ORIGIN, AUTHENTICATORS, alike=True)
    browser, kit = differential.create(creation(attachment, conveyance), OK)
    roots = {"browser": _root_of_chromium(browser.credential), "kit": webauthn_platform.attestation_root().encode()}
    verdicts = {(side, root): _verdict(outcome.credential, differential.origin, roots[root])
                for side, outcome in (("browser", browser), ("kit", kit)) for root in roots}
    assert verdicts == {("browser", "browser"): "accepted (packed)", ("browser", "kit"): "refused (chain)",
                        ("kit", "kit"): "accepted (packed)", ("kit", "browser"): "refused (chain)"}
