"""What a browser does around the ceremony, in Chromium and in the kit:
`getClientCapabilities()`, the Signal API (its argument checks, and the
credential lists of the authenticators after each call), conditional
mediation where WebDriver can drive it, related origins (the relying
party's `/.well-known/webauthn`, served here for Chromium and given to the
kit), and the user's choice of authenticator. (Passkeys that move between the
kit and Chromium: test_browser_credential_transfer.py.)"""

import json

import pytest

import chromium
import quillet_webauthn
from differential import b64url, kit_outcome

OK = None
ORIGIN = "https://login.example.co.uk"
RP_ID = "login.example.co.uk"
BOTH = ("internal", "usb")


def creation(user_id=b"alice", name="alice", attachment="platform", resident_key="required", **changes):
    return {"rp": {"name": "Example"}, "user": {"id": b64url(user_id), "name": name, "displayName": name.title()},
            "challenge": b64url(b"register"), "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
            "timeout": 1000,
            "authenticatorSelection": {"residentKey": resident_key, "authenticatorAttachment": attachment}} | changes


def request(allow=(), **changes):
    options = {"challenge": b64url(b"sign in"), "timeout": 1000}
    if allow:
        options["allowCredentials"] = [{"type": "public-key", "id": credential} for credential in allow]
    return options | changes


@pytest.mark.parametrize("authenticators", [BOTH, ("usb",), ("internal",), ("internal 2.0", "usb 2.0"),
                                            ("internal+extensions", "usb+extensions")])
def test_client_capabilities(differential, authenticators):
    """The same members in the same order, and the same values: a
    platform authenticator that verifies the user makes passkeys and
    autofill available; the extensions are the browser's, whatever the
    authenticators have."""
    origin = differential.start(ORIGIN, authenticators, alike=True)
    browser = differential.browser.call("getClientCapabilities")
    assert browser.error is None, browser.message
    kit = quillet_webauthn.client_capabilities(origin)
    assert list(kit.items()) == list(browser.credential.items())


# --- the Signal API -----------------------------------------------------------

# Each call's argument as a page passes it (from the credential ids the
# side registered: alice's on the platform authenticator, bob's there, and
# alice's on the security key), and Chromium's answer.
SIGNAL_REFUSALS = [
    pytest.param("signalUnknownCredential", lambda ids: {}, "TypeError", id="unknown: nothing"),
    pytest.param("signalUnknownCredential", lambda ids: {"rpId": RP_ID}, "TypeError", id="unknown: no credentialId"),
    pytest.param("signalUnknownCredential", lambda ids: {"credentialId": ids[1]}, "TypeError", id="unknown: no rpId"),
    pytest.param("signalUnknownCredential", lambda ids: {"rpId": RP_ID, "credentialId": "a+b/"}, "TypeError",
                 id="unknown: credentialId not base64url"),
    pytest.param("signalUnknownCredential", lambda ids: {"rpId": RP_ID, "credentialId": ids[1] + "="}, "TypeError",
                 id="unknown: credentialId padded"),
    pytest.param("signalUnknownCredential", lambda ids: {"rpId": "other.example", "credentialId": ids[1]},
                 "SecurityError", id="unknown: another site"),
    pytest.param("signalUnknownCredential", lambda ids: {"rpId": "co.uk", "credentialId": ids[1]}, "SecurityError",
                 id="unknown: a public suffix"),
    pytest.param("signalUnknownCredential", lambda ids: {"rpId": "LOGIN.example.co.uk", "credentialId": ids[1]},
                 "SecurityError", id="unknown: rp id in capitals"),
    pytest.param("signalAllAcceptedCredentials", lambda ids: {"rpId": RP_ID, "userId": b64url(b"alice")},
                 "TypeError", id="all accepted: no list"),
    pytest.param("signalAllAcceptedCredentials", lambda ids: {"rpId": RP_ID, "allAcceptedCredentialIds": []},
                 "TypeError", id="all accepted: no userId"),
    pytest.param("signalAllAcceptedCredentials", lambda ids: {"userId": b64url(b"alice"),
                                                              "allAcceptedCredentialIds": []},
                 "TypeError", id="all accepted: no rpId"),
    pytest.param("signalAllAcceptedCredentials", lambda ids: {"rpId": RP_ID, "userId": "a+b/",
                                                              "allAcceptedCredentialIds": []},
                 "TypeError", id="all accepted: userId not base64url"),
    pytest.param("signalAllAcceptedCredentials", lambda ids: {"rpId": RP_ID, "userId": b64url(b"alice"),
                                                              "allAcceptedCredentialIds": [ids[0], "a+b/"]},
                 "TypeError", id="all accepted: an id not base64url"),
    pytest.param("signalAllAcceptedCredentials", lambda ids: {"rpId": RP_ID, "userId": b64url(b"alice"),
                                                              "allAcceptedCredentialIds": "x"},
                 "TypeError", id="all accepted: the list a string"),
    pytest.param("signalAllAcceptedCredentials", lambda ids: {"rpId": "other.example", "userId": b64url(b"alice"),
                                                              "allAcceptedCredentialIds": []},
                 "SecurityError", id="all accepted: another site"),
    pytest.param("signalCurrentUserDetails", lambda ids: {"rpId": RP_ID, "userId": b64url(b"alice"), "name": "a"},
                 "TypeError", id="user details: no displayName"),
    pytest.param("signalCurrentUserDetails", lambda ids: {"rpId": RP_ID, "userId": b64url(b"alice"),
                                                          "displayName": "A"},
                 "TypeError", id="user details: no name"),
    pytest.param("signalCurrentUserDetails", lambda ids: {"rpId": RP_ID, "name": "a", "displayName": "A"},
                 "TypeError", id="user details: no userId"),
    pytest.param("signalCurrentUserDetails", lambda ids: {"userId": b64url(b"alice"), "name": "a",
                                                          "displayName": "A"},
                 "TypeError", id="user details: no rpId"),
    pytest.param("signalCurrentUserDetails", lambda ids: {"rpId": RP_ID, "userId": "a+b/", "name": "a",
                                                          "displayName": "A"},
                 "TypeError", id="user details: userId not base64url"),
    pytest.param("signalCurrentUserDetails", lambda ids: {"rpId": "other.example", "userId": b64url(b"alice"),
                                                          "name": "a", "displayName": "A"},
                 "SecurityError", id="user details: another site"),
]

