#!/usr/bin/env bash
# The AI dock in the real window: the tabs list the assistants and their availability, a tool on
# the user's tool path starts in a project terminal that shows its output and takes typed input,
# Stop leaves the exit bar, Claude goes back to the session it remembers and follows the session
# named in its title, and the chat view sends a question with the open file, streams a reply
# drawn as Markdown, keeps a partial reply with its error, stops, and shows a refused request.
# Where a back-end AI command still answers "... is not available yet", the page-side bridge
# method is stood in for in the page (the test says so) and the page's own handling is checked.
# Screenshots go to $KELVO_SHOTS when it is set.
. "$(dirname "$0")/lib/harness.sh"

kelvo_init
proj="$KELVO_TMP/dock project"
bin="$KELVO_HOME/.local/bin"
cfg="$KELVO_HOME/.config/dev.kelvoide.ide"
mkdir -p "$proj/src" "$bin" "$cfg"
printf 'hello from the open file\n' >"$proj/readme.txt"

# Fake agent tools: each prints what it was started with and waits for a line.
cat >"$bin/kelvo" <<'SH'
#!/bin/sh
echo "FAKE-KELVO args=[$*] cwd=$PWD"
read -r line
echo "GOT:$line"
SH
cat >"$bin/claude" <<SH
#!/bin/sh
if [ "\$1" = agents ] && [ "\$2" = --json ]; then
  printf '[{"id":"s-1","name":"Fix parser","cwd":"%s","state":"done","startedAt":5},' "$proj"
  printf '{"id":"s-2","name":"Other task","cwd":"/elsewhere","state":"done","startedAt":9},'
  printf '{"id":"s-3","name":"Other task","cwd":"%s/src","state":"running","startedAt":7}]\n' "$proj"
  exit 0
fi
if [ "\$1" = agents ]; then printf '\033]0;claude agents\007'; echo "AGENTS PAGE"; fi
if [ "\$1" = attach ]; then printf '\033]0;* Fix parser\007'; echo "ATTACHED \$2"; fi
read -r line
SH
chmod +x "$bin/kelvo" "$bin/claude"

node -e '
  const [file, path] = process.argv.slice(1);
  require("fs").writeFileSync(file, JSON.stringify({
    theme: "dark", projects: [{ path, name: "dock" }], active_project: path,
    kelvo_model: "m1", kelvo_args: "--a   --b", claude_sessions: { [path]: "s-1" },
    openrouter_model: "test/model",
  }));
' "$cfg/settings.json" "$proj"

kelvo_start SHELL=/bin/bash || exit 1
check "the page boots with the project" kelvo_wait_log "\\[ui:info\\] booted project=$proj providers=" 20

W='const wait = async (fn, ms = 10000) => { const t = Date.now(); for (;;) { const v = await fn(); if (v) return v; if (Date.now() - t > ms) return v; await new Promise((r) => setTimeout(r, 50)); } };
const { state, view, refreshProviders, provider } = await import("./js/state.js");
const { api } = await import("./js/api.js");
const q = (s) => document.querySelector(s);
const qa = (s) => [...document.querySelectorAll(s)];
const btn = (text) => qa("#ai-body button").find((b) => b.textContent === text);
const tab = (name) => qa("#ai-tabs .ai-tab").find((t) => t.textContent === name);
const screen = (id) => { const t = view().agents[id]; if (!t) return ""; const b = t.term.buffer.active; const out = []; for (let i = 0; i < b.length; i++) { const l = b.getLine(i); if (l.isWrapped && out.length) out[out.length - 1] += l.translateToString(true); else out.push(l.translateToString(true)); } return out.join("\n"); };
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));'
page() { kelvo_js "$W $1"; }
shots="${KELVO_SHOTS:-$KELVO_TMP}"
mkdir -p "$shots"
shot() { page 'await frame(); await new Promise((r) => setTimeout(r, 300)); return null' >/dev/null; kelvo_screenshot "$shots/$1"; }
# what a bridge command answers: "ok" or its error text
answers() { kelvo_js 'try { await __KELVO__.invoke("'"$1"'"); return "ok"; } catch (e) { return String(e); }' | tr -d '"'; }
not_yet() { case "$1" in *"is not available yet"*) return 0 ;; esac; return 1; }

