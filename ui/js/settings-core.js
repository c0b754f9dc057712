// The settings dialog without the page: what each of the four pages holds (as plain records that
// js/settings.js turns into controls), how a control's text becomes a stored value, and the few
// texts the dialog composes. Nothing here touches the document, so node can test all of it.

export const PAGES = [
  { key: 'general', label: 'General' },
  { key: 'providers', label: 'Providers' },
  { key: 'commit', label: 'Commit messages' },
  { key: 'about', label: 'About' },
];

export function pageKey(page) {
  return PAGES.some((p) => p.key === page) ? page : 'general';
}

// The back end stores sizes as unsigned 32-bit numbers and refuses the whole record when one is
// larger, which would stop every later save; such a value is taken as the box's maximum instead.
export const U32_MAX = 4294967295;

// A number box's text as the value stored: rounded to the nearest whole number (halves upward),
// raised to 0 when below 0; text that is no number gives 0.
export function readNumber(text, max = U32_MAX) {
  const raw = String(text ?? '').trim();
  const n = raw === '' ? 0 : Number(raw);
  if (!Number.isFinite(n)) return n === Infinity ? max : 0;
  const whole = Math.floor(n + 0.5);
  if (whole < 0) return 0;
  return whole > U32_MAX ? max : whole;
}

// What a bound control shows for a field.
export function shownText(value) {
  return value === null || value === undefined ? '' : String(value);
}

// The value a control stores on its change event.
export function fieldValue(control, raw) {
  if (control.kind === 'check') return !!raw;
  if (control.kind === 'number') return readNumber(raw, control.max);
  return raw === null || raw === undefined ? '' : String(raw);
}

// Instructions equal to the built-in text (white space around either aside) are stored as the empty
// text, so the user keeps getting the built-in text when it changes with a later version.
export function instructionsValue(text, builtin) {
  const typed = String(text ?? '');
  return typed.trim() === String(builtin ?? '').trim() ? '' : typed;
}

export function providerStatus(providers) {
  return (providers || [])
    .map((p) => `${p.name}: ${p.available ? 'ready' : 'not set up'}`)
    .join('  \u00b7  ');
}

const SERVERS_TEXT = 'Errors and warnings as you type, hover, and Go to Definition (F12, or Cmd+click), from the '
  + 'language servers installed on this computer: rust-analyzer, typescript-language-server, Pyright or pylsp, '
  + 'gopls and clangd. ';

export function serversHint(installed) {
  const names = [...new Set(installed || [])];
  return SERVERS_TEXT + (names.length ? `Found: ${names.join(', ')}.` : 'None found on the PATH.');
}

export function modelsMessage(models) {
  return `${(models || []).length} models available.`;
}

// An error text shown in the page never carries the API key, whatever the failing side wrote
// into it. Keys too short to be real are left alone so that ordinary words are not cut out.
export function withoutSecret(text, secret) {
  const message = String(text ?? '');
  const keys = [String(secret ?? ''), String(secret ?? '').trim()].filter((k) => k.length >= 8);
  return keys.reduce((out, key) => out.split(key).join('[API key]'), message);
}

export const TOOLS = [
  { title: 'Kelvo AI', key: 'kelvo', hint: 'Started as: kelvo [--model …] [extra arguments]. Signs in with your Kelvo account; run `kelvo login` once, or install it from the Kelvo AI tab.' },
  { title: 'Claude Code', key: 'claude', hint: 'Started as: claude [--model …] [extra arguments]. Use --continue from the dock to resume.' },
  { title: 'Codex', key: 'codex', hint: 'Started as: codex [-m …] [extra arguments].' },
  { title: 'Grok', key: 'grok', hint: 'Started as: grok [-m …] [extra arguments].' },
];

const ARGS_PLACEHOLDER = 'e.g. --permission-mode acceptEdits';

