"""Attestation as the kit hands it to a relying party, checked as the relying
party checks it: py_webauthn and fido2 verifying the packed statement
against the published root (and refusing it against another), self
attestation, the certificate's fields read with `cryptography` (and OpenSSL's
own chain check where it is installed), and the conveyances as Chromium
answers them (headless Chromium with WebDriver virtual authenticators:
"indirect", "direct" and "enterprise" hand the authenticator's packed
statement on unchanged; "none" and values it does not know give "none", with
a security key's AAGUID zeroed)."""

import datetime
import hashlib
import shutil
import subprocess

import cbor2
import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtensionOID, NameOID
from fido2.attestation import AttestationVerifier, UntrustedAttestation
from fido2.attestation.packed import PackedAttestation
from fido2.attestation.base import AttestationType
from fido2.server import Fido2Server
from fido2.webauthn import AttestationObject, PublicKeyCredentialRpEntity, PublicKeyCredentialUserEntity
from webauthn import verify_registration_response
from webauthn.helpers.exceptions import InvalidRegistrationResponse
from webauthn.helpers.structs import AttestationFormat

from quillet_webauthn import ceremonies, register
from quillet_webauthn.wire import b64url_decode, b64url_encode

RP = "example.com"
ORIGIN = "https://example.com"
CHALLENGE = b"attestation-challenge"
AAGUID_OID = x509.ObjectIdentifier("1.3.6.1.4.1.45724.1.1.4")
PLATFORM_AAGUID = bytes.fromhex("77696e706c61742d617574686e2d3031")


def creation(attestation=None, attachment=None, user_id=b"u1"):
    options = {"rp": {"id": RP, "name": "Example"},
               "user": {"id": b64url_encode(user_id), "name": "alice", "displayName": "Alice"},
               "challenge": b64url_encode(CHALLENGE), "pubKeyCredParams": [{"type": "public-key", "alg": -7}]}
    if attestation is not None:
        options["attestation"] = attestation
    if attachment is not None:
        options["authenticatorSelection"] = {"authenticatorAttachment": attachment}
    return options


def attestation_of(response):
    return cbor2.loads(b64url_decode(response["response"]["attestationObject"]))


def py_webauthn_verifies(response, root_pem):
    return verify_registration_response(
        credential=response, expected_challenge=CHALLENGE, expected_rp_id=RP, expected_origin=ORIGIN,
        pem_root_certs_bytes_by_fmt={AttestationFormat.PACKED: [root_pem.encode()]})


def new_key():
    return ec.generate_private_key(ec.SECP256R1())


def pkcs8(key):
    return key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


@pytest.fixture
def other_root(webauthn_platform):
    """A CA of the same name as the published root, with another key: a
    verifier that checked only names would take it."""
    published = x509.load_pem_x509_certificate(webauthn_platform.attestation_root().encode())
    key = new_key()
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (x509.CertificateBuilder().subject_name(published.subject).issuer_name(published.subject)
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=1))
                   .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                   .sign(key, hashes.SHA256()))
    return certificate.public_bytes(serialization.Encoding.PEM).decode()


@pytest.fixture
def own_root(webauthn_platform):
    """A root key of the suite's own, given for the test and taken back after."""
    key = new_key()
    webauthn_platform.set_attestation_root(pkcs8(key))
    yield key
    webauthn_platform.set_attestation_root(None)


# --- the conveyances as Chromium answers them -----------------------------------------------------------

@pytest.mark.parametrize("attestation, attachment, fmt, aaguid_kept", [
    ("direct", "platform", "packed", True),
    ("direct", "cross-platform", "packed", True),
    ("indirect", "platform", "packed", True),
    ("indirect", "cross-platform", "packed", True),  # a security key's AAGUID stays, as under "direct"
    ("enterprise", "platform", "packed", True),  # no enterprise policy: answered as "direct"
    ("enterprise", "cross-platform", "packed", True),
    ("none", "platform", "none", True),
    ("none", "cross-platform", "none", False),
    (None, "cross-platform", "none", False),
    ("unknown-value", "cross-platform", "none", False),  # WebIDL drops it: the default, "none"
])
def test_each_conveyance_gives_what_chromium_gives(webauthn_platform, attestation, attachment, fmt, aaguid_kept):
    response = register(creation(attestation, attachment), ORIGIN)
    made = attestation_of(response)
    assert made["fmt"] == fmt
    authenticator_data = b64url_decode(response["response"]["authenticatorData"])
    assert made["authData"] == authenticator_data
    assert authenticator_data[37:53] == (PLATFORM_AAGUID if aaguid_kept else bytes(16))
    if fmt == "none":
        assert made["attStmt"] == {}
    else:
        assert made["attStmt"]["alg"] == -7 and len(made["attStmt"]["x5c"]) == 1
        assert list(cbor2.loads(b64url_decode(response["response"]["attestationObject"]))) == [
            "fmt", "attStmt", "authData"]