# ---- tabs and providers ----
check "the dock shows the five assistants, Kelvo AI current" \
  json_eq "$(page 'return [qa("#ai-tabs .ai-tab").map((t) => t.textContent), qa("#ai-tabs .ai-tab.active").map((t) => t.textContent), qa("#ai-tabs .ai-tab .dot").length]')" \
  '[["Kelvo AI","Claude","Codex","Grok","OpenRouter"],["Kelvo AI"],5]'

providers_answer="$(answers ai_providers)"
if not_yet "$providers_answer"; then
  kelvo_log "ai_providers: $providers_answer; the provider list is stood in for in the page"
  shown_failure() {
    local got
    got="$(page 'return [q("#ai-body .warn") && q("#ai-body .warn").textContent, btn("Start Kelvo AI").disabled, !!btn("Check again"), !!btn("Install Kelvo AI"), qa("#ai-body .spinner, #ai-body .busy").length]')"
    json_eq "$got" '["The AI providers could not be checked: ai_providers is not available yet",true,true,true,0]'
  }
  check "a provider list that cannot be had shows why, with the start buttons off and nothing spinning" shown_failure
  shot aidock-providers-missing.png
  # what ai_providers answers for this HOME: kelvo and claude found, no key
  page 'api.aiProviders = async () => [
      { id: "kelvo", name: "Kelvo AI", kind: "cli", available: true, detail: "'"$bin"'/kelvo" },
      { id: "claude", name: "Claude Code", kind: "cli", available: true, detail: "'"$bin"'/claude" },
      { id: "codex", name: "Codex", kind: "cli", available: false, detail: "`codex` is not on your PATH. Install the CLI and sign in from a terminal." },
      { id: "grok", name: "Grok", kind: "cli", available: false, detail: "`grok` is not on your PATH. Install the CLI and sign in from a terminal." },
      { id: "openrouter", name: "OpenRouter", kind: "api", available: false, detail: "Add an API key in Settings." }];
    btn("Check again").click(); await wait(() => state.providers.length === 5); return null' >/dev/null
else
  page 'await refreshProviders(); return null' >/dev/null
fi
check "the tool found on the tool path is available with its path, the missing ones red" \
  json_eq "$(page 'await wait(() => tab("Codex").classList.contains("missing")); return [provider("kelvo").available, provider("kelvo").detail, qa("#ai-tabs .ai-tab.missing").map((t) => t.textContent), tab("Codex").title]')" \
  "[true,\"$bin/kelvo\",[\"Codex\",\"Grok\",\"OpenRouter\"],\"\`codex\` is not on your PATH. Install the CLI and sign in from a terminal.\"]"
check "the start view previews the command with the model and arguments settings" \
  test "$(page 'await wait(() => q("#ai-body .ai-command")); return q("#ai-body .ai-command").textContent')" = '"cd dock project && kelvo --model m1 --a   --b"'
shot aidock-start-dark.png

# ---- an agent in a project terminal ----
page 'btn("Start Kelvo AI").click(); return null' >/dev/null
started() {
  local got
  got="$(page 'const t = await wait(() => view().agents.kelvo && view().agents.kelvo.id !== null && view().agents.kelvo);
    await wait(() => screen("kelvo").includes("FAKE-KELVO"));
    return [t.program, t.args, tab("Kelvo AI").className, qa("#ai-actions .icon-btn").map((b) => b.title), qa("#ai-body .ai-view").length, t.el.hidden]')"
  json_eq "$got" '["kelvo",["--model","m1","--a","--b"],"ai-tab active running",["Restart","Stop"],0,false]'
}
check "Start runs the tool in a terminal of the dock with the settings' model and arguments" started
check "the tool's output shows, run in the project folder" \
  test "$(page 'return screen("kelvo").split("\n").find((l) => l.startsWith("FAKE-KELVO"))')" = "\"FAKE-KELVO args=[--model m1 --a --b] cwd=$proj\""
wid="$(kelvo_window_id)"
page 'view().agents.kelvo.focus(); return null' >/dev/null
DISPLAY="$KELVO_DISPLAY" xdotool windowfocus --sync "$wid" 2>/dev/null
DISPLAY="$KELVO_DISPLAY" xdotool type --delay 5 -- 'typed input'
DISPLAY="$KELVO_DISPLAY" xdotool key Return
check "typed keys reach the tool" test "$(page 'return !!(await wait(() => screen("kelvo").includes("GOT:typed input")))')" = true
shot aidock-agent-dark.png

