// The pure rules behind the window chrome: the shortcut table, the panel size limits, what a
// dropped path becomes, and the texts of the project list's questions.

// key, Shift (true: held, false: not held, null: not looked at), action
export const SHORTCUTS = [
  ['s', false, 'saveActive'],
  ['s', true, 'saveAll'],
  ['p', false, 'quickOpen'],
  ['f', true, 'search'],
  ['h', true, 'replace'],
  ['b', false, 'sidebar'],
  ['j', false, 'terminal'],
  ['`', null, 'terminal'],
  ['a', true, 'ai'],
  [',', null, 'settings'],
  ['o', false, 'open'],
  ['w', false, 'closeTab'],
  ['1', null, 'projects'],
  ['2', null, 'files'],
  ['3', null, 'git'],
  ['n', true, 'newShell'],
  ['e', true, 'reveal'],
];

// Shift changes the character of some keys ("~" for the backquote, "<" for the comma, "!" for 1),
// so those rows also match the key's position.
const BY_CODE = { Backquote: '`', Comma: ',', Digit1: '1', Digit2: '2', Digit3: '3' };

export function shortcutFor(e, mac) {
  const key = String(e.key || '').toLowerCase();
  const code = BY_CODE[e.code];
  const isBackquote = key === '`' || code === '`';
  const mod = mac ? e.metaKey || (isBackquote && e.ctrlKey) : e.ctrlKey;
  if (!mod) return null;
  for (const [k, shift, action] of SHORTCUTS) {
    if (k !== key && k !== code) continue;
    if (shift !== null && shift !== !!e.shiftKey) continue;
    return action;
  }
  return null;
}

// Sizes while a gutter is dragged; `extent` is the window width (AI dock) or the editor
// column's height (terminal). Where the two limits cross, the lower one wins.
export function clampSize(kind, value, extent) {
  let size;
  if (kind === 'sidebar') size = Math.min(600, Math.max(180, value));
  else if (kind === 'ai') size = Math.max(300, Math.min(value, extent - 500));
  else size = Math.max(100, Math.min(value, extent - 120));
  return Math.round(size);
}

export function trimTrailingSlash(path) {
  let p = String(path);
  while (p.length > 1 && p.endsWith('/')) p = p.slice(0, -1);
  return p;
}

// What a dropped path becomes: `resolved` is the fs_resolve answer, or null when it failed
// (the path is then taken as it came, as a file).
export function dropAction(resolved, path, project) {
  const target = resolved ? resolved.path : path;
  const isDir = resolved ? !!resolved.is_dir : false;
  // a folder inside the active project is shown in the tree rather than read as a file
  if (project && target.startsWith(project + '/')) return { kind: isDir ? 'reveal' : 'open', path: target };
  if (isDir) return { kind: 'project', path };
  if (project) return { kind: 'open', path: target };
  return { kind: 'none' };
}

export function unsavedQuestion(n) {
  return n + ' ' + (n === 1 ? 'file has' : 'files have') + ' unsaved changes. ';
}