# --- verified as a relying party verifies it -------------------------------------------------------------

@pytest.mark.parametrize("attestation", ["direct", "indirect", "enterprise"])
@pytest.mark.parametrize("attachment", ["platform", "cross-platform"])
def test_py_webauthn_trusts_the_published_root_and_no_other(webauthn_platform, other_root, attestation, attachment):
    response = register(creation(attestation, attachment), ORIGIN)
    verified = py_webauthn_verifies(response, webauthn_platform.attestation_root())
    assert verified.fmt == AttestationFormat.PACKED
    assert verified.aaguid == webauthn_platform.aaguid()
    with pytest.raises(InvalidRegistrationResponse, match="[Cc]ertificate"):
        py_webauthn_verifies(response, other_root)


class TrustOne(AttestationVerifier):
    """Trusts the one root it is given, as FIDO metadata names one per model."""

    def __init__(self, root_pem):
        super().__init__()
        self.root = x509.load_pem_x509_certificate(root_pem.encode()).public_bytes(serialization.Encoding.DER)

    def ca_lookup(self, attestation_result, auth_data):
        return self.root


def fido2_registration(root_pem, attachment="platform"):
    server = Fido2Server(PublicKeyCredentialRpEntity(id=RP, name="Example"), attestation="direct",
                         verify_attestation=TrustOne(root_pem))
    options, state = server.register_begin(
        PublicKeyCredentialUserEntity(id=b"user-1", name="alice", display_name="Alice"),
        authenticator_attachment=attachment)
    return server.register_complete(state, register(dict(options), f"https://{RP}"))


@pytest.mark.parametrize("attachment", ["platform", "cross-platform"])
def test_fido2_trusts_the_published_root_and_no_other(webauthn_platform, other_root, attachment):
    made = fido2_registration(webauthn_platform.attestation_root(), attachment)
    assert made.credential_data is not None and bytes(made.credential_data.aaguid) == PLATFORM_AAGUID
    with pytest.raises(UntrustedAttestation):
        fido2_registration(other_root, attachment)


def test_the_statement_signs_the_client_data_the_relying_party_receives(webauthn_platform):
    """Changed client data (a relying party's negative test) is what the
    attestation covers too, as a modified browser's authenticator signs it."""
    response = register(creation("direct"), ORIGIN, client_data={"origin": "https://elsewhere.example"})
    client_data_json = b64url_decode(response["response"]["clientDataJSON"])
    made = AttestationObject(b64url_decode(response["response"]["attestationObject"]))
    result = PackedAttestation().verify(made.att_stmt, made.auth_data, hashlib.sha256(client_data_json).digest())
    assert result.attestation_type == AttestationType.BASIC
    with pytest.raises(Exception):  # the hash of other bytes: the signature does not verify
        PackedAttestation().verify(made.att_stmt, made.auth_data, hashlib.sha256(b"\xee" * 32).digest())


def test_an_authenticator_of_self_attestation_signs_with_the_credentials_key(webauthn_platform):
    webauthn_platform.remove_authenticator("internal-1")
    added = webauthn_platform.add_authenticator("internal", attestation="self")
    assert webauthn_platform.authenticators()[-1]["attestation"] == "self"
    response = register(creation("direct"), ORIGIN)
    assert webauthn_platform.credential(b64url_decode(response["rawId"]))["authenticator"] == added
    statement = attestation_of(response)["attStmt"]
    assert set(statement) == {"alg", "sig"}
    made = AttestationObject(b64url_decode(response["response"]["attestationObject"]))
    client_data_hash = hashlib.sha256(b64url_decode(response["response"]["clientDataJSON"])).digest()
    assert PackedAttestation().verify(made.att_stmt, made.auth_data, client_data_hash).attestation_type == (
        AttestationType.SELF)
    assert py_webauthn_verifies(response, webauthn_platform.attestation_root()).fmt == AttestationFormat.PACKED


# --- the certificates ----------------------------------------------------------------------------------

def attestation_certificate(response):
    [der] = attestation_of(response)["attStmt"]["x5c"]
    return x509.load_der_x509_certificate(der)


