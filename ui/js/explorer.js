// The files panel's tree of the active project (lazy listings, cached per folder), its context
// menu, git decorations, and the Projects panel's list. Names from disk reach the DOM as text.
import { api } from './api.js';
import { state, view, projectName, on, emit, saveSettings } from './state.js';
import {
  $, $$, el, basename, dirname, joinPath, relPath, toast, formatError, contextMenu, confirmDialog, promptDialog,
} from './ui.js';
import { openFile, fileRemoved } from './editor.js';
import { folderIcon, fileIcon, statusLetter, initials, changesBadge } from './explorer-core.js';

export { initials };

let treeEl = null;
const cache = new Map();
let gitMap = new Map();
let gitDirs = new Set();
let renderSeq = 0;

export function initExplorer() {
  treeEl = $('#file-tree');
  $('#btn-refresh-files').addEventListener('click', () => refreshTree());
  $('#btn-new-file').addEventListener('click', () => createIn(selectedDir(), false));
  $('#btn-new-folder').addEventListener('click', () => createIn(selectedDir(), true));
  treeEl.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    if (!state.project) return;
    const row = e.target.closest('.tree-row');
    if (row) {
      selectRow(row.dataset.path);
      showMenu(e.clientX, e.clientY, row.dataset.path, row.dataset.dir === '1');
    } else {
      showMenu(e.clientX, e.clientY, state.project, true);
    }
  });
  on('tab', (tab) => {
    if (tab && tab.kind === 'file') highlightOpen(tab.path);
  });
}

function rowFor(path) {
  if (!treeEl) return null;
  return $$('.tree-row', treeEl).find((r) => r.dataset.path === path) || null;
}

function selectedDir() {
  const v = view();
  if (!v) return null;
  const row = v.selected ? rowFor(v.selected) : null;
  if (row) return row.dataset.dir === '1' ? v.selected : dirname(v.selected);
  return v.path;
}

// ---- drawing ----

export async function renderTree() {
  const v = view();
  const seq = ++renderSeq;
  $('#files-title').textContent = v ? projectName(v.path) : 'Explorer';
  if (!v) {
    treeEl.replaceChildren(el('p', { class: 'panel-hint', text: 'Open a project to browse its files.' }));
    delete treeEl.dataset.root;
    return;
  }
  // The rows drawn stay until the new ones are complete, so a change on disk does not blink the
  // tree empty; only the newest render puts its rows in.
  if (treeEl.dataset.root !== v.path) treeEl.replaceChildren();
  treeEl.dataset.root = v.path;
  const fragment = document.createDocumentFragment();
  await renderDir(v, v.path, 0, fragment);
  if (seq !== renderSeq) return;
  treeEl.replaceChildren(fragment);
  const tab = v.tabs.find((t) => t.id === v.activeTab);
  if (tab && tab.kind === 'file') highlightOpen(tab.path);
}

export function refreshTree({ keepCache = false } = {}) {
  if (!keepCache) cache.clear();
  return renderTree();
}

export function invalidate(paths) {
  for (const path of paths) {
    cache.delete(path);
    cache.delete(dirname(path));
  }
}

async function listDir(path) {
  if (cache.has(path)) return cache.get(path);
  try {
    const entries = await api.list(path);
    cache.set(path, entries);
    return entries;
  } catch (err) {
    toast(formatError(err), 'error');
    return [];
  }
}

function statusMark(letter, isDirty) {
  if (letter) return el('span', { class: 'tree-status s-' + letter, text: letter });
  if (isDirty) return el('span', { class: 'tree-status', text: '•' });
  return null;
}

