#!/usr/bin/env bash
# The page with no project, and its helpers on the real DOM: the empty Projects panel, dialogs
# and how each way of closing them answers, toasts, the context menu at the window's corner,
# Markdown put into the page, the layout with both side panels collapsed, and the theme switch.
. "$(dirname "$0")/lib/harness.sh"

kelvo_start || exit 1
W='const wait = async (fn, ms = 10000) => { const t = Date.now(); for (;;) { const v = await fn(); if (v) return v; if (Date.now() - t > ms) return v; await new Promise((r) => setTimeout(r, 50)); } };
  const tick = (ms = 30) => new Promise((r) => setTimeout(r, ms));
  const ui = await import("./js/ui.js");
  const esc = () => document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));'
page() { kelvo_js "$W $1"; }

check "boot with no project logs null" kelvo_wait_log '\[ui:info\] booted project=null providers=' 20
empty() {
  page 'return [document.querySelector(".panel.active").dataset.panel, document.querySelector("#projects-empty").hidden,
    document.querySelector("#projects-empty").textContent, document.querySelector("#title-project").textContent, document.title,
    document.querySelector("#file-tree").textContent, document.querySelectorAll("#projects-list .project-row").length,
    document.querySelector("#welcome").hidden];'
}
check "without projects the Projects panel shows its hint" json_eq "$(empty)" \
  '["projects",false,"Open a folder to start. You can also drop a folder onto this window.","Kelvo IDE","Kelvo IDE","Open a project to browse its files.",0,false]'
no_tree_menu() {
  page 'document.querySelector("#file-tree").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 50, clientY: 50 }));
    await tick(); return document.querySelector("#context-menu").hidden;'
}
check "the tree has no menu without a project" test "$(no_tree_menu)" = true

dialogs() {
  page 'const out = [];
    let p = ui.choiceDialog("Pick", "text", [{ label: "A", value: "a" }, { label: "B", value: "b", primary: true }]);
    await tick(); out.push(document.activeElement.textContent, ui.isModalOpen()); esc(); out.push(await p, ui.isModalOpen());
    p = ui.confirmDialog("Sure?", "text"); await tick(); out.push(document.activeElement.textContent);
    document.querySelector("#overlay .modal-header .icon-btn").click(); out.push(await p);
    p = ui.confirmDialog("Sure?", "text", { ok: "Do it", danger: true }); await tick();
    out.push(document.querySelector("#overlay .btn.danger").textContent);
    document.querySelector("#overlay").dispatchEvent(new MouseEvent("mousedown", { bubbles: true })); out.push(await p, document.querySelector("#overlay").hidden);
    for (const value of ["notes.txt", ".env", "archive"]) {
      p = ui.promptDialog("Name", { value }); await tick();
      const i = document.querySelector("#overlay input"); out.push([i.selectionStart, i.selectionEnd]); esc(); out.push(await p);
    }
    p = ui.promptDialog("Name", { label: "Label", hint: "Hint" }); await tick();
    const input = document.querySelector("#overlay input"); input.value = "  spaced  ";
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); out.push(await p);
    const first = ui.confirmDialog("First", "one"); await tick();
    const second = ui.confirmDialog("Second", "two"); await tick();
    esc(); out.push(await first, await second, ui.isModalOpen(), document.querySelector("#overlay").hidden);
    return out;'
}
check "dialogs answer per way of closing, and focus their main button" json_eq "$(dialogs)" \
  '["B",true,null,false,"OK",false,"Do it",false,true,[0,5],null,[0,4],null,[0,7],null,"  spaced  ",false,false,false,true]'

toasts() {
  page 'const orig = window.setTimeout; const delays = [];
    window.setTimeout = (fn, ms, ...a) => { delays.push(ms); return orig(fn, ms, ...a); };
    try { ui.toast("a", "error", 4200); ui.toast("b", "error", 9000); ui.toast("c"); ui.toast("<b>bold</b>\nline two", "success"); } finally { window.setTimeout = orig; }
    const all = [...document.querySelectorAll("#toasts .toast")];
    const last = all[all.length - 1];
    const out = [delays, last.className, last.textContent, last.querySelectorAll("b").length, getComputedStyle(last).whiteSpace];
    last.click(); out.push(document.querySelectorAll("#toasts .toast").length);
    document.querySelectorAll(".toast").forEach((t) => t.remove());
    return out;'
}
check "toasts: error toasts stay at least 7 s, text stays text, a click removes" json_eq "$(toasts)" \
  '[[7000,9000,4200,4200],"toast success","<b>bold</b>\nline two",0,"pre-wrap",3]'

