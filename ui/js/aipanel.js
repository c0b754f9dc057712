// AI dock, minimal until its issue lands: the dock opens and closes and shows its start view.
import { state } from './state.js';
import { $, el } from './ui.js';

export function initAiPanel() {
  renderAll();
}

export function isAiDockOpen() {
  return !$('#ai-dock').classList.contains('collapsed');
}

export function toggleAiDock(force) {
  const open = force === undefined ? !isAiDockOpen() : !!force;
  $('#ai-dock').classList.toggle('collapsed', !open);
  $('#gutter-ai').hidden = !open;
  $('#btn-toggle-ai').classList.toggle('active', open);
  window.dispatchEvent(new Event('resize'));
  if (open) renderAll();
}

export function renderAll() {
  const body = $('#ai-body');
  $('#ai-tabs').replaceChildren();
  $('#ai-actions').replaceChildren();
  for (const v of body.querySelectorAll('.ai-view')) v.remove();
  const text = state.project
    ? 'The AI assistants are not available yet.'
    : 'Open a project to work with Claude, Codex, Grok or OpenRouter.';
  body.append(el('div', { class: 'ai-view ai-start' }, [el('h2', { text: 'AI' }), el('p', { text })]));
}
