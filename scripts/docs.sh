#!/usr/bin/env bash
# Builds the documentation (docs/, Sphinx with MyST and furo) into build/docs,
# strictly: nitpicky, every warning an error, so a broken link, anchor or
# cross-reference fails the build. The reference pages are generated from the
# installed module and package, which scripts/setup.sh builds first; -E reads
# every page again, so an unchanged page's warnings are not skipped.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
venv="$root/${WEBAUTHN_VENV:-.venv}"
build="${WEBAUTHN_BUILD:-build}"

stamp="$venv/.docs-requirements.sha256"
if ! sha256sum --status -c "$stamp" 2>/dev/null; then
  echo "docs: installing the pinned documentation tools"
  "$venv"/bin/python -m pip install -q --disable-pip-version-check -r docs/requirements.txt
  sha256sum docs/requirements.txt > "$stamp"
fi
"$venv"/bin/python -m sphinx -E -W --keep-going -n -q -b html docs "$build/docs" "$@"
echo "docs: built into $build/docs/index.html"
