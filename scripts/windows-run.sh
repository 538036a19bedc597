#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix (made by
# scripts/windows-setup.sh): the emulator through which CMake and ctest run
# the cross-built tests. Run by hand (ctest outside scripts/test-windows.sh),
# it starts Wine's server and services first, their output away from the
# program's, and lets them end 10 s after the last program.
source "$(dirname "${BASH_SOURCE[0]}")/windows-env.sh"
if "$WINESERVER" -p10 </dev/null >/dev/null 2>&1; then     # none was running
  "$win_wine" wineboot </dev/null >/dev/null 2>&1
fi
exec "$win_wine" "$@"
