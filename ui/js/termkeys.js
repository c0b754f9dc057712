// The keyboard protocols a program in a terminal can ask for, answered by the page: the kitty
// keyboard flags stack (query, push, pop, set) and xterm's modifyOtherKeys level, and the one key
// they change here, Enter with modifiers. Pure functions over a record that holds `kittyStack`
// (array of numbers, at most 32) and `modifyOtherKeys` (a number); a Term is such a record.

export const KITTY_STACK_MAX = 32;

const ESC = '\x1b';

// A parameter as xterm.js hands it (a number, or an array whose first entry is the value);
// anything absent or not a number counts as 0.
function param(params, i) {
  const p = params ? params[i] : undefined;
  const v = Array.isArray(p) ? p[0] : p;
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

export function kittyFlags(keys) {
  const s = keys.kittyStack;
  return s.length ? s[s.length - 1] : 0;
}

// CSI ? u: the reply the program reads.
export function kittyQuery(keys) {
  return `${ESC}[?${kittyFlags(keys)}u`;
}

// CSI > flags u
export function kittyPush(keys, params) {
  if (keys.kittyStack.length >= KITTY_STACK_MAX) keys.kittyStack.shift();
  keys.kittyStack.push(param(params, 0));
}

// CSI < n u: n entries off the top (1 when absent), all when fewer.
export function kittyPop(keys, params) {
  const n = Math.max(1, param(params, 0));
  keys.kittyStack.splice(Math.max(0, keys.kittyStack.length - n));
}

// CSI = flags ; mode u: 1 replaces, 2 adds bits, 3 removes bits; absent or 0 counts as 1.
export function kittySet(keys, params) {
  const flags = param(params, 0);
  const mode = param(params, 1) || 1;
  const current = kittyFlags(keys);
  let next = flags;
  if (mode === 2) next = current | flags;
  else if (mode === 3) next = current & ~flags;
  if (keys.kittyStack.length) keys.kittyStack[keys.kittyStack.length - 1] = next;
  else keys.kittyStack.push(next);
}

// CSI > 4 ; level m. Another resource than 4 changes nothing.
export function setModifyOtherKeys(keys, params) {
  if (param(params, 0) !== 4) return;
  keys.modifyOtherKeys = param(params, 1);
}

// The handlers to register on xterm.js's parser: [identifier, handler(keys, params) -> reply|null].
export const CSI_HANDLERS = [
  [{ prefix: '?', final: 'u' }, (keys) => kittyQuery(keys)],
  [{ prefix: '>', final: 'u' }, (keys, params) => (kittyPush(keys, params), null)],
  [{ prefix: '<', final: 'u' }, (keys, params) => (kittyPop(keys, params), null)],
  [{ prefix: '=', final: 'u' }, (keys, params) => (kittySet(keys, params), null)],
  [{ prefix: '>', final: 'm' }, (keys, params) => (setModifyOtherKeys(keys, params), null)],
];

// What a key-down of Enter sends instead of xterm.js's own encoding, or null to leave the key to
// xterm.js. Only Enter with Shift, Alt or Ctrl (and never with Cmd) is encoded here.
export function enterReply(keys, ev) {
  if (ev.type !== 'keydown' || ev.key !== 'Enter' || ev.metaKey) return null;
  if (!ev.shiftKey && !ev.ctrlKey && !ev.altKey) return null;
  const mod = 1 + (ev.shiftKey ? 1 : 0) + (ev.altKey ? 2 : 0) + (ev.ctrlKey ? 4 : 0);
  if (kittyFlags(keys) & 1) return `${ESC}[13;${mod}u`;
  if (keys.modifyOtherKeys === 2) return `${ESC}[27;${mod};13~`;
  if (ev.shiftKey && !ev.ctrlKey) return `${ESC}\r`;
  return null;
}

// The key-event filter for xterm.js (true: xterm.js handles the event). A key-down that was
// answered here sends its one sequence and nothing else: the key press that the browser may
// still deliver for it is swallowed too, so no carriage return follows the sequence.
export function makeKeyFilter(keys, send) {
  let swallowPress = false;
  return (ev) => {
    if (ev.type === 'keypress' && swallowPress) {
      swallowPress = false;
      if (ev.key === 'Enter' || ev.keyCode === 13 || ev.charCode === 13) {
        if (ev.preventDefault) ev.preventDefault();
        return false;
      }
    }
    const reply = enterReply(keys, ev);
    if (reply === null) {
      if (ev.type === 'keydown') swallowPress = false;
      return true;
    }
    send(reply);
    swallowPress = true;
    if (ev.preventDefault) ev.preventDefault();
    if (ev.stopPropagation) ev.stopPropagation();
    return false;
  };
}
