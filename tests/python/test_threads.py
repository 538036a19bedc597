"""Several Python threads calling all four functions at once: no crash, no
deadlock, one owner window for the process, and every result well formed
(assertion signatures checked with `cryptography`).

The calls run in a fresh interpreter (this file run as a script), so that the
owner window starts there under contention."""

import hashlib
import json
import re
import subprocess
import sys
import threading
import traceback

from hosts import ON_WINDOWS, OWNER_WINDOW_CLASS, owner_windows_of_this_process

RP = "threads.example.com"
VERSION = "0.3.0a7"
THREADS = 8
CALLS_PER_THREAD = 200
JOIN_TIMEOUT_S = 120
REGISTRATION_KEYS = [("credential_id", list), ("authenticator_data", list), ("transport", str), ("aaguid", str)]
ASSERTION_KEYS = [("signature", list), ("authenticator_data", list)]
HEALTHY_STATUS = {
    "api_version": 9, "platform_available": True, "ngc_ready": True, "ngc_error_flags": 0, "ngc_errors": [],
    "bluetooth_available": True, "network_available": True,
    "ngc_container": "{6C9B0E2D-4A57-4F3A-9E1B-2D8C5F70A413}",
}
REFUSED = re.compile(r"WebAuthNAuthenticatorGetAssertion failed with HRESULT: -\d+")


def test_threads_share_the_module_safely():
    done = subprocess.run([sys.executable, __file__], capture_output=True, text=True,
                          timeout=JOIN_TIMEOUT_S + 60)
    assert done.returncode == 0, done.stderr[-5000:]
    report = json.loads(done.stdout.splitlines()[-1])
    assert report["errors"] == []
    assert report["still_running"] == 0
    assert report["calls"] == THREADS * CALLS_PER_THREAD
    assert report["message_loops_started"] == 1
    assert report["owner_windows"] == 1
    assert report["misuses"] == []
    outstanding = report["outstanding"]
    if not ON_WINDOWS:  # our window system's count; on Windows the system's user32 keeps the window
        assert outstanding.pop("windows") == 1
    assert outstanding.pop("credential_keys") == report["registrations"]
    assert set(outstanding.values()) == {0}, outstanding


# --- the child interpreter -------------------------------------------------------------------

def check_keys(result, expected):
    assert [(key, type(value)) for key, value in result.items()] == expected, result
    for key, kind in expected:
        if kind is list:
            assert all(type(b) is int and 0 <= b <= 255 for b in result[key]), key


def registered_key(result):
    """The credential's id and public key, read from the registration's authenticator data."""
    from cryptography.hazmat.primitives.asymmetric import ec
    from fido2 import cbor

    check_keys(result, REGISTRATION_KEYS)
    data = bytes(result["authenticator_data"])
    credential_id = bytes(result["credential_id"])
    assert data[:32] == hashlib.sha256(RP.encode()).digest()
    assert data[32] & 0x45 == 0x45
    assert int.from_bytes(data[53:55], "big") == len(credential_id) == 32
    assert data[55:87] == credential_id
    assert result["transport"] == "internal"
    assert len(result["aaguid"]) == 36
    cose = cbor.decode(data[87:])
    x, y = int.from_bytes(cose[-2], "big"), int.from_bytes(cose[-3], "big")
    return credential_id, ec.EllipticCurvePublicNumbers(x, y, ec.SECP256R1()).public_key()


class Caller:
    """One thread's calls: the four functions in turn, plus refusals."""

    def __init__(self, index, healthy_status):
        self.index = index
        self.healthy_status = healthy_status
        self.credentials = []  # (credential id, public key, last counter)
        self.registrations = 0

    def register(self, module):
        # A user of its own each time: a second registration of one user replaces the first.
        result = module.make_credential(RP, f"user-{self.index}-{self.registrations}")
        credential_id, public_key = registered_key(result)
        self.credentials.append([credential_id, public_key, 0])
        self.registrations += 1

    def assert_with(self, module, step):
        from cryptography.hazmat.primitives import hashes
        from cryptography.hazmat.primitives.asymmetric import ec

        entry = self.credentials[step % len(self.credentials)]
        credential_id, public_key, last_counter = entry
        challenge = f"thread {self.index} step {step}".encode()
        result = module.get_assertion(RP, list(credential_id), list(challenge))
        check_keys(result, ASSERTION_KEYS)
        data = bytes(result["authenticator_data"])
        assert data[:32] == hashlib.sha256(RP.encode()).digest()
        counter = int.from_bytes(data[33:37], "big")
        assert counter > last_counter, "each credential is used by one thread only: its counter must rise"
        entry[2] = counter
        public_key.verify(bytes(result["signature"]), data + hashlib.sha256(challenge).digest(),
                          ec.ECDSA(hashes.SHA256()))

    def step(self, module, step):
        kind = (step + self.index) % 6
        if kind == 0 or not self.credentials:
            self.register(module)
        elif kind == 1:
            self.assert_with(module, step)
        elif kind == 2:
            assert module.get_platform_status() == self.healthy_status
        elif kind == 3:
            assert module.get_version() == VERSION
        elif kind == 4:
            try:
                module.get_assertion(RP, [self.index] * 32, [1])
            except RuntimeError as error:
                assert REFUSED.fullmatch(str(error)), error
            else:
                raise AssertionError("an unknown credential was accepted")
        else:
            try:
                module.get_assertion(RP, [256], [1])
            except TypeError:
                pass
            else:
                raise AssertionError("a byte of 256 was accepted")


def healthy_status(module, platform):
    """On Linux our Bluetooth stand-in gets a radio; on Windows the radio and
    the network are the system's, as a first report shows them."""
    if ON_WINDOWS:
        system = module.get_platform_status()
        return {**HEALTHY_STATUS, "bluetooth_available": system["bluetooth_available"],
                "network_available": system["network_available"]}
    platform.set_bluetooth_radio(True)
    return HEALTHY_STATUS


def owner_window_census(platform):
    """(message loops started, owner windows) of this process. On Windows the
    system's user32 tells: the windows of the owner window's class, and the
    threads that run them, one message loop each."""
    if ON_WINDOWS:
        windows = owner_windows_of_this_process()
        return len({thread for _, thread in windows}), len(windows)
    return (platform.message_loops_started(),
            sum(w["class_name"] == OWNER_WINDOW_CLASS for w in platform.windows()))


def run_threads():
    import _webauthn
    import _webauthn_platform as platform

    healthy = healthy_status(_webauthn, platform)
    sys.setswitchinterval(1e-5)  # hand the interpreter lock over as often as it goes
    start = threading.Barrier(THREADS)
    errors, done, callers = [], [], [Caller(i, healthy) for i in range(THREADS)]

    def work(caller):
        try:
            start.wait()
            for step in range(CALLS_PER_THREAD):
                caller.step(_webauthn, step)
                done.append(1)
        except BaseException:
            errors.append(traceback.format_exc())

    threads = [threading.Thread(target=work, args=(c,), daemon=True) for c in callers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(JOIN_TIMEOUT_S)
    message_loops_started, owner_windows = owner_window_census(platform)
    report = {
        "errors": errors,
        "still_running": sum(thread.is_alive() for thread in threads),
        "calls": len(done),
        "registrations": sum(c.registrations for c in callers),
        "message_loops_started": message_loops_started,
        "owner_windows": owner_windows,
        "misuses": platform.misuses(),
        "outstanding": platform.outstanding(),
    }
    print(json.dumps(report), flush=True)


if __name__ == "__main__":
    run_threads()
