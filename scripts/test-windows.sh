#!/usr/bin/env bash
# Every test of the Windows side, under Wine with a Windows CPython 3.12:
# sets up what is missing (scripts/windows-setup.sh), builds
# (scripts/windows-build.sh) and checks that every module and DLL built links
# the Universal CRT, runs the C++ tests through ctest and the Python tests with
# pytest (tests/python: markers and skips decide what applies on Windows;
# arguments go to pytest), builds and checks the Windows wheel
# (scripts/windows-wheel.sh), and last makes the sdist from the checkout as all
# this left it (tests/python/linux/test_sdist.py, by the Linux interpreter).
# A first run, zig's runtime built into the checkout's cache included, took 13
# minutes here on 2 shared cores (and a minute more for Debian's packages);
# 2.5 minutes when everything is built.
set -euo pipefail
win_script=test-windows
source "$(dirname "${BASH_SOURCE[0]}")/windows-env.sh"
cd "$root"
started=$SECONDS
phase=$SECONDS
timings=()
timed() { timings+=("$1 $((SECONDS - phase)) s"); phase=$SECONDS; }

rm -f "$win_build/wine-restarts.log"   # the build runs test discovery through Wine too
scripts/windows-build.sh
timed "set-up and build"
win_session_begin

failed=()
"$venv/bin/python" scripts/windows-check-wheel.py --c-runtime "$win_objdump" \
  "$win_site"/*.pyd "$win_site"/quillet_webauthn/_virtual/*.{pyd,dll} || failed+=("C runtime")
"$venv/bin/ctest" --test-dir "$win_build/cmake" --output-on-failure || failed+=(ctest)
if [ -s "$win_build/wine-restarts.log" ]; then   # see scripts/windows-run.sh
  win_say "Wine started these again after a first start that ended at once, having written nothing:"
  sed 's/^/  /' "$win_build/wine-restarts.log"
fi
timed ctest
scripts/windows-python.sh -m pytest tests/python "$@" || failed+=(pytest)
timed pytest
scripts/windows-wheel.sh || failed+=(wheel)
timed wheel
"$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python/linux/test_sdist.py || failed+=(sdist)
timed sdist

summary="$(printf '%s, ' "${timings[@]}")"
win_say "$((SECONDS - started)) s in all (${summary%, })"
if ((${#failed[@]})); then
  win_say "failed: ${failed[*]}" >&2
  exit 1
fi
