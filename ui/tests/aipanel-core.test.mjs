import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PROVIDERS, agentArgs, commandPreview, currentTabOf, exitText, isAgentsTitle, pickSession, platformOf, row,
  sessionName, splitArgs, tabClasses, withEntry,
} from '../js/aipanel-core.js';

test('the tab table holds the five assistants in order, only Kelvo AI with an installer', () => {
  assert.deepEqual(PROVIDERS.map((p) => p.id), ['kelvo', 'claude', 'codex', 'grok', 'openrouter']);
  assert.deepEqual(PROVIDERS.filter((p) => p.install || p.installUrl).map((p) => p.id), ['kelvo']);
  assert.match(row('kelvo').installUrl, /^https:\/\/[^/]+\/download\/installer\/$/);
  // the installer never pipes a download into a shell
  assert.doesNotMatch(row('kelvo').install, /\|\s*(ba)?sh\b/);
  assert.equal(row('nope'), null);
});

test('command lines for each tab action follow the model and arguments settings', () => {
  const settings = { codex_model: ' gpt-5 ', codex_args: '  --full-auto   --search ', claude_model: '', grok_model: 'g4', kelvo_args: '   ' };
  const cases = [
    ['codex', ['resume', '--last'], false, ['resume', '--last', '-m', 'gpt-5', '--full-auto', '--search']],
    ['codex', [], false, ['-m', 'gpt-5', '--full-auto', '--search']],
    ['claude', ['--continue'], false, ['--continue']],
    ['claude', ['agents'], false, ['agents']],
    ['grok', [], false, ['-m', 'g4']],
    ['kelvo', ['--continue'], false, ['--continue']],
    // an attach takes no options
    ['codex', ['attach', 'abc'], true, ['attach', 'abc']],
  ];
  for (const [id, lead, exact, want] of cases) assert.deepEqual(agentArgs(row(id), lead, settings, exact), want, `${id} ${lead}`);
  assert.deepEqual(splitArgs(' a \t b\n c '), ['a', 'b', 'c']);
  assert.deepEqual(splitArgs(''), []);
  assert.deepEqual(splitArgs(undefined), []);
});

test('the start view previews the command it runs', () => {
  const settings = { claude_model: 'opus', claude_args: '--verbose  -x', codex_model: '' };
  assert.equal(commandPreview(row('claude'), 'proj', settings), 'cd proj && claude agents --model opus --verbose  -x');
  assert.equal(commandPreview(row('codex'), 'my app', settings), 'cd my app && codex');
  assert.equal(commandPreview(row('grok'), 'p', {}), 'cd p && grok');
});

test('a project shows its own tab, else a remembered one that still exists, else Kelvo AI', () => {
  const settings = { ai_tabs: { '/a': 'codex', '/b': 'gone', '/c': 'grok' } };
  const a = { path: '/a', aiTab: null };
  assert.equal(currentTabOf(a, settings), 'codex');
  assert.equal(a.aiTab, 'codex', 'the remembered tab is copied into the view');
  assert.equal(currentTabOf({ path: '/b', aiTab: null }, settings), 'kelvo');
  assert.equal(currentTabOf({ path: '/z', aiTab: null }, settings), 'kelvo');
  assert.equal(currentTabOf({ path: '/c', aiTab: 'openrouter' }, settings), 'openrouter');
  assert.equal(currentTabOf(null, settings), 'kelvo');
  assert.equal(currentTabOf({ path: '/a', aiTab: null }, {}), 'kelvo');
});

test('remembering a tab or a session writes a new map only when something changes', () => {
  const map = { '/a': 'codex' };
  assert.equal(withEntry(map, '/a', 'codex'), null);
  assert.deepEqual(withEntry(map, '/b', 'grok'), { '/a': 'codex', '/b': 'grok' });
  assert.deepEqual(map, { '/a': 'codex' }, 'the stored map is left as it was');
  assert.deepEqual(withEntry(map, '/a', null), {});
  assert.equal(withEntry(map, '/missing', null), null, 'forgetting what is not there changes nothing');
  assert.deepEqual(withEntry(undefined, '/a', 's1'), { '/a': 's1' });
});

test('Claude Code terminal titles: the agents page, or a session name after its status glyph', () => {
  const agents = ['claude agents', '✳ claude agents', '2 waiting · claude agents', '· claude agents'];
  for (const t of agents) assert.equal(isAgentsTitle(t), true, t);
  const names = [['✳ Fix the parser', 'Fix the parser'], ['⠂  refactor  ', 'refactor'], ['my claude agents', 'my claude agents'], ['…', '']];
  for (const [t, name] of names) {
    assert.equal(isAgentsTitle(t), false, t);
    assert.equal(sessionName(t), name, t);
  }
});

test('a session picked by name prefers one inside the project, then the newest', () => {
  const list = [
    { id: 'out-new', name: 'fix', cwd: '/other', started_at: 900 },
    { id: 'in-old', name: 'fix', cwd: '/work/proj/sub', started_at: 100 },
    { id: 'in-new', name: 'fix', cwd: '/work/proj', started_at: 200 },
    { id: 'prefix', name: 'fix', cwd: '/work/project2', started_at: 999 },
    { id: 'other', name: 'docs', cwd: '/work/proj', started_at: 5000 },
  ];
  assert.equal(pickSession(list, 'fix', '/work/proj').id, 'in-new');
  assert.equal(pickSession(list.slice(0, 1).concat(list[3]), 'fix', '/work/proj').id, 'prefix');
  assert.equal(pickSession(list, 'none', '/work/proj'), null);
  assert.equal(pickSession(null, 'fix', '/work/proj'), null);
});

test('the exit bar names the tool and the code when it is known', () => {
  assert.equal(exitText('Codex', 1), 'Codex session ended (exit 1). The output stays until you close it.');
  assert.equal(exitText('Codex', 0), 'Codex session ended (exit 0). The output stays until you close it.');
  for (const code of [null, undefined]) assert.equal(exitText('Grok', code), 'Grok session ended. The output stays until you close it.');
});

test('tab state classes and the platform name', () => {
  assert.deepEqual(tabClasses('codex', 'codex', { exited: false }, { available: true }), ['active', 'running']);
  assert.deepEqual(tabClasses('codex', 'grok', { exited: true }, { available: false }), ['missing']);
  assert.deepEqual(tabClasses('codex', 'grok', null, null), []);
  const cases = [['Win32', 'windows'], ['WINDOWS', 'windows'], ['MacIntel', 'macos'], ['Linux x86_64', 'linux'], ['', 'linux']];
  for (const [p, want] of cases) assert.equal(platformOf(p), want, p);
});
