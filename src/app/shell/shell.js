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

  var STASH_FROM = 1048576;
  var STASH_WALK_LIMIT = 4096; // containers and values looked at for large strings
  var nativeFetch = typeof global.fetch === 'function' ? global.fetch.bind(global) : null;
  var NativeXhr = global.XMLHttpRequest;

  var bridge = null;
  var nextCallId = 1;
  var pending = new Map();
  var waiting = [];
  var outbox = []; // calls behind a stash in progress, in order
  var listeners = new Map();
  var events = []; // events behind a stashed payload still being read, in order

  function isPlainContainer(value) {
    if (Array.isArray(value)) return true;
    if (!value || typeof value !== 'object') return false;
    var proto = Object.getPrototypeOf(value);
    return proto === Object.prototype || proto === null;
  }

  // The large strings of `args` as [path, text] pairs and a copy of `args` with nulls in their
  // place, or null when there are none (or too much to look through).
  function splitLarge(args) {
    var found = [];
    var seen = 0;
    (function walk(value, path) {
      if (seen++ > STASH_WALK_LIMIT) return;
      if (typeof value === 'string') {
        if (value.length >= STASH_FROM) found.push([path, value]);
        return;
      }
      if (!isPlainContainer(value) || typeof value.toJSON === 'function') return;
      var keys = Object.keys(value);
      for (var i = 0; i < keys.length; i++) {
        var key = Array.isArray(value) ? i : keys[i];
        walk(value[key], path.concat([key]));
      }
    })(args, []);
    if (found.length === 0 || seen > STASH_WALK_LIMIT) return null;
    var copy = Array.isArray(args) ? args.slice() : Object.assign({}, args);
    found.forEach(function (entry) {
      var at = copy;
      var path = entry[0];
      for (var i = 0; i < path.length - 1; i++) {
        var next = at[path[i]];
        at[path[i]] = Array.isArray(next) ? next.slice() : Object.assign({}, next);
        at = at[path[i]];
      }
      at[path[path.length - 1]] = null;
    });
    return { args: copy, large: found };
  }

  function stashText(text) {
    var port = Number(global.__VANTREL_SYNC_PORT__);
    var token = global.__VANTREL_SYNC_TOKEN__;
    if (!port || typeof token !== 'string' || !nativeFetch) {
      return Promise.reject(new Error('no file service'));
    }
    return nativeFetch('http://127.0.0.1:' + port + '/sync', {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain;charset=UTF-8', 'X-Sync-Token': token },
      body: JSON.stringify({ op: 'channel_stash', data: text }),
    }).then(function (response) { return response.json(); }).then(function (reply) {
      if (!reply || typeof reply.id !== 'string') {
        throw new Error(reply && reply.error ? reply.error : 'no id');
      }
      return reply.id;
    });
  }

  function sendCall(call) {
    if (call.stashed) {
      bridge.invokeStashed(call.id, call.name, call.argsJson, JSON.stringify(call.stashed));
    } else {
      bridge.invoke(call.id, call.name, call.argsJson);
    }
  }

  // Sends what the outbox holds, in order, stashing large strings on the way. A stash that
  // fails sends the arguments whole through the channel instead.
  function pump() {
    while (outbox.length > 0) {
      var call = outbox[0];
      if (call.large) {
        if (call.stashing) return;
        call.stashing = true;
        Promise.all(call.large.map(function (entry) { return stashText(entry[1]); }))
          .then(function (ids) {
            call.stashed = call.large.map(function (entry, i) { return [entry[0], ids[i]]; });
          }, function () {
            call.argsJson = JSON.stringify(call.whole);
          })
          .then(function () {
            call.large = null;
            call.whole = null;
            pump();
          });
        return;
      }
      outbox.shift();
      sendCall(call);
    }
  }

  function submit(call) {
    if (!bridge) {
      waiting.push(call);
      return;
    }
    if (outbox.length === 0 && !call.large) {
      sendCall(call);
      return;
    }
    outbox.push(call);
    if (outbox.length === 1) pump();
  }

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var whole = args === undefined || args === null ? {} : args;
      var call = { id: 0, name: String(name), argsJson: '', large: null, whole: null };
      try {
        var split = splitLarge(whole);
        if (split) {
          call.argsJson = JSON.stringify(split.args);
          call.large = split.large;
          call.whole = whole;
        } else {
          call.argsJson = JSON.stringify(whole);
        }
      } catch (err) {
        reject(String(err && err.message ? err.message : err));
        return;
      }
      call.id = nextCallId++;
      pending.set(call.id, { resolve: resolve, reject: reject });
      submit(call);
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

  function dispatchEvent(name, payloadJson) {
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

  function drainEvents() {
    while (events.length > 0 && events[0].ready) {
      var event = events.shift();
      if (event.text !== null) dispatchEvent(event.name, event.text);
    }
  }

  function onEvent(name, payloadJson) {
    if (events.length === 0) {
      dispatchEvent(name, payloadJson);
      return;
    }
    events.push({ name: name, text: payloadJson, ready: true });
  }

  function onStashedEvent(name, id) {
    var event = { name: name, text: null, ready: false };
    events.push(event);
    var xhr = new NativeXhr();
    xhr.open('GET', 'vantrel://app/__channel/' + encodeURIComponent(id));
    xhr.onload = function () {
      // A stashed payload is never empty; the scheme answers status 0 on success.
      var text = xhr.responseText;
      if ((xhr.status === 200 || xhr.status === 0) && text) event.text = text;
      else console.error('[shell] payload of event ' + name + ' not found');
      event.ready = true;
      drainEvents();
    };
    xhr.onerror = function () {
      console.error('[shell] payload of event ' + name + ' could not be read');
      event.ready = true;
      drainEvents();
    };
    xhr.send();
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
    bridge.eventStashed.connect(onStashedEvent);
    bridge.ready();
    waiting.splice(0).forEach(submit);
  });

  Object.defineProperty(global, '__VANTREL_SHELL__', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})(self, typeof QWebChannel === 'function' ? QWebChannel : null);
