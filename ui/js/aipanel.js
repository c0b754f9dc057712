// The AI dock on the right: one tab per assistant. The agent tools run as their own programs in
// a terminal inside the active project; OpenRouter is the chat view of chat.js. Each project
// keeps its tab, its agent terminals and, for Claude Code, the session it last worked in.
import { api, listen } from './api.js';
import { state, on, view, saveSettings, refreshProviders, provider } from './state.js';
import { $, el, basename, confirmDialog, formatError, toast } from './ui.js';
import { Term } from './terminal.js';
import { openSettings } from './settings.js';
import { bindChat, handleDelta, handleDone, renderChat } from './chat.js';
import {
  CLAUDE_BLURB, PROVIDERS, agentArgs, commandPreview, currentTabOf, exitText, isAgentsTitle, pickSession,
  platformOf, row, sessionName, tabClasses, withEntry,
} from './aipanel-core.js';

const PLATFORM = platformOf(typeof navigator !== 'undefined' ? navigator.platform : '');
const SESSION_RETRY_MS = 2000;

let tabsEl = null;
let actionsEl = null;
let bodyEl = null;

export function initAiPanel() {
  tabsEl = $('#ai-tabs');
  actionsEl = $('#ai-actions');
  bodyEl = $('#ai-body');
  bindChat({ redrawBody: renderBody, currentTab });
  listen('ai:delta', handleDelta).catch((err) => console.warn('ai:delta', err));
  listen('ai:done', handleDone).catch((err) => console.warn('ai:done', err));
  on('providers', () => {
    const v = view();
    // a Claude Code found for the first time opens at once; a check from the settings keeps the focus
    if (v && !v.claudeStarted && currentTab() === 'claude') renderAll();
    else renderTabs();
  });
  on('project', () => renderAll());
  renderAll();
}

export function isAiDockOpen() {
  return !$('#ai-dock').classList.contains('collapsed');
}

export function toggleAiDock(force) {
  const open = force === undefined ? !isAiDockOpen() : !!force;
  $('#ai-dock').classList.toggle('collapsed', !open);
  $('#gutter-ai').hidden = !open;
  $('#btn-toggle-ai').classList.toggle('active', open);
  window.dispatchEvent(new Event('resize'));
  if (open) renderAll();
}

export function renderAll() {
  renderTabs();
  renderBody();
}

function currentTab() {
  return currentTabOf(view(), state.settings);
}

function rememberTab(path, id) {
  const next = withEntry(state.settings.ai_tabs, path, id);
  if (next) saveSettings({ ai_tabs: next });
}

function rememberClaude(path, id) {
  const next = withEntry(state.settings.claude_sessions, path, id);
  if (next) saveSettings({ claude_sessions: next });
}

// Whether a project's tab is the one on screen now.
function shown(v, id) {
  return v.path === state.project && currentTab() === id;
}

function renderTabs() {
  if (!tabsEl) return;
  tabsEl.replaceChildren();
  const v = view();
  const current = currentTab();
  for (const r of PROVIDERS) {
    const record = provider(r.id);
    const term = v ? v.agents[r.id] : null;
    const classes = ['ai-tab', ...tabClasses(r.id, current, term, record)].join(' ');
    tabsEl.append(el('button', {
      class: classes, type: 'button', title: record ? record.detail : '',
      onclick: () => {
        const active = view();
        if (!active) return;
        active.aiTab = r.id;
        rememberTab(active.path, r.id);
        renderAll();
      },
    }, [el('span', { class: 'dot' }), el('span', { text: r.name })]));
  }
}

function startView(children) {
  const node = el('div', { class: 'ai-view ai-start' }, children);
  bodyEl.append(node);
  return node;
}

