// The code editor: one Monaco editor for file tabs, one read-only diff editor for diff tabs, a
// text model per open file, and the tab strip of the active project. Files are read and written
// through the bridge; changes on disk are followed by a fingerprint of the text last read.
import { api } from './api.js';
import { state, on, emit, view } from './state.js';
import { $, el, basename, formatError, toast, confirmDialog } from './ui.js';
import { textHash, editorOptions, diffOptions, workerFile, THEMES, themeName } from './editor-core.js';

export { textHash };

let editor = null;
let diffEditor = null;
let monaco = null;
let tabsEl = null;
let editorHost = null;
let diffHost = null;
let welcome = null;
let nextTabId = 1;
const loose = new Set();
const LOOSE_MS = 600000;
const DIFF_DISPOSE_MS = 2000;

// ---- Monaco ----

export function loadMonaco() {
  window.MonacoEnvironment = {
    getWorker(_moduleId, label) {
      const url = 'vendor/monaco/workers/' + workerFile(label) + '.worker.js';
      const worker = new Worker(url, { name: label });
      worker.addEventListener('error', (event) => {
        const text = "The editor's " + label + ' worker failed to load (' + url +
          '). Diffs and language features will not work. Rebuild after running scripts/bootstrap.';
        console.error(text, event && event.message);
        toast(text, 'error');
      });
      return worker;
    },
  };
  return new Promise((resolve, reject) => {
    const loader = window.require;
    if (!loader || typeof loader.config !== 'function') {
      reject(new Error('The editor loader (vendor/monaco/vs/loader.js) did not load.'));
      return;
    }
    loader.config({ paths: { vs: 'vendor/monaco/vs' } });
    loader(['vs/editor/editor.main'], () => resolve(window.monaco), (err) => reject(err));
  });
}

export async function initEditor() {
  tabsEl = $('#editor-tabs');
  editorHost = $('#editor');
  diffHost = $('#diff-editor');
  welcome = $('#welcome');
  monaco = await loadMonaco();
  state.monaco = monaco;
  for (const [name, theme] of Object.entries(THEMES)) monaco.editor.defineTheme(name, theme);

  editor = monaco.editor.create(editorHost, { ...editorOptions(state.settings), model: null });
  diffEditor = monaco.editor.createDiffEditor(diffHost, diffOptions(state.settings));

  editor.onDidChangeCursorPosition((e) => {
    $('#status-cursor').textContent = 'Ln ' + e.position.lineNumber + ', Col ' + e.position.column;
  });
  editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS, () => { saveActive(); });

  window.addEventListener('resize', () => layout());
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => layout()).observe(editorHost.parentElement);

  on('settings', (settings) => {
    editor.updateOptions(editorOptions(settings));
    diffEditor.updateOptions(diffOptions(settings));
    applyTheme(settings.theme);
  });
  applyTheme(state.settings && state.settings.theme);
  renderTabs();
  showActive();
}

export function editorInstance() {
  return editor;
}

// ---- themes and layout ----

export function resolveTheme(theme) {
  if (theme === 'light' || theme === 'dark') return theme;
  return window.matchMedia && window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
}

export function applyTheme(theme) {
  const resolved = resolveTheme(theme);
  document.body.dataset.theme = resolved;
  if (monaco) monaco.editor.setTheme(themeName(resolved));
  emit('theme', resolved);
}

export function layout() {
  for (const [ed, host] of [[editor, editorHost], [diffEditor, diffHost]]) {
    if (!ed || !host || host.hidden || host.clientHeight === 0) continue;
    ed.layout({ width: host.clientWidth, height: host.clientHeight });
  }
}

// ---- queries ----

function activeView() {
  return view();
}

function activeTabRecord(v = activeView()) {
  return v ? v.tabs.find((t) => t.id === v.activeTab) || null : null;
}

export function getActiveFile() {
  const tab = activeTabRecord();
  return tab && tab.kind === 'file' ? tab : null;
}

export function getActiveContent() {
  const tab = getActiveFile();
  return tab ? tab.model.getValue() : '';
}

export function getSelectionText() {
  const tab = getActiveFile();
  if (!tab || !editor) return '';
  const sel = editor.getSelection();
  return sel && !sel.isEmpty() ? tab.model.getValueInRange(sel) : '';
}

export function insertAtCursor(text) {
  const tab = getActiveFile();
  if (!tab) {
    toast('Open a file to insert into.');
    return;
  }
  const sel = editor.getSelection();
  editor.executeEdits('ai', [{ range: sel, text, forceMoveMarkers: true }]);
  editor.focus();
}

