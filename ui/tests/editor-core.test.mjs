import { test } from 'node:test';
import assert from 'node:assert/strict';
import { textHash, editorOptions, diffOptions, workerFile, themeName } from '../js/editor-core.js';

test('disk fingerprint', () => {
  assert.equal(textHash(''), '811c9dc5:0');
  assert.equal(textHash('abc'), '1a47e90b:3');
  // whole UTF-16 units go in: a character above 0xFF must not collide with its low byte
  assert.notEqual(textHash('\u0161'), textHash('a'));
  assert.match(textHash('😀'), /:2$/);
  assert.notEqual(textHash('ab'), textHash('ba'));
});

test('editor options from the settings', () => {
  const cases = [
    [{ font_size: 0, tab_size: 0 }, { fontSize: 13, tabSize: 4, wordWrap: 'off' }],
    [{}, { fontSize: 13, tabSize: 4, wordWrap: 'off' }],
    [{ font_size: 16, tab_size: 2, word_wrap: true }, { fontSize: 16, tabSize: 2, wordWrap: 'on' }],
  ];
  for (const [settings, want] of cases) {
    const got = editorOptions(settings);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, k);
    assert.equal(got.automaticLayout, false);
  }
  const d = diffOptions({ font_size: 15 });
  assert.equal(d.fontSize, 15);
  assert.equal(d.readOnly, true);
  assert.equal(d.ignoreTrimWhitespace, false);
  assert.equal(d.originalEditable, false);
});

test('worker per language label and theme names', () => {
  const cases = { json: 'json', css: 'css', scss: 'css', less: 'css', html: 'html', handlebars: 'html',
    razor: 'html', typescript: 'ts', javascript: 'ts', python: 'editor', '': 'editor', constructor: 'editor',
    toString: 'editor' };
  for (const [label, file] of Object.entries(cases)) assert.equal(workerFile(label), file, label);
  assert.equal(themeName('light'), 'kelvo-light');
  assert.equal(themeName('dark'), 'kelvo-dark');
});
