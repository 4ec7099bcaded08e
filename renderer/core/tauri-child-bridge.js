/*
 * The frame the child windows' bridges share (the float window, the quick note, the recorder,
 * the snip overlay): command members whose rejection is logged and answered with nothing, and
 * the one-time or live delivery of a window's content from its start-up global and its event.
 * Registers `window.__vantrelChildBridge`; needs the window shell's script interface
 * (window.__VANTREL_SHELL__) and does nothing without it.
 */
(function (global) {
  'use strict';

  if (global.__vantrelChildBridge) return;

  // A member calling `command` with the argument object `argsOf(...)` gives; a rejection is
  // written to the console and the member resolves with `fallback`.
  function command(shell, tag, name, argsOf, fallback) {
    return function () {
      let args;
      try {
        args = argsOf ? argsOf.apply(null, arguments) : undefined;
        return Promise.resolve(shell.invoke(name, args)).catch((err) => {
          console.error(`${tag} ${name} failed:`, err);
          return fallback;
        });
      } catch (err) {
        console.error(`${tag} ${name} failed:`, err);
        return Promise.resolve(fallback);
      }
    };
  }

  function listen(shell, tag, name, onPayload) {
    try {
      const unlisten = shell.listen(name, (event) => onPayload(event ? event.payload : undefined));
      return typeof unlisten === 'function' ? unlisten : () => {};
    } catch (err) {
      console.error(`${tag} listen ${name} failed:`, err);
      return () => {};
    }
  }

  // Hands the start-up global `bootName` (when it holds a dataUrl) and then the event `event`
  // to deliver(payload). With `once`, only the first non-empty payload is delivered.
  function deliverContent(shell, tag, bootName, event, once, deliver) {
    let delivered = false;
    const hand = (payload) => {
      if (!payload || typeof payload.dataUrl !== 'string' || payload.dataUrl === '') return;
      if (once && delivered) return;
      delivered = true;
      try {
        deliver(payload);
      } catch (err) {
        console.error(`${tag} content callback failed:`, err);
      }
    };
    const boot = global[bootName];
    if (boot && typeof boot.dataUrl === 'string' && boot.dataUrl !== '') {
      global[bootName] = null;
      hand(boot);
    }
    return listen(shell, tag, event, hand);
  }

  const text = (v) => (v === undefined || v === null ? '' : String(v));
  const orNull = (v) => (v === undefined ? null : v);

  global.__vantrelChildBridge = Object.freeze({ command, listen, deliverContent, text, orNull });
})(typeof window !== 'undefined' ? window : globalThis);
