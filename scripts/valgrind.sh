#!/usr/bin/env bash
# Runs the leak tests (tests/python/test_leaks.py, shortened) under valgrind's
# memcheck against the installed module, and fails on any memory error or any
# definite leak. Installs valgrind from Debian if it is missing. The full
# report is kept in $WEBAUTHN_BUILD/valgrind.log (build/valgrind.log); extra
# arguments go to pytest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
WEBAUTHN_EXTRA_DEBIAN_PACKAGES="valgrind ${WEBAUTHN_EXTRA_DEBIAN_PACKAGES:-}" scripts/setup.sh
venv="$root/${WEBAUTHN_VENV:-.venv}"
log="$root/${WEBAUTHN_BUILD:-build}/valgrind.log"
mkdir -p "$(dirname "$log")"

# PYTHONMALLOC=malloc: every Python object comes from malloc, where memcheck
# sees it. The suppressions cover the interpreter's and the loader's own
# reports.
status=0
PYTHONMALLOC=malloc WEBAUTHN_LEAK_SCALE="${WEBAUTHN_LEAK_SCALE:-0.04}" \
  valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,possible --errors-for-leak-kinds=definite \
  --error-exitcode=99 --num-callers=40 --suppressions=scripts/valgrind-python.supp --log-file="$log" \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python/test_leaks.py "$@" || status=$?

grep -E "ERROR SUMMARY|(definitely|indirectly|possibly) lost:|still reachable:|suppressed:" "$log" | sed 's/^==[0-9]*== //'
if ((status != 0)); then
  echo "valgrind: failed (exit $status); see $log" >&2
fi
exit "$status"
