// The page's toolbox: element lookup and construction, escaping, "/"-path helpers, debounce,
// error text, toasts, dialogs, the context menu and a Markdown renderer whose output can only
// hold the few elements it builds itself. Imports nothing; the only state is the dialog count.

export const $ = (selector, root = document) => root.querySelector(selector);
export const $$ = (selector, root = document) => Array.from(root.querySelectorAll(selector));

export function el(tag, attrs, children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (key === 'class') node.className = String(value);
    else if (key === 'text') node.textContent = String(value);
    else if (key === 'html') node.innerHTML = value;
    else if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2), value);
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (value === true) node.setAttribute(key, '');
    else node.setAttribute(key, String(value));
  }
  const list = Array.isArray(children) ? children : children === undefined ? [] : [children];
  for (const child of list) {
    if (child === null || child === undefined || child === false) continue;
    node.append(isNode(child) ? child : document.createTextNode(String(child)));
  }
  return node;
}

function isNode(value) {
  return typeof Node !== 'undefined' && value instanceof Node;
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

export function debounce(fn, ms) {
  let timer = null;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => fn(...args), ms);
  };
}

export function formatError(err) {
  if (err === null || err === undefined || err === '' || err === 0 || err === false) return 'Unknown error';
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string' && err.message !== '') return err.message;
  try {
    const json = JSON.stringify(err);
    if (json !== undefined) return json;
  } catch {
    // a value that refers to itself falls through to its plain text form
  }
  return String(err);
}

// ---- paths ("/"-separated, absolute; never touch the disk) ----

function trimSlash(path) {
  return path.length > 1 && path.endsWith('/') ? path.slice(0, -1) : path;
}

export function basename(path) {
  const p = trimSlash(String(path));
  const part = p.slice(p.lastIndexOf('/') + 1);
  return part === '' ? p : part;
}

export function dirname(path) {
  const p = trimSlash(String(path));
  const i = p.lastIndexOf('/');
  return i <= 0 ? '/' : p.slice(0, i);
}

export function joinPath(dir, name) {
  return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

export function relPath(root, path) {
  const prefix = root.endsWith('/') ? root : root + '/';
  return path.startsWith(prefix) && path.length > prefix.length ? path.slice(prefix.length) : path;
}

// ---- toasts ----

export function toast(message, kind = 'info', ms = 4200) {
  const host = $('#toasts');
  if (!host) return null;
  const node = el('div', { class: `toast ${kind}`, text: String(message) });
  const remove = () => node.remove();
  node.addEventListener('click', remove);
  host.append(node);
  setTimeout(remove, kind === 'error' ? Math.max(ms, 7000) : ms);
  return node;
}

// ---- dialogs ----

let openDialogs = 0;
export const isModalOpen = () => openDialogs > 0;

export function showModal({ title, body, footer, wide, onClose, className = '' } = {}) {
  const overlay = $('#overlay');
  overlay.hidden = false;
  overlay.replaceChildren();
  openDialogs++;

  const modal = el('div', { class: ['modal', wide ? 'wide' : '', className].filter(Boolean).join(' ') });
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  let closed = false;

  const onKey = (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    close(null);
  };
  const onPress = (e) => {
    if (e.target === overlay) close(null);
  };

  function close(value) {
    if (closed) return;
    closed = true;
    openDialogs = Math.max(0, openDialogs - 1);
    // a dialog opened over this one owns the overlay now; closing this one must not take it away
    if (modal.parentNode === overlay) {
      overlay.hidden = true;
      overlay.replaceChildren();
    }
    document.removeEventListener('keydown', onKey, true);
    overlay.removeEventListener('mousedown', onPress);
    if (onClose) onClose(value);
    resolve(value);
  }

  if (title !== undefined && title !== null) {
    modal.append(el('div', { class: 'modal-header' }, [
      el('span', { class: 'modal-title', text: title }),
      el('button', { class: 'icon-btn', type: 'button', title: 'Close', onclick: () => close(null) }, '×'),
    ]));
  }
  const bodyEl = el('div', { class: 'modal-body' });
  if (typeof body === 'function') body(bodyEl);
  else if (body) bodyEl.append(body);
  modal.append(bodyEl);
  if (footer) modal.append(el('div', { class: 'modal-footer' }, footer));

  overlay.append(modal);
  document.addEventListener('keydown', onKey, true);
  overlay.addEventListener('mousedown', onPress);
  return { close, modal, body: bodyEl, promise };
}

export function confirmDialog(title, text, { ok = 'OK', danger = false, cancel = 'Cancel' } = {}) {
  let dialog;
  const okBtn = el('button', { class: danger ? 'btn danger' : 'btn primary', type: 'button', onclick: () => dialog.close(true) }, ok);
  const cancelBtn = el('button', { class: 'btn', type: 'button', onclick: () => dialog.close(false) }, cancel);
  dialog = showModal({ title, body: el('p', { text }), footer: [cancelBtn, okBtn] });
  setTimeout(() => okBtn.focus(), 0);
  return dialog.promise.then((v) => v === true);
}

export function choiceDialog(title, text, choices) {
  let dialog;
  const buttons = choices.map((c) => el('button', {
    class: c.danger ? 'btn danger' : c.primary ? 'btn primary' : 'btn',
    type: 'button',
    onclick: () => dialog.close(c.value === undefined ? null : c.value),
  }, c.label));
  dialog = showModal({ title, body: el('p', { text }), footer: buttons });
  const primary = choices.findIndex((c) => c.primary);
  const focus = primary >= 0 ? buttons[primary] : buttons[buttons.length - 1];
  if (focus) setTimeout(() => focus.focus(), 0);
  return dialog.promise.then((v) => (v === undefined ? null : v));
}

// What part of a file name the prompt preselects: up to the last dot, unless the name starts with it.
export function selectionEnd(value) {
  const dot = value.lastIndexOf('.');
  return dot > 0 ? dot : value.length;
}

export function promptDialog(title, { label = '', value = '', placeholder = '', ok = 'OK', hint = '' } = {}) {
  let dialog;
  const input = el('input', { type: 'text', value, placeholder, spellcheck: 'false', autocomplete: 'off' });
  input.value = value;
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      dialog.close(input.value);
    }
  });
  const field = el('div', { class: 'field' }, [
    label ? el('label', { text: label }) : null,
    input,
    hint ? el('div', { class: 'hint', text: hint }) : null,
  ]);
  const footer = [
    el('button', { class: 'btn', type: 'button', onclick: () => dialog.close(null) }, 'Cancel'),
    el('button', { class: 'btn primary', type: 'button', onclick: () => dialog.close(input.value) }, ok),
  ];
  dialog = showModal({ title, body: field, footer });
  setTimeout(() => {
    input.focus();
    input.setSelectionRange(0, selectionEnd(input.value));
  }, 0);
  return dialog.promise.then((v) => (typeof v === 'string' ? v : null));
}

