#!/usr/bin/env bash
# Language servers in the real window with clangd: a C file with an error gets the server's
# marker and the status names clangd, hover shows the function's signature, Go to Definition
# (F12) opens the header in a new tab at the declaration, switching language servers off stops
# clangd and clears the marker, and no server outlives the program. Then a stand-in server shows
# the client's side of diagnostics without severity, whole-text changes after a pause, answers to
# the server's requests, crashes (restarted on the next file, given up after the third) and a
# server that dies while starting (a toast with its reason). Screenshots go to $KELVO_SHOTS when
# it is set.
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

# ---- a stand-in server: the client's side of crashes and failed starts ----
# A small server in node under the name gopls: it logs what it receives, answers initialize,
# publishes a diagnostic on open, asks for configuration, and ends as the file "mode" in the
# project says: "die" at once with a reason on standard error, or on a change holding CRASH.
fake="$KELVO_TMP/fakebin"
goproj="$KELVO_TMP/go project"
mkdir -p "$fake" "$goproj"
cat >"$fake/gopls" <<'JS'
#!/usr/bin/env node
const fs = require('fs');
const mode = fs.existsSync('mode') ? fs.readFileSync('mode', 'utf8').trim() : 'ok';
fs.appendFileSync('starts.log', mode + '\n');
if (mode === 'die') {
  process.stderr.write('loading workspace\ngopls: no go.mod found\n');
  process.exit(1);
}
const send = (m) => {
  const b = Buffer.from(JSON.stringify(m));
  process.stdout.write('Content-Length: ' + b.length + '\r\n\r\n');
  process.stdout.write(b);
};
const log = (m) => fs.appendFileSync('messages.log', JSON.stringify(m) + '\n');
let buf = Buffer.alloc(0);
process.stdin.on('data', (d) => {
  buf = Buffer.concat([buf, d]);
  for (;;) {
    const i = buf.indexOf('\r\n\r\n');
    if (i < 0) return;
    const n = Number(/Content-Length: (\d+)/i.exec(buf.subarray(0, i).toString())[1]);
    if (buf.length < i + 4 + n) return;
    const msg = JSON.parse(buf.subarray(i + 4, i + 4 + n).toString());
    buf = buf.subarray(i + 4 + n);
    handle(msg);
  }
});
function handle(msg) {
  const td = (msg.params && msg.params.textDocument) || {};
  log({ id: msg.id, method: msg.method, version: td.version, languageId: td.languageId, result: msg.result, error: msg.error });
  if (msg.method === 'initialize') {
    send({ jsonrpc: '2.0', id: msg.id, result: { capabilities: { hoverProvider: true, textDocumentSync: 1 } } });
  } else if (msg.method === 'textDocument/didOpen') {
    send({ jsonrpc: '2.0', id: 'c1', method: 'workspace/configuration', params: { items: [{}, {}, {}] } });
    send({ jsonrpc: '2.0', id: 'c2', method: 'window/showDocument', params: {} });
    send({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { uri: td.uri, diagnostics: [
      { range: { start: { line: 0, character: 0 }, end: { line: 0, character: 7 } }, message: 'fake problem', code: { value: 'W1' } },
    ] } });
  } else if (msg.method === 'textDocument/didChange' && msg.params.contentChanges[0].text.includes('CRASH')) {
    process.stderr.write('panic: boom\n');
    process.exit(2);
  } else if (msg.method === 'shutdown') {
    send({ jsonrpc: '2.0', id: msg.id, result: null });
  } else if (msg.method === 'exit') {
    process.exit(0);
  }
}
JS
chmod +x "$fake/gopls"
for f in a b c d; do printf 'package main\n\nfunc main() {}\n' >"$goproj/$f.go"; done
node -e '
  const [file, path] = process.argv.slice(1);
  require("fs").writeFileSync(file, JSON.stringify({ theme: "dark", projects: [{ path, name: "go project" }], active_project: path }));
