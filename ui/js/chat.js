// The OpenRouter tab of the AI dock: a chat per project whose replies stream in as `ai:delta`
// pieces and end with one `ai:done`, drawn as Markdown with Copy and Insert on code blocks.
import { api } from './api.js';
import { state, saveSettings, provider, projectName } from './state.js';
import { $, el, formatError, renderMarkdown, toast } from './ui.js';
import { getActiveFile, getActiveContent, getSelectionText, insertAtCursor } from './editor.js';
import { openSettings } from './settings.js';
import {
  buildContext, emptyHint, fileBoxLabel, finishReply, history, nearEnd, requestId, systemMessage,
} from './chat-core.js';

// request id -> { v, msg, el }: the project's view, the reply being filled, the element showing it
const streams = new Map();

// The dock owns the body: it tells the chat how to redraw it and which tab a project shows.
let dock = { redrawBody: () => {}, currentTab: () => null };

export function bindChat(hooks) {
  dock = { ...dock, ...hooks };
}

function chatOf(v) {
  return v.chat;
}

function modelSetting() {
  return (state.settings && state.settings.openrouter_model) || '';
}

export function messageNode(m) {
  if (m.role === 'user') return el('div', { class: 'msg chat-msg user', text: m.display !== undefined ? m.display : m.content });
  if (m.role === 'error') return el('div', { class: 'msg chat-msg error', text: m.content });
  const md = el('div', { class: 'md', html: renderMarkdown(m.content) });
  return el('div', { class: 'msg chat-msg assistant' + (m.streaming ? ' cursor' : '') }, md);
}

function copyText(text) {
  const fallback = () => {
    const area = el('textarea', { class: 'clipboard-helper' });
    area.value = text;
    document.body.append(area);
    area.select();
    let done = false;
    try {
      done = document.execCommand('copy');
    } finally {
      area.remove();
    }
    if (!done) throw new Error('The clipboard is not available.');
  };
  if (navigator.clipboard && navigator.clipboard.writeText) return navigator.clipboard.writeText(text).catch(fallback);
  return Promise.resolve().then(fallback);
}

function onListClick(e) {
  const button = e.target.closest && e.target.closest('pre [data-act]');
  if (button) {
    const code = button.closest('pre').querySelector('code');
    const text = code ? code.textContent : '';
    if (button.dataset.act === 'copy') {
      copyText(text).then(() => toast('Copied.'), (err) => toast(formatError(err), 'error'));
    } else {
      insertAtCursor(text);
    }
    return;
  }
  const link = e.target.closest && e.target.closest('a[data-external]');
  if (link) {
    e.preventDefault();
    api.openExternal(link.getAttribute('href')).catch(() => {});
  }
}

