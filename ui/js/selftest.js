// The self-test: with KELVO_IDE_SELFTEST set, boot runs selfTest() last. It drives the main roads
// of the running page on the project boot opened and writes what it observes, one "selftest" log
// line each, ending with "DONE". It asserts nothing; a person or a script reads the lines.
import { api, listen } from './api.js';
import { state, view, saveSettings } from './state.js';
import { $, $$, formatError } from './ui.js';
import { openFile, closeTab } from './editor.js';
import { newShell } from './terminal.js';
import { refreshGit } from './gitpanel.js';
import { decodeBase64 } from './termcore.js';
import { selftestLines as lines } from './selftest-core.js';

const log = (text) => api.log('selftest', text);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shown = (node) => !!node && !node.hidden && node.getClientRects().length > 0;
const size = (w, h) => Math.round(w) + 'x' + Math.round(h);
const utf8 = new TextDecoder();

// Polls `test` every 100 ms until it gives a value other than undefined or `ms` pass.
async function waitFor(test, ms) {
  const until = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value !== undefined) return value;
    if (Date.now() >= until) return undefined;
    await sleep(100);
  }
}

export async function selfTest() {
  const v = view();
  if (!v) {
    log('no project');
    return;
  }

  // explorer and editor
  const rows = $$('#file-tree .tree-row');
  log('tree rows=' + rows.length);
  const fileRow = rows.find((row) => row.dataset.dir === '0');
  if (fileRow) {
    const path = fileRow.dataset.path;
    const tab = await openFile(path);
    await sleep(500);
    const model = tab && tab.model;
    log(lines.opened(path, model ? model.getLineCount() : null, model ? model.getLanguageId() : '', shown($('#editor'))));
  }

  // git status of the view and the source-control list
  const status = v.git;
  log(lines.git(status));
  log('git rows rendered=' + $$('#git-panel .git-row').length);
  if (status) log('git entries ' + JSON.stringify(lines.entries(status)));

  const changeRow = $('#git-panel .git-row');
  if (changeRow) await diffView(v, changeRow);

  await terminalRoundTrip();

  const walked = await api.walk(v.path);
  log('walk files=' + walked.length);
  const hits = await api.search(v.path, 'Kelvo', {}, {});
  log('search hits=' + hits.length);

  await oneShotCompletion(v);
  await programTerminal(v);

  const started = performance.now();
  await refreshGit();
  log('git refresh ms=' + Math.round(performance.now() - started));
  const projects = (state.settings && state.settings.projects) || [];
  const read = projects.filter((p) => state.views.has(p.path) && state.views.get(p.path).git).length;
  log('background git read=' + read + '/' + projects.length + ' counts shown=' + $$('#projects-list .project-changes').length);

  await claudeTab(v);
  log('DONE');
}

async function diffView(v, row) {
  row.click();
  await sleep(2500);
  const monaco = state.monaco;
  const diff = monaco && monaco.editor.getDiffEditors ? monaco.editor.getDiffEditors()[0] : null;
  const host = $('#diff-editor');
  const changes = diff ? diff.getLineChanges() : null;
  const visible = diff ? diff.getModifiedEditor().getVisibleRanges().length : -1;
  log('diff tab open=' + shown(host) + ' lineChanges=' + (changes ? changes.length : 'null (not computed)') +
    ' visibleRanges=' + visible + ' tabs=' + v.tabs.length);

  const hostBox = host.getBoundingClientRect();
  const root = diff ? diff.getContainerDomNode() : null;
  const rootBox = root && host.contains(root) ? root.getBoundingClientRect() : null;
  const layoutOf = (editor) => {
    if (!editor) return 'none';
    const info = editor.getLayoutInfo();
    return size(info.width, info.height);
  };
  const viewLines = $$('.view-line', host);
  const original = diff ? diff.getOriginalEditor() : null;
  const inline = !!original && original.getLayoutInfo().width === 0;
  log('diff sizes host=' + size(hostBox.width, hostBox.height) +
    ' root=' + (rootBox ? size(rootBox.width, rootBox.height) : 'none') +
    ' modified=' + layoutOf(diff && diff.getModifiedEditor()) + ' original=' + layoutOf(original) +
    ' viewLines=' + viewLines.length + ' firstLine=' + JSON.stringify(viewLines.length ? viewLines[0].textContent : '') +
    ' inline=' + inline);

  const diffTab = v.tabs.find((t) => t.kind === 'diff');
  if (diffTab) {
    try {
      await closeTab(diffTab.id);
      log('diff tab closed cleanly tabs=' + v.tabs.length);
    } catch (err) {
      log('diff close threw ' + formatError(err));
    }
  }
}

