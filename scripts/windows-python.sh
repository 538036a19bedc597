#!/usr/bin/env bash
# windows-python.sh ARGS...: the Windows CPython 3.12 under Wine, with ARGS as
# python's own (a script and its arguments, -m module ..., -c code), and the
# Windows build of _webauthn, _webauthn_platform and quillet_webauthn
# importable (built first, quietly, when missing). Prints the interpreter's
# output and exits with its status. A script may be named by a Linux path.
set -euo pipefail
win_script=windows-python
source "$(dirname "${BASH_SOURCE[0]}")/windows-env.sh"

if [ ! -f "$win_python/python.exe" ] || [ ! -f "$win_site/_webauthn.cp312-win_amd64.pyd" ]; then
  echo "windows-python: building the Windows build first (scripts/windows-build.sh)" >&2
  win_quiet "$root/scripts/windows-build.sh"
fi

win_session_begin
args=("$@")
paths=("$win_site")
# The script, when the first argument names one.
if ((${#args[@]})) && [[ "${args[0]}" != -* ]] && [ -f "${args[0]}" ]; then
  paths+=("${args[0]}")
fi
mapfile -t windows_paths < <(win_path "${paths[@]}")
if ((${#paths[@]} > 1)); then
  args[0]="${windows_paths[1]}"
fi

export PYTHONPATH="${windows_paths[0]}"
unset PYTHONHOME
status=0
win_python_run "$win_python" "${args[@]}" || status=$?
exit "$status"
