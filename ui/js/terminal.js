// Terminals in the page: `Term`, one xterm.js view bound to one back-end pseudo-terminal (the
// shell panel and the AI dock both use it), and the bottom shell panel with its tabs per project.
import { Terminal } from '../vendor/xterm/xterm.mjs';
import { FitAddon } from '../vendor/xterm/addon-fit.mjs';
import { WebLinksAddon } from '../vendor/xterm/addon-web-links.mjs';
import { api, listen } from './api.js';
import { state, on, view } from './state.js';
import { $, el, formatError, toast } from './ui.js';
import { CSI_HANDLERS, makeKeyFilter } from './termkeys.js';
import {
  EarlyEvents,
  OutputPacer,
  TERMINAL_FONT,
  activeAfterClose,
  decodeBase64,
  shellName,
  terminalFontSize,
  themeFor,
} from './termcore.js';

// Back-end terminal id -> the Term that owns it, from a successful start until its exit or
// disposal.
const sessions = new Map();
const early = new EarlyEvents();
// Terms whose pty_spawn has not answered yet: events for ids nobody owns are held only then.
let pendingStarts = 0;

function onPtyData(payload) {
  if (!payload) return;
  const term = sessions.get(payload.id);
  if (term) term.write(decodeBase64(payload.data || ''));
  else if (pendingStarts > 0) early.hold('data', payload);
}

function onPtyExit(payload) {
  if (!payload) return;
  const term = sessions.get(payload.id);
  if (term) term.handleExit(payload.code);
  else if (pendingStarts > 0) early.hold('exit', payload);
}

export class Term {
  constructor({ cwd, program = null, args = [], host, onExit, onTitle = null }) {
    this.cwd = cwd;
    this.program = program;
    this.args = args || [];
    this.host = host;
    this.onExit = onExit;
    this.onTitle = onTitle;
    this.title = '';
    this.id = null;
    this.exited = false;
    this.disposed = false;
    this.kittyStack = [];
    this.modifyOtherKeys = 0;

    this.el = el('div', { class: 'term-host' });
    host.append(this.el);

    const settings = state.settings || {};
    this.term = new Terminal({
      fontFamily: TERMINAL_FONT,
      fontSize: terminalFontSize(settings.font_size),
      lineHeight: 1.2,
      cursorBlink: true,
      allowProposedApi: true,
      macOptionIsMeta: true,
      scrollback: 8000,
      theme: themeFor(document.body.dataset.theme),
    });
    this.fit = new FitAddon();
    this.term.loadAddon(this.fit);
    this.term.loadAddon(new WebLinksAddon((_event, uri) => {
      api.openExternal(uri).catch(() => {});
    }));
    this.term.open(this.el);

    // output goes in paced, so a flood never overruns xterm.js's own buffer
    this.pacer = new OutputPacer((bytes, done) => this.term.write(bytes, done));

    for (const [id, handler] of CSI_HANDLERS) {
      this.term.parser.registerCsiHandler(id, (params) => {
        const reply = handler(this, params);
        if (reply) this.send(reply);
        return true;
      });
    }
    this.term.attachCustomKeyEventHandler(makeKeyFilter(this, (text) => this.send(text)));

    this.term.onTitleChange((title) => {
      this.title = title;
      if (this.onTitle) this.onTitle(title);
    });
    this.term.onData((data) => this.send(data));
    this.term.onResize(({ cols, rows }) => {
      if (this.live()) api.ptyResize(this.id, cols, rows).catch(() => {});
    });
    this.unsubTheme = on('theme', (theme) => {
      this.term.options.theme = themeFor(theme);
    });
    this.observer = new ResizeObserver(() => this.fitNow());
    this.observer.observe(this.el);
  }

  live() {
    return this.id !== null && !this.exited;
  }

  // Input for the program (typed keys, protocol replies); nothing goes to a terminal that never
  // started or has ended.
  send(text) {
    if (this.live()) api.ptyWrite(this.id, text).catch(() => {});
  }

  async start() {
    this.fitNow();
    const { cols, rows } = this.term;
    pendingStarts++;
    let id;
    try {
      id = await api.ptySpawn(this.cwd, this.program, this.args, cols, rows);
    } catch (err) {
      const text = formatError(err);
      this.term.writeln(`\x1b[31m${text}\x1b[0m`);
      this.exited = true;
      api.log('error', `pty spawn failed: ${text}`);
      throw err;
    } finally {
      pendingStarts--;
    }
    if (this.disposed) {
      // disposed while starting: the terminal is nobody's
      api.ptyKill(id).catch(() => {});
      early.claim(id);
      return this;
    }
    this.id = id;
    sessions.set(id, this);
    api.log('info', `pty ${id} started cols=${cols} rows=${rows}`);
    for (const { kind, payload } of early.claim(id)) {
      if (kind === 'data') this.write(decodeBase64(payload.data || ''));
      else this.handleExit(payload.code);
    }
    return this;
  }

