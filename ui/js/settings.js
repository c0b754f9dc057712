// Settings dialog, minimal until its issue lands: the General page's editor settings, each
// stored on its own change.
import { state, saveSettings } from './state.js';
import { el, showModal } from './ui.js';

let open = null;

function field(label, control) {
  return el('div', { class: 'field' }, [el('label', { text: label }), control]);
}

function numberBox(key, min, max) {
  const input = el('input', { type: 'number', min, max, value: state.settings[key] ?? '' });
  input.addEventListener('change', () => {
    const n = Math.floor(Number(input.value) + 0.5);
    saveSettings({ [key]: Number.isFinite(n) && n > 0 ? n : 0 });
  });
  return input;
}

export function openSettings() {
  if (open) open.close(null);
  const theme = el('select', {}, [['dark', 'Dark'], ['light', 'Light'], ['system', 'Match system']]
    .map(([value, text]) => el('option', { value, text })));
  theme.value = state.settings.theme || 'dark';
  theme.addEventListener('change', () => saveSettings({ theme: theme.value }));
  const wrap = el('input', { type: 'checkbox' });
  wrap.checked = !!state.settings.word_wrap;
  wrap.addEventListener('change', () => saveSettings({ word_wrap: wrap.checked }));
  const body = el('div', { class: 'settings-page active' }, [
    field('Theme', theme),
    el('div', { class: 'field-row' }, [field('Font size', numberBox('font_size', 9, 28)), field('Tab size', numberBox('tab_size', 1, 8))]),
    el('label', {}, [wrap, ' Wrap long lines']),
  ]);
  open = showModal({ title: 'Settings', wide: true, body, onClose: () => { open = null; } });
}

export function fillDatalist(models) {
  let list = document.getElementById('openrouter-models');
  if (!list) {
    list = el('datalist', { id: 'openrouter-models' });
    document.body.append(list);
  }
  list.replaceChildren(...models.map((m) => el('option', { value: m.id, text: m.name })));
}
