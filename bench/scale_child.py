"""A process of the scale benchmark, so that its memory figures are its own.
Usage: scale_child.py held COUNT [--quick] | status

held COUNT: registers COUNT credentials round ten relying parties (this one's
among them), prints one JSON line of what that took, then times
get_assertion (the thread's CPU time) for each command read from stdin, one JSON line each:
"none" with no fault queued, "faults" with 10^4 queued for a function the
assertion never calls (used up again after, untimed). The parent keeps one
such process per count and alternates between them, so that a change in
the machine's load touches every count alike.

registrations: the C heap each registration adds, with the log at its
default limit and with a limit no run reaches (as when the log kept every
call).

status: the resident set and C heap after 10^5 and after 10^6 status
reports, the call log never emptied (its default limit)."""

import ctypes
import functools
import json
import statistics
import sys
import time

import _webauthn
import _webauthn_platform as platform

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


def cpu_time_per_call(work, *, number, repeat):
    """Median over `repeat` runs of the thread's CPU time per call (seconds):
    on a machine shared with builds, wall time mostly measures the wait for a
    core, and the counts are compared across processes."""
    runs = []
    for _ in range(repeat):
        platform.clear_calls()
        start = time.thread_time()
        for _ in range(number):
            work()
        runs.append((time.thread_time() - start) / number)
    return statistics.median(runs)


def register(count, first_user=0):
    """Registers `count` credentials round the relying parties, one user
    each (a user's second credential on an authenticator would replace the
    first), the log keeping none; returns the first one's id."""
    platform.set_call_log_limit(0)
    first = None
    for n in range(first_user, first_user + count):
        made = _webauthn.make_credential(RELYING_PARTIES[n % len(RELYING_PARTIES)], f"user{n}")
        if first is None:
            first = made["credential_id"]
    platform.set_call_log_limit(10_000)
    return first


def drain_faults():
    for _ in range(FAULTS_ELSEWHERE):
        try:
            _webauthn.make_credential(RP_ID, "drain")
        except RuntimeError:
            pass
        else:
            raise AssertionError("a queued fault was not used")


def held(count, quick):
    platform.reset()
    figures = {}
    first = register(min(count, 10_000))
    if count > 10_000:
        before = heap_in_use()
        register(count - 10_000, first_user=10_000)
        figures["bytes_per_credential"] = (heap_in_use() - before) / (count - 10_000)
    figures["held"] = len(platform.credentials())
    target = functools.partial(_webauthn.get_assertion, RP_ID, first, CHALLENGE)

    # Bytes per logged call, the log keeping them all.
    if count == 100:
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
        platform.set_call_log_limit(10_000)
        platform.clear_calls()
    print(json.dumps(figures), flush=True)

    number = 200 if quick else 400
    for command in sys.stdin:
        command = command.strip()
        if command == "faults":
            for _ in range(FAULTS_ELSEWHERE):
                platform.fail_next(FAULTED_FUNCTION)
        print(json.dumps(cpu_time_per_call(target, number=number, repeat=3)), flush=True)
        if command == "faults":
            drain_faults()


def registrations(quick):
    count = 5_000 if quick else 20_000
    figures = {}
    for name, limit in (("default", 10_000), ("unbounded", 10**9)):
        platform.reset()
        platform.set_call_log_limit(limit)
        for n in range(2_000):  # 14,000 calls: the default limit is reached before the count starts
            _webauthn.make_credential(RELYING_PARTIES[n % len(RELYING_PARTIES)], f"user{n}")
        before = heap_in_use()
        for n in range(count):
            _webauthn.make_credential(RELYING_PARTIES[n % len(RELYING_PARTIES)], f"more{n}")
        figures[f"bytes_per_registration_{name}"] = (heap_in_use() - before) / count
    platform.reset()
    print(json.dumps(figures))


def status():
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
    print(json.dumps(figures))


if __name__ == "__main__":
    if sys.argv[1] == "held":
        held(int(sys.argv[2]), "--quick" in sys.argv[3:])
    elif sys.argv[1] == "registrations":
        registrations("--quick" in sys.argv[2:])
    else:
        status()
