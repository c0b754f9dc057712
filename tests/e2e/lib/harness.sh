# End-to-end harness for Kelvo IDE: source it from a tests/e2e/*.sh script.
#
#   . "$(dirname "$0")/lib/harness.sh"
#   kelvo_init                      # throwaway folder and HOME ($KELVO_HOME); optional, kelvo_start calls it
#   (write $KELVO_HOME/.config/dev.kelvoide.ide/settings.json etc. here if the test needs them)
#   kelvo_start                     # Xvfb on a free display, the real kelvo-ide, waits for the page's bridge
#   kelvo_js 'return await __KELVO__.invoke("app_info")'   # prints the JSON answer of an async body
#   kelvo_emit test:seq 100         # a back-end thread emits 100 events {"seq": i}
#   kelvo_wait_log 'booted' 20      # waits for a line on the program's standard error
#   kelvo_screenshot "$KELVO_TMP/x.png"
#   kelvo_stop                      # SIGTERM; waits; $KELVO_EXIT holds the exit status
#   check "what" test-command...    # counts a pass or a failure; kelvo_finish prints the tally
#
# Everything is removed on exit (set KELVO_E2E_KEEP=1 to keep $KELVO_TMP). The program's standard
# error is in $KELVO_STDERR, its standard output in $KELVO_STDOUT (page console lines go there).

set -u
KELVO_E2E_LIB="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
KELVO_TOP="$(cd "$KELVO_E2E_LIB/../../.." && pwd)"
KELVO_BIN="${KELVO_BUILD_DIR:-$KELVO_TOP/build}/kelvo-ide"
KELVO_TMP=""
KELVO_HOME=""
KELVO_PID=""
KELVO_XVFB_PID=""
KELVO_DBUS_PID=""
KELVO_DBUS=""
KELVO_DISPLAY=""
KELVO_EXIT=""
KELVO_START_NS=""
KELVO_PASSED=0
KELVO_FAILED=0
# The program's background update check (30 s after start) must never leave this machine: it
# goes to a closed loopback port unless a test names an address of its own.
export KELVO_UPDATES_URL="${KELVO_UPDATES_URL-https://127.0.0.1:9}"

kelvo_log() { echo "e2e: $*" >&2; }

kelvo_cleanup() {
  if [ -n "$KELVO_PID" ] && kill -0 "$KELVO_PID" 2>/dev/null; then
    kill -KILL "$KELVO_PID" 2>/dev/null
    wait "$KELVO_PID" 2>/dev/null
  fi
  local p
  for p in $KELVO_DBUS_PID $KELVO_XVFB_PID; do
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  KELVO_PID=""
  KELVO_DBUS_PID=""
  KELVO_XVFB_PID=""
  if [ -n "$KELVO_TMP" ] && [ -z "${KELVO_E2E_KEEP:-}" ]; then rm -rf "$KELVO_TMP"; fi
}
trap kelvo_cleanup EXIT

kelvo_init() {
  [ -n "$KELVO_TMP" ] && return 0
  KELVO_TMP="$(mktemp -d "${TMPDIR:-/tmp}/kelvo-e2e.XXXXXX")"
  KELVO_HOME="$KELVO_TMP/home"
  mkdir -p "$KELVO_HOME" "$KELVO_TMP/runtime"
  chmod 700 "$KELVO_TMP/runtime"
  KELVO_STDERR="$KELVO_TMP/stderr.log"
  KELVO_STDOUT="$KELVO_TMP/stdout.log"
  KELVO_SOCKET="$KELVO_TMP/control.sock"
}

# Starts one Xvfb on a display it picks itself (shared by every start in this script).
kelvo_xvfb() {
  [ -n "$KELVO_XVFB_PID" ] && return 0
  kelvo_init
  local fdfile="$KELVO_TMP/display"
  Xvfb -displayfd 9 -screen 0 1600x1000x24 -nolisten tcp 9>"$fdfile" >/dev/null 2>&1 &
  KELVO_XVFB_PID=$!
  local i
  for i in $(seq 100); do
    [ -s "$fdfile" ] && break
    sleep 0.05
  done
  [ -s "$fdfile" ] || { kelvo_log "Xvfb did not start"; return 1; }
  KELVO_DISPLAY=":$(tr -dc 0-9 <"$fdfile")"
  # a session bus of our own, so nothing autolaunches one that outlives the test
  local busfile="$KELVO_TMP/bus"
  DISPLAY="$KELVO_DISPLAY" dbus-daemon --session --nofork --nopidfile --print-address=8 8>"$busfile" >/dev/null 2>&1 &
  KELVO_DBUS_PID=$!
  for i in $(seq 100); do
    [ -s "$busfile" ] && break
    sleep 0.05
  done
  KELVO_DBUS="$(head -1 "$busfile")"
}

