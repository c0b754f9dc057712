import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pageStatus, errorStatus, changeCount, stagedState, boxLook, masterState, changeCounts, placeholderText,
  commitLabel, commitBoxView, syncLabels, statusBarView, rowDir, listKey, shownProvider, providerMenuLabel, providerRefusal,
  discardPlan, discardQuestion, stageCandidates, selectAllQuestion, lastLines, remoteBranchName, upwardMenuTop,
  truncateDiff, buildPrompt, cleanMessage, soonDelay, coalescer, backgroundDelay, backgroundLoop, MAX_DIFF_CHARS,
  DIFF_TRUNCATED,
} from '../js/gitpanel-core.js';

const entry = (path, fields = {}) => ({
  path, orig_path: null, index: 'M', worktree: ' ', staged: false, unstaged: false, untracked: false,
  conflicted: false, staged_add: 0, staged_del: 0, add: 0, del: 0, submodule: false, sub_changes: 0,
  stageable: true, ...fields,
});
const basename = (p) => p.slice(p.lastIndexOf('/') + 1);

test('a status answer loses its nested repositories; a failure becomes a record that is no repository', () => {
  const answer = { is_repo: true, root: '/r', entries: [entry('a'), entry('sub', { submodule: true, stageable: false }), entry('b')] };
  const status = pageStatus(answer);
  assert.deepEqual(status.entries.map((e) => e.path), ['a', 'b']);
  assert.equal(answer.entries.length, 3, 'the answer itself is left alone');
  assert.equal(changeCount(status), 2);
  assert.deepEqual(errorStatus('/p', 'git: not found'), { is_repo: false, root: '/p', entries: [], error: 'git: not found' });
  for (const s of [null, undefined, errorStatus('/p', 'x'), { is_repo: false, entries: [entry('a')] }]) assert.equal(changeCount(s), -1);
  assert.equal(changeCount({ is_repo: true, entries: [] }), 0);
});

test('staged states, checkbox looks and the master box', () => {
  const cases = [
    [{ conflicted: true, staged: true, unstaged: true }, 'conflict', { checked: false, indeterminate: false, disabled: true }],
    [{ staged: true }, 'all', { checked: true, indeterminate: false, disabled: false }],
    [{ staged: true, unstaged: true }, 'part', { checked: false, indeterminate: true, disabled: false }],
    [{ unstaged: true }, 'none', { checked: false, indeterminate: false, disabled: false }],
    [{ untracked: true, unstaged: true }, 'none', { checked: false, indeterminate: false, disabled: false }],
  ];
  for (const [fields, state, look] of cases) {
    assert.equal(stagedState(entry('x', fields)), state, JSON.stringify(fields));
    assert.deepEqual(boxLook(state), look);
  }
  const all = entry('a', { staged: true });
  const part = entry('b', { staged: true, unstaged: true });
  const none = entry('c', { unstaged: true });
  assert.equal(masterState([all, { ...all, path: 'd' }]), 'all');
  assert.equal(masterState([all, part]), 'part', 'a partly staged entry keeps the master box indeterminate');
  assert.equal(masterState([all, none]), 'part');
  assert.equal(masterState([none]), 'none');
  assert.equal(masterState([]), 'none');
});

test('counts sum the stageable entries only; labels follow the number selected', () => {
  const entries = [
    entry('a', { staged: true, add: 3, del: 1 }),
    entry('b', { staged: true, unstaged: true, add: 2, del: 0 }),
    entry('c', { add: 10, del: 4 }),
    entry('d', { stageable: false, add: 100, del: 100 }),
  ];
  assert.deepEqual(changeCounts(entries), { selected: 2, stageable: 3, add: 15, del: 5 });
  const labels = [
    [0, 'Select files below, then write or generate a message', 'Commit'],
    [1, 'Message for 1 file (⌘Enter to commit)', 'Commit 1 file'],
    [3, 'Message for 3 files (⌘Enter to commit)', 'Commit 3 files'],
  ];
  for (const [n, placeholder, commit] of labels) {
    assert.equal(placeholderText(n), placeholder);
    assert.equal(commitLabel(n, false), commit);
    assert.equal(commitLabel(n, true), 'Working…');
  }
  assert.deepEqual(syncLabels({ ahead: 0, behind: 0, upstream: null }), { pull: '↓', push: '↑', pushTitle: 'Publish branch' });
  assert.deepEqual(syncLabels({ ahead: 2, behind: 5, upstream: 'origin/main' }), { pull: '↓ 5', push: '↑ 2', pushTitle: 'Push' });
});

