#!/usr/bin/env bash
# The real Kelvo IDE window under Xvfb: the bridge answers and rejects, events from a back-end
# thread arrive in order, the content security policy and the navigation lock hold, pages are
# served with their types, and every way out (SIGTERM, SIGINT, closing the window) runs the exit
# event and leaves no child behind.
. "$(dirname "$0")/lib/harness.sh"

kelvo_start || exit 1

# ---- the bridge ----
info="$(kelvo_js 'return await __KELVO__.invoke("app_info")')"
check "app_info answers through the bridge" json_eq "$(node -p 'const i = JSON.parse(process.argv[1]); JSON.stringify([i.version, i.os])' "$info")" '["0.1.0-build.35","linux"]'

# rejections are the bridge's own texts, as strings (compared with the headless runner's texts)
bridge_rejects() {  # NAME ARGS-JSON
  local want got
  want="$(HOME="$KELVO_HOME" "${KELVO_BUILD_DIR:-$KELVO_TOP/build}/kelvo-call" "$1" "$2" 2>&1 >/dev/null)"
  [ -n "$want" ] || want="Command $1 not found"
  got="$(kelvo_js "try { await __KELVO__.invoke(\"$1\", $2); return \"resolved\"; } catch (e) { return typeof e === \"string\" ? e : \"not a string: \" + e; }")"
  json_eq "$got" "$(node -p 'JSON.stringify(process.argv[1])' "$want")"
}
check "an unknown command rejects with the not-found text" bridge_rejects no_such_command '{}'
check "a missing argument rejects with the missing-key text" bridge_rejects fs_read '{}'
check "a mistyped argument rejects with the invalid-args text" bridge_rejects fs_read '{"path": 7}'

framework() {  # NAME ARGS-JSON EXPECTED-JSON (a resolved value, or {"rejected": text})
  local got
  got="$(kelvo_js "try { return await __KELVO__.invoke(\"$1\", $2); } catch (e) { return {rejected: e}; }")"
  json_eq "$got" "$3"
}
check "a framework command outside the grants is refused" framework 'plugin:window|set_size' '{}' '{"rejected":"Command plugin:window|set_size not allowed by ACL"}'
check "the updater facility is refused" framework 'plugin:updater|check' '{}' '{"rejected":"Command plugin:updater|check not allowed by ACL"}'
check "a granted command the window lacks says so" framework 'plugin:tray|new' '{}' '{"rejected":"Command plugin:tray|new is granted but this window does not provide it"}'
check "set_title runs" framework 'plugin:window|set_title' '{"value":"Kelvo IDE test"}' 'null'
check "title reads it back" framework 'plugin:window|title' '{}' '"Kelvo IDE test"'
kelvo_js 'await __KELVO__.invoke("plugin:window|set_title", {value: "Kelvo IDE"}); return null' >/dev/null
check "the app version from the framework side" framework 'plugin:app|version' '{}' '"0.1.0-build.35"'

# ---- events from a back-end thread, in order ----
kelvo_js 'window.__seq = []; window.__unseq = await __KELVO__.listen("test:seq", (e) => window.__seq.push(e.payload.seq)); return null' >/dev/null
kelvo_emit test:seq 3000
in_order() {
  local got
  got="$(kelvo_js 'for (let i = 0; i < 100 && window.__seq.length < 3000; i++) await new Promise((r) => setTimeout(r, 50)); return window.__seq.length === 3000 && window.__seq.every((v, i) => v === i)')"
  [ "$got" = true ]
}
check "3000 events from a back-end thread arrive whole and in order" in_order
unlistened() {
  kelvo_js 'window.__unseq(); window.__seq = []; return null' >/dev/null
  kelvo_emit test:seq 10
  [ "$(kelvo_js 'await new Promise((r) => setTimeout(r, 300)); return window.__seq.length')" = 0 ]
}
check "after unlisten no event reaches the handler" unlistened
page_emit() {
  [ "$(kelvo_js 'let got; const un = await __KELVO__.listen("test:page", (e) => { got = e.payload; }); await __KELVO__.event.emit("test:page", {a: [1, "two"]}); for (let i = 0; i < 40 && got === undefined; i++) await new Promise((r) => setTimeout(r, 25)); un(); return got')" = '{"a":[1,"two"]}' ]
}
check "an event emitted by the page comes back to its listeners" page_emit

# ---- the policy and the navigation lock, against a server that counts what reaches it ----
hits="$KELVO_TMP/hits"
: >"$hits"
node -e '
  const fs = require("fs"), http = require("http");
  const s = http.createServer((q, r) => { fs.appendFileSync(process.argv[1], q.url + "\n"); r.setHeader("Access-Control-Allow-Origin", "*"); r.end("window.__outside = true;"); });
  s.listen(0, "127.0.0.1", () => { fs.writeFileSync(process.argv[1] + ".port", String(s.address().port)); });
  setTimeout(() => process.exit(0), 60000);
' "$hits" &
server=$!
for i in $(seq 50); do [ -s "$hits.port" ] && break; sleep 0.1; done
port="$(cat "$hits.port")"
blocked_script() {
  local got
  got="$(kelvo_js "const v = []; document.addEventListener(\"securitypolicyviolation\", (e) => v.push(e.violatedDirective)); const loaded = await new Promise((res) => { const s = document.createElement(\"script\"); s.src = \"http://127.0.0.1:$port/x.js\"; s.onload = () => res(true); s.onerror = () => res(false); document.head.appendChild(s); }); await new Promise((r) => setTimeout(r, 200)); return [loaded, !!window.__outside, v.some((d) => d.startsWith(\"script-src\"))]")"
  json_eq "$got" '[false,false,true]'
}
check "a script from another origin is blocked by the policy" blocked_script
blocked_inline() {
  [ "$(kelvo_js 'const s = document.createElement("script"); s.textContent = "window.__inline = 1"; document.head.appendChild(s); await new Promise((r) => setTimeout(r, 100)); return window.__inline === undefined')" = true ]
}
check "an injected inline script does not run" blocked_inline
blocked_fetch() {
  [ "$(kelvo_js "try { await fetch(\"http://127.0.0.1:$port/f\"); return \"fetched\"; } catch (e) { return \"refused\"; }")" = '"refused"' ]
}
check "a connection to an outside address is refused" blocked_fetch
nav_locked() {
  kelvo_js "location.href = \"http://127.0.0.1:$port/nav\"; return null" >/dev/null
  sleep 0.7
  local a b
  a="$(kelvo_js 'return location.href')"
  b="$(kelvo_js 'return window.open("http://127.0.0.1:'"$port"'/win") === null')"
  [ "$a" = '"kelvo://localhost/index.html"' ] && [ "$b" = true ]
}
check "navigation away and new windows are refused" nav_locked
check "nothing reached the outside server" test ! -s "$hits"
kill "$server" 2>/dev/null; wait "$server" 2>/dev/null

# ---- how assets are served ----
served() {  # PATH EXPECTED-TYPE-PREFIX
  local got
  got="$(kelvo_js "const r = await fetch(\"$1\"); const b = await r.arrayBuffer(); return [r.status, (r.headers.get(\"content-type\") || \"\").split(\";\")[0], b.byteLength]")"
  local size
  size="$(stat -c %s "$KELVO_TOP/ui$3")"
  json_eq "$got" "[200,\"$2\",$size]"
}
check "the page is served as text/html, whole" served /index.html text/html /index.html
check "a module is served as text/javascript, whole" served /js/api.js text/javascript /js/api.js
check "the style sheet is served as text/css, whole" served /app.css text/css /app.css
check "an unknown page path shows the page" served /no/such/page text/html /index.html
page_policy() {
  local got
  got="$(kelvo_js 'const p = (await fetch("/index.html")).headers.get("content-security-policy") || ""; return [p.startsWith("default-src '"'self'"'; script-src '"'self'"'"), p.includes("connect-src '"'self'"' ipc: kelvo://localhost"), /sha256-/.test(p)]')"
  json_eq "$got" '[true,true,true]'
}
check "pages carry the policy with the script hashes" page_policy
check "the page reads as UTF-8" test "$(kelvo_js 'return document.characterSet')" = '"UTF-8"'

# ---- the window ----
geometry() {
  local wid
  wid="$(kelvo_window_id)"
  DISPLAY="$KELVO_DISPLAY" xdotool getwindowgeometry "$wid" | grep -q 'Geometry: 1380x880'
}
check "the window opens at 1380 x 880" geometry
kelvo_screenshot "$KELVO_TMP/window.png"
drawn() { [ "$(convert "$KELVO_TMP/window.png" -format %k info:)" -gt 20 ]; }
check "a screenshot shows the page drawn" drawn
[ -n "${KELVO_E2E_SHOTS:-}" ] && cp "$KELVO_TMP/window.png" "$KELVO_E2E_SHOTS/window.png"

# a left press on a drag region and a move of the mouse move the window (real input)
drag_moves() {
  local pt wid before after x y
  pt="$(kelvo_js 'for (let y = 4; y < 36; y += 4) for (let x = 100; x < 600; x += 10) { const e = document.elementFromPoint(x, y); if (e && e.hasAttribute("data-drag-region")) return [x, y]; } return null')"
  [ "$pt" != null ] || { echo "  no drag region on the page" >&2; return 1; }
  x="$(node -p "JSON.parse('$pt')[0]")"
  y="$(node -p "JSON.parse('$pt')[1]")"
  wid="$(kelvo_window_id)"
  before="$(DISPLAY="$KELVO_DISPLAY" xdotool getwindowgeometry "$wid" | grep Position)"
  DISPLAY="$KELVO_DISPLAY" xdotool mousemove --window "$wid" "$x" "$y" sleep 0.2 mousedown 1 sleep 0.4 \
    mousemove_relative 20 15 sleep 0.2 mousemove_relative 60 40 sleep 0.4 mouseup 1 sleep 0.3
  after="$(DISPLAY="$KELVO_DISPLAY" xdotool getwindowgeometry "$wid" | grep Position)"
  [ "$before" != "$after" ] || { echo "  window stayed at $before" >&2; return 1; }
}
check "dragging the title bar moves the window" retry 3 drag_moves
no_drag_on_controls() {
  # a press on a control inside the title bar is the control's, not a drag
  [ "$(kelvo_js 'const b = document.querySelector("[data-drag-region] button"); if (!b) return true; const r = b.getBoundingClientRect(); const e = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2); return !e.hasAttribute("data-drag-region")')" = true ]
}
check "controls inside the title bar are not drag regions" no_drag_on_controls

# files dropped from another program reach the page as the window's drop event, with their paths
mkdir -p "$KELVO_TMP/drop dir"
: >"$KELVO_TMP/drop dir/a file.txt"
kelvo_js 'window.__drops = []; window.__enters = 0; await __KELVO__.listen("window:drag-drop", (e) => window.__drops.push(e.payload.paths)); await __KELVO__.listen("window:drag-enter", () => window.__enters++); return null' >/dev/null
drop_reaches_page() {
  kelvo_js 'window.__drops = []; window.__enters = 0; return null' >/dev/null
  local wid geo x y
  wid="$(kelvo_window_id)"
  geo="$(DISPLAY="$KELVO_DISPLAY" xdotool getwindowgeometry "$wid" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')"
  x=$(( ${geo% *} + 600 )); y=$(( ${geo#* } + 400 ))
  kelvo_drop_files "$x" "$y" "$KELVO_TMP/drop dir/a file.txt" "$KELVO_TMP/drop dir"
  local got
  got="$(kelvo_js 'for (let i = 0; i < 40 && window.__drops.length === 0; i++) await new Promise((r) => setTimeout(r, 50)); return [window.__enters > 0, window.__drops]')"
  json_eq "$got" "[true,[[\"$KELVO_TMP/drop dir/a file.txt\",\"$KELVO_TMP/drop dir\"]]]"
}
check "files dropped from another program reach the page with their paths" retry 3 drop_reaches_page
check "a drop does not navigate the page" test "$(kelvo_js 'return location.href')" = '"kelvo://localhost/index.html"'

# a dialog opened from the page is a GTK dialog; closing it answers null
dialog_round_trip() {
  kelvo_js 'window.__dlg = __KELVO__.dialog.open({directory: true, title: "Pick a test folder"}).then((v) => ({v}), (e) => ({e})); return null' >/dev/null
  local id
  id="$(kelvo_find_window 'Pick a test folder' 10)" || { echo "  no dialog appeared" >&2; return 1; }
  kelvo_screenshot "$KELVO_TMP/dialog.png"
  kelvo_close "$id"
  json_eq "$(kelvo_js 'return await window.__dlg')" '{"v":null}'
}
check "a folder dialog opens on the main thread and answers when closed" dialog_round_trip
[ -n "${KELVO_E2E_SHOTS:-}" ] && cp "$KELVO_TMP/dialog.png" "$KELVO_E2E_SHOTS/dialog.png"
# pick_folder waits on a worker while its dialog runs on the main thread; the page stays live
worker_dialog() {
  kelvo_js 'window.__pick = __KELVO__.invoke("pick_folder").then((v) => ({v}), (e) => ({e})); return null' >/dev/null
  local id
  id="$(kelvo_find_window 'Open a project folder' 10)" || { echo "  no folder picker appeared: $(kelvo_js 'return await window.__pick')" >&2; return 1; }
  [ "$(kelvo_js 'return await __KELVO__.invoke("app_info").then(() => "live")')" = '"live"' ] || return 1
  kelvo_close "$id"
  json_eq "$(kelvo_js 'return await window.__pick')" '{"v":null}'
}
check "the folder picker runs while the page keeps answering, and cancelling gives null" worker_dialog

# a crashed page process does not leave the window blank
reloads_after_crash() {
  kelvo_js 'window.__marker = 1; return null' >/dev/null
  local wp r="" i
  wp="$(ps -o pid=,comm= --ppid "$KELVO_PID" | awk '/WebKitWebProces/ {print $1}' | head -1)"
  [ -n "$wp" ] || { echo "  no page process found" >&2; return 1; }
  kill -KILL "$wp"
  for i in $(seq 150); do
    r="$(kelvo_js 'return document.readyState === "complete" && window.__marker === undefined && typeof __KELVO__' 2>/dev/null)"
    [ "$r" = '"object"' ] && break
    sleep 0.1
  done
  [ "$r" = '"object"' ] && [ "$(kelvo_js 'return (await __KELVO__.invoke("app_info")).version')" = '"0.1.0-build.35"' ] &&
    kelvo_wait_log 'loading the page again' 2
}
check "after the page process crashes the page loads again and answers" reloads_after_crash

# ---- SIGTERM ends through the exit event, leaving no child ----
# a terminal running a program, when terminals are built in: it must go with the program
pty_id="$(kelvo_js "try { return await __KELVO__.invoke(\"pty_spawn\", {cwd: \"$KELVO_HOME\", program: \"sleep\", args: [\"600\"], cols: 80, rows: 24}); } catch (e) { return null; }")"
sleep 0.5
children="$(kelvo_descendants)"
[ "$pty_id" != null ] && kelvo_log "terminal $pty_id started; processes below the program: $(echo $children)"
kelvo_stop TERM
check "SIGTERM ends the program with status 0" test "${KELVO_EXIT:-none}" = 0
check "the exit event ran" grep -q '^\[kelvo\] exit: stopping terminals and language servers' "$KELVO_STDERR"
no_children_left() {
  local p i
  for i in $(seq 50); do
    local alive=""
    for p in $children; do kill -0 "$p" 2>/dev/null && alive="$alive $p"; done
    [ -z "$alive" ] && return 0
    sleep 0.1
  done
  echo "  still running:$alive" >&2
  return 1
}
check "no child process is left behind" no_children_left

# ---- SIGINT and closing the window take the same way out ----
for way in INT close; do
  kelvo_start || exit 1
  children="$(kelvo_descendants)"
  if [ "$way" = close ]; then kelvo_close; kelvo_wait_exit 15; else kelvo_stop INT; fi
  check "ending by $way: status 0" test "${KELVO_EXIT:-none}" = 0
  check "ending by $way: the exit event ran once" test "$(grep -c '^\[kelvo\] exit:' "$KELVO_STDERR")" = 1
  check "ending by $way: no child left" no_children_left
done

# ---- without a display the program cannot be built: status 101 and a panic entry ----
no_display() {
  local home="$KELVO_TMP/nodisplay" rc
  mkdir -p "$home"
  env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME -u KELVO_IDE_TEST_CONTROL HOME="$home" "$KELVO_BIN" \
    2>"$KELVO_TMP/nodisplay.err" >/dev/null
  rc=$?
  [ "$rc" = 101 ] || { echo "  status $rc" >&2; return 1; }
  grep -q '^\[unix [0-9]*\] panic: error while building Kelvo IDE: ' "$KELVO_TMP/nodisplay.err" &&
    grep -q 'panic: error while building Kelvo IDE: ' "$home/.config/dev.kelvoide.ide/panic.log"
}
check "without a display: status 101 and the panic entry" no_display

# ---- start-up time to the page's first ui_log line (reported, not asserted) ----
kelvo_startup_median "${KELVO_E2E_STARTUP_RUNS:-3}" || true
kelvo_finish
