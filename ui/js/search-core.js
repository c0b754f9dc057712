// The pure parts of quick open and the search panel: the fuzzy ranking, the marked file name,
// counts in words, and the texts of the replace dialog and toasts. No DOM, no bridge.

// Ranks paths for a query that is already trimmed and in lower case; best first, ties in the
// order given.
export function fuzzy(files, q) {
  const scored = [];
  for (const path of files) {
    const lower = path.toLowerCase();
    const name = lower.slice(lower.lastIndexOf('/') + 1);
    let score;
    if (name === q) score = 1000;
    else if (name.startsWith(q)) score = 500 - name.length;
    else if (name.includes(q)) score = 300 - name.length;
    else if (lower.includes(q)) score = 100 - lower.length / 10;
    else if (inOrder(lower, q)) score = 10 - lower.length / 50;
    else continue;
    scored.push({ path, score });
  }
  // Array.prototype.sort is stable: equal scores keep the walk's order
  scored.sort((a, b) => b.score - a.score);
  return scored.map((s) => s.path);
}

function inOrder(text, q) {
  let at = 0;
  for (const ch of q) {
    at = text.indexOf(ch, at);
    if (at < 0) return false;
    at += ch.length;
  }
  return true;
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;' };
const escape = (text) => String(text).replace(/[&<>]/g, (c) => ESCAPES[c]);

// The name as HTML, with the first case-insensitive occurrence of q marked.
export function highlight(name, q) {
  const at = q ? name.toLowerCase().indexOf(q.toLowerCase()) : -1;
  if (at < 0) return escape(name);
  // the lower-case form may differ in length from the original for a few characters; mark
  // the same stretch of the original
  const end = at + q.length;
  return escape(name.slice(0, at)) + '<mark>' + escape(name.slice(at, end)) + '</mark>' + escape(name.slice(end));
}

// "1 file", "2,345 files".
export function count(n, one, many = one + 's') {
  return Number(n).toLocaleString() + ' ' + (n === 1 ? one : many);
}

// The note on files a replace leaves alone because they are not UTF-8 text ('' when none).
export function leftAloneNote(skipped) {
  if (!skipped || skipped.length === 0) return '';
  return ' ' + count(skipped.length, 'file') + " that isn't UTF-8 text " + (skipped.length === 1 ? 'is' : 'are') + ' left alone.';
}

// The question asked before a replace, from its dry run.
export function replaceQuestion(dry, replacement, only) {
  const where = only ? only : count(dry.files.length, 'file');
  const into = replacement !== '' ? 'with “' + replacement + '”' : 'with nothing';
  const inEditor = Object.keys(dry.unsaved || {}).length > 0
    ? ' Files with unsaved changes are changed in the editor and stay unsaved.'
    : '';
  return 'Replace ' + count(dry.replacements, 'match', 'matches') + ' in ' + where + ' ' + into + '?' + inEditor + leftAloneNote(dry.skipped);
}

export function replacedToast(done) {
  return 'Replaced ' + count(done.replacements, 'match', 'matches') + ' in ' + count(done.files.length, 'file') + '.';
}
