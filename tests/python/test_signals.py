"""The Signal API as Chromium checks and applies it: the dictionaries a page
passes (members, base64url, the rp id for the origin), then on every
authenticator a credential deleted, a user's unaccepted credentials
deleted (only theirs, discoverable or not), a user's names updated."""

import json

import pytest

import quillet_webauthn
from quillet_webauthn import (
    OptionsError,
    OriginError,
    authenticate,
    register,
    signal_all_accepted_credentials,
    signal_current_user_details,
    signal_unknown_credential,
)
from quillet_webauthn.wire import b64url_decode, b64url_encode

RP = "example.com"
ORIGIN = "https://example.com"
ALICE, BOB = b"alice-id", b"bob-id"


def creation(user_id, name, rp=RP, resident="required"):
    return {"rp": {"id": rp, "name": "Example"},
            "user": {"id": b64url_encode(user_id), "name": name, "displayName": name.title()},
            "challenge": b64url_encode(b"challenge"), "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
            "authenticatorSelection": {"residentKey": resident}}


@pytest.fixture
def held(webauthn_platform):
    """alice: discoverable on both authenticators and a non-discoverable one;
    bob: one; alice at another relying party."""
    def made(options, origin=ORIGIN, authenticator=None):
        return b64url_decode(register(options, origin, authenticator=authenticator)["rawId"])

    credentials = {
        "alice platform": made(creation(ALICE, "alice"), authenticator="internal-1"),
        "alice key": made(creation(ALICE, "alice"), authenticator="usb-2"),
        "alice not discoverable": made(creation(ALICE, "alice", resident="discouraged"), authenticator="usb-2"),
        "bob": made(creation(BOB, "bob"), authenticator="internal-1"),
        "alice elsewhere": made(creation(ALICE, "alice", rp="example.org"), "https://example.org", "internal-1"),
    }
    assert not webauthn_platform.credential(credentials["alice not discoverable"])["resident"]
    assert len(webauthn_platform.credentials()) == len(credentials)
    return credentials


def remaining(platform, held):
    ids = {row["credential_id"] for row in platform.credentials()}
    return {name for name, credential_id in held.items() if credential_id in ids}


def names(platform, held):
    return {name: (platform.credential(credential_id)["user_name"], platform.credential(credential_id)
                   ["user_display_name"]) for name, credential_id in held.items()}


EVERY = {"alice platform", "alice key", "alice not discoverable", "bob", "alice elsewhere"}


@pytest.mark.parametrize("signal, options, deleted", [
    pytest.param(signal_unknown_credential, lambda held: {"rpId": RP, "credentialId": b64url_encode(held["bob"])},
                 {"bob"}, id="unknown: that credential"),
    pytest.param(signal_unknown_credential,
                 lambda held: {"rpId": RP, "credentialId": b64url_encode(held["alice not discoverable"])},
                 {"alice not discoverable"}, id="unknown: a non-discoverable one too"),
    pytest.param(signal_unknown_credential, lambda held: {"rpId": RP, "credentialId": b64url_encode(b"nobody's")},
                 set(), id="unknown: one nobody holds"),
    pytest.param(signal_unknown_credential, lambda held: {"rpId": RP, "credentialId": ""}, set(),
                 id="unknown: an empty id"),
    pytest.param(signal_all_accepted_credentials,
                 lambda held: {"rpId": RP, "userId": b64url_encode(ALICE),
                               "allAcceptedCredentialIds": [b64url_encode(held["alice key"])]},
                 {"alice platform", "alice not discoverable"}, id="all accepted: the user's others"),
    pytest.param(signal_all_accepted_credentials,
                 lambda held: {"rpId": RP, "userId": b64url_encode(ALICE), "allAcceptedCredentialIds": []},
                 {"alice platform", "alice key", "alice not discoverable"}, id="all accepted: none"),
    pytest.param(signal_all_accepted_credentials,
                 lambda held: {"rpId": RP, "userId": b64url_encode(BOB),
                               "allAcceptedCredentialIds": [b64url_encode(held["bob"])]},
                 set(), id="all accepted: every one"),
    pytest.param(signal_all_accepted_credentials,
                 lambda held: {"rpId": RP, "userId": b64url_encode(b"carol"), "allAcceptedCredentialIds": []},
                 set(), id="all accepted: a user without credentials"),
])
def test_a_signal_deletes_what_chromium_deletes_and_nothing_else(webauthn_platform, held, signal, options, deleted):
    signal(options(held), ORIGIN)
    assert remaining(webauthn_platform, held) == EVERY - deleted


def test_a_signal_from_another_relying_partys_page_leaves_this_ones_credentials(webauthn_platform, held):
    signal_unknown_credential({"rpId": "example.org", "credentialId": b64url_encode(held["bob"])},
                              "https://example.org")
    signal_all_accepted_credentials({"rpId": "example.org", "userId": b64url_encode(ALICE),
                                     "allAcceptedCredentialIds": []}, "https://example.org")
    assert remaining(webauthn_platform, held) == EVERY - {"alice elsewhere"}


def test_a_registrable_parent_rp_id_is_another_relying_party(webauthn_platform):
    credential_id = b64url_decode(register(creation(ALICE, "alice", rp="login.example.com"),
                                           "https://login.example.com")["rawId"])
    signal_unknown_credential({"rpId": RP, "credentialId": b64url_encode(credential_id)}, "https://login.example.com")
    assert webauthn_platform.credential(credential_id) is not None


