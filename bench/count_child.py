"""One of the calls that instruction_counts.py counts, made N times after a
warm-up, in a process of its own (run under callgrind).
Usage: count_child.py module_assertion|ctypes_assertion|module_status|ctypes_status N"""

import functools
import sys

import _webauthn
import _webauthn_platform as platform

import winplat_ctypes
from bench_ceremonies import CHALLENGE, RP_ID


def main():
    what, calls = sys.argv[1], int(sys.argv[2])
    platform.reset()
    credential = _webauthn.make_credential(RP_ID, "bench")["credential_id"]
    _webauthn.get_assertion(RP_ID, credential, CHALLENGE)  # starts the owner window
    window = platform.calls("WebAuthNAuthenticatorGetAssertion")[-1]["fields"]["hWnd"]
    # Called as the timed runs call them.
    work = {
        "module_assertion": functools.partial(_webauthn.get_assertion, RP_ID, credential, CHALLENGE),
        "ctypes_assertion": functools.partial(winplat_ctypes.get_assertion, window, RP_ID, credential, CHALLENGE),
        "module_status": _webauthn.get_platform_status,
        "ctypes_status": winplat_ctypes.get_platform_status,
    }[what]
    work()
    platform.clear_calls()
    # The log is emptied every ten calls; callgrind leaves the emptying out.
    for i in range(calls):
        work()
        if i % 10 == 9:
            platform.clear_calls()


if __name__ == "__main__":
    main()
