#!/usr/bin/env bash
# windows-python.sh [--virtual] ARGS...: the Windows CPython 3.12 under Wine,
# with ARGS as python's own (a script and its arguments, -m module ..., -c
# code), and the Windows build importable as the wheel installs it (built
# first, quietly, when missing): `import _webauthn` is the one bound to the
# system's webauthn.dll, which Wine lacks, but under pytest the plugin binds the
# session to the virtual platform. --virtual puts quillet_webauthn/_virtual
# first on the path, as a test session does: _webauthn on the virtual platform,
# and _webauthn_platform. Prints the interpreter's output and exits with its
# status. A script may be named by a Linux path.
set -euo pipefail
win_script=windows-python
source "$(dirname "${BASH_SOURCE[0]}")/windows-env.sh"

if [ ! -f "$win_python/python.exe" ] || [ ! -f "$win_site/quillet_webauthn/_virtual/_webauthn.cp312-win_amd64.pyd" ]; then
  echo "windows-python: building the Windows build first (scripts/windows-build.sh)" >&2
  win_quiet "$root/scripts/windows-build.sh"
fi

win_session_begin
site_paths=("$win_site")
if [ "${1:-}" = --virtual ]; then
  shift
  site_paths=("$win_site/quillet_webauthn/_virtual" "$win_site")
fi
args=("$@")
paths=("${site_paths[@]}")
# The script, when the first argument names one.
if ((${#args[@]})) && [[ "${args[0]}" != -* ]] && [ -f "${args[0]}" ]; then
  paths+=("${args[0]}")
fi
mapfile -t windows_paths < <(win_path "${paths[@]}")
if ((${#paths[@]} > ${#site_paths[@]})); then
  args[0]="${windows_paths[${#site_paths[@]}]}"
fi

PYTHONPATH="$(IFS=';'; echo "${windows_paths[*]:0:${#site_paths[@]}}")"
export PYTHONPATH
unset PYTHONHOME
status=0
win_python_run "$win_python" "${args[@]}" || status=$?
exit "$status"
