#!/usr/bin/env bash
# The source-control panel in the real window, on a throwaway repository with a bare remote (git's
# configuration isolated: its own HOME, no system file, a fixed identity): the changes list with
# its counts, the badge and the status bar, stage and unstage by checkbox, discard (asked first),
# a diff opened in the editor, a commit with a typed message, the commit log, the branch menu
# (new branch, checkout), push and fetch, a message written by a provider (the completion
# stubbed in the page) and the refusal of a provider that is not set up, the read after a change
# on disk, and a folder that is not a repository being initialised. Screenshots of both themes go
# to $KELVO_SHOTS when it is set.
. "$(dirname "$0")/lib/harness.sh"

kelvo_init
repo="$KELVO_TMP/shop"
plain="$KELVO_TMP/plain folder"
origin="$KELVO_TMP/origin.git"
cat >"$KELVO_HOME/.gitconfig" <<'EOF'
[user]
	name = Kelvo Tester
	email = tester@example.invalid
[init]
	defaultBranch = main
[advice]
	detachedHead = false
EOF
g() { HOME="$KELVO_HOME" GIT_CONFIG_NOSYSTEM=1 LC_ALL=C git -C "$repo" "$@"; }

mkdir -p "$repo/src" "$repo/notes" "$plain" "$KELVO_HOME/.config/dev.kelvoide.ide"
HOME="$KELVO_HOME" GIT_CONFIG_NOSYSTEM=1 git init -q --bare "$origin"
g init -q
printf '# Shop\n' >"$repo/README.md"
printf 'export const price = 1;\nexport const name = "shop";\n' >"$repo/src/app.js"
printf 'buy milk\n' >"$repo/notes/todo.txt"
printf 'to be removed\n' >"$repo/gone.txt"
g add -A && g commit -q -m "Start the shop"
printf 'first idea\n' >>"$repo/notes/todo.txt"
g commit -q -am "Add an idea"
g remote add origin "$origin"
g push -q -u origin main 2>/dev/null
# the changes the panel starts with
printf 'export const price = 2;\nexport const name = "shop";\nexport const tax = 0.2;\n' >"$repo/src/app.js"
printf 'a new file\n' >"$repo/fresh.txt"
rm "$repo/gone.txt"
printf '\x00\x01binary\x00' >"$repo/logo.bin"

node -e '
  const [file, repo, plain] = process.argv.slice(1);
  require("fs").writeFileSync(file, JSON.stringify({
    theme: "dark", commit_provider: "claude",
    projects: [{ path: repo, name: "shop" }, { path: plain, name: "plain" }], active_project: repo,
  }));
' "$KELVO_HOME/.config/dev.kelvoide.ide/settings.json" "$repo" "$plain"

kelvo_start GIT_CONFIG_NOSYSTEM=1 || exit 1

W='const wait = async (fn, ms = 10000) => { const t = Date.now(); for (;;) { const v = await fn(); if (v) return v; if (Date.now() - t > ms) return v; await new Promise((r) => setTimeout(r, 50)); } };
const $ = (s, r = document) => r.querySelector(s);
const $$ = (s, r = document) => [...r.querySelectorAll(s)];
const rows = () => $$("#git-panel .git-row").map((r) => [r.querySelector(".name").textContent, r.querySelector(".dir").textContent, r.querySelector(".letter").textContent, r.querySelector("input").checked, r.querySelector("input").indeterminate]);
const rowOf = (name) => $$("#git-panel .git-row").find((r) => r.querySelector(".name").textContent === name);
const header = () => { const h = $("#git-panel .git-section-header"); return h && [h.querySelector(".count").textContent, h.querySelector(".linecount").textContent]; };
const toasts = () => $$(".toast").map((t) => [t.className.replace("toast ", ""), t.textContent]);
const clearToasts = () => { for (const t of $$(".toast")) t.remove(); };
const toastLike = (re) => wait(() => toasts().find((t) => re.test(t[1])));
const menu = () => $$("#context-menu button").map((b) => b.textContent);
const pick = (label) => $$("#context-menu button").find((b) => b.textContent === label).click();
const dialog = () => { const o = $("#overlay"); return o.hidden ? null : [$(".modal-title", o).textContent, $(".modal-body p", o) && $(".modal-body p", o).textContent]; };
const press = (label) => $$("#overlay .btn").find((b) => b.textContent === label).click();
const type = (node, text) => { node.value = text; node.dispatchEvent(new Event("input", { bubbles: true })); };
const paint = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 150))));'
page() { kelvo_js "$W $1"; }
shots="${KELVO_SHOTS:-$KELVO_TMP}"
mkdir -p "$shots"