stopped() {
  local got
  got="$(page 'const t = view().agents.kelvo; qa("#ai-actions .icon-btn")[1].click();
    await wait(() => t.exited && q("#ai-body .term-exit"));
    return [q(".term-exit span").textContent, qa(".term-exit button").map((b) => b.textContent), tab("Kelvo AI").classList.contains("running"), qa("#ai-actions .icon-btn").map((b) => b.title)]')"
  json_eq "$(node -p 'const g = JSON.parse(process.argv[1]); g[0] = g[0].replace(/\(exit \d+\)/, "(exit N)"); JSON.stringify(g)' "$got")" \
    '["Kelvo AI session ended (exit N). The output stays until you close it.",["Restart","Close"],false,["Restart","Close"]]'
}
check "Stop ends the tool and leaves its output under the exit bar" stopped
shot aidock-exited-dark.png
closed() {
  json_eq "$(page 'qa(".term-exit button")[1].click(); await frame(); return [view().agents.kelvo === undefined, !!btn("Start Kelvo AI"), qa("#ai-body .term-host").length]')" '[true,true,0]'
}
check "Close removes the terminal and shows the start view again" closed
check "Continue last session passes the tool's continue arguments first" \
  json_eq "$(page 'btn("Continue last session").click(); await wait(() => screen("kelvo").includes("FAKE-KELVO")); return view().agents.kelvo.args')" '["--continue","--model","m1","--a","--b"]'

# ---- tabs per project, remembered ----
check "a chosen tab is remembered for the project" \
  json_eq "$(page 'tab("Codex").click(); await wait(() => state.settings.ai_tabs); return [state.settings.ai_tabs[view().path], view().agents.kelvo.el.hidden, !!btn("Start Codex") && btn("Start Codex").disabled, q("#ai-body .warn").textContent]')" \
  '["codex",true,true,"`codex` is not on your PATH. Install the CLI and sign in from a terminal."]'

# ---- the installer runs in the tab's terminal and the list is checked again when it ends ----
installs() {
  page 'const core = await import("./js/aipanel-core.js"); const install = core.row("kelvo").install;
    core.row("kelvo").install = "echo INSTALL-$((6*7))";
    const before = api.aiProviders; let calls = 0;
    const list = (await before().catch(() => state.providers)).map((p) => (p.id === "kelvo" ? { ...p, available: false, detail: "`kelvo` is not installed." } : p));
    api.aiProviders = async () => { calls++; return list; };
    await refreshProviders(); calls = 0;
    tab("Kelvo AI").click(); await frame();
    const running = view().agents.kelvo; qa("#ai-actions .icon-btn")[1].click();
    await wait(() => running.exited && q(".term-exit")); qa(".term-exit button")[1].click(); await frame();
    const warn = q("#ai-body .warn").textContent;
    btn("Install Kelvo AI").click();
    const t = await wait(() => view().agents.kelvo && view().agents.kelvo.id !== null && view().agents.kelvo);
    const ran = !!(await wait(() => screen("kelvo").includes("INSTALL-42")));
    qa("#ai-actions .icon-btn")[1].click();
    await wait(() => t.exited && calls > 0 && q(".term-exit"));
    const got = [warn, t.program, t.args, ran, calls, !!q(".term-exit")];
    qa(".term-exit button")[1].click();
    core.row("kelvo").install = install; api.aiProviders = before; await refreshProviders();
    return got'
}
check "Install runs the install command in the tab's terminal; its end checks the tools again" \
  json_eq "$(installs)" '["`kelvo` is not installed.","sh",["-lc","echo INSTALL-$((6*7))"],true,1,true]'

# ---- Claude: the remembered session, then the session its title names ----
sessions_answer="$(answers ai_claude_sessions)"
if not_yet "$sessions_answer"; then
  kelvo_log "ai_claude_sessions: $sessions_answer; the session list is stood in for in the page"
  page 'api.aiClaudeSessions = async () => JSON.parse(JSON.stringify([
      { id: "s-1", name: "Fix parser", cwd: view().path, state: "done", started_at: 5 },
      { id: "s-2", name: "Other task", cwd: "/elsewhere", state: "done", started_at: 9 },
      { id: "s-3", name: "Other task", cwd: view().path + "/src", state: "running", started_at: 7 }])); return null' >/dev/null
