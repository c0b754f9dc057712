import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FILE_CONTEXT_LIMIT, buildContext, emptyHint, fileBoxLabel, finishReply, history, nearEnd, requestId, systemMessage,
} from '../js/chat-core.js';

const file = { path: '/p/src/main.rs', title: 'main.rs' };

test('the system message names the project and its folder', () => {
  const m = systemMessage('proj', '/work/proj');
  assert.equal(m.role, 'system');
  assert.ok(m.content.startsWith('You are a senior software engineer helping inside Kelvo IDE, an editor. The project is "proj" at /work/proj. Answer precisely'));
  assert.ok(m.content.endsWith('show only the parts that change unless asked for the whole file.'));
});

test('context: the selection wins when asked for and present, else the open file, else nothing', () => {
  const base = { selection: 'let x = 1;', file, content: 'fn main() {}', root: '/p' };
  const selected = '\n\nSelected text in src/main.rs:\n```\nlet x = 1;\n```';
  const whole = '\n\nOpen file src/main.rs:\n```\nfn main() {}\n```';
  const cases = [
    [{ attachSelection: true, attachFile: true }, selected],
    [{ attachSelection: true, attachFile: true, selection: '' }, whole],
    [{ attachSelection: true, attachFile: false, selection: '' }, ''],
    [{ attachSelection: false }, whole],
    [{ attachSelection: undefined, attachFile: undefined }, whole],
    [{ attachFile: false }, ''],
    [{ attachSelection: true, file: null }, '\n\nSelected text in the editor:\n```\nlet x = 1;\n```'],
    [{ attachFile: true, file: null, selection: '' }, ''],
  ];
  for (const [over, want] of cases) assert.equal(buildContext({ ...base, ...over }), want, JSON.stringify(over));
});

test('a long file is sent cut to its first 60,000 characters; a selection never is', () => {
  const big = 'a'.repeat(FILE_CONTEXT_LIMIT) + 'TAIL' + 'b'.repeat(9996);
  const ctx = buildContext({ attachFile: true, file, content: big, root: '/p', selection: '' });
  assert.equal(ctx, '\n\nOpen file src/main.rs:\n```\n' + 'a'.repeat(FILE_CONTEXT_LIMIT) + '\n```');
  const sel = buildContext({ attachSelection: true, file, selection: big, root: '/p' });
  assert.ok(sel.includes('TAIL') && sel.endsWith('b\n```'));
});

test('the history holds the last 20 questions and finished replies, nothing else', () => {
  const messages = [];
  for (let i = 0; i < 15; i++) {
    messages.push({ role: 'user', content: 'q' + i + ' ctx', display: 'q' + i });
    messages.push({ role: 'assistant', content: 'a' + i, streaming: false });
  }
  messages.splice(3, 0, { role: 'error', content: 'boom' });
  messages.push({ role: 'user', content: 'new ctx', display: 'new' });
  messages.push({ role: 'assistant', content: '', streaming: true });
  const h = history(messages);
  assert.equal(h.length, 20);
  assert.deepEqual(h[h.length - 1], { role: 'user', content: 'new ctx' });
  assert.deepEqual(h[0], { role: 'assistant', content: 'a5' });
  assert.ok(h.every((m) => Object.keys(m).join() === 'role,content'));
});

test('a stream end: a failed empty reply gives way to the error, a partial one keeps its text', () => {
  const cases = [
    ['', 'timeout', ['user', 'error'], null],
    ['Hel', 'cut off', ['user', 'assistant', 'error'], 'Hel'],
    ['Hello', null, ['user', 'assistant'], 'Hello'],
    ['', null, ['user', 'assistant'], ''],
  ];
  for (const [content, error, roles, kept] of cases) {
    const reply = { role: 'assistant', content, streaming: true };
    const messages = [{ role: 'user', content: 'q' }, reply];
    finishReply(messages, reply, error);
    assert.equal(reply.streaming, false);
    assert.deepEqual(messages.map((m) => m.role), roles, `${content}/${error}`);
    if (kept !== null) assert.equal(messages[1].content, kept);
    if (error) assert.equal(messages[messages.length - 1].content, error);
  }
  // a conversation cleared during the reply stays empty
  const reply = { role: 'assistant', content: '', streaming: true };
  const cleared = [];
  finishReply(cleared, reply, 'late failure');
  assert.deepEqual(cleared, []);
});

test('request ids, the empty hint, the file box and following the end of the list', () => {
  assert.equal(requestId(1700000000000, 0.5), 'chat-1700000000000-i');
  assert.match(requestId(), /^chat-\d+-[0-9a-z]+$/);
  assert.notEqual(requestId(), requestId());
  assert.equal(emptyHint(true, 'x/y', 'proj'), 'Ask x/y about proj. Attach the open file or a selection for context.');
  assert.equal(emptyHint(false, 'x/y', 'proj'), 'Add an OpenRouter API key in Settings to chat.');
  assert.equal(fileBoxLabel(file), 'Open file (main.rs)');
  assert.equal(fileBoxLabel(null), 'Open file');
  assert.equal(nearEnd(1000, 600, 320), true);
  assert.equal(nearEnd(1000, 599, 320), false);
  assert.equal(nearEnd(300, 0, 300), true);
});
