#!/usr/bin/env bash
# Terminals in the real window under Xvfb: the panel opens a shell in the project, typed keys
# reach it and its output is drawn, a second tab is a second shell, Shift+Enter sends one
# sequence (ESC CR, or the kitty form once a program asks for it), output that comes in a
# flood is drawn whole, and closing the window leaves no shell running.
. "$(dirname "$0")/lib/harness.sh"

kelvo_init
proj="$KELVO_TMP/proj"
mkdir -p "$proj"
echo hello >"$proj/readme.txt"
cfg="$KELVO_HOME/.config/dev.kelvoide.ide"
mkdir -p "$cfg"
cat >"$cfg/settings.json" <<JSON
{"projects":[{"path":"$proj","name":"proj"}],"active_project":"$proj"}
JSON
# a shell with no start-up files of the user's, and a variable the terminals must not inherit
kelvo_start SHELL=/bin/bash CLAUDE_CODE_ENTRYPOINT=cli || exit 1
kelvo_wait_log 'booted project=' 30 || { kelvo_log "the page did not boot"; cat "$KELVO_STDERR" >&2; exit 1; }

# The text the shell's terminal shows: every line of xterm.js's buffer.
screen_js='
  const { view } = await import("./js/state.js");
  const shell = view().shells[SHELL];
  if (!shell) return "";
  const b = shell.term.term.buffer.active;
  const lines = [];
  for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
  return lines.join("\n");'
screen() { kelvo_js "${screen_js//SHELL/$1}" | node -p 'JSON.parse(require("fs").readFileSync(0, "utf8"))'; }
# wait_screen SHELL REGEX [SECONDS]
wait_screen() {
  local i
  for i in $(seq $(( ${3:-10} * 10 ))); do
    screen "$1" | grep -Eq -- "$2" && return 0
    sleep 0.1
  done
  echo "  shell $1 shows:" >&2
  screen "$1" | grep -v '^$' | tail -8 | sed 's/^/    /' >&2
  return 1
}
wid="$(kelvo_window_id)"
# keys as a user types them, through the X server into the focused terminal
type_keys() {
  DISPLAY="$KELVO_DISPLAY" xdotool windowfocus --sync "$wid" 2>/dev/null
  DISPLAY="$KELVO_DISPLAY" xdotool type --delay 5 -- "$1"
}
press() { DISPLAY="$KELVO_DISPLAY" xdotool key --delay 20 "$@"; }

# ---- the panel opens a shell in the project ----
kelvo_js 'document.querySelector("#btn-toggle-terminal").click(); return null' >/dev/null
started() {
  local got
  got="$(kelvo_js 'const { view } = await import("./js/state.js"); for (let i = 0; i < 100; i++) { const s = view().shells[0]; if (s && s.term.id !== null) break; await new Promise((r) => setTimeout(r, 50)); } const v = view(); const tabs = [...document.querySelectorAll("#terminal-tabs .terminal-tab")]; return [v.shells.length, tabs.length, tabs[0] && tabs[0].classList.contains("active"), !document.querySelector("#terminal-panel").hidden, typeof (v.shells[0] && v.shells[0].term.id)]')"
  json_eq "$got" '[1,1,true,true,"number"]'
}
check "opening the panel starts one shell with an active tab" started
check "the tab is titled after the shell" test "$(kelvo_js 'return document.querySelector("#terminal-tabs .terminal-tab").firstChild.textContent')" = '"bash 1"'
check "the shell's prompt is drawn" wait_screen 0 "proj[#$] *$" 10

# ---- typed keys reach the shell and its output is drawn ----
type_keys 'cd "$HOME/.." && echo "KELVO_$((40+2)) agents=$(env | grep -c ^CLAUDE) pwd=$PWD term=$TERM"'
press Return
check "a typed command's output appears" wait_screen 0 "^KELVO_42 agents=0 pwd=$KELVO_TMP term=xterm-256color" 10
type_keys 'echo "PID1=$$"'
press Return
wait_screen 0 '^PID1=[0-9]+' 10
pid1="$(screen 0 | sed -n 's/^PID1=\([0-9][0-9]*\).*/\1/p' | head -1)"