function renderBody() {
  if (!bodyEl) return;
  actionsEl.replaceChildren();
  const v = view();
  const current = currentTab();
  for (const other of state.views.values()) {
    for (const [id, term] of Object.entries(other.agents)) term.el.hidden = !(other === v && id === current);
  }
  for (const node of bodyEl.querySelectorAll('.ai-view')) node.remove();

  if (!v) {
    startView([el('h2', { text: 'AI' }), el('p', { text: 'Open a project to work with Claude, Codex, Grok or OpenRouter.' })]);
    return;
  }
  const r = row(current);
  if (r.id === 'openrouter') {
    renderChat(v);
    return;
  }
  const term = v.agents[r.id];
  if (term) {
    renderAgent(v, r, term);
    return;
  }
  const record = provider(r.id) || { available: false, detail: '' };
  if (r.id === 'claude' && record.available && !v.claudeStarted) {
    openClaude(v);
    return;
  }
  if (r.id === 'claude' && v.claudeOpening) {
    startView([el('p', { text: 'Opening Claude…' })]);
    return;
  }
  renderStart(v, r, record);
}

function iconButton(text, title, onclick) {
  return el('button', { class: 'icon-btn', type: 'button', title, onclick }, text);
}

function renderAgent(v, r, term) {
  const restart = () => (term.fleet ? openClaude(v) : startAgent(r, [], v));
  const close = () => closeAgent(v, r.id);
  actionsEl.append(
    iconButton('↻', term.fleet ? 'Reload' : 'Restart', async () => {
      if (!term.exited && !term.fleet) {
        const ok = await confirmDialog('Restart ' + r.name + '?', 'The running session is stopped.', { ok: 'Restart' });
        if (!ok) return;
      }
      restart();
    }),
    iconButton('×', term.exited ? 'Close' : term.fleet ? 'Close. Background sessions keep running.' : 'Stop', () => {
      if (term.exited) close();
      else term.kill();
    }),
  );
  if (term.exitBar) term.exitBar.remove();
  term.exitBar = null;
  if (term.exited) {
    term.exitBar = el('div', { class: 'term-exit' }, [
      el('span', { text: exitText(r.name, term.exitCode) }),
      el('button', { class: 'btn', type: 'button', onclick: restart }, 'Restart'),
      el('button', { class: 'btn', type: 'button', onclick: close }, 'Close'),
    ]);
    term.el.append(term.exitBar);
  } else {
    requestAnimationFrame(() => {
      if (!term.disposed && !term.el.hidden) term.focus();
    });
  }
}

function renderStart(v, r, record) {
  const children = [el('h2', { text: r.name }), el('p', { text: r.id === 'claude' ? CLAUDE_BLURB : r.blurb })];
  if (record.available) {
    children.push(el('code', { class: 'ai-command', text: commandPreview(r, basename(v.path), state.settings) }));
  } else {
    children.push(el('p', { class: 'warn', text: record.detail || providersProblem(r) }));
  }
  const off = !record.available;
  const buttons = [];
  if (r.id === 'claude') {
    buttons.push(el('button', { class: 'btn primary', type: 'button', disabled: off, onclick: () => openClaude(v, { list: true }) }, 'Open agents'));
    buttons.push(el('button', { class: 'btn', type: 'button', disabled: off, onclick: () => startAgent(r, [], v) }, 'New session'));
  } else {
    buttons.push(el('button', { class: 'btn primary', type: 'button', disabled: off, onclick: () => startAgent(r, [], v) }, 'Start ' + r.name));
  }
  buttons.push(el('button', { class: 'btn', type: 'button', disabled: off, onclick: () => startAgent(r, r.continueArgs, v) }, 'Continue last session'));
  buttons.push(el('button', { class: 'btn', type: 'button', onclick: () => openSettings('providers') }, 'Settings'));
  if (off) {
    if (r.install || r.installUrl) {
      buttons.push(el('button', { class: 'btn primary', type: 'button', onclick: () => installCli(r, v) }, 'Install ' + r.name));
    }
    buttons.push(el('button', { class: 'btn', type: 'button', onclick: checkAgain }, 'Check again'));
  }
  children.push(el('div', { class: 'ai-buttons' }, buttons));
  startView(children);
}

// Shown when the provider list itself could not be had, so a tab never shows an empty warning.
function providersProblem(r) {
  if (state.providersError !== undefined && state.providersError !== null) {
    return 'The AI providers could not be checked: ' + formatError(state.providersError);
  }
  return state.providers.length ? r.name + ' is not in the provider list.' : 'Checking for the tool…';
}

