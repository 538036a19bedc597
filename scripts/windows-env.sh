# Sourced by the scripts/windows-*.sh: where the Windows side's tools and trees
# are, and how Wine is started. The builds and zig's cache live under
# build/windows/; what links out of the checkout (the Wine prefix, whose
# drive Z: is /) lives in the user's cache, outside the tree.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
win_build="$root/build/windows"
win_downloads="$win_build/downloads"
win_python="$win_build/python"            # the unpacked Windows CPython (python.exe)
win_gtest="$win_build/googletest"         # GoogleTest cross-built, installed
win_site="${WEBAUTHN_WINDOWS_SITE:-$win_build/site}"   # the project's Windows build, installed
win_toolchain="$root/windows/zig-x86_64-windows.cmake"
win_zig_home="$win_build/zig"             # the pinned ziglang package
export WEBAUTHN_ZIG="$win_zig_home/ziglang/zig"
win_objdump=x86_64-w64-mingw32-objdump    # binutils: reads import tables
venv="$root/.venv"

win_cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillet-webauthn"
# zig's compiled runtimes (libc++, the UCRT's start-up code): built on first
# use, one cache per checkout. A cache shared by checkouts, each with a zig
# of its own, records another zig's files: two links of one build then both
# hold it shared and wait to rewrite it, and neither ever goes on.
export ZIG_GLOBAL_CACHE_DIR="$win_build/zig-cache"
export ZIG_LOCAL_CACHE_DIR="$win_build/zig-cache"

# Debian's wine64 alone puts no launcher on PATH.
win_wine=/usr/lib/wine/wine64
[ -x "$win_wine" ] || win_wine="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"
export WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER="$(command -v wineserver || echo /usr/lib/wine/wineserver64)"
# One prefix per checkout, named after its path.
export WINEPREFIX="$win_cache/wine/$(basename "$root")-$(printf %s "$root" | sha256sum | cut -c1-12)"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko (nothing to download them from), no desktop menu entries,
# no debugger waiting on a crashed program.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe="

win_say() { echo "${win_script:-windows}: $*"; }

# Runs a command quietly; on failure shows what it printed and fails. Its
# output goes through a pipe: a Windows python.exe whose output is a regular
# file dies before it starts.
win_quiet() {
  local log status
  log="$(mktemp)"
  "$@" </dev/null 2>&1 | cat >"$log" && status=${PIPESTATUS[0]} || status=${PIPESTATUS[0]}
  if [ "$status" != 0 ]; then
    cat "$log" >&2
    rm -f "$log"
    echo "${win_script:-windows}: failed: $*" >&2
    return 1
  fi
  rm -f "$log"
}

# A running wineserver with the prefix's services already started: a Windows
# program started afterwards spawns no service that would inherit (and hold
# open) its output pipe, which would keep ctest or a reader waiting. Each
# outermost script registers itself; the last one to finish ends Wine.
win_sessions="$win_build/wine-sessions"
win_session_begin() {
  [ -z "${WEBAUTHN_WINE_SESSION:-}" ] || return 0
  export WEBAUTHN_WINE_SESSION=$$
  mkdir -p "$win_sessions"
  trap win_session_end EXIT
  (
    flock 9
    win_sessions_prune
    # Without another session, a server still running is a passing one (see
    # windows-run.sh): it would not stay, so it may end first.
    [ -n "$(ls -A "$win_sessions")" ] || "$WINESERVER" -w </dev/null >/dev/null 2>&1 9>&- || true
    touch "$win_sessions/$WEBAUTHN_WINE_SESSION"
    status=0
    # The lock's descriptor stays here: the server would hold it for its life.
    "$WINESERVER" -p </dev/null >/dev/null 2>&1 9>&- || status=$?
    if [ "$status" != 0 ] && [ "$status" != 2 ]; then    # 2: it runs already
      echo "${win_script:-windows}: wineserver did not start (status $status)" >&2
      exit 1
    fi
    "$win_wine" wineboot </dev/null >/dev/null 2>&1 9>&-
  ) 9>"$win_sessions.lock"
}

# Forgets the sessions whose script is gone.
win_sessions_prune() {
  local session
  for session in "$win_sessions"/*; do
    [ -e "$session" ] || continue
    kill -0 "${session##*/}" 2>/dev/null || rm -f "$session"
  done
}

win_session_end() {
  (
    flock 9
    rm -f "$win_sessions/$WEBAUTHN_WINE_SESSION"
    win_sessions_prune
    if [ -z "$(ls -A "$win_sessions")" ]; then
      "$WINESERVER" -k </dev/null >/dev/null 2>&1 9>&- || true
      "$WINESERVER" -w </dev/null >/dev/null 2>&1 9>&- || true
    fi
  ) 9>"$win_sessions.lock"
}

# Windows form of Linux paths (Z:\...), one per line.
win_path() {
  "$win_wine" winepath.exe -w "$@" </dev/null 2>/dev/null | tr -d '\r'
}

# win_python_run PYTHON_DIR ARGS...: a Windows python.exe under Wine, its output
# printed, its exit status returned. python.exe cannot start with a regular
# file as a standard stream: its input and both outputs go through pipes.
win_python_run() {
  local python="$1/python.exe"
  shift
  (
    [ ! -f /dev/stdin ] || exec < <(cat)
    export PYTHONUNBUFFERED=1
    { "$win_wine" "$python" "$@" 2>&1 1>&3 3>&- | cat >&2 3>&-
      exit "${PIPESTATUS[0]}"; } 3>&1 | cat
  )
}
