/*
 * fetch() for the app's own scheme.
 *
 * The host injects this file into every app page before any page script runs, and serves
 * worker scripts of the app with it prepended. Qt WebEngine 6.4 rejects fetch() of
 * vantrel:// URLs with "TypeError: Failed to fetch" while XMLHttpRequest to the same URLs
 * works, so fetch is wrapped: the first vantrel: request tries the native fetch, and only if
 * that fails with a TypeError are this and all later vantrel: requests served through XHR.
 * Newer Qt versions fetch custom schemes natively and then never touch the XHR path. Other
 * URLs always go straight to the native fetch. The host knows which engine it was built with
 * and says so in VANTREL_NATIVE_APP_FETCH (true or false) ahead of this file; then there is no
 * probe, and so no "cannot load" line in the console for a request that XHR serves anyway.
 *
 * Worker scripts on vantrel: get a marker query parameter so the host knows to prepend this
 * shim to them. The file must stay valid as a classic script and as a module worker body.
 */
(function () {
  'use strict';

  var SCHEME = 'vantrel:';
  var FLAG = '__vantrelFetchShim';
  var WORKER_PARAM = '__vantrel_worker';
  var NULL_BODY_STATUS = [204, 205, 304];

  function locationHref(g) {
    try {
      return g.location ? String(g.location.href) : undefined;
    } catch (e) {
      return undefined;
    }
  }

  function isRequest(input) {
    return !!input && typeof input === 'object' && typeof input.url === 'string' &&
      typeof input.clone === 'function';
  }

  // Resolved href of a fetch input (string, URL or Request), or null when it is not a URL.
  function resolveUrl(input, base) {
    var raw = isRequest(input) ? input.url : String(input);
    try {
      return new URL(raw, base).href;
    } catch (e) {
      return null;
    }
  }

  function isAppUrl(href) {
    if (!href) return false;
    try {
      return new URL(href).protocol === SCHEME;
    } catch (e) {
      return false;
    }
  }

  // getAllResponseHeaders() text -> [name, value] pairs (repeated names stay separate).
  function parseHeaders(raw) {
    var pairs = [];
    String(raw || '').split(/\r?\n/).forEach(function (line) {
      var colon = line.indexOf(':');
      if (colon <= 0) return;
      var name = line.slice(0, colon).trim();
      if (name) pairs.push([name, line.slice(colon + 1).trim()]);
    });
    return pairs;
  }

  // Response only accepts 200..599. Custom scheme handlers may report 0 for a good load.
  function mapStatus(status) {
    status = Number(status) || 0;
    if (status === 0) return 200;
    if (status < 200) return 200;
    if (status > 599) return 500;
    return status;
  }

  // Marks a vantrel: worker script URL so the host serves it with this shim prepended.
  // Anything else (blob:, data:, http:) is returned exactly as given.
  function markWorkerUrl(scriptUrl, base) {
    var url;
    try {
      url = new URL(String(scriptUrl), base);
    } catch (e) {
      return scriptUrl;
    }
    if (url.protocol !== SCHEME) return scriptUrl;
    var query = url.search.replace(/^\?/, '');
    var marked = query.split('&').some(function (part) {
      return part.split('=')[0] === WORKER_PARAM;
    });
    if (!marked) url.search = '?' + (query ? query + '&' : '') + WORKER_PARAM + '=1';
    return url.href;
  }

  function abortError(g) {
    var message = 'The user aborted a request.';
    if (typeof g.DOMException === 'function') return new g.DOMException(message, 'AbortError');
    var err = new Error(message);
    err.name = 'AbortError';
    return err;
  }

  function requestBody(init, req, method) {
    if (method === 'GET' || method === 'HEAD') return Promise.resolve(null);
    if (init.body != null) return Promise.resolve(init.body);
    if (!req) return Promise.resolve(null);
    return req.arrayBuffer().then(function (buf) {
      return buf.byteLength ? buf : null;
    });
  }

  function buildResponse(g, xhr, url, method) {
    var status = mapStatus(xhr.status);
    var statusText = String(xhr.statusText || '');
    if (!xhr.status && !statusText) statusText = 'OK';
    if (!/^[\t\x20-\x7e\x80-\xff]*$/.test(statusText)) statusText = '';
    var headers = new g.Headers();
    parseHeaders(xhr.getAllResponseHeaders()).forEach(function (pair) {
      try {
        headers.append(pair[0], pair[1]);
      } catch (e) {
        // A header the Headers class refuses is dropped rather than failing the request.
      }
    });
    var nullBody = method === 'HEAD' || NULL_BODY_STATUS.indexOf(status) >= 0;
    var response = new g.Response(nullBody ? null : xhr.response, {
      status: status,
      statusText: statusText,
      headers: headers
    });
    Object.defineProperty(response, 'url', { value: url, enumerable: true, configurable: true });
    Object.defineProperty(response, 'redirected', { value: false, enumerable: true, configurable: true });
    return response;
  }

  function fetchViaXhr(g, input, init, url) {
    init = init || {};
    var req = isRequest(input) ? input : null;
    var method = String(init.method || (req && req.method) || 'GET');
    var upper = method.toUpperCase();
    var signal = init.signal !== undefined ? init.signal : req && req.signal;
    if (signal && signal.aborted) return Promise.reject(abortError(g));

    var headers;
    try {
      headers = new g.Headers(init.headers !== undefined ? init.headers : req ? req.headers : undefined);
    } catch (e) {
      return Promise.reject(e);
    }
    return requestBody(init, req, upper).then(function (body) {
      return new Promise(function (resolve, reject) {
        if (signal && signal.aborted) return reject(abortError(g));
        var xhr = new g.XMLHttpRequest();
        var onAbort = null;
        function settle() {
          if (onAbort) signal.removeEventListener('abort', onAbort);
        }
        xhr.open(method, url, true);
        xhr.responseType = 'arraybuffer';
        headers.forEach(function (value, name) {
          xhr.setRequestHeader(name, value);
        });
        xhr.onload = function () {
          settle();
          try {
            resolve(buildResponse(g, xhr, url, upper));
          } catch (e) {
            reject(e);
          }
        };
        xhr.onerror = xhr.ontimeout = function () {
          settle();
          reject(new TypeError('Failed to fetch'));
        };
        xhr.onabort = function () {
          settle();
          reject(abortError(g));
        };
        if (signal) {
          onAbort = function () {
            xhr.abort();
            reject(abortError(g));
          };
          signal.addEventListener('abort', onAbort);
        }
        xhr.send(body);
      });
    });
  }

  function wrapFetch(g, known) {
    var nativeFetch = g.fetch;
    // null until the first vantrel: request has settled, unless the host said beforehand
    var nativeWorks = typeof known === 'boolean' ? known : null;

    return function fetch(input, init) {
      var url = resolveUrl(input, locationHref(g));
      if (!isAppUrl(url)) return nativeFetch.apply(g, arguments);
      if (nativeWorks === true) return nativeFetch.apply(g, arguments);
      if (nativeWorks === false) return fetchViaXhr(g, input, init, url);

      // Probe. A Request body can be read only once, so native gets a copy.
      var probeInput = isRequest(input) && !input.bodyUsed ? input.clone() : input;
      return nativeFetch.call(g, probeInput, init).then(function (response) {
        nativeWorks = true;
        return response;
      }, function (err) {
        if (!err || err.name !== 'TypeError' || nativeWorks === true) throw err;
        nativeWorks = false;
        return fetchViaXhr(g, input, init, url);
      });
    };
  }

  function wrapWorker(g) {
    var NativeWorker = g.Worker;
    // Shares the native prototype, so instances made either way pass instanceof for both,
    // and inherits the native constructor's static members.
    function Worker(scriptUrl, options) {
      if (!new.target) {
        throw new TypeError("Failed to construct 'Worker': Please use the 'new' operator.");
      }
      var args = Array.prototype.slice.call(arguments);
      if (args.length) args[0] = markWorkerUrl(scriptUrl, locationHref(g));
      return Reflect.construct(NativeWorker, args, new.target);
    }
    Worker.prototype = NativeWorker.prototype;
    Object.setPrototypeOf(Worker, NativeWorker);
    return Worker;
  }

  function replace(g, name, value) {
    var desc = Object.getOwnPropertyDescriptor(g, name);
    Object.defineProperty(g, name, {
      value: value,
      writable: true,
      enumerable: desc ? desc.enumerable : false,
      configurable: true
    });
  }

  // Installs on a global object once. Returns false when it was already installed.
  // nativeWorks: true or false when it is known whether the native fetch serves vantrel:.
  function install(g, nativeWorks) {
    if (!g || g[FLAG]) return false;
    Object.defineProperty(g, FLAG, { value: true, enumerable: false });
    if (typeof g.fetch === 'function' && typeof g.XMLHttpRequest === 'function') {
      replace(g, 'fetch', wrapFetch(g, nativeWorks));
    }
    if (typeof g.Worker === 'function') replace(g, 'Worker', wrapWorker(g));
    return true;
  }

  var helpers = {
    install: install,
    resolveUrl: resolveUrl,
    isAppUrl: isAppUrl,
    parseHeaders: parseHeaders,
    mapStatus: mapStatus,
    markWorkerUrl: markWorkerUrl,
    WORKER_PARAM: WORKER_PARAM
  };

  if (typeof module === 'object' && module && module.exports) {
    module.exports = helpers;
  } else if (typeof self !== 'undefined') {
    install(self, typeof VANTREL_NATIVE_APP_FETCH === 'boolean' ? VANTREL_NATIVE_APP_FETCH : null);
  }
})();
