"""Extensions through the kit on the virtual platform, answered in
clientExtensionResults as Chromium 156 answers them (with WebDriver virtual
authenticators of the same capabilities): one table per extension, an
authenticator with the extension and one without; then what the outputs do
(PRF outputs stable per credential and input, evalByCredential choosing for
the credential that signs, a large blob read back, a PRF-derived key that
decrypts in another process from the exported credential)."""

import base64
import hashlib
import json
import os
import random
import subprocess
import sys
import zlib

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from fido2.server import Fido2Server
from fido2.webauthn import AuthenticatorData, PublicKeyCredentialRpEntity, PublicKeyCredentialUserEntity
from webauthn import generate_registration_options, options_to_json, verify_registration_response
from webauthn.helpers.structs import AuthenticatorSelectionCriteria, ResidentKeyRequirement

from quillet_webauthn import (
    CancelledError,
    CeremonyError,
    CredentialExistsError,
    HResult,
    NotFoundError,
    NotSupportedError,
    authenticate,
    ceremonies,
    register,
)
from quillet_webauthn.wire import b64url_decode, b64url_encode

RP = "example.com"
ORIGIN = "https://example.com"
ALL = ("prf", "largeBlob", "credBlob", "minPinLength", "credProtect")
NONE = ()
REQUIRED = {"residentKey": "required"}
DISCOURAGED = {"residentKey": "discouraged"}


def creation(extensions, selection=None, user_id=b"user-1"):
    return {"rp": {"id": RP, "name": "Example"},
            "user": {"id": b64url_encode(user_id), "name": "alice", "displayName": "Alice"},
            "challenge": b64url_encode(b"challenge"), "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
            "authenticatorSelection": selection if selection is not None else REQUIRED, "extensions": extensions}


def request(extensions, allow, user_verification="preferred"):
    return {"challenge": b64url_encode(b"challenge"), "rpId": RP, "userVerification": user_verification,
            "allowCredentials": [{"type": "public-key", "id": b64url_encode(i)} for i in allow],
            "extensions": extensions}


def b64(data):
    return b64url_encode(data)


def only_key(platform, extensions, **options):
    """One USB security key with these extensions, and no other authenticator."""
    for present in platform.authenticators():
        platform.remove_authenticator(present["id"])
    return platform.add_authenticator("usb", extensions=extensions, **options)


def shape(results):
    """The results with PRF outputs as their sizes (the values are the authenticator's secrets)."""
    prf = results.get("prf", {})
    if "results" in prf:
        results = {**results, "prf": {**prf, "results": {name: f"{len(b64url_decode(value))} bytes"
                                                         for name, value in prf["results"].items()}}}
    return results


def registered(platform, extensions, selection=None, capabilities=ALL):
    only_key(platform, capabilities)
    response = register(creation(extensions, selection), ORIGIN)
    assert json.loads(json.dumps(response)) == response
    return response