// The pages as records. A control record has `kind` and, when bound, `key` (the settings field);
// `label`, `hint`, `placeholder`, `min`, `max`, `rows`, `list`, `spellcheck` describe it.
// Layout records: `row` (fields side by side), `block` (a titled group), `text` (a paragraph),
// `status` (the provider line), `button` (with an `action` name settings.js handles).
export function generalPage({ installed = [] } = {}) {
  return [
    { kind: 'select', key: 'theme', label: 'Theme', options: [['dark', 'Dark'], ['light', 'Light'], ['system', 'Match system']] },
    { kind: 'row', items: [
      { kind: 'number', key: 'font_size', label: 'Font size', min: 9, max: 28 },
      { kind: 'number', key: 'tab_size', label: 'Tab size', min: 1, max: 8 },
    ] },
    { kind: 'check', key: 'word_wrap', label: ' Wrap long lines' },
    { kind: 'check', key: 'language_servers', label: ' Language servers', hint: serversHint(installed) },
  ];
}

export function providersPage({ providers = [] } = {}) {
  return [
    { kind: 'text', text: 'Kelvo AI, Claude, Codex and Grok run through their command-line tools, with whatever account and tools those have. Sign in to each from a terminal once; Kelvo AI can be installed from its tab in the dock.' },
    { kind: 'status', text: providerStatus(providers) },
    { kind: 'button', action: 'check-tools', label: 'Check tools again' },
    ...TOOLS.map((tool) => ({ kind: 'block', label: tool.title, hint: tool.hint, items: [
      { kind: 'row', items: [
        { kind: 'input', key: `${tool.key}_model`, label: 'Model (optional)', placeholder: 'default', spellcheck: false },
        { kind: 'input', key: `${tool.key}_args`, label: 'Extra arguments', placeholder: ARGS_PLACEHOLDER, spellcheck: false },
      ] },
    ] })),
    { kind: 'block', label: 'OpenRouter', items: [
      { kind: 'password', key: 'openrouter_api_key', label: 'API key', placeholder: 'sk-or-v1-…', hint: 'Stored in this app\'s settings file, readable only by your user.' },
      { kind: 'row', items: [
        { kind: 'input', key: 'openrouter_model', label: 'Model', spellcheck: false, list: 'openrouter-models' },
        { kind: 'button', action: 'load-models', label: 'Load model list', field: ' ' },
      ] },
    ] },
  ];
}

export function commitPage({ providers = [] } = {}) {
  return [
    { kind: 'select', key: 'commit_provider', label: 'Default provider', options: (providers || []).map((p) => [p.id, p.name]),
      hint: 'Claude Code writes messages with Haiku, which is quick. Its model setting under Providers is for the Claude tab.' },
    { kind: 'instructions', key: 'commit_instructions', label: 'Instructions', rows: 14, spellcheck: true,
      hint: 'Sent before the branch name, recent commit subjects, the file list and the staged diff.' },
    { kind: 'button', action: 'reset-instructions', label: 'Reset to default' },
  ];
}

export function aboutPage({ info } = {}) {
  const about = info || {};
  const items = [{ kind: 'heading', text: `Kelvo IDE ${about.version ?? ''}` }];
  if (about.updates === true && about.os !== 'macos') {
    items.push({ kind: 'button', action: 'check-updates', label: 'Check for Updates' });
    items.push({ kind: 'hint', text: 'Kelvo IDE checks for updates on its own every few hours. Check now to get a new version straight away.' });
  }
  items.push({ kind: 'text', text: `An offline editor. Nothing leaves this ${about.os === 'macos' ? 'Mac' : 'computer'} except what you send to the providers you choose.` });
  items.push({ kind: 'fact', label: 'Shell', text: shownText(about.shell) });
  items.push({ kind: 'fact', label: 'PATH seen by terminals and agents', text: shownText(about.path), copyable: true });
  return items;
}

export function buildPages(context) {
  return {
    general: generalPage(context),
    providers: providersPage(context),
    commit: commitPage(context),
    about: aboutPage(context),
  };
}

// Every settings field a page binds, in page order (rows and blocks looked into).
export function boundKeys(items) {
  const out = [];
  const walk = (list) => {
    for (const item of list) {
      if (item.key) out.push(item.key);
      if (item.items) walk(item.items);
    }
  };
  walk(items);
  return out;
}
