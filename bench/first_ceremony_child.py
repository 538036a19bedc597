"""One fresh process: the time of its first make_credential (which starts the
owner window thread) and of the ones after it, printed as JSON. With
"split", the first call is refused by the platform, so that it times the
window start alone, and the second times the first real ceremony."""

import json
import sys
import time

import _webauthn
import _webauthn_platform as platform

later_count = int(sys.argv[1]) if len(sys.argv) > 1 else 20
split = "split" in sys.argv[2:]
times = []
if split:
    platform.fail_next("WebAuthNAuthenticatorMakeCredential")
    start = time.perf_counter()
    try:
        _webauthn.make_credential("bench.example", "refused")
    except RuntimeError:
        pass
    window_start = time.perf_counter() - start
for i in range(1 + later_count):
    start = time.perf_counter()
    _webauthn.make_credential("bench.example", f"user{i}")
    times.append(time.perf_counter() - start)
    platform.clear_calls()
figures = {"first": times[0], "later": times[1:]}
if split:
    figures["window_start"] = window_start
print(json.dumps(figures))
