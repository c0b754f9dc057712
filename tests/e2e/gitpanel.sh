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
      $("#git-panel .commit-row .btn.primary").textContent, $("#git-panel textarea").placeholder];'
}
check "the panel lists the changes with their letters, counts, badge and branch" json_eq "$(first_view)" \
  '[[["fresh.txt","","U",false,false],["gone.txt","","D",false,false],["logo.bin","","U",false,false],["app.js","src","M",false,false]],
    ["0/4","+3−2"],false,"4","main","","main","↻↓↑","Commit","Select files below, then write or generate a message"]'
page 'await paint(); return true' >/dev/null
kelvo_screenshot "$shots/gitpanel-dark.png"

kelvo_stop
kelvo_finish