test('commit box buttons while idle, committing and writing a message', () => {
  const cases = [
    ['idle', 2, false, false, ['✦ Generate', false, false, false], ['Commit 2 files', false], false, false],
    ['committing or syncing', 2, true, false, ['✦ Generate', false, false, false], ['Working…', true], true, true],
    ['writing a message', 1, false, true, ['Writing…', true, true, true], ['Commit 1 file', true], false, false],
  ];
  for (const [what, n, busy, generating, generate, commit, more, sync] of cases) {
    const v = commitBoxView(n, busy, generating, 'Codex');
    assert.deepEqual([v.generate.text, v.generate.spinning, v.generate.disabled, v.providerDisabled], generate, what);
    assert.deepEqual([v.commit.text, v.commit.disabled], commit, what);
    assert.equal(v.moreDisabled, more, what);
    assert.equal(v.syncDisabled, sync, what);
    assert.equal(v.generate.title, 'Write the message from the selected changes with Codex');
  }
  assert.equal(commitBoxView(0, false, false, 'Claude').placeholder, 'Select files below, then write or generate a message');
});

test('the status bar and badge', () => {
  const many = (n) => Array.from({ length: n }, (_, i) => entry('f' + i));
  assert.deepEqual(statusBarView(null), { branch: null, sync: '', badge: null });
  assert.deepEqual(statusBarView(errorStatus('/p', 'boom')), { branch: 'No repository', sync: '', badge: null });
  const repo = { is_repo: true, branch: 'main', ahead: 0, behind: 0, entries: [] };
  assert.deepEqual(statusBarView(repo), { branch: 'main', sync: '', badge: null });
  assert.deepEqual(statusBarView({ ...repo, ahead: 2, behind: 1, entries: many(1) }), { branch: 'main', sync: '↓1 ↑2', badge: '1' });
  assert.equal(statusBarView({ ...repo, ahead: 4, entries: many(99) }).sync, '↑4');
  assert.equal(statusBarView({ ...repo, entries: many(99) }).badge, '99');
  assert.equal(statusBarView({ ...repo, entries: many(100) }).badge, '99+');
});

test('row folders and the list key', () => {
  assert.equal(rowDir('top.txt'), '');
  assert.equal(rowDir('src/deep/a.js'), 'src/deep');
  const entries = [entry('a', { staged: true })];
  const log = [{ short: 'abc', subject: 's' }];
  const key = listKey(entries, false, log, null);
  assert.equal(key, listKey([{ ...entries[0], staged_add: 9, conflicted: false }], false, log, null),
    'fields the lists do not show leave the key alone');
  for (const other of [
    listKey([{ ...entries[0], unstaged: true }], false, log, null),
    listKey(entries, true, log, null),
    listKey(entries, false, [{ short: 'abd' }], null),
    listKey(entries, false, undefined, null),
    listKey(entries, false, log, 'a'),
    listKey([{ ...entries[0], add: 1 }], false, log, null),
  ]) assert.notEqual(other, key);
});

test('the provider shown, its menu labels and the refusal for one not set up', () => {
  const providers = [
    { id: 'kelvo', name: 'Kelvo AI', available: true, detail: '/usr/bin/kelvo' },
    { id: 'openrouter', name: 'OpenRouter', available: false, detail: 'Add an API key in Settings.' },
  ];
  assert.equal(shownProvider(providers, 'openrouter').name, 'OpenRouter');
  assert.equal(shownProvider(providers, 'claude').name, 'Kelvo AI', 'an unknown id shows the first provider');
  assert.deepEqual(shownProvider([], 'codex'), { id: 'claude', name: 'Claude' });
  assert.equal(providerMenuLabel(providers[0], 'kelvo'), '✓ Kelvo AI');
  assert.equal(providerMenuLabel(providers[1], 'kelvo'), 'OpenRouter  (not set up)');
  assert.equal(providerRefusal(providers, 'openrouter'), 'OpenRouter: Add an API key in Settings.');
  assert.equal(providerRefusal(providers, 'kelvo'), null);
  assert.equal(providerRefusal(providers, 'grok'), null, 'an id no record has is sent unchanged');
  assert.equal(providerRefusal([], 'claude'), null);
});

