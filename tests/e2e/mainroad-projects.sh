#!/usr/bin/env bash
# The project list and the window chrome in the real window: switching keeps each project's
# tabs, a dropped folder becomes a project and a dropped file opens, shortcuts and the sidebar
# gutter work and the size is saved, removing asks about unsaved files, the last removal leaves
# every panel in its no-project state, and script failures become toasts and log lines.
. "$(dirname "$0")/lib/harness.sh"

kelvo_init
a="$KELVO_TMP/alpha"; b="$KELVO_TMP/beta"; c="$KELVO_TMP/gamma-dropped"; loose="$KELVO_TMP/outside"
mkdir -p "$a" "$b" "$c" "$loose" "$KELVO_HOME/.config/dev.kelvoide.ide"
printf 'alpha\n' >"$a/a.txt"
printf 'beta\n' >"$b/b.txt"
printf 'gamma\n' >"$c/c.txt"
mkdir -p "$c/sub/inner"
printf 'loose file\n' >"$loose/note.txt"
cfg="$KELVO_HOME/.config/dev.kelvoide.ide/settings.json"
node -e '
  const [file, a, b] = process.argv.slice(1);
  require("fs").writeFileSync(file, JSON.stringify({ theme: "dark", projects: [{ path: a, name: "alpha" }, { path: b, name: "" }], active_project: "/no/longer/listed" }));
' "$cfg" "$a" "$b"

kelvo_start || exit 1
W='const wait = async (fn, ms = 10000) => { const t = Date.now(); for (;;) { const v = await fn(); if (v) return v; if (Date.now() - t > ms) return v; await new Promise((r) => setTimeout(r, 50)); } };
  const rows = () => [...document.querySelectorAll("#file-tree .tree-row")].map((r) => r.querySelector(".tree-name").textContent);
  const projectRow = (path) => [...document.querySelectorAll("#projects-list .project-row")].find((r) => r.title === path);
  const tabs = () => [...document.querySelectorAll("#editor-tabs .tab")].map((t) => t.textContent.replace("×", ""));
  const key = (k, o = {}) => window.dispatchEvent(new KeyboardEvent("keydown", { key: k, ctrlKey: true, bubbles: true, ...o }));'
page() { kelvo_js "$W $1"; }
settings_field() { node -p 'JSON.stringify(JSON.parse(require("fs").readFileSync(process.argv[1]))[process.argv[2]])' "$cfg" "$1"; }

check "boot opens the first project when the last active one is gone" kelvo_wait_log "booted project=$a providers=" 20
check "body carries the system" test "$(page 'return document.body.dataset.os')" = '"linux"'
list() { page 'return [...document.querySelectorAll(".project-row")].map((r) => [r.querySelector(".project-icon").textContent, r.querySelector(".project-name").textContent, r.classList.contains("active")]);'; }
check "the list shows both projects, the unnamed one by its folder name" json_eq "$(list)" '[["AL","alpha",true],["BE","beta",false]]'

