# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# which std::thread needs) and runs what it builds under Wine:
#   cmake -DCMAKE_TOOLCHAIN_FILE=windows/mingw-w64-x86_64.cmake ...
# Every GCC-only flag of the Windows build lives here, never in the project's
# CMake files, which MSVC also reads.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(WEBAUTHN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${WEBAUTHN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WEBAUTHN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${WEBAUTHN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${WEBAUTHN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Never the host's (Linux) packages: a Windows package is named by its
# <Package>_DIR (GoogleTest under build/windows, pybind11's CMake files).
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime of the compiler (libstdc++, libgcc, winpthread) is linked into
# every binary, so that no mingw DLL has to travel beside a .pyd or a test.
# Import libraries of system DLLs are archives too, so -static keeps them.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static")
endforeach()

# Cross-built programs (gtest_discover_tests, ctest) run under Wine, in the
# project's prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-run.sh)
