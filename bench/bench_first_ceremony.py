"""The first ceremony of a process (it starts the owner window thread and
waits for it in 10 ms steps) against every later one, in fresh processes."""

import json
import pathlib
import statistics
import subprocess
import sys

from timing import ms

CHILD = pathlib.Path(__file__).with_name("first_ceremony_child.py")


def run(quick):
    processes = 5 if quick else 11
    firsts, laters = [], []
    for _ in range(processes):
        output = subprocess.run([sys.executable, str(CHILD), "20"], check=True, capture_output=True,
                                text=True).stdout
        figures = json.loads(output)
        firsts.append(figures["first"])
        laters.append(statistics.median(figures["later"]))
    first, later = statistics.median(firsts), statistics.median(laters)
    print(f"4. first make_credential of a process ({processes} fresh processes, medians)")
    print(f"   first {ms(first)}   later {ms(later)}   first - later {ms(first - later)}"
          f"   (range of first: {ms(min(firsts)).strip()} .. {ms(max(firsts)).strip()})")
    return {"first": first, "later": later}


if __name__ == "__main__":
    run(quick=True)
