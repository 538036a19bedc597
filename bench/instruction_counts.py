"""Instructions per call, counted by valgrind's callgrind: unlike times, they
do not move with the machine's load, so a later change is measured the same
way on a busy day. Each figure is the difference of two runs that differ only
in how many calls they make, divided by that difference: start-up, imports,
the registration and the warm-up cancel out. The platform's call log is
emptied between calls and callgrind leaves the emptying out
(--toggle-collect), as the timed runs leave it out of their time."""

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
    options = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
    if uncounted:
        options += UNCOUNTED
    environment = dict(os.environ, PYTHONHASHSEED="0")
    result = subprocess.run(options + command, capture_output=True, text=True, env=environment)
    match = re.search(r"Collected\s*:\s*(\d+)", result.stderr)
    if result.returncode != 0 or not match:
        raise RuntimeError(f"callgrind run failed: {' '.join(command)}\n{result.stderr[-2000:]}")
    return int(match.group(1))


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
