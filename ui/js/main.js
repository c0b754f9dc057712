// The page's entry: error hooks, boot in its fixed order, the project list (add, switch,
// remove), and the window chrome: panels, shortcuts, gutters, sizes and drag and drop.
import { api, onDragDrop, onDragEnter, onDragLeave } from './api.js';
import { state, on, emit, view, loadSettings, saveSettings, projectName, refreshProviders } from './state.js';
import { $, $$, el, basename, formatError, toast, confirmDialog, choiceDialog } from './ui.js';
import {
  initEditor, applyTheme, layout, openFile, saveActive, saveAll, closeTab, closeAllTabs, dirtyTabs, saveTabs,
  switchProjectView, getActiveFile,
} from './editor.js';
import { initExplorer, renderTree, renderProjects, revealInTree } from './explorer.js';
import { initTerminals, toggleTerminalPanel, newShell, switchProjectTerminals } from './terminal.js';
import { initGit, showGit, refreshGit, startBackgroundGit } from './gitpanel.js';
import { initAiPanel, toggleAiDock, renderAll as renderAi } from './aipanel.js';
import { initLanguageServers } from './lsp.js';
import { openSettings } from './settings.js';
import { quickOpen, bindFsEvents, bindSearchPanel } from './search.js';
import { shortcutFor, clampSize, dropAction, trimTrailingSlash, unsavedQuestion } from './main-core.js';

// ---- error hooks (installed before boot) ----

const isCanceled = (reason) => !!reason && (reason.name === 'Canceled' || reason.message === 'Canceled');

window.addEventListener('error', (event) => {
  const message = event.error && event.error.message ? event.error.message : event.message;
  toast('Error: ' + message, 'error');
  api.log('error', message + ' @ ' + event.filename + ':' + event.lineno);
});

window.addEventListener('unhandledrejection', (event) => {
  const reason = event.reason;
  if (isCanceled(reason)) {
    event.preventDefault();
    return;
  }
  toast('Error: ' + formatError(reason), 'error');
  api.log('error', 'unhandled: ' + formatError(reason) + ' ' + ((reason && reason.stack) || ''));
});

const consoleError = console.error.bind(console);
console.error = (...args) => {
  consoleError(...args);
  api.log('console', args.map((a) => (a && a.stack ? a.stack : formatError(a))).join(' '));
};
const consoleWarn = console.warn.bind(console);
console.warn = (...args) => {
  consoleWarn(...args);
  api.log('warn', args.map((a) => formatError(a)).join(' '));
};

function showFailure(err) {
  const text = 'Kelvo IDE failed to start:\n' + ((err && err.stack) || formatError(err));
  document.body.append(el('pre', { class: 'boot-failure', text }));
}

// ---- boot ----

async function boot() {
  await loadSettings();
  try {
    state.info = await api.appInfo();
  } catch {
    state.info = null;
  }
  if (state.info && state.info.os) document.body.dataset.os = state.info.os;
  applyTheme(state.settings.theme);
  applySizes();
  await initEditor();
  initLanguageServers().catch((err) => console.error('language servers', err));
  initTerminals();
  initExplorer();
  initGit();
  initAiPanel();
  bindChrome();
  bindShortcuts();
  bindGutters();
  bindDragDrop();
  bindFsEvents();
  try {
    await refreshProviders();
  } catch {
    // the AI dock shows its tools as not set up
  }
  renderProjectList();
  on('projects', () => {
    renderProjectList();
    // a rename of the active project shows in the title bar at once
    retitle();
  });
  on('settings', renderProjectList);
  on('git-status', renderProjectList);
  on('open-project', (path) => addProject(path).catch((err) => toast(formatError(err), 'error')));

  const projects = state.settings.projects || [];
  const last = projects.find((p) => p.path === state.settings.active_project);
  if (last) await switchProject(last.path);
  else if (projects.length) await switchProject(projects[0].path);
  else {
    showPanel('projects');
    // the files panel says why it is empty
    await renderTree();
  }

  startBackgroundGit();
  if (window.matchMedia) {
    window.matchMedia('(prefers-color-scheme: light)').addEventListener('change', () => {
      if (state.settings.theme === 'system') applyTheme('system');
    });
  }
  const providers = state.providers.map((p) => p.id + ':' + (p.available ? 'true' : 'false')).join(',');
  api.log('info', 'booted project=' + (state.project === null ? 'null' : state.project) + ' providers=' + providers);

  if (state.info && state.info.selftest === true) {
    import('./selftest.js')
      .then((m) => m.selfTest())
      .catch((err) => api.log('selftest', 'FAILED ' + formatError(err) + ' ' + ((err && err.stack) || '')));
  }
}

// ---- projects ----