def test_the_attestation_certificate_has_the_fields_fido_requires(webauthn_platform):
    response = register(creation("direct"), ORIGIN)
    certificate = attestation_certificate(response)
    root = x509.load_pem_x509_certificate(webauthn_platform.attestation_root().encode())
    assert certificate.version == x509.Version.v3
    subject = {attribute.oid: attribute.value for attribute in certificate.subject}
    assert subject[NameOID.ORGANIZATIONAL_UNIT_NAME] == "Authenticator Attestation"
    assert len(subject[NameOID.COUNTRY_NAME]) == 2 and subject[NameOID.ORGANIZATION_NAME]
    assert subject[NameOID.COMMON_NAME]
    constraints = certificate.extensions.get_extension_for_oid(ExtensionOID.BASIC_CONSTRAINTS)
    assert constraints.value.ca is False
    aaguid = certificate.extensions.get_extension_for_oid(AAGUID_OID)
    assert not aaguid.critical
    authenticator_data = b64url_decode(response["response"]["authenticatorData"])
    assert aaguid.value.value == b"\x04\x10" + authenticator_data[37:53]  # an OCTET STRING of the AAGUID
    now = datetime.datetime.now(datetime.timezone.utc)
    assert certificate.not_valid_before_utc <= now <= certificate.not_valid_after_utc
    assert certificate.issuer == root.subject
    certificate.verify_directly_issued_by(root)
    assert root.extensions.get_extension_for_oid(ExtensionOID.BASIC_CONSTRAINTS).value.ca is True
    root.verify_directly_issued_by(root)
    assert isinstance(root.public_key(), ec.EllipticCurvePublicKey) and root.public_key().curve.name == "secp256r1"


@pytest.mark.skipif(shutil.which("openssl") is None, reason="no openssl command here")
def test_openssl_verifies_the_chain_strictly(webauthn_platform, tmp_path):
    root = tmp_path / "root.pem"
    root.write_text(webauthn_platform.attestation_root())
    leaf = tmp_path / "leaf.pem"
    certificate = attestation_certificate(register(creation("direct", "cross-platform"), ORIGIN))
    leaf.write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    checked = subprocess.run(["openssl", "verify", "-x509_strict", "-CAfile", str(root), str(leaf)],
                             capture_output=True, text=True)
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_each_authenticator_has_its_own_certificate_from_the_one_root(webauthn_platform):
    platform_made = attestation_certificate(register(creation("direct", "platform"), ORIGIN))
    key_made = attestation_certificate(register(creation("direct", "cross-platform", b"u2"), ORIGIN))
    again = attestation_certificate(register(creation("direct", "platform", b"u3"), ORIGIN))
    assert platform_made.public_key() != key_made.public_key() and platform_made.serial_number != key_made.serial_number
    assert again == platform_made  # the authenticator keeps its certificate
    assert platform_made.issuer == key_made.issuer


def test_the_root_stays_through_reset_and_a_suite_may_give_its_own(webauthn_platform):
    published = webauthn_platform.attestation_root()
    assert webauthn_platform.attestation_root() == published
    webauthn_platform.reset()
    assert webauthn_platform.attestation_root() == published
    key = new_key()
    try:
        webauthn_platform.set_attestation_root(key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()).decode())
        given = x509.load_pem_x509_certificate(webauthn_platform.attestation_root().encode())
        assert given.public_key() == key.public_key()
        response = register(creation("direct"), ORIGIN)
        attestation_certificate(response).verify_directly_issued_by(given)
        assert py_webauthn_verifies(response, webauthn_platform.attestation_root())
        webauthn_platform.reset()
        assert x509.load_pem_x509_certificate(webauthn_platform.attestation_root().encode()) == given
    finally:
        webauthn_platform.set_attestation_root(None)
    assert webauthn_platform.attestation_root() == published


def test_the_root_of_one_key_names_the_same_certificate_in_every_run(webauthn_platform, own_root):
    """Only the signature differs: a relying party that trusts the root of one
    run trusts the certificates of the next."""
    first = x509.load_pem_x509_certificate(webauthn_platform.attestation_root().encode())
    webauthn_platform.set_attestation_root(pkcs8(own_root))  # as a later run gives it again
    second = x509.load_pem_x509_certificate(webauthn_platform.attestation_root().encode())
    assert (first.subject, first.serial_number, first.not_valid_before_utc, first.not_valid_after_utc) == (
        second.subject, second.serial_number, second.not_valid_before_utc, second.not_valid_after_utc)
    response = register(creation("direct"), ORIGIN)
    assert py_webauthn_verifies(response, first.public_bytes(serialization.Encoding.PEM).decode())


@pytest.mark.parametrize("call, message", [
    (lambda p: p.add_authenticator("usb", attestation="basic"), "attestation must be 'packed' or 'self'"),
    (lambda p: p.set_attestation_root(b"\x30\x03\x02\x01\x00"), "private key"),
    (lambda p: p.set_attestation_root("no key here"), "private key"),
    (lambda p: p.bind_next_registration(attestation="direkt"), "attestation must be 'none', 'indirect'"),
])
def test_refusals(webauthn_platform, call, message):
    with pytest.raises(ValueError, match=message):
        call(webauthn_platform)


# --- a real platform ------------------------------------------------------------------------------------

def test_a_real_platform_says_none_whatever_was_asked(webauthn_platform, monkeypatch):
    """`_webauthn` passes no statement on from a real platform: the kit cannot
    hand on what it never receives."""
    monkeypatch.setattr(ceremonies, "virtual_platform", lambda: None)
    made = attestation_of(register(creation("direct", "platform"), ORIGIN))
    assert (made["fmt"], made["attStmt"]) == ("none", {})