async function renderDir(v, dir, depth, into) {
  const entries = await listDir(dir);
  for (const entry of entries) {
    const isDir = !!entry.is_dir;
    const open = isDir && v.expanded.has(entry.path);
    const letter = gitMap.get(entry.path);
    const classes = ['tree-row'];
    if (open) classes.push('open');
    if (letter) classes.push('git-' + letter);
    if (v.selected === entry.path) classes.push('selected');
    const row = el('div', {
      class: classes.join(' '),
      title: entry.path,
      dataset: { path: entry.path, dir: isDir ? '1' : '0' },
    }, [
      el('span', { class: 'tree-arrow', text: isDir ? '▶' : '' }),
      el('span', { class: 'tree-icon', html: isDir ? folderIcon(open) : fileIcon(entry.name) }),
      el('span', { class: 'tree-name', text: entry.name }),
      statusMark(letter, isDir && gitDirs.has(entry.path)),
    ]);
    row.style.paddingLeft = 6 + 14 * depth + 'px';
    row.addEventListener('click', () => onRowClick(entry.path, isDir));
    if (!isDir) row.addEventListener('dblclick', () => openFile(entry.path));
    into.append(row);
    if (open) {
      const children = el('div', { class: 'tree-children', dataset: { parent: entry.path } });
      into.append(children);
      await renderDir(v, entry.path, depth + 1, children);
    }
  }
}

function onRowClick(path, isDir) {
  const v = view();
  if (!v) return;
  selectRow(path);
  if (isDir) {
    if (v.expanded.has(path)) v.expanded.delete(path);
    else v.expanded.add(path);
    renderTree();
  } else {
    openFile(path);
  }
}

function selectRow(path) {
  const v = view();
  if (!v) return;
  v.selected = path;
  for (const row of $$('.tree-row.selected', treeEl)) row.classList.remove('selected');
  const row = rowFor(path);
  if (row) row.classList.add('selected');
}

function highlightOpen(path) {
  if (!treeEl) return;
  for (const row of $$('.tree-row.active', treeEl)) row.classList.remove('active');
  const row = rowFor(path);
  if (row) {
    row.classList.add('active');
    row.scrollIntoView({ block: 'nearest' });
  }
}

export async function revealInTree(path) {
  const v = view();
  if (!v || !path.startsWith(v.path + '/')) return;
  for (let dir = dirname(path); dir !== v.path && dir.startsWith(v.path + '/'); dir = dirname(dir)) v.expanded.add(dir);
  v.selected = path;
  await renderTree();
  highlightOpen(path);
}

// ---- menu and file actions ----

function copyText(text) {
  return navigator.clipboard.writeText(text);
}

function showMenu(x, y, path, isDir) {
  const v = view();
  if (!v) return;
  const folder = isDir ? path : dirname(path);
  const isRoot = path === v.path;
  contextMenu(x, y, [
    { label: 'New file', action: () => createIn(folder, false) },
    { label: 'New folder', action: () => createIn(folder, true) },
    { separator: true },
    !isRoot && { label: 'Rename', action: () => renameItem(path) },
    !isRoot && { label: 'Move to Trash', danger: true, action: () => deleteItem(path) },
    !isRoot && { separator: true },
    { label: 'Reveal in Finder', action: () => api.reveal(path) },
    { label: 'Copy path', action: () => copyText(path) },
    { label: 'Copy relative path', action: () => copyText(relPath(v.path, path)) },
    { separator: true },
    { label: 'Refresh', action: () => refreshTree() },
  ]);
}

async function createIn(dir, isDir) {
  const v = view();
  if (!v) return;
  const folder = dir || v.path;
  const where = folder === v.path ? basename(v.path) : relPath(v.path, folder);
  const answer = await promptDialog(isDir ? 'New folder' : 'New file', {
    label: 'Inside ' + where,
    placeholder: isDir ? 'folder-name' : 'file.ext',
    ok: 'Create',
  });
  if (answer === null || answer.trim() === '') return;
  const target = joinPath(folder, answer.trim());
  try {
    await api.create(target, isDir);
  } catch (err) {
    toast(formatError(err), 'error');
    return;
  }
  // open every folder down to the new item, so its row is drawn and can be selected
  for (let dir = folder; dir.length >= folder.length && target.startsWith(dir + '/'); ) {
    v.expanded.add(dir);
    const next = target.indexOf('/', dir.length + 1);
    if (next < 0) break;
    dir = target.slice(0, next);
  }
  invalidate([target]);
  await renderTree();
  if (!isDir) openFile(target);
  selectRow(target);
}

