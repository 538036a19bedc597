"""Registrations and usernameless sign-ins on several threads at once, as a
relying party's parallel tests or a threaded app server run them: every
sign-in answers with the user handle its credential was registered with,
never a half-made credential's."""

import sys
import threading

import pytest

from quillet_webauthn import authenticate, register
from quillet_webauthn.wire import b64url_decode, b64url_encode

RP = "example.com"
ORIGIN = "https://example.com"
REGISTERING_THREADS = 3
SIGNING_THREADS = 3
REGISTRATIONS_EACH = 40
SIGN_INS_EACH = 80


def creation(user_id):
    return {"rp": {"id": RP, "name": "Example"},
            "user": {"id": b64url_encode(user_id), "name": f"name of {user_id.decode()}", "displayName": "A"},
            "challenge": b64url_encode(b"a challenge of sixteen"),
            "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
            "authenticatorSelection": {"residentKey": "required"}}


USERNAMELESS = {"challenge": b64url_encode(b"a challenge of sixteen"), "rpId": RP}


@pytest.fixture
def switching_often():
    # Hand the interpreter lock over as often as it goes, so that a sign-in
    # runs between any two steps of a registration.
    before = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(before)


def test_every_user_handle_is_the_one_its_credential_was_registered_with(webauthn_platform, switching_often):
    registered, signed, errors = {}, [], []
    start = threading.Barrier(REGISTERING_THREADS + SIGNING_THREADS)
    first_registered = threading.Event()

    def registering(thread):
        start.wait()
        for n in range(REGISTRATIONS_EACH):
            user_id = f"user {thread}.{n}".encode()
            registered[b64url_decode(register(creation(user_id), ORIGIN)["rawId"])] = user_id
            first_registered.set()

    def signing():
        start.wait()
        assert first_registered.wait(60)
        for _ in range(SIGN_INS_EACH):
            response = authenticate(USERNAMELESS, ORIGIN)
            signed.append((b64url_decode(response["rawId"]), b64url_decode(response["response"]["userHandle"])))

    def guarded(work, *args):
        try:
            work(*args)
        except BaseException as error:  # reported below, with the thread's traceback
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(registering, t)) for t in range(REGISTERING_THREADS)]
    threads += [threading.Thread(target=guarded, args=(signing,)) for _ in range(SIGNING_THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    assert errors == []
    assert len(registered) == REGISTERING_THREADS * REGISTRATIONS_EACH
    assert len(signed) == SIGNING_THREADS * SIGN_INS_EACH
    wrong = [(credential_id, handle) for credential_id, handle in signed if registered[credential_id] != handle]
    assert wrong == []


def test_responses_stay_complete_while_authenticators_come_and_go(webauthn_platform, switching_often):
    """Security keys plugged in and pulled out while other threads register
    and sign in: a ceremony that succeeds answers with everything a browser
    reports (credProps, authenticatorAttachment, transports, userHandle),
    each as the credential that signed was made, even when its key is gone
    by the time the response is built."""
    from quillet_webauthn import CancelledError, NotFoundError

    webauthn_platform.remove_authenticator("usb-2")
    registered, signed, errors = {}, [], []
    done, first_registered = threading.Event(), threading.Event()
    start = threading.Barrier(REGISTERING_THREADS + SIGNING_THREADS + 1)
    on_a_key = {"rp": {"id": RP, "name": "Example"}, "challenge": b64url_encode(b"a challenge of sixteen"),
                "pubKeyCredParams": [{"type": "public-key", "alg": -7}],
                "authenticatorSelection": {"residentKey": "required", "authenticatorAttachment": "cross-platform"},
                "extensions": {"credProps": True}}

    def plugging():
        start.wait()
        plugged = []
        while not done.wait(0.002):
            plugged.append(webauthn_platform.add_authenticator("usb"))
            if len(plugged) > 3:
                webauthn_platform.remove_authenticator(plugged.pop(0))

    def registering(thread):
        start.wait()
        for n in range(REGISTRATIONS_EACH):
            user_id = f"user {thread}.{n}".encode()
            options = on_a_key | {"user": {"id": b64url_encode(user_id), "name": user_id.decode(), "displayName": "A"}}
            try:
                response = register(options, ORIGIN)
            except (CancelledError, NotFoundError):  # no key plugged in just then
                continue
            assert response["clientExtensionResults"] == {"credProps": {"rk": True}}
            assert response["authenticatorAttachment"] == "cross-platform"
            assert response["response"]["transports"] == ["usb"]
            registered[b64url_decode(response["rawId"])] = user_id
            first_registered.set()

    def signing():
        start.wait()
        assert first_registered.wait(60)
        for _ in range(SIGN_INS_EACH):
            try:
                response = authenticate(USERNAMELESS, ORIGIN)
            except NotFoundError:  # every key holding one pulled out
                continue
            signed.append((b64url_decode(response["rawId"]), response.get("authenticatorAttachment"),
                           response["response"].get("userHandle")))

    def guarded(work, *args):
        try:
            work(*args)
        except BaseException as error:  # reported below
            errors.append(error)

    workers = [threading.Thread(target=guarded, args=(registering, t)) for t in range(REGISTERING_THREADS)]
    workers += [threading.Thread(target=guarded, args=(signing,)) for _ in range(SIGNING_THREADS)]
    plugger = threading.Thread(target=guarded, args=(plugging,))
    for thread in [*workers, plugger]:
        thread.start()
    for thread in workers:
        thread.join(120)
    done.set()
    plugger.join(60)
    assert errors == []
    assert registered and signed, "the keys came and went too fast for any ceremony to finish"
    incomplete = [entry for entry in signed if entry[1] != "cross-platform" or entry[2] is None]
    assert incomplete == []
    assert [entry for entry in signed if registered.get(entry[0]) != b64url_decode(entry[2])] == []