fi
claude_attach() {
  json_eq "$(page 'tab("Claude").click(); const t = await wait(() => view().agents.claude && view().agents.claude.id !== null && view().agents.claude);
    await wait(() => screen("claude").includes("ATTACHED"));
    return [t.args, t.fleet, screen("claude").includes("ATTACHED s-1"), qa("#ai-actions .icon-btn").map((b) => b.title)]')" \
    '[["attach","s-1"],true,true,["Reload","Close. Background sessions keep running."]]'
}
check "the Claude tab goes straight back to the remembered session" claude_attach
follows() {
  json_eq "$(page 'const t = view().agents.claude; t.term.write("\x1b]0;✳ Other task\x07");
    await wait(() => state.settings.claude_sessions[view().path] === "s-3", 6000);
    const first = state.settings.claude_sessions[view().path];
    t.term.write("\x1b]0;3 waiting · claude agents\x07"); await frame();
    return [first, t.claudeName]')" '["s-3",null]'
}
check "a session named in the title is remembered, the one inside the project first" follows
forgets() {
  json_eq "$(page 'state.settings.claude_sessions = { [view().path]: "gone" }; qa("#ai-actions .icon-btn")[0].click();
    const t = await wait(() => view().agents.claude && view().agents.claude.args[0] === "agents" && view().agents.claude);
    return [t.args, view().path in state.settings.claude_sessions]')" '[["agents"],false]'
}
check "a remembered session no longer listed opens the agents page and is forgotten" forgets

# ---- chat ----
page 'const { openFile } = await import("./js/editor.js"); await openFile(view().path + "/readme.txt"); tab("OpenRouter").click(); await frame(); return null' >/dev/null
check "without a key the chat says how to start" \
  test "$(page 'return q("#ai-body .chat-empty").textContent')" = '"Add an OpenRouter API key in Settings to chat."'
refused() {
  json_eq "$(page 'const input = q(".chat-compose textarea"); input.value = "Hi"; input.dispatchEvent(new Event("input"));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    await frame(); const t = qa("#toasts .toast.error").map((x) => x.textContent);
    return [t.includes("Add an OpenRouter API key in Settings."), view().chat.messages.length]')" '[true,0]'
}
check "sending without a key is refused with a toast, nothing is sent" refused
page 'const { isModalOpen } = await import("./js/ui.js"); if (isModalOpen()) q("#overlay .modal-header .icon-btn").click();
  const list = await api.aiProviders().catch(() => state.providers);
  api.aiProviders = async () => list.map((p) => (p.id === "openrouter" ? { ...p, available: true, detail: "test/model" } : p));
  await refreshProviders(); tab("OpenRouter").click(); await frame(); return null' >/dev/null
check "with the service set up the chat offers the model and the project" \
  test "$(page 'return q("#ai-body .chat-empty").textContent')" = '"Ask test/model about dock. Attach the open file or a selection for context."'
check "the composer shows the open file box, the selection box and Send" \
  json_eq "$(page 'return [qa(".chat-attach").map((l) => l.textContent.trim()), qa(".chat-attach")[0].title.endsWith("/readme.txt"), qa(".chat-attach input").map((i) => i.checked), q(".chat-send").textContent, q(".chat-toolbar input").value]')" \
  '[["Open file (readme.txt)","Selection"],true,[true,false],"Send","test/model"]'

# A request the back end refuses (not built yet) or ends at once (no key stored): an error shows.
failed() {
  local got
  got="$(page 'const input = q(".chat-compose textarea"); input.value = "Why?"; input.dispatchEvent(new Event("input")); q(".chat-send").click();
    await wait(() => !view().chat.streamingId && q(".msg.error"));
    return [qa(".chat-messages .msg").map((m) => m.className), q(".msg.error").textContent, q(".chat-send").textContent, qa(".msg.cursor").length]')"
  json_eq "$got" '[["msg chat-msg user","msg chat-msg error"],"ai_openrouter_chat is not available yet","Send",0]' ||
    json_eq "$got" '[["msg chat-msg user","msg chat-msg error"],"Add an OpenRouter API key in Settings.","Send",0]' ||
    { echo "  got $got" >&2; return 1; }
}
check "a request that fails at once shows its error under the question, and Send is back" failed
shot aidock-chat-failed-dark.png

# A stand-in service: requests are recorded, replies come as real ai:delta / ai:done events
# emitted through the bridge's event channel.
page 'window.__sent = []; window.__cancelled = [];
  api.aiChat = async (id, model, messages) => { window.__sent.push({ id, model, messages }); return null; };
  api.aiCancel = async (id) => { window.__cancelled.push(id); return null; };
  window.__emit = (name, payload) => __KELVO__.event.emit(name, payload);
  q(".ai-actions .icon-btn").click(); await frame(); return null' >/dev/null
