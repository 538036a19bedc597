"""A relying party's own test suite, written as its developers would write
it with quillet_webauthn: the `webauthn_platform` fixture (from the
installed pytest plugin) and `register` / `authenticate` stand in for the
browser and the user. Nothing here comes from this project's conftest."""

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from fido2 import cbor
from fido2.cose import ES256
from fido2.server import Fido2Server
from fido2.webauthn import PublicKeyCredentialRpEntity, PublicKeyCredentialUserEntity
from webauthn import (
    generate_authentication_options,
    generate_registration_options,
    options_to_json,
    verify_authentication_response,
    verify_registration_response,
)
from webauthn.helpers.exceptions import InvalidAuthenticationResponse, InvalidRegistrationResponse
from webauthn.helpers.structs import PublicKeyCredentialDescriptor, UserVerificationRequirement

import quillet_webauthn
from quillet_webauthn import authenticate, register

RP_ID = "shop.example"
ORIGIN = "https://shop.example"


class Shop:
    """The relying party under test: py_webauthn on the server side, one
    stored credential per user, sign counts checked against cloning."""

    def __init__(self, user_verification=UserVerificationRequirement.REQUIRED):
        self.user_verification = user_verification
        self.credentials = {}  # user name -> (credential id, public key, sign count)
        self.pending = {}

    def registration_options(self, user):
        options = generate_registration_options(rp_id=RP_ID, rp_name="Shop", user_name=user)
        self.pending[user] = options.challenge
        return options_to_json(options)

    def finish_registration(self, user, response):
        verified = verify_registration_response(
            credential=response, expected_challenge=self.pending.pop(user), expected_rp_id=RP_ID,
            expected_origin=ORIGIN, require_user_verification=self.user_verification == "required")
        self.credentials[user] = (verified.credential_id, verified.credential_public_key, verified.sign_count)

    def login_options(self, user):
        credential_id = self.credentials[user][0]
        options = generate_authentication_options(
            rp_id=RP_ID, allow_credentials=[PublicKeyCredentialDescriptor(id=credential_id)],
            user_verification=self.user_verification)
        self.pending[user] = options.challenge
        return options_to_json(options)

    def finish_login(self, user, response):
        credential_id, public_key, sign_count = self.credentials[user]
        verified = verify_authentication_response(
            credential=response, expected_challenge=self.pending.pop(user), expected_rp_id=RP_ID,
            expected_origin=ORIGIN, credential_public_key=public_key, credential_current_sign_count=sign_count,
            require_user_verification=self.user_verification == "required")
        self.credentials[user] = (credential_id, public_key, verified.new_sign_count)
        return verified.new_sign_count


@pytest.fixture
def shop():
    return Shop()


def sign_up(shop, user="alice"):
    shop.finish_registration(user, register(shop.registration_options(user), ORIGIN))


def log_in(shop, user="alice"):
    return shop.finish_login(user, authenticate(shop.login_options(user), ORIGIN))


# --- py_webauthn ----------------------------------------------------------------------------------

def test_sign_up_then_log_in(webauthn_platform, shop):
    sign_up(shop)
    assert log_in(shop) == 1
    assert log_in(shop) == 2


def test_a_response_for_another_origin_is_rejected(webauthn_platform, shop):
    options = shop.registration_options("alice")
    with pytest.raises(InvalidRegistrationResponse, match="origin"):
        shop.finish_registration("alice", register(options, "https://login.shop.example"))


def test_a_replayed_login_is_rejected(webauthn_platform, shop):
    sign_up(shop)
    response = authenticate(shop.login_options("alice"), ORIGIN)
    shop.finish_login("alice", response)
    shop.pending["alice"] = b"fresh challenge"
    with pytest.raises(InvalidAuthenticationResponse, match="challenge"):
        shop.finish_login("alice", response)


def test_a_seeded_credential_with_a_known_key_logs_in(webauthn_platform, shop):
    key = ec.generate_private_key(ec.SECP256R1())
    public_key = cbor.encode(ES256.from_cryptography_key(key.public_key()))  # COSE, as py_webauthn stores it
    webauthn_platform.add_credential(RP_ID, b"known-credential", key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()),
        sign_count=10)
    shop.credentials["alice"] = (b"known-credential", public_key, 10)  # as the shop's database would hold it
    assert log_in(shop) == 11  # the signature verified with the key we seeded


