'use strict';
// Loads the panel runtime into a JSDOM window the way the page gets it: the sources of
// renderer/vendor/panel-runtime/ joined by tools/join-panel-runtime.js with zod's classic build.
// Canvases get a recording 2-D context (jsdom has none).

const fs = require('node:fs');
const path = require('node:path');
const { JSDOM, VirtualConsole } = require('jsdom');
const { joinScripts } = require('../../tools/join-panel-runtime');

const ZOD_UMD = path.resolve(__dirname, '../../node_modules/zod/lib/index.umd.js');
let joined = null;

function bundleSource() {
  if (!joined) joined = joinScripts(fs.readFileSync(ZOD_UMD, 'utf8'));
  return joined;
}

function fakeContext() {
  const calls = [];
  return new Proxy({ calls }, {
    get(target, key) {
      if (key in target) return target[key];
      return (...args) => calls.push([key, ...args]);
    },
    set(target, key, value) {
      target[key] = value;
      return true;
    },
  });
}

function loadRuntime() {
  const dom = new JSDOM('<!doctype html><body><div id="host"></div></body>', {
    runScripts: 'outside-only',
    pretendToBeVisual: true,
    virtualConsole: new VirtualConsole(),
  });
  const { window } = dom;
  window.HTMLCanvasElement.prototype.getContext = function () {
    if (!this.__fake) this.__fake = fakeContext();
    return this.__fake;
  };
  window.eval(bundleSource());
  return { window, document: window.document, PR: window.PanelRuntime, close: () => window.close() };
}

// A log that keeps its lines.
function recordingLog() {
  const lines = [];
  const at = (level) => (...args) => lines.push([level, args.map(String).join(' ')]);
  return { lines, debug: at('debug'), info: at('info'), warn: at('warn'), error: at('error'),
    texts: (level) => lines.filter((l) => !level || l[0] === level).map((l) => l[1]) };
}

// A provider over a fixed catalogue that records subscriptions and commits.
function fakeProvider(catalog, status = 'running') {
  const p = {
    kind: 'mock',
    status,
    channels: catalog,
    values: new Map(),
    subs: [],
    commits: [],
    catalog: () => JSON.parse(JSON.stringify(p.channels)),
    getValue: (name) => p.values.get(name),
    subscribe(name, maxHz, cb) {
      const sub = { name, maxHz, cb, active: true };
      p.subs.push(sub);
      return () => { sub.active = false; };
    },
    commit(name, value) { p.commits.push([name, value]); },
    start() { p.status = 'running'; },
    stop() { p.status = 'stopped'; },
    push(name, value) {
      p.values.set(name, value);
      p.subs.filter((s) => s.active && s.name === name).forEach((s) => s.cb(value));
    },
    active: () => p.subs.filter((s) => s.active).map((s) => s.name),
  };
  return p;
}

module.exports = { loadRuntime, recordingLog, fakeProvider, bundleSource };