check "the page boots with the repository" kelvo_wait_log "\\[ui:info\\] booted project=$repo providers=" 20

first_view() {
  page '$(".activity-btn[data-panel=git]").click();
    await wait(() => rows().length === 4);
    return [rows(), header(), $("#git-badge").hidden, $("#git-badge").textContent,
      $("#status-branch").textContent, $("#status-sync").textContent,
      $("#git-panel .branch-btn .branch-name").textContent, $("#git-panel .git-sync").textContent,
      $("#git-panel .commit-row .btn.primary").textContent, $("#git-panel textarea").placeholder,
      $$(".project-changes").map((c) => [c.textContent, c.title])];'
}
check "the panel lists the changes with their letters, counts, badge and branch" json_eq "$(first_view)" \
  '[[["fresh.txt","","U",false,false],["gone.txt","","D",false,false],["logo.bin","","U",false,false],["app.js","src","M",false,false]],
    ["0/4","+3−2"],false,"4","main","","main","↻↓↑","Commit","Select files below, then write or generate a message",[["4","4 changed files"]]]'
page 'await paint(); return true' >/dev/null
kelvo_screenshot "$shots/gitpanel-dark.png"

stage_unstage() {
  page 'rowOf("app.js").querySelector("input").click();
    await wait(() => header()[0] === "1/4" && rowOf("app.js").querySelector("input").checked);
    const staged = [header(), $("#git-panel .commit-row .btn.primary").textContent, $("#git-panel textarea").placeholder,
      $("#git-panel .git-section-header input").indeterminate];
    rowOf("fresh.txt").querySelector("input").click();
    await wait(() => header()[0] === "2/4");
    const two = $("#git-panel .commit-row .btn.primary").textContent;
    rowOf("app.js").querySelector("input").click();
    await wait(() => header()[0] === "1/4" && !rowOf("app.js").querySelector("input").checked);
    return [...staged, two, rows().filter((r) => r[3]).map((r) => r[0])];'
}
check "a checkbox stages and unstages its file; the counts and labels follow" json_eq "$(stage_unstage)" \
  '[["1/4","+3−2"],"Commit 1 file","Message for 1 file (⌘Enter to commit)",true,"Commit 2 files",["fresh.txt"]]'
check "git agrees: only fresh.txt is staged" test "$(g diff --cached --name-only)" = fresh.txt

master_box() {
  page 'const box = () => $("#git-panel .git-section-header input");
    box().click();
    await wait(() => header()[0] === "4/4");
    const all = [box().checked, box().title];
    box().click();
    await wait(() => header()[0] === "0/4");
    return [...all, box().checked, box().indeterminate, box().title];'
}
check "the master box stages everything, then unstages everything" json_eq "$(master_box)" '[true,"Unselect all",false,false,"Select all"]'

discard_one() {
  page 'clearToasts();
    const r = rowOf("app.js");
    r.querySelector(".row-actions button[title=\"Discard changes\"]").click();
    const asked = await wait(() => dialog());
    press("Cancel");
    await new Promise((res) => setTimeout(res, 300));
    const still = rows().length;
    rowOf("app.js").querySelector(".row-actions button[title=\"Discard changes\"]").click();
    const again = await wait(() => dialog());
    const danger = $$("#overlay .btn").find((b) => b.textContent === "Discard").classList.contains("danger");
    press("Discard");
    await wait(() => rows().length === 3);
    return [asked, still, again[0], danger, rows().map((r) => r[0]), toasts()];'
}
check "discard asks first; Cancel keeps the change, Discard throws it away" json_eq "$(discard_one)" \
  '[["Discard changes to app.js?","Working tree changes are thrown away. New files are deleted. This cannot be undone."],4,"Discard changes to app.js?",true,["fresh.txt","gone.txt","logo.bin"],[]]'
check "the file is back to its committed text" test "$(cat "$repo/src/app.js")" = "$(g show HEAD:src/app.js)"

