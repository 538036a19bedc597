#!/usr/bin/env bash
# Runs every test: the C++ tests (GoogleTest, through ctest) and the Python
# tests (pytest) against the module installed in .venv.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh

cmake -S . -B build/cpp -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWEBAUTHN_BUILD_TESTS=ON \
  -DCMAKE_MAKE_PROGRAM="$root/.venv/bin/ninja" \
  -DPython_EXECUTABLE="$root/.venv/bin/python" \
  -Dpybind11_DIR="$(.venv/bin/python -m pybind11 --cmakedir)" >/dev/null
.venv/bin/cmake --build build/cpp
(cd build/cpp && ../../.venv/bin/ctest --output-on-failure)

.venv/bin/python -m pytest "$@"
