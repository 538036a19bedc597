#!/usr/bin/env bash
# Runs every test: the C++ tests (GoogleTest, through ctest), the Python tests
# (pytest) against the module installed in .venv, and, when no pytest
# arguments narrow the run, each example app's own suite (examples/*/tests),
# each in a pytest process of its own, as the app's own project would run it
# (Django's settings, for one, are set once per process).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
venv="$root/${WEBAUTHN_VENV:-.venv}"
build="${WEBAUTHN_BUILD:-build}"

"$venv/bin/cmake" -S . -B "$build/cpp" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWEBAUTHN_BUILD_TESTS=ON \
  -DCMAKE_MAKE_PROGRAM="$venv/bin/ninja" \
  -DPython_EXECUTABLE="$venv/bin/python" \
  -Dpybind11_DIR="$("$venv/bin/python" -m pybind11 --cmakedir)" >/dev/null
"$venv/bin/cmake" --build "$build/cpp"
(cd "$build/cpp" && "$venv/bin/ctest" --output-on-failure)

"$venv/bin/python" -m pytest "$@"
if (($# == 0)); then
  for example in examples/*/tests; do
    "$venv/bin/python" -m pytest "${example%/tests}"
  done
fi