# the size the shell sees is the drawn terminal's
size_matches() {
  local want
  want="$(kelvo_js 'const { view } = await import("./js/state.js"); const t = view().shells[0].term.term; return t.rows + " " + t.cols' | tr -d '"')"
  type_keys 'echo "SIZE=$(stty size)"'
  press Return
  wait_screen 0 "^SIZE=$want\$" 10
}
check "the shell's terminal size is the panel's" size_matches

# a taller panel refits the terminal and the shell sees the new size
refits() {
  local before after
  before="$(kelvo_js 'const { view } = await import("./js/state.js"); return view().shells[0].term.term.rows')"
  kelvo_js 'const p = document.querySelector("#terminal-panel"); p.style.flexBasis = p.style.height = "420px"; window.dispatchEvent(new Event("resize")); await new Promise((r) => setTimeout(r, 500)); return null' >/dev/null
  after="$(kelvo_js 'const { view } = await import("./js/state.js"); return view().shells[0].term.term.rows')"
  [ "$after" -gt "$before" ] || { echo "  rows $before -> $after" >&2; return 1; }
  size_matches
}
check "a resized panel refits the terminal and the shell sees its new size" refits

# ---- Shift+Enter sends one sequence ----
# in raw mode, read the bytes the key should send (waiting up to 20 seconds, so a slow machine
# has time to deliver the key), then anything more within half a second; od shows them all
probes=0
probe() {  # SHELL BYTES COMMAND-IN-RAW-MODE EXPECTED-OD-REGEX [KEY|none]
  probes=$((probes + 1))
  # the marker is printed once the terminal is raw; the typed line never holds it whole
  type_keys "stty raw -echo; $3printf 'REA''DY$probes\\r\\n'; { timeout --foreground 20 head -c $2; timeout --foreground 0.5 cat; } | od -An -c | tr -s ' ' | sed 's/^/OD:/'; stty sane"
  press Return
  wait_screen "$1" "^READY$probes" 10 || return 1
  [ "${5:-shift+Return}" = none ] || press "${5:-shift+Return}"
  wait_screen "$1" "$4" 25
}
check "Shift+Enter without a protocol sends ESC CR and nothing else" probe 0 2 "" '^OD: 033 \\r$'
check "the kitty flags query is answered with 0 at first" probe 0 5 "printf '\\033[?u'; " '^OD: 033 \[ \? 0 u$' none
check "Shift+Enter with the kitty flags pushed sends its key report" probe 0 7 "printf '\\033[>1u'; " '^OD: 033 \[ 1 3 ; 2 u$'
check "the query then reads the pushed flags" probe 0 5 "printf '\\033[?u'; " '^OD: 033 \[ \? 1 u$' none
check "Ctrl+Enter with modifyOtherKeys 2 sends its form" probe 0 10 "printf '\\033[<u\\033[>4;2m'; " '^OD: 033 \[ 2 7 ; 5 ; 1 3 ~$' ctrl+Return
type_keys "printf '\\033[>4;0m'"
press Return
# keys are delivered after xdotool returns: let the first shell take the whole line before the
# focus moves to a new tab, or its tail lands there
wait_screen 0 "4;0m'\$" 10
sleep 0.3

# ---- a second tab is a second shell ----
kelvo_js 'document.querySelector("#btn-new-terminal").click(); return null' >/dev/null
second() {
  local got
  got="$(kelvo_js 'const { view } = await import("./js/state.js"); for (let i = 0; i < 100; i++) { const s = view().shells[1]; if (s && s.term.id !== null) break; await new Promise((r) => setTimeout(r, 50)); } const v = view(); const tabs = [...document.querySelectorAll("#terminal-tabs .terminal-tab")]; return [tabs.map((t) => t.firstChild.textContent), tabs.map((t) => t.classList.contains("active")), v.shells.map((s) => s.term.el.hidden), v.shells[0].term.id !== v.shells[1].term.id]')"
  json_eq "$got" '[["bash 1","bash 2"],[false,true],[true,false],true]'
}
check "a second tab opens a second shell and shows only it" second
wait_screen 1 "proj[#$] *$" 10
type_keys 'echo "SECOND_$((2+3)) PID2=$$"'
press Return
check "the second shell takes the typed command" wait_screen 1 '^SECOND_5 PID2=[0-9]+' 10
pid2="$(screen 1 | sed -n 's/^SECOND_5 PID2=\([0-9][0-9]*\).*/\1/p' | head -1)"

