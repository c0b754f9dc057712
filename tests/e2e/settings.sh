#!/usr/bin/env bash
# The settings dialog in the real window: opened by its title-bar button and by Ctrl+comma, its
# four pages, a change of every kind of control stored in settings.json (the API key protected),
# the stored values shown again after a restart, Escape closing without storing a text that was
# never committed, and the model list and update check failing as error toasts that never carry
# the key, with their buttons usable again. Screenshots of each page in both themes go to
# $KELVO_SHOTS when it is set.
. "$(dirname "$0")/lib/harness.sh"

kelvo_init
conf="$KELVO_HOME/.config/dev.kelvoide.ide"
file="$conf/settings.json"
mkdir -p "$conf"
echo '{"theme": "dark", "commit_provider": "nobody"}' >"$file"
shots="${KELVO_SHOTS:-$KELVO_TMP}"
mkdir -p "$shots"
KEY='sk-or-v1-e2e0123456789abcdefsecret'

W='const wait = async (fn, ms = 8000) => { const t = Date.now(); for (;;) { const v = await fn(); if (v) return v; if (Date.now() - t > ms) return v; await new Promise((r) => setTimeout(r, 40)); } };
const dlg = () => document.querySelector("#overlay .settings-modal");
const ctl = (key) => dlg().querySelector(`[data-key="${key}"]`);
const set = (key, value) => { const c = ctl(key); if (c.type === "checkbox") c.checked = value; else c.value = value; c.dispatchEvent(new Event("change", { bubbles: true })); };
const tab = (page) => dlg().querySelector(`.settings-tab[data-page="${page}"]`);
const active = () => [dlg().querySelector(".settings-tab.active").dataset.page, [...dlg().querySelectorAll(".settings-page.active")].map((p) => p.dataset.page).join()];
const btn = (action) => dlg().querySelector(`[data-action="${action}"]`);
const toasts = () => [...document.querySelectorAll("#toasts .toast")].map((t) => [t.classList.contains("error") ? "error" : t.classList.contains("success") ? "success" : "info", t.textContent]);
const clearToasts = () => document.querySelectorAll("#toasts .toast").forEach((t) => t.remove());
const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 250))));
const center = (node) => { const b = node.getBoundingClientRect(); return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]; };'
page() { kelvo_js "$W $1"; }
wid=""
click_at() { DISPLAY="$KELVO_DISPLAY" xdotool mousemove --window "$wid" "$1" "$2" click 1; }
stored() { node -e 'const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); console.log(JSON.stringify(process.argv.slice(2).map((k) => s[k])));' "$file" "$@"; }

# A desktop session has its login keyring unlocked; without one, the Secret Service would put a
# new-keyring prompt on the screen that takes the keyboard. Start one unlocked with a throwaway
# password on the test's own bus, for the key to be kept there.
kelvo_xvfb || exit 1
keyring_pid=""
if command -v gnome-keyring-daemon >/dev/null; then
  printf 'e2e-throwaway\n' | env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$KELVO_HOME" XDG_RUNTIME_DIR="$KELVO_TMP/runtime" \
    DBUS_SESSION_BUS_ADDRESS="$KELVO_DBUS" DISPLAY="$KELVO_DISPLAY" \
    gnome-keyring-daemon --foreground --components=secrets --unlock >/dev/null 2>&1 &
  keyring_pid=$!
  for _ in $(seq 50); do
    DBUS_SESSION_BUS_ADDRESS="$KELVO_DBUS" dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.1
  done
