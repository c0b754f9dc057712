// Minimal quick open, search panel and change-event reactions until the search module lands.
// The change events already keep the tree and the open tabs in step with the disk.
import { listen } from './api.js';
import { state } from './state.js';
import { toast } from './ui.js';
import { recheckFiles } from './editor.js';
import { invalidate, renderTree, refreshTree } from './explorer.js';

export function quickOpen() {
  if (!state.project) {
    toast('Open a project first.');
    return;
  }
  toast('Quick open is not available yet.');
}

export function fuzzy(files) { return files.slice(); }
export function highlight(name) {
  const div = document.createElement('div');
  div.textContent = name;
  return div.innerHTML;
}
export function searchOptions() {
  const pressed = (id) => document.getElementById(id).getAttribute('aria-pressed') === 'true';
  return { case: pressed('search-case'), regex: pressed('search-regex') };
}
export async function runSearch() {}
export async function replaceInProject() {}
export function bindSearchPanel() {}

export function bindFsEvents() {
  listen('fs:changed', (payload) => {
    if (!payload || !state.project || payload.root !== state.project) return;
    if (payload.overflow) refreshTree();
    else {
      invalidate(payload.paths || []);
      renderTree();
    }
    recheckFiles(payload.paths || []);
  }).catch((err) => console.warn('fs events', err));
}
