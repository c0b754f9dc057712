#!/usr/bin/env bash
# Quick open, the search panel and the change watcher in the real window: Ctrl+P finds a file by
# a fuzzy query and opens it, a file made on disk shows in quick open at once, the search panel
# lists hits by file, Replace all rewrites the files on disk and the unsaved tab (which stays
# unsaved), and a file changed by another program updates its open tab. Screenshots go to
# $KELVO_SHOTS when it is set.
. "$(dirname "$0")/lib/harness.sh"

kelvo_init
proj="$KELVO_TMP/search project"
mkdir -p "$proj/src/deep" "$proj/docs" "$proj/node_modules/pkg" "$KELVO_HOME/.config/dev.kelvoide.ide"
printf 'fn main() {\n    let needle = 1;\n}\n' >"$proj/src/main.rs"
printf 'needle at the top\r\nsecond needle line\r\n' >"$proj/main.rs"
printf '# Domain\n\nno match here\n' >"$proj/docs/domain.md"
printf 'export function widgetFactory() {\n  return "needle";\n}\n' >"$proj/src/deep/widget_factory.js"
printf 'needle in a folder the search passes over\n' >"$proj/node_modules/pkg/index.js"
printf 'first line\nneedle to be edited\n' >"$proj/docs/notes.txt"
printf 'watched file, version 1\n' >"$proj/docs/watched.txt"
node -e '
  const [file, path] = process.argv.slice(1);
  require("fs").writeFileSync(file, JSON.stringify({ theme: "dark", projects: [{ path, name: "search" }], active_project: path }));
' "$KELVO_HOME/.config/dev.kelvoide.ide/settings.json" "$proj"

kelvo_start || exit 1

W='const wait = async (fn, ms = 10000) => { const t = Date.now(); for (;;) { const v = await fn(); if (v) return v; if (Date.now() - t > ms) return v; await new Promise((r) => setTimeout(r, 50)); } };
const key = (k, mods = {}) => window.dispatchEvent(new KeyboardEvent("keydown", { key: k, code: "Key" + k.toUpperCase(), bubbles: true, ...mods }));
const type = (input, text) => { input.value = text; input.dispatchEvent(new Event("input", { bubbles: true })); };
const model = (end) => monaco.editor.getModels().find((m) => m.uri.path.endsWith(end));
const activeTab = () => { const t = document.querySelector("#editor-tabs .tab.active"); return t && [t.querySelector(".tab-name").textContent, t.classList.contains("dirty")]; };'
page() { kelvo_js "$W $1"; }

check "the page boots with the project" kelvo_wait_log "\\[ui:info\\] booted project=$proj providers=" 20
# the watcher is on once the tree is drawn
page 'return !!(await wait(() => document.querySelectorAll("#file-tree .tree-row").length >= 3));' >/dev/null

quick_open() {  # query, then what the palette shows and what Enter opens
  page 'key("p", { ctrlKey: true });
    const input = await wait(() => document.querySelector(".palette input"));
    type(input, '"$1"');
    const rows = await wait(() => { const r = [...document.querySelectorAll(".palette-item")]; return r.length && r; });
    const first = rows[0];
    const shown = [rows.length, first.querySelector("span").textContent, first.querySelector(".pi-dir").textContent, first.classList.contains("selected")];
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    const opened = await wait(() => { const t = activeTab(); return t && t[0] === first.querySelector("span").textContent && t; });
    return [...shown, !!document.querySelector(".palette"), opened && opened[0]];'
}
check "Ctrl+P finds a file by scattered letters and Enter opens it" \
  json_eq "$(quick_open '"wdgfct"')" '[1,"widget_factory.js","src/deep",true,false,"widget_factory.js"]'

