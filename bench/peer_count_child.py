"""One client's part of the ceremonies, made N times in a process of its own
for instruction_counts.count_peers (run under callgrind): "alone", a
registration and a sign-in with the same options call after call, or
"round_trip", each inside py_webauthn's round trip (fresh options, a new
credential each sign-in, the relying party's work between the calls).
Only the client's calls are counted: each runs inside operator.call, whose
C function callgrind toggles collection at.
Usage: peer_count_child.py CLIENT alone|round_trip N (CLIENT: the name of a class in peers.py)"""

import operator
import sys

import _webauthn_platform as platform

import peers

CLIENTS = {cls.name: cls for cls in (peers.Kit, peers.SoftWebauthn, peers.SoftFido2)}


class Counted:
    """The client, each of its calls made through operator.call."""

    def __init__(self, client):
        self.client = client

    def register(self, options):
        return operator.call(self.client.register, options)

    def authenticate(self, options):
        return operator.call(self.client.authenticate, options)


def alone(name, client):
    """A registration and a sign-in with the same options, as bench_peers
    times them: a peer signs on an instance of its own."""
    _, registration = peers.registration_options("alone")
    signer = client if name == peers.Kit.name else CLIENTS[name]()
    signing = peers.signer(signer)
    registering, signing_with = Counted(client), Counted(signer)

    def pair():
        registering.register(registration)
        signing_with.authenticate(signing)
    return pair


def main():
    name, where, calls = sys.argv[1], sys.argv[2], int(sys.argv[3])
    platform.reset()
    client = CLIENTS[name]()
    peers.round_trip(client)  # the warm-up, uncounted
    pair = alone(name, client) if where == "alone" else lambda counted=Counted(client): peers.round_trip(counted)
    for i in range(calls):
        pair()
        if i % 10 == 9:
            platform.clear_calls()


if __name__ == "__main__":
    main()
