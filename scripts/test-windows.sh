#!/usr/bin/env bash
# Every test of the Windows side, under Wine with a Windows CPython 3.12:
# sets up what is missing (scripts/windows-setup.sh), builds
# (scripts/windows-build.sh), runs the C++ tests through ctest and the Python
# tests with pytest (tests/python: markers and skips decide what applies on
# Windows; arguments go to pytest), then builds and checks the Windows wheel
# (scripts/windows-wheel.sh). From a fresh clone about 5 minutes on 2 cores
# (and a minute more for Debian's packages on a fresh machine); about a minute
# when everything is built.
set -euo pipefail
win_script=test-windows
source "$(dirname "${BASH_SOURCE[0]}")/windows-env.sh"
cd "$root"
started=$SECONDS
phase=$SECONDS
timings=()
timed() { timings+=("$1 $((SECONDS - phase)) s"); phase=$SECONDS; }

scripts/windows-build.sh
timed "set-up and build"
win_session_begin

failed=()
"$venv/bin/ctest" --test-dir "$win_build/cmake" --output-on-failure || failed+=(ctest)
timed ctest
scripts/windows-python.sh -m pytest tests/python "$@" || failed+=(pytest)
timed pytest
scripts/windows-wheel.sh || failed+=(wheel)
timed wheel

summary="$(printf '%s, ' "${timings[@]}")"
win_say "$((SECONDS - started)) s in all (${summary%, })"
if ((${#failed[@]})); then
  win_say "failed: ${failed[*]}" >&2
  exit 1
fi
