#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, the address and
# undefined-behaviour sanitizers, in build/fuzz, and runs each one for the
# given number of seconds (default 60), one after the other:
#
#   scripts/fuzz.sh [seconds-per-target] [target ...]
#
# Targets: fuzz_text_conversion, fuzz_ceremony_results,
# fuzz_authenticator_requests, fuzz_private_key_decoding (default: all four). Each starts from its seeds
# in fuzz/corpus/<target>/ and keeps what it finds in build/fuzz/corpus/<target>/,
# so a later run goes on from there. A finding stops the script with
# libFuzzer's report; the input is saved as build/fuzz/artifacts/<target>-crash-*
# and replays with: build/fuzz/fuzz/<target> <that file>.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_text_conversion fuzz_ceremony_results fuzz_authenticator_requests fuzz_private_key_decoding)
fi

WEBAUTHN_EXTRA_DEBIAN_PACKAGES="clang libclang-rt-14-dev ${WEBAUTHN_EXTRA_DEBIAN_PACKAGES:-}" scripts/setup.sh
venv="$root/${WEBAUTHN_VENV:-.venv}"
build="$root/${WEBAUTHN_FUZZ_BUILD:-build/fuzz}"

CC=clang CXX=clang++ "$venv/bin/cmake" -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWEBAUTHN_BUILD_FUZZERS=ON -DWEBAUTHN_SANITIZE=address,undefined \
  -DCMAKE_MAKE_PROGRAM="$venv/bin/ninja" \
  -DPython_EXECUTABLE="$venv/bin/python" \
  -Dpybind11_DIR="$("$venv/bin/python" -m pybind11 --cmakedir)" >/dev/null
"$venv/bin/cmake" --build "$build" --target "${targets[@]}"

mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  echo "fuzz: $target for ${seconds}s"
  mkdir -p "$build/corpus/$target"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$target-" "$build/corpus/$target" "fuzz/corpus/$target"
done