not_in_first() { ! screen 0 | grep -q '^SECOND_5'; }
check "keys typed in the second tab never reach the first" not_in_first

# ---- a flood is drawn whole ----
flood() {
  local t0=$(date +%s%N)
  type_keys 'seq 1 200000 | sed "s/^/L/"; echo "FLOOD_$((6*7))_END"'
  press Return
  wait_screen 1 '^FLOOD_42_END' 120 || return 1
  kelvo_log "flood of 200000 lines drawn in $(( ($(date +%s%N) - t0) / 1000000 )) ms"
  # the lines just above the end marker are the last lines of the flood, in order
  screen 1 | grep -E '^L[0-9]+$' | tail -3 | tr '\n' ' ' | grep -q '^L199998 L199999 L200000 $'
}
check "a flood of 200000 lines is drawn whole and in order" flood

# ---- a character split across two outputs is drawn whole ----
split_char() {
  type_keys "printf 'SPLIT:a\\342\\202'; sleep 0.4; printf '\\254b\\n'"
  press Return
  wait_screen 1 '^SPLIT:a€b$' 10
}
check "a character split across two outputs is drawn whole" split_char

# ---- output and exit that come before pty_spawn has answered are kept ----
# the page learns the id half a second late, so the program's output and its end come first
early() {
  local got
  got="$(kelvo_js '
    const { Term } = await import("./js/terminal.js");
    const { api } = await import("./js/api.js");
    const spawn = api.ptySpawn;
    api.ptySpawn = (...a) => spawn(...a).then((id) => new Promise((r) => setTimeout(() => r(id), 500)));
    const host = document.createElement("div");
    host.style.cssText = "position:fixed;left:0;top:0;width:400px;height:200px";
    document.body.append(host);
    let code = "none";
    const t = new Term({ cwd: "/", program: "sh", args: ["-c", "printf EARLY-$((1+1)); kill -9 $PPID"], host, onExit: (c) => { code = c; } });
    try { await t.start(); } finally { api.ptySpawn = spawn; }
    for (let i = 0; i < 100 && code === "none"; i++) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 200));
    const line = t.term.buffer.active.getLine(0).translateToString(true);
    t.dispose();
    host.remove();
    return [line, code, t.exited];')"
  json_eq "$got" '["EARLY-2",137,true]'
}
check "output and exit that arrive before the id is known are kept and shown" early

kelvo_screenshot "$KELVO_TMP/terminal.png"
drawn() { [ "$(convert "$KELVO_TMP/terminal.png" -format %k info:)" -gt 20 ]; }
check "a screenshot shows the window drawn" drawn
[ -n "${KELVO_E2E_SHOTS:-}" ] && cp "$KELVO_TMP/terminal.png" "$KELVO_E2E_SHOTS/terminal.png"

# ---- closing a tab ends its shell; exit closes the other ----
kelvo_js 'document.querySelector("#terminal-tabs .terminal-tab.active .icon-btn").click(); return null' >/dev/null
closed_tab() {
  local i
  for i in $(seq 50); do
    kill -0 "$pid2" 2>/dev/null || break
    sleep 0.1
  done
  ! kill -0 "$pid2" 2>/dev/null && [ "$(kelvo_js 'const { view } = await import("./js/state.js"); return [view().shells.length, document.querySelectorAll("#terminal-tabs .terminal-tab").length, view().activeShell === view().shells[0]]')" = '[1,1,true]' ]
}
check "closing a tab kills its shell and shows the other" closed_tab

# ---- closing the window leaves no shell running ----
kelvo_close
kelvo_wait_exit 15
check "closing the window ends the program with status 0" test "${KELVO_EXIT:-none}" = 0
no_shell_left() {
  local p i
  for i in $(seq 30); do
    local alive=""
    for p in $pid1 $pid2; do kill -0 "$p" 2>/dev/null && alive="$alive $p"; done
    [ -z "$alive" ] && return 0
    sleep 0.1
  done
  echo "  still running:$alive" >&2
  return 1
}
check "closing the window leaves no shell running" no_shell_left
check "the shells' pids were seen" test -n "$pid1" -a -n "$pid2"
kelvo_finish
