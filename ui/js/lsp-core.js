// The language-server client's logic without a window: JSON-RPC requests with ids, timeouts and
// an ordered send chain, answers to the server's own requests, and the conversions between the
// protocol's records and the editor's (positions, markers, hovers, definition places, status).

export const INITIALIZE_MS = 60000;
export const REQUEST_MS = 15000;
export const SHUTDOWN_MS = 3000;
export const CHANGE_MS = 300;
export const FAILED_TOAST_MS = 9000;
export const CRASH_LIMIT = 3;

export const clientKey = (project, program) => project + '\n' + program;

// ---- messages ----

export function messageText(fields) {
  return JSON.stringify({ jsonrpc: '2.0', ...fields });
}

// One server's requests and notifications. `send(text)` hands a message to the bridge; sends are
// chained so they reach it in the order they were made, one at a time, and a refused send is
// dropped without stopping the chain.
export class Rpc {
  constructor({ program, send, setTimer, clearTimer }) {
    this.program = program;
    this.transport = send;
    // the page's timers must be called as plain functions, never as methods of this object
    this.setTimer = setTimer || ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = clearTimer || ((id) => clearTimeout(id));
    this.next = 1;
    this.pending = new Map();
    this.queue = Promise.resolve();
    this.dead = false;
  }

  post(fields) {
    const text = messageText(fields);
    this.queue = this.queue.then(() => this.transport(text)).then(() => undefined, () => undefined);
    return this.queue;
  }

  notify(method, params) {
    if (this.dead) return this.queue;
    return this.post(params === undefined ? { method } : { method, params });
  }

  request(method, params, timeout = REQUEST_MS) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      const timer = this.setTimer(() => {
        if (!this.pending.delete(id)) return;
        reject(new Error(this.program + " didn't answer " + method));
      }, timeout);
      this.pending.set(id, { resolve, reject, timer });
      this.post({ id, method, params });
    });
  }

  // Takes an answer to one of our requests, or answers a request of the server. Gives back the
  // message when it is neither (a notification for the caller), else null.
  receive(msg, workspace) {
    if (!msg || typeof msg !== 'object') return null;
    const hasId = msg.id !== undefined && msg.id !== null;
    if (hasId && msg.method === undefined) {
      const waiting = this.pending.get(msg.id);
      if (!waiting) return null;
      this.pending.delete(msg.id);
      this.clearTimer(waiting.timer);
      if (msg.error) waiting.reject(new Error((msg.error && msg.error.message) || 'failed'));
      else waiting.resolve(msg.result);
      return null;
    }
    if (hasId && typeof msg.method === 'string') {
      this.post({ id: msg.id, ...serverAnswer(msg.method, msg.params, workspace) });
      return null;
    }
    return msg;
  }

  failAll(reason) {
    this.dead = true;
    for (const [, waiting] of this.pending) {
      this.clearTimer(waiting.timer);
      waiting.reject(new Error(reason));
    }
    this.pending.clear();
  }
}

// The answer to a request the server sends: `workspace` holds the folder's `uri` and `name`.
export function serverAnswer(method, params, workspace) {
  switch (method) {
    case 'workspace/configuration': {
      const items = params && Array.isArray(params.items) ? params.items : [];
      return { result: items.map(() => null) };
    }
    case 'workspace/workspaceFolders':
      return { result: [{ uri: workspace.uri, name: workspace.name }] };
    case 'window/workDoneProgress/create':
    case 'client/registerCapability':
    case 'client/unregisterCapability':
    case 'window/showMessageRequest':
      return { result: null };
    default:
      return { error: { code: -32601, message: method + " isn't supported" } };
  }
}

export function initializeParams(projectPath, rootUri, name) {
  return {
    processId: null,
    clientInfo: { name: 'Kelvo IDE' },
    rootUri,
    rootPath: projectPath,
    workspaceFolders: [{ uri: rootUri, name }],
    capabilities: {
      textDocument: {
        synchronization: { didSave: true, dynamicRegistration: false },
        publishDiagnostics: { relatedInformation: false },
        hover: { contentFormat: ['markdown', 'plaintext'] },
        definition: { linkSupport: true },
      },
      workspace: { workspaceFolders: true, configuration: true },
    },
  };
}

// Whether didSave carries the text: only when the server's sync options ask for it.
export function saveIncludesText(capabilities) {
  const sync = capabilities && capabilities.textDocumentSync;
  if (!sync || typeof sync !== 'object') return false;
  const save = sync.save;
  return !!(save && typeof save === 'object' && save.includeText);
}

