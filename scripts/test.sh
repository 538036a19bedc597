#!/usr/bin/env bash
# Runs every test: the C++ tests (GoogleTest, through ctest) and the Python
# tests (pytest) against the module installed in .venv.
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
