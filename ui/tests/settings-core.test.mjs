import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PAGES, pageKey, readNumber, shownText, fieldValue, instructionsValue, providerStatus, serversHint,
  modelsMessage, withoutSecret, buildPages, boundKeys, aboutPage, U32_MAX,
} from '../js/settings-core.js';

test('number boxes store whole numbers from 0, and never one the back end would refuse', () => {
  const cases = [
    ['', 28, 0], ['   ', 28, 0], ['12.5', 28, 13], ['12.49', 28, 12], ['-3', 28, 0], ['-0.4', 28, 0],
    ['abc', 28, 0], ['14', 28, 14], ['40', 28, 40], ['1e3', 28, 1000], [' 16 ', 28, 16],
    ['4294967295', undefined, U32_MAX], ['4294967296', 28, 28], ['1e400', 8, 8], ['-1e400', 8, 0],
    [null, 28, 0], [undefined, 28, 0], ['0x10', 28, 16],
  ];
  for (const [text, max, want] of cases) assert.equal(readNumber(text, max), want, JSON.stringify(text));
});

test('a control stores its field by kind, and shows an absent value as empty text', () => {
  const cases = [
    [{ kind: 'check' }, true, true], [{ kind: 'check' }, false, false],
    [{ kind: 'number', max: 28 }, '9.5', 10], [{ kind: 'number', max: 8 }, '', 0],
    [{ kind: 'input' }, '  --flag  ', '  --flag  '], [{ kind: 'password' }, ' sk-or-v1-x ', ' sk-or-v1-x '],
    [{ kind: 'select' }, 'light', 'light'], [{ kind: 'input' }, null, ''],
  ];
  for (const [control, raw, want] of cases) assert.deepEqual(fieldValue(control, raw), want, `${control.kind} ${raw}`);
  assert.deepEqual([null, undefined, '', 0, 13, false].map(shownText), ['', '', '', '0', '13', 'false']);
});

test('instructions equal to the built-in text are stored empty; anything else as typed', () => {
  const builtin = 'Write a subject line.\nKeep it short.';
  const cases = [
    [builtin, builtin, ''],
    [`\n  ${builtin}  \n\n`, builtin, ''],
    [`${builtin} Add a body.`, builtin, `${builtin} Add a body.`],
    ['  mine  ', builtin, '  mine  '],
    ['   ', '', ''],
    ['mine', undefined, 'mine'],
    ['', builtin, ''],
  ];
  for (const [text, def, want] of cases) assert.equal(instructionsValue(text, def), want, JSON.stringify(text));
});

test('composed texts: provider line, language-server hint, model count', () => {
  assert.equal(providerStatus([
    { id: 'claude', name: 'Claude Code', available: true },
    { id: 'codex', name: 'Codex', available: false },
    { id: 'openrouter', name: 'OpenRouter', available: true },
  ]), 'Claude Code: ready  \u00b7  Codex: not set up  \u00b7  OpenRouter: ready');
  assert.equal(providerStatus([]), '');
  assert.equal(providerStatus(null), '');

  const lead = 'Errors and warnings as you type, hover, and Go to Definition (F12, or Cmd+click), from the language servers installed on this computer: rust-analyzer, typescript-language-server, Pyright or pylsp, gopls and clangd. ';
  assert.equal(serversHint([]), `${lead}None found on the PATH.`);
  assert.equal(serversHint(['clangd', 'gopls', 'clangd']), `${lead}Found: clangd, gopls.`);

  assert.equal(modelsMessage([{ id: 'a' }, { id: 'b' }]), '2 models available.');
  assert.equal(modelsMessage([]), '0 models available.');
});

test('an error text never carries the API key', () => {
  const key = 'sk-or-v1-0123456789abcdef';
  assert.equal(withoutSecret(`OpenRouter: 401 for key ${key} (and ${key})`, key), 'OpenRouter: 401 for key [API key] (and [API key])');
  assert.equal(withoutSecret(`bad key ${key}`, `  ${key}\n`), 'bad key [API key]');
  assert.equal(withoutSecret('ai_openrouter_models is not available yet', key), 'ai_openrouter_models is not available yet');
  // no key, or one too short to be real: nothing is cut out of the message
  assert.equal(withoutSecret('an error', ''), 'an error');
  assert.equal(withoutSecret('an error', 'err'), 'an error');
  assert.equal(withoutSecret(undefined, key), '');
});

