import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  Rpc, serverAnswer, initializeParams, saveIncludesText, protocolLanguage, pagePath, toPosition, toRange,
  toMarker, hoverTexts, definitionPlaces, exitReason, crashOutcome, statusText, distinctPrograms, messageText,
} from '../js/lsp-core.js';

// Timers the test moves by hand.
function clock() {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  return {
    setTimer: (fn, ms) => { const id = ++seq; timers.set(id, { fn, at: now + ms }); return id; },
    clearTimer: (id) => timers.delete(id),
    advance(ms) {
      now += ms;
      for (const [id, t] of [...timers]) if (t.at <= now) { timers.delete(id); t.fn(); }
    },
    count: () => timers.size,
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function rpcWith(sendImpl) {
  const sent = [];
  const c = clock();
  const rpc = new Rpc({
    program: 'clangd',
    send: (text) => { sent.push(JSON.parse(text)); return sendImpl ? sendImpl(text) : Promise.resolve(null); },
    setTimer: c.setTimer,
    clearTimer: c.clearTimer,
  });
  return { rpc, sent, c };
}

test('messages start with jsonrpc and keep their field order', () => {
  assert.equal(messageText({ id: 1, method: 'initialize', params: null }), '{"jsonrpc":"2.0","id":1,"method":"initialize","params":null}');
  const { rpc, sent } = rpcWith();
  rpc.notify('exit');
  return settle().then(() => assert.deepEqual(Object.keys(sent[0]), ['jsonrpc', 'method']));
});

test('requests: ids from 1, answers, errors, timeouts and late answers', async () => {
  const { rpc, sent, c } = rpcWith();
  const first = rpc.request('initialize', {}, 60000);
  const second = rpc.request('textDocument/hover', { a: 1 });
  const third = rpc.request('textDocument/definition', {});
  await settle();
  assert.deepEqual(sent.map((m) => [m.id, m.method]), [[1, 'initialize'], [2, 'textDocument/hover'], [3, 'textDocument/definition']]);
  assert.equal(rpc.receive({ jsonrpc: '2.0', id: 1, result: { capabilities: { hoverProvider: true } } }), null);
  assert.deepEqual(await first, { capabilities: { hoverProvider: true } });
  rpc.receive({ id: 2, error: { code: 1, message: 'no such thing' } });
  await assert.rejects(second, /^Error: no such thing$/);
  c.advance(14999);
  assert.equal(c.count(), 1);
  c.advance(1);
  await assert.rejects(third, { message: "clangd didn't answer textDocument/definition" });
  assert.equal(rpc.receive({ id: 3, result: 'late' }), null);  // dropped
  assert.equal(rpc.pending.size, 0);
  // an error without a message
  const fourth = rpc.request('x', null);
  rpc.receive({ id: 4, error: {} });
  await assert.rejects(fourth, { message: 'failed' });
});

test('sends go out in order, one after the other, and a refused one does not stop the chain', async () => {
  const order = [];
  let release;
  const gate = new Promise((r) => { release = r; });
  const { rpc } = rpcWith(async (text) => {
    const m = JSON.parse(text).method;
    order.push('start ' + m);
    if (m === 'a') await gate;
    if (m === 'b') throw 'That language server has stopped.';
    order.push('end ' + m);
  });
  rpc.notify('a', {});
  rpc.notify('b', {});
  rpc.notify('c', {});
  await settle();
  assert.deepEqual(order, ['start a']);
  release();
  await rpc.queue;
  assert.deepEqual(order, ['start a', 'end a', 'start b', 'start c', 'end c']);
});

test('answers to the server requests', async () => {
  const ws = { uri: 'file:///p', name: 'p' };
  const cases = [
    ['workspace/configuration', { items: [{}, {}, {}] }, { result: [null, null, null] }],
    ['workspace/configuration', {}, { result: [] }],
    ['workspace/workspaceFolders', null, { result: [{ uri: 'file:///p', name: 'p' }] }],
    ['window/workDoneProgress/create', {}, { result: null }],
    ['client/registerCapability', {}, { result: null }],
    ['client/unregisterCapability', {}, { result: null }],
    ['window/showMessageRequest', {}, { result: null }],
    ['window/showDocument', {}, { error: { code: -32601, message: "window/showDocument isn't supported" } }],
  ];
  for (const [method, params, want] of cases) assert.deepEqual(serverAnswer(method, params, ws), want, method);
  const { rpc, sent } = rpcWith();
  assert.equal(rpc.receive({ jsonrpc: '2.0', id: 'x7', method: 'workspace/configuration', params: { items: [{}] } }, ws), null);
  await settle();
  assert.equal(JSON.stringify(sent[0]), '{"jsonrpc":"2.0","id":"x7","result":[null]}');
  const note = { method: 'textDocument/publishDiagnostics', params: {} };
  assert.equal(rpc.receive(note, ws), note);
});

test('a dead client sends no notifications and fails what waits', async () => {
  const { rpc, sent, c } = rpcWith();
  const waiting = rpc.request('textDocument/hover', {});
  rpc.failAll('it stopped');
  await assert.rejects(waiting, { message: 'it stopped' });
  assert.equal(c.count(), 0);
  rpc.notify('textDocument/didClose', {});
  await settle();
  assert.deepEqual(sent.map((m) => m.method), ['textDocument/hover']);
});

test('initialize params', () => {
  const p = initializeParams('/home/u/proj', 'file:///home/u/proj', 'proj');
  assert.equal(JSON.stringify(p), JSON.stringify({
    processId: null,
    clientInfo: { name: 'Kelvo IDE' },
    rootUri: 'file:///home/u/proj',
    rootPath: '/home/u/proj',
    workspaceFolders: [{ uri: 'file:///home/u/proj', name: 'proj' }],
    capabilities: {
      textDocument: {
        synchronization: { didSave: true, dynamicRegistration: false },
        publishDiagnostics: { relatedInformation: false },
        hover: { contentFormat: ['markdown', 'plaintext'] },
        definition: { linkSupport: true },
      },
      workspace: { workspaceFolders: true, configuration: true },
    },
  }));
});

test('didSave carries the text only when asked', () => {
  const cases = [
    [{}, false],
    [{ textDocumentSync: 1 }, false],
    [{ textDocumentSync: { save: true } }, false],
    [{ textDocumentSync: { save: { includeText: false } } }, false],
    [{ textDocumentSync: { save: { includeText: true } } }, true],
  ];
  for (const [caps, want] of cases) assert.equal(saveIncludesText(caps), want, JSON.stringify(caps));
});

test('languages, paths and positions', () => {
  assert.equal(protocolLanguage('typescript', '/p/App.TSX'), 'typescriptreact');
  assert.equal(protocolLanguage('javascript', '/p/a.jsx'), 'javascriptreact');
  assert.equal(protocolLanguage('c', '/p/a.c'), 'c');
  assert.equal(pagePath('/c:/Users/x.c'), 'C:/Users/x.c');
  assert.equal(pagePath('/home/u/x.c'), '/home/u/x.c');
  assert.deepEqual(toPosition({ lineNumber: 1, column: 1 }), { line: 0, character: 0 });
  assert.deepEqual(toRange({ start: { line: 2, character: 4 }, end: { line: 3, character: 0 } }),
    { startLineNumber: 3, startColumn: 5, endLineNumber: 4, endColumn: 1 });
});

test('markers from diagnostics', () => {
  const levels = { Error: 8, Warning: 4, Info: 2, Hint: 1 };
  const range = { start: { line: 0, character: 1 }, end: { line: 0, character: 2 } };
  const cases = [
    [{ range, message: 'm' }, { severity: 8, message: 'm' }],
    [{ range, message: 'w', severity: 2, source: 'clang', code: 'E1' }, { severity: 4, message: 'w', source: 'clang', code: 'E1' }],
    [{ range, message: 'i', severity: 3, code: { value: 'rule', target: 'x' } }, { severity: 2, message: 'i', code: 'rule' }],
    [{ range, message: 'h', severity: 4, code: 7 }, { severity: 1, message: 'h', code: '7' }],
  ];
  for (const [d, want] of cases) {
    assert.deepEqual(toMarker(d, levels), { ...want, startLineNumber: 1, startColumn: 2, endLineNumber: 1, endColumn: 3 });
  }
});

test('hover contents become Markdown', () => {
  assert.deepEqual(hoverTexts('**x**'), ['**x**']);
  assert.deepEqual(hoverTexts({ kind: 'plaintext', value: 'int x' }), ['```\nint x\n```']);
  assert.deepEqual(hoverTexts({ kind: 'markdown', value: '### f' }), ['### f']);
  assert.deepEqual(hoverTexts([{ language: 'c', value: 'int f(void)' }, '', '  ', { kind: 'plaintext', value: ' ' }, 'doc']),
    ['```c\nint f(void)\n```', 'doc']);
  assert.deepEqual(hoverTexts(null), []);
});

test('definition places', () => {
  const r = { start: { line: 1, character: 0 }, end: { line: 1, character: 3 } };
  const s = { start: { line: 1, character: 1 }, end: { line: 1, character: 2 } };
  assert.deepEqual(definitionPlaces(null), []);
  assert.deepEqual(definitionPlaces([]), []);
  assert.deepEqual(definitionPlaces({ uri: 'file:///a.c', range: r }), [{ uri: 'file:///a.c', range: r }]);
  assert.deepEqual(definitionPlaces([
    { targetUri: 'file:///b.c', targetRange: r, targetSelectionRange: s },
    { uri: 'file:///c.c' },
    { targetUri: 'file:///d.c', range: r },
  ]), [{ uri: 'file:///b.c', range: s }, { uri: 'file:///d.c', range: r }]);
});

test('why a server stopped, and when it is not started again', () => {
  assert.equal(exitReason(''), 'it stopped');
  assert.equal(exitReason(null), 'it stopped');
  assert.equal(exitReason('starting\nError: bad flag \n  \n'), 'Error: bad flag');
  assert.deepEqual(crashOutcome({ count: 0, started: false, reason: 'bad' }), { crashes: 1, failed: 'bad' });
  assert.deepEqual(crashOutcome({ count: 0, started: true, reason: 'bad' }), { crashes: 1, failed: null });
  assert.deepEqual(crashOutcome({ count: 1, started: true, reason: 'bad' }), { crashes: 2, failed: null });
  assert.deepEqual(crashOutcome({ count: 2, started: true, reason: 'segfault' }), { crashes: 3, failed: 'it stopped 3 times: segfault' });
});

test('status text', () => {
  const base = { language: 'c', program: 'clangd', hasDoc: false, enabled: true, failedReason: undefined, starting: false };
  const cases = [
    [{ hasDoc: true }, { text: 'c · clangd', title: 'clangd checks this file' }],
    [{ failedReason: 'no compile flags' }, { text: "c · clangd didn't start", title: 'no compile flags' }],
    [{ failedReason: 'x', enabled: false }, { text: 'c', title: '' }],
    [{ starting: true }, { text: 'c · starting clangd…', title: '' }],
    [{}, { text: 'c', title: '' }],
    [{ language: 'plaintext', program: undefined }, { text: 'Plain text', title: '' }],
  ];
  for (const [patch, want] of cases) assert.deepEqual(statusText({ ...base, ...patch }), want, JSON.stringify(patch));
});

test('installed programs once each, in order', () => {
  assert.deepEqual(distinctPrograms([
    { language: 'typescript', program: 'typescript-language-server' },
    { language: 'javascript', program: 'typescript-language-server' },
    { language: 'c', program: 'clangd' },
    { language: 'cpp', program: 'clangd' },
  ]), ['typescript-language-server', 'clangd']);
  assert.deepEqual(distinctPrograms(null), []);
});
