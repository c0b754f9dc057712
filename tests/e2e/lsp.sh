#!/usr/bin/env bash
# Language servers in the real window with clangd: a C file with an error gets the server's
# marker and the status names clangd, hover shows the function's signature, Go to Definition
# (F12) opens the header in a new tab at the declaration, switching language servers off stops
# clangd and clears the marker, and no server outlives the program. Screenshots go to
# $KELVO_SHOTS when it is set.
. "$(dirname "$0")/lib/harness.sh"

if ! command -v clangd >/dev/null; then
  echo "lsp.sh: clangd is not installed (scripts/apt-packages.txt lists it)" >&2
  exit 1
fi

kelvo_init
proj="$KELVO_TMP/c project"
mkdir -p "$proj" "$KELVO_HOME/.config/dev.kelvoide.ide"
printf '#ifndef UTIL_H\n#define UTIL_H\n\n/* Adds two numbers. */\nint add_numbers(int a, int b);\n\n#endif\n' >"$proj/util.h"
printf '#include "util.h"\n\nint main(void) {\n    int total = add_numbers(1, 2);\n    return totl;\n}\n' >"$proj/main.c"
node -e '
  const [file, path] = process.argv.slice(1);
  require("fs").writeFileSync(file, JSON.stringify({ theme: "dark", projects: [{ path, name: "c project" }], active_project: path }));
' "$KELVO_HOME/.config/dev.kelvoide.ide/settings.json" "$proj"

kelvo_start || exit 1
shots="${KELVO_SHOTS:-$KELVO_TMP}"
mkdir -p "$shots"
main_c="$(node -p 'JSON.stringify(process.argv[1])' "$proj/main.c")"

W='const wait = async (fn, ms = 20000) => { const t = Date.now(); for (;;) { const v = await fn(); if (v) return v; if (Date.now() - t > ms) return v; await new Promise((r) => setTimeout(r, 50)); } };
const ed = await import("./js/editor.js");
const editor = ed.editorInstance();
const lspMarkers = () => monaco.editor.getModelMarkers({ owner: "lsp" });
const activeTab = () => { const t = document.querySelector("#editor-tabs .tab.active"); return t && t.querySelector(".tab-name").textContent; };'
page() { kelvo_js "$W $1"; }

check "the page boots with the project" kelvo_wait_log "\\[ui:info\\] booted project=" 20
check "clangd is listed as installed for c and cpp" json_eq \
  "$(page 'const lsp = await import("./js/lsp.js"); return [await wait(() => lsp.installedServers().length && lsp.installedServers()), (await __KELVO__.invoke("lsp_servers")).filter((s) => s.program === "clangd").map((s) => s.language)];')" \
  '[["clangd"],["c","cpp"]]'

diagnostic() {
  page 'await ed.openFile('"$main_c"');
    const ms = await wait(() => { const m = lspMarkers(); return m.length && m; });
    const m = ms && ms.find((x) => /totl/.test(x.message));
    await wait(() => / · clangd$/.test(document.querySelector("#status-language").textContent));
    const status = document.querySelector("#status-language");
    return m && [m.severity === monaco.MarkerSeverity.Error, m.startLineNumber, m.startColumn, m.source, status.textContent, status.title];'
}
check "the undeclared name gets clangd's error marker and the status names the server" json_eq "$(diagnostic)" \
  '[true,5,12,"clang","c · clangd","clangd checks this file"]'

hover() {
  page 'editor.focus();
    editor.setPosition({ lineNumber: 4, column: 18 });
    editor.trigger("test", "editor.action.showHover", {});
    const box = await wait(() => { const h = [...document.querySelectorAll(".monaco-hover-content")].find((n) => n.offsetParent && /add_numbers/.test(n.textContent)); return h; });
    return box ? [/int add_numbers\(int a, int b\)/.test(box.textContent), /Adds two numbers/.test(box.textContent)] : null;'
}
check "hover on the call shows the declaration and its comment" json_eq "$(hover)" '[true,true]'
sleep 0.5
kelvo_screenshot "$shots/lsp-hover.png"