' "$KELVO_HOME/.config/dev.kelvoide.ide/settings.json" "$goproj"
kelvo_start PATH="$fake:$PATH" || exit 1
check "the page boots with the go project" kelvo_wait_log "\\[ui:info\\] booted project=$goproj" 20
go_file() { node -p 'JSON.stringify(process.argv[1])' "$goproj/$1"; }
status='const st = document.querySelector("#status-language"); const status = () => [st.textContent, st.getAttribute("title")];
const toasts = () => [...document.querySelectorAll(".toast")].map((t) => t.textContent).filter((t) => /gopls/.test(t));
const fileMarkers = (name) => monaco.editor.getModelMarkers({ owner: "lsp" }).filter((m) => m.resource.path.endsWith("/" + name));'
gpage() { page "$status $1"; }

opened() {
  gpage 'await ed.openFile('"$(go_file a.go)"');
    const m = await wait(() => fileMarkers("a.go")[0]);
    await wait(() => status()[0] === "go · gopls");
    return [m.message, m.severity === monaco.MarkerSeverity.Error, m.code, status()];'
}
check "a diagnostic without severity is an error and an object code shows its value" json_eq "$(opened)" \
  '["fake problem",true,"W1",["go · gopls","gopls checks this file"]]'

typed() {
  gpage 'const m = editor.getModel();
    for (const ch of "xyz") m.applyEdits([{ range: { startLineNumber: 3, startColumn: 1, endLineNumber: 3, endColumn: 1 }, text: ch }]);
    await new Promise((r) => setTimeout(r, 1000));
    return true;' >/dev/null
  node -e '
    const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n").map(JSON.parse);
    const pick = (m) => lines.filter((l) => l.method === m);
    const answers = lines.filter((l) => l.id && !l.method).map((l) => [l.id, l.result ?? l.error]);
    console.log(JSON.stringify([pick("initialize")[0].id, pick("textDocument/didOpen")[0].languageId,
      pick("textDocument/didChange").map((l) => l.version), answers]));
  ' "$goproj/messages.log"
}
check "one whole-text change after a pause in typing; the server's requests are answered" json_eq "$(typed)" \
  '[1,"go",[2],[["c1",[null,null,null]],["c2",{"code":-32601,"message":"window/showDocument isn'"'"'t supported"}]]]'

crash() {  # makes the server of the shown file crash; then what is left
  gpage 'const m = editor.getModel();
    const name = m.uri.path.split("/").pop();
    m.applyEdits([{ range: { startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 1 }, text: "// CRASH\n" }]);
    const cleared = await wait(() => fileMarkers(name).length === 0);
    await wait(() => status()[0] !== "go · gopls");
    return [cleared, status(), toasts()];'
}
open_go() {
  gpage 'await ed.openFile('"$(go_file "$1")"');
    await wait(() => status()[0] === "go · gopls" || / didn.t start$/.test(status()[0]), 5000);
    return status();'
}
starts() { wc -l <"$goproj/starts.log" | tr -d ' '; }
check "a crash clears the file's markers, without a toast" json_eq "$(crash)" '[true,["go",null],[]]'
check "the next file of the language starts the server again" json_eq "$(open_go b.go)" '["go · gopls","gopls checks this file"]'
check "that was the second start" test "$(starts)" = 2
crash >/dev/null
open_go c.go >/dev/null
check "after the third unexpected stop the server is given up" json_eq "$(crash)" \
  '[true,["go · gopls didn'"'"'t start","it stopped 3 times: panic: boom"],[]]'
check "and is not started again for another file" json_eq "$(open_go d.go)" \
  '["go · gopls didn'"'"'t start","it stopped 3 times: panic: boom"]'
check "three starts in all" test "$(starts)" = 3

echo die >"$goproj/mode"
failed_start() {
  gpage 'const st2 = await import("./js/state.js");
    st2.saveSettings({ language_servers: false });
    st2.saveSettings({ language_servers: true });
    const t = await wait(() => toasts()[0]);
    await wait(() => / didn.t start$/.test(status()[0]));
    return [t, status()];'
}
check "switching on again retries, and a server that dies while starting says why in a toast" json_eq "$(failed_start)" \
  '["gopls didn'"'"'t start: gopls: no go.mod found",["go · gopls didn'"'"'t start","gopls: no go.mod found"]]'
check "one start for all the open files" test "$(starts)" = 4
open_go a.go >/dev/null
check "a failed server is not started again when a file opens" test "$(starts)" = 4
kelvo_screenshot "$shots/lsp-failed.png"
kelvo_stop

kelvo_finish