# inputs at registration, the key's extensions, residentKey, and Chromium's clientExtensionResults
REGISTRATION = {
    "prf": ({"prf": {}}, ALL, REQUIRED, {"prf": {"enabled": True}}),
    "prf, without": ({"prf": {}}, NONE, REQUIRED, {"prf": {"enabled": False}}),
    "prf eval": ({"prf": {"eval": {"first": b64(b"one"), "second": b64(b"two")}}}, ALL, DISCOURAGED,
                 {"prf": {"enabled": True, "results": {"first": "32 bytes", "second": "32 bytes"}}}),
    "prf eval first only": ({"prf": {"eval": {"first": b64(b"one")}}}, ALL, REQUIRED,
                            {"prf": {"enabled": True, "results": {"first": "32 bytes"}}}),
    "prf eval, without": ({"prf": {"eval": {"first": b64(b"one")}}}, NONE, REQUIRED, {"prf": {"enabled": False}}),
    "hmacCreateSecret": ({"hmacCreateSecret": True}, ALL, REQUIRED, {"hmacCreateSecret": True}),
    "hmacCreateSecret, without": ({"hmacCreateSecret": True}, NONE, REQUIRED, {"hmacCreateSecret": False}),
    "hmacCreateSecret false": ({"hmacCreateSecret": False}, ALL, REQUIRED, {}),
    "prf and hmacCreateSecret": ({"prf": {}, "hmacCreateSecret": True}, ALL, DISCOURAGED,
                                 {"hmacCreateSecret": True, "prf": {"enabled": True}}),
    "prf and hmacCreateSecret, without": ({"prf": {}, "hmacCreateSecret": True}, NONE, DISCOURAGED,
                                          {"hmacCreateSecret": False, "prf": {"enabled": False}}),
    "largeBlob preferred": ({"largeBlob": {"support": "preferred"}}, ALL, REQUIRED, {"largeBlob": {"supported": True}}),
    "largeBlob required": ({"largeBlob": {"support": "required"}}, ALL, REQUIRED, {"largeBlob": {"supported": True}}),
    "largeBlob {}": ({"largeBlob": {}}, ALL, REQUIRED, {"largeBlob": {"supported": True}}),
    "largeBlob, non-discoverable": ({"largeBlob": {"support": "preferred"}}, ALL, DISCOURAGED,
                                    {"largeBlob": {"supported": False}}),
    "largeBlob, without": ({"largeBlob": {"support": "preferred"}}, NONE, REQUIRED, {"largeBlob": {"supported": False}}),
    "credBlob": ({"credBlob": b64(bytes(32))}, ALL, DISCOURAGED, {"credBlob": True}),
    "credBlob empty": ({"credBlob": ""}, ALL, REQUIRED, {"credBlob": True}),
    "credBlob of 33 bytes": ({"credBlob": b64(bytes(33))}, ALL, REQUIRED, {"credBlob": False}),
    "credBlob, without": ({"credBlob": b64(b"x")}, NONE, REQUIRED, {"credBlob": False}),
    "minPinLength": ({"minPinLength": True}, ALL, REQUIRED, {}),
    "minPinLength, without": ({"minPinLength": True}, NONE, REQUIRED, {}),
    "credentialProtectionPolicy": ({"credentialProtectionPolicy": "userVerificationOptionalWithCredentialIDList"},
                                   ALL, DISCOURAGED, {}),
    "getCredBlob at registration": ({"getCredBlob": True}, ALL, REQUIRED, {}),
    "all of them": ({"credProps": True, "prf": {}, "largeBlob": {"support": "preferred"}, "credBlob": b64(b"b"),
                     "minPinLength": True, "hmacCreateSecret": True}, ALL, REQUIRED,
                    {"credBlob": True, "credProps": {"rk": True}, "hmacCreateSecret": True,
                     "largeBlob": {"supported": True}, "prf": {"enabled": True}}),
    "all of them, without": ({"credProps": True, "prf": {}, "largeBlob": {"support": "preferred"},
                              "credBlob": b64(b"b"), "minPinLength": True, "hmacCreateSecret": True}, NONE, REQUIRED,
                             {"credBlob": False, "credProps": {"rk": True}, "hmacCreateSecret": False,
                              "largeBlob": {"supported": False}, "prf": {"enabled": False}}),
}


@pytest.mark.parametrize("extensions, capabilities, selection, results", REGISTRATION.values(), ids=REGISTRATION)
def test_registration_results_are_chromiums(platform, extensions, capabilities, selection, results):
    response = registered(platform, extensions, selection, capabilities)
    assert shape(response["clientExtensionResults"]) == results
    # In Chromium's order, which is WebIDL's: members sorted.
    assert list(response["clientExtensionResults"]) == sorted(results)