async function terminalRoundTrip() {
  const shell = newShell();
  if (!shell) throw new Error('no shell could be opened');
  const term = shell.term;
  await waitFor(() => (term.id !== null || term.exited ? true : undefined), 8000);
  const startedAt = Date.now();
  let buffer = '';
  const write = term.write.bind(term);
  term.write = (bytes) => {
    buffer += utf8.decode(bytes, { stream: true });
    write(bytes);
  };

  await sleep(1500);
  term.send("echo KELVO_$((40+2)) agentvars=$(env | grep -c '^CLAUDE')\n");
  const echoed = await waitFor(
    () => (buffer.includes('KELVO_42') ? buffer.slice(-160) : undefined),
    Math.max(0, 8000 - (Date.now() - startedAt)),
  );
  log('terminal echo=' + JSON.stringify(echoed === undefined ? false : echoed) + ' cols=' + term.term.cols + ' rows=' + term.term.rows);

  // the keyboard protocol answers of the widget, read by a small raw-mode script
  buffer = '';
  term.send('python3 -c "' + lines.keyProbeScript() + '"\n');
  const pressShiftEnter = () => {
    const input = term.term.textarea;
    const event = new KeyboardEvent('keydown', {
      key: 'Enter', code: 'Enter', keyCode: 13, which: 13, shiftKey: true, bubbles: true, cancelable: true,
    });
    if (event.keyCode !== 13) Object.defineProperty(event, 'keyCode', { get: () => 13 });
    input.dispatchEvent(event);
  };
  let pressed = 0;
  const probe = await waitFor(() => {
    if (pressed === 0 && buffer.includes('READY1\r')) {
      pressed = 1;
      pressShiftEnter();
    } else if (pressed === 1 && buffer.includes('READY2\r')) {
      pressed = 2;
      pressShiftEnter();
    }
    const m = /KEYPROBE ([^\r\n]*)[\r\n]/.exec(buffer);
    return m ? m[1] : undefined;
  }, 9000);
  log('keys ' + (probe === undefined ? 'timeout ' + JSON.stringify(buffer.slice(-200)) : probe));
}

async function oneShotCompletion(v) {
  const cli = state.providers.find((p) => p.available && p.kind === 'cli');
  if (!cli) return;
  const started = performance.now();
  try {
    const out = await api.aiComplete(cli.id, 'Reply with exactly the word PONG and nothing else.', v.path, null);
    log('complete ' + cli.id + ' ms=' + Math.round(performance.now() - started) + ' out=' + JSON.stringify(String(out).slice(0, 80)));
  } catch (err) {
    log('complete ' + cli.id + ' error=' + formatError(err));
  }
}

async function programTerminal(v) {
  let id = null;
  let output = '';
  let exited = false;
  const early = [];  // events that arrive before the spawn has answered with the id
  const take = (kind, payload) => {
    if (!payload || payload.id !== id) return;
    if (kind === 'data') output += utf8.decode(decodeBase64(payload.data || ''), { stream: true });
    else exited = true;
  };
  const onEvent = (kind) => (payload) => (id === null ? early.push([kind, payload]) : take(kind, payload));
  const stops = await Promise.all([listen('pty:data', onEvent('data')), listen('pty:exit', onEvent('exit'))]);
  try {
    id = await api.ptySpawn(v.path, 'true', [], 80, 24);
    for (const [kind, payload] of early) take(kind, payload);
    await sleep(4000);
  } finally {
    for (const stop of stops) if (typeof stop === 'function') stop();
  }
  log('agent shell sawExitNote=' + output.includes('exited with status 0') + ' shellStillOpen=' + !exited);
  await sleep(500);
  await api.ptyKill(id).catch(() => {});
}

async function claudeTab(v) {
  const agent = v.agents && v.agents.claude;
  if (!agent) {
    log('claude tab not started');
    return;
  }
  log('claude tab ' + agent.program + ' ' + (agent.args || []).join(' ') + ' fleet=' + !!agent.fleet + ' title=' + JSON.stringify(agent.title || ''));
  if (!agent.fleet) return;

  const kept = { ...((state.settings && state.settings.claude_sessions) || {}) };
  let sessions = [];
  try {
    sessions = await api.aiClaudeSessions();
  } catch (err) {
    log('claude sessions error=' + formatError(err));
  }
  const target = lines.claudeTarget(sessions);
  log('claude sessions=' + sessions.length + ' target=' + (target ? target.id + ' ' + JSON.stringify(target.name) : 'none'));
  if (!target) return;

  // as if the session had named its terminal
  agent.write(new TextEncoder().encode('\x1b]0;' + target.name + '\x07'));
  await sleep(1500);
  log('claude remembered=' + ((state.settings.claude_sessions || {})[v.path] || null) + ' expected=' + target.id);
  const reload = () => {
    const button = $('#ai-actions button');
    if (button) button.click();
  };
  reload();
  await sleep(2500);
  log('claude reopened ' + ((v.agents.claude && v.agents.claude.args) || []).join(' '));
  saveSettings({ claude_sessions: kept });
  reload();
  await sleep(2500);
  log('claude restored ' + ((v.agents.claude && v.agents.claude.args) || []).join(' '));
}
