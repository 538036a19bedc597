"""Passkey flows and the attachment, step by step in Chromium and in the kit:
discoverable registration and usernameless sign-in, credProps, the exclude
list, a user registered twice, a platform authenticator and a security key.
The kit's platform has the platform authenticator and a USB security key.
Chromium has both where only a registration runs; where a sign-in follows,
it has the one the case registers with: its virtual authenticators answer
without a touch, and one that holds no credential ends a sign-in at once
with NotAllowedError, where a user would touch the other."""

import pytest

from differential import b64url

OK = None
ORIGIN = "https://login.example.co.uk"
BOTH = ("internal", "usb")
PLATFORM = ("internal",)


def creation(user_id=b"user-1", selection=None, exclude=(), **changes):
    options = {"rp": {"name": "Example"}, "user": {"id": b64url(user_id), "name": "alice", "displayName": "Alice"},
               "challenge": b64url(b"challenge"), "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
               "authenticatorSelection": {"residentKey": "required", "authenticatorAttachment": "platform",
                                          **(selection or {})}}
    if exclude:
        options["excludeCredentials"] = [{"type": "public-key", "id": credential} for credential in exclude]
    return options | changes


def request(allow=(), **changes):
    options = {"challenge": b64url(b"sign in")}
    if allow:
        options["allowCredentials"] = [{"type": "public-key", "id": credential} for credential in allow]
    return options | changes


UNKNOWN = b64url(b"a credential nobody holds")


def test_usernameless_sign_in_returns_the_user_handle(differential):
    differential.start(ORIGIN, PLATFORM)
    differential.create(creation(user_id=b"\x00user\xff"), OK)
    differential.get(request(), OK)
    differential.get(lambda ids: request(allow=[ids[0]]), OK)


@pytest.mark.parametrize("resident_key", ["required", "preferred", "discouraged"])
def test_cred_props(differential, resident_key):
    differential.start(ORIGIN, BOTH)
    differential.create(creation(selection={"residentKey": resident_key}, extensions={"credProps": True}), OK)


@pytest.mark.parametrize("excluded", [
    pytest.param(lambda held: [held], id="the held one"),
    pytest.param(lambda held: [held, UNKNOWN], id="held first"),
    pytest.param(lambda held: [UNKNOWN, held], id="held last"),
])
def test_excluding_a_held_credential_registers_nothing(differential, excluded):
    differential.start(ORIGIN, PLATFORM)
    differential.create(creation(), OK)
    differential.create(lambda ids: creation(user_id=b"user-2", exclude=excluded(ids[0])), "InvalidStateError")
    # Still the first one only: a usernameless sign-in finds user-1.
    differential.get(request(), OK)


def test_excluding_an_unknown_credential_registers(differential):
    differential.start(ORIGIN, BOTH)
    differential.create(creation(exclude=[UNKNOWN]), OK)


def test_the_same_user_registered_again_replaces_the_first(differential):
    differential.start(ORIGIN, PLATFORM)
    differential.create(creation(), OK)
    differential.create(creation(), OK)
    differential.get(request(), OK)  # the second credential
    differential.get(lambda ids: request(allow=[ids[0]], timeout=1000), "NotAllowedError")


def test_an_unknown_credential_is_not_allowed(differential):
    differential.start(ORIGIN, PLATFORM)
    differential.create(creation(), OK)
    differential.get(request(allow=[UNKNOWN], timeout=1000), "NotAllowedError")


@pytest.mark.parametrize("attachment", ["platform", "cross-platform"])
def test_attachment_chooses_the_authenticator(differential, attachment):
    differential.start(ORIGIN, BOTH)
    differential.create(creation(selection={"authenticatorAttachment": attachment}), OK)


@pytest.mark.parametrize(("attachment", "authenticator"), [("platform", "internal"), ("cross-platform", "usb")])
def test_sign_in_with_each_attachment(differential, attachment, authenticator):
    differential.start(ORIGIN, (authenticator,))
    differential.create(creation(selection={"authenticatorAttachment": attachment}), OK)
    differential.get(lambda ids: request(allow=[ids[0]]), OK)
    differential.get(request(), OK)


@pytest.mark.parametrize("attestation", ["none", "direct"])
def test_a_security_key_under_attestation(differential, attestation):
    """Under "none" Chromium zeroes a security key's AAGUID; "direct" is
    compared without the attestation (the kit gives "none" by design)."""
    differential.start(ORIGIN, BOTH)
    differential.create(creation(selection={"authenticatorAttachment": "cross-platform"},
                                 attestation=attestation), OK)


@pytest.mark.parametrize("user_verification", ["required", "preferred", "discouraged"])
def test_user_verification(differential, user_verification):
    """UV is set either way: the kit always verifies (by design), and so do
    Chromium's virtual authenticators that can."""
    differential.start(ORIGIN, PLATFORM)
    differential.create(creation(selection={"userVerification": user_verification}), OK)
    differential.get(request(userVerification=user_verification), OK)


def test_no_security_key_present(differential, webauthn_platform):
    """Asked for a security key where there is none, Chromium waits for the
    options' time-out (its virtual environment does not clamp it) and the
    kit's platform finds none fitting: NotAllowedError on both sides."""
    differential.start(ORIGIN, ("internal",))
    webauthn_platform.remove_authenticator("usb-2")
    differential.create(creation(selection={"authenticatorAttachment": "cross-platform"}, timeout=300),
                        "NotAllowedError")


@pytest.mark.parametrize("selection", [
    pytest.param({"residentKey": "discouraged", "requireResidentKey": True}, id="residentKey over requireResidentKey"),
    pytest.param({"residentKey": "preferred", "requireResidentKey": False}, id="preferred over requireResidentKey false"),
    pytest.param({"requireResidentKey": True}, id="requireResidentKey alone"),
    pytest.param({"requireResidentKey": False}, id="requireResidentKey false alone"),
    pytest.param({"requireResidentKey": "false"}, id="requireResidentKey 'false' is true"),
])
def test_resident_key_on_a_security_key(differential, selection):
    """credProps tells what the security key made: residentKey decides
    where it is given, requireResidentKey only where it is not."""
    differential.start(ORIGIN, ("usb",))
    options = creation(extensions={"credProps": True})
    options["authenticatorSelection"] = {"authenticatorAttachment": "cross-platform", **selection}
    differential.create(options, OK)