# kelvo_start [extra VAR=value ...]: starts kelvo-ide and waits until the page's bridge answers.
kelvo_start() {
  kelvo_init
  kelvo_xvfb || return 1
  [ -x "$KELVO_BIN" ] || { kelvo_log "no program at $KELVO_BIN (set KELVO_BUILD_DIR)"; return 1; }
  rm -f "$KELVO_SOCKET"
  : >"$KELVO_STDERR"
  : >"$KELVO_STDOUT"
  KELVO_EXIT=""
  KELVO_START_NS="$(date +%s%N)"
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u WAYLAND_DISPLAY \
    HOME="$KELVO_HOME" XDG_RUNTIME_DIR="$KELVO_TMP/runtime" DISPLAY="$KELVO_DISPLAY" \
    DBUS_SESSION_BUS_ADDRESS="$KELVO_DBUS" NO_AT_BRIDGE=1 GTK_A11Y=none KELVO_IDE_TEST_CONTROL="$KELVO_SOCKET" "$@" \
    "$KELVO_BIN" >"$KELVO_STDOUT" 2>"$KELVO_STDERR" &
  KELVO_PID=$!
  local i
  for i in $(seq 300); do
    if [ -S "$KELVO_SOCKET" ] && KELVO_E2E_TIMEOUT_MS=2000 \
         node "$KELVO_E2E_LIB/control.mjs" "$KELVO_SOCKET" js \
         'return document.readyState === "complete" && typeof __KELVO__ === "object"' 2>/dev/null | grep -q true; then
      return 0
    fi
    kill -0 "$KELVO_PID" 2>/dev/null || { kelvo_log "kelvo-ide ended during start:"; cat "$KELVO_STDERR" >&2; return 1; }
    sleep 0.1
  done
  kelvo_log "the page did not come up in 30 s"
  return 1
}

# kelvo_js BODY: runs BODY as the body of an async function in the page; prints its JSON value.
kelvo_js() { node "$KELVO_E2E_LIB/control.mjs" "$KELVO_SOCKET" js "$1"; }

# kelvo_emit NAME COUNT: a back-end thread emits COUNT events NAME with payload {"seq": i}.
kelvo_emit() { node "$KELVO_E2E_LIB/control.mjs" "$KELVO_SOCKET" emit "$1" "${2:-1}" >/dev/null; }

# kelvo_wait_log REGEX [SECONDS]: waits for a matching line on the program's standard error.
kelvo_wait_log() {
  local i n=$(( ${2:-20} * 10 ))
  for i in $(seq "$n"); do
    grep -Eq -- "$1" "$KELVO_STDERR" && return 0
    sleep 0.1
  done
  return 1
}

kelvo_screenshot() { DISPLAY="$KELVO_DISPLAY" import -window root "$1"; }

# The X window id of the main window.
kelvo_window_id() { DISPLAY="$KELVO_DISPLAY" xdotool search --sync --onlyvisible --name '^Kelvo IDE$' 2>/dev/null | head -1; }

# Direct child processes of the running program, one pid a line.
kelvo_children() { ps -o pid= --ppid "$KELVO_PID" 2>/dev/null | tr -d ' '; }

# Every process below the running program (children, their children, ...), one pid a line.
kelvo_descendants() {
  ps -eo pid=,ppid= | awk -v root="$KELVO_PID" '
    { parent[$1] = $2 }
    END { for (p in parent) { q = parent[p]; while (q != "" && q != 0 && q != 1) { if (q == root) { print p; break } q = parent[q] } } }'
}

# kelvo_all_gone SECONDS PID...: waits until none of the processes is left; names those still
# running on stderr when the time is up.
kelvo_all_gone() {
  local n=$(( $1 * 10 )) i p alive
  shift
  for i in $(seq "$n"); do
    alive="$(for p in "$@"; do kill -0 "$p" 2>/dev/null && echo "$p"; done)"
    [ -z "$alive" ] && return 0
    sleep 0.1
  done
  echo "  still running:" $alive >&2
  return 1
}

# kelvo_close [WINDOW-ID]: closes a window (the main one by default) as a window manager's close
# button does.
kelvo_close() {
  local tool="$KELVO_TMP/xclose"
  [ -x "$tool" ] || cc -O1 -o "$tool" "$KELVO_E2E_LIB/xclose.c" -lX11 || return 1
  DISPLAY="$KELVO_DISPLAY" "$tool" "${1:-$(kelvo_window_id)}"
}

