"""The account chooser at scale: the kit's `authenticate(..., user_handle=)`
with 10^2, 10^3 and 10^4 discoverable credentials of the relying party
(seeded with add_credential), a `register` right after each, and for
comparison a sign-in with an allow list; one process per count, timed in
interleaved rounds by the thread's CPU time, medians."""

import json
import pathlib
import statistics
import sys

from timing import child_on_one_core, us

CHILD = pathlib.Path(__file__).with_name("chooser_child.py")
COUNTS = (100, 1_000, 10_000)
ROWS = (("chooser", "authenticate(user_handle=)"), ("register_after_chooser", "  register right after it"),
        ("allow_list", "authenticate, allow list of that credential"),
        ("register_after_allow_list", "  register right after it"))


def run(quick):
    rounds = 5 if quick else 11
    processes = {count: child_on_one_core([sys.executable, str(CHILD), str(count)] + (["--quick"] if quick else []))
                 for count in COUNTS}
    for count, process in processes.items():
        ready = json.loads(process.stdout.readline())
        assert ready["discoverable"] == count, ready
    medians = {count: [] for count in COUNTS}
    for _ in range(rounds):
        for count, process in processes.items():
            process.stdin.write("round\n")
            process.stdin.flush()
            medians[count].append(json.loads(process.stdout.readline()))
    for process in processes.values():
        process.stdin.close()
        if process.wait() != 0:
            raise RuntimeError(f"chooser_child.py failed with {process.returncode}")
    time = {(count, name): statistics.median(round_[name] for round_ in medians[count])
            for count in COUNTS for name, _ in ROWS}
    print(f"7. the kit's account chooser at scale: discoverable credentials of one relying party "
          f"(one process per count, {rounds} interleaved rounds, CPU time, medians)")
    print(f"   {'kit':<46}" + "".join(f"{f'{count:,} held':>14}{'× 10^2':>8}" for count in COUNTS))
    for name, label in ROWS:
        print(f"   {label:<46}" + "".join(f"{us(time[count, name]):>14}{'x%.2f' % (time[count, name] / time[100, name]):>8}"
                                          for count in COUNTS))
    return time


if __name__ == "__main__":
    run(quick="--quick" in sys.argv[1:])
