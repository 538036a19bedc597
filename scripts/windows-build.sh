#!/usr/bin/env bash
# Builds the project for Windows with zig for the Universal CRT (the C++ tests
# and the virtual platform included) and installs it into build/windows/site as
# the wheel lays it out: _webauthn (.cp312-win_amd64.pyd, bound to the system's
# DLLs), the stubs, the quillet_webauthn package with its metadata and, in
# quillet_webauthn/_virtual, the test build of _webauthn, _webauthn_platform and
# the stand-in DLLs; importable by the Windows CPython
# (scripts/windows-python.sh). Quiet when nothing changed; a first run
# (after scripts/windows-setup.sh, which it runs) takes about 3 minutes.
# The runtime zig links in is compiled once per user, on its first use (see
# windows-setup.sh).
set -euo pipefail
win_script=windows-build
source "$(dirname "${BASH_SOURCE[0]}")/windows-env.sh"
cd "$root"
scripts/windows-setup.sh
tree="$win_build/cmake"

# The build host's interpreter says nothing about the target: the Windows
# CPython's headers and import library are named, and the module's file name.
# Release, as the wheel and the module the Linux tests import are built
# (pybind11's debug assertions would end the interpreter where the tests expect
# an exception).
configure=(-S . -B "$tree" -G Ninja
  -DCMAKE_MAKE_PROGRAM="$venv/bin/ninja"
  -DCMAKE_TOOLCHAIN_FILE="$win_toolchain"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$win_site"
  -DPython_INCLUDE_DIR="$win_python/include"
  -DPython_LIBRARY="$win_python/libs/libpython312.dll.a"
  -DPYTHON_MODULE_EXTENSION=.cp312-win_amd64.pyd
  -Dpybind11_DIR="$("$venv/bin/python" -m pybind11 --cmakedir)"
  -DGTest_DIR="$win_gtest/lib/cmake/GTest"
  -DWEBAUTHN_BUILD_TESTS=ON
  -DWEBAUTHN_VIRTUAL_PLATFORM=ON)
# Configured once; afterwards the build itself notices a changed CMakeLists.
configured="${configure[*]}"
if [ ! -f "$tree/build.ninja" ] || [ "$(cat "$tree/.webauthn-configure" 2>/dev/null)" != "$configured" ]; then
  [ -f "$tree/CMakeCache.txt" ] ||
    win_say "configuring and building the Windows build in $tree (about 3 minutes)"
  win_quiet "$venv/bin/cmake" "${configure[@]}"
  echo "$configured" > "$tree/.webauthn-configure"
fi

if ! "$venv/bin/ninja" -C "$tree" -n 2>/dev/null | grep -q "no work to do"; then
  # The tests run under Wine as they are built (gtest_discover_tests).
  win_session_begin
  log="$win_build/build.log"
  if ! "$venv/bin/cmake" --build "$tree" -j 2 </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    win_say "the build failed (log: $log)" >&2
    exit 1
  fi
  if grep -q "warning:" "$log"; then
    grep -B2 -A6 "warning:" "$log" >&2
  fi
  win_say "built; installed into $win_site"
fi
# What an older layout put beside _webauthn: the stand-ins, under the system's names.
rm -f "$win_site"/*.dll "$win_site"/_webauthn_platform.*.pyd
win_quiet "$venv/bin/cmake" --install "$tree"
# The pure-Python package, as the wheel carries it, beside the installed _virtual.
package="$win_site/quillet_webauthn"
if ! diff -rq --exclude=__pycache__ --exclude=_virtual python/quillet_webauthn "$package" >/dev/null 2>&1; then
  find "$package" -mindepth 1 -maxdepth 1 ! -name _virtual -exec rm -rf {} +
  cp -r python/quillet_webauthn/. "$package/"
  find "$package" -name __pycache__ -prune -exec rm -rf {} +
fi
# Its metadata as installed, from the project's own build backend: the
# entry points (the pytest plugin, the console script) are found through it.
metadata_inputs="$(sha256sum pyproject.toml)"
if [ "$(cat "$win_site/.webauthn-metadata-stamp" 2>/dev/null)" != "$metadata_inputs" ]; then
  rm -rf "$win_site"/quillet_webauthn-*.dist-info
  win_quiet "$venv/bin/python" -c "import sys
from scikit_build_core.build import prepare_metadata_for_build_wheel
prepare_metadata_for_build_wheel(sys.argv[1])" "$win_site"
  rm -f "$win_site"/quillet_webauthn-*.dist-info/WHEEL    # the build host's tag, not ours
  echo "$metadata_inputs" > "$win_site/.webauthn-metadata-stamp"
fi
