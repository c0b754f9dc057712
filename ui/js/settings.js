// The settings dialog: four pages of controls, each bound to one settings field and stored on its
// own change event, so closing the dialog never loses anything. Also re-checks the AI tools, loads
// the OpenRouter model list into the page-wide suggestion list, and starts a manual update check.
import { api } from './api.js';
import { state, on, saveSettings, commitInstructions, refreshProviders } from './state.js';
import { el, showModal, toast, formatError } from './ui.js';
import { installedServers } from './lsp.js';
import { PAGES, pageKey, buildPages, shownText, fieldValue, instructionsValue, providerStatus, modelsMessage, withoutSecret } from './settings-core.js';

// The key change is stored 150 ms later; the provider check reads the stored file, so it waits.
const KEY_REFRESH_MS = 300;

let open = null;

export function openSettings(page = 'general') {
  if (open) open.close(null);
  open = null;

  const settings = state.settings || {};
  const pages = buildPages({
    providers: state.providers,
    info: state.info,
    installed: safeInstalledServers(),
  });
  const cleanups = [];
  const ctx = { settings, cleanups, status: null, instructions: null };

  const tabs = el('div', { class: 'settings-tabs', role: 'tablist' });
  const container = el('div', { class: 'settings-pages' });
  const pageEls = {};
  for (const { key, label } of PAGES) {
    tabs.append(el('button', { class: 'settings-tab', type: 'button', role: 'tab', dataset: { page: key }, onclick: () => select(key) }, label));
    pageEls[key] = el('div', { class: 'settings-page', dataset: { page: key } }, pages[key].map((item) => render(item, ctx)));
    container.append(pageEls[key]);
  }

  function select(key) {
    for (const tab of tabs.children) tab.classList.toggle('active', tab.dataset.page === key);
    for (const [name, node] of Object.entries(pageEls)) node.classList.toggle('active', name === key);
  }

  // The provider line follows every refresh while the dialog is open, also the one after a key change.
  cleanups.push(on('providers', (list) => {
    if (ctx.status) ctx.status.textContent = providerStatus(list);
  }));

  const dialog = showModal({
    title: 'Settings',
    wide: true,
    className: 'settings-modal',
    body: (body) => body.append(tabs, container),
    onClose: () => {
      for (const stop of cleanups) stop();
      if (open === dialog) open = null;
    },
  });
  open = dialog;
  select(pageKey(page));
  return dialog;
}

export function fillDatalist(models) {
  let list = document.getElementById('openrouter-models');
  if (!list) {
    list = el('datalist', { id: 'openrouter-models' });
    document.body.append(list);
  }
  list.replaceChildren(...(models || []).map((m) => el('option', { value: m.id, text: m.name })));
}

function safeInstalledServers() {
  try {
    return installedServers() || [];
  } catch {
    return [];
  }
}

// ---- controls ----

function render(item, ctx) {
  switch (item.kind) {
    case 'row':
      return el('div', { class: 'field-row' }, item.items.map((child) => render(child, ctx)));
    case 'block':
      return el('div', { class: 'settings-block' }, [
        el('div', { class: 'field-label', text: item.label }),
        ...item.items.map((child) => render(child, ctx)),
        item.hint ? el('div', { class: 'hint', text: item.hint }) : null,
      ]);
    case 'text':
      return el('p', { class: 'settings-text', text: item.text });
    case 'heading':
      return el('div', { class: 'settings-heading', text: item.text });
    case 'hint':
      return el('div', { class: 'hint', text: item.text });
    case 'fact':
      return el('div', { class: 'field' }, [
        el('div', { class: 'field-label', text: item.label }),
        el('div', { class: item.copyable ? 'hint settings-copyable' : 'hint', text: item.text }),
      ]);
    case 'status':
      ctx.status = el('div', { class: 'settings-status', text: item.text });
      return ctx.status;
    case 'button':
      return actionButton(item, ctx);
    case 'check':
      return checkBox(item, ctx);
    default:
      return field(item, boundControl(item, ctx));
  }
}

