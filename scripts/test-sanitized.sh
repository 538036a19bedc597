#!/usr/bin/env bash
# Runs every test, C++ and Python, against the module and the virtual platform
# built with AddressSanitizer and UndefinedBehaviorSanitizer, and the C++
# tests once more with ThreadSanitizer. Any finding ends the run with a
# failure. Arguments go to pytest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# Trees of its own beside the ordinary ones (a sanitized module cannot be
# imported without its runtime): <venv>-asan and <build>/asan.
if [ -n "${WEBAUTHN_VENV:-}" ]; then
  export WEBAUTHN_VENV="$WEBAUTHN_VENV-asan"
else
  export WEBAUTHN_VENV=build/venv-asan
fi
export WEBAUTHN_BUILD="${WEBAUTHN_BUILD:-build}/asan"
venv="$root/$WEBAUTHN_VENV"
build="$WEBAUTHN_BUILD"
sanitizers="address,undefined"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# The interpreter is not instrumented: the sanitizer runtimes must be loaded
# before it. Its own allocations stay alive at exit by design, so leak
# detection is off wherever it runs; the C++ tests below (LeakSanitizer) and
# scripts/valgrind.sh cover leaks.
compiler="${CXX:-c++}"
preload="$("$compiler" -print-file-name=libasan.so) $("$compiler" -print-file-name=libubsan.so)"
python_asan_options="$ASAN_OPTIONS:detect_leaks=0"

# RelWithDebInfo: reports name functions and lines (a Release wheel is stripped).
WEBAUTHN_CMAKE_DEFINES="WEBAUTHN_SANITIZE=$sanitizers" SKBUILD_CMAKE_BUILD_TYPE=RelWithDebInfo \
  WEBAUTHN_PRELOAD="$preload" ASAN_OPTIONS="$python_asan_options" scripts/setup.sh

# The C++ tests: once with these sanitizers, once with ThreadSanitizer (the
# platform's components are meant to be used from any thread).
cpp_tests() {
  local tree="$1" sanitize="$2"
  "$venv/bin/cmake" -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWEBAUTHN_BUILD_TESTS=ON \
    -DWEBAUTHN_SANITIZE="$sanitize" \
    -DCMAKE_MAKE_PROGRAM="$venv/bin/ninja" \
    -DPython_EXECUTABLE="$venv/bin/python" \
    -Dpybind11_DIR="$("$venv/bin/python" -m pybind11 --cmakedir)" >/dev/null
  "$venv/bin/cmake" --build "$tree"
  (cd "$tree" && "$venv/bin/ctest" --output-on-failure)
}
cpp_tests "$build/cpp" "$sanitizers"
TSAN_OPTIONS="halt_on_error=1" cpp_tests "$build/tsan" thread

# Left out here: test_wheel.py builds and checks an ordinary wheel (none of
# the sanitized code runs in it), and what needs a failed allocation to throw
# std::bad_alloc (MemoryError): under ASan a failed `new` ends the process
# instead. That is two huge-length cases; the random-argument test draws only
# lengths that cannot even be reported when it finds itself under ASan.
fuzz="tests/python/test_fuzz_arguments.py"
left_out=(--deselect tests/python/linux/test_wheel.py
          --deselect "$fuzz::test_a_huge_range_is_refused_at_once[range(0, 1000000000000)]"
          --deselect "$fuzz::test_a_huge_range_is_refused_at_once[range(0, 4611686018427387904)]")

# Reports go to files: pytest captures the test's stderr, and a halted
# process never hands it back. PYTHONMALLOC=malloc lets ASan see every Python
# object as well.
reports="$root/$build/sanitizer-report"
rm -f "$reports".*
status=0
LD_PRELOAD="$preload" ASAN_OPTIONS="$python_asan_options:log_path=$reports" \
  UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$reports" PYTHONMALLOC=malloc \
  "$venv/bin/python" -m pytest "${left_out[@]}" "$@" || status=$?
if compgen -G "$reports.*" >/dev/null; then
  cat "$reports".* >&2
  status=1
fi
exit "$status"