export async function addProject(path) {
  if (!path) return;
  let resolved;
  let name;
  try {
    const r = await api.resolve(path);
    resolved = r.path;
    name = r.name;
  } catch {
    resolved = trimTrailingSlash(path);
    name = basename(resolved);
  }
  const projects = state.settings.projects || (state.settings.projects = []);
  if (!projects.some((p) => p.path === resolved)) {
    projects.push({ path: resolved, name });
    saveSettings();
  }
  await switchProject(resolved);
}

async function pickProject() {
  try {
    const path = await api.pickFolder();
    if (path) await addProject(path);
  } catch (err) {
    toast(formatError(err), 'error');
  }
}

export async function switchProject(path) {
  if (path === state.project) {
    showPanel('files');
    return;
  }
  state.project = path;
  view(path);
  saveSettings({ active_project: path });
  await afterSwitch();
  showPanel('files');
  api.watch(path).catch((err) => console.warn('watch', err));
}

function retitle() {
  const name = state.project ? projectName(state.project) : null;
  $('#title-project').textContent = name || 'Kelvo IDE';
  $('#quick-open-label').textContent = name ? 'Search ' + name : 'Search files';
  document.title = name ? name + ' · Kelvo IDE' : 'Kelvo IDE';
}

async function afterSwitch() {
  const path = state.project;
  retitle();
  renderProjectList();
  switchProjectView();
  switchProjectTerminals();
  showGit();
  renderAi();
  await Promise.all([renderTree(), refreshGit()]);
  // a later switch (or the removal of this project) has announced its own project meanwhile
  if (state.project === path) emit('project', path);
}

async function removeProject(path) {
  const title = 'Remove ' + projectName(path) + ' from the list?';
  const text = 'The folder stays on disk. Open terminals and agent sessions for it are stopped.';
  const dirty = dirtyTabs(path);
  if (dirty.length) {
    const choice = await choiceDialog(title, unsavedQuestion(dirty.length) + text, [
      { label: 'Cancel' },
      { label: 'Remove without saving', danger: true, value: 'discard' },
      { label: 'Save and remove', primary: true, value: 'save' },
    ]);
    if (!choice) return;
    if (choice === 'save' && !(await saveTabs(dirty))) return;
  } else if (!(await confirmDialog(title, text, { ok: 'Remove' }))) {
    return;
  }
  const v = state.views.get(path);
  if (v) {
    for (const shell of v.shells) disposeTerm(shell);
    for (const term of Object.values(v.agents)) disposeTerm(term);
    await closeAllTabs(path);
    state.views.delete(path);
  }
  state.settings.projects = (state.settings.projects || []).filter((p) => p.path !== path);
  if (state.project === path) {
    state.project = null;
    const next = state.settings.projects[0];
    saveSettings({ active_project: next ? next.path : null });
    if (next) await switchProject(next.path);
    else await afterSwitch();
  } else {
    saveSettings();
  }
  renderProjectList();
}

// A shell record holds its Term in `term`; an agent entry is the Term itself.
function disposeTerm(entry) {
  const term = entry && typeof entry.dispose === 'function' ? entry : entry && entry.term;
  if (term && typeof term.dispose === 'function') term.dispose();
}

function renderProjectList() {
  renderProjects(
    (path) => switchProject(path).catch((err) => toast(formatError(err), 'error')),
    (path) => removeProject(path).catch((err) => toast(formatError(err), 'error')),
  );
}

// ---- chrome ----

const resize = () => window.dispatchEvent(new Event('resize'));

export function showPanel(name) {
  for (const btn of $$('.activity-btn')) btn.classList.toggle('active', btn.dataset.panel === name);
  for (const panel of $$('#sidebar .panel')) panel.classList.toggle('active', panel.dataset.panel === name);
  $('#sidebar').classList.remove('collapsed');
  $('#gutter-sidebar').hidden = false;
  if (name === 'git') refreshGit();
  if (name === 'search') setTimeout(() => $('#search-input').focus(), 0);
  resize();
}

export function toggleSidebar() {
  const collapsed = $('#sidebar').classList.toggle('collapsed');
  $('#gutter-sidebar').hidden = collapsed;
  resize();
}