ask() {  # the question; prints the request id
  page 'const input = q(".chat-compose textarea"); input.value = '"$1"'; input.dispatchEvent(new Event("input"));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    await wait(() => window.__sent.length && view().chat.streamingId); return window.__sent[window.__sent.length - 1].id' | tr -d '"'
}
id1="$(ask '"  What is in this file?  "')"
request() {
  json_eq "$(page 'const r = window.__sent[0]; return [r.id === view().chat.streamingId, r.model, r.messages.length, r.messages[0].role, r.messages[0].content.includes("The project is \"dock\" at " + view().path + "."), Object.keys(r.messages[1]), r.messages[1].content]')" \
    '[true,"test/model",2,"system",true,["role","content"],"What is in this file?\n\nOpen file readme.txt:\n```\nhello from the open file\n\n```"]'
}
check "a question goes out with the system message and the open file as context" request
check "while it streams the button reads Stop, the reply shows a cursor, Enter sends nothing" \
  json_eq "$(page 'const input = q(".chat-compose textarea"); input.value = "again"; input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })); await frame();
    return [q(".chat-send").textContent, qa(".msg.assistant.cursor").length, window.__sent.length, q(".msg.user").textContent]')" \
  '["Stop",1,1,"What is in this file?"]'
page 'q(".chat-compose textarea").value = ""; q(".chat-compose textarea").dispatchEvent(new Event("input")); return null' >/dev/null
streamed() {
  json_eq "$(page '__emit("ai:delta", { id: "chat-unknown", text: "NOPE" });
    __emit("ai:delta", { id: "'"$id1"'", text: "It holds **one line**" });
    __emit("ai:delta", { id: "'"$id1"'", text: ":\n\n```txt\nhello from the open file\n```\n" });
    await wait(() => qa(".msg.assistant .md pre").length);
    const md = q(".msg.assistant .md");
    const grew = [md.querySelector("strong") && md.querySelector("strong").textContent, md.querySelector("pre code").textContent, qa(".msg.assistant pre [data-act]").map((b) => b.dataset.act)];
    __emit("ai:done", { id: "'"$id1"'", error: null });
    await wait(() => !view().chat.streamingId);
    return [...grew, q(".chat-send").textContent, qa(".msg.cursor").length, document.body.textContent.includes("NOPE")]')" \
    '["one line","hello from the open file",["copy","insert"],"Send",0,false]'
}
check "the reply streams in as Markdown with Copy and Insert on its code, and ends" streamed
inserted() {
  json_eq "$(page 'const { editorInstance } = await import("./js/editor.js"); const ed = editorInstance(); ed.setPosition({ lineNumber: 1, column: 1 });
    q(".msg.assistant pre [data-act=insert]").click(); await frame(); const got = ed.getModel().getValue().startsWith("hello from the open filehello");
    const { saveActive } = await import("./js/editor.js"); await saveActive(); return got')" 'true'
}
check "Insert puts the code block at the editor's cursor" inserted
shot aidock-chat-dark.png
check "Copy puts a code block on the clipboard" \
  test "$(page 'q(".msg.assistant pre [data-act=copy]").click(); return !!(await wait(() => qa("#toasts .toast").some((t) => t.textContent === "Copied."), 3000))')" = true
id6="$(ask '"A long answer"')"
follow() {
  json_eq "$(page 'const list = q(".chat-messages"); const lines = (n, w) => Array.from({ length: n }, (_, i) => w + " " + i).join("\n\n");
    __emit("ai:delta", { id: "'"$id6"'", text: lines(40, "line") });
    await wait(() => q(".msg.cursor") && q(".msg.cursor").textContent.includes("line 39"));
    const followed = list.scrollHeight - list.scrollTop - list.clientHeight <= 1;
    list.scrollTop = 0;
    __emit("ai:delta", { id: "'"$id6"'", text: "\n\n" + lines(20, "more") });
    await wait(() => q(".msg.cursor").textContent.includes("more 19"));
    const stayed = list.scrollTop;
    __emit("ai:done", { id: "'"$id6"'", error: null }); await wait(() => !view().chat.streamingId);
    return [followed, stayed]')" '[true,0]'
}
check "a streamed reply keeps the end in view, unless the reader scrolled up" follow

