// The terminal module's plain parts, kept apart from xterm.js and the page so they can be tested
// alone: output decoding, pacing and early events, colours, font size, shell names and the
// active-shell rule of the shell panel.

// ---- output bytes ----

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const B64_VALUE = new Int16Array(128).fill(-1);
for (let i = 0; i < B64.length; i++) B64_VALUE[B64.charCodeAt(i)] = i;

// Standard Base64 with "=" padding to bytes. Characters outside the alphabet are skipped.
export function decodeBase64(text) {
  if (typeof Uint8Array.fromBase64 === 'function') {
    try {
      return Uint8Array.fromBase64(text);
    } catch {
      // fall through to the lenient decoder
    }
  }
  const out = new Uint8Array(Math.floor((text.length * 3) / 4));
  let n = 0;
  let acc = 0;
  let bits = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    const v = c < 128 ? B64_VALUE[c] : -1;
    if (v < 0) continue;
    acc = ((acc << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = (acc >> bits) & 0xff;
    }
  }
  return out.subarray(0, n);
}

// ---- pacing ----

// Feeds chunks to a sink that reports when it has taken each one (xterm.js's write callback),
// keeping at most `limit` bytes in the sink at once; the rest waits here in order. xterm.js
// throws away data once its own buffer grows past its limit, so a flood must never all go in.
export class OutputPacer {
  constructor(sink, limit = 256 * 1024) {
    this.sink = sink; // (bytes, done) => void
    this.limit = limit;
    this.inFlight = 0;
    this.queue = [];
    this.queued = 0;
    this.closed = false;
  }

  push(bytes) {
    if (this.closed || !bytes || !bytes.length) return;
    this.queue.push(bytes);
    this.queued += bytes.length;
    this.pump();
  }

  pump() {
    while (!this.closed && this.queue.length && (this.inFlight === 0 || this.inFlight + this.queue[0].length <= this.limit)) {
      const chunk = this.queue.shift();
      this.queued -= chunk.length;
      this.inFlight += chunk.length;
      let done = false;
      this.sink(chunk, () => {
        if (done) return;
        done = true;
        this.inFlight -= chunk.length;
        this.pump();
      });
    }
  }

  close() {
    this.closed = true;
    this.queue = [];
    this.queued = 0;
  }
}

// ---- events that come before the page knows the terminal ----

// The back end starts reading before pty_spawn answers, so a terminal's first output (or even
// its exit) can arrive before the page knows its id. Such events are held here until the
// terminal claims them; unclaimed ones (a terminal spawned by someone else) are dropped after
// `ttlMs`, and no id holds more than `maxBytes` of data text.
export class EarlyEvents {
  constructor({ ttlMs = 30000, maxBytes = 8 * 1024 * 1024, now = () => Date.now() } = {}) {
    this.ttlMs = ttlMs;
    this.maxBytes = maxBytes;
    this.now = now;
    this.held = new Map(); // id -> { at, size, events: [{ kind, payload }] }
  }

  hold(kind, payload) {
    this.expire();
    const id = payload.id;
    let entry = this.held.get(id);
    if (!entry) {
      entry = { at: this.now(), size: 0, events: [] };
      this.held.set(id, entry);
    }
    const size = kind === 'data' && typeof payload.data === 'string' ? payload.data.length : 0;
    if (size && entry.size + size > this.maxBytes) return;
    entry.size += size;
    entry.events.push({ kind, payload });
  }

  // The held events of `id`, in arrival order; they are no longer held.
  claim(id) {
    const entry = this.held.get(id);
    this.held.delete(id);
    this.expire();
    return entry ? entry.events : [];
  }

  expire() {
    const limit = this.now() - this.ttlMs;
    for (const [id, entry] of this.held) if (entry.at < limit) this.held.delete(id);
  }
}

// ---- look ----

export const TERMINAL_FONT = '"SF Mono", "JetBrains Mono", Menlo, Monaco, monospace';

const LIGHT = {
  background: '#ffffff',
  foreground: '#1b1b20',
  cursor: '#1b1b20',
  selectionBackground: '#c9d6f5',
  black: '#1b1b20',
  brightBlack: '#6b6b75',
};
const DARK = {
  background: '#18181b',
  foreground: '#e4e4e7',
  cursor: '#e4e4e7',
  selectionBackground: '#2d3a5c',
  black: '#18181b',
  brightBlack: '#7a7a85',
};

export function themeFor(theme) {
  return { ...(theme === 'light' ? LIGHT : DARK) };
}

// One less than the editor's font size, at least 11; a missing or 0 setting counts as 13.
export function terminalFontSize(setting) {
  const size = typeof setting === 'number' && setting ? setting : 13;
  return Math.max(11, size - 1);
}

// ---- shell panel ----

// The shell's name for tab titles: the file name of the application info's shell without a
// final ".exe" (any case), or "shell" without one.
export function shellName(info) {
  const shell = info && typeof info.shell === 'string' ? info.shell : '';
  if (!shell) return 'shell';
  const base = shell.split(/[\\/]/).pop();
  return base.replace(/\.exe$/i, '') || 'shell';
}

// The shell shown after the one at `index` of `shells` (already removed) has closed: the one now
// at its index, else the last one, else none.
export function activeAfterClose(shells, index) {
  if (!shells.length) return null;
  return shells[Math.min(index, shells.length - 1)];
}
