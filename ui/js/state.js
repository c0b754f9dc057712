// What the page's modules share: the state record, per-project view records, a synchronous bus,
// and the settings load/save (saves go out whole, 150 ms after the last change of a burst).
import { api } from './api.js';
import { basename } from './ui.js';

export const state = {
  settings: null,
  info: null,
  providers: [],
  project: null,
  views: new Map(),
  monaco: null,
};

// ---- bus ----

const handlers = new Map();

export function on(name, handler) {
  if (!handlers.has(name)) handlers.set(name, []);
  handlers.get(name).push(handler);
  return () => {
    const list = handlers.get(name);
    const i = list ? list.indexOf(handler) : -1;
    if (i >= 0) list.splice(i, 1);
  };
}

export function emit(name, detail) {
  // a copy, so a handler that unsubscribes itself does not skip the next one
  for (const handler of [...(handlers.get(name) || [])]) {
    try {
      handler(detail);
    } catch (err) {
      // one failing handler must not stop the others; the page's error hooks report it
      setTimeout(() => { throw err; }, 0);
    }
  }
}

// ---- settings ----

export const SAVE_DELAY_MS = 150;
let saveTimer = null;

export async function loadSettings() {
  state.settings = await api.settingsLoad();
  try {
    state.defaultCommitInstructions = await api.defaultCommitInstructions();
  } catch {
    state.defaultCommitInstructions = '';
  }
  return state.settings;
}

export function saveSettings(patch = {}) {
  Object.assign(state.settings, patch);
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    api.settingsSave(state.settings).catch((err) => console.error('settings', err));
  }, SAVE_DELAY_MS);
  emit('settings', state.settings);
}

export function commitInstructions() {
  const own = (state.settings && state.settings.commit_instructions || '').trim();
  return own || state.defaultCommitInstructions || '';
}

export function projectName(path) {
  const entry = (state.settings && state.settings.projects || []).find((p) => p.path === path);
  return entry && entry.name ? entry.name : basename(path);
}

export function view(path = state.project) {
  if (!path) return null;
  let v = state.views.get(path);
  if (!v) {
    v = {
      path,
      tabs: [],
      activeTab: null,
      expanded: new Set(),
      selected: null,
      shells: [],
      activeShell: null,
      agents: {},
      chat: { messages: [], draft: '', streamingId: null },
      aiTab: null,
      git: null,
      gitSelected: null,
      fileList: null,
    };
    state.views.set(path, v);
  }
  return v;
}

// ---- providers ----

export async function refreshProviders() {
  let list;
  try {
    list = await api.aiProviders();
  } catch (err) {
    // kept for the AI dock, which says why its tools show as not set up
    state.providersError = err;
    throw err;
  }
  state.providersError = null;
  state.providers = list;
  emit('providers', list);
  return list;
}

export function provider(id) {
  return state.providers.find((p) => p.id === id) || null;
}