diff_view() {
  page 'rowOf("gone.txt").click();
    const tab = await wait(() => { const t = $("#editor-tabs .tab.active"); return t && t.querySelector(".tab-name").textContent === "gone.txt (changes)" && t; });
    const v = (await import("./js/state.js")).view();
    const d = v.tabs.find((t) => t.kind === "diff" && t.title === "gone.txt (changes)");
    const selected = rowOf("gone.txt").classList.contains("selected");
    clearToasts();
    rowOf("logo.bin").click();
    const binary = await toastLike(/Binary/);
    const tabs = v.tabs.filter((t) => t.kind === "diff").map((t) => t.title);
    return [!!tab, d.original.getValue(), d.modified.getValue(), selected, binary, tabs];'
}
check "a row click opens its diff in the editor; a binary file opens none" json_eq "$(diff_view)" \
  '[true,"to be removed\n","",true,["info","Binary file; no text diff."],["gone.txt (changes)"]]'

printf 'export const price = 3;\nexport const name = "shop";\n' >"$repo/src/app.js"
disk_change() {
  page 'const seen = await wait(() => rowOf("app.js"), 6000);
    return [!!seen, header()[0], $("#git-badge").textContent];'
}
check "a change on disk shows in the panel without a click" json_eq "$(disk_change)" '[true,"0/4","4"]'

commit_flow() {
  page 'clearToasts();
    const box = $("#git-panel textarea");
    $("#git-panel .commit-row .btn.primary").click();
    const empty = await wait(() => dialog());
    press("Cancel");
    await new Promise((r) => setTimeout(r, 200));
    type(box, "");
    rowOf("app.js").querySelector("input").click();
    await wait(() => header()[0] === "1/4");
    $("#git-panel .commit-row .btn.primary").click();
    const noMessage = await toastLike(/Write a commit message/);
    type(box, "  Raise the price  ");
    const v = (await import("./js/state.js")).view();
    const draft = v.commitDraft;
    box.focus();
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true }));
    const done = await toastLike(/^Committed /);
    await wait(() => rows().length === 3);
    return [empty, noMessage, draft, done[0], /^Committed [0-9a-f]{7,} Raise the price$/.test(done[1]), box.value, v.commitDraft, rows().map((r) => r[0])];'
}
check "commit: asks to select all when nothing is staged, wants a message, then commits with Ctrl+Enter" json_eq "$(commit_flow)" \
  '[["No files are selected","Select all 4 changes and commit them?"],["info","Write a commit message first, or generate one."],"  Raise the price  ","success",true,"","",["fresh.txt","gone.txt","logo.bin"]]'
check "git has the commit with the trimmed message" test "$(g log -1 --format=%s)" = "Raise the price"

commit_log() {
  page '$$("#git-panel .git-section-header.clickable")[0].click();
    await wait(() => $$("#git-panel .git-log-row").length === 3);
    return [$$("#git-panel .git-log-row .subject").map((s) => s.textContent), $("#git-panel .git-log-row").title.split("\n")[1].startsWith("Kelvo Tester, "),
      $("#git-panel .git-section-header.clickable .count").textContent, $("#status-sync").textContent, $("#git-panel .git-sync").textContent];'
}
check "the Commits section lists the log, newest first; the branch is one ahead" json_eq "$(commit_log)" \
  '[["Raise the price","Add an idea","Start the shop"],true,"3","↑1","↻↓↑ 1"]'
page 'await paint(); return true' >/dev/null
kelvo_screenshot "$shots/gitpanel-log-dark.png"

push_fetch() {
  page 'clearToasts();
    const push = $$("#git-panel .git-sync .icon-btn")[2];
    const title = push.title;
    push.click();
    const disabled = push.disabled && $$("#git-panel .git-sync .icon-btn")[0].disabled;
    const pushed = await wait(() => toasts().find((t) => t[0] !== "info"), 15000);
    await wait(() => $("#status-sync").textContent === "");
    clearToasts();
    $$("#git-panel .git-sync .icon-btn")[0].click();
    const fetched = await wait(() => toasts()[0], 15000);
    return [title, disabled, pushed[0], fetched];'
}
check "push sends the commit (buttons disabled meanwhile); fetch reports" json_eq "$(push_fetch)" '["Push",true,"success",["success","Fetched."]]'
check "the remote has the commit" test "$(HOME="$KELVO_HOME" GIT_CONFIG_NOSYSTEM=1 git -C "$origin" log -1 --format=%s main)" = "Raise the price"

