// The page's bridge object, put into every page of the app at document start, before any module
// runs. globalThis.__KELVO__:
//   invoke(cmd, args) -> Promise: resolves with the command's JSON answer, rejects with its error
//                        text (a string). Also as __KELVO__.core.invoke.
//   listen(event, handler) -> Promise<unlisten()>: handler receives {event, id, payload}.
//                        Also as __KELVO__.event.listen; __KELVO__.event.emit(event, payload).
//   dialog.open(options), dialog.save(options), dialog.message(text, options): native dialogs.
// Window events: "window:drag-enter", "window:drag-leave", "window:drag-drop" ({paths: [...]}).
// A left press on an element carrying the data-drag-region attribute moves the window; a double
// press maximises or restores it.
(() => {
  'use strict';
  if (globalThis.__KELVO__) return;
  const channel = globalThis.webkit && globalThis.webkit.messageHandlers && globalThis.webkit.messageHandlers.kelvo;
  const NO_CHANNEL = 'the Kelvo IDE window channel is not available';

  function invoke(cmd, args) {
    if (!channel) return Promise.reject(NO_CHANNEL);
    let body;
    try {
      body = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return channel.postMessage(body).then(
      (answer) => {
        const r = JSON.parse(answer);
        if (Object.prototype.hasOwnProperty.call(r, 'ok')) return r.ok;
        throw r.err;
      },
      (e) => {
        throw e && typeof e.message === 'string' ? e.message : String(e);
      });
  }

  // event name -> Map(id -> handler)
  const listeners = new Map();

  function unlisten(event, id) {
    const set = listeners.get(event);
    if (set) {
      set.delete(id);
      if (set.size === 0) listeners.delete(event);
    }
    return invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen needs a handler function';
    const name = String(event);
    const id = await invoke('plugin:event|listen', { event: name, target: { kind: 'Any' } });
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return () => { unlisten(name, id); };
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
  }

  // Called by the window layer with a batch of [event, payload] pairs, in the order emitted.
  function deliver(batch) {
    for (const [event, payload] of batch) {
      const set = listeners.get(event);
      if (!set) continue;
      for (const [id, handler] of Array.from(set)) {
        try {
          handler({ event, id, payload });
        } catch (e) {
          console.error('event handler for ' + event + ' failed', e);
        }
      }
    }
  }

  // The dialog facility: native dialogs opened from the page, answered when the user responds.
  const dialog = Object.freeze({
    open: (options) => invoke('plugin:dialog|open', { options: options || {} }),
    save: (options) => invoke('plugin:dialog|save', { options: options || {} }),
    message: (message, options) => invoke('plugin:dialog|message', { message: String(message), options: options || {} }),
  });

  const bridge = Object.freeze({
    invoke,
    listen,
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen, unlisten, emit }),
    dialog,
  });
  Object.defineProperty(globalThis, '__KELVO__', { value: bridge, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(globalThis, '__KELVO_DELIVER__', { value: deliver, enumerable: false, configurable: false, writable: false });

  // Drag regions: the press must be on the region itself, not on a control inside it.
  document.addEventListener('mousedown', (e) => {
    const t = e.target;
    if (e.button !== 0 || !t || typeof t.hasAttribute !== 'function' || !t.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    if (e.detail === 2) invoke('plugin:window|internal_toggle_maximize').catch(() => {});
    else if (e.detail === 1) invoke('plugin:window|start_dragging').catch(() => {});
  }, true);
})();
