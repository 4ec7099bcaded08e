'use strict';
// The live float sync engine's costs, as ratios in one run (below 1 meets the goal):
// - a keystroke in a float to its body applied on the page, through two real links and a host
//   stand-in that numbers and forwards at once: median of 21 against 260 ms (200 of it the
//   send delay);
// - one cell edit in a floated sheet to the page's sheet showing it, through the real path:
//   the page (index.html) and the item float page in jsdom with their real sheet adapters and
//   links, the send delay, and a host stand-in with the scene store's rules (compact JSON text,
//   numbered sends, bodies over 180000 bytes announced with `pull` and fetched); a 5000-cell
//   sheet (sent by pull) against a 50-cell one (in the event): goal 1.5x;
// - merge3 of two edited 5000-cell bodies against one structural copy of both: goal 2x.
//
//   node bench/float-sync.js
//
// Runs the engine in Node without a window. Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { JSDOM, VirtualConsole } = require('jsdom');
const { bootApp } = require('../tests/ui/page-fixtures.js');

const SOURCE = fs.readFileSync(path.join(__dirname, '../renderer/floats/float-sync.js'), 'utf8');
const window = { Vantrel: {} };
vm.runInContext(SOURCE, vm.createContext({ window, console, setTimeout, clearTimeout, Promise, JSON, Map, Set, Number, Object, Array, Math }));
const { floatSync } = window.Vantrel;
const PULL_FROM = 180000;
const MATH_BUNDLE = fs.readFileSync(path.join(__dirname, '../node_modules/mathjs/lib/browser/math.js'), 'utf8');

function sheet(n) {
  const cells = {};
  for (let i = 0; i < n; i += 1) cells[`${String.fromCharCode(65 + (i % 26))}${Math.floor(i / 26) + 1}`] = `value ${i} ${'x'.repeat(30)}`;
  return { cells, rows: Math.ceil(n / 26), cols: 26 };
}

function pair(initial) {
  const host = { gen: 0, record: null };
  const sides = {};
  for (const name of ['main', 'float']) {
    const side = { state: JSON.parse(JSON.stringify(initial)), applied: null };
    side.link = floatSync.createLink({
      origin: name,
      adapter: {
        capture: () => JSON.parse(JSON.stringify(side.state)),
        apply: (body) => { side.state = JSON.parse(JSON.stringify(body)); if (side.applied) side.applied(); return true; },
      },
      push: async (payload) => {
        host.gen += 1;
        const text = JSON.stringify(payload.body);
        host.record = { id: 'float-1', gen: host.gen, origin: name, baseGen: payload.baseGen, body: JSON.parse(text) };
        const packet = { ...host.record, pull: text.length > PULL_FROM };
        if (packet.pull) delete packet.body;
        const other = sides[name === 'main' ? 'float' : 'main'];
        setImmediate(() => other.link.receive(packet));
        return host.gen;
      },
      get: async () => host.record && { ...host.record, pull: false },
    });
    sides[name] = side;
  }
  return sides;
}

// The scene store as the host keeps it, between a page and one float.
function sceneStore() {
  const store = { gen: 0, record: null, toMain: [], toFloat: [] };
  const emit = (listeners, packet) => setImmediate(() => listeners.forEach((cb) => cb(JSON.parse(JSON.stringify(packet)))));
  store.push = (from, p) => {
    const text = JSON.stringify(p.body === undefined ? {} : p.body);
    store.gen += 1;
    store.record = { id: 'float-1', gen: store.gen, origin: from, baseGen: p.baseGen, text };
    const packet = { id: 'float-1', gen: store.gen, origin: from, baseGen: p.baseGen, pull: text.length > PULL_FROM };
    if (!packet.pull) packet.body = JSON.parse(text);
    emit(from === 'main' ? store.toFloat : store.toMain, packet);
    return store.gen;
  };
  store.get = () => {
    const r = store.record;
    return r ? { id: r.id, gen: r.gen, origin: r.origin, baseGen: r.baseGen, body: JSON.parse(r.text), pull: false } : null;
  };
  return store;
}