fi
stop_keyring() { [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null; wait "$keyring_pid" 2>/dev/null; keyring_pid=""; }

kelvo_start || exit 1
check "the page boots" kelvo_wait_log '\[ui:info\] booted project=' 20
wid="$(kelvo_window_id)"

# Provider records come from the AI back end; give the page a fixed list so both the provider
# line and the commit provider menu have something to show.
PROVIDERS='const { api } = await import("/js/api.js");
  api.aiProviders = async () => [{ id: "claude", name: "Claude Code", kind: "cli", available: true, detail: "" },
    { id: "codex", name: "Codex", kind: "cli", available: false, detail: "" },
    { id: "openrouter", name: "OpenRouter", kind: "api", available: false, detail: "" }];
  await (await import("/js/state.js")).refreshProviders();'
page "$PROVIDERS return true;" >/dev/null

# --- opening: the button, then the shortcut ---
xy="$(page 'return center(document.querySelector("#btn-settings")).join(" ");' | tr -d '"')"
click_at $xy
opened() { page 'await wait(() => dlg()); await painted(); return [dlg().querySelector(".modal-title").textContent, [...dlg().querySelectorAll(".settings-tab")].map((t) => t.textContent), active(), document.querySelectorAll("#overlay .modal").length];'; }
check "the title-bar button opens Settings on General" json_eq "$(opened)" \
  '["Settings",["General","Providers","Commit messages","About"],["general","general"],1]'
check "Escape closes it" json_eq "$(page 'document.activeElement.blur(); return null;' >/dev/null
  DISPLAY="$KELVO_DISPLAY" xdotool windowfocus --sync "$wid" key Escape
  page 'await wait(() => !dlg(), 3000); return [!!dlg(), document.querySelector("#overlay").hidden];')" '[false,true]'
DISPLAY="$KELVO_DISPLAY" xdotool windowfocus --sync "$wid" key ctrl+comma
check "Ctrl+comma opens it again" json_eq "$(opened)" \
  '["Settings",["General","Providers","Commit messages","About"],["general","general"],1]'