export function renderChat(v) {
  const chat = chatOf(v);
  const actions = $('#ai-actions');
  actions.append(el('button', {
    class: 'icon-btn', type: 'button', title: 'Clear conversation',
    onclick: () => {
      chat.messages.splice(0);
      dock.redrawBody();
    },
  }, '⌫'));

  const list = el('div', { class: 'chat-messages', onclick: onListClick });
  if (!chat.messages.length) {
    const record = provider('openrouter');
    list.append(el('div', { class: 'chat-empty', text: emptyHint(!!(record && record.available), modelSetting(), projectName(v.path)) }));
  }
  for (const m of chat.messages) {
    const node = messageNode(m);
    for (const s of streams.values()) if (s.msg === m) s.el = node;
    list.append(node);
  }

  const model = el('input', {
    type: 'text', placeholder: 'provider/model', title: 'OpenRouter model id', list: 'openrouter-models',
    spellcheck: 'false', autocomplete: 'off',
  });
  model.value = modelSetting();
  model.addEventListener('change', () => {
    const value = model.value.trim();
    model.value = value;
    saveSettings({ openrouter_model: value });
  });
  const toolbar = el('div', { class: 'chat-toolbar' }, [
    model,
    el('button', { class: 'btn', type: 'button', title: 'Browse models', onclick: () => openSettings('providers') }, 'Models'),
  ]);

  const input = el('textarea', { rows: '3', placeholder: 'Ask about your code. Enter to send, Shift+Enter for a new line.' });
  input.value = chat.draft || '';
  input.addEventListener('input', () => { chat.draft = input.value; });
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
    e.preventDefault();
    if (!chat.streamingId) send(v, input);
  });

  const file = getActiveFile();
  const fileBox = el('input', { type: 'checkbox' });
  fileBox.checked = chat.attachFile !== false;
  fileBox.addEventListener('change', () => { chat.attachFile = fileBox.checked; });
  const selectionBox = el('input', { type: 'checkbox' });
  selectionBox.checked = chat.attachSelection === true;
  selectionBox.addEventListener('change', () => { chat.attachSelection = selectionBox.checked; });

  const streaming = !!chat.streamingId;
  const sendBtn = el('button', {
    class: 'btn primary chat-send', type: 'button',
    onclick: () => (chat.streamingId ? stop(chat.streamingId) : send(v, input)),
  }, streaming ? 'Stop' : 'Send');

  const compose = el('div', { class: 'chat-compose' }, [
    input,
    el('div', { class: 'chat-compose-row' }, [
      el('label', { class: 'chat-attach', title: file ? file.path : 'No file open' }, [fileBox, ' ' + fileBoxLabel(file)]),
      el('label', { class: 'chat-attach' }, [selectionBox, ' Selection']),
      sendBtn,
    ]),
  ]);

  const viewEl = el('div', { class: 'ai-view chat-view' }, [toolbar, list, compose]);
  $('#ai-body').append(viewEl);
  list.scrollTop = list.scrollHeight;
  return viewEl;
}

function stop(id) {
  // a back end that cannot stop the stream still frees the chat: nothing for this id is drawn after
  api.aiCancel(id).catch((err) => onDone(id, formatError(err)));
}

export function send(v, input) {
  const chat = chatOf(v);
  const text = input.value.trim();
  if (!text) return;
  const record = provider('openrouter');
  if (!record || !record.available) {
    toast('Add an OpenRouter API key in Settings.', 'error');
    openSettings('providers');
    return;
  }
  const context = buildContext({
    attachSelection: chat.attachSelection,
    attachFile: chat.attachFile,
    selection: getSelectionText(),
    file: getActiveFile(),
    content: getActiveFile() ? getActiveContent() : '',
    root: v.path,
  });
  chat.messages.push({ role: 'user', content: text + context, display: text });
  const reply = { role: 'assistant', content: '', streaming: true };
  chat.messages.push(reply);
  chat.draft = '';
  input.value = '';

  const id = requestId();
  chat.streamingId = id;
  const stream = { v, msg: reply, el: null };
  streams.set(id, stream);
  dock.redrawBody();
  const next = $('#ai-body .chat-compose textarea');
  if (next) next.focus();

  const model = modelSetting();
  const messages = [systemMessage(projectName(v.path), v.path), ...history(chat.messages)];
  api.aiChat(id, model, messages).catch((err) => onDone(id, formatError(err)));
}

export function onDelta(id, text) {
  const stream = streams.get(id);
  if (!stream || typeof text !== 'string') return;
  stream.msg.content += text;
  const node = stream.el;
  if (!node || !node.isConnected) return;
  const list = node.closest('.chat-messages');
  const follow = list ? nearEnd(list.scrollHeight, list.scrollTop, list.clientHeight) : false;
  const md = node.querySelector('.md');
  if (md) md.innerHTML = renderMarkdown(stream.msg.content);
  if (list && follow) list.scrollTop = list.scrollHeight;
}

export function onDone(id, error) {
  const stream = streams.get(id);
  if (!stream) return;
  streams.delete(id);
  const { v, msg } = stream;
  const chat = chatOf(v);
  finishReply(chat.messages, msg, error === undefined ? null : error);
  if (chat.streamingId === id) chat.streamingId = null;
  if (v.path === state.project && dock.currentTab() === 'openrouter') dock.redrawBody();
}

// For the dock's listeners: event payloads as the back end sends them.
export function handleDelta(payload) {
  if (payload && typeof payload.id === 'string') onDelta(payload.id, payload.text);
}

export function handleDone(payload) {
  if (payload && typeof payload.id === 'string') onDone(payload.id, payload.error === undefined ? null : payload.error);
}
