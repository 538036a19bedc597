"""Options as Chromium's WebIDL binding parses them
(`PublicKeyCredential.parseCreationOptionsFromJSON` and
`parseRequestOptionsFromJSON`) and as the kit parses them: taken with the
converted value, or refused with the same exception name. Each case also
states what Chromium does, so a change of the browser shows here first."""

import pytest

import quillet_webauthn
from differential import b64url, kit_outcome

USER = {"id": b64url(b"user-1"), "name": "alice", "displayName": "Alice"}
PARAMETERS = [{"type": "public-key", "alg": -7}]
CHALLENGE = b64url(b"a challenge of the relying party")
OK = None  # a credential, no error
DROP = object()


def creation(**changes):
    options = {"rp": {"name": "Example"}, "user": USER, "challenge": CHALLENGE, "pubKeyCredParams": PARAMETERS}
    options.update(changes)
    return {key: value for key, value in options.items() if value is not DROP}


def request(**changes):
    options = {"challenge": CHALLENGE}
    options.update(changes)
    return {key: value for key, value in options.items() if value is not DROP}


def descriptors(count, **member):
    return [{"type": "public-key", "id": b64url(index.to_bytes(4, "big")), **member} for index in range(count)]


CREATION_CASES = [
    # Required members.
    pytest.param(creation(user={"id": USER["id"], "name": "alice"}), "TypeError", id="no user.displayName"),
    pytest.param(creation(rp={}), "TypeError", id="no rp.name"),
    pytest.param(creation(rp=DROP), "TypeError", id="no rp"),
    pytest.param(creation(pubKeyCredParams=DROP), "TypeError", id="no pubKeyCredParams"),
    pytest.param(creation(challenge=DROP), "TypeError", id="no challenge"),
    pytest.param(creation(user={"name": "alice", "displayName": "Alice"}), "TypeError", id="no user.id"),
    pytest.param(creation(pubKeyCredParams=[{"alg": -7}]), "TypeError", id="a parameter without type"),
    pytest.param(creation(pubKeyCredParams=[{"type": "public-key"}]), "TypeError", id="a parameter without alg"),
    # Parameters: unknown types skipped, none left refused; an empty list is the browser's default.
    pytest.param(creation(pubKeyCredParams=[{"type": "password", "alg": -7}]), "NotSupportedError",
                 id="only unknown parameter types"),
    pytest.param(creation(pubKeyCredParams=[{"type": "password", "alg": -7}, *PARAMETERS]), OK,
                 id="an unknown parameter type beside ES256"),
    pytest.param(creation(pubKeyCredParams=[]), OK, id="no parameters: the default ES256 and RS256"),
    # WebIDL conversions: long, DOMString, boolean.
    pytest.param(creation(pubKeyCredParams=[{"type": "public-key", "alg": "-7"}]), OK, id="alg '-7'"),
    pytest.param(creation(pubKeyCredParams=[{"type": "public-key", "alg": -7.9}]), OK, id="alg -7.9"),
    pytest.param(creation(pubKeyCredParams=[{"type": "public-key", "alg": 4294967289}]), OK, id="alg 4294967289"),
    pytest.param(creation(user={**USER, "name": 5}), OK, id="user.name 5"),
    pytest.param(creation(user={**USER, "displayName": None}), OK, id="user.displayName null"),
    pytest.param(creation(authenticatorSelection={"requireResidentKey": "yes"}), OK, id="requireResidentKey 'yes'"),
    pytest.param(creation(hints=[5]), OK, id="hints [5]"),
    # Base64url: unpadded only.
    pytest.param(creation(challenge=CHALLENGE + "=="), "EncodingError", id="padded challenge"),
    pytest.param(creation(user={**USER, "id": "dXNlci0x=="}), "EncodingError", id="padded user.id"),
    pytest.param(creation(excludeCredentials=[{"type": "public-key", "id": "AAAAAA=="}]), "EncodingError",
                 id="padded excludeCredentials id"),
    pytest.param(creation(challenge="a+b/"), "EncodingError", id="base64 challenge"),
    pytest.param(creation(challenge=5), "EncodingError", id="challenge 5"),
    # Dictionaries and sequences.
    pytest.param(creation(excludeCredentials=descriptors(1, transports="usb")), "TypeError",
                 id="transports as a string"),
    pytest.param(creation(excludeCredentials=descriptors(1, transports=["usb", "carrier-pigeon"])), OK,
                 id="an unknown transport"),
    pytest.param(creation(authenticatorSelection="platform"), "TypeError",
                 id="authenticatorSelection not a dictionary"),
    pytest.param(creation(extensions="credProps"), "TypeError", id="extensions not a dictionary"),
    pytest.param(creation(excludeCredentials={"type": "public-key"}), "TypeError",
                 id="excludeCredentials a dictionary"),
    pytest.param(creation(excludeCredentials=[{"type": "public-key"}]), "TypeError",
                 id="an excluded credential without id"),
    pytest.param(creation(excludeCredentials=descriptors(64)), OK, id="64 excluded credentials"),
    pytest.param(creation(excludeCredentials=descriptors(65)), "RangeError", id="65 excluded credentials"),
    # Unknown enum values are ignored where the member is a DOMString.
    pytest.param(creation(attestation="everything"), OK, id="unknown attestation"),
    pytest.param(creation(authenticatorSelection={"residentKey": "always"}), OK, id="unknown residentKey"),
    pytest.param(creation(authenticatorSelection={"userVerification": "maybe"}), OK,
                 id="unknown userVerification"),
    pytest.param(creation(authenticatorSelection={"authenticatorAttachment": "implant"}), OK,
                 id="unknown authenticatorAttachment"),
    pytest.param(creation(hints=["telepathy"]), OK, id="unknown hint"),
    # Lengths.
    pytest.param(creation(user={**USER, "id": b64url(bytes(64))}), OK, id="user.id of 64 bytes"),
    pytest.param(creation(user={**USER, "id": b64url(bytes(65))}), "TypeError", id="user.id of 65 bytes"),
    pytest.param(creation(challenge=""), OK, id="empty challenge"),
]

