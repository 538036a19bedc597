#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix (made by
# scripts/windows-setup.sh): the emulator through which CMake and ctest run
# the cross-built tests. Run by hand (ctest outside scripts/test-windows.sh),
# it starts Wine's server and services first, their output away from the
# program's, and lets them end 10 s after the last program.
#
# Wine now and then ends a program at once, nonzero, before it writes
# anything (docs/developer/windows.md). Such a program is started once more,
# and noted in build/windows/wine-restarts.log for scripts/test-windows.sh to
# list; a test's own failure writes first (GoogleTest's main prints before
# any test runs), and a second failure stands.
source "$(dirname "${BASH_SOURCE[0]}")/windows-env.sh"
if "$WINESERVER" -p10 </dev/null >/dev/null 2>&1; then     # none was running
  "$win_wine" wineboot </dev/null >/dev/null 2>&1
fi

wrote="$(mktemp)"
trap 'rm -f "$wrote"' EXIT

# The program, its output passed on as it comes, a copy of both streams kept
# to tell whether it wrote anything; its status.
run_once() {
  { "$win_wine" "$@" 2>&1 1>&3 3>&- | tee -a "$wrote" >&2 3>&-
    exit "${PIPESTATUS[0]}"; } 3>&1 | tee -a "$wrote"
  return "${PIPESTATUS[0]}"
}

status=0
run_once "$@" || status=$?
if [ "$status" != 0 ] && [ ! -s "$wrote" ]; then
  echo "$(date -u +%FT%TZ) status $status, nothing written: $*" >>"$win_build/wine-restarts.log"
  echo "windows-run: $1 ended with status $status before writing anything; Wine starts it once more" >&2
  status=0
  run_once "$@" || status=$?
fi
exit "$status"