def test_a_cloned_authenticator_is_rejected(webauthn_platform, shop):
    sign_up(shop)
    log_in(shop)
    log_in(shop)
    [credential] = webauthn_platform.credentials()
    webauthn_platform.set_sign_count(credential["credential_id"], 0)  # the clone's counter is behind
    with pytest.raises(InvalidAuthenticationResponse, match="sign count"):
        log_in(shop)


@pytest.mark.parametrize("requirement, accepted", [
    (UserVerificationRequirement.REQUIRED, False),
    (UserVerificationRequirement.PREFERRED, True),
])
def test_a_user_who_is_present_but_not_verified(webauthn_platform, requirement, accepted):
    shop = Shop(user_verification=requirement)
    sign_up(shop)
    webauthn_platform.set_user_verified(False)
    if accepted:
        assert log_in(shop) == 1
    else:
        with pytest.raises(InvalidAuthenticationResponse, match="verif"):
            log_in(shop)


def test_unverified_sign_up_is_rejected_where_verification_is_required(webauthn_platform, shop):
    webauthn_platform.set_user_verified(False)
    with pytest.raises(InvalidRegistrationResponse, match="verif"):
        sign_up(shop)


def test_the_user_cancels(webauthn_platform, shop):
    sign_up(shop)
    webauthn_platform.set_user_response("cancel")
    with pytest.raises(quillet_webauthn.CancelledError) as cancelled:
        log_in(shop)
    assert cancelled.value.hresult == quillet_webauthn.HResult.ERROR_CANCELLED


def test_the_platform_fails(webauthn_platform, shop):
    webauthn_platform.fail_next("WebAuthNAuthenticatorMakeCredential")  # E_FAIL
    with pytest.raises(quillet_webauthn.PlatformError) as failed:
        sign_up(shop)
    assert failed.value.hresult == quillet_webauthn.HResult.E_FAIL
    assert "alice" not in shop.credentials


def test_a_deleted_passkey_is_not_found(webauthn_platform, shop):
    sign_up(shop)
    webauthn_platform.remove_all_credentials()
    with pytest.raises(quillet_webauthn.NotFoundError):
        log_in(shop)


# --- fido2's Fido2Server --------------------------------------------------------------------------

@pytest.fixture
def server():
    return Fido2Server(PublicKeyCredentialRpEntity(id=RP_ID, name="Shop"))


def test_fido2_sign_up_then_log_in(webauthn_platform, server):
    options, state = server.register_begin(PublicKeyCredentialUserEntity(id=b"user-1", name="alice", display_name="Alice"),
                                           user_verification="required")
    credential = server.register_complete(state, register(dict(options), ORIGIN)).credential_data

    options, state = server.authenticate_begin([credential], user_verification="required")
    used = server.authenticate_complete(state, [credential], authenticate(dict(options), ORIGIN))
    assert used.credential_id == credential.credential_id


def test_fido2_passkey_login_without_an_allow_list(webauthn_platform, server):
    options, state = server.register_begin(PublicKeyCredentialUserEntity(id=b"user-1", name="alice", display_name="Alice"))
    credential = server.register_complete(state, register(options, ORIGIN)).credential_data

    options, state = server.authenticate_begin()  # empty allow list: the platform picks
    used = server.authenticate_complete(state, [credential], authenticate(options, ORIGIN))
    assert used.credential_id == credential.credential_id


def test_fido2_rejects_an_unverified_user_where_verification_is_required(webauthn_platform, server):
    options, state = server.register_begin(PublicKeyCredentialUserEntity(id=b"user-1", name="alice", display_name="Alice"))
    credential = server.register_complete(state, register(options, ORIGIN)).credential_data
    webauthn_platform.set_user_verified(False)
    options, state = server.authenticate_begin([credential], user_verification="required")
    with pytest.raises(ValueError, match="verif"):
        server.authenticate_complete(state, [credential], authenticate(options, ORIGIN))