# kelvo_find_window TITLE [SECONDS]: prints the id of a visible window with exactly this title.
kelvo_find_window() {
  local i id
  for i in $(seq $(( ${2:-10} * 10 ))); do
    id="$(DISPLAY="$KELVO_DISPLAY" xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# kelvo_drop_files X Y PATH...: drags PATH... from another program's window onto screen point
# X,Y (real pointer input, the XDND protocol as between any two desktop programs).
kelvo_drop_files() {
  local x="$1" y="$2" tool="$KELVO_TMP/dragsource" out="$KELVO_TMP/dragsource.out"
  shift 2
  [ -x "$tool" ] || cc -O1 -o "$tool" "$KELVO_E2E_LIB/dragsource.c" $(pkg-config --cflags --libs gtk+-3.0) || return 1
  : >"$out"
  DISPLAY="$KELVO_DISPLAY" DBUS_SESSION_BUS_ADDRESS="$KELVO_DBUS" NO_AT_BRIDGE=1 "$tool" 1420 60 "$@" >"$out" 2>/dev/null &
  local src=$! i
  for i in $(seq 50); do grep -q ready "$out" && break; sleep 0.1; done
  DISPLAY="$KELVO_DISPLAY" xdotool mousemove 1495 135 sleep 0.2 mousedown 1 sleep 0.2 mousemove 1480 140 sleep 0.2 \
    mousemove 1380 200 sleep 0.2 mousemove "$((x + 10))" "$((y + 10))" sleep 0.3 mousemove "$x" "$y" sleep 0.3 \
    mouseup 1 sleep 0.5
  kill "$src" 2>/dev/null
  wait "$src" 2>/dev/null
  return 0
}

# kelvo_wait_exit [SECONDS]: waits for the program to end; sets KELVO_EXIT (empty if it did not).
kelvo_wait_exit() {
  local i n=$(( ${1:-10} * 10 ))
  for i in $(seq "$n"); do
    if ! kill -0 "$KELVO_PID" 2>/dev/null; then
      wait "$KELVO_PID" 2>/dev/null
      KELVO_EXIT=$?
      KELVO_PID=""
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# kelvo_stop [SIGNAL]: asks the program to end (SIGTERM by default) and waits for it.
kelvo_stop() {
  [ -n "$KELVO_PID" ] || return 0
  kill "-${1:-TERM}" "$KELVO_PID" 2>/dev/null
  kelvo_wait_exit 15
}

# check WHAT COMMAND...: runs the command; counts and prints the outcome.
check() {
  local what="$1"
  shift
  if "$@"; then
    KELVO_PASSED=$((KELVO_PASSED + 1))
    echo "ok   $what"
  else
    KELVO_FAILED=$((KELVO_FAILED + 1))
    echo "FAIL $what"
  fi
}

# retry N COMMAND...: runs the command up to N times until it succeeds (for checks that move the
# real pointer, whose timing a loaded machine can spoil).
retry() {
  local n="$1" i
  shift
  for i in $(seq "$n"); do
    "$@" && return 0
    [ "$i" -lt "$n" ] && echo "  (attempt $i failed, trying again)" >&2
  done
  return 1
}

# json_eq ACTUAL EXPECTED: the two JSON texts hold the same value.
json_eq() {
  node -e 'const [a, b] = process.argv.slice(1); const eq = JSON.stringify(JSON.parse(a)) === JSON.stringify(JSON.parse(b)); if (!eq) console.error("  got      " + a + "\n  expected " + b); process.exit(eq ? 0 : 1)' "$1" "$2"
}

kelvo_finish() {
  echo "$KELVO_PASSED passed, $KELVO_FAILED failed"
  [ "$KELVO_FAILED" -eq 0 ]
}

# kelvo_startup_median RUNS: prints the median time from process start to the page's first
# ui_log line over RUNS starts (each with a fresh HOME).
kelvo_startup_median() {
  kelvo_xvfb || return 1
  local home="$KELVO_TMP/startup-home"
  rm -rf "$home"
  mkdir -p "$home"
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u WAYLAND_DISPLAY -u KELVO_IDE_TEST_CONTROL \
    HOME="$home" XDG_RUNTIME_DIR="$KELVO_TMP/runtime" DISPLAY="$KELVO_DISPLAY" \
    DBUS_SESSION_BUS_ADDRESS="$KELVO_DBUS" NO_AT_BRIDGE=1 GTK_A11Y=none \
    node "$KELVO_E2E_LIB/startup.mjs" "$1" "$KELVO_BIN"
}