  fitNow() {
    if (!this.el.isConnected || !this.el.offsetWidth || !this.el.offsetHeight) return;
    try {
      this.fit.fit();
    } catch {
      // a terminal not laid out yet keeps its size
    }
  }

  write(bytes) {
    this.pacer.push(bytes);
  }

  handleExit(code) {
    if (this.exited) return;
    this.exited = true;
    if (this.id !== null) sessions.delete(this.id);
    if (this.onExit) this.onExit(code);
  }

  focus() {
    this.fitNow();
    this.term.focus();
  }

  async kill() {
    if (this.live()) {
      try {
        await api.ptyKill(this.id);
      } catch {
        // the terminal may have ended meanwhile
      }
    }
  }

  dispose() {
    if (this.disposed) return;
    this.disposed = true;
    this.kill();
    this.unsubTheme();
    this.observer.disconnect();
    this.pacer.close();
    this.term.dispose();
    this.el.remove();
    if (this.id !== null) sessions.delete(this.id);
  }
}

// ---- the bottom shell panel ----

export function initTerminals() {
  listen('pty:data', onPtyData);
  listen('pty:exit', onPtyExit);
  initShellPanel();
}

function initShellPanel() {
  $('#btn-new-terminal').addEventListener('click', () => newShell());
  $('#btn-close-terminal-panel').addEventListener('click', () => toggleTerminalPanel(false));
}

export function isTerminalPanelOpen() {
  return !$('#terminal-panel').hidden;
}

export function toggleTerminalPanel(force) {
  const open = force === undefined ? !isTerminalPanelOpen() : !!force;
  $('#terminal-panel').hidden = !open;
  $('#gutter-terminal').hidden = !open;
  $('#btn-toggle-terminal').classList.toggle('active', open);
  if (open) {
    const v = view();
    if (v && !v.shells.length) newShell();
    else showActiveShell();
  }
  window.dispatchEvent(new Event('resize'));
}

export function newShell() {
  const v = view();
  if (!v) {
    toast('Open a project first.');
    return;
  }
  const title = `${shellName(state.info)} ${v.shells.length + 1}`;
  const shell = { title, term: null };
  shell.term = new Term({
    cwd: v.path,
    host: $('#terminal-body'),
    onExit: () => closeShell(v, shell),
  });
  v.shells.push(shell);
  v.activeShell = shell;
  if (!isTerminalPanelOpen()) toggleTerminalPanel(true);
  renderShellTabs();
  showActiveShell();
  shell.term.start().then(
    () => {
      if (v.activeShell === shell && !shell.term.disposed) shell.term.focus();
    },
    () => {},
  );
  return shell;
}

function closeShell(v, shell) {
  const index = v.shells.indexOf(shell);
  if (index < 0) return;
  v.shells.splice(index, 1);
  shell.term.dispose();
  if (v.activeShell === shell) v.activeShell = activeAfterClose(v.shells, index);
  if (v.path === state.project) {
    renderShellTabs();
    showActiveShell();
  }
}

export function renderShellTabs() {
  const tabs = $('#terminal-tabs');
  tabs.textContent = '';
  const v = view();
  if (!v) return;
  for (const shell of v.shells) {
    const close = el('span', { class: 'icon-btn sm', title: 'Close' }, '×');
    close.addEventListener('click', (ev) => {
      ev.stopPropagation();
      closeShell(v, shell);
    });
    const tab = el('button', { class: 'terminal-tab' + (shell === v.activeShell ? ' active' : ''), type: 'button' }, [
      el('span', {}, shell.title),
      close,
    ]);
    tab.addEventListener('click', () => {
      v.activeShell = shell;
      renderShellTabs();
      showActiveShell();
    });
    tabs.append(tab);
  }
}

export function showActiveShell() {
  const v = view();
  const active = v ? v.activeShell : null;
  for (const other of state.views.values()) {
    for (const shell of other.shells) shell.term.el.hidden = shell !== active;
  }
  if (active && isTerminalPanelOpen()) {
    requestAnimationFrame(() => {
      if (!active.term.disposed) active.term.focus();
    });
  }
}

export function switchProjectTerminals() {
  renderShellTabs();
  showActiveShell();
}