# credProps: Chromium knows rk where it was asked for, where the key cannot make a discoverable
# credential, or from a CTAP 2.1 key; a CTAP 2.0 key asked for none may have made one ({}).
CRED_PROPS = {
    "CTAP 2.1 key, discouraged": (ALL, {}, DISCOURAGED, {"rk": False}),
    "CTAP 2.1 key, absent": (("credProtect",), {}, {}, {"rk": False}),
    "CTAP 2.1 key, preferred": (ALL, {}, {"residentKey": "preferred"}, {"rk": True}),
    "CTAP 2.0 key, discouraged": (NONE, {}, DISCOURAGED, {}),
    "CTAP 2.0 key with prf, absent": (("prf",), {}, {}, {}),
    "CTAP 2.0 key, requireResidentKey under residentKey discouraged": (
        NONE, {}, {"residentKey": "discouraged", "requireResidentKey": True}, {}),
    "CTAP 2.0 key, requireResidentKey": (NONE, {}, {"requireResidentKey": True}, {"rk": True}),
    "CTAP 2.0 key, preferred": (NONE, {}, {"residentKey": "preferred"}, {"rk": True}),
    "CTAP 2.0 key without resident keys, preferred": (NONE, {"resident_keys": False}, {"residentKey": "preferred"},
                                                      {"rk": False}),
    "CTAP 2.0 key without resident keys, discouraged": (NONE, {"resident_keys": False}, DISCOURAGED, {"rk": False}),
}


@pytest.mark.parametrize("capabilities, key, selection, rk", CRED_PROPS.values(), ids=CRED_PROPS)
def test_cred_props_is_chromiums(platform, capabilities, key, selection, rk):
    only_key(platform, capabilities, **key)
    response = register(creation({"credProps": True}, selection), ORIGIN)
    assert response["clientExtensionResults"] == {"credProps": rk}


def signed_in(platform, registration_extensions, extensions, capabilities=ALL, selection=None, allow=True):
    made = registered(platform, registration_extensions, selection, capabilities)
    response = authenticate(request(extensions, [b64url_decode(made["rawId"])] if allow else []), ORIGIN)
    assert json.loads(json.dumps(response)) == response
    return response["clientExtensionResults"]


PRF_EVAL = {"eval": {"first": b64(b"salt1"), "second": b64(b"salt2")}}
# at registration, at sign-in, the key's extensions, and Chromium's clientExtensionResults at sign-in
ASSERTION = {
    "prf eval": ({"prf": {}}, {"prf": PRF_EVAL}, ALL, {"prf": {"results": {"first": "32 bytes", "second": "32 bytes"}}}),
    "prf eval first": ({"prf": {}}, {"prf": {"eval": {"first": ""}}}, ALL, {"prf": {"results": {"first": "32 bytes"}}}),
    "prf without eval": ({"prf": {}}, {"prf": {}}, ALL, {"prf": {}}),
    "prf, credential made without it": ({}, {"prf": PRF_EVAL}, ALL, {"prf": {}}),
    "prf, key without it": ({"prf": {}}, {"prf": PRF_EVAL}, NONE, {"prf": {}}),
    "getCredBlob": ({"credBlob": b64(b"cred blob value")}, {"getCredBlob": True}, ALL,
                    {"getCredBlob": b64(b"cred blob value")}),
    "getCredBlob, none stored": ({}, {"getCredBlob": True}, ALL, {"getCredBlob": ""}),
    "getCredBlob, key without it": ({"credBlob": b64(b"x")}, {"getCredBlob": True}, NONE, {"getCredBlob": ""}),
    "getCredBlob false": ({"credBlob": b64(b"x")}, {"getCredBlob": False}, ALL, {}),
    "largeBlob read, nothing written": ({"largeBlob": {"support": "required"}}, {"largeBlob": {"read": True}}, ALL,
                                        {"largeBlob": {}}),
    "largeBlob write": ({"largeBlob": {"support": "required"}}, {"largeBlob": {"write": b64(b"blob")}}, ALL,
                        {"largeBlob": {"written": True}}),
    "largeBlob write, credential made without it": ({}, {"largeBlob": {"write": b64(b"blob")}}, ALL,
                                                    {"largeBlob": {"written": False}}),
    "largeBlob write, key without it": ({}, {"largeBlob": {"write": b64(b"blob")}}, NONE,
                                        {"largeBlob": {"written": False}}),
    "largeBlob read, key without it": ({}, {"largeBlob": {"read": True}}, NONE, {"largeBlob": {}}),
    "largeBlob read false": ({"largeBlob": {}}, {"largeBlob": {"read": False}}, ALL, {}),
    "appid, a credential not U2F's": ({}, {"appid": ""}, ALL, {"appid": False}),
    "ignored at sign-in": ({}, {"credBlob": "AA", "hmacCreateSecret": True, "minPinLength": True,
                                "appidExclude": ORIGIN, "credentialProtectionPolicy": "bogus"}, ALL, {}),
    "all of them, key without them": ({"prf": {}}, {"prf": PRF_EVAL, "getCredBlob": True,
                                                    "largeBlob": {"read": True}, "appid": ORIGIN}, NONE,
                                      {"appid": False, "getCredBlob": "", "largeBlob": {}, "prf": {}}),
}


