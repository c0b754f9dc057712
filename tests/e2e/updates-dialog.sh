#!/usr/bin/env bash
# The manual update check in the real window: the call answers at once, the failure dialog is a
# window of its own that leaves the main window usable, and Esc closes it.
. "$(dirname "$0")/lib/harness.sh"

kelvo_start KELVO_UPDATES_URL="not a url" || exit 1
X() { DISPLAY="$KELVO_DISPLAY" xdotool "$@"; }

check "the call answers null" test "$(kelvo_js 'return await __KELVO__.invoke("check_for_updates")')" = null
check "the failure is logged" kelvo_wait_log '\[updates\] bad update URL not a url/api/updates/kelvo-ide/' 10
dlg="$(kelvo_find_window 'Update check failed' 10)"
check "the warning dialog is shown" test -n "$dlg"
sleep 0.5
kelvo_screenshot "$KELVO_TMP/update-failed.png"

clicks() {
  kelvo_js 'window.__clicks = 0; document.addEventListener("mousedown", () => window.__clicks++, true); return true' >/dev/null
  X mousemove --window "$(kelvo_window_id)" 40 700 click 1
  sleep 0.3
  test "$(kelvo_js 'return window.__clicks')" -ge 1
}
check "the main window takes clicks while the dialog is open" retry 3 clicks

gone() {
  local i
  for i in $(seq 50); do
    X search --onlyvisible --name '^Update check failed$' >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
X windowfocus --sync "$dlg" 2>/dev/null
X key Escape
check "Esc closes the dialog" gone
check "a second call answers while nothing is open" test "$(kelvo_js 'return await __KELVO__.invoke("check_for_updates", { extra: 1 })')" = null
check "and shows the dialog again" eval "kelvo_find_window 'Update check failed' 10 >/dev/null"

# the background check, 30 seconds after start: its failure is logged, and shows no dialog
background() {
  local i
  for i in $(seq 450); do
    [ "$(grep -c '^\[updates\] bad update URL' "$KELVO_STDERR")" -ge 3 ] && return 0
    sleep 0.1
  done
  return 1
}
check "the background check runs 30 seconds after start" background
elapsed=$(( ($(date +%s%N) - KELVO_START_NS) / 1000000000 ))
check "and not before" test "$elapsed" -ge 30
sleep 0.5
check "a background failure opens no dialog" \
  test "$(X search --onlyvisible --name '^Update check failed$' 2>/dev/null | wc -l)" = 1

[ -n "${KELVO_E2E_SHOT:-}" ] && cp "$KELVO_TMP/update-failed.png" "$KELVO_E2E_SHOT"
kelvo_stop
kelvo_finish
