"""get_assertion and get_platform_status through the module, against the
cryptographic floor in C++, the platform layer called from C++, and a ctypes
binding of the same platform libraries doing the same work: times, and
instructions per call counted by callgrind."""

import functools
import statistics
import subprocess

import _webauthn
import _webauthn_platform as platform

import instruction_counts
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


def kilo(instructions):
    return f"{instructions / 1000:7.1f}k"


def run(floor_program, platform_program, quick):
    repeat, number = (3, 100) if quick else (9, 200)
    platform.reset()
    window = owner_window_handle()
    check_ctypes_assertion(window)
    check_ctypes_status()
    platform.reset()
    _credential.clear()
    credential = credential_id()
    # Called as they stand, with no lambda's frame around them.
    module_assertion = functools.partial(_webauthn.get_assertion, RP_ID, credential, CHALLENGE)
    ctypes_assertion = functools.partial(winplat_ctypes.get_assertion, window, RP_ID, credential, CHALLENGE)

    # Interleaved rounds, so that a change in the machine's load touches
    # every figure alike; medians over the rounds.
    rounds = {name: [] for name in ("floor", "per_call", "direct", "logging", "status_direct", "module", "ctypes",
                                    "status_module", "status_ctypes")}
    for _ in range(repeat):
        floor = native(floor_program, len(CHALLENGE), repetitions=3, iterations=number)
        direct = native(platform_program, len(CHALLENGE), repetitions=3, iterations=number)
        rounds["floor"].append(floor["floor_ns"] * 1e-9)
        rounds["per_call"].append(floor["per_call_ns"] * 1e-9)
        rounds["direct"].append(direct["ceremony_ns"] * 1e-9)
        rounds["logging"].append(direct["logging_ns"] * 1e-9)
        rounds["status_direct"].append(direct["status_ns"] * 1e-9)
        log_entries = int(direct["log_entries"])
        rounds["module"].append(median_per_call(module_assertion, number=number, repeat=3))
        rounds["ctypes"].append(median_per_call(ctypes_assertion, number=number, repeat=3))
        rounds["status_module"].append(median_per_call(_webauthn.get_platform_status, number=number, repeat=3))
        rounds["status_ctypes"].append(median_per_call(winplat_ctypes.get_platform_status, number=number,
                                                       repeat=3))
    time = {name: statistics.median(values) for name, values in rounds.items()}
    platform.reset()
    counts = instruction_counts.count_all(floor_program, platform_program) if instruction_counts.available() else None

    def row(label, name, base="floor"):
        line = f"   {label:<58}{us(time[name])}{'x%.2f' % (time[name] / time[base]):>8}"
        if counts:
            line += f"{kilo(counts[name]):>14}{'x%.2f' % (counts[name] / counts[base]):>8}"
        print(line)

    print("1. get_assertion against the cryptographic floor (32-byte client data)")
    print(f"   {'':<58}{'time':>12}{'ratio':>8}" + (f"{'instructions':>14}{'ratio':>8}" if counts else ""))
    row("C++ floor: SHA-256 + P-256 ECDSA, the key kept", "floor")
    row("C++ same through EVP, a fresh signing context per call", "per_call")
    row("C++ platform layer direct (records, call, copy, free)", "direct")
    print(f"   {'  of which writing its %d call-log entries again' % log_entries:<58}{us(time['logging'])}"
          f"   ({100 * time['logging'] / time['direct']:.0f}% of the platform call)")
    row("module get_assertion (Python call to dict)", "module")
    print(f"   -> module on top of the platform layer: {us(time['module'] - time['direct']).strip()}, "
          f"platform layer on top of the floor: {us(time['direct'] - time['floor']).strip()}")
    if counts:
        print(f"      in instructions: {kilo(counts['module'] - counts['direct']).strip()} and "
              f"{kilo(counts['direct'] - counts['floor']).strip()}; releasing the call log's entries, left out as "
              f"in the times, costs {counts['direct_with_log_release'] - counts['direct']:.0f} more per assertion")
    print()
    print("2. the module against a ctypes binding of the same libraries (same instance, same work)")

    def compare(what, module, ctypes_, direct):
        line = (f"   {what:<20} module {us(time[module])}   ctypes {us(time[ctypes_])}"
                f"   ctypes/module x{time[ctypes_] / time[module]:.2f}")
        print(line)
        module_own, ctypes_own = time[module] - time[direct], time[ctypes_] - time[direct]
        print(f"   {'':<20} on top of the platform layer ({us(time[direct]).strip()}): module {us(module_own)}"
              f"   ctypes {us(ctypes_own)}   ctypes/module x{ctypes_own / module_own:.1f}")
        if counts:
            module_own, ctypes_own = counts[module] - counts[direct], counts[ctypes_] - counts[direct]
            print(f"   {'':<20} the same in instructions: module {kilo(module_own)}   ctypes {kilo(ctypes_own)}"
                  f"   ctypes/module x{ctypes_own / module_own:.1f}")

    compare("get_assertion", "module", "ctypes", "direct")
    compare("get_platform_status", "status_module", "status_ctypes", "status_direct")
    print("   (ctypes ceremony and report checked once against the module's: same request, same calls, "
          "results that verify)")
    if counts:
        print()
        print(instruction_counts.METHOD)
    else:
        print("   (valgrind not found: no instruction counts)")
    return {"floor": time["floor"], "direct": time["direct"], "module": time["module"]}


if __name__ == "__main__":
    import sys
    run(sys.argv[1], sys.argv[2], quick=True)
