"""Instructions per call, counted by valgrind's callgrind: unlike times, they
do not move with the machine's load, so a later change is measured the same
way on a busy day. Each figure is the difference of two runs that differ only
in how many calls they make, divided by that difference: start-up, imports,
the registration and the warm-up cancel out. The platform's call log is
emptied between calls and callgrind leaves the emptying out
(--toggle-collect), as the timed runs leave it out of their time."""

import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys

FEW, MANY = 20, 120
METHOD = (f"   instructions: valgrind's callgrind, per call the difference of a run of {MANY} calls and one of "
          f"{FEW}, over {MANY - FEW};\n"
          "   the log is emptied between calls and the emptying left out (--toggle-collect), as in the times")
HERE = pathlib.Path(__file__).parent
# Collection stays on but for the emptying: naming a function to toggle at
# switches collection off at the start, unless told otherwise after it.
UNCOUNTED = ["--toggle-collect=winplat::clear_calls()", "--collect-atstart=yes"]


def available():
    return shutil.which("valgrind") is not None


def collected(command, uncounted=True):
    """Instructions callgrind collected over the whole run of command."""
    return events(command, UNCOUNTED if uncounted else [])[0]


def events(command, options):
    """The events callgrind collected over the whole run of command, in its order (instructions first)."""
    environment = dict(os.environ, PYTHONHASHSEED="0")
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *options, *command],
                            capture_output=True, text=True, env=environment)
    match = re.search(r"Collected\s*:\s*([\d ]+)", result.stderr)
    if result.returncode != 0 or not match:
        raise RuntimeError(f"callgrind run failed: {' '.join(command)}\n{result.stderr[-2000:]}")
    return [int(value) for value in match.group(1).split()]


def per_call(command_for, uncounted=True):
    """Instructions of one call; command_for(n) is the command making n calls."""
    return (collected(command_for(MANY), uncounted) - collected(command_for(FEW), uncounted)) / (MANY - FEW)


def python_child(what):
    return lambda n: [sys.executable, str(HERE / "count_child.py"), what, str(n)]


def native_child(program, work):
    return lambda n: [program, "count", work, str(n)]


def count_all(floor_program, platform_program):
    """Instructions per call of each figure the benchmarks time."""
    return {
        "floor": per_call(native_child(floor_program, "floor")),
        "per_call": per_call(native_child(floor_program, "per_call")),
        "direct": per_call(native_child(platform_program, "assertion")),
        "direct_with_log_release": per_call(native_child(platform_program, "assertion"), uncounted=False),
        "module": per_call(python_child("module_assertion")),
        "ctypes": per_call(python_child("ctypes_assertion")),
        "status_direct": per_call(native_child(platform_program, "status")),
        "status_module": per_call(python_child("module_status")),
        "status_ctypes": per_call(python_child("ctypes_status")),
    }


# The peers' counts: only what runs inside operator.call (the clients' calls;
# `_operator_call` is its C function in CPython 3.12), with caches simulated
# as this machine's: 32 KiB L1s and a 1 MiB L2 as the last level, so that a
# last-level miss is one that goes out of the core's own caches.
PEER_OPTIONS = ["--toggle-collect=_operator_call", "--collect-atstart=no", "--cache-sim=yes",
                "--I1=32768,8,64", "--D1=32768,8,64", "--LL=1048576,16,64"]
# Fewer calls than above: the counts hardly vary, and every round trip runs
# under the cache simulation. Two runs at a time.
PEER_FEW, PEER_MANY = 10, 60
PEER_METHOD = ("   counted by callgrind, per pair of calls the difference of a run of "
               f"{PEER_MANY} pairs and one of {PEER_FEW}: only the clients' calls;\n"
               "   L2 misses: simulated 32 KiB L1 caches and a 1 MiB L2 (this machine's), misses of the L2 "
               "(instructions and data)")


def count_peers(names):
    """For each client name, its instructions and simulated L2 misses per
    registration and sign-in, alone and inside the round trip."""
    def count(name, where):
        def command(n):
            return [sys.executable, str(HERE / "peer_count_child.py"), name, where, str(n)]
        few, many = events(command(PEER_FEW), PEER_OPTIONS), events(command(PEER_MANY), PEER_OPTIONS)
        if many[0] == few[0]:
            raise RuntimeError("callgrind counted nothing inside operator.call: is libpython stripped?")
        # Events: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw.
        per_pair = [(b - a) / (PEER_MANY - PEER_FEW) for a, b in zip(few, many)]
        return {"instructions": per_pair[0], "l2_misses": sum(per_pair[6:9])}

    runs = [(name, where) for name in names for where in ("alone", "round_trip")]
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        return dict(zip(runs, pool.map(lambda run: count(*run), runs)))
