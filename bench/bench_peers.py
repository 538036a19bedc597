"""The kit against its peers, in one run: the client part of each ceremony
(py_webauthn's options in, the JSON its verify step takes out) for the kit,
soft-webauthn and soft-fido2, with the bare `_webauthn` calls under the kit
as the floor, and the whole round trip with py_webauthn as the relying party
(options, client, verify; registration then authentication). Every call is
timed on its own and the contenders take turns, call by call, so that the
machine's load touches each alike; medians, as ratios to the kit. The same
calls are timed once more with the core's caches swept before each, which
puts every client on the same cold footing."""

import statistics
import time

import _webauthn_platform as platform

import instruction_counts
import peers
from timing import us

# What the kit's client part may cost on top of the bare platform calls.
REGISTER_LIMIT, AUTHENTICATE_LIMIT = 2.0, 2.5

# Read and written before a call, twice over the 1 MiB L2 of this machine's
# cores: what other work leaves of a client's code and data there, for each
# client alike (a test's relying party warms only the libraries it shares).
_SWEEP_FROM, _SWEEP_TO = bytearray(2 << 20), bytearray(2 << 20)


def sweep_caches():
    _SWEEP_TO[:] = _SWEEP_FROM


def interleaved(contenders, number, before=None):
    """Median wall time (seconds) of single calls of each contender's work,
    the contenders taking turns call by call, the first of each turn
    rotating; `before` runs untimed ahead of each call; the platform's call
    log is emptied after each turn, untimed."""
    times = {name: [] for name in contenders}
    names = list(contenders)
    for turn in range(number):
        for name in names[turn % len(names):] + names[:turn % len(names)]:
            work = contenders[name]
            if before is not None:
                before()
            start = time.perf_counter()
            work()
            times[name].append(time.perf_counter() - start)
        platform.clear_calls()
    return {name: statistics.median(values) for name, values in times.items()}


def run(quick):
    number = 60 if quick else 200
    classes = peers.installed_peers()
    platform.reset()
    clients = [peers.Kit()] + [cls() for cls in classes or []]
    for client in clients:  # each answers as py_webauthn wants it
        peers.round_trip(client, user="check")
    kit = clients[0]
    _, registration = peers.registration_options()

    registering = {client.name: (lambda client=client: client.register(registration)) for client in clients}
    # A peer signs on an instance of its own: the timed registrations replace the credential a peer holds.
    signing = {kit.name: (lambda text=peers.signer(kit): kit.authenticate(text))}
    for peer in [type(client)() for client in clients[1:]]:
        signing[peer.name] = lambda peer=peer, text=peers.signer(peer): peer.authenticate(text)
    floor = peers.Floor(peers.from_b64url(kit.register(peers.registration_options("floor")[1])["rawId"]))
    registering["floor"], signing["floor"] = floor.register, floor.authenticate

    register = interleaved(registering, number)
    authenticate = interleaved(signing, number)
    swept_register = interleaved(registering, number, before=sweep_caches)
    swept_authenticate = interleaved(signing, number, before=sweep_caches)
    swept = {name: swept_register[name] + swept_authenticate[name] for name in swept_register}
    in_trip = {client.name: peers.TimedInTrip(client) for client in clients}
    trips = interleaved({name: (lambda timed=timed: peers.round_trip(timed)) for name, timed in in_trip.items()},
                        max(number // 2, 20))
    inside = {name: statistics.median(timed.times[1:]) for name, timed in in_trip.items()}  # the first warms up
    platform.reset()

    def ratio(value, base):
        return f"x{value / base:.2f}"

    print(f"6. the kit against its peers: py_webauthn's options in, the JSON its verify step takes out "
          f"(median of {number} calls each, interleaved)")
    print(f"   {'client part':<40}{'register':>12}{'× kit':>8}{'authenticate':>14}{'× kit':>8}"
          f"{'both':>12}{'× kit':>8}")
    both = {name: register[name] + authenticate[name] for name in register}
    for name, label in [("floor", "bare _webauthn calls (the floor)")] + [(client.name, client.name)
                                                                          for client in clients]:
        print(f"   {label:<40}{us(register[name]):>12}{ratio(register[name], register[kit.name]):>8}"
              f"{us(authenticate[name]):>14}{ratio(authenticate[name], authenticate[kit.name]):>8}"
              f"{us(both[name]):>12}{ratio(both[name], both[kit.name]):>8}")
    print(f"   round trip with py_webauthn, {max(number // 2, 20)} each (options, client, verify; "
          "registration then authentication)")
    for client in clients:
        print(f"   {client.name:<40}{us(trips[client.name]):>12}{ratio(trips[client.name], trips[kit.name]):>8}")
    print("   the client part inside that round trip (both ceremonies: fresh options, a new credential each sign-in)")
    for client in clients:
        print(f"   {client.name:<40}{us(inside[client.name]):>12}{ratio(inside[client.name], inside[kit.name]):>8}")
    print("   both ceremonies' client part with the caches swept before each call (2 MiB copied, untimed)")
    for name, label in [("floor", "bare _webauthn calls (the floor)")] + [(client.name, client.name)
                                                                          for client in clients]:
        print(f"   {label:<40}{us(swept[name]):>12}{ratio(swept[name], swept[kit.name]):>8}")
    on_floor = register[kit.name] / register["floor"], authenticate[kit.name] / authenticate["floor"]
    print(f"   -> the kit's client part on the bare calls: register x{on_floor[0]:.2f} (at most x{REGISTER_LIMIT:g}), "
          f"authenticate x{on_floor[1]:.2f} (at most x{AUTHENTICATE_LIMIT:g})")
    if classes is None:
        print("   (soft-webauthn and soft-fido2 not installed: scripts/bench.sh installs bench/requirements-peers.txt)")
    else:
        fastest = min((client.name for client in clients[1:]), key=lambda name: both[name])
        print(f"      both ceremonies' client part: the kit x{both[kit.name] / both[fastest]:.2f} of the fastest "
              f"peer's ({fastest})")
    if classes is None or not instruction_counts.available():
        print("   (no counts: they need valgrind and the peers)")
    elif quick:
        print("   (counts left out with --quick: they take minutes)")
    else:
        print_counts([client.name for client in clients])
    return {"register": register, "authenticate": authenticate, "round_trip": trips, "inside_round_trip": inside,
            "swept": swept}


def print_counts(names):
    """What the times cannot show on a shared machine: each client's
    instructions and the misses of the core's own caches, alone and inside
    the round trip."""
    counts = instruction_counts.count_peers(names)
    print("   the client part counted (a registration and a sign-in), alone and inside the round trip")
    print(f"   {'':<40}{'instructions':>14}{'L2 misses':>11}{'in the trip':>14}{'L2 misses':>11}")
    for name in names:
        alone, inside = counts[name, "alone"], counts[name, "round_trip"]
        print(f"   {name:<40}{alone['instructions'] / 1000:>13.1f}k{alone['l2_misses']:>11.0f}"
              f"{inside['instructions'] / 1000:>13.1f}k{inside['l2_misses']:>11.0f}")
    print(instruction_counts.PEER_METHOD)


if __name__ == "__main__":
    import sys
    run(quick="--quick" in sys.argv[1:])
