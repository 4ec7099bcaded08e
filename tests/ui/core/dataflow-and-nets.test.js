'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { addNote, makeNote, ids, withPage, plain } = require('../page-fixtures.js');

test('item output as text: the value table', () => withPage(async (app) => {
  const { C } = app;
  let value;
  C.registerItemOutput('note', () => { if (value === 'throw') throw new Error('no'); return value; });
  const a = addNote(app, 0, 0, 50, 50, 'a');
  const table = [[null, ''], [undefined, ''], [NaN, ''], [Infinity, ''], [0, '0'], [2.5, '2.5'],
    [true, 'true'], [false, 'false'], ['text', 'text'], ['', ''], ['throw', '']];
  for (const [given, want] of table) {
    value = given;
    assert.equal(C.dataFlow.getItemOutput(a, ''), want, String(given));
  }
}));

test('ports: a port-aware source is read at the wire name; inbound values in wire order', () => withPage(async (app) => {
  const { C } = app;
  C.registerItemOutput('note', (item, port) => `${item.text}:${port}`, { portAware: (item) => item.text === 'ported' });
  const src = addNote(app, 0, 0, 50, 50, 'ported');
  const plainSrc = addNote(app, 100, 0, 50, 50, 'plain');
  const sink = addNote(app, 200, 0, 50, 50, 'sink');
  C.connectItems(src.id, sink.id, { name: 'freq' });
  C.connectItems(plainSrc.id, sink.id, { name: '--flag' });
  assert.equal(C.dataFlow.isPortAware(src), true);
  assert.equal(C.dataFlow.isPortAware(plainSrc), false);
  assert.deepEqual(plain(C.dataFlow.getInboundValues(sink.id).map((v) => [v.value, v.name])),
    [['ported:freq', 'freq'], ['plain:', '--flag']]);
}));

test('directed wires flow only into their `to` end', () => withPage(async (app) => {
  const { flowsInto } = app.C._dataFlow;
  const table = [
    [{ fromId: 'a', toId: 'b' }, 'a', true],
    [{ fromId: 'a', toId: 'b', toSheet: { kind: 'cell', ref: 'A1' } }, 'b', true],
    [{ fromId: 'a', toId: 'b', toSheet: { kind: 'cell', ref: 'A1' } }, 'a', false],
    [{ fromId: 'a', toId: 'b', fromCard: { field: 'f' } }, 'a', false],
  ];
  for (const [wire, id, want] of table) assert.equal(flowsInto(wire, id), want, JSON.stringify([wire, id]));
}));

test('notifyChanged walks downstream once per item and ends on a cycle; takes an item or an id', () => withPage(async (app) => {
  const { C } = app;
  const heard = [];
  C.itemTypes.note.onUpstreamChanged = (item, change) => {
    heard.push(`${change.sourceItem.text}>${item.text}`);
    C.dataFlow.notifyChanged(item); // a consumer announcing its own change joins the walk
  };
  const [a, b, c, d] = ['a', 'b', 'c', 'd'].map((t, i) => addNote(app, i * 100, 0, 50, 50, t));
  [[a, b], [b, c], [c, a], [c, d]].forEach(([x, y]) => C.connectItems(x.id, y.id));
  heard.length = 0;
  C.dataFlow.notifyChanged(a);
  assert.deepEqual(heard, ['a>b', 'a>c', 'c>d']);
  heard.length = 0;
  C.dataFlow.notifyChanged(d.id);
  assert.deepEqual(heard, ['d>c', 'c>b', 'c>a']);
  heard.length = 0;
  C.dataFlow.notifyChanged('nobody_1');
  assert.deepEqual(heard, []);
}));

