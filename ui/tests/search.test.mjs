import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fuzzy, highlight, count, leftAloneNote, replaceQuestion, replacedToast } from '../js/search-core.js';

test('fuzzy ranks by name first, then path, then scattered letters, keeping walk order on ties', () => {
  const files = ['src/main.rs', 'main.rs', 'docs/domain.md'];
  assert.deepEqual(fuzzy(files, 'main.rs'), ['src/main.rs', 'main.rs']);
  assert.deepEqual(fuzzy(files, 'main'), ['src/main.rs', 'main.rs', 'docs/domain.md']);
  // scattered: 10 - 7/50 beats 10 - 11/50
  assert.deepEqual(fuzzy(files, 'mrs'), ['main.rs', 'src/main.rs']);
  const cases = [
    [['a/readme.md', 'readme.md', 'x/README.MD'], 'readme.md', ['a/readme.md', 'readme.md', 'x/README.MD']],
    [['lib/util.js', 'utils/index.js', 'src/util-extra.js'], 'util', ['lib/util.js', 'src/util-extra.js', 'utils/index.js']],
    [['a/b/c.txt', 'abc.txt'], 'abc', ['abc.txt', 'a/b/c.txt']],
    [['one.js', 'two.js'], 'zzz', []],
    [['src/My File.TS'], 'my file', ['src/My File.TS']],
  ];
  for (const [list, q, want] of cases) assert.deepEqual(fuzzy(list, q), want, q);
});

test('fuzzy scores every rule in order', () => {
  // name contains (300 - 9) beats path contains (100 - 1.4) beats scattered
  assert.deepEqual(fuzzy(['ab/x/zzzz', 'q/xabx.txt', 'a-x-b'], 'ab'), ['q/xabx.txt', 'ab/x/zzzz', 'a-x-b']);
  // a longer name that starts with the query ranks below a shorter one
  assert.deepEqual(fuzzy(['mainwindow.cpp', 'main.c'], 'main'), ['main.c', 'mainwindow.cpp']);
});

test('highlight marks the first occurrence and escapes markup', () => {
  const cases = [
    ['main.rs', 'main', '<mark>main</mark>.rs'],
    ['Main.rs', 'MAIN', '<mark>Main</mark>.rs'],
    ['a<b>&c.txt', '<b>', 'a<mark>&lt;b&gt;</mark>&amp;c.txt'],
    ['<img src=x onerror=alert(1)>.js', 'zz', '&lt;img src=x onerror=alert(1)&gt;.js'],
    ['main.rs', 'mrs', 'main.rs'],
    ['main.rs', '', 'main.rs'],
    ['aXa', 'a', '<mark>a</mark>Xa'],
  ];
  for (const [name, q, want] of cases) assert.equal(highlight(name, q), want, name + ' / ' + q);
});

test('counts and replace texts', () => {
  assert.equal(count(1, 'file'), '1 file');
  assert.equal(count(2, 'match', 'matches'), '2 matches');
  assert.equal(count(0, 'file'), '0 files');
  assert.equal(leftAloneNote([]), '');
  assert.equal(leftAloneNote(['a']), " 1 file that isn't UTF-8 text is left alone.");
  assert.equal(leftAloneNote(['a', 'b']), " 2 files that isn't UTF-8 text are left alone.");
  const dry = { files: ['a.txt', 'b.txt'], replacements: 3, skipped: [], unsaved: {} };
  assert.equal(replaceQuestion(dry, 'x', null), 'Replace 3 matches in 2 files with “x”?');
  assert.equal(replaceQuestion({ ...dry, replacements: 1, files: ['a.txt'] }, '', 'a.txt'), 'Replace 1 match in a.txt with nothing?');
  assert.equal(
    replaceQuestion({ ...dry, unsaved: { 'a.txt': 'new' }, skipped: ['l.txt'] }, 'y', null),
    'Replace 3 matches in 2 files with “y”? Files with unsaved changes are changed in the editor and stay unsaved. 1 file that isn\'t UTF-8 text is left alone.',
  );
  assert.equal(replacedToast({ replacements: 1, files: ['a'] }), 'Replaced 1 match in 1 file.');
});