menu() {
  page 'let ran = 0;
    ui.contextMenu(innerWidth - 1, innerHeight - 1, [{ label: "One", action: () => ran++ }, null, false, { separator: true }, { label: "Off", disabled: true }, { label: "Bad", danger: true }]);
    const m = document.querySelector("#context-menu"); const r = m.getBoundingClientRect();
    const out = [Math.round(innerWidth - r.right), Math.round(innerHeight - r.bottom), m.querySelectorAll("button").length, m.querySelectorAll("hr").length,
      m.querySelector("button:disabled").textContent, m.querySelector("button.danger").textContent];
    await tick();
    m.querySelector("button").click(); out.push(ran, m.hidden);
    ui.contextMenu(10, 10, [{ label: "x" }]); await tick();
    document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })); out.push(m.hidden);
    ui.contextMenu(10, 10, [{ label: "x" }]); await tick(); esc(); out.push(m.hidden);
    return out;'
}
check "a menu at the bottom right corner ends 8 px inside, and hides on a choice, a press outside or Escape" json_eq "$(menu)" \
  '[8,8,3,1,"Off","Bad",1,true,true,true]'

markdown() {
  page 'const host = ui.el("div", { html: ui.renderMarkdown("<img src=x onerror=window.__md=1>\n[x](javascript:window.__md=2)\n```\n<script>window.__md=3</script>\n```") });
    document.body.append(host); await tick(100);
    const out = [host.querySelectorAll("img,script").length, host.querySelectorAll("a").length, window.__md === undefined, host.querySelector("code").textContent];
    host.remove(); return out;'
}
check "Markdown put into the page builds no element from the input" json_eq "$(markdown)" '[0,0,true,"<script>window.__md=3</script>"]'

layout() {
  page 'const main = document.querySelector("main.main");
    const side = document.querySelector("#sidebar"); side.classList.add("collapsed"); document.querySelector("#gutter-sidebar").hidden = true;
    const { toggleAiDock } = await import("./js/aipanel.js"); toggleAiDock(false); await tick();
    const out = [Math.round(main.getBoundingClientRect().width), innerWidth - 48,
      getComputedStyle(document.querySelector("#gutter-sidebar")).display, getComputedStyle(document.querySelector("#gutter-ai")).display];
    toggleAiDock(true); side.classList.remove("collapsed"); document.querySelector("#gutter-sidebar").hidden = false;
    const panel = document.querySelector(".panel.active"); panel.hidden = true; out.push(getComputedStyle(panel).display); panel.hidden = false;
    return out;'
}
res="$(layout)"
both_collapsed() { node -e 'const r = JSON.parse(process.argv[1]); process.exit(r[0] === r[1] && r[2] === "none" && r[3] === "none" && r[4] === "none" ? 0 : 1)' "$res"; }
check "with both side panels collapsed the editor column spans the rest and no gutter shows; hidden beats active" both_collapsed

theme() {
  page 'const p = ui.confirmDialog("Theme", "text"); await tick();
    const modal = () => getComputedStyle(document.querySelector("#overlay .modal")).backgroundColor;
    const dark = [modal(), getComputedStyle(document.querySelector(".statusbar")).backgroundColor];
    document.body.dataset.theme = "light";
    const light = [modal(), getComputedStyle(document.querySelector(".statusbar")).backgroundColor];
    document.body.dataset.theme = "dark"; esc(); await p;
    return [dark, light];'
}
check "switching the theme recolours dialogs and panels at once" json_eq "$(theme)" '[["rgb(24, 24, 27)","rgb(24, 24, 27)"],["rgb(255, 255, 255)","rgb(255, 255, 255)"]]'
check "the title bar keeps 12 px on Linux" test "$(page 'return getComputedStyle(document.querySelector(".titlebar")).paddingLeft')" = '"12px"'

# the empty list's hint opens the folder picker; cancelling it changes nothing
picker() {
  page 'document.querySelector("#projects-empty").click(); return null' >/dev/null
  local id
  id="$(kelvo_find_window 'Open a project folder' 10)" || return 1
  kelvo_close "$id"
  sleep 0.5
  json_eq "$(page 'return [document.querySelectorAll(".project-row").length, document.querySelectorAll(".toast").length, document.title]')" '[0,0,"Kelvo IDE"]'
}
check "the hint opens the folder picker and a cancel changes nothing" picker

# a folder dropped from another program with real pointer input becomes the project
dropped="$KELVO_TMP/dropped folder"
mkdir -p "$dropped"
printf 'x\n' >"$dropped/inside.txt"
real_drop() {
  kelvo_drop_files 600 400 "$dropped"
  json_eq "$(page 'await wait(() => document.title !== "Kelvo IDE"); await wait(() => document.querySelectorAll("#file-tree .tree-row").length);
    return [document.title, [...document.querySelectorAll("#file-tree .tree-name")].map((n) => n.textContent), document.querySelectorAll(".drop-hint").length]')" \
    '["dropped folder · Kelvo IDE",["inside.txt"],0]'
}
check "a folder dropped onto the window becomes the active project" real_drop

kelvo_stop
kelvo_finish
