"""Calling each function many times, down every road (success, refused
arguments, ceremony errors, each status fallback), leaves nothing behind:
no Python allocations, no process memory, no platform record, handle or key.

WEBAUTHN_LEAK_SCALE shortens the runs (scripts/valgrind.sh runs these tests
under valgrind with a small scale)."""

import ctypes
import gc
import mmap
import os
import sys
import tracemalloc

import pytest

import _webauthn
from hosts import ON_WINDOWS, linux_stand_in
from test_platform_status import CASES as STATUS_CASES  # every condition the report has a fallback for

SCALE = float(os.environ.get("WEBAUTHN_LEAK_SCALE", "1"))
RP = "leaks.example.com"
CANCELLED = 0x800704C7
E_FAIL = 0x80004005
PAGE = mmap.PAGESIZE


def calls(count):
    return max(3, int(count * SCALE))


def nothing(platform):
    pass


def reset(platform):
    # Registrations add a key each: start every one from an empty store.
    platform.reset()


def fail(function, code=E_FAIL):
    return lambda platform: platform.fail_next(function, code)


def answer(response):
    return lambda platform: platform.set_user_response(response)


def consumed_generator(values):
    return (value for value in values)


# id, setup before each call, the call (given a registered credential id), the exception it raises
CEREMONY_ROADS = [
    ("version", nothing, lambda cred: _webauthn.get_version(), None),
    ("version_refused_argument", nothing, lambda cred: _webauthn.get_version(1), TypeError),
    ("register", reset, lambda cred: _webauthn.make_credential(RP, "alice"), None),
    ("register_with_hint", reset, lambda cred: _webauthn.make_credential(RP, "bob", "client-device"), None),
    ("register_bytes_texts", reset, lambda cred: _webauthn.make_credential(RP.encode(), bytearray(b"eve")), None),
    ("register_without_cancellation_id", lambda p: (reset(p), p.fail_next("WebAuthNGetCancellationId")),
     lambda cred: _webauthn.make_credential(RP, "alice"), None),
    ("register_refused_argument", nothing, lambda cred: _webauthn.make_credential(RP, 5), TypeError),
    ("register_missing_argument", nothing, lambda cred: _webauthn.make_credential(RP), TypeError),
    ("register_cancelled", answer("cancel"), lambda cred: _webauthn.make_credential(RP, "alice"), RuntimeError),
    ("register_unverified", answer("fail_verification"), lambda cred: _webauthn.make_credential(RP, "alice"),
     RuntimeError),
    ("register_fault", fail("WebAuthNAuthenticatorMakeCredential", CANCELLED),
     lambda cred: _webauthn.make_credential(RP, "alice"), RuntimeError),
    ("assert", nothing, lambda cred: _webauthn.get_assertion(RP, cred, list(range(64))), None),
    ("assert_generators_and_hint", nothing,
     lambda cred: _webauthn.get_assertion(RP, consumed_generator(cred), range(256), "security-key"), None),
    ("assert_empty_record", lambda p: p.override_next_result(authenticator_data=b"", signature=b""),
     lambda cred: _webauthn.get_assertion(RP, cred, [1]), None),
    ("assert_refused_byte", nothing, lambda cred: _webauthn.get_assertion(RP, cred, [256]), TypeError),
    ("assert_refused_bytes_object", nothing, lambda cred: _webauthn.get_assertion(RP, bytes(cred), [1]),
     TypeError),
    ("assert_refused_after_generator", nothing,
     lambda cred: _webauthn.get_assertion(5, consumed_generator(cred), [1]), TypeError),
    ("assert_unknown_credential", nothing, lambda cred: _webauthn.get_assertion(RP, [7] * 32, [1]), RuntimeError),
    ("assert_cancelled", answer("cancel"), lambda cred: _webauthn.get_assertion(RP, cred, [1]), RuntimeError),
    ("assert_fault", fail("WebAuthNAuthenticatorGetAssertion"), lambda cred: _webauthn.get_assertion(RP, cred, [1]),
     RuntimeError),
    ("status_refused_argument", nothing, lambda cred: _webauthn.get_platform_status(None), TypeError),
]


def status_setup(condition):
    def setup(platform):
        if not ON_WINDOWS:  # a radio to find, so that the search's handles are released too
            platform.set_bluetooth_radio(True)
        condition(platform)
    return setup


def all_faults(platform):
    platform.set_bluetooth_radio(False)
    platform.set_winhttp(available=False)
    platform.set_key_credential_manager(error_states_result=E_FAIL, write_outputs=False, information_result=E_FAIL)
    platform.fail_next("WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable")


STATUS_ROADS = [(f"status_{case[0]}", status_setup(case[1]), lambda cred: _webauthn.get_platform_status(), None)
                for case in STATUS_CASES]
STATUS_ROADS.append(("status_every_fault", all_faults, lambda cred: _webauthn.get_platform_status(), None))

