/*
 * The shell interface of an app page: window.__VANTREL_SHELL__ with
 *   invoke(name, args)  -> promise of the command's JSON answer (rejects with the host's text)
 *   listen(name, fn)    -> unlisten function; fn receives { event, payload }
 *   assetUrl(path)      -> the vantrel://app/local-file/... URL of an absolute local path (the
 *                          host serves only panel plug-ins and skin assets through it); each
 *                          segment is percent-encoded and the slashes kept, so relative imports
 *                          inside a package resolve
 * On the main page it also puts an EyeDropper in place of the engine's, which has no picker
 * here: `open({signal})` asks the host's screen picker (command `screen_color_pick`).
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

  var LARGE_FROM = 1048576; // characters
  var WALK_LIMIT = 4096; // containers and values looked at for large strings
  var NativeXhr = global.XMLHttpRequest;

  var bridge = null;
  var nextCallId = 1;
  var pending = new Map();
  var waiting = [];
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
      if (seen++ > WALK_LIMIT) return;
      if (typeof value === 'string') {
        if (value.length >= LARGE_FROM && path.length > 0) found.push([path, value]);
        return;
      }
      if (!isPlainContainer(value) || typeof value.toJSON === 'function') return;
      var keys = Object.keys(value);
      for (var i = 0; i < keys.length; i++) {
        var key = Array.isArray(value) ? i : keys[i];
        walk(value[key], path.concat([key]));
      }
    })(args, []);
    if (found.length === 0 || seen > WALK_LIMIT) return null;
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

  function send(call) {
    if (call.large) {
      var paths = call.large.map(function (entry) { return entry[0]; });
      var strings = call.large.map(function (entry) { return entry[1]; });
      bridge.invokeWithStrings(call.id, call.name, call.argsJson, JSON.stringify(paths), strings);
    } else {
      bridge.invoke(call.id, call.name, call.argsJson);
    }
  }

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var whole = args === undefined || args === null ? {} : args;
      var call = { id: 0, name: String(name), argsJson: '', large: null };
      try {
        var split = splitLarge(whole);
        call.argsJson = JSON.stringify(split ? split.args : whole);
        if (split) call.large = split.large;
      } catch (err) {
        reject(String(err && err.message ? err.message : err));
        return;
      }
      call.id = nextCallId++;
      pending.set(call.id, { resolve: resolve, reject: reject });
      if (bridge) send(call);
      else waiting.push(call);
    });
  }

  // The value of an answer's JSON text. A string without quotes or escapes inside (a picture's
  // Base64, megabytes long) is cut out of its quotes: parsing it would read and copy it whole.
  function parseAnswer(text) {
    var last = text.length - 1;
    if (last > 0 && text.charCodeAt(0) === 34 && text.indexOf('"', 1) === last &&
        text.indexOf('\\') < 0) {
      return text.slice(1, last);
    }
    return JSON.parse(text);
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
      call.resolve(text === '' ? null : parseAnswer(text));
    } catch (err) {
      call.reject('unreadable answer: ' + err.message);
    }
  }

  // A large answer waits in the host's stash; it is read as the stashed events are.
  function onStashedReply(callId, id) {
    var xhr = new NativeXhr();
    xhr.open('GET', 'vantrel://app/__channel/' + encodeURIComponent(id));
    xhr.onload = function () {
      var text = xhr.responseText;
      if ((xhr.status === 200 || xhr.status === 0) && text) onReply(callId, true, text);
      else onReply(callId, false, 'unreadable answer: not found');
    };
    xhr.onerror = function () {
      onReply(callId, false, 'unreadable answer: it could not be read');
    };
    xhr.send();
  }

  // An answer whose large string value waits in the stash: read as text and put into the
  // answer's `field`, so it is never parsed as JSON.
  function onReplyWithText(callId, answerJson, field, id) {
    var xhr = new NativeXhr();
    xhr.open('GET', 'vantrel://app/__channel/' + encodeURIComponent(id));
    xhr.onload = function () {
      var call = pending.get(callId);
      if (!call) return;
      var text = xhr.responseText;
      if (!((xhr.status === 200 || xhr.status === 0) && text)) {
        onReply(callId, false, 'unreadable answer: not found');
        return;
      }
      var answer;
      try {
        answer = JSON.parse(answerJson);
      } catch (err) {
        onReply(callId, false, 'unreadable answer: ' + err.message);
        return;
      }
      pending.delete(callId);
      answer[field] = text;
      call.resolve(answer);
    };
    xhr.onerror = function () {
      onReply(callId, false, 'unreadable answer: it could not be read');
    };
    xhr.send();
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
    dispatchPayload(name, payload);
  }

  function dispatchPayload(name, payload) {
    var handlers = listeners.get(name);
    if (!handlers) return;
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
      if (event.payload !== undefined) dispatchPayload(event.name, event.payload);
      else if (event.text !== null) dispatchEvent(event.name, event.text);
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

  // An event with a large string value waiting in the stash (a picture's data URL): read as
  // text and put into the payload's `field`, so it is never parsed as JSON. The event keeps its
  // place in the event order; one whose text cannot be read is dropped and logged.
  function onEventWithText(name, payloadJson, field, id) {
    var event = { name: name, text: null, ready: false };
    events.push(event);
    function done(text) {
      if (!text) {
        console.error('[shell] text of event ' + name + ' could not be read');
      } else {
        try {
          var payload = JSON.parse(payloadJson);
          payload[field] = text;
          event.payload = payload;
        } catch (err) {
          console.error('[shell] unreadable payload of event ' + name, err);
        }
      }
      event.ready = true;
      drainEvents();
    }
    var xhr = new NativeXhr();
    xhr.open('GET', 'vantrel://app/__channel/' + encodeURIComponent(id));
    xhr.onload = function () {
      done(xhr.status === 200 || xhr.status === 0 ? xhr.responseText : null);
    };
    xhr.onerror = function () { done(null); };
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
    bridge.repliedStashed.connect(onStashedReply);
    bridge.repliedWithText.connect(onReplyWithText);
    bridge.eventEmitted.connect(onEvent);
    bridge.eventStashed.connect(onStashedEvent);
    bridge.eventWithText.connect(onEventWithText);
    bridge.ready();
    waiting.splice(0).forEach(send);
  });

  function assetUrl(path) {
    var text = String(path);
    if (text.charAt(0) !== '/') throw new Error('assetUrl needs an absolute path: ' + text);
    var segments = text.split('/').filter(function (segment) { return segment !== ''; });
    return 'vantrel://app/local-file/' + segments.map(encodeURIComponent).join('/');
  }

  // The engine's EyeDropper needs a picker from the embedder, which this one does not give:
  // the main page gets one of the same shape, answered by the host's screen picker. It opens
  // only on a user's gesture; a cancel or an abort rejects with AbortError.
  function domError(name, message) {
    try {
      return new global.DOMException(message, name);
    } catch (err) {
      var error = new Error(message);
      error.name = name;
      return error;
    }
  }

  function ScreenEyeDropper() {
    if (!(this instanceof ScreenEyeDropper)) throw new TypeError("Failed to construct 'EyeDropper'");
  }

  ScreenEyeDropper.prototype.open = function open(options) {
    var signal = options && options.signal;
    if (signal && signal.aborted) return Promise.reject(domError('AbortError', 'The pick was aborted.'));
    var activation = global.navigator && global.navigator.userActivation;
    if (activation && !activation.isActive) {
      return Promise.reject(domError('NotAllowedError', 'A screen colour pick needs a user gesture.'));
    }
    return new Promise(function (resolve, reject) {
      var settled = false;
      function settle(fn, value) {
        if (settled) return;
        settled = true;
        fn(value);
      }
      if (signal && typeof signal.addEventListener === 'function') {
        signal.addEventListener('abort', function () {
          settle(reject, domError('AbortError', 'The pick was aborted.'));
        });
      }
      invoke('screen_color_pick', {}).then(function (answer) {
        if (answer && typeof answer.sRGBHex === 'string') settle(resolve, { sRGBHex: answer.sRGBHex });
        else settle(reject, domError('AbortError', 'The pick was cancelled.'));
      }, function (message) {
        var text = String(message);
        var name = 'OperationError';
        if (text.indexOf('NotSupportedError') === 0) name = 'NotSupportedError';
        else if (text.indexOf('InvalidStateError') === 0) name = 'InvalidStateError';
        settle(reject, domError(name, text));
      });
    });
  };

  var pagePath = global.location.pathname;
  if (pagePath === '/index.html' || pagePath === '/' || pagePath === '') {
    Object.defineProperty(global, 'EyeDropper', {
      value: ScreenEyeDropper, enumerable: false, writable: true, configurable: true,
    });
  }

  Object.defineProperty(global, '__VANTREL_SHELL__', {
    value: Object.freeze({ invoke: invoke, listen: listen, assetUrl: assetUrl }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})(self, typeof QWebChannel === 'function' ? QWebChannel : null);
