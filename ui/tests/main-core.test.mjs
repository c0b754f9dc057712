import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shortcutFor, clampSize, dropAction, trimTrailingSlash, unsavedQuestion } from '../js/main-core.js';

const key = (k, { ctrl = true, shift = false, meta = false, code } = {}) =>
  ({ key: k, code, ctrlKey: ctrl, shiftKey: shift, metaKey: meta });

test('shortcut table', () => {
  const cases = [
    [key('s'), 'saveActive'],
    [key('S', { shift: true }), 'saveAll'],
    [key('p'), 'quickOpen'],
    [key('P', { shift: true }), null],
    [key('F', { shift: true }), 'search'],
    [key('f'), null],
    [key('h'), null],
    [key('H', { shift: true }), 'replace'],
    [key('b'), 'sidebar'],
    [key('j'), 'terminal'],
    [key('`', { code: 'Backquote' }), 'terminal'],
    [key('~', { shift: true, code: 'Backquote' }), 'terminal'],
    [key('A', { shift: true }), 'ai'],
    [key('a'), null],
    [key(',', { code: 'Comma' }), 'settings'],
    [key('<', { shift: true, code: 'Comma' }), 'settings'],
    [key('o'), 'open'],
    [key('w'), 'closeTab'],
    [key('1', { code: 'Digit1' }), 'projects'],
    [key('!', { shift: true, code: 'Digit1' }), 'projects'],
    [key('2'), 'files'],
    [key('3'), 'git'],
    [key('N', { shift: true }), 'newShell'],
    [key('E', { shift: true }), 'reveal'],
    [key('e'), null],
    [key('s', { ctrl: false }), null],
    [key('x'), null],
  ];
  for (const [e, want] of cases) assert.equal(shortcutFor(e, false), want, JSON.stringify(e));
  // on a Mac the modifier is Command, except that Control+backquote still toggles the terminal
  assert.equal(shortcutFor(key('s', { ctrl: false, meta: true }), true), 'saveActive');
  assert.equal(shortcutFor(key('s'), true), null);
  assert.equal(shortcutFor(key('`', { code: 'Backquote' }), true), 'terminal');
  assert.equal(shortcutFor(key('s', { ctrl: false, meta: true }), false), null);
});

test('gutter limits', () => {
  const cases = [
    ['sidebar', -40, 0, 180], ['sidebar', 5000, 0, 600], ['sidebar', 333.6, 0, 334],
    ['ai', 100, 700, 300], ['ai', 600, 700, 300], ['ai', 450, 1400, 450], ['ai', 1200, 1400, 900],
    ['terminal', 20, 800, 100], ['terminal', 790, 800, 680], ['terminal', 150, 150, 100],
  ];
  for (const [kind, value, extent, want] of cases) assert.equal(clampSize(kind, value, extent), want, `${kind} ${value}`);
});

test('what a dropped path becomes', () => {
  const dir = (path) => ({ path, name: path.split('/').pop(), is_dir: true });
  const file = (path) => ({ path, name: path.split('/').pop(), is_dir: false });
  const cases = [
    [file('/p/a.txt'), '/p/a.txt', '/p', { kind: 'open', path: '/p/a.txt' }],
    [dir('/p/sub'), '/p/sub', '/p', { kind: 'reveal', path: '/p/sub' }],
    [dir('/q'), '/q/', '/p', { kind: 'project', path: '/q/' }],
    [dir('/q'), '/q', null, { kind: 'project', path: '/q' }],
    [file('/elsewhere/x'), '/elsewhere/x', '/p', { kind: 'open', path: '/elsewhere/x' }],
    [file('/elsewhere/x'), '/elsewhere/x', null, { kind: 'none' }],
    [null, '/gone', '/p', { kind: 'open', path: '/gone' }],
    [null, '/gone', null, { kind: 'none' }],
    [file('/pq/x'), '/pq/x', '/p', { kind: 'open', path: '/pq/x' }],
  ];
  for (const [resolved, path, project, want] of cases) assert.deepEqual(dropAction(resolved, path, project), want, path);
});

test('texts and trimming', () => {
  assert.equal(unsavedQuestion(1), '1 file has unsaved changes. ');
  assert.equal(unsavedQuestion(3), '3 files have unsaved changes. ');
  for (const [input, want] of [['/a/b/', '/a/b'], ['/a//', '/a'], ['/', '/'], ['/a', '/a']]) {
    assert.equal(trimTrailingSlash(input), want);
  }
});
