"""One fresh process: the time of its first make_credential (which starts the
owner window thread) and of the ones after it, printed as JSON."""

import json
import sys
import time

import _webauthn
import _webauthn_platform as platform

later_count = int(sys.argv[1]) if len(sys.argv) > 1 else 20
times = []
for i in range(1 + later_count):
    start = time.perf_counter()
    _webauthn.make_credential("bench.example", f"user{i}")
    times.append(time.perf_counter() - start)
    platform.clear_calls()
print(json.dumps({"first": times[0], "later": times[1:]}))
