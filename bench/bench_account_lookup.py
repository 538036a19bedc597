"""The account chooser at scale: finding a user's discoverable credential of
a relying party that holds 10^2, 10^3 and 10^4 of them, through
discoverable_credential(rp_id, user_handle) (one lookup) and, for contrast,
by listing discoverable_credentials(rp_id) and picking the user's; and the
cost of a make_credential right after a lookup, which the lookup must leave
as it was. One process per count, timed in interleaved rounds (the thread's
CPU time, medians).
Usage: bench_account_lookup.py [--quick] | child COUNT"""

import json
import statistics
import sys
import time

import _webauthn
import _webauthn_platform as platform
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

from timing import child_on_one_core

RP_ID = "bench.example"
COUNTS = (100, 1_000, 10_000)
COMMANDS = ("lookup", "lookup, another account each call", "listing", "register after lookup", "register")


def cpu_time_per_call(work, *, number, repeat=3):
    runs = []
    for _ in range(repeat):
        platform.clear_calls()
        start = time.thread_time()
        for i in range(number):
            work(i)
        runs.append((time.thread_time() - start) / number)
    return statistics.median(runs)


def child(count):
    platform.reset()
    platform.set_call_log_limit(0)
    key = ec.generate_private_key(ec.SECP256R1()).private_bytes(
        serialization.Encoding.DER, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())
    for n in range(count):
        platform.add_credential(RP_ID, b"id-%d" % n, key, user_handle=b"user%d" % n, resident=True)
    users = [b"user%d" % (n * 7919 % count) for n in range(count)]
    account = b"user%d" % (count // 2)

    def lookup(i):  # a test signing in as its user
        platform.discoverable_credential(RP_ID, account)

    def lookup_another(i):  # each call a credential out of the cache: memory's cost, not a scan
        platform.discoverable_credential(RP_ID, users[i % count])

    def listing(i):
        wanted = users[i % count]
        next(c for c in platform.discoverable_credentials(RP_ID) if c["user_handle"] == wanted)

    registered = iter(range(10**9))

    def register(i):
        _webauthn.make_credential("other.example", "new%d" % next(registered))

    def register_after_lookup(i):
        lookup(i)  # timed with it: the lookup's own cost is subtracted by the parent
        register(i)

    work = {"lookup": (lookup, 2_000), "lookup, another account each call": (lookup_another, 2_000), "listing": (listing, 20 if count >= 10_000 else 200),
            "register after lookup": (register_after_lookup, 200), "register": (register, 200)}
    print(json.dumps({"held": len(platform.credentials())}), flush=True)
    for command in sys.stdin:
        function, number = work[command.strip()]
        print(json.dumps(cpu_time_per_call(function, number=number)), flush=True)


def run(quick):
    rounds = 5 if quick else 11
    processes = {count: child_on_one_core([sys.executable, __file__, "child", str(count)]) for count in COUNTS}
    for process in processes.values():
        json.loads(process.stdout.readline())
    times = {(count, command): [] for count in COUNTS for command in COMMANDS}
    for _ in range(rounds):
        for count, process in processes.items():
            for command in COMMANDS:
                process.stdin.write(command + "\n")
                process.stdin.flush()
                times[count, command].append(json.loads(process.stdout.readline()))
    for process in processes.values():
        process.stdin.close()
        if process.wait() != 0:
            raise RuntimeError("bench_account_lookup.py child failed")
    median = {key: statistics.median(values) for key, values in times.items()}
    base = COUNTS[0]
    print(f"the account chooser at scale (one process per count, {rounds} interleaved rounds, medians of CPU time)")
    print(f"   {'discoverable credentials of the rp':<36}{'lookup':>10}{'ratio':>7}{'another':>10}{'ratio':>7}"
          f"{'listing':>12}{'ratio':>8}{'register':>12}{'after lookup':>14}")
    for count in COUNTS:
        lookup, listing = median[count, "lookup"], median[count, "listing"]
        another = median[count, "lookup, another account each call"]
        register = median[count, "register"]
        after = median[count, "register after lookup"] - lookup
        another_base = median[base, "lookup, another account each call"]
        print(f"   {f'{count:,}':<36}{lookup * 1e6:8.2f}us{'x%.2f' % (lookup / median[base, 'lookup']):>7}"
              f"{another * 1e6:8.2f}us{'x%.2f' % (another / another_base):>7}"
              f"{listing * 1e6:10.0f}us{'x%.1f' % (listing / median[base, 'listing']):>8}"
              f"{register * 1e6:10.1f}us{after * 1e6:12.1f}us")
    print("   (lookup: discoverable_credential(rp_id, user_handle) for one account, as a test signs in as its user; "
          "another: a different account each call, whose credential memory must fetch; listing: "
          "discoverable_credentials(rp_id) and the user's picked from it; ratios against 100 held)")
    return median


if __name__ == "__main__":
    if sys.argv[1:2] == ["child"]:
        child(int(sys.argv[2]))
    else:
        run(quick="--quick" in sys.argv[1:])
