"""The virtual platform at scale: get_assertion with 10^2, 10^4 and 10^5
credentials held, each with no fault queued and with 10^4 queued for another
function, one process per count, timed in interleaved rounds; the memory a
held credential and a logged call take; memory over a million status reports
without a reset."""

import json
import pathlib
import statistics
import subprocess
import sys

from timing import child_on_one_core, us

CHILD = pathlib.Path(__file__).with_name("scale_child.py")
COUNTS = (100, 10_000, 100_000)


class Held:
    """A process holding `count` credentials, timing assertions on request."""

    def __init__(self, count, quick):
        self.process = child_on_one_core([sys.executable, str(CHILD), "held", str(count)] +
                                         (["--quick"] if quick else []))
        self.figures = None

    def ready(self):
        self.figures = json.loads(self.process.stdout.readline())
        return self.figures

    def time(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def close(self):
        self.process.stdin.close()
        if self.process.wait() != 0:
            raise RuntimeError(f"scale_child.py held failed with {self.process.returncode}")


def mb(size):
    return f"{size / 2**20:7.1f} MB"


def run(floor_program, quick):
    rounds = 5 if quick else 11
    held = {count: Held(count, quick) for count in COUNTS}
    figures = {count: process.ready() for count, process in held.items()}
    times = {(count, command): [] for count in COUNTS for command in ("none", "faults")}
    for _ in range(rounds):
        for count, process in held.items():
            for command in ("none", "faults"):
                times[count, command].append(process.time(command))
    for process in held.values():
        process.close()
    time = {key: statistics.median(values) for key, values in times.items()}
    status = json.loads(subprocess.run([sys.executable, str(CHILD), "status"], check=True, capture_output=True,
                                       text=True).stdout)
    registrations = json.loads(subprocess.run([sys.executable, str(CHILD), "registrations"] +
                                              (["--quick"] if quick else []),
                                              check=True, capture_output=True, text=True).stdout)
    openssl = subprocess.run([floor_program, "memory"], check=True, capture_output=True, text=True).stdout
    openssl = {name: float(value) for name, value in (line.split() for line in openssl.splitlines())}

    base = time[100, "none"]
    print(f"5. the virtual platform at scale (one process per count, {rounds} interleaved rounds, medians)")
    print(f"   {'module get_assertion, credentials held (10 relying parties)':<58}{'CPU time':>12}{'ratio':>8}"
          f"{'10^4 faults elsewhere':>24}{'ratio':>8}")
    for count in COUNTS:
        plain, faulted = time[count, "none"], time[count, "faults"]
        print(f"   {f'{count:,} held':<58}{us(plain)}{'x%.2f' % (plain / base):>8}"
              f"{us(faulted):>24}{'x%.2f' % (faulted / plain):>8}")
    print("   (ratio: against 100 held; with faults: against none queued, same count)")
    small, large = figures[100], figures[100_000]
    per_credential = large["bytes_per_credential"]
    own = per_credential - openssl["key_bytes"]
    print(f"   C heap per held credential (10^4 to 10^5 held)   {per_credential:8.0f} bytes: OpenSSL's key "
          f"{openssl['key_bytes']:.0f} (apart, in C++), the rest {own:.0f}")
    print(f"   C heap per make_credential, the log at its default limit "
          f"{registrations['bytes_per_registration_default']:8.0f} bytes; keeping every call "
          f"{registrations['bytes_per_registration_unbounded']:.0f}")
    for name, label in (("assertion", "get_assertion"), ("status", "get_platform_status")):
        print(f"   C heap per logged call, {label:<22}   {small[f'bytes_per_logged_call_{name}']:8.0f} bytes "
              f"({small[f'logged_calls_per_{name}']:.0f} calls logged per {label})")
    print(f"   {'10^6 get_platform_status, log never emptied':<48} resident set at 10^5 {mb(status['rss_100000'])}, "
          f"at 10^6 {mb(status['rss_1000000'])}")
    print(f"   {'':<48} C heap       at 10^5 {mb(status['heap_100000'])}, at 10^6 {mb(status['heap_1000000'])}")
    print(f"   {'':<48} log: {status['kept']:,} calls kept, {status['dropped']:,} dropped")
    return {"time": time, "figures": figures, "status": status}


if __name__ == "__main__":
    run(sys.argv[1], quick="--quick" in sys.argv[2:])
