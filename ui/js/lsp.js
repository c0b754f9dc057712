// The language-server client: one server per project and program, started when a file it reads
// opens in a tab; it keeps the server told of the open files, shows its diagnostics as markers,
// and answers hover and Go to Definition from it. Messages go out through lsp_send and come back
// as lsp-message events; the server's end arrives as lsp-exit.
import { api, listen } from './api.js';
import { state, on } from './state.js';
import { $, basename, formatError, toast } from './ui.js';
import { looseModel, openFile } from './editor.js';
import {
  Rpc, CHANGE_MS, FAILED_TOAST_MS, INITIALIZE_MS, SHUTDOWN_MS, clientKey, crashOutcome, definitionPlaces,
  distinctPrograms, exitReason, hoverTexts, initializeParams, pagePath, protocolLanguage, saveIncludesText,
  statusText, toMarker, toPosition, toRange,
} from './lsp-core.js';

const OWNER = 'lsp';

let monaco = null;
let servers = new Map();
let serverList = [];
const clients = new Map();
const byId = new Map();
const docs = new Map();
const registered = new Set();
const failed = new Map();
const crashes = new Map();
let enabled = true;

export function installedServers() {
  return distinctPrograms(serverList);
}

// ---- addresses ----

const uriOf = (path) => monaco.Uri.file(path).toString();
const canonical = (uri) => {
  try {
    return monaco.Uri.parse(uri).toString();
  } catch {
    return uri;
  }
};

// ---- start ----

export async function initLanguageServers() {
  monaco = state.monaco;
  if (!monaco) return;
  monaco.editor.registerEditorOpener({ openCodeEditor: (_source, resource, where) => openAt(resource, where) });

  listen('lsp-message', (p) => {
    const client = p && byId.get(p.id);
    if (!client) return;
    let msg;
    try {
      msg = JSON.parse(p.body);
    } catch {
      return;
    }
    receive(client, msg);
  });
  listen('lsp-exit', (p) => {
    const client = p && byId.get(p.id);
    if (client) exited(client, p.log);
  });

  on('file-opened', (d) => { if (d) attach(d.project, d.tab); });
  on('saved', (path) => { for (const doc of [...docs.values()]) if (doc.tab.path === path) docSaved(doc); });
  on('tab', () => showStatus());
  on('settings', (settings) => switchTo(settings));

  let list = [];
  try {
    list = await api.lspServers();
  } catch {
    list = [];
  }
  serverList = Array.isArray(list) ? list : [];
  servers = new Map(serverList.map((s) => [s.language, s.program]));
  enabled = isOn(state.settings);
  if (servers.has('typescript')) stepAside();
  attachAll();
  showStatus();
}

const isOn = (settings) => !settings || settings.language_servers !== false;

function switchTo(settings) {
  const on = isOn(settings);
  if (on !== enabled) {
    enabled = on;
    if (on) {
      failed.clear();
      crashes.clear();
      attachAll();
    } else {
      stopAll();
    }
  }
  showStatus();
}

function attachAll() {
  for (const v of state.views.values()) for (const tab of v.tabs) attach(v.path, tab);
}

function stopAll() {
  for (const client of [...clients.values()]) stop(client);
}

// ---- attaching tabs ----

const liveModel = (tab) => tab && tab.kind === 'file' && tab.model && !tab.model.isDisposed();

async function attach(project, tab) {
  if (!enabled || !liveModel(tab) || docs.has(tab.model)) return;
  const model = tab.model;
  const language = model.getLanguageId();
  const program = servers.get(language);
  if (!program || failed.has(clientKey(project, program))) return;
  const client = clientFor(project, program);
  showStatus();
  try {
    await client.ready;
  } catch {
    return;
  }
  if (client.dead || model.isDisposed() || docs.has(model)) return;
  openDoc(client, tab, model);
  provide(language);
  showStatus();
}

function clientFor(project, program) {
  const key = clientKey(project, program);
  const existing = clients.get(key);
  if (existing) return existing;
  const client = {
    project, program, key,
    id: null,
    docs: new Map(),
    diagnostics: new Map(),
    capabilities: {},
    dead: false,
    started: false,
    stopping: false,
    ended: false,
    rpc: null,
    ready: null,
  };
  client.rpc = new Rpc({ program, send: (text) => (client.id === null ? Promise.reject() : api.lspSend(client.id, text)) });
  clients.set(key, client);
  client.ready = start(client);
  client.ready.catch((err) => {
    if (client.stopping) return;
    const reason = failed.get(key) || (err && err.message) || formatError(err);
    if (client.id !== null) api.lspStop(client.id).catch(() => {});
    exited(client, null, { requested: true });
    failed.set(key, reason);
    toast(program + " didn't start: " + reason, 'error', FAILED_TOAST_MS);
    showStatus();
  });
  return client;
}