@pytest.mark.parametrize("registration, extensions, capabilities, results", ASSERTION.values(), ids=ASSERTION)
def test_sign_in_results_are_chromiums(platform, registration, extensions, capabilities, results):
    answered = signed_in(platform, registration, extensions, capabilities)
    assert shape(answered) == results
    assert list(answered) == sorted(results)


def test_large_blob_written_is_read_back_from_that_credential_only(platform):
    only_key(platform, ALL)
    ids = [b64url_decode(register(creation({"largeBlob": {"support": "required"}}, user_id=user), ORIGIN)["rawId"])
           for user in (b"user-1", b"user-2")]
    written = authenticate(request({"largeBlob": {"write": b64(b"a large blob")}}, ids[:1]), ORIGIN)
    assert written["clientExtensionResults"] == {"largeBlob": {"written": True}}
    read = [authenticate(request({"largeBlob": {"read": True}}, [cid]), ORIGIN)["clientExtensionResults"]
            for cid in ids]
    assert read == [{"largeBlob": {"blob": b64(b"a large blob")}}, {"largeBlob": {}}]
    # An empty blob is written, and reads as none (Chromium: written true, then largeBlob {}).
    assert authenticate(request({"largeBlob": {"write": ""}}, ids[:1]), ORIGIN)["clientExtensionResults"] == \
        {"largeBlob": {"written": True}}
    assert authenticate(request({"largeBlob": {"read": True}}, ids[:1]), ORIGIN)["clientExtensionResults"] == \
        {"largeBlob": {}}


@pytest.mark.parametrize("blob, written", [
    (bytes(2048), True),  # twice the authenticator's storage, but it is stored compressed
    (b"sign-in settings " * 120, True),
    (random.Random(7).randbytes(2048), False),  # Chromium: written false for 2048 random bytes
    (random.Random(7).randbytes(1000), False),  # raw it would fit; DEFLATE's few bytes more do not
], ids=["zeros", "text", "random 2048", "random 1000"])
def test_a_large_blob_is_stored_compressed(platform, blob, written):
    only_key(platform, ALL)
    [credential_id] = [b64url_decode(register(creation({"largeBlob": {"support": "required"}}), ORIGIN)["rawId"])]
    answered = authenticate(request({"largeBlob": {"write": b64(blob)}}, [credential_id]), ORIGIN)
    assert answered["clientExtensionResults"] == {"largeBlob": {"written": written}}
    read = authenticate(request({"largeBlob": {"read": True}}, [credential_id]), ORIGIN)["clientExtensionResults"]
    assert read == ({"largeBlob": {"blob": b64(blob)}} if written else {"largeBlob": {}})
    if written:
        row = platform.credential(credential_id)
        assert (len(row["large_blob"]) < len(blob), row["large_blob_original_size"]) == (True, len(blob))