def test_current_user_details_rename_the_users_credentials_everywhere(webauthn_platform, held):
    before = names(webauthn_platform, held)
    signal_current_user_details(json.dumps({"rpId": RP, "userId": b64url_encode(ALICE), "name": "alice@new.example",
                                            "displayName": "Alice New"}), ORIGIN)
    after = names(webauthn_platform, held)
    renamed = {"alice platform", "alice key", "alice not discoverable"}
    assert {name for name in held if after[name] != before[name]} == renamed
    assert {after[name] for name in renamed} == {("alice@new.example", "Alice New")}
    signal_current_user_details({"rpId": RP, "userId": b64url_encode(ALICE), "name": "", "displayName": ""}, ORIGIN)
    assert names(webauthn_platform, held)["alice key"] == ("", "")


def test_a_deleted_credential_signs_in_no_more(webauthn_platform, held):
    signal_unknown_credential({"rpId": RP, "credentialId": b64url_encode(held["bob"])}, ORIGIN)
    with pytest.raises(quillet_webauthn.NotFoundError):
        authenticate({"challenge": "AAAA", "rpId": RP}, ORIGIN, user_handle=BOB)
    with pytest.raises(quillet_webauthn.NotFoundError):
        authenticate({"challenge": "AAAA", "rpId": RP, "allowCredentials": [
            {"type": "public-key", "id": b64url_encode(held["bob"])}]}, ORIGIN)


GOOD_ID = b64url_encode(b"credential")


@pytest.mark.parametrize("signal, options, error, dom_exception, words", [
    (signal_unknown_credential, {}, OptionsError, "TypeError", "options have no credentialId"),
    (signal_unknown_credential, {"credentialId": GOOD_ID}, OptionsError, "TypeError", "options have no rpId"),
    (signal_unknown_credential, {"rpId": RP, "credentialId": "a+b/"}, OptionsError, "TypeError",
     "Invalid base64url string for credentialId."),
    (signal_unknown_credential, {"rpId": RP, "credentialId": "YQ=="}, OptionsError, "TypeError",
     "Invalid base64url string for credentialId."),
    (signal_unknown_credential, {"rpId": "a.example.net", "credentialId": "a+b/"}, OptionsError, "TypeError",
     "Invalid base64url string"),  # the base64url first, then the rp id
    (signal_unknown_credential, {"rpId": "example.net", "credentialId": GOOD_ID}, OriginError, "SecurityError",
     "the relying-party id is neither the origin's host nor a registrable domain suffix of it"),
    (signal_unknown_credential, {"rpId": "com", "credentialId": GOOD_ID}, OriginError, "SecurityError",
     "public suffix"),
    (signal_unknown_credential, {"rpId": "EXAMPLE.com", "credentialId": GOOD_ID}, OriginError, "SecurityError",
     "lower case"),
    (signal_unknown_credential, "{", OptionsError, "SyntaxError", "options are not JSON"),
    (signal_all_accepted_credentials, {"rpId": RP, "userId": GOOD_ID}, OptionsError, "TypeError",
     "options have no allAcceptedCredentialIds"),
    (signal_all_accepted_credentials, {"rpId": RP, "userId": GOOD_ID, "allAcceptedCredentialIds": "x"},
     OptionsError, "TypeError", "allAcceptedCredentialIds must be a list"),
    (signal_all_accepted_credentials, {"rpId": RP, "userId": "a+b/", "allAcceptedCredentialIds": []},
     OptionsError, "TypeError", "Invalid base64url string for userId."),
    (signal_all_accepted_credentials, {"rpId": RP, "userId": GOOD_ID, "allAcceptedCredentialIds": ["!"]},
     OptionsError, "TypeError", "Invalid base64url string for allAcceptedCredentialIds."),
    (signal_all_accepted_credentials, {"rpId": "example.net", "userId": GOOD_ID, "allAcceptedCredentialIds": []},
     OriginError, "SecurityError", "registrable domain suffix"),
    (signal_current_user_details, {"rpId": RP, "userId": GOOD_ID, "name": "n"}, OptionsError, "TypeError",
     "options have no displayName"),
    (signal_current_user_details, {"rpId": RP, "userId": "a+b/", "name": "n", "displayName": "d"}, OptionsError,
     "TypeError", "Invalid base64url string for userId."),
    (signal_current_user_details, {"rpId": "example.net", "userId": GOOD_ID, "name": "n", "displayName": "d"},
     OriginError, "SecurityError", "registrable domain suffix"),
])
def test_a_signal_chromium_refuses_is_refused_and_changes_nothing(webauthn_platform, held, signal, options, error,
                                                                  dom_exception, words):
    before = webauthn_platform.credentials()
    with pytest.raises(error) as raised:
        signal(options, ORIGIN)
    assert raised.value.dom_exception == dom_exception
    assert words in str(raised.value)
    assert webauthn_platform.credentials() == before


def test_a_signal_on_localhost(webauthn_platform):
    credential_id = b64url_decode(register(creation(ALICE, "alice", rp="localhost"), "http://localhost:8000")["rawId"])
    signal_unknown_credential({"rpId": "localhost", "credentialId": b64url_encode(credential_id)},
                              "http://localhost:8000")
    assert webauthn_platform.credential(credential_id) is None
