#!/usr/bin/env bash
# The everyday road in the real window under Xvfb: started with a throwaway HOME whose settings
# list a fixture project, the page boots, shows the tree, opens a file in a tab with syntax
# colouring, saves an edit to disk, marks the tab dirty and clean again, follows a change made on
# disk, shows a file named like markup as its name, and moves a file to a trash under that HOME.
# Screenshots of both themes are kept in $KELVO_SHOTS when it is set.
. "$(dirname "$0")/lib/harness.sh"

kelvo_init
proj="$KELVO_TMP/fixture project"
mkdir -p "$proj/src" "$KELVO_HOME/.config/dev.kelvoide.ide"
printf 'export function add(a, b) {\n  return a + b; // sum\n}\nconst greeting = "hello";\n' >"$proj/src/main.js"
printf '# Fixture\n\nA project for the end-to-end run.\n' >"$proj/README.md"
printf 'named like markup\n' >"$proj/<img src=x onerror=alert(1)>.txt"
printf 'going to the trash\n' >"$proj/old.txt"
printf '{\n  "a": 1,\n  "b": [1, 2\n}\n' >"$proj/broken.json"
node -e '
  const [file, path] = process.argv.slice(1);
  require("fs").writeFileSync(file, JSON.stringify({ theme: "dark", projects: [{ path, name: "fixture" }], active_project: path }));
' "$KELVO_HOME/.config/dev.kelvoide.ide/settings.json" "$proj"

kelvo_start || exit 1

# A page-side helper: wait(fn) polls fn until it returns a true value (or 10 s pass).
W='const wait = async (fn, ms = 10000) => { const t = Date.now(); for (;;) { const v = await fn(); if (v) return v; if (Date.now() - t > ms) return v; await new Promise((r) => setTimeout(r, 50)); } };'
page() { kelvo_js "$W $1"; }

check "boot logs the active project through ui_log" kelvo_wait_log "\\[ui:info\\] booted project=$proj providers=" 20
check "no failure screen" test "$(page 'return document.querySelector(".boot-failure") === null')" = true

tree_names() {
  page 'return await wait(() => { const r = [...document.querySelectorAll("#file-tree .tree-row")].map((x) => x.querySelector(".tree-name").textContent); return r.length >= 5 && r; })'
}
names="$(tree_names)"
# the order is the back end's; the folder comes first
sorted="$(node -p 'const n = JSON.parse(process.argv[1]); JSON.stringify([n[0], ...n.slice(1).sort()])' "$names")"
check "the tree shows the project's entries" json_eq "$sorted" '["src","<img src=x onerror=alert(1)>.txt","README.md","broken.json","old.txt"]'
check "the window title names the project" test "$(page 'return document.title')" = '"fixture · Kelvo IDE"'

# the markup-named file is text in the tree and in its tab, and nothing ran
markup() {
  page 'const row = [...document.querySelectorAll(".tree-row")].find((r) => r.dataset.path.endsWith(".txt") && r.dataset.path.includes("<img"));
    row.click();
    const tab = await wait(() => document.querySelector("#editor-tabs .tab.active .tab-name"));
    return [row.querySelector(".tree-name").textContent, tab.textContent, document.querySelectorAll("img").length, !!window.alerted];'
}
check "a file named like markup shows as its name and adds no element" json_eq "$(markup)" '["<img src=x onerror=alert(1)>.txt","<img src=x onerror=alert(1)>.txt",2,false]'

# open src/main.js: expand the folder, click the file
opened() {
  page 'document.querySelector(".tree-row[data-dir=\"1\"]").click();
    const row = await wait(() => [...document.querySelectorAll(".tree-row")].find((r) => r.dataset.path.endsWith("/src/main.js")));
    row.click();
    await wait(() => document.querySelector("#status-language").textContent === "javascript");
    const coloured = await wait(() => new Set([...document.querySelectorAll("#editor .view-line span span")].map((s) => s.className)).size >= 3);
    return [document.querySelector("#editor-tabs .tab.active .tab-name").textContent, document.querySelector("#status-language").textContent, !!coloured, document.querySelector("#editor").hidden, document.querySelector("#welcome").hidden];'
}
check "a file opens in a tab with syntax colouring" json_eq "$(opened)" '["main.js","javascript",true,false,true]'

# an edit marks the tab dirty; Ctrl+S writes it and the tab is clean again
edit_save() {
  page 'const m = __kelvoEditorModel();
    m.applyEdits([{ range: { startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 1 }, text: "// edited in the window\n" }]);
    const dirty = await wait(() => document.querySelector("#editor-tabs .tab.active").classList.contains("dirty"));
    const note = document.querySelector("#status-message").textContent;
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true, bubbles: true }));
    const clean = await wait(() => !document.querySelector("#editor-tabs .tab.active").classList.contains("dirty"));
    return [dirty, note, clean, document.querySelector("#status-message").textContent];' 
}
# the test reaches the shown model through Monaco's own registry
W="$W"' const __kelvoEditorModel = () => monaco.editor.getModels().find((m) => m.uri.path.endsWith("/src/main.js"));'
check "an edit marks the tab dirty and a save makes it clean" json_eq "$(edit_save)" '[true,"1 unsaved",true,""]'
check "the save reached the disk" grep -q '^// edited in the window$' "$proj/src/main.js"