@pytest.mark.parametrize("stored, original_size", [
    (b"not deflate at all", 18),  # as stored before blobs were compressed
    (zlib.compress(b"a blob")[2:-4][:-1], 6),  # cut short
    (zlib.compress(b"a blob")[2:-4], 7),  # inflates to another size than its origSize
], ids=["not DEFLATE", "cut short", "another size"])
def test_a_large_blob_that_does_not_inflate_to_its_size_reads_as_none(platform, stored, original_size):
    only_key(platform, ALL)
    credential_id = b64url_decode(register(creation({"largeBlob": {"support": "required"}}), ORIGIN)["rawId"])
    row = platform.credentials(include_private_keys=True)[0]
    platform.remove_credential(credential_id)
    platform.add_credential(row["rp_id"], credential_id, row["private_key"], row["user_handle"], resident=True,
                            authenticator=row["authenticator"], large_blob=stored,
                            large_blob_original_size=original_size)
    read = authenticate(request({"largeBlob": {"read": True}}, [credential_id]), ORIGIN)["clientExtensionResults"]
    assert read == {"largeBlob": {}}


# --- PRF: what the outputs do ------------------------------------------------------------------------------

def prf_first(credential_id, extensions, user_verification="preferred"):
    response = authenticate(request({"prf": extensions}, [credential_id], user_verification), ORIGIN)
    return b64url_decode(response["clientExtensionResults"]["prf"]["results"]["first"])


def test_prf_outputs_are_stable_per_credential_and_input(platform):
    only_key(platform, ALL)
    ids = [b64url_decode(register(creation({"prf": {}}, user_id=user), ORIGIN)["rawId"]) for user in (b"a", b"b")]
    one = {"eval": {"first": b64(b"one")}}
    assert prf_first(ids[0], one) == prf_first(ids[0], one)
    assert prf_first(ids[0], one) != prf_first(ids[0], {"eval": {"first": b64(b"two")}})
    assert prf_first(ids[0], one) != prf_first(ids[1], one)
    # What registration evaluates is what sign-in evaluates (Chromium: the same).
    made = register(creation({"prf": one}, user_id=b"c"), ORIGIN)
    at_registration = b64url_decode(made["clientExtensionResults"]["prf"]["results"]["first"])
    assert at_registration == prf_first(b64url_decode(made["rawId"]), one)


def test_eval_by_credential_is_evaluated_for_the_credential_that_signs(platform):
    only_key(platform, ALL)
    ids = [b64url_decode(register(creation({"prf": {}}, user_id=user), ORIGIN)["rawId"]) for user in (b"a", b"b")]
    mine, theirs = {"first": b64(b"mine")}, {"first": b64(b"theirs")}
    by_credential = {"eval": {"first": b64(b"everyone")}, "evalByCredential": {b64(ids[0]): mine}}
    for credential_id, expected in ((ids[0], mine), (ids[1], {"first": b64(b"everyone")})):
        response = authenticate(request({"prf": by_credential}, ids), ORIGIN,
                                credential_id=credential_id)
        first = b64url_decode(response["clientExtensionResults"]["prf"]["results"]["first"])
        assert first == prf_first(credential_id, {"eval": expected})
    assert prf_first(ids[0], {"eval": mine}) != prf_first(ids[0], {"eval": theirs})


def test_prf_outputs_with_user_verification_differ_from_those_without(platform):
    # hmac-secret keeps one secret for ceremonies with user verification and one for those without.
    only_key(platform, ALL)
    credential_id = b64url_decode(register(creation({"prf": {}}, DISCOURAGED | {"userVerification": "discouraged"}),
                                           ORIGIN)["rawId"])
    one = {"eval": {"first": b64(b"one")}}
    verified = prf_first(credential_id, one, "required")
    platform.set_user_verified(False)
    unverified = prf_first(credential_id, one, "discouraged")
    assert verified != unverified
    assert prf_first(credential_id, one, "discouraged") == unverified