# What each call changes: the credential lists after it are compared.
SIGNAL_EFFECTS = [
    pytest.param([("signalUnknownCredential", lambda ids: {"rpId": RP_ID, "credentialId": ids[1]})],
                 id="bob's credential unknown"),
    pytest.param([("signalUnknownCredential", lambda ids: {"rpId": RP_ID, "credentialId": b64url(b"nobody's")}),
                  ("signalUnknownCredential", lambda ids: {"rpId": RP_ID, "credentialId": ""}),
                  ("signalUnknownCredential", lambda ids: {"rpId": "example.co.uk", "credentialId": ids[1]})],
                 id="unknown credentials, and another rp id of the site"),
    pytest.param([("signalAllAcceptedCredentials", lambda ids: {"rpId": RP_ID, "userId": b64url(b"alice"),
                                                                "allAcceptedCredentialIds": [ids[2]]})],
                 id="alice keeps her security key's"),
    pytest.param([("signalAllAcceptedCredentials", lambda ids: {"rpId": RP_ID, "userId": b64url(b"alice"),
                                                                "allAcceptedCredentialIds": []})],
                 id="alice keeps none"),
    pytest.param([("signalAllAcceptedCredentials", lambda ids: {"rpId": RP_ID, "userId": b64url(b"bob"),
                                                                "allAcceptedCredentialIds": [ids[1]]})],
                 id="bob keeps his"),
    pytest.param([("signalCurrentUserDetails", lambda ids: {"rpId": RP_ID, "userId": b64url(b"alice"),
                                                            "name": "alice.new", "displayName": "Alice New"}),
                  ("signalCurrentUserDetails", lambda ids: {"rpId": RP_ID, "userId": b64url(b"nobody"),
                                                            "name": "n", "displayName": "N"})],
                 id="alice renamed"),
    pytest.param([("signalCurrentUserDetails", lambda ids: {"rpId": RP_ID, "userId": b64url(b"bob"), "name": "",
                                                            "displayName": ""})],
                 id="bob's names emptied"),
]

_SIGNALS = {"signalUnknownCredential": "signal_unknown_credential",
            "signalAllAcceptedCredentials": "signal_all_accepted_credentials",
            "signalCurrentUserDetails": "signal_current_user_details"}


