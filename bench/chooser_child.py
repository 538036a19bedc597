"""A process of the account chooser benchmark. Usage: chooser_child.py COUNT [--quick]

Seeds COUNT discoverable credentials of one relying party with add_credential
(one user handle each, on the platform authenticator), prints one JSON line
when ready, then for each line read from stdin times, by the thread's CPU
time, sign-ins of the kit as the account chooser makes them
(`authenticate(..., user_handle=)`, a different account each time), each
followed by a `register`, and for comparison sign-ins with an allow list of
the same credential followed by a `register`; it prints the medians of that
round as one JSON line."""

import json
import statistics
import sys
import time

import _webauthn_platform as platform
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

import peers
import quillet_webauthn

USERLESS = {"challenge": peers.b64url(bytes(32)), "rpId": peers.RP_ID, "allowCredentials": []}


def seed(count):
    """COUNT discoverable credentials of the relying party; their ids and
    user handles, in two lists of bytes, which the garbage collector does
    not walk one by one."""
    key = ec.generate_private_key(ec.SECP256R1()).private_bytes(
        serialization.Encoding.DER, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())
    platform.set_call_log_limit(0)
    credential_ids, user_handles = [], []
    for n in range(count):
        credential_ids.append(n.to_bytes(4, "big") + b"-credential")
        user_handles.append(f"user-{n}".encode())
        platform.add_credential(peers.RP_ID, credential_ids[-1], key, user_handle=user_handles[-1], resident=True)
    platform.set_call_log_limit(10_000)
    return credential_ids, user_handles


def main():
    count = int(sys.argv[1])
    number = 40 if "--quick" in sys.argv[2:] else 100
    platform.reset()
    credential_ids, user_handles = seed(count)
    _, registration = peers.registration_options()
    step = max(count // number, 1)
    print(json.dumps({"discoverable": len(platform.discoverable_credentials(peers.RP_ID))}), flush=True)
    turn = 0
    for _ in sys.stdin:
        times = {"chooser": [], "register_after_chooser": [], "allow_list": [], "register_after_allow_list": []}
        for _ in range(number):
            account = (turn * step + turn) % count  # spread over the relying party's list
            credential_id, user_handle = credential_ids[account], user_handles[account]
            turn += 1
            allow = dict(USERLESS, allowCredentials=[{"type": "public-key", "id": peers.b64url(credential_id)}])
            for name, sign_in in (("chooser", lambda: quillet_webauthn.authenticate(USERLESS, peers.ORIGIN,
                                                                                     user_handle=user_handle)),
                                  ("allow_list", lambda: quillet_webauthn.authenticate(allow, peers.ORIGIN))):
                start = time.thread_time()
                response = sign_in()
                signed = time.thread_time()
                quillet_webauthn.register(registration, peers.ORIGIN)
                times[name].append(signed - start)
                times[f"register_after_{name}"].append(time.thread_time() - signed)
                assert peers.from_b64url(response["rawId"]) == credential_id
            platform.clear_calls()
        print(json.dumps({name: statistics.median(values) for name, values in times.items()}), flush=True)


if __name__ == "__main__":
    main()
