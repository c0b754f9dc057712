// Quick open (the "Go to file" palette over the project walk), the search panel with replace,
// and the page's reactions to change events from the back end.
import { api, listen } from './api.js';
import { state, on, view } from './state.js';
import { $, el, basename, relPath, debounce, toast, formatError, showModal, confirmDialog } from './ui.js';
import { openFile, dirtyTabs, replaceUnsaved, recheckFiles, openFilePaths, fileChangedOnDisk } from './editor.js';
import { invalidate, renderTree, refreshTree } from './explorer.js';
import { refreshGitSoon } from './gitpanel.js';
import { fuzzy, highlight, count, leftAloneNote, replaceQuestion, replacedToast } from './search-core.js';

export { fuzzy, highlight, count };

export const SEARCH_LIMIT = 500;
const FILE_LIST_MS = 30000;
const EMPTY_QUERY_ROWS = 40;
const ROWS = 60;

let searchRun = 0;
// the timer that drops each view's cached walk, so a newer walk can restart it
const listTimers = new Map();

// ---- quick open ----

function cacheFileList(v, files) {
  v.fileList = files;
  clearTimeout(listTimers.get(v.path));
  listTimers.set(v.path, setTimeout(() => {
    v.fileList = null;
    listTimers.delete(v.path);
  }, FILE_LIST_MS));
}

function dropFileList(v) {
  if (!v) return;
  v.fileList = null;
  clearTimeout(listTimers.get(v.path));
  listTimers.delete(v.path);
}

export async function quickOpen() {
  const v = view();
  if (!v) {
    toast('Open a project first.');
    return;
  }
  if (v.fileList === null) {
    try {
      cacheFileList(v, await api.walk(v.path));
    } catch (err) {
      toast(formatError(err), 'error');
      return;
    }
  }
  const files = v.fileList || [];
  const input = el('input', { type: 'text', placeholder: 'Go to file', spellcheck: 'false', autocomplete: 'off' });
  const list = el('div', { class: 'palette-list' });
  const palette = el('div', { class: 'palette' }, [input, list]);
  const dialog = showModal({ className: 'palette-modal' });
  // the palette shows alone, without the dialog's frame
  dialog.modal.className = 'palette-modal';
  dialog.modal.replaceChildren(palette);

  let results = [];
  let chosen = 0;

  const choose = (path) => {
    dialog.close(null);
    if (path !== undefined) openFile(v.path + '/' + path).catch((err) => toast(formatError(err), 'error'));
  };

  const draw = () => {
    list.replaceChildren();
    if (results.length === 0) {
      list.append(el('div', { class: 'palette-empty', text: 'No matching files' }));
      return;
    }
    const typed = input.value.trim();
    results.forEach((path, i) => {
      const slash = path.lastIndexOf('/');
      const row = el('div', { class: i === chosen ? 'palette-item selected' : 'palette-item' }, [
        el('span', { html: highlight(basename(path), typed) }),
        el('span', { class: 'pi-dir', text: slash > 0 ? path.slice(0, slash) : '' }),
      ]);
      row.addEventListener('click', () => choose(path));
      list.append(row);
    });
    const selected = list.children[chosen];
    if (selected && selected.scrollIntoView) selected.scrollIntoView({ block: 'nearest' });
  };

  const update = () => {
    const q = input.value.trim().toLowerCase();
    results = (q ? fuzzy(files, q) : files.slice(0, EMPTY_QUERY_ROWS)).slice(0, ROWS);
    chosen = 0;
    draw();
  };

  input.addEventListener('input', update);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      chosen = Math.min(chosen + 1, Math.max(results.length - 1, 0));
      draw();
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      chosen = Math.max(chosen - 1, 0);
      draw();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      choose(results[chosen]);
    }
  });
  update();
  requestAnimationFrame(() => input.focus());
}

// ---- search panel ----

export function searchOptions() {
  const pressed = (id) => $('#' + id).getAttribute('aria-pressed') === 'true';
  return { case: pressed('search-case'), regex: pressed('search-regex') };
}

// The editor's text of every file of project v with unsaved changes, by relative path.
export function unsavedText(v) {
  const out = {};
  for (const tab of dirtyTabs(v.path)) out[relPath(v.path, tab.path)] = tab.model.getValue();
  return out;
}