# the same with real keys: typing goes into the focused editor and Ctrl+S saves before the editor sees it
real_keys() {
  page '(await import("./js/editor.js")).focusEditor(); return null' >/dev/null
  local wid
  wid="$(kelvo_window_id)"
  DISPLAY="$KELVO_DISPLAY" xdotool windowfocus --sync "$wid" &&
    DISPLAY="$KELVO_DISPLAY" xdotool type --delay 15 'typed ' &&
    DISPLAY="$KELVO_DISPLAY" xdotool key ctrl+s || return 1
  local i
  for i in $(seq 50); do grep -q 'typed ' "$proj/src/main.js" && break; sleep 0.1; done
  grep -q 'typed ' "$proj/src/main.js" &&
    [ "$(page 'return await wait(() => !document.querySelector("#editor-tabs .tab.active").classList.contains("dirty"))')" = true ]
}
check "real typing and Ctrl+S save the file" real_keys

# a change made on disk reaches the clean tab
printf 'export const changed = "on disk";\n' >"$proj/src/main.js"
follows() {
  page 'const ok = await wait(() => __kelvoEditorModel().getValue() === "export const changed = \"on disk\";\n");
    return [!!ok, document.querySelector("#editor-tabs .tab.active").classList.contains("dirty")];'
}
check "a change on disk reaches the open tab, which stays clean" json_eq "$(follows)" '[true,false]'

# the editor's workers load from the page's own origin: the JSON worker marks the broken file
worker() {
  page 'const ed = await import("./js/editor.js");
    await ed.openFile([...document.querySelectorAll(".tree-row")].find((r) => r.dataset.path.endsWith("/broken.json")).dataset.path);
    const m = monaco.editor.getModels().find((x) => x.uri.path.endsWith("/broken.json"));
    return (await wait(() => monaco.editor.getModelMarkers({ resource: m.uri }).length, 15000)) > 0;'
}
check "the JSON worker reports the broken file" test "$(worker)" = true

# a diff tab shows both sides, and the same key refreshes it
diff() {
  page 'const ed = await import("./js/editor.js");
    const path = __kelvoEditorModel().uri.path;
    ed.openDiff({ title: "HEAD ↔ main.js", path, original: "a\nb\n", modified: "a\nc\n" });
    ed.openDiff({ title: "HEAD ↔ main.js", path, original: "a\nb\n", modified: "a\nd\n" });
    await new Promise((r) => setTimeout(r, 500));
    const host = document.querySelector("#diff-editor");
    const sides = [...host.querySelectorAll(".editor.original, .editor.modified")].filter((e) => e.getBoundingClientRect().width > 50).length;
    const shown = [host.hidden, document.querySelector("#editor").hidden, document.querySelector("#status-language").textContent, sides,
      [...document.querySelectorAll("#editor-tabs .tab.diff")].length, host.textContent.includes("d")];
    const tab = (await import("./js/state.js")).view().tabs.find((t) => t.kind === "diff");
    await ed.closeTab(tab.id);
    return [...shown, document.querySelector("#diff-editor").hidden];'
}
check "a diff tab shows both sides side by side and refreshes under the same key" json_eq "$(diff)" '[false,true,"diff",2,1,true,true]'

# a file created on disk appears in the tree, which never blinks empty on the way
page 'const t = document.querySelector("#file-tree"); window.__emptied = false;
  new MutationObserver(() => { if (!t.querySelector(".tree-row")) window.__emptied = true; }).observe(t, { childList: true });
  return null' >/dev/null
printf 'new\n' >"$proj/appeared.txt"
appears() {
  page 'const seen = !!(await wait(() => [...document.querySelectorAll(".tree-row")].some((r) => r.dataset.path.endsWith("/appeared.txt"))));
    return [seen, window.__emptied];'
}
check "a file created on disk appears in the tree without emptying it first" json_eq "$(appears)" '[true,false]'

# Move to Trash from the tree's menu: confirm, and the file lands in the trash under this HOME
trash() {
  page 'const row = [...document.querySelectorAll(".tree-row")].find((r) => r.dataset.path.endsWith("/old.txt"));
    const box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: box.left + 20, clientY: box.top + 5 }));
    const item = await wait(() => [...document.querySelectorAll("#context-menu button")].find((b) => b.textContent === "Move to Trash"));
    item.click();
    const ok = await wait(() => [...document.querySelectorAll("#overlay .btn")].find((b) => b.textContent === "Move to Trash"));
    const title = document.querySelector("#overlay .modal-title").textContent;
    ok.click();
    const gone = await wait(() => ![...document.querySelectorAll(".tree-row")].some((r) => r.dataset.path.endsWith("/old.txt")));
    return [title, !!gone];'
}
check "Move to Trash asks and drops the row" json_eq "$(trash)" '["Move old.txt to the Trash?",true]'
check "the trashed file is under the test's HOME" test -f "$KELVO_HOME/.local/share/Trash/files/old.txt"
check "the trashed file left the project" test ! -e "$proj/old.txt"

