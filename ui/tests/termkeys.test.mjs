import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CSI_HANDLERS, KITTY_STACK_MAX, enterReply, kittyFlags, makeKeyFilter } from '../js/termkeys.js';

const ESC = '\x1b';
const fresh = () => ({ kittyStack: [], modifyOtherKeys: 0 });

// Runs one sequence the way the terminal's parser hands it over: prefix, final, parameters.
function csi(keys, prefix, final, params) {
  const entry = CSI_HANDLERS.find(([id]) => id.prefix === prefix && id.final === final);
  assert.ok(entry, `no handler for ${prefix}${final}`);
  return entry[1](keys, params);
}

test('kitty flags stack: query, push, pop, set', () => {
  // each case: the sequences run in order, then the stack and the reply of a final query
  const cases = [
    { name: 'query before any push', run: [], stack: [], reply: `${ESC}[?0u` },
    { name: 'push 1', run: [['>', [1]]], stack: [1], reply: `${ESC}[?1u` },
    { name: 'push then pop', run: [['>', [1]], ['<', [0]]], stack: [], reply: `${ESC}[?0u` },
    { name: 'pop on empty', run: [['<', [0]]], stack: [], reply: `${ESC}[?0u` },
    { name: 'pop more than held', run: [['>', [1]], ['>', [3]], ['<', [5]]], stack: [] },
    { name: 'pop two of three', run: [['>', [1]], ['>', [3]], ['>', [7]], ['<', [2]]], stack: [1] },
    { name: 'set on empty pushes', run: [['=', [3, 2]]], stack: [3], reply: `${ESC}[?3u` },
    { name: 'set mode 3 removes bits', run: [['=', [3, 2]], ['=', [1, 3]]], stack: [2] },
    { name: 'set mode 2 adds bits', run: [['>', [4]], ['=', [1, 2]]], stack: [5] },
    { name: 'set mode 1 replaces the top', run: [['>', [4]], ['>', [8]], ['=', [1, 1]]], stack: [4, 1] },
    { name: 'set mode absent or 0 counts as 1', run: [['>', [4]], ['=', [2]], ['=', [6, 0]]], stack: [6] },
    { name: 'set unknown mode replaces', run: [['>', [4]], ['=', [9, 7]]], stack: [9] },
    { name: 'subparameters read their first value', run: [['>', [[5, 1]]]], stack: [5] },
    { name: 'absent push parameter is 0', run: [['>', []]], stack: [0] },
  ];
  for (const c of cases) {
    const keys = fresh();
    for (const [prefix, params] of c.run) assert.equal(csi(keys, prefix, 'u', params), null, c.name);
    assert.deepEqual(keys.kittyStack, c.stack, c.name);
    if (c.reply) assert.equal(csi(keys, '?', 'u', [0]), c.reply, c.name);
  }
});

test('the stack keeps the last 32 pushes', () => {
  const keys = fresh();
  for (let i = 1; i <= KITTY_STACK_MAX + 1; i++) csi(keys, '>', 'u', [i]);
  assert.equal(KITTY_STACK_MAX, 32);
  assert.equal(keys.kittyStack.length, 32);
  assert.equal(keys.kittyStack[0], 2);
  assert.equal(kittyFlags(keys), 33);
});

test('modifyOtherKeys levels', () => {
  const cases = [
    [[4, 2], 2],
    [[4, 1], 1],
    [[4], 0],
    [[4, 0], 0],
    [[1, 2], 'unchanged'],
    [[], 'unchanged'],
  ];
  for (const [params, want] of cases) {
    const keys = { kittyStack: [], modifyOtherKeys: 7 };
    assert.equal(csi(keys, '>', 'm', params), null);
    assert.equal(keys.modifyOtherKeys, want === 'unchanged' ? 7 : want, JSON.stringify(params));
  }
});

const key = (mods, type = 'keydown', k = 'Enter') => ({
  type,
  key: k,
  shiftKey: mods.includes('shift'),
  altKey: mods.includes('alt'),
  ctrlKey: mods.includes('ctrl'),
  metaKey: mods.includes('meta'),
});