function openItemFloat(store, kind) {
  const dir = path.join(__dirname, '../renderer');
  const html = fs.readFileSync(path.join(dir, 'item-float.html'), 'utf8');
  const scripts = Array.from(html.matchAll(/<script src="([^"]+)"><\/script>/g), (m) => m[1]).filter((src) => !src.startsWith('tauri-'));
  const dom = new JSDOM(html.replace(/<script[^>]*><\/script>/g, ''), {
    runScripts: 'outside-only', pretendToBeVisual: true, url: 'vantrel://app/item-float.html', virtualConsole: new VirtualConsole(),
  });
  const { window } = dom;
  const context = dom.getInternalVMContext();
  const run = (file) => new vm.Script(fs.readFileSync(path.join(dir, file), 'utf8'), { filename: file }).runInContext(context);
  window.__FLOAT_BOOT__ = { kind };
  window.floatAPI = {
    getScene: async () => store.get(),
    pushScene: async (p) => store.push('float', p),
    onScene: (cb) => { store.toFloat.push(cb); return () => {}; },
    closeWindow: () => {},
    goToSource: () => {},
  };
  const append = window.document.head.appendChild.bind(window.document.head);
  window.document.head.appendChild = (el) => {
    if (el.tagName !== 'SCRIPT') return append(el);
    setImmediate(() => { run(el.src.replace(/^.*\//, '')); el.onload(); });
    return el;
  };
  scripts.forEach(run);
  return window;
}

const until = (test) => new Promise((resolve) => {
  const poll = () => (test() ? resolve() : setImmediate(poll));
  poll();
});

// Median time from a cell edit in the float's sheet to the page's sheet holding it.
async function sheetEditToPage(n) {
  const store = sceneStore();
  const app = await bootApp({
    beforeScripts(window) { window.eval(MATH_BUNDLE); },
    api: {
      createFloatWindow: async () => 'float-1',
      floatCadPushScene: async (p) => store.push('main', p),
      floatCadGetScene: async () => store.get(),
      closeAllFloats: async () => {},
      onFloatCadScene: (cb) => { store.toMain.push(cb); return () => {}; },
      onFloatCadSim: () => () => {},
    },
  });
  try {
    await app.C.calcEngine.loadMath();
    const item = app.C.createSpreadsheet(0, 0, 900, 600, sheet(n));
    await app.C.floatLive.open(item, 1);
    const float = openItemFloat(store, 'sheet');
    await until(() => float.Vantrel.itemFloat._page.item);
    const floated = float.Vantrel.itemFloat._page.item;
    const times = [];
    for (let i = 0; i < 11; i += 1) {
      const text = `edit ${i}`;
      const t = performance.now();
      floated.setCell('A1', text);
      await until(() => item.getCellText('A1') === text);
      times.push(performance.now() - t);
      await new Promise((r) => setTimeout(r, 50));
    }
    float.close();
    return median(times);
  } finally {
    app.window.clearInterval(app.C.state.autosaveTimer);
    app.close();
  }
}

async function editToPage(sides, edit, delayed) {
  const t = performance.now();
  const done = new Promise((resolve) => { sides.main.applied = resolve; });
  edit(sides.float.state);
  if (delayed) sides.float.link.schedule();
  else sides.float.link.flush();
  await done;
  return performance.now() - t;
}

const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function main() {
  const text = pair({ html: 'hello' });
  const keys = [];
  for (let i = 0; i < 21; i += 1) keys.push(await editToPage(text, (s) => { s.html += 'x'; }, true));
  const keyMs = median(keys);

  const small = await sheetEditToPage(50);
  const large = await sheetEditToPage(5000);

  const base = sheet(5000);
  const ours = JSON.parse(JSON.stringify(base));
  const theirs = JSON.parse(JSON.stringify(base));
  for (let i = 0; i < 50; i += 1) { ours.cells[`A${i + 1}`] = 'ours'; theirs.cells[`B${i + 1}`] = 'theirs'; }
  const best = (fn) => { let b = Infinity; for (let i = 0; i < 21; i += 1) { const t = performance.now(); fn(); b = Math.min(b, performance.now() - t); } return b; };
  const mergeMs = best(() => floatSync.merge3(base, ours, theirs));
  const copyMs = best(() => { structuredClone(ours); structuredClone(theirs); });

  console.log(`float keystroke to page: median ${keyMs.toFixed(1)} ms, ratio ${(keyMs / 260).toFixed(2)}`);
  console.log(`sheet cell edit to page, 5000 cells by pull ${large.toFixed(1)} ms vs 50 cells ${small.toFixed(1)} ms: ${(large / small).toFixed(2)}x, ratio ${(large / small / 1.5).toFixed(2)}`);
  console.log(`merge3 of two 5000-cell bodies ${mergeMs.toFixed(2)} ms vs one copy ${copyMs.toFixed(2)} ms: ${(mergeMs / copyMs).toFixed(2)}x, ratio ${(mergeMs / copyMs / 2).toFixed(2)}`);
}

main().then(() => process.exit(0), (err) => { console.error(err); process.exit(1); });