typing() {
  page 'const m = editor.getModel();
    m.applyEdits([{ range: { startLineNumber: 5, startColumn: 12, endLineNumber: 5, endColumn: 16 }, text: "total" }]);
    const gone = await wait(() => !lspMarkers().some((x) => /totl/.test(x.message)));
    m.applyEdits([{ range: { startLineNumber: 5, startColumn: 12, endLineNumber: 5, endColumn: 17 }, text: "totl" }]);
    const back = await wait(() => lspMarkers().some((x) => /totl/.test(x.message)));
    return [gone, back];'
}
check "fixing the name as one types clears the marker, breaking it again brings it back" json_eq "$(typing)" '[true,true]'

definition() {
  page 'document.querySelectorAll(".monaco-hover").forEach((h) => h.blur && h.blur());
    editor.setPosition({ lineNumber: 4, column: 18 });
    editor.focus();
    return document.activeElement && document.activeElement.closest("#editor") !== null;' >/dev/null
  DISPLAY="$KELVO_DISPLAY" xdotool key --window "$(kelvo_window_id)" F12
  page 'const opened = await wait(() => activeTab() === "util.h");
    const pos = editor.getPosition();
    return [opened && activeTab(), pos.lineNumber, [...document.querySelectorAll("#editor-tabs .tab-name")].map((t) => t.textContent)];'
}
check "F12 on the call opens util.h in a new tab at the declaration" json_eq "$(definition)" \
  '["util.h",5,["main.c","util.h"]]'
sleep 0.5
kelvo_screenshot "$shots/lsp-definition.png"

clangd_running() { for p in $(kelvo_descendants); do [ "$(basename "$(readlink /proc/"$p"/exe 2>/dev/null)")" = clangd ] && echo "$p"; done; }
check "one clangd runs for the project" test "$(clangd_running | wc -l)" = 1

switch_off() {
  page 'const st = await import("./js/state.js");
    st.saveSettings({ language_servers: false });
    const cleared = await wait(() => lspMarkers().length === 0);
    await ed.openFile('"$main_c"');
    return [cleared, document.querySelector("#status-language").textContent];'
}
check "switching language servers off clears the markers and the status" json_eq "$(switch_off)" '[true,"c"]'
for i in $(seq 50); do [ -z "$(clangd_running)" ] && break; sleep 0.1; done
check "switching off stops clangd" test -z "$(clangd_running)"

switch_on() {
  page 'const st = await import("./js/state.js");
    st.saveSettings({ language_servers: true });
    const back = await wait(() => lspMarkers().some((x) => /totl/.test(x.message)));
    return [back, document.querySelector("#status-language").textContent];'
}
check "switching them on again starts clangd for the open files" json_eq "$(switch_on)" '[true,"c · clangd"]'
marker_hover() {
  page 'editor.focus();
    editor.setPosition({ lineNumber: 5, column: 13 });
    editor.trigger("test", "editor.action.showHover", {});
    const box = await wait(() => [...document.querySelectorAll(".monaco-hover-content")].find((n) => n.offsetParent && /undeclared identifier/.test(n.textContent)));
    return !!box;'
}
check "hover on the marked name shows clangd's message" test "$(marker_hover)" = true
sleep 0.5
kelvo_screenshot "$shots/lsp-diagnostic.png"

check "clangd runs again" test "$(clangd_running | wc -l)" = 1
left="$(clangd_running)"
kelvo_stop
check "the program ends cleanly" test "$KELVO_EXIT" = 0
for i in $(seq 30); do kill -0 $left 2>/dev/null || break; sleep 0.1; done
check "no clangd outlives the program" bash -c "! kill -0 $left 2>/dev/null"

kelvo_finish