// ---- documents and addresses ----

export function protocolLanguage(languageId, path) {
  const lower = String(path).toLowerCase();
  if (lower.endsWith('.tsx')) return 'typescriptreact';
  if (lower.endsWith('.jsx')) return 'javascriptreact';
  return languageId;
}

// The page path of a file URI's path part: "/c:/x" becomes "C:/x"; other paths stay.
export function pagePath(uriPath) {
  const m = /^\/([A-Za-z]):(.*)$/.exec(uriPath);
  return m ? m[1].toUpperCase() + ':' + m[2] : uriPath;
}

export const toPosition = (p) => ({ line: p.lineNumber - 1, character: p.column - 1 });

export function toRange(r) {
  return {
    startLineNumber: r.start.line + 1,
    startColumn: r.start.character + 1,
    endLineNumber: r.end.line + 1,
    endColumn: r.end.character + 1,
  };
}

// Monaco's marker severities by the protocol's numbers; a missing one is an error.
export function markerSeverity(severity, levels) {
  switch (severity) {
    case 2: return levels.Warning;
    case 3: return levels.Info;
    case 4: return levels.Hint;
    default: return levels.Error;
  }
}

export function markerCode(code) {
  if (code === undefined || code === null) return undefined;
  if (typeof code === 'object') return code.value === undefined ? undefined : String(code.value);
  return String(code);
}

export function toMarker(diagnostic, levels) {
  const marker = {
    severity: markerSeverity(diagnostic.severity, levels),
    message: String(diagnostic.message ?? ''),
    ...toRange(diagnostic.range),
  };
  if (diagnostic.source !== undefined) marker.source = String(diagnostic.source);
  const code = markerCode(diagnostic.code);
  if (code !== undefined) marker.code = code;
  return marker;
}

// ---- answers ----

const fence = (lang, text) => '```' + (lang || '') + '\n' + text + '\n```';

// Hover contents as Markdown texts, blank items dropped.
export function hoverTexts(contents) {
  const items = Array.isArray(contents) ? contents : [contents];
  const out = [];
  for (const item of items) {
    let text;
    if (typeof item === 'string') text = item;
    else if (!item || typeof item !== 'object') continue;
    else if (item.kind === 'plaintext') text = typeof item.value === 'string' && item.value.trim() ? fence('', item.value) : '';
    else if (item.kind === 'markdown') text = item.value;
    else text = typeof item.value === 'string' && item.value.trim() ? fence(item.language, item.value) : '';
    if (typeof text === 'string' && text.trim()) out.push(text);
  }
  return out;
}

// The places of a definition answer (Location, LocationLink, or an array of either), in order.
export function definitionPlaces(result) {
  if (!result) return [];
  const list = Array.isArray(result) ? result : [result];
  const out = [];
  for (const place of list) {
    if (!place || typeof place !== 'object') continue;
    const uri = place.targetUri || place.uri;
    const range = place.targetSelectionRange || place.range;
    if (uri && range) out.push({ uri, range });
  }
  return out;
}

// ---- stops ----

export function exitReason(log) {
  const lines = String(log || '').split('\n').map((l) => l.trim()).filter(Boolean);
  return lines.length ? lines[lines.length - 1] : 'it stopped';
}

// What an unrequested stop leaves: the new crash count and, when the server is not to be started
// again, the reason kept for it.
export function crashOutcome({ count, started, reason }) {
  const crashes = count + 1;
  if (!started) return { crashes, failed: reason };
  if (crashes >= CRASH_LIMIT) return { crashes, failed: 'it stopped ' + crashes + ' times: ' + reason };
  return { crashes, failed: null };
}

// The status-bar text and tooltip for the shown file.
export function statusText({ language, program, hasDoc, enabled, failedReason, starting }) {
  const base = language === 'plaintext' ? 'Plain text' : language;
  if (program && hasDoc) return { text: base + ' · ' + program, title: program + ' checks this file' };
  if (program && enabled && failedReason !== undefined && failedReason !== null) {
    return { text: base + ' · ' + program + " didn't start", title: failedReason };
  }
  if (program && enabled && starting) return { text: base + ' · starting ' + program + '…', title: '' };
  return { text: base, title: '' };
}

// The distinct programs of the server list, in its order.
export function distinctPrograms(list) {
  const out = [];
  for (const entry of list || []) if (entry && entry.program && !out.includes(entry.program)) out.push(entry.program);
  return out;
}
