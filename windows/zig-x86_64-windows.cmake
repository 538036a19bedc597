# Cross-builds for 64-bit Windows with zig's clang, libc++ and lld, linking the
# Universal CRT (ucrtbase through api-ms-win-crt-*), CPython's own C runtime:
#   cmake -DCMAKE_TOOLCHAIN_FILE=windows/zig-x86_64-windows.cmake ...
# and runs what it builds under Wine. zig is named by WEBAUTHN_ZIG (the
# scripts install the pinned one) or found on PATH. Every flag for this
# compiler lives here, never in the project's CMake files, which MSVC also reads.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

if(DEFINED ENV{WEBAUTHN_ZIG})
  set(WEBAUTHN_ZIG "$ENV{WEBAUTHN_ZIG}")
else()
  find_program(WEBAUTHN_ZIG zig REQUIRED)
endif()
set(WEBAUTHN_ZIG_TARGET x86_64-windows-gnu)
# -O2 on every command, the compiler checks' too: zig builds its libc++ once
# per optimisation mode, and only this one is wanted (the build's own -O3
# still applies to our code).
set(CMAKE_C_COMPILER "${WEBAUTHN_ZIG}" cc -target ${WEBAUTHN_ZIG_TARGET} -O2)
set(CMAKE_CXX_COMPILER "${WEBAUTHN_ZIG}" c++ -target ${WEBAUTHN_ZIG_TARGET} -O2)
# zig's own archiver and import-library tool, through one-line launchers
# (CMake takes a single program for each).
set(CMAKE_AR "${CMAKE_CURRENT_LIST_DIR}/zig/ar")
set(CMAKE_RANLIB "${CMAKE_CURRENT_LIST_DIR}/zig/ranlib")
set(CMAKE_DLLTOOL "${CMAKE_CURRENT_LIST_DIR}/zig/dlltool")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Never the host's (Linux) packages: a Windows package is named by its
# <Package>_DIR (GoogleTest under build/windows, pybind11's CMake files).
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zig links libc++, libunwind and compiler-rt into every binary, so no runtime
# DLL travels beside a .pyd or a test; the C runtime is the system's UCRT.

# Cross-built programs (gtest_discover_tests, ctest) run under Wine, in the
# project's prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-run.sh)