// ---- context menu ----

let hideMenu = null;

// Where a menu of size w x h opened at x, y lands so it keeps 8 px inside the right and bottom edges.
export function placeMenu(x, y, w, h, winW, winH) {
  return { x: Math.min(x, winW - w - 8), y: Math.min(y, winH - h - 8) };
}

export function contextMenu(x, y, items) {
  const menu = $('#context-menu');
  if (hideMenu) hideMenu();
  menu.replaceChildren();
  for (const item of items) {
    if (!item) continue;
    if (item.separator) {
      menu.append(el('hr'));
      continue;
    }
    menu.append(el('button', {
      type: 'button',
      class: item.danger ? 'danger' : null,
      disabled: !!item.disabled,
      onclick: () => {
        hide();
        if (item.action) item.action();
      },
    }, el('span', { text: item.label })));
  }
  menu.hidden = false;
  const rect = menu.getBoundingClientRect();
  const spot = placeMenu(x, y, rect.width, rect.height, window.innerWidth, window.innerHeight);
  menu.style.left = spot.x + 'px';
  menu.style.top = spot.y + 'px';

  const onPress = (e) => { if (!menu.contains(e.target)) hide(); };
  const onKey = (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      hide();
    }
  };
  let listening = false;
  function hide() {
    menu.hidden = true;
    if (listening) {
      document.removeEventListener('mousedown', onPress, true);
      document.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', hide);
    }
    listening = false;
    if (hideMenu === hide) hideMenu = null;
  }
  hideMenu = hide;
  setTimeout(() => {
    if (hideMenu !== hide) return;
    listening = true;
    document.addEventListener('mousedown', onPress, true);
    document.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', hide);
  }, 0);
}

// ---- Markdown ----
// Everything is escaped before any rule runs, so the only markup in the result is what the rules
// below build: no tag, attribute or URL scheme from the input can survive.

const FENCE = /^\s*```\s*([A-Za-z0-9_+-]*)/;
const FENCE_END = /^\s*```/;
const HEADING = /^(#{1,6})\s+(.*)$/;
const LIST_ITEM = /^\s*([-*+]|\d+[.)])\s+(.*)$/;

function inline(escaped) {
  return escaped
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/(^|[^A-Za-z0-9_])\*([^*\n]+)\*(?![A-Za-z0-9_])/g, '$1<em>$2</em>')
    .replace(/(^|[^A-Za-z0-9_])_([^_\n]+)_(?![A-Za-z0-9_])/g, '$1<em>$2</em>')
    // "<" in the escaped text can only start markup an earlier rule built, so a URL stops short of it
    .replace(/\[([^\]]*)\]\((https?:\/\/[^)\s<>]+)\)/g, '<a href="$2" data-external>$1</a>')
    .replace(/\n/g, '<br>');
}

export function renderMarkdown(text) {
  const lines = String(text ?? '').split('\n');
  const out = [];
  let para = [];
  let list = null;

  const closePara = () => {
    if (para.length) out.push(`<p>${inline(escapeHtml(para.join('\n')))}</p>`);
    para = [];
  };
  const closeList = () => {
    if (list) out.push(`<${list.kind}>${list.items.map((i) => `<li>${inline(escapeHtml(i))}</li>`).join('')}</${list.kind}>`);
    list = null;
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const fence = FENCE.exec(line);
    if (fence) {
      closePara();
      closeList();
      const code = [];
      i++;
      while (i < lines.length && !FENCE_END.test(lines[i])) code.push(lines[i++]);
      out.push(`<pre data-lang="${escapeHtml(fence[1])}"><code>${escapeHtml(code.join('\n'))}</code>` +
        '<span class="code-actions"><button type="button" data-act="copy">Copy</button>' +
        '<button type="button" data-act="insert">Insert</button></span></pre>');
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      closePara();
      closeList();
      const level = Math.min(heading[1].length, 3);
      out.push(`<h${level}>${inline(escapeHtml(heading[2]))}</h${level}>`);
      continue;
    }
    const item = LIST_ITEM.exec(line);
    if (item) {
      closePara();
      const kind = /\d/.test(item[1]) ? 'ol' : 'ul';
      if (!list || list.kind !== kind) {
        closeList();
        list = { kind, items: [] };
      }
      list.items.push(item[2]);
      continue;
    }
    if (line.trim() === '') {
      closePara();
      closeList();
      continue;
    }
    if (list && /^\s{2,}/.test(line)) {
      list.items[list.items.length - 1] += ' ' + line.trim();
      continue;
    }
    closeList();
    para.push(line);
  }
  closePara();
  closeList();
  return out.join('');
}