test('named nets: case-sensitive, last sample on subscribe, batches, listing; nothing saved', () => withPage(async (app) => {
  const { C } = app;
  const got = [];
  const off = C.namedNets.subscribe('VCC', (s, name) => got.push([name, s.value, s.unit]));
  C.namedNets.publish('vcc', 1);
  C.namedNets.publish('VCC', { value: 5, unit: 'V', timestamp: 7 });
  assert.deepEqual(got, [['VCC', 5, 'V']]);
  const late = [];
  C.namedNets.subscribe('VCC', (s) => late.push(s.value));
  assert.deepEqual(late, [5], 'a late subscriber hears the last sample');
  assert.equal(C.namedNets.publishBatch([{ name: 'VCC', value: 3.3, color: '#f00' }, { name: 'GND', value: 0 }]), 2);
  off();
  C.namedNets.publish('VCC', 12);
  assert.deepEqual(got, [['VCC', 5, 'V'], ['VCC', 3.3, undefined]]);
  assert.deepEqual(plain(C.namedNets.listPublishedNets().map((n) => [n.name, n.value])), [['GND', 0], ['VCC', 12], ['vcc', 1]]);
  C.markDirty();
  await C.savePage(1);
  assert.ok(!fs.readFileSync(app.pageFile(1), 'utf8').includes('VCC'));
}));

test('wires save and load back, with style, name and pins; a wire to a missing item is kept', () => withPage(async (app) => {
  const { C } = app;
  const a = addNote(app, 0, 0, 50, 50, 'a');
  const b = addNote(app, 100, 0, 50, 50, 'b');
  const w1 = C.connectItems(a.id, b.id, { name: 'out', showName: true, style: 'arrowRight' });
  C.connectItems(b.id, a.id, { toCard: { field: 'f' } });
  assert.match(w1.id, /^conn_\d+$/);
  await C.savePage(1);
  const page = app.readPage(1);
  assert.deepEqual(page.connections, [
    { id: w1.id, fromId: a.id, toId: b.id, style: 'arrowRight', name: 'out', showName: true },
    { id: page.connections[1].id, fromId: b.id, toId: a.id, toCard: { field: 'f' } },
  ]);
  page.connections.push({ id: 'conn_999', fromId: a.id, toId: 'gone_5' });
  fs.writeFileSync(app.pageFile(1), JSON.stringify(page, null, 2));
  await C.loadPage(1);
  assert.deepEqual(plain(C.serializeConnections()), page.connections);
  assert.ok(C.state.idCounter.value >= 999, 'the counter is raised above wire ids');
  assert.deepEqual(plain(C.findConnectionsByEndpoint(a.id, 'both').map((w) => w.id)), [w1.id, page.connections[1].id]);
}));

test('drawing and deleting a wire are steps of history; an item\'s wires come back with it', () => withPage(async (app) => {
  const { C, document, window } = app;
  const a = addNote(app, 0, 0, 50, 50, 'a');
  const b = addNote(app, 100, 0, 50, 50, 'b');
  const events = [];
  document.addEventListener('vantrel:connection-created', (e) => events.push(['+', e.detail.conn.id]));
  document.addEventListener('vantrel:connection-removed', (e) => events.push(['-', e.detail.conn.id]));
  const wire = C.connectItems(a.id, b.id);
  assert.deepEqual(events, [['+', wire.id]]);
  C.deleteConnection(wire.id);
  assert.equal(C.state.connections.length, 0);
  await C.undo();
  assert.equal(C.state.connections[0].id, wire.id);
  await C.undo();
  assert.equal(C.state.connections.length, 0);
  await C.redo();
  assert.equal(C.state.connections.length, 1);
  // Delete the item: the wire goes with it, and undo brings both back.
  C.selectItem(b);
  C.deleteSelected();
  assert.equal(C.state.connections.length, 0);
  await C.undo();
  assert.deepEqual(plain(C.serializeConnections().map((w) => [w.id, w.fromId, w.toId])), [[wire.id, a.id, b.id]]);
  // Selecting a wire and pressing Delete removes it.
  C.selectConnection(wire.id);
  document.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Delete', bubbles: true, cancelable: true }));
  assert.equal(C.state.connections.length, 0);
  assert.deepEqual(plain(ids(C)), [a.id, b.id]);
}));