test('discard plans', () => {
  const cases = [
    ['a rename unstages both names, restores the old one and deletes the new one',
      [entry('b', { index: 'R', orig_path: 'a', staged: true })],
      { unstage: ['b', 'a'], tracked: ['a'], untracked: ['b'] }],
    ['a staged new file is unstaged and deleted', [entry('n', { index: 'A', staged: true })],
      { unstage: ['n'], tracked: [], untracked: ['n'] }],
    ['an untracked file is deleted, nothing unstaged', [entry('u', { index: '?', worktree: '?', untracked: true })],
      { unstage: [], tracked: [], untracked: ['u'] }],
    ['a modified and a deleted file are restored', [entry('m', { worktree: 'M' }), entry('d', { index: 'D' })],
      { unstage: ['m', 'd'], tracked: ['m', 'd'], untracked: [] }],
    ['a copy counts as added', [entry('c2', { index: 'C', orig_path: 'c1' })],
      { unstage: ['c2'], tracked: [], untracked: ['c2'] }],
  ];
  for (const [what, entries, want] of cases) assert.deepEqual(discardPlan(entries), want, what);
  assert.equal(discardQuestion([entry('src/x.js')], basename), 'Discard changes to x.js?');
  assert.equal(discardQuestion([entry('a'), entry('b'), entry('c')], basename), 'Discard changes to 3 files?');
});

test('staging questions, sync toasts, remote names and the upward branch menu', () => {
  const entries = [entry('a'), entry('c', { conflicted: true }), entry('s', { stageable: false }), entry('b')];
  assert.deepEqual(stageCandidates(entries).map((e) => e.path), ['a', 'b']);
  assert.equal(selectAllQuestion(1, 'commit'), 'Select all 1 change and commit it?');
  assert.equal(selectAllQuestion(2, 'commit'), 'Select all 2 changes and commit them?');
  assert.equal(selectAllQuestion(4, 'describe'), 'Select all 4 changes and describe them?');
  assert.equal(lastLines('', 3, 'Fetched.'), 'Fetched.');
  assert.equal(lastLines('  \n ', 3, 'Fetched.'), 'Fetched.');
  assert.equal(lastLines('1\n2\n3\n4\n5\n', 3, 'Pushed.'), '3\n4\n5');
  assert.equal(lastLines('1\n2\n3\n4\n5', 2, 'Pushed.'), '4\n5');
  assert.equal(remoteBranchName('origin/feature/x'), 'feature/x');
  assert.equal(remoteBranchName('origin/main'), 'main');
  assert.equal(upwardMenuTop(700, 3), 700 - 81 - 8);
  assert.equal(upwardMenuTop(700, 40), 700 - 27 * 14 - 8, 'at most 14 item heights');
  assert.equal(upwardMenuTop(100, 10), 8);
});

test('the staged diff is cut at 90,000 characters and says so', () => {
  const exact = 'x'.repeat(MAX_DIFF_CHARS);
  assert.equal(truncateDiff(exact), exact);
  const over = 'y'.repeat(MAX_DIFF_CHARS) + 'z';
  assert.equal(truncateDiff(over), 'y'.repeat(MAX_DIFF_CHARS) + '\n\n' + DIFF_TRUNCATED);
  assert.equal(truncateDiff(null), '');
});

test('the prompt', () => {
  const status = { is_repo: true, root: '/w/shop', branch: 'main', entries: [] };
  const selected = [
    entry('notes/todo.txt', { staged: true, staged_add: 12, staged_del: 3 }),
    entry('new.txt', { index: 'R', orig_path: 'old.txt', staged: true }),
    entry('fresh.txt', { index: '?', staged: true, staged_add: 1 }),
  ];
  const left = [entry('a.txt'), entry('b/c.txt')];
  const log = Array.from({ length: 20 }, (_, i) => ({ subject: 'Subject ' + i }));
  const prompt = buildPrompt({ instructions: 'Be brief.\nReally.', repository: 'shop', status, selected, left, diff: 'DIFF', log });
  assert.equal(prompt, [
    'Be brief.', 'Really.', '',
    'Repository: shop', 'Branch: main', '',
    'Recent commit subjects, newest first (match their style):',
    ...Array.from({ length: 12 }, (_, i) => '- Subject ' + i), '',
    'Files in this commit (status letter, path, lines added and removed):',
    'M notes/todo.txt  +12 -3',
    'R new.txt (was old.txt)  +0 -0',
    'A fresh.txt  +1 -0', '',
    'Changed files NOT in this commit (do not describe them):', '- a.txt', '- b/c.txt', '',
    'Staged diff:', '```diff', 'DIFF', '```',
  ].join('\n'));
  const bare = buildPrompt({ instructions: '', repository: 'shop', status, selected: selected.slice(0, 1), left: [], diff: 'D', log: [] });
  assert.ok(bare.startsWith('\n\nRepository: shop\n'), 'empty instructions leave the first line empty');
  assert.ok(bare.includes('match their style):\n- (no commits yet)\n\nFiles'));
  assert.ok(!bare.includes('NOT in this commit'));
  assert.ok(bare.endsWith('+12 -3\n\nStaged diff:\n```diff\nD\n```'));
});