test('Enter combinations under each protocol', () => {
  // [keys, modifier, kitty form, modifyOtherKeys form, form without a protocol (null: xterm.js)]
  const table = [
    [['shift'], 2, `${ESC}[13;2u`, `${ESC}[27;2;13~`, `${ESC}\r`],
    [['alt'], 3, `${ESC}[13;3u`, `${ESC}[27;3;13~`, null],
    [['shift', 'alt'], 4, `${ESC}[13;4u`, `${ESC}[27;4;13~`, `${ESC}\r`],
    [['ctrl'], 5, `${ESC}[13;5u`, `${ESC}[27;5;13~`, null],
    [['ctrl', 'shift'], 6, `${ESC}[13;6u`, `${ESC}[27;6;13~`, null],
    [['ctrl', 'alt'], 7, `${ESC}[13;7u`, `${ESC}[27;7;13~`, null],
    [['ctrl', 'shift', 'alt'], 8, `${ESC}[13;8u`, `${ESC}[27;8;13~`, null],
  ];
  for (const [mods, , kitty, mok, plain] of table) {
    const name = mods.join('+');
    assert.equal(enterReply({ kittyStack: [1], modifyOtherKeys: 0 }, key(mods)), kitty, name);
    assert.equal(enterReply({ kittyStack: [3], modifyOtherKeys: 2 }, key(mods)), kitty, `${name}: kitty wins`);
    assert.equal(enterReply({ kittyStack: [], modifyOtherKeys: 2 }, key(mods)), mok, name);
    assert.equal(enterReply({ kittyStack: [2], modifyOtherKeys: 1 }, key(mods)), plain, `${name}: no protocol`);
  }
  const always = { kittyStack: [1], modifyOtherKeys: 2 };
  for (const [ev, why] of [
    [key([]), 'plain Enter'],
    [key(['meta', 'shift']), 'Cmd+Shift+Enter'],
    [key(['meta']), 'Cmd+Enter'],
    [key(['shift'], 'keyup'), 'key-up'],
    [key(['shift'], 'keydown', 'a'), 'another key'],
    [key(['shift'], 'keydown', 'Tab'), 'Shift+Tab'],
  ])
    assert.equal(enterReply(always, ev), null, why);
});

test('Shift+Enter sends exactly one sequence and no carriage return after it', () => {
  const sent = [];
  const keys = fresh();
  const filter = makeKeyFilter(keys, (t) => sent.push(t));
  let prevented = 0;
  const ev = (type, mods, k = 'Enter') => ({ ...key(mods, type, k), keyCode: k === 'Enter' ? 13 : 65, preventDefault: () => prevented++ });
  // xterm.js sees neither the key-down nor the key press that the browser still delivers
  assert.equal(filter(ev('keydown', ['shift'])), false);
  assert.equal(filter(ev('keypress', ['shift'])), false);
  assert.equal(filter(ev('keyup', ['shift'])), true);
  assert.deepEqual(sent, [`${ESC}\r`]);
  assert.ok(prevented >= 2);
  // a plain Enter afterwards is xterm.js's own, key-down and key press alike
  assert.equal(filter(ev('keydown', [])), true);
  assert.equal(filter(ev('keypress', [])), true);
  // a swallowed key press is only the one that follows the answered key-down
  assert.equal(filter(ev('keydown', ['shift'])), false);
  assert.equal(filter(ev('keyup', ['shift'])), true);
  assert.equal(filter(ev('keydown', [], 'a')), true);
  assert.equal(filter(ev('keypress', [], 'a')), true);
  assert.deepEqual(sent, [`${ESC}\r`, `${ESC}\r`]);
  // with the kitty flags on, the one sequence is the protocol's
  keys.kittyStack.push(1);
  assert.equal(filter(ev('keydown', ['shift'])), false);
  assert.equal(filter(ev('keypress', ['shift'])), false);
  assert.equal(sent.at(-1), `${ESC}[13;2u`);
  assert.equal(sent.length, 3);
});
