import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { selftestLines as L } from '../js/selftest-core.js';

test('git lines with and without a status', () => {
  assert.equal(L.git(null), 'git repo=null branch=null entries=-1 staged=-1');
  assert.equal(L.git({ is_repo: false, branch: null, entries: [] }), 'git repo=false branch=null entries=0 staged=0');
  const status = {
    is_repo: true, branch: 'main',
    entries: [
      { path: 'a.txt', staged: true, submodule: false, stageable: true, sub_changes: null, add: 2, del: 0 },
      { path: 'lib', staged: false, submodule: true, stageable: false, sub_changes: 3, add: 0, del: 1 },
    ],
  };
  assert.equal(L.git(status), 'git repo=true branch=main entries=2 staged=1');
  assert.equal(JSON.stringify(L.entries(status)),
    '[{"p":"a.txt","sub":false,"stageable":true,"inner":null,"add":2,"del":0},' +
    '{"p":"lib","sub":true,"stageable":false,"inner":3,"add":0,"del":1}]');
  assert.equal(L.opened('/p/a.js', 12, 'javascript', true), 'opened /p/a.js lines=12 lang=javascript editorVisible=true');
  assert.equal(L.opened('/p/a.js', null, '', false), 'opened /p/a.js lines=none lang= editorVisible=false');
});

test('the key probe survives the shell and never echoes its markers', () => {
  const script = L.keyProbeScript();
  assert.doesNotMatch(script, /["$`\\!]/);
  for (const marker of ['READY1', 'READY2', 'KEYPROBE']) assert.ok(!script.includes(marker), marker);
  // it is valid Python (compiled, not run: it would wait for keys)
  execFileSync('python3', ['-c', 'import sys; compile(sys.argv[1], "probe", "exec")', script]);
});

test('the Claude session to reopen is the finished one that started last', () => {
  const sessions = [
    { id: 'a', state: 'done', started_at: 5 },
    { id: 'b', state: 'running', started_at: 9 },
    { id: 'c', state: 'done', started_at: 7 },
  ];
  assert.equal(L.claudeTarget(sessions).id, 'c');
  assert.equal(L.claudeTarget([{ id: 'b', state: 'running', started_at: 1 }]), null);
  assert.equal(L.claudeTarget([]), null);
});