ROADS = CEREMONY_ROADS + STATUS_ROADS
# The Linux stand-in a road needs, by its id; on Windows the others are taken.
STAND_IN_NEEDED = {f"status_{case[0]}": case[4] for case in STATUS_CASES if case[4]}
STAND_IN_NEEDED["status_every_fault"] = "Bluetooth and WinHTTP"
ROADS_HERE = [road for road in ROADS if not (ON_WINDOWS and road[0] in STAND_IN_NEEDED)]


def stand_in_marks(road):
    return [linux_stand_in(STAND_IN_NEEDED[road[0]])] if road[0] in STAND_IN_NEEDED else []


def travel(platform, road, credential_id, times):
    _, setup, call, raised = road
    for _ in range(times):
        setup(platform)
        if raised is None:
            call(credential_id)
        else:
            with pytest.raises(raised):
                call(credential_id)
        platform.clear_calls()


@pytest.fixture
def credential_id(platform):
    credential_id = _webauthn.make_credential(RP, "alice")["credential_id"]
    platform.clear_calls()
    return credential_id


def left_over(platform):
    # The owner window lives for the process by design.
    return {kind: count for kind, count in platform.outstanding().items() if kind != "windows"}


def settle():
    """Frees what the interpreter still holds of the calls but not for them: cycles, and the
    attribute names its type cache keeps. pybind11 looks up `__notes__` with a new string on every
    Python error it fetches (a ceremony error is raised through one), and CPython 3.12's type cache
    keeps such a name until its slot is reused: up to 4096 of them, not one per call."""
    gc.collect()
    sys._clear_type_cache()


def traced_growth(before, after):
    """Bytes still held that were allocated between two snapshots, and where."""
    stats = after.compare_to(before, "lineno")
    growth = sum(stat.size_diff for stat in stats)
    worst = "\n".join(str(stat) for stat in stats[:5])
    return growth, worst


@pytest.mark.parametrize("road", [
    pytest.param(road, id=road[0], marks=stand_in_marks(road)) for road in ROADS])
def test_road_keeps_no_python_object_or_platform_record(platform, credential_id, road):
    count = calls(250)
    travel(platform, road, credential_id, 10)
    gc.collect()
    # Started late on purpose: only what the calls allocate is traced, so the snapshots stay small.
    tracemalloc.start()
    try:
        travel(platform, road, credential_id, 5)
        settle()
        before = tracemalloc.take_snapshot()
        travel(platform, road, credential_id, count)
        settle()
        after = tracemalloc.take_snapshot()
    finally:
        tracemalloc.stop()
    growth, worst = traced_growth(before, after)
    # One object kept per call would hold at least 16 bytes a call.
    assert growth < 4 * count + 1024, f"{growth} bytes kept after {count} calls:\n{worst}"

    assert platform.misuses() == []
    kept = left_over(platform)
    assert kept.pop("credential_keys") <= 1
    assert set(kept.values()) == {0}, kept
    platform.reset()
    assert set(left_over(platform).values()) == {0}


def under_memory_tool():
    """AddressSanitizer and valgrind keep freed memory aside on purpose."""
    if ON_WINDOWS:
        return False  # neither runs there
    with open("/proc/self/maps") as maps:
        mapped = maps.read()
    return "libasan" in mapped or "vgpreload_memcheck" in mapped


class ProcessMemoryCounters(ctypes.Structure):
    _fields_ = [("cb", ctypes.c_uint32), ("PageFaultCount", ctypes.c_uint32)] + [
        (name, ctypes.c_size_t) for name in (
            "PeakWorkingSetSize", "WorkingSetSize", "QuotaPeakPagedPoolUsage", "QuotaPagedPoolUsage",
            "QuotaPeakNonPagedPoolUsage", "QuotaNonPagedPoolUsage", "PagefileUsage", "PeakPagefileUsage")]


def resident_bytes():
    if ON_WINDOWS:
        # The working set, as the system counts it for this process.
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.GetCurrentProcess.restype = ctypes.c_void_p
        counters = ProcessMemoryCounters(cb=ctypes.sizeof(ProcessMemoryCounters))
        if not kernel32.K32GetProcessMemoryInfo(ctypes.c_void_p(kernel32.GetCurrentProcess()),
                                                ctypes.byref(counters), counters.cb):
            raise ctypes.WinError(ctypes.get_last_error())
        return counters.WorkingSetSize
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


@pytest.mark.skipif(under_memory_tool(), reason="resident memory is the memory tool's own there")
def test_process_memory_stays_flat_over_every_road(platform):
    rounds, per_road = calls(8), 20

    def one_round():
        for road in ROADS_HERE:
            # Each road from the defaults, as the roads change the platform's settings.
            platform.reset()
            credential_id = _webauthn.make_credential(RP, "alice")["credential_id"]
            travel(platform, road, credential_id, per_road)

    for _ in range(2):
        one_round()
    gc.collect()
    start = resident_bytes()
    for _ in range(rounds):
        one_round()
    gc.collect()
    growth = resident_bytes() - start
    total = rounds * (per_road + 1) * len(ROADS_HERE)
    # Generous, for the allocator's own caching: still, a native leak of some
    # 256 bytes a call over the ~8000 calls of a full run would exceed it.
    assert growth < 2 << 20, f"resident memory grew {growth} bytes over {total} calls"
    assert platform.misuses() == []
