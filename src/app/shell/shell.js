/*
 * The shell interface of an app page: window.__VANTREL_SHELL__ with
 *   invoke(name, args)  -> promise of the command's JSON answer (rejects with the host's text)
 *   listen(name, fn)    -> unlisten function; fn receives { event, payload }
 * The host injects this before any page script, wrapped together with the web-channel client
 * (QWebChannel), and only into the main frame of pages on the app's own origin. Calls made
 * before the channel has connected wait for it.
 */
(function (global, ChannelClient) {
  'use strict';

  if (global.top !== global) return;
  if (!global.location || global.location.protocol !== 'vantrel:' || global.location.host !== 'app') return;
  if (global.__VANTREL_SHELL__) return;
  var transport = global.qt && global.qt.webChannelTransport;
  if (!transport || typeof ChannelClient !== 'function') return;

  var bridge = null;
  var nextCallId = 1;
  var pending = new Map();
  var waiting = [];
  var listeners = new Map();

  function send(callId, name, argsJson) {
    bridge.invoke(callId, name, argsJson);
  }

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var argsJson;
      try {
        argsJson = JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (err) {
        reject(String(err && err.message ? err.message : err));
        return;
      }
      var callId = nextCallId++;
      pending.set(callId, { resolve: resolve, reject: reject });
      if (bridge) send(callId, String(name), argsJson);
      else waiting.push([callId, String(name), argsJson]);
    });
  }

  function onReply(callId, ok, text) {
    var call = pending.get(callId);
    if (!call) return;
    pending.delete(callId);
    if (!ok) {
      call.reject(text);
      return;
    }
    try {
      call.resolve(text === '' ? null : JSON.parse(text));
    } catch (err) {
      call.reject('unreadable answer: ' + err.message);
    }
  }

  function onEvent(name, payloadJson) {
    var handlers = listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    var payload = null;
    try {
      payload = payloadJson === '' ? null : JSON.parse(payloadJson);
    } catch (err) {
      console.error('[shell] unreadable payload of event ' + name, err);
      return;
    }
    Array.from(handlers).forEach(function (handler) {
      try {
        handler({ event: name, payload: payload });
      } catch (err) {
        console.error('[shell] listener of ' + name + ' failed', err);
      }
    });
  }

  function listen(name, handler) {
    if (typeof handler !== 'function') return function () {};
    var key = String(name);
    var handlers = listeners.get(key);
    if (!handlers) {
      handlers = new Set();
      listeners.set(key, handlers);
    }
    // Each registration is its own entry, so the same function may listen twice.
    var entry = function (event) { handler(event); };
    handlers.add(entry);
    return function unlisten() { handlers.delete(entry); };
  }

  new ChannelClient(transport, function (channel) {
    bridge = channel.objects.vantrelBridge;
    bridge.replied.connect(onReply);
    bridge.eventEmitted.connect(onEvent);
    bridge.ready();
    waiting.splice(0).forEach(function (call) { send(call[0], call[1], call[2]); });
  });

  Object.defineProperty(global, '__VANTREL_SHELL__', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})(self, typeof QWebChannel === 'function' ? QWebChannel : null);
