// The page bridge, injected before the page's own script.
//   window.bridge.invoke(name, args) -> Promise of the command's JSON answer; a refusal or a
//     failure rejects with its text (a string).
//   window.bridge.listen(event, handler) -> Promise of a function that stops listening;
//     `handler` receives each payload of `event` that the shell delivers to this window.
//   window.bridge.keepWhileHidden(predicate): the shell may let the page of a window that has
//     stayed hidden a while go, and load it anew when the window shows again; while
//     `predicate()` is true, the page shows something that a new page would not, and is kept.
// The shell answers through window.webkit.messageHandlers.quillory and delivers events by
// calling window.__quillory_deliver(event, payload), the payload as its JSON text.
(() => {
  'use strict';

  const messageFor = (cmd, args) => {
    const bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
      : args instanceof Uint8Array ? args : null;
    if (bytes !== null) {
      return JSON.stringify({ cmd, raw: Array.from(bytes) });
    }
    return JSON.stringify(args === undefined ? { cmd } : { cmd, args });
  };

  const errorText = (error) => {
    if (typeof error === 'string') return error;
    if (error !== null && typeof error === 'object' && typeof error.message === 'string') {
      return error.message;
    }
    return String(error);
  };

  const invoke = (cmd, args) => {
    if (typeof cmd !== 'string' || cmd === '') {
      return Promise.reject('the command name is not a string');
    }
    try {
      return Promise.resolve(window.webkit.messageHandlers.quillory.postMessage(messageFor(cmd, args)))
        .catch((error) => { throw errorText(error); });
    } catch (error) {
      return Promise.reject(errorText(error));
    }
  };

  // event name -> Map of listener key -> handler
  const listeners = new Map();

  const forget = (event, key) => {
    const handlers = listeners.get(event);
    if (handlers) {
      handlers.delete(key);
      if (handlers.size === 0) listeners.delete(event);
    }
  };

  const listen = async (event, handler) => {
    if (typeof handler !== 'function') {
      throw 'the event handler is not a function';
    }
    // The handler is in place before the shell is asked: the shell hands a new page the events
    // it kept for it together with its answer, and those come before the answer does.
    const key = {};
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(key, handler);
    let id;
    try {
      id = await invoke('event.listen', { event });
    } catch (error) {
      forget(event, key);
      throw error;
    }
    let listening = true;
    return () => {
      if (!listening) return Promise.resolve();
      listening = false;
      forget(event, key);
      return invoke('event.unlisten', { event, id });
    };
  };

  // The payload comes as JSON text and is parsed here, so that it is data whatever it holds: a
  // member named "__proto__" stays a member instead of setting a prototype, as it would in an
  // object literal of script.
  const deliver = (event, text) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    let payload;
    try {
      payload = JSON.parse(text);
    } catch (error) {
      queueMicrotask(() => { throw error; });
      return;
    }
    for (const handler of Array.from(handlers.values())) {
      try {
        handler(payload);
      } catch (error) {
        // One failing handler must not keep the event from the others; report it as uncaught.
        queueMicrotask(() => { throw error; });
      }
    }
  };

  let keeps = () => false;
  const keepWhileHidden = (predicate) => {
    if (typeof predicate !== 'function') {
      throw 'the predicate is not a function';
    }
    keeps = predicate;
  };
  // Asked by the shell. A predicate that throws keeps nothing: the page is in no state to lose.
  const keep = () => {
    try {
      return keeps() === true;
    } catch (error) {
      queueMicrotask(() => { throw error; });
      return false;
    }
  };

  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: true });
  const bridge = {};
  Object.defineProperty(bridge, 'invoke', fixed(invoke));
  Object.defineProperty(bridge, 'listen', fixed(listen));
  Object.defineProperty(bridge, 'keepWhileHidden', fixed(keepWhileHidden));
  Object.defineProperty(window, 'bridge', fixed(bridge));
  Object.defineProperty(window, '__quillory_deliver', { ...fixed(deliver), enumerable: false });
  Object.defineProperty(window, '__quillory_keep', { ...fixed(keep), enumerable: false });
})();