_DECRYPT_ELSEWHERE = """
import base64, json, sys
import _webauthn_platform as platform
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from fido2.server import Fido2Server
from fido2.webauthn import AuthenticatorData, PublicKeyCredentialRpEntity, PublicKeyCredentialUserEntity
from webauthn import generate_registration_options, options_to_json, verify_registration_response
from webauthn.helpers.structs import AuthenticatorSelectionCriteria, ResidentKeyRequirement
from quillet_webauthn import authenticate
held, options, sealed = json.load(sys.stdin)
platform.reset()
for present in platform.authenticators():
    platform.remove_authenticator(present["id"])
key = platform.add_authenticator("usb", extensions=("prf",))
platform.add_credential(held["rp_id"], base64.b64decode(held["credential_id"]), base64.b64decode(held["private_key"]),
                        user_handle=base64.b64decode(held["user_handle"]), resident=held["resident"], authenticator=key,
                        hmac_secret=held["hmac_secret"])
response = authenticate(options, "https://example.com")
first = response["clientExtensionResults"]["prf"]["results"]["first"]
secret = base64.urlsafe_b64decode(first + "=" * (-len(first) % 4))
nonce, data = base64.b64decode(sealed["nonce"]), base64.b64decode(sealed["data"])
print(AESGCM(secret).decrypt(nonce, data, b"vault").decode())
"""


def test_a_prf_key_encrypts_here_and_decrypts_in_another_process_with_the_exported_credential(platform):
    only_key(platform, ("prf",))
    credential_id = b64url_decode(register(creation({"prf": {}}), ORIGIN)["rawId"])
    options = request({"prf": {"eval": {"first": b64(b"vault key")}}}, [credential_id])
    secret = b64url_decode(authenticate(options, ORIGIN)["clientExtensionResults"]["prf"]["results"]["first"])
    nonce = os.urandom(12)
    sealed = AESGCM(secret).encrypt(nonce, b"the vault's contents", b"vault")
    [held] = platform.credentials(include_private_keys=True)
    exported = {"rp_id": held["rp_id"], "resident": held["resident"], "hmac_secret": held["hmac_secret"],
                **{name: base64.b64encode(held[name]).decode() for name in ("credential_id", "private_key",
                                                                             "user_handle")}}
    message = json.dumps([exported, options, {"nonce": base64.b64encode(nonce).decode(),
                                              "data": base64.b64encode(sealed).decode()}])
    elsewhere = subprocess.run([sys.executable, "-c", _DECRYPT_ELSEWHERE], input=message, capture_output=True,
                               text=True, timeout=60, check=False)
    assert elsewhere.returncode == 0, elsewhere.stderr
    assert elsewhere.stdout.strip() == "the vault's contents"


# --- appid / appidExclude: a credential a U2F-era registration left ------------------------------------------

APPID = "https://example.com/app.json"


def u2f_credential(platform):
    """A credential registered under the AppID, as a U2F registration left it (its rp id the AppID)."""
    private_key = ec.generate_private_key(ec.SECP256R1()).private_bytes(
        serialization.Encoding.DER, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())
    key = only_key(platform, ALL)
    platform.add_credential(APPID, b"u2f credential", private_key, authenticator=key)
    return b"u2f credential"


def test_a_credential_registered_under_the_appid_signs_when_the_options_name_it(platform):
    credential_id = u2f_credential(platform)
    response = authenticate(request({"appid": APPID}, [credential_id]), ORIGIN)
    assert response["clientExtensionResults"] == {"appid": True}
    assert response["authenticatorAttachment"] == "cross-platform"  # the key that holds it, as Chromium says
    assert b64url_decode(response["response"]["authenticatorData"])[:32] == hashlib.sha256(APPID.encode()).digest()
    with pytest.raises(NotFoundError):  # Chromium: not found without the appid (TIMEOUT)
        authenticate(request({}, [credential_id]), ORIGIN)


@pytest.mark.parametrize("appid_exclude, excluded", [(APPID, True), (None, False), ("https://example.com/other", False)])
def test_appid_exclude_excludes_a_credential_registered_under_the_appid(platform, appid_exclude, excluded):
    credential_id = u2f_credential(platform)
    options = creation({"appidExclude": appid_exclude} if appid_exclude else {})
    options["excludeCredentials"] = [{"type": "public-key", "id": b64(credential_id)}]
    if not excluded:
        assert register(options, ORIGIN)["clientExtensionResults"] == {}  # Chromium: no appidExclude member
        return
    with pytest.raises(CredentialExistsError):  # Chromium: InvalidStateError
        register(options, ORIGIN)
    assert len(platform.credentials()) == 1