// Asked for from the start view itself, so the view is drawn again with what was found.
function checkAgain() {
  refreshProviders().then(
    () => renderAll(),
    (err) => {
      toast(formatError(err), 'error');
      renderAll();
    },
  );
}

// Where an agent's terminal is shown once made: in the dock when its project is active.
function place(v, r, term) {
  v.agents[r.id] = term;
  if (v.path === state.project) renderAll();
  else term.el.hidden = true;
  term.start().then(
    () => {
      if (!term.disposed && shown(v, r.id)) term.focus();
    },
    () => {
      // the terminal shows why; the tab's dot and the exit bar follow now
      if (!term.disposed && v.path === state.project) renderAll();
    },
  );
}

function dropAgent(v, id) {
  const old = v.agents[id];
  if (old) old.dispose();
  delete v.agents[id];
}

// A dock terminal for a provider's tab, replacing the one there; `fleet` marks the Claude agents
// page and the sessions attached from it, whose titles tell which session is open.
function agentTerm(v, r, program, args, { fleet = false, afterExit = (done) => done() } = {}) {
  dropAgent(v, r.id);
  const term = new Term({ cwd: v.path, program, args, host: bodyEl, onExit: null });
  term.fleet = fleet;
  term.exitCode = null;
  term.exitBar = null;
  term.claudeName = null;
  term.onExit = (code) => {
    term.exitCode = code === undefined ? null : code;
    afterExit(() => {
      if (v.agents[r.id] !== term) return;
      if (shown(v, r.id)) renderAll();
      else if (v.path === state.project) renderTabs();
    });
  };
  if (fleet) term.onTitle = (title) => followClaudeTitle(v, term, title);
  place(v, r, term);
}

function startAgent(r, leadArgs = [], v = view(), { fleet = false, exact = false } = {}) {
  if (!v) return;
  agentTerm(v, r, r.cli, agentArgs(r, leadArgs, state.settings, exact), { fleet });
}

function closeAgent(v, id) {
  dropAgent(v, id);
  renderAll();
}

function installCli(r, v = view()) {
  if (!v) return;
  if (PLATFORM !== 'linux' || !r.install) {
    if (r.installUrl) api.openExternal(r.installUrl).catch(() => {});
    return;
  }
  // once it ends, the tab shows whether the tool is there now
  agentTerm(v, r, 'sh', ['-lc', r.install], { afterExit: (done) => refreshProviders().then(done, done) });
}

async function openClaude(v, { list = false } = {}) {
  v.claudeStarted = true;
  v.claudeOpening = true;
  if (v.path === state.project) renderAll();
  let lead = ['agents'];
  const remembered = !list && state.settings.claude_sessions ? state.settings.claude_sessions[v.path] : null;
  if (remembered) {
    try {
      const sessions = await api.aiClaudeSessions();
      if (Array.isArray(sessions) && sessions.some((s) => s && s.id === remembered)) lead = ['attach', remembered];
      else rememberClaude(v.path, null);
    } catch {
      // no list: the agents page opens and the memory stays for next time
    }
  }
  v.claudeOpening = false;
  startAgent(row('claude'), lead, v, { fleet: true, exact: lead[0] === 'attach' });
}

async function followClaudeTitle(v, term, title) {
  if (isAgentsTitle(title)) {
    term.claudeName = null;
    return;
  }
  const name = sessionName(title);
  if (!name || name === term.claudeName) return;
  term.claudeName = name;
  for (let attempt = 0; attempt < 2; attempt++) {
    if (attempt) await new Promise((resolve) => setTimeout(resolve, SESSION_RETRY_MS));
    let sessions;
    try {
      sessions = await api.aiClaudeSessions();
    } catch {
      sessions = [];
    }
    if (term.claudeName !== name) return;
    const found = pickSession(sessions, name, v.path);
    if (found) {
      rememberClaude(v.path, found.id);
      return;
    }
  }
}
