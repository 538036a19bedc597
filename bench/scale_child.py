"""Runs in a fresh process so that its memory figures are its own; prints
them as JSON. Usage: scale_child.py credentials|status [--quick]

credentials: get_assertion with 10^2, 10^4 and 10^5 credentials held (of
ten relying parties, this one's among them), each with no fault queued and
with 10^4 queued for another platform function, in interleaved rounds; the
C heap taken per held credential and per logged call.

status: the resident set and C heap after 10^5 and after 10^6 status
reports, the call log never emptied (its default limit)."""

import ctypes
import functools
import json
import sys

import _webauthn
import _webauthn_platform as platform

from timing import median_per_call

RP_ID = "bench.example"
RELYING_PARTIES = [RP_ID] + [f"other-{n}.example" for n in range(9)]
CHALLENGE = list(range(32))
FAULTS_ELSEWHERE = 10_000
FAULTED_FUNCTION = "WebAuthNAuthenticatorMakeCredential"  # get_assertion never calls it


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                                                     "fsmblks", "uordblks", "fordblks", "keepcost")]


_libc = ctypes.CDLL("libc.so.6")
_libc.mallinfo2.restype = MallInfo2


def heap_in_use():
    """Bytes the C heap has handed out and not had back (glibc's own count)."""
    info = _libc.mallinfo2()
    return info.uordblks + info.hblkhd


def resident_set():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


def grow_to(count, held):
    """Registers credentials round the relying parties until `count` are held."""
    while len(held) < count:
        n = len(held)
        held.append(_webauthn.make_credential(RELYING_PARTIES[n % len(RELYING_PARTIES)], f"user{n}")["credential_id"])


def drain_faults():
    for _ in range(FAULTS_ELSEWHERE):
        try:
            _webauthn.make_credential(RP_ID, "drain")
        except RuntimeError:
            pass
        else:
            raise AssertionError("a queued fault was not used")


def credentials(quick):
    repeat, number = (3, 200) if quick else (7, 400)
    platform.reset()
    held = []
    figures = {}
    platform.set_call_log_limit(0)  # growing keeps no log
    grow_to(1, held)
    target = functools.partial(_webauthn.get_assertion, RP_ID, held[0], CHALLENGE)
    heap_before = None
    for count in (100, 10_000, 100_000):
        platform.set_call_log_limit(0)
        if count == 100_000:
            heap_before = heap_in_use(), len(held)
        grow_to(count, held)
        if count == 100_000:
            figures["bytes_per_credential"] = (heap_in_use() - heap_before[0]) / (count - heap_before[1])
        platform.set_call_log_limit(10_000)
        none, queued = [], []
        for _ in range(repeat):
            none.append(median_per_call(target, number=number, repeat=3))
            for _ in range(FAULTS_ELSEWHERE):
                platform.fail_next(FAULTED_FUNCTION)
            queued.append(median_per_call(target, number=number, repeat=3))
            drain_faults()
        figures[f"assertion_{count}"] = sorted(none)[len(none) // 2]
        figures[f"assertion_{count}_faults"] = sorted(queued)[len(queued) // 2]
    figures["held"] = len(platform.credentials())

    # Bytes per logged call: assertions and status reports, the log keeping them all.
    platform.set_call_log_limit(1_000_000)
    for name, work, calls in (("assertion", target, 5_000), ("status", _webauthn.get_platform_status, 1_000)):
        platform.clear_calls()
        before = heap_in_use()
        for _ in range(calls):
            work()
        grown = heap_in_use() - before
        entries = len(platform.calls())
        figures[f"bytes_per_logged_call_{name}"] = grown / entries
        figures[f"logged_calls_per_{name}"] = entries / calls
    platform.reset()
    return figures


def status(quick):
    platform.reset()
    figures = {}
    done = 0
    for count in (100_000, 1_000_000):
        while done < count:
            _webauthn.get_platform_status()
            done += 1
        figures[f"rss_{count}"] = resident_set()
        figures[f"heap_{count}"] = heap_in_use()
    figures["kept"] = len(platform.calls())
    figures["dropped"] = platform.dropped_calls()
    return figures


if __name__ == "__main__":
    work = {"credentials": credentials, "status": status}[sys.argv[1]]
    print(json.dumps(work("--quick" in sys.argv[2:])))