# tabs belong to their project
switching() {
  page "await wait(() => rows().includes(\"a.txt\"));
    [...document.querySelectorAll(\".tree-row\")].find((r) => r.dataset.path.endsWith(\"/a.txt\")).click();
    await wait(() => tabs().length === 1);
    projectRow(\"$b\").click();
    await wait(() => rows().includes(\"b.txt\"));
    const inB = [document.title, tabs(), document.querySelector(\"#welcome\").hidden];
    projectRow(\"$a\").click();
    await wait(() => rows().includes(\"a.txt\"));
    return [inB, document.title, tabs(), document.querySelector(\"#welcome\").hidden];"
}
check "switching shows each project's own tabs" json_eq "$(switching)" '[["beta · Kelvo IDE",[],false],"alpha · Kelvo IDE",["a.txt"],true]'

# a dropped folder becomes the active project; a dropped file from elsewhere opens in it
drop() {
  page "await __KELVO__.event.emit(\"window:drag-enter\", null);
    const hint = await wait(() => document.querySelector(\".drop-hint\"));
    const hintText = hint && hint.textContent;
    await __KELVO__.event.emit(\"window:drag-drop\", { paths: [\"$c/\", \"$loose/note.txt\"] });
    await wait(() => tabs().includes(\"note.txt\"));
    return [hintText, document.querySelectorAll(\".drop-hint\").length, document.title, tabs(), rows()];"
}
check "a dropped folder becomes the project and a dropped file opens in it" json_eq "$(drop)" \
  '["Drop a folder to open it as a project",0,"gamma-dropped · Kelvo IDE",["note.txt"],["sub","c.txt"]]'
drop_inner() {
  page "await __KELVO__.event.emit(\"window:drag-drop\", { paths: [\"$c/sub/inner\"] });
    const sel = await wait(() => document.querySelector(\".tree-row.selected\"));
    await new Promise((r) => setTimeout(r, 200));
    return [sel && sel.dataset.path.endsWith(\"/sub/inner\"), document.querySelectorAll(\".toast.error\").length, document.title];"
}
check "a folder dropped from inside the project is shown in the tree" json_eq "$(drop_inner)" '[true,0,"gamma-dropped · Kelvo IDE"]'
leave() {
  page 'await __KELVO__.event.emit("window:drag-enter", null); await wait(() => document.querySelector(".drop-hint"));
    await __KELVO__.event.emit("window:drag-leave", null); return !!(await wait(() => !document.querySelector(".drop-hint")));'
}
check "a drag leaving the window removes the hint" test "$(leave)" = true
in_settings() { [ "$(settings_field projects | node -p 'JSON.parse(require("fs").readFileSync(0)).map((p) => p.path).join("|")')" = "$a|$b|$c" ] && [ "$(settings_field active_project)" = "\"$c\"" ]; }
wait_for() { local i; for i in $(seq 50); do "$@" && return 0; sleep 0.1; done; return 1; }
check "the dropped project is stored and active" wait_for in_settings

# shortcuts
shortcuts() {
  page 'const side = document.querySelector("#sidebar"); const out = [];
    key("b"); out.push(side.classList.contains("collapsed"), document.querySelector("#gutter-sidebar").hidden);
    key("2"); out.push(side.classList.contains("collapsed"), document.querySelector(".panel.active").dataset.panel);
    key("1"); out.push(document.querySelector(".activity-btn.active").dataset.panel);
    document.querySelector(".activity-btn[data-panel=projects]").click(); out.push(side.classList.contains("collapsed"));
    document.querySelector(".activity-btn[data-panel=files]").click(); out.push(side.classList.contains("collapsed"), document.querySelector(".panel.active").dataset.panel);
    key("J"); out.push(!document.querySelector("#terminal-panel").hidden);
    key("j"); out.push(!document.querySelector("#terminal-panel").hidden);
    key("A", { shiftKey: true }); out.push(document.querySelector("#ai-dock").classList.contains("collapsed"), document.querySelector("#btn-toggle-ai").classList.contains("active"));
    key("A", { shiftKey: true }); out.push(document.querySelector("#ai-dock").classList.contains("collapsed"));
    return out;'
}
check "sidebar, panel, terminal and AI dock shortcuts" json_eq "$(shortcuts)" '[true,true,false,"files","projects",true,false,"files",true,false,true,false,false]'

# the sidebar gutter: dragging far right gives 600 px, saved once the drag ends
gutter() {
  page 'const g = document.querySelector("#gutter-sidebar"); const r = g.getBoundingClientRect();
    g.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, clientX: r.left + 2, clientY: 200 }));
    const during = g.classList.contains("dragging");
    window.dispatchEvent(new MouseEvent("mousemove", { clientX: 5000, clientY: 200 }));
    const far = getComputedStyle(document.documentElement).getPropertyValue("--sidebar").trim();
    window.dispatchEvent(new MouseEvent("mousemove", { clientX: 10, clientY: 200 }));
    const near = getComputedStyle(document.documentElement).getPropertyValue("--sidebar").trim();
    window.dispatchEvent(new MouseEvent("mousemove", { clientX: 348, clientY: 200 }));
    window.dispatchEvent(new MouseEvent("mouseup", {}));
    return [during, far, near, getComputedStyle(document.documentElement).getPropertyValue("--sidebar").trim(), g.classList.contains("dragging"), document.querySelector("#sidebar").getBoundingClientRect().width];'
}
check "the sidebar gutter keeps 180 to 600 px" json_eq "$(gutter)" '[true,"600px","180px","300px",false,300]'
size_saved() { [ "$(settings_field sidebar_width)" = 300 ]; }
check "the sidebar width is saved at release" wait_for size_saved

# removing a project with an unsaved tab asks first
remove_dirty() {
  page "projectRow(\"$a\").click(); await wait(() => tabs().includes(\"a.txt\"));
    monaco.editor.getModels().find((m) => m.uri.path.endsWith(\"/a.txt\")).applyEdits([{ range: { startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 1 }, text: \"x\" }]);
    await wait(() => document.querySelector(\"#status-message\").textContent === \"1 unsaved\");
    projectRow(\"$a\").querySelector(\".icon-btn\").click();
    const dlg = await wait(() => document.querySelector(\"#overlay .modal\"));
    const asked = [dlg.querySelector(\".modal-title\").textContent, dlg.querySelector(\".modal-body p\").textContent, [...dlg.querySelectorAll(\".modal-footer .btn\")].map((x) => x.textContent)];
    [...dlg.querySelectorAll(\".btn\")].find((x) => x.textContent === \"Cancel\").click();
    const kept = !!projectRow(\"$a\");
    projectRow(\"$a\").querySelector(\".icon-btn\").click();
    const again = await wait(() => [...document.querySelectorAll(\"#overlay .btn\")].find((x) => x.textContent === \"Remove without saving\"));
    again.click();
    await wait(() => !projectRow(\"$a\") && document.title === \"beta · Kelvo IDE\");
    return [asked, kept, !!projectRow(\"$a\"), document.title, [...document.querySelectorAll(\".project-row\")].length];"
}
check "removing a project with unsaved edits asks, Cancel keeps it, discarding removes it and the next one opens" json_eq "$(remove_dirty)" \
  '[["Remove alpha from the list?","1 file has unsaved changes. The folder stays on disk. Open terminals and agent sessions for it are stopped.",["Cancel","Remove without saving","Save and remove"]],true,false,"beta · Kelvo IDE",2]'
check "the discarded edit never reached the disk" test "$(cat "$a/a.txt")" = alpha

# renaming from the row's menu
rename() {
  page "const row = projectRow(\"$b\"); row.dispatchEvent(new MouseEvent(\"contextmenu\", { bubbles: true, clientX: 100, clientY: 120 }));
    (await wait(() => [...document.querySelectorAll(\"#context-menu button\")].find((x) => x.textContent === \"Rename\"))).click();
    const input = await wait(() => document.querySelector(\"#overlay input\"));
    input.value = \"  Beta Two  \";
    [...document.querySelectorAll(\"#overlay .btn\")].find((x) => x.textContent === \"Save\").click();
    await wait(() => projectRow(\"$b\").querySelector(\".project-name\").textContent === \"Beta Two\");
    return [projectRow(\"$b\").querySelector(\".project-name\").textContent, projectRow(\"$b\").querySelector(\".project-icon\").textContent];"
}
check "a project renamed from its menu keeps the trimmed name" json_eq "$(rename)" '["Beta Two","BT"]'
check "renaming the active project retitles the window at once" test "$(page 'return [document.title, document.querySelector("#title-project").textContent].join("|")')" = '"Beta Two · Kelvo IDE|Beta Two"'

# removing the rest leaves the no-project state everywhere
remove_all() {
  page 'const events = []; const { on } = await import("./js/state.js"); on("project", (p) => events.push(p));
    for (let i = 0; i < 2; i++) {
      document.querySelector("#projects-list .project-row .icon-btn").click();
      (await wait(() => [...document.querySelectorAll("#overlay .btn")].find((x) => x.textContent === "Remove"))).click();
      await wait(() => document.querySelectorAll("#projects-list .project-row").length === 1 - i);
    }
    await wait(() => events.includes(null));
    return [document.title, document.querySelector("#title-project").textContent, document.querySelector("#quick-open-label").textContent,
      document.querySelector("#file-tree").textContent, document.querySelector("#files-title").textContent, document.querySelector("#projects-empty").hidden,
      document.querySelector("#welcome").hidden, events[events.length - 1]];'
}
check "removing the last project leaves every panel without a project" json_eq "$(remove_all)" \
  '["Kelvo IDE","Kelvo IDE","Search files","Open a project to browse its files.","Explorer",false,false,null]'
no_projects() { [ "$(settings_field projects)" = '[]' ] && [ "$(settings_field active_project)" = null ]; }
check "the empty list is stored" wait_for no_projects

# script failures become toasts and log lines; a cancelled promise is silent
hooks() {
  page 'setTimeout(() => { throw new Error("deliberate failure"); }, 0);
    Promise.reject(new Error("deliberate rejection"));
    const c = new Error("Canceled"); c.name = "Canceled"; Promise.reject(c);
    await wait(() => document.querySelectorAll(".toast.error").length >= 2);
    await new Promise((r) => setTimeout(r, 200));
    return [...document.querySelectorAll(".toast.error")].map((t) => t.textContent).sort();'
}
check "an uncaught error and a rejection become error toasts, a cancel does not" json_eq "$(hooks)" '["Error: deliberate failure","Error: deliberate rejection"]'
check "the uncaught error is logged with its place" kelvo_wait_log '\[ui:error\] deliberate failure @ .+:[0-9]+' 5
check "the rejection is logged" kelvo_wait_log '\[ui:error\] unhandled: deliberate rejection ' 5
check "the cancel is not logged" bash -c "! grep -q 'Canceled' '$KELVO_STDERR'"

kelvo_stop
kelvo_finish
