"""Converting 1 MiB byte sequences: the challenge argument (list of int to the
module's byte vector) and a byte result (byte vector to list of int), against
CPython's own bytes(list) and list(bytes) of the same size. The ceremony's
fixed cost and the platform's own work on the large data (hashing, logging,
copying it) are measured apart and taken off."""

import statistics
import time

import _webauthn
import _webauthn_platform as platform

from bench_ceremonies import RP_ID, native
from timing import median_each, median_per_call, ms

MIB = 1 << 20
SMALL = list(range(32))


def run(platform_program, quick):
    repeat = 5 if quick else 9
    platform.reset()
    credential = _webauthn.make_credential(RP_ID, "bench")["credential_id"]
    big_list = [i & 0xFF for i in range(MIB)]
    big_bytes = bytes(big_list)

    # CPython's own conversions of the same size.
    cpython_in = median_per_call(lambda: bytes(big_list), number=3, repeat=repeat, between=lambda: None)
    cpython_out = median_per_call(lambda: list(big_bytes), number=3, repeat=repeat, between=lambda: None)

    # Argument: a 1 MiB challenge, less what the platform does with 1 MiB of
    # client data (its C++ ceremony at 1 MiB against 32 bytes), less the
    # module's fixed cost (the same ceremony with 32 bytes).
    small_call = median_per_call(lambda: _webauthn.get_assertion(RP_ID, credential, SMALL), number=50,
                                 repeat=repeat)
    big_call = median_per_call(lambda: _webauthn.get_assertion(RP_ID, credential, big_list), number=3,
                               repeat=repeat)
    platform_small = native(platform_program, 32, repetitions=repeat, iterations=50)["ceremony_ns"] * 1e-9
    platform_big = native(platform_program, MIB, repetitions=repeat, iterations=3)["ceremony_ns"] * 1e-9
    argument = big_call - small_call - (platform_big - platform_small)

    # Result: 1 MiB of authenticator data returned; the override is set
    # untimed before each call. Less the same ceremony returning its own
    # 37 bytes, and less the platform's copy of the override into its record
    # and the module's copy out of it (two memory copies of 1 MiB, timed here
    # as bytes(bytearray) round trips of that size).
    override = lambda: platform.override_next_result(authenticator_data=big_bytes)
    big_result = median_each(lambda: _webauthn.get_assertion(RP_ID, credential, SMALL), number=8 * repeat,
                             before=override)
    small_result = median_each(lambda: _webauthn.get_assertion(RP_ID, credential, SMALL), number=8 * repeat,
                               before=lambda: None)
    buffer = bytearray(big_bytes)
    copy = median_per_call(lambda: bytes(buffer), number=20, repeat=repeat, between=lambda: None)
    result = big_result - small_result - 2 * copy
    platform.reset()

    print("3. 1 MiB byte sequences (per MiB)")
    print(f"   argument: list of 1 MiB int as challenge   call {ms(big_call)}, fixed {ms(small_call)}, "
          f"platform's extra work on 1 MiB {ms(platform_big - platform_small)}")
    print(f"     list -> byte vector (pybind11)     {ms(argument)}   CPython bytes(list) {ms(cpython_in)}"
          f"   x{argument / cpython_in:.2f}")
    print(f"   result: 1 MiB authenticator data           call {ms(big_result)}, fixed {ms(small_result)}, "
          f"two 1 MiB copies {ms(2 * copy)}")
    print(f"     byte vector -> list (pybind11)     {ms(result)}   CPython list(bytes) {ms(cpython_out)}"
          f"   x{result / cpython_out:.2f}")
    return {"argument": argument, "result": result, "platform_extra": platform_big - platform_small}


if __name__ == "__main__":
    import sys
    run(sys.argv[1], quick=True)
