import { test, mock } from 'node:test';
import assert from 'node:assert/strict';

// A fake window bridge that records every call; installed before the modules load.
const calls = [];
const answers = {};
globalThis.__KELVO__ = {
  invoke(cmd, args) {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    const a = answers[cmd];
    if (a instanceof Error) return Promise.reject(a.message);
    return Promise.resolve(typeof a === 'function' ? a(args) : a ?? null);
  },
  listen(name, cb) {
    (globalThis.__listeners ||= {})[name] = cb;
    return Promise.resolve(() => {});
  },
};
const { api, invoke, onDragDrop } = await import('../js/api.js');
const { state, on, emit, saveSettings, loadSettings, view, projectName, commitInstructions, SAVE_DELAY_MS } =
  await import('../js/state.js');

const take = () => calls.splice(0, calls.length);

test('bridge methods send exactly their argument objects', async () => {
  take();
  const cases = [
    [() => invoke('app_info'), 'app_info', {}],
    [() => api.aiComplete('claude', 'p', '/r', ''), 'ai_complete', { provider: 'claude', prompt: 'p', cwd: '/r', model: null }],
    [() => api.aiComplete('claude', 'p', '/r', undefined), 'ai_complete', { provider: 'claude', prompt: 'p', cwd: '/r', model: null }],
    [() => api.gitCommit('/r', 'msg'), 'git_commit', { repo: '/r', message: 'msg', amend: false }],
    [() => api.gitCheckout('/r', 'b', 1), 'git_checkout', { repo: '/r', name: 'b', create: true }],
    [() => api.create('/r/a', true), 'fs_create', { path: '/r/a', isDir: true }],
    [() => api.rename('/a', '/b'), 'fs_rename', { from: '/a', to: '/b' }],
    [() => api.remove('/a'), 'fs_delete', { path: '/a' }],
    [() => api.search('/r', 'q', { case: true, regex: false }, {}), 'fs_search', { root: '/r', query: 'q', options: { case: true, regex: false }, unsaved: {} }],
    [() => api.replace({ root: '/r' }), 'fs_replace', { request: { root: '/r' } }],
    [() => api.ptySpawn('/r', null, [], 80, 24), 'pty_spawn', { cwd: '/r', program: null, args: [], cols: 80, rows: 24 }],
    [() => api.aiModels(), 'ai_openrouter_models', {}],
    [() => api.log('info', { a: 1 }), 'ui_log', { level: 'info', message: '[object Object]' }],
  ];
  for (const [call, cmd, args] of cases) {
    await call();
    assert.deepEqual(take(), [{ cmd, args }], cmd);
  }
  assert.equal(Object.keys(api).length, 49);
});

test('log never rejects; other calls pass the error text through', async () => {
  answers.ui_log = new Error('bridge down');
  answers.fs_read = new Error('fs_read: nope');
  assert.equal(await api.log('info', 'x'), undefined);
  await assert.rejects(api.read('/x'), (e) => e === 'fs_read: nope');
  delete answers.ui_log;
  delete answers.fs_read;
});

test('drop handler gets the paths, or an empty list', async () => {
  const got = [];
  await onDragDrop((paths) => got.push(paths));
  const cb = Object.entries(globalThis.__listeners).find(([n]) => n.includes('drop'))[1];
  cb({ payload: { paths: ['/a', '/b'] } });
  cb({ payload: {} });
  cb({});
  assert.deepEqual(got, [['/a', '/b'], [], []]);
});

test('bus delivers in order, unsubscribes, and survives a throwing handler', () => {
  const seen = [];
  const off1 = on('t', (d) => seen.push(['a', d]));
  on('t', () => { throw new Error('handler failed'); });
  on('t', (d) => seen.push(['c', d]));
  const errors = [];
  const prior = globalThis.setTimeout;
  globalThis.setTimeout = (fn) => { try { fn(); } catch (e) { errors.push(e.message); } };
  try {
    emit('t', 1);
    off1();
    emit('t', 2);
  } finally {
    globalThis.setTimeout = prior;
  }
  assert.deepEqual(seen, [['a', 1], ['c', 1], ['c', 2]]);
  assert.deepEqual(errors, ['handler failed', 'handler failed']);
  emit('nobody-listens', 0);
});

test('settings: one save 150 ms after the last of a burst, holding every change', async () => {
  answers.settings_load = { theme: 'dark', font_size: 13, projects: [] };
  answers.default_commit_instructions = new Error('x');
  await loadSettings();
  assert.equal(state.defaultCommitInstructions, '');
  take();
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const announced = [];
    const off = on('settings', (s) => announced.push(s.font_size));
    saveSettings({ font_size: 14 });
    mock.timers.tick(50);
    saveSettings({ tab_size: 2 });
    mock.timers.tick(50);
    state.settings.word_wrap = true;
    saveSettings();
    mock.timers.tick(SAVE_DELAY_MS - 1);
    assert.equal(calls.length, 0);
    assert.deepEqual(announced, [14, 14, 14]);
    // a change between scheduling and firing goes out with the save
    state.settings.theme = 'light';
    mock.timers.tick(1);
    off();
  } finally {
    mock.timers.reset();
  }
  await Promise.resolve();
  const sent = take();
  assert.equal(sent.length, 1);
  assert.equal(sent[0].cmd, 'settings_save');
  assert.deepEqual(sent[0].args.settings, { theme: 'light', font_size: 14, projects: [], tab_size: 2, word_wrap: true });
});

test('a refused save is logged to the console and the change stays', async () => {
  answers.settings_save = new Error('settings: invalid type');
  const logged = [];
  const prior = console.error;
  console.error = (...a) => logged.push(a);
  try {
    saveSettings({ font_size: 1.5 });
    await new Promise((r) => setTimeout(r, SAVE_DELAY_MS + 30));
  } finally {
    console.error = prior;
  }
  assert.deepEqual(logged, [['settings', 'settings: invalid type']]);
  assert.equal(state.settings.font_size, 1.5);
  delete answers.settings_save;
});

test('view records, project names and commit instructions', () => {
  state.project = null;
  assert.equal(view(), null);
  assert.equal(state.views.size, 0);
  const v = view('/p/a');
  assert.equal(view('/p/a'), v);
  assert.deepEqual(v.chat, { messages: [], draft: '', streamingId: null });
  assert.ok(v.expanded instanceof Set);
  state.settings.projects = [{ path: '/p/a', name: 'Alpha' }, { path: '/p/b', name: '' }];
  assert.equal(projectName('/p/a'), 'Alpha');
  assert.equal(projectName('/p/b'), 'b');
  assert.equal(projectName('/p/c/'), 'c');
  state.defaultCommitInstructions = 'default';
  for (const [own, want] of [[undefined, 'default'], ['   \n', 'default'], ['  mine \n', 'mine']]) {
    state.settings.commit_instructions = own;
    assert.equal(commitInstructions(), want);
  }
});