# --- the four pages, by real clicks on the tabs, in the dark theme ---
for p in general providers commit about; do
  xy="$(page "return center(tab(\"$p\")).join(\" \");" | tr -d '"')"
  click_at $xy
  check "the $p tab shows its page alone" json_eq "$(page 'await painted(); return active();')" "[\"$p\",\"$p\"]"
  kelvo_screenshot "$shots/settings-$p-dark.png"
done
bottom_shot() {  # the end of the Providers page, where the OpenRouter block is
  page 'tab("providers").click(); const b = dlg().querySelector(".settings-pages"); b.scrollTop = b.scrollHeight; await painted(); return true;' >/dev/null
  kelvo_screenshot "$1"
  page 'dlg().querySelector(".settings-pages").scrollTop = 0; return true;' >/dev/null
}
bottom_shot "$shots/settings-providers-openrouter-dark.png"

general() {
  page 'tab("general").click();
    const labels = [...dlg().querySelectorAll(".settings-page.active label")].map((l) => l.textContent);
    const hint = dlg().querySelector(".settings-page.active .settings-check + .hint").textContent;
    return [labels, ctl("theme").value, ctl("font_size").value, ctl("tab_size").value, ctl("font_size").min, ctl("font_size").max, ctl("word_wrap").checked, ctl("language_servers").checked, hint.endsWith("None found on the PATH.") || /Found: .+\.$/.test(hint)];'
}
check "General shows the stored values" json_eq "$(general)" \
  '[["Theme","Font size","Tab size"," Wrap long lines"," Language servers"],"dark","13","4","9","28",false,true,true]'

check "a field's label focuses its control" test "$(page 'tab("general").click(); dlg().querySelector("label[for=settings-tab-size]").click(); const ok = document.activeElement === ctl("tab_size"); ctl("tab_size").blur(); return ok;')" = true

providers() {
  page 'tab("providers").click();
    const blocks = [...dlg().querySelectorAll(".settings-page.active .settings-block > .field-label")].map((l) => l.textContent);
    const key = ctl("openrouter_api_key");
    return [dlg().querySelector(".settings-status").textContent, blocks, ctl("claude_model").placeholder, ctl("grok_args").placeholder,
      key.type, key.autocomplete, key.spellcheck, ctl("openrouter_model").value, ctl("openrouter_model").getAttribute("list")];'
}
check "Providers shows the tools, the provider line and the key box" json_eq "$(providers)" \
  '["Claude Code: ready  ·  Codex: not set up  ·  OpenRouter: not set up",["Kelvo AI","Claude Code","Codex","Grok","OpenRouter"],"default","e.g. --permission-mode acceptEdits","password","off",false,"anthropic/claude-sonnet-4.5","openrouter-models"]'

commit() {
  page 'tab("commit").click();
    const s = await import("/js/state.js");
    const menu = ctl("commit_provider");
    return [[...menu.options].map((o) => o.value + "=" + o.textContent), menu.selectedIndex, ctl("commit_instructions").value === s.state.defaultCommitInstructions, ctl("commit_instructions").rows, s.state.defaultCommitInstructions.length > 0];'
}
check "Commit messages lists the providers, selects none for an unknown one, shows the built-in text" \
  json_eq "$(commit)" '[["claude=Claude Code","codex=Codex","openrouter=OpenRouter"],-1,true,14,true]'

about() {
  page 'tab("about").click();
    const info = (await import("/js/state.js")).state.info;
    const text = dlg().querySelector(".settings-page.active").textContent;
    return [dlg().querySelector(".settings-heading").textContent === "Kelvo IDE " + info.version, !!btn("check-updates") === (info.updates === true && info.os !== "macos"),
      text.includes("Nothing leaves this computer except what you send to the providers you choose."), text.includes(info.path), (() => { const cs = getComputedStyle(dlg().querySelector(".settings-copyable")); return cs.webkitUserSelect || cs.userSelect; })()];'
}
check "About shows the version, the update check and the PATH (selectable)" json_eq "$(about)" '[true,true,true,true,"text"]'

# --- a change of every kind ---
# real typing into the font size box: 12.5 is stored as 13
page 'tab("general").click(); ctl("font_size").focus(); ctl("font_size").select(); return true;' >/dev/null
DISPLAY="$KELVO_DISPLAY" xdotool windowfocus --sync "$wid" type --delay 20 '12.5'
DISPLAY="$KELVO_DISPLAY" xdotool key Tab
check "typed 12.5 is stored as 13 and shown so" json_eq "$(page 'await wait(async () => (await import("/js/state.js")).state.settings.font_size === 13, 3000); return [(await import("/js/state.js")).state.settings.font_size, ctl("font_size").value];')" '[13,"13"]'

changes() {
  page 'const s = await import("/js/state.js");
    tab("general").click();
    set("tab_size", "-3"); const negative = s.state.settings.tab_size;
    set("tab_size", "2");
    set("word_wrap", true); set("language_servers", false);
    tab("providers").click();
    set("claude_model", "opus"); set("codex_args", "  --full-auto  "); set("grok_model", "grok-4");
    set("openrouter_api_key", '"'$KEY'"'); set("openrouter_model", "openai/gpt-5");
    tab("commit").click();
    set("commit_provider", "codex");
    set("commit_instructions", "Write one line.");
    const own = s.commitInstructions();
    set("commit_instructions", "\n  " + s.state.defaultCommitInstructions + "  \n");
    const back = s.state.settings.commit_instructions;
    set("commit_instructions", "Subject only, please.");
    tab("general").click();
    set("theme", "light");
    await wait(() => document.body.dataset.theme === "light", 3000);
    return [negative, own, back, document.body.dataset.theme];'
}
check "changes of every kind: -3 stores 0, own instructions, the built-in text stores empty, light theme applied" \
  json_eq "$(changes)" '[0,"Write one line.","","light"]'
reset() {
  page 'const s = await import("/js/state.js");
    tab("commit").click();
    btn("reset-instructions").click();
    const out = [ctl("commit_instructions").value === s.state.defaultCommitInstructions, s.state.settings.commit_instructions];
    set("commit_instructions", "Subject only, please.");
    tab("general").click();
    return out;'
}
check "Reset to default puts the built-in text back and stores the empty text" json_eq "$(reset)" '[true,""]'
sleep 0.6
check "every change reached settings.json" json_eq "$(stored theme font_size tab_size word_wrap language_servers claude_model codex_args grok_model openrouter_model commit_provider commit_instructions)" \
  '["light",13,2,true,false,"opus","  --full-auto  ","grok-4","openai/gpt-5","codex","Subject only, please."]'
check "the API key is not in settings.json in clear" bash -c '! grep -q "$1" "$2" && grep -q "\"openrouter_api_key\": \"kelvo-secret:" "$2"' _ "$KEY" "$file"
check "storing the key put no prompt on the screen" test -z "$(DISPLAY="$KELVO_DISPLAY" xdotool search --onlyvisible --class gcr-prompter 2>/dev/null)"
check "the API key is in no log line" bash -c '! grep -q "$1" "$2"' _ "$KEY" "$KELVO_STDERR"

# --- the four pages in the light theme ---
for p in general providers commit about; do
  page "tab(\"$p\").click(); await painted(); return true;" >/dev/null
  kelvo_screenshot "$shots/settings-$p-light.png"
done
bottom_shot "$shots/settings-providers-openrouter-light.png"

# --- the model list: the back end's own answer, then a failure that names the key ---
models() {
  page 'clearToasts(); tab("providers").click();
    const b = btn("load-models"); b.click();
    const during = [b.disabled, b.classList.contains("busy")];
    const t = await wait(() => toasts().length && toasts(), 30000);
    await painted();
    return [during, b.disabled, b.classList.contains("busy"), t.length, t[0][0], t[0][1].includes('"'$KEY'"'), t[0][0] === "error" ? t[0][1].length > 0 : /^[0-9]+ models available\.$/.test(t[0][1])];'
}
check "Load model list answers with one toast and is usable again" json_eq "$(models)" '[[true,true],false,false,1,"'"$(page 'const { api } = await import("/js/api.js"); try { await api.aiModels(); return "success"; } catch { return "error"; }' | tr -d '"')"'",false,true]'
shown_failure() {
  page 'clearToasts(); const { api } = await import("/js/api.js");
    const real = api.aiModels;
    api.aiModels = () => new Promise((_, no) => setTimeout(() => no("OpenRouter: 401 Unauthorized: bad key '"$KEY"'"), 300));
    const b = btn("load-models"); b.scrollIntoView(); b.click();
    const during = [b.disabled, b.classList.contains("busy")];
    const t = await wait(() => toasts().length && toasts());
    await painted();
    api.aiModels = real;
    return [during, b.disabled, b.classList.contains("busy"), t];'
}
check "a failing model list is an error toast without the key" json_eq "$(shown_failure)" \
  '[[true,true],false,false,[["error","OpenRouter: 401 Unauthorized: bad key [API key]"]]]'
kelvo_screenshot "$shots/settings-models-failed.png"
check "a model list fills the page-wide suggestions, kept after the dialog closes" json_eq "$(page 'clearToasts(); const { api } = await import("/js/api.js");
    const real = api.aiModels;
    api.aiModels = async () => [{ id: "a/one", name: "One", context: 1 }, { id: "b/two", name: "Two", context: 2 }];
    btn("load-models").click();
    const t = await wait(() => toasts().length && toasts());
    api.aiModels = real;
    dlg().querySelector(".modal-header .icon-btn").click();
    return [t, !!dlg(), [...document.querySelectorAll("#openrouter-models option")].map((o) => o.value + "=" + o.textContent)];')" \
  '[[["success","2 models available."]],false,["a/one=One","b/two=Two"]]'

# --- the update check: "Checking…" while it runs, its failure as an error toast ---
updates() {
  page 'clearToasts(); (await import("/js/settings.js")).openSettings("about");
    await wait(() => dlg());
    const { api } = await import("/js/api.js"); const orig = api.checkForUpdates;
    api.checkForUpdates = () => new Promise((_, no) => setTimeout(() => no("Update check failed: offline"), 300));
    const b = btn("check-updates"); b.click(); const during = [b.disabled, b.textContent];
    const t = await wait(() => toasts().length && toasts());
    await painted();
    api.checkForUpdates = orig;
    return [during, b.disabled, b.textContent, t];'
}
# The real check answers with dialogs of its own that wait for the user, so the page's side is
# driven with a check that fails.
check "Check for Updates shows Checking… while it runs, a failure as an error toast, then is usable again" json_eq "$(updates)" \
  '[[true,"Checking…"],false,"Check for Updates",[["error","Update check failed: offline"]]]'

# --- Check tools again redraws the provider line ---
tools_again() {
  page 'const { api } = await import("/js/api.js"); const orig = api.aiProviders;
    (await import("/js/settings.js")).openSettings("providers");
    await wait(() => dlg());
    const before = dlg().querySelector(".settings-status").textContent;
    api.aiProviders = async () => [{ id: "claude", name: "Claude Code", kind: "cli", available: true, detail: "" }, { id: "openrouter", name: "OpenRouter", kind: "api", available: true, detail: "" }];
    btn("check-tools").click();
    const after = await wait(() => { const t = dlg().querySelector(".settings-status").textContent; return t !== before && t; });
    api.aiProviders = orig;
    return [active(), after, document.querySelectorAll("#overlay .modal").length];'
}
check "opening on Providers replaces the open dialog; Check tools again redraws the provider line" json_eq "$(tools_again)" \
  '[["providers","providers"],"Claude Code: ready  ·  OpenRouter: ready",1]'

# --- Escape keeps only what was committed ---
escape() {
  page 'const s = await import("/js/state.js");
    const c = ctl("kelvo_args"); c.focus(); return [s.state.settings.kelvo_args];' >/dev/null
  DISPLAY="$KELVO_DISPLAY" xdotool windowfocus --sync "$wid" type --delay 20 "never committed"
  DISPLAY="$KELVO_DISPLAY" xdotool key Escape
  page 'await wait(() => !dlg(), 3000); await new Promise((r) => setTimeout(r, 400));
    const s = await import("/js/state.js"); return [!!dlg(), s.state.settings.kelvo_args];'
}
check "Escape closes the dialog; text typed but never committed is not stored" json_eq "$(escape)" '[false,""]'
check "nor does it reach settings.json" json_eq "$(stored kelvo_args claude_model)" '["","opus"]'

# --- a restart shows the stored values, the key included ---
kelvo_stop
check "the program ends on SIGTERM" test -n "$KELVO_EXIT"
kelvo_start || exit 1
check "the page boots again" kelvo_wait_log '\[ui:info\] booted project=' 20
after_restart() {
  page "$PROVIDERS"'
    (await import("/js/settings.js")).openSettings("general");
    await wait(() => dlg());
    const out = [document.body.dataset.theme, ctl("theme").value, ctl("font_size").value, ctl("tab_size").value, ctl("word_wrap").checked, ctl("language_servers").checked,
      ctl("claude_model").value, ctl("codex_args").value, ctl("openrouter_model").value, ctl("openrouter_api_key").value === '"'$KEY'"', ctl("openrouter_api_key").type,
      ctl("commit_provider").value, ctl("commit_instructions").value];
    dlg().querySelector(".modal-header .icon-btn").click();
    return out;'
}
check "after a restart the dialog shows every stored value" json_eq "$(after_restart)" \
  '["light","light","13","2",true,false,"opus","  --full-auto  ","openai/gpt-5",true,"password","codex","Subject only, please."]'
check "the key never reached a log line" bash -c '! grep -q "$1" "$2"' _ "$KEY" "$KELVO_STDERR"
kelvo_stop
stop_keyring
kelvo_finish