id2="$(ask '"And then?"')"
page '__emit("ai:delta", { id: "'"$id2"'", text: "Half an ans" }); await wait(() => q(".msg.cursor") && q(".msg.cursor").textContent.includes("Half")); return null' >/dev/null
shot aidock-chat-streaming-dark.png
partial() {
  json_eq "$(page '__emit("ai:done", { id: "'"$id2"'", error: "OpenRouter answered 502: Bad gateway" });
    await wait(() => !view().chat.streamingId);
    const r = window.__sent.find((x) => x.id === "'"$id2"'").messages; const shown = qa(".chat-messages .msg").slice(-2).map((m) => [m.className, m.textContent]);
    return [r.length, r.slice(1).map((m) => m.role), shown]')" \
    '[6,["user","assistant","user","assistant","user"],[["msg chat-msg assistant","Half an ans"],["msg chat-msg error","OpenRouter answered 502: Bad gateway"]]]'
}
check "a reply that fails midway keeps its text with the error after it; errors are not sent back" partial

page 'const m = q(".chat-toolbar input"); m.value = "  other/model  "; m.dispatchEvent(new Event("change")); return null' >/dev/null
id3="$(ask '"Stop me"')"
stop_keeps() {
  json_eq "$(page '__emit("ai:delta", { id: "'"$id3"'", text: "Partial" }); await wait(() => q(".msg.cursor") && q(".msg.cursor").textContent === "Partial");
    q(".chat-send").click(); await wait(() => window.__cancelled.length);
    const during = q(".chat-send").textContent;
    __emit("ai:done", { id: "'"$id3"'", error: null }); await wait(() => !view().chat.streamingId);
    return [window.__sent.find((x) => x.id === "'"$id3"'").model, state.settings.openrouter_model, window.__cancelled, during, q(".chat-send").textContent, qa(".chat-messages .msg").pop().textContent]')" \
    "[\"other/model\",\"other/model\",[\"$id3\"],\"Stop\",\"Send\",\"Partial\"]"
}
check "the model box is stored trimmed and used; Stop keeps the text and Send comes back" stop_keeps
id4="$(ask '"Cleared meanwhile"')"
cleared() {
  json_eq "$(page 'q(".ai-actions .icon-btn").click(); await frame();
    __emit("ai:delta", { id: "'"$id4"'", text: "ghost" });
    await new Promise((r) => setTimeout(r, 300));
    const during = [qa(".chat-messages .msg").length, q(".chat-send").textContent];
    __emit("ai:done", { id: "'"$id4"'", error: null }); await wait(() => !view().chat.streamingId);
    return [...during, qa(".chat-messages .msg").length, q(".chat-send").textContent, !!q(".chat-empty")]')" '[0,"Stop",0,"Send",true]'
}
check "clearing during a reply empties the list for good; Stop stays until the reply ends" cleared

# the conversation again, for the pictures of both themes
id5="$(ask '"Show me a loop in JS"')"
page '__emit("ai:delta", { id: "'"$id5"'", text: "Here is one:\n\n```js\nfor (let i = 0; i < 3; i++) {\n  console.log(i);\n}\n```\n\nIt prints **0**, **1** and **2**." });
  await wait(() => q(".msg.assistant pre")); __emit("ai:done", { id: "'"$id5"'", error: null }); await wait(() => !view().chat.streamingId); return null' >/dev/null
shot aidock-chat2-dark.png
page 'const { saveSettings } = await import("./js/state.js"); saveSettings({ theme: "light" }); await frame(); return null' >/dev/null
shot aidock-chat-light.png
page 'tab("Kelvo AI").click(); await frame(); return null' >/dev/null
shot aidock-agent-light.png
page 'tab("Grok").click(); await frame(); return null' >/dev/null
shot aidock-start-light.png
drawn() { [ "$(convert "$shots/aidock-chat-light.png" -format %k info:)" -gt 20 ]; }
check "a screenshot shows the window drawn" drawn

# ---- closing the window ends the agents ----
agent_pids="$(pgrep -f "$bin/" || true)"
check "the agent tools were running before the close" test -n "$agent_pids"
kelvo_close
kelvo_wait_exit 15
check "closing the window ends the program with status 0" test "${KELVO_EXIT:-none}" = 0
check "no agent tool is left running" kelvo_all_gone 3 $agent_pids
kelvo_finish