# New file from the root's menu: nested folders are made on the way, the file opens and is selected
create() {
  page 'const tree = document.querySelector("#file-tree");
    tree.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 100, clientY: 600 }));
    (await wait(() => [...document.querySelectorAll("#context-menu button")].find((b) => b.textContent === "New file"))).click();
    const input = await wait(() => document.querySelector("#overlay input"));
    const label = document.querySelector("#overlay .field label").textContent;
    input.value = "deep/er/new.txt";
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    const tab = await wait(() => [...document.querySelectorAll("#editor-tabs .tab.active .tab-name")].find((t) => t.textContent === "new.txt"));
    const sel = await wait(() => document.querySelector(".tree-row.selected"));
    return [label, !!tab, sel && sel.dataset.path.endsWith("/deep/er/new.txt")];'
}
check "New file creates nested folders, opens the file and selects it" json_eq "$(create)" '["Inside fixture project",true,true]'
check "the new file is on disk" test -f "$proj/deep/er/new.txt"

# renaming a folder moves the open tabs below it
rename_dir() {
  page 'const row = [...document.querySelectorAll(".tree-row")].find((r) => r.dataset.path.endsWith("/deep"));
    const box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: box.left + 20, clientY: box.top + 5 }));
    (await wait(() => [...document.querySelectorAll("#context-menu button")].find((b) => b.textContent === "Rename"))).click();
    const input = await wait(() => document.querySelector("#overlay input"));
    await new Promise((r) => setTimeout(r, 50));
    const picked = [input.selectionStart, input.selectionEnd];
    input.value = "moved";
    [...document.querySelectorAll("#overlay .btn")].find((b) => b.textContent === "Rename").click();
    await wait(() => [...document.querySelectorAll(".tree-row")].some((r) => r.dataset.path.endsWith("/moved")));
    const tab = (await import("./js/state.js")).view().tabs.find((t) => t.title === "new.txt");
    return [picked, tab.path.endsWith("/moved/er/new.txt"), tab.title];'
}
check "renaming a folder moves its open tabs" json_eq "$(rename_dir)" '[[0,4],true,"new.txt"]'
check "the renamed folder is on disk" test -f "$proj/moved/er/new.txt"
refused() {
  page 'const row = [...document.querySelectorAll(".tree-row")].find((r) => r.dataset.path.endsWith("/moved"));
    const box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: box.left + 20, clientY: box.top + 5 }));
    (await wait(() => [...document.querySelectorAll("#context-menu button")].find((b) => b.textContent === "Rename"))).click();
    const input = await wait(() => document.querySelector("#overlay input"));
    input.value = "README.md";
    [...document.querySelectorAll("#overlay .btn")].find((b) => b.textContent === "Rename").click();
    return !!(await wait(() => document.querySelector(".toast.error")));'
}
check "renaming onto an existing name is refused with an error toast" test "$(refused)" = true
check "nothing was replaced" test "$(head -1 "$proj/README.md")" = '# Fixture'
page 'document.querySelectorAll(".toast").forEach((t) => t.remove()); return null' >/dev/null

# the active project survives in the settings the page saved
saved() { node -e 'const s = JSON.parse(require("fs").readFileSync(process.argv[1])); process.exit(s.active_project === process.argv[2] ? 0 : 1)' "$KELVO_HOME/.config/dev.kelvoide.ide/settings.json" "$proj"; }
check "settings keep the active project" saved

# screenshots of both themes
shots="${KELVO_SHOTS:-$KELVO_TMP}"
mkdir -p "$shots"
kelvo_screenshot "$shots/mainroad-dark.png"
light() {
  page 'const { saveSettings } = await import("./js/state.js"); saveSettings({ theme: "light" });
    return await wait(() => document.body.dataset.theme === "light" && getComputedStyle(document.body).backgroundColor === "rgb(246, 246, 248)" && document.querySelector("#editor .monaco-editor").classList.contains("vs"));'
}
check "the light theme recolours the page and the editor" test "$(light)" = true
kelvo_screenshot "$shots/mainroad-light.png"

check "no error toast along the way" test "$(page 'return document.querySelectorAll(".toast.error").length')" = 0
check "no page error was logged" bash -c "! grep -E '\\[ui:(error|console)\\]' '$KELVO_STDERR'"

kelvo_stop
kelvo_finish
