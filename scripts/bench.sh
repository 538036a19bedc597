#!/usr/bin/env bash
# Runs the benchmarks in bench/ against the module's release build, in a
# virtual environment and build tree of their own (build/venv-bench,
# build/bench; WEBAUTHN_VENV / WEBAUTHN_BUILD name others). --quick runs
# fewer repetitions. Instruction counts need valgrind, which it installs, and
# section 6 the kit's peers (bench/requirements-peers.txt), installed here only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
export WEBAUTHN_VENV="${WEBAUTHN_VENV:-build/venv-bench}"
export WEBAUTHN_BUILD="${WEBAUTHN_BUILD:-build/bench}"
WEBAUTHN_EXTRA_DEBIAN_PACKAGES="valgrind ${WEBAUTHN_EXTRA_DEBIAN_PACKAGES:-}" scripts/setup.sh
venv="$root/$WEBAUTHN_VENV"
build="$root/$WEBAUTHN_BUILD"

# The kit's peers, for bench/bench_peers.py only: pinned, each dependency
# named there, so installed without their own dependency lists.
stamp="$venv/.requirements-peers.sha256"
if ! sha256sum --status -c "$stamp" 2>/dev/null; then
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-deps -r bench/requirements-peers.txt
  sha256sum bench/requirements-peers.txt > "$stamp"
fi

libs="$("$venv/bin/python" -c 'import _webauthn, pathlib; print(pathlib.Path(_webauthn.__file__).parent / "_webauthn.libs")')"
"$venv/bin/cmake" -S bench/native -B "$build/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_MAKE_PROGRAM="$venv/bin/ninja" -DWINPLAT_LIBDIR="$libs" >/dev/null
"$venv/bin/cmake" --build "$build/native" >/dev/null

BENCH_BUILD_TYPE="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build"/cp312-*/CMakeCache.txt | head -1)" \
  exec "$venv/bin/python" bench/run.py "$build/native/assertion_floor" "$build/native/platform_assertion" "$@"