branch_menu() {
  page '$("#git-panel .branch-btn").click();
    await wait(() => !$("#context-menu").hidden);
    const items = menu();
    pick("New branch…");
    await wait(() => dialog());
    const input = $("#overlay input");
    const placeholder = input.placeholder;
    input.value = "  feature/x  ";
    press("Create");
    await wait(() => $("#git-panel .branch-btn .branch-name").textContent === "feature/x");
    $("#status-branch").click();
    await wait(() => !$("#context-menu").hidden && menu().includes("✓ feature/x"));
    const items2 = menu();
    const menuTop = parseFloat($("#context-menu").style.top) < $("#status-branch").getBoundingClientRect().top;
    pick("main");
    await wait(() => $("#status-branch").textContent === "main");
    return [items, placeholder, items2, menuTop, $("#git-panel .branch-btn .branch-name").textContent];'
}
check "the branch menu creates a branch and checks one out (from the status bar it opens upwards)" json_eq "$(branch_menu)" \
  '[["New branch…","✓ main","origin/main"],"feature/name",["New branch…","✓ feature/x","main","origin/main"],true,"main"]'
check "git is on main and has feature/x" test "$(g branch --show-current) $(g branch --list feature/x | tr -d ' *')" = "main feature/x"

refused_provider() {
  page 'clearToasts();
    const st = await import("./js/state.js");
    st.state.providers = [{ id: "claude", name: "Claude Code", kind: "cli", available: false, detail: "Install Claude Code and sign in." },
      { id: "kelvo", name: "Kelvo AI", kind: "cli", available: true, detail: "/usr/bin/kelvo" }];
    st.emit("providers", st.state.providers);
    const label = $("#git-panel .commit-row .btn .ellipsis").textContent;
    const api = (await import("./js/api.js")).api;
    let asked = 0;
    const real = api.aiComplete;
    api.aiComplete = async () => { asked++; return ""; };
    $$("#git-panel .commit-row .btn")[0].click();
    const refusal = await toastLike(/Claude Code/);
    api.aiComplete = real;
    $$("#git-panel .commit-row .btn")[1].click();
    await wait(() => !$("#context-menu").hidden);
    return [label, refusal, asked, dialog(), menu()];'
}
check "Generate with a provider that is not set up shows its name and detail and asks nothing" json_eq "$(refused_provider)" \
  '["Claude Code",["error","Claude Code: Install Claude Code and sign in."],0,null,["✓ Claude Code  (not set up)","Kelvo AI"]]'

generate() {
  page 'pick("Kelvo AI");
    const st = await import("./js/state.js");
    const label = $("#git-panel .commit-row .btn .ellipsis").textContent;
    const api = (await import("./js/api.js")).api;
    const real = api.aiComplete;
    let call = null;
    let release;
    const gate = new Promise((r) => { release = r; });
    api.aiComplete = async (provider, prompt, cwd, model) => { call = { provider, prompt, cwd, model }; await gate; return "```text\nAdd fresh notes\n\nCo-authored-by: A Bot <bot@example.invalid>\n```\n"; };
    rowOf("fresh.txt").querySelector("input").click();
    await wait(() => header()[0] === "1/3");
    const gen = $$("#git-panel .commit-row .btn")[0];
    gen.click();
    await wait(() => call);
    await paint();
    const during = [gen.textContent, gen.classList.contains("busy"), gen.disabled, $("#git-panel .commit-row .btn.primary").disabled];
    release();
    await wait(() => $("#git-panel textarea").value !== "");
    api.aiComplete = real;
    const p = call.prompt;
    return [label, st.state.settings.commit_provider, call.provider, call.cwd === st.state.project, call.model, during,
      $("#git-panel textarea").value, gen.textContent, document.activeElement === $("#git-panel textarea"),
      p.includes("\nRepository: shop\nBranch: main\n"), p.includes("- Raise the price\n- Add an idea\n- Start the shop\n"),
      p.includes("\nA fresh.txt  +1 -0\n"), p.includes("NOT in this commit (do not describe them):\n- gone.txt\n- logo.bin\n"),
      p.includes("```diff\n") && p.includes("+a new file") && p.endsWith("\n```"), p.startsWith("You write the git commit message")];'
}
check "Generate sends the prompt to the chosen provider and puts the cleaned answer in the box" json_eq "$(generate)" \
  '["Kelvo AI","kelvo","kelvo",true,null,["Writing…",true,true,true],"Add fresh notes","✦ Generate",true,true,true,true,true,true,true]'
page 'await paint(); return true' >/dev/null
kelvo_screenshot "$shots/gitpanel-generated-dark.png"