function bindChrome() {
  for (const btn of $$('.activity-btn')) {
    btn.addEventListener('click', () => {
      const open = !$('#sidebar').classList.contains('collapsed');
      if (open && btn.classList.contains('active')) toggleSidebar();
      else showPanel(btn.dataset.panel);
    });
  }
  $('#btn-add-project').addEventListener('click', pickProject);
  $('#projects-empty').addEventListener('click', pickProject);
  $('#btn-settings').addEventListener('click', () => openSettings());
  $('#btn-toggle-terminal').addEventListener('click', () => toggleTerminalPanel());
  $('#btn-toggle-ai').addEventListener('click', () => toggleAiDock());
  $('#btn-quick-open').addEventListener('click', () => quickOpen());
  $('#btn-toggle-ai').classList.add('active');
  $('#gutter-terminal').hidden = true;
  bindSearchPanel();

  document.addEventListener('click', (e) => {
    const link = e.target.closest && e.target.closest('a[href]');
    if (!link || link.hasAttribute('data-external')) return;
    const href = link.getAttribute('href') || '';
    if (!href.startsWith('http')) return;
    e.preventDefault();
    api.openExternal(link.href).catch(() => {});
  });

  on('dirty', (n) => {
    $('#status-message').textContent = n ? n + ' unsaved' : '';
  });
}

const ACTIONS = {
  saveActive: () => saveActive(),
  saveAll: () => saveAll(),
  quickOpen: () => quickOpen(),
  search: () => showPanel('search'),
  replace: () => {
    showPanel('search');
    setTimeout(() => $('#replace-input').focus(), 0);
  },
  sidebar: () => toggleSidebar(),
  terminal: () => toggleTerminalPanel(),
  ai: () => toggleAiDock(),
  settings: () => openSettings(),
  open: () => pickProject(),
  closeTab: () => {
    const v = view();
    if (v && v.activeTab !== null) closeTab(v.activeTab);
  },
  projects: () => showPanel('projects'),
  files: () => showPanel('files'),
  git: () => showPanel('git'),
  newShell: () => newShell(),
  reveal: () => {
    const tab = getActiveFile();
    if (!tab) return;
    showPanel('files');
    revealInTree(tab.path);
  },
};

function bindShortcuts() {
  const mac = /^Mac/.test(navigator.platform || '');
  window.addEventListener('keydown', (e) => {
    const action = shortcutFor(e, mac);
    if (!action) return;
    e.preventDefault();
    e.stopPropagation();
    ACTIONS[action]();
  }, true);
}

// ---- sizes and gutters ----

const SIZES = [
  ['sidebar_width', '--sidebar'],
  ['ai_panel_width', '--ai'],
  ['terminal_height', '--terminal'],
];

function applySizes() {
  for (const [key, variable] of SIZES) {
    const value = state.settings[key];
    if (value) document.documentElement.style.setProperty(variable, value + 'px');
  }
}

function bindGutters() {
  const gutters = [
    ['#gutter-sidebar', 'sidebar_width', '--sidebar', (e) => clampSize('sidebar', e.clientX - 48)],
    ['#gutter-ai', 'ai_panel_width', '--ai', (e) => clampSize('ai', window.innerWidth - e.clientX, window.innerWidth)],
    ['#gutter-terminal', 'terminal_height', '--terminal', (e) => {
      const column = $('main.main').getBoundingClientRect();
      return clampSize('terminal', column.bottom - e.clientY, column.height);
    }],
  ];
  for (const [selector, key, variable, measure] of gutters) {
    const gutter = $(selector);
    gutter.addEventListener('mousedown', (down) => {
      down.preventDefault();
      gutter.classList.add('dragging');
      document.body.style.cursor = gutter.classList.contains('gutter-h') ? 'row-resize' : 'col-resize';
      const move = (e) => {
        const size = measure(e);
        document.documentElement.style.setProperty(variable, size + 'px');
        state.settings[key] = size;
        layout();
      };
      const up = () => {
        gutter.classList.remove('dragging');
        document.body.style.cursor = '';
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
        saveSettings();
        resize();
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
    });
  }
}

// ---- drag and drop ----

function bindDragDrop() {
  let hint = null;
  const removeHint = () => {
    if (hint) hint.remove();
    hint = null;
  };
  onDragEnter(() => {
    if (!hint) {
      hint = el('div', { class: 'drop-hint', text: 'Drop a folder to open it as a project' });
      document.body.append(hint);
    }
  }).catch((err) => console.warn('drag', err));
  onDragLeave(removeHint).catch((err) => console.warn('drag', err));
  onDragDrop(async (paths) => {
    removeHint();
    for (const path of paths) {
      let resolved;
      try {
        resolved = await api.resolve(path);
      } catch {
        resolved = null;
      }
      const action = dropAction(resolved, path, state.project);
      if (action.kind === 'open') openFile(action.path);
      else if (action.kind === 'reveal') {
        showPanel('files');
        await revealInTree(action.path);
      }
      else if (action.kind === 'project') await addProject(path).catch((err) => toast(formatError(err), 'error'));
    }
  }).catch((err) => console.warn('drag', err));
}

boot().catch((err) => {
  console.error(err);
  showFailure(err);
});