def _registered(differential):
    """alice and bob on the platform authenticator, alice on the security key."""
    differential.start(ORIGIN, BOTH, alike=True)
    for user, attachment in ((b"alice", "platform"), (b"bob", "platform"), (b"alice", "cross-platform")):
        differential.create(creation(user_id=user, name=user.decode(), attachment=attachment), OK)


def _signal(differential, method, argument):
    browser = differential.browser.call(method, argument(differential.ids("browser")))
    kit_argument = argument(differential.ids("kit"))
    kit = kit_outcome(lambda: getattr(quillet_webauthn, _SIGNALS[method])(kit_argument, differential.origin))
    assert kit.error == browser.error, f"kit: {kit!r}: {kit.message}; browser: {browser!r}: {browser.message}"


def _passkey_lists(differential, platform):
    """Each side's credentials by authenticator: (which registration, user
    handle, name, display name, discoverable)."""
    browser = {name: sorted((differential.ids("browser").index(held["credentialId"]), held.get("userHandle"),
                             held.get("userName"), held.get("userDisplayName"), held["isResidentCredential"])
                            for held in differential.browser.credentials(name))
               for name in differential.browser.authenticators}
    kit = {name: sorted((differential.ids("kit").index(b64url(held["credential_id"])), b64url(held["user_handle"]),
                         held["user_name"], held["user_display_name"], held["resident"])
                        for held in platform.credentials() if held["authenticator"] == kit_id)
           for name, kit_id in differential.kit_authenticators.items()}
    return browser, kit


@pytest.mark.parametrize(("method", "argument", "answer"), SIGNAL_REFUSALS)
def test_signal_refusal(differential, webauthn_platform, method, argument, answer):
    _registered(differential)
    before = _passkey_lists(differential, webauthn_platform)
    assert differential.browser.call(method, argument(differential.ids("browser"))).error == answer
    _signal(differential, method, argument)
    assert _passkey_lists(differential, webauthn_platform) == before


@pytest.mark.parametrize("calls", SIGNAL_EFFECTS)
def test_signal_effect(differential, webauthn_platform, calls):
    _registered(differential)
    for method, argument in calls:
        _signal(differential, method, argument)
    browser, kit = _passkey_lists(differential, webauthn_platform)
    assert kit == browser


def test_signals_reach_a_non_discoverable_credential(differential, webauthn_platform):
    """Renamed, then removed when the user keeps none."""
    differential.start(ORIGIN, ("usb",), alike=True)
    differential.create(creation(attachment="cross-platform", resident_key="discouraged"), OK)
    _signal(differential, "signalCurrentUserDetails",
            lambda ids: {"rpId": RP_ID, "userId": b64url(b"alice"), "name": "renamed", "displayName": "Renamed"})
    browser, kit = _passkey_lists(differential, webauthn_platform)
    assert kit == browser
    _signal(differential, "signalAllAcceptedCredentials",
            lambda ids: {"rpId": RP_ID, "userId": b64url(b"alice"), "allAcceptedCredentialIds": []})
    browser, kit = _passkey_lists(differential, webauthn_platform)
    assert kit == browser == {"usb": []}


# --- conditional mediation ----------------------------------------------------

def test_conditional_sign_in_with_the_one_passkey(differential):
    """WebDriver answers a conditional request at once, with the
    authenticator's first discoverable credential; the kit's user taps the
    account (`user_handle=`)."""
    differential.start(ORIGIN, ("internal",), alike=True)
    differential.create(creation(), OK)
    for options in (request(), request(userVerification="discouraged"), request(userVerification="required")):
        differential.get(options, OK, mediation="conditional", kit={"user_handle": b"alice"})


# Where nothing is offered, WebDriver's environment rejects a conditional
# sign-in at once (NotAllowedError), and keeps a conditional create (no
# password sign-in before) pending until the options' time-out
# (NotAllowedError). A browser's autofill waits for the page to abort
# either; the kit, which does not model time, answers that
# (AbortError). Both answers pinned.
NOTHING_TO_OFFER = ("NotAllowedError", "AbortError")


