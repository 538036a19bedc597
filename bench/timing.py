"""Timing helpers shared by the benchmarks: medians of repeated runs."""

import os
import platform
import statistics
import subprocess
import sys
import sysconfig
import time

import _webauthn_platform


def child_on_one_core(command):
    """A benchmark's child process (stdin and stdout piped, as text) on the
    first CPU this process may use. Each comparison starts one child per
    count; on a shared machine each core's caches and neighbours' load
    differ, so children spread over cores differ by more than the count.
    Their rounds take turns, so sharing one core slows none of them."""
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(process.pid, {min(os.sched_getaffinity(0))})
    return process


def median_per_call(work, *, number, repeat, between=None):
    """Median over `repeat` runs of the time per call (seconds) of `number`
    calls of work(). `between` runs untimed before each run; by default it
    empties the platform's call log so that the log's growth stays small."""
    runs = []
    for _ in range(repeat):
        (between or _webauthn_platform.clear_calls)()
        start = time.perf_counter()
        for _ in range(number):
            work()
        runs.append((time.perf_counter() - start) / number)
    return statistics.median(runs)


def median_each(work, *, number, before):
    """Median time (seconds) of single calls of work(), each after an untimed before()."""
    times = []
    for i in range(number):
        before()
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
        if i % 16 == 15:
            _webauthn_platform.clear_calls()
    return statistics.median(times)


def us(seconds):
    return f"{seconds * 1e6:9.1f} us"


def ms(seconds):
    return f"{seconds * 1e3:9.2f} ms"


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as info:
            model = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    load = ", ".join(f"{value:.2f}" for value in os.getloadavg())
    return (f"machine: {model}, {os.cpu_count()} cores (load average {load})\n"
            f"python:  {platform.python_implementation()} {platform.python_version()} ({sys.executable})\n"
            f"build:   {build_type()}")


def build_type():
    flags = " ".join(flag for flag in (sysconfig.get_config_var("CFLAGS") or "").split() if flag.startswith("-O"))
    return (f"module {os.environ.get('BENCH_BUILD_TYPE', 'unknown')} build, "
            f"interpreter built with {flags or 'unknown flags'}")