test('cleaning a provider answer', () => {
  const F = '```';
  const cases = [
    [`${F}\nFix login redirect\n${F}`, 'Fix login redirect'],
    [`${F}text\nFix login redirect\n${F}`, 'Fix login redirect'],
    [`\r\n  ${F}Text\r\nFix it\r\n${F}  \r\n`, 'Fix it'],
    // a fence it does not take stays, and its first line counts as the subject
    [`${F}c++\nFix\n${F}`, `${F}c++\n\nFix\n${F}`],
    [`${F}text x\nFix\n${F}`, `${F}text x\n\nFix\n${F}`],
    ['Commit message: Add retry to uploads', 'Add retry to uploads'],
    ['MESSAGE :\n  Add retry', 'Add retry'],
    ['"Add retry to uploads"', 'Add retry to uploads'],
    ["'Add retry'", 'Add retry'],
    ['"Add retry', '"Add retry'],
    ['Fix parser\nHandles empty input', 'Fix parser\n\nHandles empty input'],
    ['Fix parser\n\nCo-authored-by: Someone', 'Fix parser'],
    ['Fix parser\n  signed-off-by : A <a@b>\nGenerated-With: tool', 'Fix parser'],
    ['🤖 Generated with a tool\nFix parser', 'Fix parser'],
    ['Fix parser\n\nGenerated with [Claude Code](https://x)\n', 'Fix parser'],
    ['Fix parser\n\n- one\n- two\n\n\n', 'Fix parser\n\n- one\n- two'],
    ['Authored-by: bot\nAssisted-by: bot', ''],
    ['""', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ];
  for (const [raw, want] of cases) assert.equal(cleanMessage(raw), want, JSON.stringify(raw));
});

// A fake clock: timers fire in time order as `advance` moves the clock.
function fakeClock() {
  let now = 0;
  let id = 0;
  const timers = new Map();
  return {
    now: () => now,
    setTimer: (fn, ms) => { timers.set(++id, { at: now + ms, fn }); return id; },
    clearTimer: (t) => timers.delete(t),
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        await due[1].fn();
        for (let i = 0; i < 5; i++) await Promise.resolve();
      }
      now = end;
    },
  };
}

test('a burst of refresh requests leads to one read, at most 1.5 s after its first call', async () => {
  assert.equal(soonDelay(0, 0), 400);
  assert.equal(soonDelay(1200, 0), 300);
  assert.equal(soonDelay(1600, 0), 0);
  const clock = fakeClock();
  const reads = [];
  const request = coalescer(() => reads.push(clock.now()), clock);
  for (const at of [0, 300, 600, 900, 1200]) {
    await clock.advance(at - clock.now());
    request();
  }
  await clock.advance(1000);
  assert.deepEqual(reads, [1500]);
  await clock.advance(2000 - 1200 - 1000 + 1500);  // 2 s after the read
  request();
  await clock.advance(1000);
  assert.deepEqual(reads, [1500, 3900], 'a call after the read starts a new burst');
});

test('background rounds: quick first round, then the round spread over 30 s', async () => {
  assert.equal(backgroundDelay(0, 3), 200);
  assert.equal(backgroundDelay(1, 3), 10000);
  assert.equal(backgroundDelay(2, 0), 30000);
  const clock = fakeClock();
  const projects = [{ path: '/a' }, { path: '/b' }, { path: '/c' }];
  const reads = [];
  backgroundLoop(() => projects, async (p) => {
    reads.push([clock.now(), p.path]);
    if (p.path === '/b') throw new Error('a broken project');
  }, clock.setTimer);
  await clock.advance(21000);
  assert.deepEqual(reads, [[1000, '/a'], [1200, '/b'], [1400, '/c'], [1600, '/a'], [11600, '/b']]);

  const empty = fakeClock();
  const list = [];
  const seen = [];
  backgroundLoop(() => list, async (p) => seen.push([empty.now(), p.path]), empty.setTimer);
  await empty.advance(61000);
  assert.deepEqual(seen, [], 'no projects: nothing is read');
  list.push({ path: '/new' });
  await empty.advance(30000);
  assert.deepEqual(seen, [[91000, '/new']], 'a project added is read at the next step');
});