light() {
  page 'const st = await import("./js/state.js");
    const ed = await import("./js/editor.js");
    ed.applyTheme("light");
    st.saveSettings({ theme: "light" });
    await paint();
    return document.body.dataset.theme;'
}
check "the light theme applies" test "$(light)" = '"light"'
# the real pointer on a row: its actions show in place of the counts, and a right-click opens its menu
spot="$(page 'const r = rowOf("gone.txt").getBoundingClientRect(); return Math.round(r.left + 60) + " " + Math.round(r.top + r.height / 2);' | tr -d '"')"
DISPLAY="$KELVO_DISPLAY" xdotool mousemove --window "$(kelvo_window_id)" $spot click 3
row_menu() {
  page 'await wait(() => !$("#context-menu").hidden);
    const r = rowOf("gone.txt");
    const shown = [getComputedStyle(r.querySelector(".row-actions")).display, getComputedStyle(r.querySelector(".letter")).display];
    await paint();
    return [menu(), shown];'
}
check "a right-click on a row opens its menu; the hovered row shows its actions" json_eq "$(row_menu)" \
  '[["Open file","Open changes","Select for commit","Discard changes","Reveal in Finder","Copy path"],["flex","none"]]'
kelvo_screenshot "$shots/gitpanel-light.png"
page 'document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return true' >/dev/null

select_all_and_amend() {
  page 'clearToasts();
    const more = $$("#git-panel .commit-row .btn.primary")[1];
    const r = more.getBoundingClientRect();
    more.click();
    await wait(() => !$("#context-menu").hidden);
    const items = menu();
    const left = Math.round(parseFloat($("#context-menu").style.left)) === Math.round(r.right - 200);
    pick("Select all and commit");
    const done = await toastLike(/^Committed /);
    await wait(() => $("#git-panel .git-empty") && $("#git-panel .git-empty").textContent === "No changes.");
    clearToasts();
    type($("#git-panel textarea"), "Add fresh notes and a logo");
    more.click();
    await wait(() => !$("#context-menu").hidden);
    pick("Amend last commit");
    const asked = await wait(() => dialog());
    press("Amend");
    const amended = await toastLike(/^Committed /);
    return [items, left, / Add fresh notes$/.test(done[1]), asked, / Add fresh notes and a logo$/.test(amended[1])];'
}
check "Select all and commit stages the rest and commits; Amend replaces the last commit" json_eq "$(select_all_and_amend)" \
  '[["Commit","Commit and push","Amend last commit","Select all and commit"],true,true,["Amend the last commit?","The selected changes and this message replace the previous commit. Avoid this on a pushed branch."],true]'
check "git has one commit with everything and the amended message" \
  test "$(g log -1 --format=%s) $(g rev-list --count HEAD) $(g show --name-only --format= HEAD | sort | tr '\n' ' ')" = "Add fresh notes and a logo 4 fresh.txt gone.txt logo.bin "

not_repo() {
  page 'clearToasts();
    $(".project-row:nth-child(2)").click();
    const text = await wait(() => { const e = $("#git-panel .git-empty p"); return e && e.textContent; });
    const bar = [$("#status-branch").textContent, $("#git-badge").hidden];
    const button = $("#git-panel .git-empty .btn.primary");
    await (await import("./js/gitpanel.js")).refreshGit();
    await paint();
    return [text, button.textContent, ...bar, button === $("#git-panel .git-empty .btn.primary")];'
}
page '$(".activity-btn[data-panel=projects]").click(); return true' >/dev/null
check "a folder outside any repository offers to initialise one; a read keeps the button" json_eq "$(not_repo)" \
  '["This folder is not a git repository.","Initialize repository","No repository",true,true]'
page '$(".activity-btn[data-panel=git]").click(); await paint(); return true' >/dev/null
kelvo_screenshot "$shots/gitpanel-norepo-light.png"
init_repo() {
  page '$("#git-panel .git-empty .btn.primary").click();
    const done = await toastLike(/initialized/);
    await wait(() => $("#git-panel .branch-btn"));
    return [done, $("#git-panel .git-empty").textContent, $("#status-branch").textContent];'
}
check "Initialize repository makes one and shows it" json_eq "$(init_repo)" '[["success","Repository initialized."],"No changes.","main"]'
check "the folder is a repository now" test -d "$plain/.git"

check "no page error was logged" bash -c "! grep -E '\\[ui:(error|console)\\]' '$KELVO_STDERR'"

kelvo_stop
kelvo_finish
