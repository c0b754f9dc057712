// The explorer's pure parts: icons, git letters, project initials and change badges.

export const EXT_COLORS = {
  js: '#e5c35a', mjs: '#e5c35a',
  ts: '#6ba6f0', tsx: '#6ba6f0', jsx: '#6ba6f0',
  py: '#7fb8e8', rs: '#e09a6a', go: '#6fc7e6', rb: '#e06a6a', swift: '#f08a5a',
  json: '#d8c270', md: '#9ab0c8', html: '#e8865a', css: '#8f7ff0', scss: '#d07ab8', sh: '#8fd38f',
  toml: '#c99a7a', yml: '#c99a7a', yaml: '#c99a7a',
  sql: '#d8a560', svg: '#f0a85a', png: '#a890f0', jpg: '#a890f0', lock: '#8a8a92',
};

const SVG = '<svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">';

export function folderIcon(open) {
  if (open) {
    return SVG + '<path d="M1.5 4.5a1 1 0 011-1H6l1.5 1.5h5a1 1 0 011 1V7H3.2L1.5 12z" fill="none" stroke="currentColor" stroke-width="1.2"/>' +
      '<path d="M1.5 12l1.7-5h11.3l-1.7 5z" fill="currentColor" opacity=".45"/></svg>';
  }
  return SVG + '<path d="M1.5 4.5a1 1 0 011-1H6l1.5 1.5h5a1 1 0 011 1v6a1 1 0 01-1 1h-10a1 1 0 01-1-1z" fill="currentColor" opacity=".55"/></svg>';
}

export function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
}

// The colour comes from a fixed table only, so a file name never reaches the markup.
export function iconColor(name) {
  const ext = extensionOf(name);
  return Object.hasOwn(EXT_COLORS, ext) ? EXT_COLORS[ext] : 'currentColor';
}

export function fileIcon(name) {
  const color = iconColor(name);
  return SVG + `<path d="M3.5 1.5h6l3 3v10h-9z" fill="none" stroke="${color}" stroke-width="1.2" stroke-linejoin="round"/>` +
    `<path d="M9.5 1.5v3h3" fill="none" stroke="${color}" stroke-width="1.2" stroke-linejoin="round"/></svg>`;
}

// One letter per changed path; the single-character git letters are checked so nothing else
// becomes part of a class name.
export function statusLetter(entry) {
  let letter;
  if (entry.untracked) letter = 'U';
  else if (entry.conflicted) letter = 'C';
  else if (entry.worktree && entry.worktree !== ' ') letter = entry.worktree;
  else letter = entry.index;
  if (letter === '?') letter = 'U';
  return typeof letter === 'string' && /^[A-Z]$/.test(letter) ? letter : 'M';
}

export function initials(name) {
  const words = name.replace(/[-_.]+/g, ' ').trim().split(/\s+/).filter(Boolean);
  const text = words.length >= 2 ? words[0][0] + words[1][0] : name.slice(0, 2);
  return text.toUpperCase();
}

// The project row's change count, or null when it shows none.
export function changesBadge(git) {
  if (!git || !git.is_repo || !Array.isArray(git.entries) || git.entries.length === 0) return null;
  const n = git.entries.length;
  return { text: n > 99 ? '99+' : String(n), title: n + ' changed ' + (n === 1 ? 'file' : 'files') };
}