async function renameItem(path) {
  const v = view();
  if (!v) return;
  const name = basename(path);
  const answer = await promptDialog('Rename', { value: name, ok: 'Rename' });
  if (!answer || answer === name) return;
  const target = joinPath(dirname(path), answer);
  try {
    await api.rename(path, target);
  } catch (err) {
    toast(formatError(err), 'error');
    return;
  }
  invalidate([path, target]);
  for (const tab of v.tabs) {
    if (tab.kind !== 'file') continue;
    if (tab.path === path || tab.path.startsWith(path + '/')) {
      tab.path = target + tab.path.slice(path.length);
      tab.title = basename(tab.path);
    }
  }
  await renderTree();
  emit('fs-renamed', { from: path, to: target });
}

async function deleteItem(path) {
  const ok = await confirmDialog('Move ' + basename(path) + ' to the Trash?', 'You can put it back from the Trash in Finder.',
    { ok: 'Move to Trash', danger: true });
  if (!ok) return;
  try {
    await api.remove(path);
  } catch (err) {
    toast(formatError(err), 'error');
    return;
  }
  fileRemoved(path);
  invalidate([path]);
  await renderTree();
}

// ---- git decorations ----

export function setGitDecorations(status) {
  gitMap = new Map();
  gitDirs = new Set();
  if (status && status.is_repo) {
    for (const entry of status.entries || []) {
      const abs = joinPath(status.root, entry.path);
      gitMap.set(abs, statusLetter(entry));
      for (let dir = dirname(abs); ; dir = dirname(dir)) {
        gitDirs.add(dir);
        if (dir === status.root || dir === '/' || !dir.startsWith(status.root)) break;
      }
    }
  }
  if (!treeEl) return;
  for (const row of $$('.tree-row', treeEl)) {
    for (const cls of [...row.classList]) if (/^git-.$/.test(cls)) row.classList.remove(cls);
    const old = $('.tree-status', row);
    const letter = gitMap.get(row.dataset.path);
    if (letter) row.classList.add('git-' + letter);
    const mark = statusMark(letter, row.dataset.dir === '1' && gitDirs.has(row.dataset.path));
    if (old && mark) old.replaceWith(mark);
    else if (old) old.remove();
    else if (mark) row.append(mark);
  }
}

// ---- projects list ----

export function renderProjects(onSwitch, onRemove) {
  const list = $('#projects-list');
  const projects = (state.settings && state.settings.projects) || [];
  list.replaceChildren();
  $('#projects-empty').hidden = projects.length > 0;
  for (const project of projects) {
    const name = project.name || basename(project.path);
    const v = state.views.get(project.path);
    const badge = changesBadge(v && v.git);
    const row = el('div', {
      class: project.path === state.project ? 'project-row active' : 'project-row',
      title: project.path,
      onclick: () => onSwitch(project.path),
    }, [
      el('div', { class: 'project-icon', text: initials(name) }),
      el('div', { class: 'project-text' }, [
        el('div', { class: 'project-name', text: name }),
        // the isolate keeps the path left to right inside a box that cuts it at its start
        el('div', { class: 'project-path' }, el('bdi', { text: project.path })),
      ]),
      badge && el('span', { class: 'project-changes', text: badge.text, title: badge.title }),
      el('button', {
        class: 'icon-btn sm',
        type: 'button',
        title: 'Remove from list',
        onclick: (e) => { e.stopPropagation(); onRemove(project.path); },
      }, '×'),
    ]);
    row.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      contextMenu(e.clientX, e.clientY, [
        { label: 'Open', action: () => onSwitch(project.path) },
        { label: 'Rename', action: () => renameProject(project) },
        { label: 'Reveal in Finder', action: () => api.reveal(project.path) },
        { label: 'Copy path', action: () => copyText(project.path) },
        { separator: true },
        { label: 'Remove from list', danger: true, action: () => onRemove(project.path) },
      ]);
    });
    list.append(row);
  }
}

async function renameProject(project) {
  const answer = await promptDialog('Project name', { value: project.name || basename(project.path), ok: 'Save' });
  if (answer === null || answer.trim() === '') return;
  project.name = answer.trim();
  saveSettings();
  emit('projects');
}