export async function runSearch(query = $('#search-input').value) {
  const run = ++searchRun;
  const results = $('#search-results');
  const v = view();
  if (!v || query === '') {
    results.replaceChildren();
    return;
  }
  let hits;
  try {
    hits = await api.search(v.path, query, searchOptions(), unsavedText(v));
  } catch (err) {
    if (run === searchRun) results.replaceChildren(el('p', { class: 'panel-hint', text: formatError(err) }));
    return;
  }
  if (run !== searchRun) return;
  results.replaceChildren();
  if (hits.length === 0) {
    results.append(el('p', { class: 'panel-hint', text: 'No results' }));
    return;
  }
  const fragment = document.createDocumentFragment();
  let previous = null;
  for (const hit of hits) {
    if (hit.path !== previous) {
      previous = hit.path;
      fragment.append(fileHeading(hit.path));
    }
    const row = el('div', { class: 'search-hit' }, [
      el('span', { class: 'ln', text: String(hit.line) }),
      el('span', { class: 'tx', text: hit.text }),
    ]);
    const path = v.path + '/' + hit.path;
    row.addEventListener('click', () => openFile(path, { line: hit.line }).catch((err) => toast(formatError(err), 'error')));
    fragment.append(row);
  }
  if (hits.length >= SEARCH_LIMIT) {
    fragment.append(el('p', {
      class: 'panel-hint',
      text: 'Showing the first ' + SEARCH_LIMIT + ' matching lines. Replace all changes every match.',
    }));
  }
  results.append(fragment);
}

function fileHeading(path) {
  const button = el('button', {
    class: 'replace-file btn',
    type: 'button',
    title: 'Replace the matches in ' + path,
    onclick: (e) => {
      e.stopPropagation();
      replaceInProject(path);
    },
  }, 'Replace');
  // the button shows only while the heading is under the pointer
  button.hidden = true;
  const heading = el('div', { class: 'search-file', title: path }, [el('span', { class: 'name', text: path }), button]);
  heading.addEventListener('mouseenter', () => { button.hidden = false; });
  heading.addEventListener('mouseleave', () => { button.hidden = true; });
  return heading;
}

export async function replaceInProject(only = null) {
  const v = view();
  const query = $('#search-input').value;
  if (!v || query === '') {
    $('#search-input').focus();
    return;
  }
  const replacement = $('#replace-input').value;
  const request = {
    root: v.path,
    query,
    replacement,
    options: searchOptions(),
    only: only === null ? null : [only],
  };
  // the unsaved text is read afresh for each run: the user may type while the dialog is open
  const runReplace = (dryRun) => api.replace({ ...request, unsaved: unsavedText(v), dryRun }).catch((err) => {
    toast(formatError(err), 'error');
    return null;
  });
  const dry = await runReplace(true);
  if (!dry) return;
  if (dry.replacements === 0) {
    toast('Nothing to replace.' + leftAloneNote(dry.skipped));
    return;
  }
  const ok = await confirmDialog('Replace', replaceQuestion(dry, replacement, only), { ok: 'Replace' });
  if (!ok) return;
  const done = await runReplace(false);
  if (!done) return;
  for (const [rel, text] of Object.entries(done.unsaved)) replaceUnsaved(v.path, v.path + '/' + rel, text);
  const written = done.files.filter((f) => !Object.prototype.hasOwnProperty.call(done.unsaved, f));
  await recheckFiles(written.map((f) => v.path + '/' + f));
  if (done.failed.length > 0) toast("Couldn't write " + done.failed.join('; '), 'error', 9000);
  toast(replacedToast(done));
  runSearch($('#search-input').value);
}

export function bindSearchPanel() {
  const input = $('#search-input');
  const later = debounce(() => runSearch(), 250);
  input.addEventListener('input', later);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      runSearch();
    }
  });
  for (const id of ['search-case', 'search-regex']) {
    const toggle = $('#' + id);
    toggle.addEventListener('click', () => {
      toggle.setAttribute('aria-pressed', toggle.getAttribute('aria-pressed') === 'true' ? 'false' : 'true');
      runSearch();
    });
  }
  $('#replace-input').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      replaceInProject();
    }
  });
  $('#btn-replace-all').addEventListener('click', () => replaceInProject());
}

// ---- change events ----

export function bindFsEvents() {
  listen('fs:changed', (payload) => {
    if (!payload || !state.project || payload.root !== state.project) return;
    // files made or removed on disk must show in quick open at once, not when the cache lapses
    dropFileList(view());
    const paths = Array.isArray(payload.paths) ? payload.paths : [];
    if (payload.overflow) {
      recheckFiles(openFilePaths()).catch((err) => console.warn('recheck', err));
      refreshTree();
    } else {
      invalidate(paths);
      recheckFiles(paths).catch((err) => console.warn('recheck', err));
      renderTree();
    }
    refreshGitSoon();
  }).catch((err) => console.warn('fs events', err));

  listen('git:changed', (payload) => {
    if (payload && state.project && payload.root === state.project) refreshGitSoon();
  }).catch((err) => console.warn('git events', err));

  on('fs-discarded', (paths) => {
    const list = Array.isArray(paths) ? paths : [];
    invalidate(list);
    for (const path of list) fileChangedOnDisk(path).catch((err) => console.warn('reload', err));
    renderTree();
  });
  on('fs-renamed', () => refreshGitSoon());
  window.addEventListener('focus', () => refreshGitSoon());
}