REQUEST_CASES = [
    pytest.param(request(challenge=DROP), "TypeError", id="no challenge"),
    pytest.param(request(challenge=CHALLENGE + "="), "EncodingError", id="padded challenge"),
    pytest.param(request(allowCredentials=[{"type": "public-key", "id": "AAAAAA=="}]), "EncodingError",
                 id="padded allowCredentials id"),
    pytest.param(request(allowCredentials=descriptors(1, transports="usb")), "TypeError",
                 id="transports as a string"),
    pytest.param(request(allowCredentials=[{"id": "AAAAAA"}]), "TypeError", id="an allowed credential without type"),
    pytest.param(request(allowCredentials=descriptors(65)), "RangeError", id="65 allowed credentials"),
    pytest.param(request(extensions=[]), OK, id="extensions an array: an object, so a dictionary"),
    pytest.param(request(extensions=5), "TypeError", id="extensions 5"),
    pytest.param(request(userVerification="maybe"), OK, id="unknown userVerification"),
    pytest.param(request(hints=[5]), OK, id="hints [5]"),
]


def register_first(differential):
    """A discoverable credential to sign in with (the same on both sides)."""
    differential.create(creation(authenticatorSelection={"residentKey": "required"}), OK)


@pytest.mark.parametrize(("options", "browser_answer"), CREATION_CASES)
def test_creation_options(differential, options, browser_answer):
    differential.start("http://localhost", authenticators=("internal",))
    differential.create(options, browser_answer)


@pytest.mark.parametrize(("options", "browser_answer"), REQUEST_CASES)
def test_request_options(differential, options, browser_answer):
    differential.start("http://localhost", authenticators=("internal",))
    register_first(differential)
    differential.get(options, browser_answer)


# Where the kit answers otherwise by design, each with its reason: the
# browser's answer and the kit's, both pinned.
BY_DESIGN = [
    # ES256 only: RS256 alone, which Chromium's authenticator makes, is
    # NotSupportedError in the kit.
    pytest.param(creation(pubKeyCredParams=[{"type": "public-key", "alg": -257}]), OK, "NotSupportedError",
                 id="RS256 alone"),
    # An alg that converts to 0 reaches Chromium's authenticators, which
    # refuse it (NotAllowedError); the kit, ES256 only, says no ES256 was offered.
    pytest.param(creation(pubKeyCredParams=[{"type": "public-key", "alg": "ES256"}]), "NotAllowedError",
                 "NotSupportedError", id="alg 'ES256' is 0"),
    # Chromium's WebDriver environment takes a time-out as given, and 0 times
    # out at once; outside it Chromium corrects a time-out into its range, as
    # WebAuthn lets a client do, so a real browser registers. The kit does
    # not model time.
    pytest.param(creation(timeout="soon"), "NotAllowedError", OK, id="timeout 'soon' is 0"),
    # WebAuthn Level 3 refuses an empty user.id with a TypeError; Chromium 156
    # takes it. The kit follows the standard.
    pytest.param(creation(user={**USER, "id": ""}), OK, "TypeError", id="empty user.id"),
]


@pytest.mark.parametrize(("options", "browser_answer", "kit_answer"), BY_DESIGN)
def test_differences_by_design(differential, options, browser_answer, kit_answer):
    differential.start("http://localhost", authenticators=("internal",))
    browser = differential.browser.ceremony("create", options)
    assert browser.error == browser_answer, f"Chromium changed its answer: {browser!r}"
    kit = kit_outcome(lambda: quillet_webauthn.register(options, differential.origin))
    assert kit.error == kit_answer, kit.message