export function dirtyTabs(projectPath) {
  const v = state.views.get(projectPath);
  return v ? v.tabs.filter((t) => t.kind === 'file' && t.dirty) : [];
}

export function countDirty() {
  return state.project ? dirtyTabs(state.project).length : 0;
}

export function openFilePaths() {
  const paths = [];
  for (const v of state.views.values()) for (const t of v.tabs) if (t.kind === 'file') paths.push(t.path);
  return paths;
}

// ---- languages ----

export function languageFor(path) {
  const name = basename(path).toLowerCase();
  const dot = name.lastIndexOf('.');
  const ext = '.' + (dot >= 0 ? name.slice(dot + 1) : name);
  for (const lang of monaco ? monaco.languages.getLanguages() : []) {
    if ((lang.filenames || []).some((f) => f.toLowerCase() === name)) return lang.id;
    if ((lang.extensions || []).some((e) => e.toLowerCase() === ext)) return lang.id;
  }
  return 'plaintext';
}

function fileUri(path) {
  return monaco.Uri.file(path);
}

// ---- opening ----

export async function openFile(path, { line, column } = {}) {
  for (;;) {
    if (!state.project) return null;
    const project = state.project;
    const v = view(project);
    let tab = v.tabs.find((t) => t.kind === 'file' && t.path === path);
    if (!tab) {
      let result;
      try {
        result = await api.read(path);
      } catch (err) {
        toast(formatError(err), 'error');
        return null;
      }
      if (result.binary) {
        toast(basename(path) + ' is a binary file.');
        return null;
      }
      // a second open of the same path while this one read: start over and find its tab
      if (v.tabs.some((t) => t.kind === 'file' && t.path === path)) continue;
      tab = createFileTab(v, path, result.content);
      emit('file-opened', { project: v.path, tab });
    }
    if (state.project !== project) return tab;
    activateTab(tab.id);
    if (line) {
      editor.revealLineInCenter(line);
      editor.setPosition({ lineNumber: line, column: column || 1 });
    }
    editor.focus();
    return tab;
  }
}

function createFileTab(v, path, content) {
  const id = nextTabId++;
  let uri = fileUri(path);
  let existing = monaco.editor.getModel(uri);
  if (existing && loose.has(existing)) {
    loose.delete(existing);
    existing.dispose();
    existing = null;
  }
  if (monaco.editor.getModel(uri)) uri = uri.with({ fragment: String(id) });
  const model = monaco.editor.createModel(content, undefined, uri);
  const tab = {
    id,
    kind: 'file',
    path,
    title: basename(path),
    model,
    viewState: null,
    savedVersion: model.getAlternativeVersionId(),
    dirty: false,
    external: false,
    disk: textHash(content),
  };
  model.onDidChangeContent(() => {
    const dirty = model.getAlternativeVersionId() !== tab.savedVersion;
    if (dirty !== tab.dirty) {
      tab.dirty = dirty;
      renderTabs();
      emit('dirty', countDirty());
    }
  });
  v.tabs.push(tab);
  return tab;
}

// ---- showing ----

export function activateTab(id) {
  const v = activeView();
  if (!v) return;
  const shown = activeTabRecord(v);
  if (shown && shown.kind === 'file' && shown.id !== id && editor && editor.getModel() === shown.model) {
    shown.viewState = editor.saveViewState();
  }
  v.activeTab = id;
  showActive();
  renderTabs();
}

function showActive() {
  if (!editor) return;
  const tab = activeTabRecord();
  const language = $('#status-language');
  const cursor = $('#status-cursor');
  if (!tab) {
    editor.setModel(null);
    editorHost.hidden = true;
    diffHost.hidden = true;
    welcome.hidden = false;
    language.textContent = '';
    cursor.textContent = '';
    return;
  }
  welcome.hidden = true;
  if (tab.kind === 'file') {
    diffHost.hidden = true;
    editorHost.hidden = false;
    if (editor.getModel() !== tab.model) {
      editor.setModel(tab.model);
      if (tab.viewState) editor.restoreViewState(tab.viewState);
    }
    layout();
    const lang = tab.model.getLanguageId();
    language.textContent = lang === 'plaintext' ? 'Plain text' : lang;
    const pos = editor.getPosition();
    cursor.textContent = pos ? 'Ln ' + pos.lineNumber + ', Col ' + pos.column : '';
  } else {
    editorHost.hidden = true;
    diffHost.hidden = false;
    diffEditor.setModel({ original: tab.original, modified: tab.modified });
    layout();
    requestAnimationFrame(() => layout());
    language.textContent = 'diff';
    cursor.textContent = '';
  }
  emit('tab', tab);
}

