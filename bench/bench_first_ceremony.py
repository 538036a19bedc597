"""The first ceremony of a process (it starts the owner window thread and
waits for it in 10 ms steps) against every later one, in fresh processes."""

import json
import pathlib
import statistics
import subprocess
import sys

from timing import ms

CHILD = pathlib.Path(__file__).with_name("first_ceremony_child.py")


def child(*arguments):
    output = subprocess.run([sys.executable, str(CHILD), "20", *arguments], check=True, capture_output=True,
                            text=True).stdout
    return json.loads(output)


def run(quick):
    processes = 5 if quick else 11
    plain = [child() for _ in range(processes)]
    split = [child("split") for _ in range(processes)]
    first = statistics.median(figures["first"] for figures in plain)
    later = statistics.median(statistics.median(figures["later"]) for figures in plain)
    window = statistics.median(figures["window_start"] for figures in split)
    first_real = statistics.median(figures["first"] for figures in split)
    print(f"4. first make_credential of a process ({processes} fresh processes per figure, medians)")
    print(f"   first {ms(first)}   later {ms(later)}   first/later x{first / later:.0f}")
    print(f"   split: window start alone (a first call the platform refuses) {ms(window)};"
          f" the first real ceremony after it {ms(first_real)}")
    return {"first": first, "later": later, "window": window, "first_real": first_real}


if __name__ == "__main__":
    run(quick=True)
