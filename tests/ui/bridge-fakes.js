'use strict';
// Fakes that stand opposite the real bridge script: the host's shell interface, the file
// service behind a fake XMLHttpRequest, and a page loader that captures the console.

const { loadApp } = require('./harness.js');

const TOKEN = '0123456789abcdef0123456789abcdef';

// Values made inside the page have the page's prototypes; compare them as plain data.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

/**
 * The shell interface as the host offers it. `answers` maps a command name to its answer:
 * a value, or a function (args) -> value that may throw to reject. A command without an
 * answer is rejected with the host's own text for an unregistered command.
 * options.asyncListen: listen answers a promise of the unlisten function.
 */
function fakeShell(answers = {}, options = {}) {
  const calls = [];
  const listeners = new Map();
  const shell = {
    invoke(name, args) {
      // What crosses to the host is JSON text.
      calls.push({ name, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
      if (!Object.prototype.hasOwnProperty.call(answers, name)) {
        return Promise.reject(`Command ${name} not found`);
      }
      const answer = answers[name];
      if (typeof answer !== 'function') return Promise.resolve(answer);
      try {
        return Promise.resolve(answer(args));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(name, handler) {
      if (options.listenThrows) throw new Error('listen refused');
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (event) => handler(event);
      listeners.get(name).add(entry);
      const unlisten = () => listeners.get(name).delete(entry);
      return options.asyncListen ? Promise.resolve(unlisten) : unlisten;
    },
  };
  return {
    shell,
    calls,
    answers,
    emit(name, payload) {
      for (const entry of [...(listeners.get(name) || [])]) entry({ event: name, payload });
    },
    listenerCount: (name) => (listeners.get(name) ? listeners.get(name).size : 0),
    events: () => [...listeners.keys()].filter((name) => listeners.get(name).size > 0),
  };
}

/**
 * An XMLHttpRequest whose send is answered by respond(request, number): { status, text } or
 * { json }, or a throw (a connection that failed). Asked without blocking, it answers through
 * onload or onerror a moment later.
 */
function fakeXhr(respond) {
  const requests = [];
  class FakeXMLHttpRequest {
    constructor() {
      this.headers = {};
      this.status = 0;
      this.responseText = '';
    }

    open(method, url, async) {
      Object.assign(this, { method, url, async });
    }

    setRequestHeader(name, value) {
      this.headers[name] = value;
    }

    send(body) {
      const request = { method: this.method, url: this.url, async: this.async, headers: { ...this.headers }, body };
      requests.push(request);
      const fill = (reply) => {
        this.status = reply.status === undefined ? 200 : reply.status;
        this.responseText = reply.text !== undefined ? reply.text : JSON.stringify(reply.json);
      };
      if (!this.async) {
        fill(respond(request, requests.length));
        return;
      }
      // Asked without blocking, a connection that failed is an error event, never a throw.
      let reply = null;
      try {
        reply = respond(request, requests.length);
      } catch (err) {
        reply = null;
      }
      setTimeout(() => {
        if (!reply) {
          this.onerror();
          return;
        }
        fill(reply);
        this.onload();
      }, 0);
    }
  }
  return { XMLHttpRequest: FakeXMLHttpRequest, requests };
}

/**
 * A file service by operation: ops maps an op name to a reply object or a function
 * (request object) -> reply object. It checks the token the way the host does.
 */
function fakeFileService(ops = {}) {
  const received = [];
  const xhr = fakeXhr((request) => {
    if (request.headers['X-Sync-Token'] !== TOKEN) return { status: 403, text: '{"error":"forbidden"}' };
    const body = JSON.parse(request.body);
    received.push(body);
    const op = ops[body.op];
    if (op === undefined) return { json: { error: `unknown op: ${body.op}` } };
    return { json: typeof op === 'function' ? op(body) : op };
  });
  return { ...xhr, received, ops };
}

/**
 * Loads index.html with the real bridge over a fake shell and a fake file service.
 * options: shell (a fakeShell), service (a fakeFileService or fakeXhr), globals, userAgent,
 * noShell (leave the shell interface out), keep (scripts of the default skip list to run).
 */
function loadBridge(options = {}) {
  const fake = options.shell || fakeShell({ get_sync_port: 47615 });
  const service = options.service || fakeFileService({ get_platform: { text: 'linux' } });
  const logs = [];
  const app = loadApp({
    // The page's own listeners and calls (child results, the bundle module's drain of
    // pending opens, the plug-in manifest fetch, the tray's new page, the browser box's first
    // blocklist push) would stand among the ones a test makes.
    skip: ['core/app.js', 'core/child-results.js', 'pages/page-export-import.js', 'vedaved/vedaved-plugin-manifests.js',
      'capture/tray-listeners.js', 'floats/float-live.js', 'floats/float-window.js', 'duet/duet.js', 'duet/duet-rtc.js',
      'duet/duet-card.js', 'web/web-browser.js']
      .filter((src) => !(options.keep || []).includes(src)),
    shell: options.noShell ? undefined : fake.shell,
    api: options.noShell ? {} : undefined,
    XMLHttpRequest: service.XMLHttpRequest,
    globals: { __VANTREL_SYNC_TOKEN__: TOKEN, ...options.globals },
    beforeScripts(window) {
      if (options.noShell) delete window.electronAPI;
      if (options.userAgent !== undefined) {
        Object.defineProperty(window.navigator, 'userAgent', { value: options.userAgent });
      }
      const record = (level) => (...args) => logs.push({ level, text: args.map(String).join(' ') });
      window.console = { log: record('log'), info: record('info'), warn: record('warn'), error: record('error') };
    },
  });
  return { ...app, api: app.window.electronAPI, shell: fake, service, logs };
}

// Runs fn(page) with a fresh page and always closes it.
function withBridge(options, fn) {
  return async () => {
    const page = loadBridge(options);
    try {
      await fn(page);
    } finally {
      page.close();
    }
  };
}

// Lets every pending promise callback of the page run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

module.exports = { TOKEN, plain, fakeShell, fakeXhr, fakeFileService, loadBridge, withBridge, settle };