test('the four pages bind every setting the dialog edits, in the order they are laid out', () => {
  assert.deepEqual(PAGES.map((p) => [p.key, p.label]),
    [['general', 'General'], ['providers', 'Providers'], ['commit', 'Commit messages'], ['about', 'About']]);
  assert.deepEqual(['providers', 'about', 'nope', undefined].map(pageKey), ['providers', 'about', 'general', 'general']);

  const providers = [{ id: 'claude', name: 'Claude Code', available: true }, { id: 'grok', name: 'Grok', available: false }];
  const pages = buildPages({ providers, info: null, installed: ['gopls'] });
  assert.deepEqual(boundKeys(pages.general), ['theme', 'font_size', 'tab_size', 'word_wrap', 'language_servers']);
  assert.deepEqual(boundKeys(pages.providers), [
    'kelvo_model', 'kelvo_args', 'claude_model', 'claude_args', 'codex_model', 'codex_args', 'grok_model', 'grok_args',
    'openrouter_api_key', 'openrouter_model',
  ]);
  assert.deepEqual(boundKeys(pages.commit), ['commit_provider', 'commit_instructions']);
  assert.deepEqual(boundKeys(pages.about), []);

  const theme = pages.general[0];
  assert.deepEqual(theme.options, [['dark', 'Dark'], ['light', 'Light'], ['system', 'Match system']]);
  const [font, tab] = pages.general[1].items;
  assert.deepEqual([font.min, font.max, tab.min, tab.max], [9, 28, 1, 8]);
  assert.match(pages.general[3].hint, /Found: gopls\.$/);

  assert.equal(pages.providers[1].text, 'Claude Code: ready  \u00b7  Grok: not set up');
  const key = pages.providers.find((i) => i.label === 'OpenRouter').items[0];
  assert.equal(key.kind, 'password');
  assert.match(key.placeholder, /^sk-or-.*…$/);
  const tools = pages.providers.filter((i) => i.kind === 'block' && i.label !== 'OpenRouter');
  assert.deepEqual(tools.map((t) => t.label), ['Kelvo AI', 'Claude Code', 'Codex', 'Grok']);
  for (const tool of tools) {
    const [model, args] = tool.items[0].items;
    assert.deepEqual([model.label, model.placeholder, model.spellcheck, args.label, args.placeholder, args.spellcheck],
      ['Model (optional)', 'default', false, 'Extra arguments', 'e.g. --permission-mode acceptEdits', false]);
  }
  assert.deepEqual(pages.commit[0].options, [['claude', 'Claude Code'], ['grok', 'Grok']]);
});

test('the About page follows the application info, and stands without it', () => {
  const texts = (info) => aboutPage({ info }).map((i) => [i.kind, i.text ?? i.label]);
  assert.deepEqual(texts({ version: '0.1.0', os: 'linux', updates: true, shell: '/bin/bash', path: '/usr/bin:/bin' }), [
    ['heading', 'Kelvo IDE 0.1.0'],
    ['button', 'Check for Updates'],
    ['hint', 'Kelvo IDE checks for updates on its own every few hours. Check now to get a new version straight away.'],
    ['text', 'An offline editor. Nothing leaves this computer except what you send to the providers you choose.'],
    ['fact', '/bin/bash'],
    ['fact', '/usr/bin:/bin'],
  ]);
  const mac = texts({ version: '1.0.0', os: 'macos', updates: true });
  assert.equal(mac.some(([kind]) => kind === 'button'), false);
  assert.equal(mac[1][1], 'An offline editor. Nothing leaves this Mac except what you send to the providers you choose.');
  const none = texts(null);
  assert.deepEqual(none.map(([, t]) => t), [
    'Kelvo IDE ',
    'An offline editor. Nothing leaves this computer except what you send to the providers you choose.',
    '', '',
  ]);
  assert.equal(texts({ updates: 'yes', os: 'linux' }).some(([kind]) => kind === 'button'), false);
});
