#!/usr/bin/env bash
# Every test of the Windows side, under Wine with a Windows CPython 3.12:
# sets up what is missing (scripts/windows-setup.sh), builds
# (scripts/windows-build.sh), runs the C++ tests through ctest and the Python
# tests with pytest (tests/python: markers and skips decide what applies on
# Windows; arguments go to pytest), then builds and checks the Windows wheel
# (scripts/windows-wheel.sh). From nothing about 12 minutes on 2 cores; about
# 5 when everything is built.
set -euo pipefail
win_script=test-windows
source "$(dirname "${BASH_SOURCE[0]}")/windows-env.sh"
cd "$root"
started=$SECONDS

scripts/windows-build.sh
win_session_begin

failed=()
"$venv/bin/ctest" --test-dir "$win_build/cmake" --output-on-failure || failed+=(ctest)
scripts/windows-python.sh -m pytest tests/python "$@" || failed+=(pytest)
scripts/windows-wheel.sh || failed+=(wheel)

win_say "$((SECONDS - started)) s"
if ((${#failed[@]})); then
  win_say "failed: ${failed[*]}" >&2
  exit 1
fi