palette_shot() {
  page 'key("p", { ctrlKey: true });
    const input = await wait(() => document.querySelector(".palette input"));
    type(input, "main");
    return (await wait(() => document.querySelectorAll(".palette-item").length)) > 0;'
}
shots="${KELVO_SHOTS:-$KELVO_TMP}"
mkdir -p "$shots"
check "the palette lists the name matches for a query" test "$(palette_shot)" = true
painted() { page 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); await new Promise((r) => setTimeout(r, 300)); const o = document.querySelector("#overlay"); return [o.hidden, document.activeElement === document.querySelector(".palette input")];'; }
check "the palette is on screen with its input focused" json_eq "$(painted)" '[false,true]'
kelvo_screenshot "$shots/search-quick-open.png"
# the two exact names tie and keep the walk's order, which is the folder's own
ranked() {
  page 'const rows = [...document.querySelectorAll(".palette-item")].map((r) => [r.querySelector("span").innerHTML, r.querySelector(".pi-dir").textContent]);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await wait(() => !document.querySelector(".palette"));
    return [rows.slice(0, 2).map((r) => r.join("|")).sort(), rows.slice(2), !!document.querySelector(".palette")];'
}
check "the best names come first, marked, and Escape closes the palette" \
  json_eq "$(ranked)" '[["<mark>main</mark>.rs|","<mark>main</mark>.rs|src"],[["do<mark>main</mark>.md","docs"]],false]'

# a file made on disk after the walk was cached shows at once
printf 'fresh\n' >"$proj/docs/fresh_notes.md"
page 'return !!(await wait(() => [...document.querySelectorAll(".tree-row")].some((r) => r.dataset.path.endsWith("/docs")) && true));' >/dev/null
fresh() {
  page 'await new Promise((r) => setTimeout(r, 1200));
    key("p", { ctrlKey: true });
    const input = await wait(() => document.querySelector(".palette input"));
    type(input, "fresh_no");
    const row = await wait(() => document.querySelector(".palette-item"), 3000);
    const name = row ? row.querySelector("span").textContent : null;
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await wait(() => !document.querySelector(".palette"));
    return name;'
}
check "a file created on disk shows in quick open without waiting for the cache" test "$(fresh)" = '"fresh_notes.md"'

# open notes.txt and edit it without saving: search and replace see the editor's text
unsaved_edit() {
  page 'const ed = await import("./js/editor.js");
    await ed.openFile('"$(node -p 'JSON.stringify(process.argv[1])' "$proj/docs/notes.txt")"');
    const m = await wait(() => model("/docs/notes.txt"));
    m.applyEdits([{ range: m.getFullModelRange(), text: "needle only in the editor\nsecond\n" }]);
    return await wait(() => { const t = activeTab(); return t && t[1] && t; });'
}
check "an unsaved edit marks its tab" json_eq "$(unsaved_edit)" '["notes.txt",true]'

search_hits() {
  page 'key("f", { ctrlKey: true, shiftKey: true });
    const input = await wait(() => document.querySelector("#search-input"));
    type(input, "needle");
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await wait(() => document.querySelectorAll("#search-results .search-hit").length >= 5);
    const out = [];
    for (const n of document.querySelectorAll("#search-results > *")) {
      if (n.classList.contains("search-file")) out.push(n.querySelector(".name").textContent);
      else if (n.classList.contains("search-hit")) out.push(n.querySelector(".ln").textContent + ":" + n.querySelector(".tx").textContent);
    }
    return out;'
}
check "the search panel lists hits under file headings, with the unsaved text" json_eq "$(search_hits)" \
  '["docs/notes.txt","1:needle only in the editor","main.rs","1:needle at the top","2:second needle line","src/deep/widget_factory.js","2:return \"needle\";","src/main.rs","2:let needle = 1;"]'
sleep 0.5
kelvo_screenshot "$shots/search-panel.png"