function field(item, control) {
  // tied to its control, so a click on the label focuses it and screen readers name it
  control.id = `settings-${item.key.replace(/_/g, '-')}`;
  return el('div', { class: 'field' }, [
    el('label', { for: control.id, text: item.label }),
    control,
    item.hint ? el('div', { class: 'hint', text: item.hint }) : null,
  ]);
}

function checkBox(item, ctx) {
  const box = el('input', { type: 'checkbox', dataset: { key: item.key } });
  box.checked = !!ctx.settings[item.key];
  box.addEventListener('change', () => saveSettings({ [item.key]: fieldValue(item, box.checked) }));
  const label = el('label', { class: 'settings-check' }, [box, item.label]);
  return item.hint ? el('div', { class: 'field' }, [label, el('div', { class: 'hint', text: item.hint })]) : label;
}

function boundControl(item, ctx) {
  const value = ctx.settings[item.key];
  let control;
  switch (item.kind) {
    case 'select':
      control = el('select', {}, item.options.map(([v, text]) => el('option', { value: v, text })));
      break;
    case 'number':
      control = el('input', { type: 'number', min: item.min, max: item.max });
      break;
    case 'password':
      control = el('input', { type: 'password', spellcheck: 'false', autocomplete: 'off', placeholder: item.placeholder });
      break;
    case 'instructions':
      control = el('textarea', { rows: item.rows, spellcheck: item.spellcheck ? 'true' : 'false' });
      break;
    default:
      control = el('input', { type: 'text', spellcheck: item.spellcheck === false ? 'false' : null, autocomplete: 'off', placeholder: item.placeholder, list: item.list });
  }
  control.dataset.key = item.key;

  if (item.kind === 'instructions') {
    control.value = commitInstructions();
    ctx.instructions = control;
    control.addEventListener('change', () => {
      saveSettings({ [item.key]: instructionsValue(control.value, state.defaultCommitInstructions) });
    });
    return control;
  }

  control.value = shownText(value);
  // a value that matches no option selects none, rather than whatever the first option is
  if (item.kind === 'select' && control.value !== shownText(value)) control.selectedIndex = -1;
  control.addEventListener('change', () => {
    const stored = fieldValue(item, control.value);
    saveSettings({ [item.key]: stored });
    if (item.kind === 'number') control.value = String(stored);
    if (item.kind === 'password') setTimeout(() => { refreshProviders(); }, KEY_REFRESH_MS);
  });
  return control;
}

// ---- actions ----

function actionButton(item, ctx) {
  const button = el('button', { class: 'btn', type: 'button', dataset: { action: item.action } }, item.label);
  const act = ACTIONS[item.action];
  button.addEventListener('click', () => act(button, ctx));
  if (item.field !== undefined) {
    return el('div', { class: 'field settings-button-field' }, [el('label', { text: item.field }), button]);
  }
  return el('div', { class: 'settings-actions' }, button);
}

const ACTIONS = {
  // A failure goes to the page's error hooks; the provider line then stays as it was.
  'check-tools': async () => {
    await refreshProviders();
  },

  'load-models': async (button) => {
    button.disabled = true;
    button.classList.add('busy');
    try {
      const models = await api.aiModels();
      const list = Array.isArray(models) ? models : [];
      fillDatalist(list);
      toast(modelsMessage(list), 'success');
    } catch (err) {
      toast(withoutSecret(formatError(err), state.settings && state.settings.openrouter_api_key), 'error');
    } finally {
      button.disabled = false;
      button.classList.remove('busy');
    }
  },

  'reset-instructions': (button, ctx) => {
    if (ctx.instructions) ctx.instructions.value = state.defaultCommitInstructions || '';
    saveSettings({ commit_instructions: '' });
  },

  // The back end tells the user what it found in dialogs of its own; this only waits for the end.
  'check-updates': async (button) => {
    button.disabled = true;
    button.textContent = 'Checking…';
    try {
      await api.checkForUpdates();
    } catch (err) {
      toast(withoutSecret(formatError(err), state.settings && state.settings.openrouter_api_key), 'error');
    } finally {
      button.disabled = false;
      button.textContent = 'Check for Updates';
    }
  },
};
