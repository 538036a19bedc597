#!/usr/bin/env bash
# Sets up everything the module needs on a fresh Debian machine, and is quick
# when nothing changed: Debian packages, Python 3.12 from pyenv, the .venv with
# pinned tools, and the module built and installed into .venv.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# Another virtual environment or build tree may be named (for parallel work
# trees or a sanitizer build); by default: .venv and build/.
venv="${WEBAUTHN_VENV:-.venv}"
build="${WEBAUTHN_BUILD:-build}"

if [ ! -x "$venv"/bin/python ]; then
  echo "setup: first run: Debian packages if missing, Python 3.12's $venv with pinned tools, then the module" \
       "and the virtual platform built into it (about 2 minutes on 2 cores, more when packages must be" \
       "installed; later runs take seconds and rebuild only what changed)"
fi

# chromium and chromium-driver: the browser the kit is compared with (tests/python/browser/).
debian_packages=(libgtest-dev libssl-dev libcbor-dev pkg-config chromium chromium-driver ${WEBAUTHN_EXTRA_DEBIAN_PACKAGES:-})
missing=()
for package in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

find_python312() {
  local candidate
  if command -v pyenv >/dev/null 2>&1; then
    for candidate in $(ls -d "$(pyenv root)"/versions/3.12.* 2>/dev/null | sort -V -r); do
      [ -x "$candidate/bin/python3.12" ] && { echo "$candidate/bin/python3.12"; return; }
    done
  fi
  command -v python3.12 || true
}

if [ ! -x "$venv"/bin/python ]; then
  python312="$(find_python312)"
  if [ -z "$python312" ]; then
    echo "setup: Python 3.12 not found (looked in \$(pyenv root)/versions/3.12.* and on PATH)." >&2
    exit 1
  fi
  include="$("$python312" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')"
  if [ ! -f "$include/Python.h" ]; then
    echo "setup: $python312 has no headers ($include/Python.h is missing); install Python 3.12 with its development files." >&2
    exit 1
  fi
  echo "setup: creating $venv with $python312"
  "$python312" -m venv "$venv"
fi

stamp="$venv/.requirements.sha256"
if ! sha256sum --status -c "$stamp" 2>/dev/null; then
  echo "setup: installing pinned Python tools"
  "$venv"/bin/python -m pip install -q --disable-pip-version-check -r requirements-dev.txt
  sha256sum requirements-dev.txt > "$stamp"
fi

# Build and install the module (incremental: build/<wheel tag> keeps the tree).
# WEBAUTHN_CMAKE_DEFINES adds CMake definitions to that build, space-separated
# NAME=VALUE (e.g. WEBAUTHN_SANITIZE=address,undefined); use it with a build
# tree of its own.
cmake_defines=()
for define in ${WEBAUTHN_CMAKE_DEFINES:-}; do
  cmake_defines+=("--config-settings=cmake.define.$define")
done
if ! compgen -G "$build/cp312-*" >/dev/null; then
  echo "setup: building the module and the virtual platform (CMake, Ninja) into $build; the first build takes a minute or two"
fi
"$venv"/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
  --config-settings=build-dir="$build/{wheel_tag}" "${cmake_defines[@]}" .
# WEBAUTHN_PRELOAD: what the interpreter must load first to import such a build
# (a sanitizer's runtime).
LD_PRELOAD="${WEBAUTHN_PRELOAD:-${LD_PRELOAD:-}}" "$venv"/bin/python -c "import _webauthn" ||
  { echo "setup: _webauthn did not install" >&2; exit 1; }