export function switchProjectView() {
  showActive();
  renderTabs();
}

export function focusEditor() {
  if (editor && editorHost && !editorHost.hidden) editor.focus();
}

export function renderTabs() {
  if (!tabsEl) return;
  tabsEl.replaceChildren();
  const v = activeView();
  if (!v) return;
  let activeEl = null;
  for (const tab of v.tabs) {
    const classes = ['tab', tab.kind];
    if (tab.id === v.activeTab) classes.push('active');
    if (tab.kind === 'file' && tab.dirty) classes.push('dirty');
    const node = el('div', {
      class: classes.join(' '),
      title: tab.path,
      onclick: () => activateTab(tab.id),
      onauxclick: (e) => { if (e.button === 1) { e.preventDefault(); closeTab(tab.id); } },
    }, [
      el('span', { class: 'tab-name', text: tab.title + (tab.external ? ' (changed on disk)' : '') }),
      el('button', {
        class: 'tab-close',
        type: 'button',
        title: 'Close',
        onclick: (e) => { e.stopPropagation(); closeTab(tab.id); },
      }, '×'),
    ]);
    if (tab.id === v.activeTab) activeEl = node;
    tabsEl.append(node);
  }
  if (activeEl && activeEl.scrollIntoView) activeEl.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// ---- closing ----

function disposeTab(tab) {
  if (tab.kind === 'file') {
    if (editor && editor.getModel() === tab.model) editor.setModel(null);
    tab.model.dispose();
  } else {
    const shown = diffEditor && diffEditor.getModel();
    if (shown && (shown.original === tab.original || shown.modified === tab.modified)) diffEditor.setModel(null);
    // a diff still being computed for this pair fails with an unhandled error when its models go
    // at once; nothing else holds them, so they go a moment later
    const { original, modified } = tab;
    setTimeout(() => {
      original.dispose();
      modified.dispose();
    }, DIFF_DISPOSE_MS);
  }
}

export async function closeTab(id, { force = false } = {}) {
  const v = activeView();
  if (!v) return false;
  const tab = v.tabs.find((t) => t.id === id);
  if (!tab) return true;
  if (tab.kind === 'file' && tab.dirty && !force) {
    const ok = await confirmDialog('Close ' + tab.title + '?', 'The file has unsaved changes. Closing it throws them away.',
      { ok: 'Close without saving', danger: true });
    if (!ok) return false;
    // the tab may have gone while the question was open
    if (!v.tabs.includes(tab)) return true;
  }
  dropTabs(v, [tab]);
  return true;
}

// Removes tabs of a view at once and shows what takes the active one's place. Closing several
// together shows only the survivor: a model shown and disposed in one go makes the editor fail
// later with an unhandled "Model not found".
function dropTabs(v, gone) {
  const activeIndex = v.tabs.findIndex((t) => t.id === v.activeTab);
  const activeGone = gone.some((t) => t.id === v.activeTab);
  const before = v.tabs.slice(0, Math.max(activeIndex, 0)).filter((t) => !gone.includes(t)).length;
  v.tabs = v.tabs.filter((t) => !gone.includes(t));
  for (const tab of gone) disposeTab(tab);
  if (activeGone) {
    const next = v.tabs[before] || v.tabs[v.tabs.length - 1] || null;
    v.activeTab = next ? next.id : null;
  }
  if (v.path === state.project) {
    showActive();
    renderTabs();
  }
  emit('dirty', countDirty());
}

export async function closeAllTabs(projectPath) {
  const v = state.views.get(projectPath);
  if (!v) return;
  for (const tab of v.tabs) disposeTab(tab);
  v.tabs = [];
  v.activeTab = null;
  if (projectPath === state.project) {
    showActive();
    renderTabs();
  }
  emit('dirty', countDirty());
}

// ---- saving ----

export async function saveTab(tab) {
  const version = tab.model.getAlternativeVersionId();
  const text = tab.model.getValue();
  try {
    await api.write(tab.path, text);
  } catch (err) {
    toast(formatError(err), 'error');
    return false;
  }
  tab.savedVersion = version;
  tab.disk = textHash(text);
  tab.dirty = tab.model.isDisposed() ? false : tab.model.getAlternativeVersionId() !== version;
  tab.external = false;
  renderTabs();
  emit('dirty', countDirty());
  emit('saved', tab.path);
  return true;
}

export async function saveTabs(tabs) {
  for (const tab of tabs) if (!(await saveTab(tab))) return false;
  return true;
}

export async function saveActive() {
  const tab = getActiveFile();
  return tab ? saveTab(tab) : false;
}

export async function saveAll() {
  for (const tab of state.project ? dirtyTabs(state.project) : []) await saveTab(tab);
}

// ---- changes on disk ----

export async function fileChangedOnDisk(path) {
  for (const v of [...state.views.values()]) {
    const tab = v.tabs.find((t) => t.kind === 'file' && t.path === path);
    if (!tab) continue;
    let result;
    try {
      result = await api.read(path);
    } catch {
      continue;
    }
    if (result.binary || tab.model.isDisposed()) continue;
    const content = result.content;
    const hash = textHash(content);
    if (content === tab.model.getValue()) {
      tab.external = false;
      tab.disk = hash;
      continue;
    }
    if (tab.dirty && tab.disk === hash) continue;
    tab.disk = hash;
    if (!tab.dirty) {
      const shown = editor && editor.getModel() === tab.model;
      const viewState = shown ? editor.saveViewState() : tab.viewState;
      tab.model.pushStackElement();
      tab.model.pushEditOperations([], [{ range: tab.model.getFullModelRange(), text: content }], () => null);
      tab.model.pushStackElement();
      tab.savedVersion = tab.model.getAlternativeVersionId();
      tab.dirty = false;
      if (shown && viewState) editor.restoreViewState(viewState);
    } else {
      tab.external = true;
    }
  }
  renderTabs();
  emit('dirty', countDirty());
}

const below = (path, base) => path === base || path.startsWith(base + '/');

export async function recheckFiles(paths) {
  const open = openFilePaths();
  const seen = new Set();
  for (const path of paths) {
    if (seen.has(path)) continue;
    seen.add(path);
    if (!open.some((p) => below(p, path))) continue;
    let isFile = false;
    try {
      const r = await api.read(path);
      isFile = !!r;
    } catch {
      isFile = false;
    }
    if (isFile) {
      await fileChangedOnDisk(path);
      continue;
    }
    try {
      await api.list(path);
      continue;
    } catch {
      fileRemoved(path);
    }
  }
}

export function fileRemoved(path) {
  const v = activeView();
  if (!v) return;
  const gone = v.tabs.filter((tab) => tab.kind === 'file' && below(tab.path, path) && !tab.dirty);
  if (gone.length) dropTabs(v, gone);
}

export function replaceUnsaved(projectPath, path, text) {
  const v = state.views.get(projectPath);
  const tab = v && v.tabs.find((t) => t.kind === 'file' && t.path === path);
  if (!tab) return;
  tab.model.pushStackElement();
  tab.model.pushEditOperations([], [{ range: tab.model.getFullModelRange(), text }], () => null);
  tab.model.pushStackElement();
}

// ---- loose models (for Go to Definition into files no tab shows) ----

export async function looseModel(path) {
  const uri = fileUri(path);
  const existing = monaco.editor.getModel(uri);
  if (existing) return existing;
  let result;
  try {
    result = await api.read(path);
  } catch {
    return null;
  }
  if (result.binary) return null;
  const appeared = monaco.editor.getModel(uri);
  if (appeared) return appeared;
  const model = monaco.editor.createModel(result.content, undefined, uri);
  loose.add(model);
  setTimeout(() => {
    if (loose.delete(model)) model.dispose();
  }, LOOSE_MS);
  return model;
}

// ---- diffs ----

export function openDiff({ title, path, original, modified, language }) {
  const v = activeView();
  if (!v) return;
  const key = 'diff:' + path + ':' + title;
  let tab = v.tabs.find((t) => t.kind === 'diff' && t.key === key);
  if (tab) {
    tab.original.setValue(original);
    tab.modified.setValue(modified);
  } else {
    const lang = language || languageFor(path);
    tab = {
      id: nextTabId++,
      kind: 'diff',
      key,
      path,
      title,
      original: monaco.editor.createModel(original, lang),
      modified: monaco.editor.createModel(modified, lang),
    };
    v.tabs.push(tab);
  }
  activateTab(tab.id);
}
