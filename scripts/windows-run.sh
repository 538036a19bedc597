#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix (made by
# scripts/windows-setup.sh): the emulator through which CMake and ctest run
# the cross-built tests.
source "$(dirname "${BASH_SOURCE[0]}")/windows-env.sh"
exec "$win_wine" "$@"