async function start(client) {
  const id = await api.lspStart(client.project, client.program);
  if (client.dead) {
    // stopped by the page while the bridge was starting it
    api.lspStop(id).catch(() => {});
    throw new Error('it stopped');
  }
  client.id = id;
  byId.set(id, client);
  const rootUri = uriOf(client.project);
  const result = await client.rpc.request('initialize',
    initializeParams(client.project, rootUri, basename(client.project)), INITIALIZE_MS);
  client.capabilities = (result && result.capabilities) || {};
  client.started = true;
  client.rpc.notify('initialized', {});
}

// ---- messages from the server ----

function receive(client, msg) {
  const workspace = { uri: uriOf(client.project), name: basename(client.project) };
  const rest = client.rpc.receive(msg, workspace);
  if (!rest || rest.method !== 'textDocument/publishDiagnostics') return;
  const params = rest.params || {};
  if (typeof params.uri !== 'string') return;
  const uri = canonical(params.uri);
  const list = Array.isArray(params.diagnostics) ? params.diagnostics : [];
  client.diagnostics.set(uri, list);
  const doc = client.docs.get(uri);
  if (doc) showDiagnostics(doc, list);
}

// ---- documents ----

function openDoc(client, tab, model) {
  const uri = canonical(uriOf(tab.path));
  const doc = { client, tab, model, uri, version: 1, timer: null, listeners: [] };
  client.docs.set(uri, doc);
  docs.set(model, doc);
  client.rpc.notify('textDocument/didOpen', {
    textDocument: { uri, languageId: protocolLanguage(model.getLanguageId(), tab.path), version: 1, text: model.getValue() },
  });
  doc.listeners.push(model.onDidChangeContent(() => {
    clearTimeout(doc.timer);
    doc.timer = setTimeout(() => flush(doc), CHANGE_MS);
  }));
  doc.listeners.push(model.onWillDispose(() => closeDoc(doc)));
  const known = client.diagnostics.get(uri);
  if (known) showDiagnostics(doc, known);
}

function flush(doc) {
  if (doc.timer === null) return;
  clearTimeout(doc.timer);
  doc.timer = null;
  if (doc.model.isDisposed()) return;
  doc.version += 1;
  doc.client.rpc.notify('textDocument/didChange', {
    textDocument: { uri: doc.uri, version: doc.version },
    contentChanges: [{ text: doc.model.getValue() }],
  });
}

function docSaved(doc) {
  flush(doc);
  const params = { textDocument: { uri: doc.uri } };
  if (saveIncludesText(doc.client.capabilities) && !doc.model.isDisposed()) params.text = doc.model.getValue();
  doc.client.rpc.notify('textDocument/didSave', params);
}

function showDiagnostics(doc, list) {
  if (doc.model.isDisposed()) return;
  const markers = [];
  for (const d of list) if (d && d.range && d.range.start && d.range.end) markers.push(toMarker(d, monaco.MarkerSeverity));
  monaco.editor.setModelMarkers(doc.model, OWNER, markers);
}

function closeDoc(doc) {
  if (!doc.client.dead) doc.client.rpc.notify('textDocument/didClose', { textDocument: { uri: doc.uri } });
  detach(doc);
}

function detach(doc) {
  clearTimeout(doc.timer);
  doc.timer = null;
  for (const l of doc.listeners) l.dispose();
  doc.listeners = [];
  if (doc.client.docs.get(doc.uri) === doc) doc.client.docs.delete(doc.uri);
  if (docs.get(doc.model) === doc) docs.delete(doc.model);
  if (!doc.model.isDisposed()) monaco.editor.setModelMarkers(doc.model, OWNER, []);
}

// ---- the end of a server ----