# --- a real platform, to which _webauthn passes no extension -------------------------------------------------

@pytest.fixture
def real_platform(platform, monkeypatch):
    monkeypatch.setattr(ceremonies, "virtual_platform", lambda: None)
    return platform


def test_on_a_real_platform_extensions_are_answered_as_by_an_authenticator_without_them(real_platform):
    made = register(creation({"prf": {}, "largeBlob": {}, "credBlob": "AA", "hmacCreateSecret": True,
                              "credProps": True}, DISCOURAGED), ORIGIN)
    assert made["clientExtensionResults"] == {"credBlob": False, "credProps": {}, "hmacCreateSecret": False,
                                              "largeBlob": {"supported": False}, "prf": {"enabled": False}}
    signed = authenticate(request({"prf": PRF_EVAL, "getCredBlob": True, "largeBlob": {"read": True}},
                                  [b64url_decode(made["rawId"])]), ORIGIN)
    assert signed["clientExtensionResults"] == {"getCredBlob": "", "largeBlob": {}, "prf": {}}


@pytest.mark.parametrize("extensions", [
    {"largeBlob": {"support": "required"}},
    {"credentialProtectionPolicy": "userVerificationOptionalWithCredentialIDList",
     "enforceCredentialProtectionPolicy": True}])
def test_on_a_real_platform_what_needs_an_extension_is_refused(real_platform, extensions):
    with pytest.raises(NotSupportedError, match="passes no extension"):
        register(creation(extensions, DISCOURAGED), ORIGIN)
    assert real_platform.credentials() == []


# --- credProtect, as the authenticator applies it --------------------------------------------------------------

def test_a_credential_that_requires_user_verification_does_not_sign_without_it(platform):
    only_key(platform, ALL)
    made = register(creation({"credentialProtectionPolicy": "userVerificationRequired"},
                             REQUIRED | {"userVerification": "required"}), ORIGIN)
    credential_id = b64url_decode(made["rawId"])
    assert authenticate(request({}, [credential_id], "discouraged"), ORIGIN)["rawId"] == made["rawId"]
    platform.set_user_verified(False)
    with pytest.raises(CeremonyError) as raised:  # Chromium: TIMEOUT
        authenticate(request({}, [credential_id], "discouraged"), ORIGIN)
    assert raised.value.dom_exception == "NotAllowedError"


def test_a_credential_that_needs_its_id_is_not_found_by_an_empty_allow_list_without_verification(platform):
    only_key(platform, ALL)
    made = register(creation({"credentialProtectionPolicy": "userVerificationOptionalWithCredentialIDList"}),
                    ORIGIN)
    platform.set_user_verified(False)
    with pytest.raises(NotFoundError):
        authenticate(request({}, [], "discouraged"), ORIGIN)
    assert authenticate(request({}, [b64url_decode(made["rawId"])], "discouraged"), ORIGIN)["rawId"] == made["rawId"]


def test_an_enforced_policy_goes_only_to_an_authenticator_with_cred_protect(platform):
    only_key(platform, ("prf",))
    with pytest.raises(CancelledError) as raised:  # Chromium: TIMEOUT
        register(creation({"credentialProtectionPolicy": "userVerificationOptionalWithCredentialIDList",
                           "enforceCredentialProtectionPolicy": True}), ORIGIN)
    assert raised.value.code is HResult.ERROR_TIMEOUT
    # Not enforced, it registers without one (Chromium: registers, no credProtect in the authenticator data).
    assert register(creation({"credentialProtectionPolicy": "userVerificationOptionalWithCredentialIDList"}),
                    ORIGIN)["clientExtensionResults"] == {}


# --- the forms relying-party libraries send ---------------------------------------------------------------------

