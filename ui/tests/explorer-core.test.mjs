import { test } from 'node:test';
import assert from 'node:assert/strict';
import { initials, iconColor, extensionOf, fileIcon, statusLetter, changesBadge } from '../js/explorer-core.js';

test('project initials', () => {
  const cases = { 'my-app': 'MA', website: 'WE', '.config': '.C', x: 'X', 'kelvo_ide.core': 'KI', 'a  b': 'AB' };
  for (const [name, want] of Object.entries(cases)) assert.equal(initials(name), want, name);
});

test('file icon colours by extension', () => {
  const cases = [['Makefile', 'currentColor'], ['x.JSON', '#d8c270'], ['.gitignore', 'currentColor'],
    ['a.b.ts', '#6ba6f0'], ['toString', 'currentColor'], ['x.constructor', 'currentColor'], ['x.', 'currentColor']];
  for (const [name, want] of cases) assert.equal(iconColor(name), want, name);
  assert.equal(extensionOf('.gitignore'), 'gitignore');
  // a hostile name never reaches the icon markup
  assert.ok(!fileIcon('"><script>alert(1)</script>.js').includes('script'));
});

test('git letters', () => {
  const cases = [
    [{ untracked: true, index: '?', worktree: '?' }, 'U'],
    [{ conflicted: true, index: 'U', worktree: 'U' }, 'C'],
    [{ index: 'M', worktree: ' ' }, 'M'],
    [{ index: ' ', worktree: 'D' }, 'D'],
    [{ index: 'R', worktree: ' ' }, 'R'],
    [{ index: '?', worktree: ' ' }, 'U'],
    [{ index: '"><b', worktree: ' ' }, 'M'],
  ];
  for (const [entry, want] of cases) assert.equal(statusLetter(entry), want, JSON.stringify(entry));
});

test('project change badge', () => {
  const entries = (n) => Array.from({ length: n }, (_, i) => ({ path: 'f' + i }));
  assert.equal(changesBadge(null), null);
  assert.equal(changesBadge({ is_repo: false, entries: entries(3) }), null);
  assert.equal(changesBadge({ is_repo: true, entries: [] }), null);
  assert.deepEqual(changesBadge({ is_repo: true, entries: entries(1) }), { text: '1', title: '1 changed file' });
  assert.deepEqual(changesBadge({ is_repo: true, entries: entries(150) }), { text: '99+', title: '150 changed files' });
});