function exited(client, log, { requested = false } = {}) {
  if (client.ended) return;
  client.ended = true;
  client.dead = true;
  const reason = exitReason(log);
  if (!requested && !client.stopping) {
    const outcome = crashOutcome({ count: crashes.get(client.key) || 0, started: client.started, reason });
    crashes.set(client.key, outcome.crashes);
    if (outcome.failed !== null) failed.set(client.key, outcome.failed);
    // the process has ended; its entry in the bridge goes too
    if (client.id !== null) api.lspStop(client.id).catch(() => {});
  }
  client.rpc.failAll(reason);
  for (const doc of [...client.docs.values()]) detach(doc);
  if (clients.get(client.key) === client) clients.delete(client.key);
  if (client.id !== null && byId.get(client.id) === client) byId.delete(client.id);
  showStatus();
}

async function stop(client) {
  if (client.dead) return;
  client.stopping = true;
  // a server the bridge is still starting has nobody to answer yet; its start stops it
  if (client.id !== null) {
    try {
      await client.rpc.request('shutdown', null, SHUTDOWN_MS);
      client.rpc.notify('exit');
    } catch {
      // no answer: the bridge ends it all the same
    }
  }
  if (client.id !== null) api.lspStop(client.id).catch(() => {});
  exited(client, null, { requested: true });
}

// ---- hover and Go to Definition ----

function provide(language) {
  if (registered.has(language)) return;
  registered.add(language);
  monaco.languages.registerHoverProvider(language, { provideHover: (model, position) => hover(model, position) });
  monaco.languages.registerDefinitionProvider(language, { provideDefinition: (model, position) => definition(model, position) });
}

// Asks the model's server one question at a position, after the latest text; nothing when the
// server can't answer it, fails or takes too long.
async function ask(model, capability, method, position) {
  const doc = docs.get(model);
  if (!doc || !doc.client.capabilities[capability]) return null;
  flush(doc);
  try {
    const result = await doc.client.rpc.request(method, { textDocument: { uri: doc.uri }, position: toPosition(position) });
    return result ? { doc, result } : null;
  } catch {
    return null;
  }
}

async function hover(model, position) {
  const answer = await ask(model, 'hoverProvider', 'textDocument/hover', position);
  if (!answer) return null;
  const { result } = answer;
  const texts = hoverTexts(result.contents);
  if (!texts.length) return null;
  const out = { contents: texts.map((value) => ({ value })) };
  if (result.range && result.range.start && result.range.end) out.range = toRange(result.range);
  return out;
}

async function definition(model, position) {
  const answer = await ask(model, 'definitionProvider', 'textDocument/definition', position);
  if (!answer) return null;
  const out = [];
  for (const place of definitionPlaces(answer.result)) {
    const uri = canonical(place.uri);
    if (uri === answer.doc.uri) {
      out.push({ uri: model.uri, range: toRange(place.range) });
      continue;
    }
    let parsed;
    try {
      parsed = monaco.Uri.parse(place.uri);
    } catch {
      continue;
    }
    if (parsed.scheme !== 'file') continue;
    const target = await looseModel(pagePath(parsed.path));
    if (target) out.push({ uri: target.uri, range: toRange(place.range) });
  }
  return out;
}

function openAt(resource, where) {
  if (!resource || resource.scheme !== 'file') return false;
  let line;
  let column;
  if (where && where.startLineNumber) {
    line = where.startLineNumber;
    column = where.startColumn;
  } else if (where && where.lineNumber) {
    line = where.lineNumber;
    column = where.column;
  }
  openFile(pagePath(resource.path), { line, column });
  return true;
}

// ---- Monaco's own TypeScript support steps aside ----

function stepAside() {
  const ts = monaco.typescript || (monaco.languages && monaco.languages.typescript);
  if (!ts) return;
  for (const defaults of [ts.typescriptDefaults, ts.javascriptDefaults]) {
    if (!defaults || typeof defaults.setModeConfiguration !== 'function') continue;
    defaults.setModeConfiguration({ ...defaults.modeConfiguration, diagnostics: false, hovers: false, definitions: false });
  }
}

// ---- status ----

function showStatus() {
  const node = $('#status-language');
  const v = state.project ? state.views.get(state.project) : null;
  const tab = v ? v.tabs.find((t) => t.id === v.activeTab) : null;
  if (!node || !liveModel(tab)) return;
  const language = tab.model.getLanguageId();
  const program = servers.get(language);
  const key = program ? clientKey(state.project, program) : '';
  const { text, title } = statusText({
    language,
    program,
    hasDoc: docs.has(tab.model),
    enabled,
    failedReason: program ? failed.get(key) : undefined,
    starting: program ? clients.has(key) : false,
  });
  node.textContent = text;
  if (title) node.title = title;
  else node.removeAttribute('title');
}