def test_fido2s_server_options_with_extensions_in_bytes(platform):
    server = Fido2Server(PublicKeyCredentialRpEntity(id=RP, name="Example"))
    options, state = server.register_begin(
        PublicKeyCredentialUserEntity(id=b"user-1", name="alice", display_name="Alice"),
        resident_key_requirement="required", authenticator_attachment="cross-platform",
        extensions={"credProps": True, "prf": {"eval": {"first": b"salt"}}, "largeBlob": {"support": "preferred"},
                    "credBlob": b"blob"})
    made = register(dict(options), ORIGIN)
    assert shape(made["clientExtensionResults"]) == {
        "credBlob": True, "credProps": {"rk": True}, "largeBlob": {"supported": True},
        "prf": {"enabled": True, "results": {"first": "32 bytes"}}}
    held = server.register_complete(state, made).credential_data
    options, state = server.authenticate_begin([held], extensions={
        "prf": {"evalByCredential": {b64(held.credential_id): {"first": b"salt"}}}, "getCredBlob": True})
    signed = authenticate(dict(options), ORIGIN)
    server.authenticate_complete(state, [held], signed)
    assert signed["clientExtensionResults"] == {"getCredBlob": b64(b"blob"), "prf": {
        "results": {"first": made["clientExtensionResults"]["prf"]["results"]["first"]}}}


def test_py_webauthns_json_with_extensions_added(platform):
    # py_webauthn's options have no extensions member: an app adds it to the JSON text, in base64url.
    options = json.loads(options_to_json(generate_registration_options(
        rp_id=RP, rp_name="Example", user_name="alice", user_id=b"user-1",
        authenticator_selection=AuthenticatorSelectionCriteria(resident_key=ResidentKeyRequirement.REQUIRED))))
    options["extensions"] = {"prf": {"eval": {"first": b64(b"salt")}}, "hmacCreateSecret": True}
    made = register(json.dumps(options), ORIGIN)
    verify_registration_response(credential=made, expected_challenge=b64url_decode(options["challenge"]),
                                 expected_rp_id=RP, expected_origin=ORIGIN)
    assert shape(made["clientExtensionResults"]) == {"hmacCreateSecret": True,
                                                     "prf": {"enabled": True, "results": {"first": "32 bytes"}}}


def authenticator_extensions(response):
    return AuthenticatorData(b64url_decode(response["response"]["authenticatorData"])).extensions or {}


# the options, and the credProtect the authenticator data reports (Chromium, CTAP 2.1 key with UV)
PROTECTION = {
    "discoverable, verification preferred": ({}, {"residentKey": "required", "userVerification": "preferred"}, 3),
    "discoverable, verification absent": ({}, REQUIRED, 3),
    "discoverable, verification required": ({}, REQUIRED | {"userVerification": "required"}, 2),
    "discoverable, verification discouraged": ({}, REQUIRED | {"userVerification": "discouraged"}, 2),
    "discoverable preferred": ({}, {"residentKey": "preferred"}, 2),
    "non-discoverable": ({}, DISCOURAGED, None),
    "userVerificationOptional": ({"credentialProtectionPolicy": "userVerificationOptional"}, REQUIRED, 1),
    "WithCredentialIDList, non-discoverable": (
        {"credentialProtectionPolicy": "userVerificationOptionalWithCredentialIDList"}, DISCOURAGED, 2),
}


@pytest.mark.parametrize("extensions, selection, level", PROTECTION.values(), ids=PROTECTION)
def test_the_protection_asked_for_is_chromiums_default_where_the_options_name_none(platform, extensions, selection,
                                                                                  level):
    response = registered(platform, extensions, selection)
    assert authenticator_extensions(response).get("credProtect") == level
    assert response["clientExtensionResults"] == {}


def test_a_cred_blob_over_the_authenticators_limit_is_not_sent(platform):
    # Chromium: credBlob false, and no credBlob output in the authenticator data.
    response = registered(platform, {"credBlob": b64(bytes(33))}, DISCOURAGED)
    assert response["clientExtensionResults"] == {"credBlob": False}
    assert "credBlob" not in authenticator_extensions(response)
    assert platform.credentials()[0]["cred_blob"] is None