replace_all() {
  page 'document.querySelector("#replace-input").value = "pin";
    document.querySelector("#btn-replace-all").click();
    const ok = await wait(() => [...document.querySelectorAll("#overlay .btn")].find((b) => b.textContent === "Replace"));
    const question = document.querySelector("#overlay .modal-body p").textContent;
    ok.click();
    await wait(() => [...document.querySelectorAll(".toast")].some((t) => t.textContent.startsWith("Replaced ")));
    const toastText = [...document.querySelectorAll(".toast")].map((t) => t.textContent).find((t) => t.startsWith("Replaced "));
    const m = model("/docs/notes.txt");
    const tab = (await import("./js/state.js")).view().tabs.find((t) => t.path.endsWith("/docs/notes.txt"));
    await wait(() => document.querySelectorAll("#search-results .panel-hint").length === 1);
    const after = document.querySelector("#search-results").textContent;
    m.undo();
    const undone = m.getValue();
    m.redo();
    return [question, toastText, m.getValue(), tab.dirty, undone, after];'
}
check "Replace all asks, rewrites, and leaves the unsaved tab changed but unsaved" json_eq "$(replace_all)" \
  '["Replace 5 matches in 4 files with “pin”? Files with unsaved changes are changed in the editor and stay unsaved.","Replaced 5 matches in 4 files.","pin only in the editor\nsecond\n",true,"needle only in the editor\nsecond\n","No results"]'
check "files on disk were rewritten, keeping CR LF" cmp -s "$proj/main.rs" <(printf 'pin at the top\r\nsecond pin line\r\n')
check "the other main.rs was rewritten" grep -q '^    let pin = 1;$' "$proj/src/main.rs"
check "the widget file was rewritten" grep -q 'return "pin";' "$proj/src/deep/widget_factory.js"
check "the unsaved file's disk copy is untouched" grep -q '^needle to be edited$' "$proj/docs/notes.txt"
check "a skipped folder is untouched" grep -q '^needle in a folder' "$proj/node_modules/pkg/index.js"

per_file() {
  page 'const input = document.querySelector("#search-input");
    type(input, "pin");
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    const heading = await wait(() => [...document.querySelectorAll("#search-results .search-file")].find((h) => h.querySelector(".name").textContent === "src/main.rs"));
    const button = heading.querySelector(".replace-file");
    const hiddenBefore = button.hidden;
    heading.dispatchEvent(new MouseEvent("mouseenter"));
    const shown = !button.hidden;
    document.querySelector("#replace-input").value = "";
    button.click();
    const cancel = await wait(() => [...document.querySelectorAll("#overlay .btn")].find((b) => b.textContent === "Cancel"));
    const question = document.querySelector("#overlay .modal-body p").textContent;
    cancel.click();
    return [hiddenBefore, shown, button.title, question];'
}
check "a file heading's Replace button asks about that file alone" json_eq "$(per_file)" \
  '[true,true,"Replace the matches in src/main.rs","Replace 1 match in src/main.rs with nothing?"]'
check "cancelling changes nothing" grep -q '^    let pin = 1;$' "$proj/src/main.rs"

# a file changed by another program updates its (clean) tab
page 'const ed = await import("./js/editor.js");
  await ed.openFile('"$(node -p 'JSON.stringify(process.argv[1])' "$proj/docs/watched.txt")"');
  return !!(await wait(() => model("/docs/watched.txt")));' >/dev/null
printf 'watched file, version 2 from another program\n' >"$proj/docs/watched.txt"
follows() {
  page 'const ok = await wait(() => model("/docs/watched.txt").getValue() === "watched file, version 2 from another program\n");
    return [!!ok, activeTab()];'
}
check "a file changed by another program updates its open tab" json_eq "$(follows)" '[true,["watched.txt",false]]'

check "no error toast along the way" test "$(page 'return document.querySelectorAll(".toast.error").length')" = 0
check "no page error was logged" bash -c "! grep -E '\\[ui:(error|console)\\]' '$KELVO_STDERR'"

kelvo_stop
kelvo_finish
