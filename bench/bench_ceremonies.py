"""get_assertion and get_platform_status through the module, against the
cryptographic floor in C++, the platform layer called from C++, and a ctypes
binding of the same platform libraries doing the same work."""

import statistics
import subprocess

import _webauthn
import _webauthn_platform as platform

import winplat_ctypes
from timing import median_per_call, us

RP_ID = "bench.example"
CHALLENGE = list(range(32))


def native(program, client_data_bytes, repetitions=7, iterations=400):
    """Runs a native benchmark; returns its printed figures as a dict."""
    output = subprocess.run([program, str(client_data_bytes), str(repetitions), str(iterations)],
                            check=True, capture_output=True, text=True).stdout
    return {name: float(value) for name, value in (line.split() for line in output.splitlines())}


def owner_window_handle():
    platform.clear_calls()
    _webauthn.get_assertion(RP_ID, credential_id(), CHALLENGE)
    return platform.calls("WebAuthNAuthenticatorGetAssertion")[-1]["fields"]["hWnd"]


_credential = []


def credential_id():
    if not _credential:
        _credential.append(_webauthn.make_credential(RP_ID, "bench")["credential_id"])
    return _credential[0]


def check_ctypes_assertion(window):
    """The ctypes ceremony gives what the module gives: authenticator data with
    the next counter, and a signature the credential's key verifies."""
    from fido2.webauthn import AuthenticatorData

    platform.reset()
    _credential.clear()
    registration = _webauthn.make_credential(RP_ID, "bench")
    _credential.append(registration["credential_id"])
    public_key = AuthenticatorData(bytes(registration["authenticator_data"])).credential_data.public_key
    by_module = _webauthn.get_assertion(RP_ID, credential_id(), CHALLENGE)
    by_ctypes = winplat_ctypes.get_assertion(window, RP_ID, credential_id(), CHALLENGE)
    assert list(by_ctypes) == list(by_module)
    module_data, ctypes_data = bytes(by_module["authenticator_data"]), bytes(by_ctypes["authenticator_data"])
    assert module_data[:33] == ctypes_data[:33]
    assert int.from_bytes(ctypes_data[33:37], "big") == int.from_bytes(module_data[33:37], "big") + 1
    for result in (by_module, by_ctypes):
        public_key.verify(bytes(result["authenticator_data"]) + winplat_ctypes.client_data_hash(CHALLENGE),
                          bytes(result["signature"]))
    module_request = platform.calls("WebAuthNAuthenticatorGetAssertion")[0]["fields"]
    ctypes_request = platform.calls("WebAuthNAuthenticatorGetAssertion")[1]["fields"]
    for request in (module_request, ctypes_request):  # random per call
        request["pWebAuthNGetAssertionOptions"]["pCancellationId"] = None
        request.pop("result")
    assert module_request == ctypes_request, (module_request, ctypes_request)


def check_ctypes_status():
    platform.reset()
    by_module = _webauthn.get_platform_status()
    module_calls = [call["function"] for call in platform.calls()]
    platform.clear_calls()
    by_ctypes = winplat_ctypes.get_platform_status()
    ctypes_calls = [call["function"] for call in platform.calls()]
    assert by_ctypes == by_module and list(by_ctypes) == list(by_module), (by_ctypes, by_module)
    assert ctypes_calls == module_calls, (ctypes_calls, module_calls)


def run(floor_program, platform_program, quick):
    repeat, number = (3, 100) if quick else (9, 200)
    platform.reset()
    window = owner_window_handle()
    check_ctypes_assertion(window)
    check_ctypes_status()
    platform.reset()
    _credential.clear()
    credential = credential_id()

    # Interleaved rounds, so that a change in the machine's load touches
    # every figure alike; medians over the rounds.
    rounds = {name: [] for name in ("floor", "per_call", "direct", "logging", "module", "ctypes",
                                    "status_module", "status_ctypes")}
    for _ in range(repeat):
        floor = native(floor_program, len(CHALLENGE), repetitions=3, iterations=number)
        direct = native(platform_program, len(CHALLENGE), repetitions=3, iterations=number)
        rounds["floor"].append(floor["floor_ns"] * 1e-9)
        rounds["per_call"].append(floor["per_call_ns"] * 1e-9)
        rounds["direct"].append(direct["ceremony_ns"] * 1e-9)
        rounds["logging"].append(direct["logging_ns"] * 1e-9)
        log_entries = int(direct["log_entries"])
        rounds["module"].append(median_per_call(lambda: _webauthn.get_assertion(RP_ID, credential, CHALLENGE),
                                                number=number, repeat=3))
        rounds["ctypes"].append(median_per_call(
            lambda: winplat_ctypes.get_assertion(window, RP_ID, credential, CHALLENGE), number=number, repeat=3))
        rounds["status_module"].append(median_per_call(_webauthn.get_platform_status, number=number, repeat=3))
        rounds["status_ctypes"].append(median_per_call(winplat_ctypes.get_platform_status, number=number,
                                                       repeat=3))
    figure = {name: statistics.median(values) for name, values in rounds.items()}
    module, through_ctypes = figure["module"], figure["ctypes"]
    status_module, status_ctypes = figure["status_module"], figure["status_ctypes"]

    floor_s, per_call_s = figure["floor"], figure["per_call"]
    direct_s, logging_s = figure["direct"], figure["logging"]
    print("1. get_assertion against the cryptographic floor (32-byte client data)")
    print(f"   C++ floor: SHA-256 + P-256 ECDSA, signing context kept  {us(floor_s)}")
    print(f"   C++ same, fresh signing context per call                {us(per_call_s)}"
          f"   x{per_call_s / floor_s:.2f} of floor")
    print(f"   C++ platform layer direct (records, call, copy, free)   {us(direct_s)}"
          f"   x{direct_s / floor_s:.2f} of floor")
    print(f"     of which logging its {log_entries} call-log entries        "
          f"   {us(logging_s)}   ({100 * logging_s / direct_s:.0f}% of the platform call)")
    print(f"   module get_assertion (Python call to dict)              {us(module)}"
          f"   x{module / floor_s:.2f} of floor")
    print(f"   -> module on top of the platform layer: {us(module - direct_s).strip()}, "
          f"platform layer on top of the floor: {us(direct_s - floor_s).strip()}")
    print()
    print("2. the module against a ctypes binding of the same libraries (same instance, same work)")
    print(f"   get_assertion        module {us(module)}   ctypes {us(through_ctypes)}"
          f"   ctypes/module x{through_ctypes / module:.2f}")
    print(f"   get_platform_status  module {us(status_module)}   ctypes {us(status_ctypes)}"
          f"   ctypes/module x{status_ctypes / status_module:.2f}")
    print(f"   (ctypes ceremony and report checked once against the module's: same request, same calls, "
          f"results that verify)")
    platform.reset()
    return {"floor": floor_s, "direct": direct_s, "module": module}


if __name__ == "__main__":
    import sys
    run(sys.argv[1], sys.argv[2], quick=True)
