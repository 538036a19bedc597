"""Runs every benchmark of the module once and prints its figures.
Usage: run.py FLOOR_PROGRAM PLATFORM_PROGRAM [--quick]"""

import sys

import bench_account_lookup
import bench_ceremonies
import bench_conversions
import bench_first_ceremony
import bench_scale
from timing import machine


def main():
    floor_program, platform_program = sys.argv[1], sys.argv[2]
    quick = "--quick" in sys.argv[3:]
    print(machine())
    print("method:  medians of repeated runs (perf_counter / steady_clock); the platform's call log is emptied")
    print("         between runs, untimed. Shared machine: figures move with its load.")
    print()
    bench_ceremonies.run(floor_program, platform_program, quick)
    print()
    bench_conversions.run(platform_program, quick)
    print()
    bench_first_ceremony.run(quick)
    print()
    bench_scale.run(floor_program, quick)
    print()
    bench_account_lookup.run(quick)


if __name__ == "__main__":
    main()
