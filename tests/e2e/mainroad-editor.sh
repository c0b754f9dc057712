#!/usr/bin/env bash
# The editor's tabs in the real window: one tab for two quick opens, a binary file refused,
# undo back to the saved text is clean, a dirty tab keeps its edits when the disk changes and
# says so, closing a dirty tab asks, a deleted folder closes only its clean tabs, and the
# neighbour to the right takes over a closed tab's place.
. "$(dirname "$0")/lib/harness.sh"

kelvo_init
proj="$KELVO_TMP/editor project"
mkdir -p "$proj/dir" "$KELVO_HOME/.config/dev.kelvoide.ide"
for n in one two three; do printf '%s\n' "$n" >"$proj/$n.txt"; done
printf 'clean\n' >"$proj/dir/clean.txt"
printf 'dirty\n' >"$proj/dir/dirty.txt"
printf 'more\n' >"$proj/dir/more.txt"
printf 'bin\0ary' >"$proj/blob.bin"
node -e '
  const [file, path] = process.argv.slice(1);
  require("fs").writeFileSync(file, JSON.stringify({ projects: [{ path, name: "ed" }], active_project: path }));
' "$KELVO_HOME/.config/dev.kelvoide.ide/settings.json" "$proj"
kelvo_start || exit 1
kelvo_wait_log 'booted project=' 20 || exit 1
P="$proj"
W="const wait = async (fn, ms = 10000) => { const t = Date.now(); for (;;) { const v = await fn(); if (v) return v; if (Date.now() - t > ms) return v; await new Promise((r) => setTimeout(r, 50)); } };
  const ed = await import('./js/editor.js'); const st = await import('./js/state.js');
  const P = $(node -p 'JSON.stringify(process.argv[1])' "$P");
  const tabs = () => st.view().tabs.map((t) => t.title + (t.dirty ? '*' : '') + (t.external ? '!' : ''));
  const model = (name) => st.view().tabs.find((t) => t.title === name).model;
  const type = (name, text) => model(name).pushEditOperations([], [{ range: { startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 1 }, text }], () => null);"
page() { kelvo_js "$W $1"; }

twice() {
  page 'const [a, b] = await Promise.all([ed.openFile(P + "/one.txt"), ed.openFile(P + "/one.txt")]);
    const bin = await ed.openFile(P + "/blob.bin");
    const toast = await wait(() => [...document.querySelectorAll(".toast")].map((t) => t.textContent).find((t) => t.includes("binary")));
    return [a === b, tabs(), bin, toast];'
}
check "two quick opens make one tab; a binary file makes none" json_eq "$(twice)" '[true,["one.txt"],null,"blob.bin is a binary file."]'

undo() {
  page 'type("one.txt", "x"); const dirty = tabs()[0];
    model("one.txt").undo(); await new Promise((r) => setTimeout(r, 50));
    return [dirty, tabs()[0], document.querySelector("#editor-tabs .tab").classList.contains("dirty")];'
}
check "undoing back to the saved text makes the tab clean" json_eq "$(undo)" '["one.txt*","one.txt",false]'

page 'type("one.txt", "mine "); return null' >/dev/null
printf 'theirs\n' >"$proj/one.txt"
external() {
  page 'await wait(() => tabs()[0].endsWith("!"));
    const caption = document.querySelector("#editor-tabs .tab .tab-name").textContent;
    await ed.fileChangedOnDisk(P + "/one.txt");
    const text = model("one.txt").getValue();
    await ed.saveActive();
    return [caption, text, tabs()[0]];'
}
check "a dirty tab keeps its edits when the disk changes, says so, and a save clears the mark" json_eq "$(external)" \
  '["one.txt (changed on disk)","mine one\n","one.txt"]'
check "the save wrote the editor's text" test "$(cat "$proj/one.txt")" = "mine one"

close_dirty() {
  page 'await ed.openFile(P + "/two.txt"); type("two.txt", "y");
    const id = st.view().activeTab;
    let p = ed.closeTab(id);
    const dlg = await wait(() => document.querySelector("#overlay .modal"));
    const asked = [dlg.querySelector(".modal-title").textContent, dlg.querySelector(".btn.danger").textContent];
    [...dlg.querySelectorAll(".btn")].find((b) => b.textContent === "Cancel").click();
    const kept = await p;
    p = ed.closeTab(id);
    (await wait(() => document.querySelector("#overlay .btn.danger"))).click();
    return [asked, kept, await p, tabs()];'
}
check "closing a dirty tab asks; Cancel keeps it" json_eq "$(close_dirty)" '[["Close two.txt?","Close without saving"],false,true,["one.txt"]]'

neighbour() {
  page 'for (const n of ["two", "three"]) await ed.openFile(P + "/" + n + ".txt");
    ed.activateTab(st.view().tabs[1].id);
    await new Promise((r) => setTimeout(r, 0));
    await ed.closeTab(st.view().activeTab);
    const shown = st.view().tabs.find((t) => t.id === st.view().activeTab).title;
    return [tabs(), shown, document.querySelector("#editor-tabs .tab.active .tab-name").textContent];'
}
check "closing a tab in the middle shows its right-hand neighbour" json_eq "$(neighbour)" '[["one.txt","three.txt"],"three.txt","three.txt"]'

# the shown tab is a clean one of the folder, with another clean one right of it
page 'for (const n of ["clean", "more", "dirty"]) await ed.openFile(P + "/dir/" + n + ".txt"); type("dirty.txt", "z");
  await new Promise((r) => setTimeout(r, 300)); ed.activateTab(st.view().tabs.find((t) => t.title === "clean.txt").id); return null' >/dev/null
rm -rf "$proj/dir"
removed() {
  page 'await wait(() => !tabs().includes("clean.txt"));
    await new Promise((r) => setTimeout(r, 1000));
    return [tabs(), document.querySelector("#editor-tabs .tab.active .tab-name").textContent];'
}
check "a deleted folder closes its clean tabs, keeps the dirty one and shows the survivor in place" json_eq "$(removed)" '[["one.txt","three.txt","dirty.txt*"],"dirty.txt"]'

last() {
  page 'await ed.closeAllTabs(P);
    return [tabs(), document.querySelector("#welcome").hidden, document.querySelector("#status-cursor").textContent, document.querySelector("#status-language").textContent, document.querySelector("#status-message").textContent];'
}
check "with every tab closed the welcome shows and the status items are empty" json_eq "$(last)" '[[],false,"","",""]'
check "no page error was logged" bash -c "! grep -E '\\[ui:(error|console)\\]' '$KELVO_STDERR'"

kelvo_stop
kelvo_finish