def _both_answers(differential, kind, options, **kit):
    """The error each side gives (`options` may be made of the side's ids)."""
    made = {side: options(differential.ids(side)) if callable(options) else options for side in ("browser", "kit")}
    browser = differential.browser.ceremony(kind, made["browser"], "conditional")
    ceremony = quillet_webauthn.register if kind == "create" else quillet_webauthn.authenticate
    outcome = kit_outcome(lambda: ceremony(made["kit"], differential.origin, mediation="conditional", **kit))
    return browser.error, outcome.error


def test_conditional_sign_in_offers_no_non_discoverable_credential(differential):
    differential.start(ORIGIN, ("usb",), alike=True)
    differential.create(creation(attachment="cross-platform", resident_key="discouraged"), OK)
    assert _both_answers(differential, "get", request(), user_handle=b"alice") == NOTHING_TO_OFFER
    assert _both_answers(differential, "get", lambda ids: request(allow=ids), user_handle=b"alice") == \
        NOTHING_TO_OFFER


def test_conditional_sign_in_without_passkeys(differential):
    differential.start(ORIGIN, ("internal",), alike=True)
    assert _both_answers(differential, "get", request()) == NOTHING_TO_OFFER


@pytest.mark.parametrize("resident_key", ["required", "discouraged"])
def test_conditional_create_without_a_password_sign_in(differential, webauthn_platform, resident_key):
    differential.start(ORIGIN, ("internal",), alike=True)
    assert _both_answers(differential, "create", creation(resident_key=resident_key)) == NOTHING_TO_OFFER
    assert webauthn_platform.credentials() == [] and differential.browser.credentials("internal") == []


# --- related origins ----------------------------------------------------------

PAGE = "https://app.example"
RELYING_PARTY = "rp.example"


def _sites(origin, count):
    port = origin.rsplit(":", 1)[1]
    return [f"https://site{index}.example:{port}" for index in range(1, count + 1)]


DOCUMENTS = [
    pytest.param(lambda origin: None, "SecurityError", id="none served"),
    pytest.param(lambda origin: {"origins": [origin]}, OK, id="the page listed"),
    pytest.param(lambda origin: {"origins": [PAGE]}, "SecurityError", id="the page without its port"),
    pytest.param(lambda origin: {"origins": _sites(origin, 1)}, "SecurityError", id="another origin listed"),
    pytest.param(lambda origin: {"origins": origin}, "SecurityError", id="origins not a list"),
    pytest.param(lambda origin: {}, "SecurityError", id="no origins"),
    pytest.param(lambda origin: b"not JSON", "SecurityError", id="not JSON"),
    pytest.param(lambda origin: {"origins": [*_sites(origin, 4), origin]}, OK, id="the fifth label"),
    pytest.param(lambda origin: {"origins": [*_sites(origin, 5), origin]}, "SecurityError", id="the sixth label"),
    pytest.param(lambda origin: {"origins": [origin.replace("app.example", "shop.example.co.uk"),
                                             origin.replace("app.example", "app.other.co.uk"),
                                             *_sites(origin, 3), origin]},
                 "SecurityError", id="labels under a public suffix count"),
]


@pytest.mark.parametrize(("document", "answer"), DOCUMENTS)
def test_related_origins(differential, webauthn_platform, document, answer):
    origin = differential.start(PAGE, ("internal",), alike=True)
    served = document(origin)
    body = served if isinstance(served, bytes) or served is None else json.dumps(served).encode()
    chromium.WELL_KNOWN.pop(RELYING_PARTY, None)
    if body is not None:
        chromium.WELL_KNOWN[RELYING_PARTY] = body
        webauthn_platform.set_well_known(RELYING_PARTY, body)
    try:
        options = creation() | {"rp": {"name": "Example", "id": RELYING_PARTY}}
        differential.create(options, answer)
        if answer is OK:
            differential.get(request(rpId=RELYING_PARTY), OK)
    finally:
        chromium.WELL_KNOWN.pop(RELYING_PARTY, None)


# --- the user's choice --------------------------------------------------------

def test_the_user_picks_the_security_key_they_touch(differential, webauthn_platform):
    """Two security keys; the user touches the second (Chromium: the first
    is never touched; the kit: `authenticator=` names the second)."""
    differential.start(ORIGIN, ("usb untouched", "usb"), alike=True)
    differential.create(creation(attachment="cross-platform"), OK,
                        kit={"authenticator": differential.kit_authenticators["usb"]})
    browser, kit = _passkey_lists(differential, webauthn_platform)
    assert kit == browser
    assert browser["usb untouched"] == []
