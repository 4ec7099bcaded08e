'use strict';
// The Vedaved graph item in the page: its saved entry, loads and their undo records, drops of
// graph and panel files, field-in wires and the idle output.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { bootApp } = require('../page-fixtures.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const SIM = '@vedaved/nodes-stdlib/sim-daq';
const LOGGER = '@vedaved/nodes-stdlib/logger';
const FIELD_IN = '@vedaved/nodes-stdlib/vantrel-field-in';

const SPEC = {
  vedavedGraphVersion: 2,
  nodes: [
    { id: 'sim-daq-1', type: SIM, config: { rateHz: 5 }, _editor: { x: 80, y: 60 } },
    { id: 'logger-1', type: LOGGER, config: {}, _editor: { x: 800, y: 60 } },
  ],
  edges: [{ from: { node: 'sim-daq-1', port: 'error' }, to: { node: 'logger-1', port: 'message' } }],
  _editor: { version: 2, viewport: { x: 0, y: 0, k: 1 }, groups: [] },
};

let app;
let C;
let dir;
test.before(async () => {
  app = await bootApp();
  C = app.C;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vedaved-item-'));
  C.api.getFileSize = (p) => fs.statSync(p).size;
});
test.after(() => {
  app.window.clearInterval(C.state.autosaveTimer);
  app.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

const toasts = () => Array.from(app.document.querySelectorAll('.toast')).map((t) => t.textContent);
const undoTypes = () => C.state.undoStack.map((r) => r.type);
function make(x, y, opts) {
  return C.createVedavedGraph(x, y, undefined, undefined, opts || {});
}
function writeFile(name, value) {
  const p = path.join(dir, name);
  fs.writeFileSync(p, typeof value === 'string' ? value : JSON.stringify(value));
  return p;
}

test('the shell: size, toolbar, status and the saved entry round trip', async () => {
  const item = make(100, 100, { spec: SPEC });
  await item.specReady;
  assert.equal(item.el.style.width, '720px');
  assert.equal(item.el.style.height, '460px');
  assert.equal(C.itemTypes['vedaved-graph'].minSize.w, 480);
  const labels = Array.from(item.el.querySelectorAll('.cg-toolbar button')).map((b) => b.textContent);
  assert.deepEqual(labels.slice(0, 4), ['Run', 'Stop', 'Load\u2026', 'Export\u2026']);
  assert.equal(item.el.querySelector('.cg-status').textContent, 'idle');
  assert.ok(item.el.querySelector('.cg-editor .cg-node'));
  const entry = {};
  C.itemTypes['vedaved-graph'].serialize(item, entry);
  assert.deepEqual(plain(entry.spec), SPEC);
  const back = C.itemTypes['vedaved-graph'].deserialize({ ...entry, x: 0, y: 0, w: 720, h: 460, id: 'vg_copy' });
  await back.specReady;
  assert.deepEqual(plain(back.getSpec()), SPEC);
  C.removeItemFromScene(back);
  C.removeItemFromScene(item);
});

test('Load of the same spec pushes no undo record; Load while running is refused', async () => {
  const item = make(100, 100, { spec: SPEC });
  await item.specReady;
  const file = writeFile('same.json', SPEC);
  C.api.showOpenDialog = async () => ({ canceled: false, filePaths: [file] });
  const before = C.state.undoStack.length;
  const loadBtn = item.el.querySelector('.cg-tb-load');
  loadBtn.click();
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(C.state.undoStack.length, before);
  assert.equal(toasts().pop(), 'Loaded same.json');

  const other = writeFile('other.json', { ...SPEC, edges: [] });
  C.api.showOpenDialog = async () => ({ canceled: false, filePaths: [other] });
  loadBtn.click();
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(undoTypes().pop(), 'vedavedEditSpec');
  await C.undo();
  assert.equal(item.getSpec().edges.length, 1, 'undo puts the wire back');

  item.bridgeHandle.isRunning = () => true;
  loadBtn.click();
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(toasts().pop(), 'Stop the graph first');
  assert.equal(item.getSpec().edges.length, 1);
  C.removeItemFromScene(item);
});

test('drops: a panel on the box is refused, a graph on empty canvas makes an item, junk passes', async () => {
  const item = make(1000, 1000);
  await item.specReady;
  const panel = writeFile('knobs.panel', { panelVersion: 1 });
  assert.equal(await C.tryImportGraphSpecDrop(panel, '.panel', 'knobs.panel', 1100 - 45, 1100 - 45), true);
  assert.equal(toasts().pop(), 'That file is a Panel \u2014 Import it on a Panel');
  assert.equal(await C.tryImportGraphSpecDrop(panel, '.panel', 'knobs.panel', 5000, 5000), false);

  const graph = writeFile('g.json', SPEC);
  const count = C.state.selectableItems.length;
  assert.equal(await C.tryImportGraphSpecDrop(graph, '.json', 'g.json', 3000 - 45, 200 - 45), true);
  const made = C.state.selectableItems[C.state.selectableItems.length - 1];
  assert.equal(C.state.selectableItems.length, count + 1);
  assert.equal(made.type, 'vedaved-graph');
  assert.deepEqual([made.el.style.left, made.el.style.top, made.el.style.width, made.el.style.height],
    ['3000px', '200px', '720px', '460px']);
  assert.equal(made.getSpec().nodes.length, 2);

  const junk = writeFile('data.json', { rows: [1, 2] });
  assert.equal(await C.tryImportGraphSpecDrop(junk, '.json', 'data.json', 8000, 8000), false);
  const big = path.join(dir, 'big.json');
  fs.writeFileSync(big, '');
  fs.truncateSync(big, 16 * 1024 * 1024 + 1);
  assert.equal(await C.tryImportGraphSpecDrop(big, '.json', 'big.json', 1100 - 45, 1100 - 45), true);
  assert.match(toasts().pop(), /larger than 16 MiB/);
  C.removeItemFromScene(made);
  C.removeItemFromScene(item);
});

test('a wire named "total" drives the field-in node "Total" once per value; idle output is empty', async () => {
  const spec = {
    vedavedGraphVersion: 2,
    nodes: [{ id: 'in-1', type: FIELD_IN, config: { name: 'Total' }, _editor: { x: 0, y: 0 } }],
    edges: [],
  };
  const item = make(0, 0, { spec });
  await item.specReady;
  assert.equal(C.dataFlow.getItemOutput(item, 'Result'), '');
  const sent = [];
  C.api.vedavedTunableSet = async (...args) => { sent.push(args); return { ok: true }; };
  item.bridgeHandle.isRunning = () => true;
  const source = { id: 'src', type: 'nowhere' };
  const realOutput = C.dataFlow.getItemOutput;
  C.dataFlow.getItemOutput = () => '42';
  const handler = C.itemTypes['vedaved-graph'];
  handler.onUpstreamChanged(item, { conn: { name: 'total', fromId: 'src', toId: item.id }, sourceItem: source });
  handler.onUpstreamChanged(item, { conn: { name: 'total', fromId: 'src', toId: item.id }, sourceItem: source });
  C.dataFlow.getItemOutput = realOutput;
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(plain(sent), [['in-1', 'value', '42']]);
  C.removeItemFromScene(item);
});
