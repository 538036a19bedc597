"""The virtual platform at scale, each part in a fresh process: assertions
with many credentials held and many faults queued for another function, the
memory a held credential and a logged call take, and memory over a million
status reports without a reset."""

import json
import pathlib
import subprocess
import sys

from timing import us

CHILD = pathlib.Path(__file__).with_name("scale_child.py")


def child(part, quick):
    arguments = [sys.executable, str(CHILD), part] + (["--quick"] if quick else [])
    return json.loads(subprocess.run(arguments, check=True, capture_output=True, text=True).stdout)


def mb(size):
    return f"{size / 2**20:7.1f} MB"


def run(quick):
    held = child("credentials", quick)
    status = child("status", quick)
    base = held["assertion_100"]
    print("5. the virtual platform at scale (fresh processes; medians of interleaved rounds)")
    print(f"   {'module get_assertion with credentials held (10 relying parties)':<58}{'time':>12}{'ratio':>8}"
          f"{'10^4 faults elsewhere':>24}{'ratio':>8}")
    for count in (100, 10_000, 100_000):
        plain, faulted = held[f"assertion_{count}"], held[f"assertion_{count}_faults"]
        print(f"   {f'{count:,} held':<58}{us(plain)}{'x%.2f' % (plain / base):>8}"
              f"{us(faulted):>24}{'x%.2f' % (faulted / plain):>8}")
    print("   (ratio: against 100 held; with faults: against none queued at the same count)")
    print(f"   C heap per held credential (10^4 to 10^5 held):  {held['bytes_per_credential']:8.0f} bytes")
    for name, label in (("assertion", "get_assertion"), ("status", "get_platform_status")):
        print(f"   C heap per logged call, {label:<20}     {held[f'bytes_per_logged_call_{name}']:8.0f} bytes "
              f"({held[f'logged_calls_per_{name}']:.0f} calls logged per {label})")
    print(f"   {'10^6 get_platform_status, log never emptied':<48} resident set at 10^5 {mb(status['rss_100000'])}, "
          f"at 10^6 {mb(status['rss_1000000'])}")
    print(f"   {'':<48} C heap       at 10^5 {mb(status['heap_100000'])}, at 10^6 {mb(status['heap_1000000'])}")
    print(f"   {'':<48} log: {status['kept']:,} calls kept, {status['dropped']:,} dropped")
    return {"held": held, "status": status}


if __name__ == "__main__":
    run(quick="--quick" in sys.argv[1:])
