// Source-control panel, minimal until its issue lands: draws the no-project and waiting states
// and hands the last known status to the explorer. Keeps the names the page imports.
import { state, view } from './state.js';
import { $, el } from './ui.js';
import { setGitDecorations } from './explorer.js';

export function initGit() {
  $('#btn-git-refresh').addEventListener('click', () => refreshGit());
}

export function showGit() {
  const panel = $('#git-panel');
  const v = view();
  panel.replaceChildren(el('p', {
    class: 'panel-hint',
    text: v ? 'Source control is not available yet.' : 'Open a project to see its source control.',
  }));
  $('#git-badge').hidden = true;
  setGitDecorations(v ? v.git : null);
}

export async function refreshGit() {
  if (!state.project) showGit();
}

export function refreshGitSoon() {}
export function startBackgroundGit() {}
