// The AI dock's plain parts, kept apart from the page so they can be tested alone: the tab table,
// the command lines the agent tabs run, the per-project memories in the settings, and how a
// Claude Code terminal title is read back into a session.

const AGENT_BLURB = 'with all of its tools, running in this project.';

// Installed through the npm registry: its packages are checked against their published digests,
// unlike a script fetched and piped into a shell.
export const KELVO_INSTALL = 'npm install -g @kelvoide/kelvo';
export const KELVO_INSTALLER_PAGE = 'https://kelvoide.dev/download/installer/';

export const PROVIDERS = [
  {
    id: 'kelvo', name: 'Kelvo AI', cli: 'kelvo', continueArgs: ['--continue'], modelFlag: '--model', settingsKey: 'kelvo',
    blurb: `Kelvo AI ${AGENT_BLURB} Signs in with your Kelvo account.`,
    install: KELVO_INSTALL, installUrl: KELVO_INSTALLER_PAGE,
  },
  {
    id: 'claude', name: 'Claude', cli: 'claude', continueArgs: ['--continue'], modelFlag: '--model', settingsKey: 'claude',
    blurb: `Claude Code ${AGENT_BLURB}`,
  },
  {
    id: 'codex', name: 'Codex', cli: 'codex', continueArgs: ['resume', '--last'], modelFlag: '-m', settingsKey: 'codex',
    blurb: `OpenAI Codex ${AGENT_BLURB}`,
  },
  {
    id: 'grok', name: 'Grok', cli: 'grok', continueArgs: ['--continue'], modelFlag: '-m', settingsKey: 'grok',
    blurb: `Grok Build ${AGENT_BLURB}`,
  },
  {
    id: 'openrouter', name: 'OpenRouter', cli: null, continueArgs: null, modelFlag: null, settingsKey: null,
    blurb: 'Any model on OpenRouter, in a chat with your open file as context.',
  },
];

export const CLAUDE_BLURB = 'Claude Code with all of its tools. The agents page lists every background session; open one to work in it.';

export function row(id) {
  return PROVIDERS.find((p) => p.id === id) || null;
}

export function platformOf(platform) {
  const p = String(platform || '');
  if (/^win/i.test(p)) return 'windows';
  if (/^mac/i.test(p)) return 'macos';
  return 'linux';
}

export function splitArgs(text) {
  const t = String(text || '').trim();
  return t ? t.split(/\s+/) : [];
}

// The model and extra arguments a tab's settings give it, each trimmed.
export function agentSettings(r, settings) {
  const s = settings || {};
  return {
    model: String(s[r.settingsKey + '_model'] || '').trim(),
    args: String(s[r.settingsKey + '_args'] || '').trim(),
  };
}

// The argument vector of an agent start. `exact` passes the leading arguments alone (an attach
// takes no options).
export function agentArgs(r, leadArgs, settings, exact = false) {
  const out = [...(leadArgs || [])];
  if (exact) return out;
  const { model, args } = agentSettings(r, settings);
  if (model) out.push(r.modelFlag, model);
  out.push(...splitArgs(args));
  return out;
}

// What the start view shows as the command it will run.
export function commandPreview(r, folderName, settings) {
  const { model, args } = agentSettings(r, settings);
  let line = `cd ${folderName} && ${r.cli}`;
  if (r.id === 'claude') line += ' agents';
  if (model) line += ` ${r.modelFlag} ${model}`;
  if (args) line += ` ${args}`;
  return line;
}

// The tab a project shows: its own choice in this run, else the remembered one when it still
// names a tab, else Kelvo AI. A remembered tab is copied into the view.
export function currentTabOf(v, settings) {
  if (!v) return 'kelvo';
  if (v.aiTab) return v.aiTab;
  const saved = settings && settings.ai_tabs ? settings.ai_tabs[v.path] : undefined;
  if (typeof saved === 'string' && row(saved)) {
    v.aiTab = saved;
    return saved;
  }
  return 'kelvo';
}

// A copy of the map with path -> value, or null when the map already says so. A null value
// removes the entry.
export function withEntry(map, path, value) {
  const current = map && Object.prototype.hasOwnProperty.call(map, path) ? map[path] : null;
  if (current === value) return null;
  const next = { ...(map || {}) };
  if (value === null || value === undefined) delete next[path];
  else next[path] = value;
  return next;
}

// "claude agents" alone, after status glyphs, or after a count ending in "· ".
const AGENTS_TITLE = /^(?:[^\p{L}\p{N}]*|.*· )claude agents$/u;
const LEADING_MARKS = /^[^\p{L}\p{N}]+/u;

export function isAgentsTitle(title) {
  return AGENTS_TITLE.test(String(title));
}

export function sessionName(title) {
  return String(title).replace(LEADING_MARKS, '').trim();
}

function insideProject(cwd, root) {
  return cwd === root || String(cwd).startsWith(root + '/');
}

// The listed session of that name, those inside the project first, then the newest.
export function pickSession(list, name, root) {
  const named = (Array.isArray(list) ? list : []).filter((s) => s && s.name === name);
  named.sort((a, b) => {
    const inA = insideProject(a.cwd, root) ? 0 : 1;
    const inB = insideProject(b.cwd, root) ? 0 : 1;
    if (inA !== inB) return inA - inB;
    return (Number(b.started_at) || 0) - (Number(a.started_at) || 0);
  });
  return named[0] || null;
}

export function exitText(name, code) {
  const known = code !== null && code !== undefined;
  return `${name} session ended${known ? ` (exit ${code})` : ''}. The output stays until you close it.`;
}

// The classes of a tab button besides `ai-tab`.
export function tabClasses(id, current, term, record) {
  const out = [];
  if (id === current) out.push('active');
  if (term && !term.exited) out.push('running');
  if (record && !record.available) out.push('missing');
  return out;
}
