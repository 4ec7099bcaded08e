'use strict';
// Page sessions and the button item: the planning rules, a script's messages turned into
// items and replies for the current run, waits, clicks and wired changes, and what a script
// cannot do (markup in text, over-large pictures, over-long lines).

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

const plain = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

function layoutStubs(w) {
  const zero = () => ({ left: 0, right: 0, top: 0, bottom: 0, width: 0, height: 0 });
  w.Range.prototype.getBoundingClientRect = zero;
  w.Range.prototype.getClientRects = () => ({ length: 0, item: () => null });
}

let app;
let C;
let S;
let writes = [];
test.before(() => {
  app = loadApp({
    beforeScripts: layoutStubs,
    api: { pythonSessionWrite: (id, line) => { writes.push([id, JSON.parse(line)]); return Promise.resolve({ success: true }); } },
  });
  C = app.C;
  S = C.pythonSession;
  // Runs that stay open until a test ends them.
  C.pythonBackends.register('local-cpython', {
    label: 'Fake',
    capabilities: {},
    detect: () => Promise.resolve({ found: true, label: 'Fake' }),
    run: (item, code, inputs, h) => { item.__h = h; return { id: `run_${item.id}`, backendId: 'local-cpython' }; },
    stop: () => Promise.resolve(true),
  });
});
test.after(() => app.close());

function running() {
  const ed = C.createPythonIde(100, 100, 560, 420, {});
  C.pythonIde.runScript(ed);
  writes = [];
  return ed;
}
const say = (ed, msg) => S.onLine(ed, typeof msg === 'string' ? msg : JSON.stringify(msg));
const itemOf = (ed, name) => C.findItemById(ed._sessionBinds.find((b) => b.name === name).id);

test('planning: create, update of a live bind, create again for a deleted one', () => {
  const binds = [{ name: 'status', kind: 'text', id: 't1' }];
  const cases = [
    [[], { op: 'update', name: 'status' }, () => true, { op: 'create', name: 'status', kind: 'text', replaced: false }],
    [binds, { op: 'update', name: 'status' }, () => true, { op: 'update', name: 'status', kind: 'text', id: 't1' }],
    [binds, { op: 'create', name: 'status', kind: 'chart' }, () => false, { op: 'create', name: 'status', kind: 'chart', replaced: true }],
    [binds, { op: 'wait' }, () => true, { op: 'wait' }],
    [binds, { op: 'read', name: 'n' }, () => true, { op: 'read', name: 'n' }],
  ];
  for (const [b, msg, exists, want] of cases) assert.deepEqual(plain(S.planAction(b, msg, exists)), want);
  assert.equal(S.figureName([], 0), 'plot');
  assert.equal(S.figureName([], 1), 'plot2');
  const charts = [{ name: 'prices', kind: 'chart' }, { name: 'label', kind: 'text' }, { name: 'volume', kind: 'chart' }];
  assert.deepEqual([0, 1, 2, -1].map((n) => S.figureName(charts, n)), ['prices', 'volume', 'plot3', 'prices']);
  assert.equal(S.wireName({ title: ' Prices ' }), 'Prices');
  assert.equal(S.wireName({ type: 'spreadsheet' }), 'spreadsheet');
  assert.equal(S.wireName(null), 'input');
  assert.equal(S.dropAction({ type: 'python-ide' }), 'wire');
  assert.equal(S.dropAction('text'), 'stack');
  assert.deepEqual(plain(S.replyFor({ id: 4 }, { op: 'read' }, '12')), { id: 4, op: 'value', value: '12' });
  assert.equal(S.replyFor({ id: 5 }, { op: 'wait' }), null);
  assert.deepEqual(plain(S.replyFor({ id: 6 }, { op: 'create' })), { id: 6, op: 'ack' });
});

test('text items: made beside the editor, appended to, and always text', () => {
  const ed = running();
  say(ed, { id: 1, op: 'update', kind: 'text', name: 'output', append: 'hi\n' });
  say(ed, { id: 2, op: 'update', kind: 'text', name: 'output', append: 'there\n' });
  const out = itemOf(ed, 'output');
  assert.equal(out.textEl.textContent, 'hi\nthere\n');
  assert.equal(out.title, 'output');
  assert.deepEqual([out.x, out.y, out.w, out.h], [100 + 560 + 40, 100, 300, 160]);
  say(ed, { id: 3, op: 'update', kind: 'text', name: '<i>s</i>', text: '<b>x</b>' });
  const s = itemOf(ed, '<i>s</i>');
  assert.equal(s.textEl.textContent, '<b>x</b>');
  assert.equal(s.textEl.querySelector('b'), null);
  assert.equal(s.title, '<i>s</i>');
  assert.equal(s.y, 100 + 1 * (160 + 16));
  assert.deepEqual(writes.map((w) => w[1]), [{ id: 1, op: 'ack' }, { id: 2, op: 'ack' }, { id: 3, op: 'ack' }]);
  assert.ok(writes.every((w) => w[0] === `run_${ed.id}`));
  // Deleted, then written again: made anew under the same name.
  C.removeItemFromScene(out);
  say(ed, { id: 4, op: 'update', kind: 'text', name: 'output', text: 'back' });
  assert.notEqual(itemOf(ed, 'output'), out);
  assert.equal(ed._sessionBinds.filter((b) => b.name === 'output').length, 1);
});

test('reads, waits and button clicks: one queued event, the newest', () => {
  const ed = running();
  const src = C.createFinalizedTextBox(0, 0, 100, 40, '12', '#fff');
  C.addConnection(src.id, ed.id, null, { name: 'n' });
  say(ed, { id: 4, op: 'read', name: 'n' });
  say(ed, { id: 5, op: 'read', name: 'missing' });
  say(ed, { id: 6, op: 'update', kind: 'button', name: 'go', label: 'Go' });
  const btn = itemOf(ed, 'go');
  assert.equal(btn.type, 'button');
  assert.equal(btn.el.querySelector('.vx-button-face').textContent, 'Go');
  const face = btn.el.querySelector('.vx-button-face');
  const press = (x0, x1) => {
    face.dispatchEvent(new app.window.MouseEvent('pointerdown', { bubbles: true, button: 0, clientX: x0, clientY: 10 }));
    face.dispatchEvent(new app.window.MouseEvent('pointerup', { bubbles: true, button: 0, clientX: x1, clientY: 10 }));
  };
  press(10, 14); // 4 px: a click
  press(10, 11);
  press(10, 15); // 5 px: a drag
  assert.equal(btn._clicks, 2);
  assert.equal(C.dataFlow.getItemOutput(btn), '2');
  writes = [];
  say(ed, { id: 7, op: 'wait' });
  assert.deepEqual(writes.map((w) => w[1]), [{ id: 7, op: 'event', kind: 'click', name: 'go', value: 2 }]);
  writes = [];
  say(ed, { id: 8, op: 'wait' });
  assert.deepEqual(writes, [], 'a wait gets no reply until something happens');
  C.itemTypes['python-ide'].onUpstreamChanged(ed, {});
  assert.deepEqual(writes.map((w) => w[1]), [{ id: 8, op: 'event', kind: 'change', name: 'n', value: '12' }]);
  ed.__h.onExit(0);
  writes = [];
  press(0, 0);
  say(ed, { id: 9, op: 'wait' });
  assert.deepEqual(writes, [], 'nothing is sent without a run');
});

test('reads reply with the newest wire of that name', () => {
  const ed = running();
  const a = C.createFinalizedTextBox(0, 0, 100, 40, '1', '#fff');
  const b = C.createFinalizedTextBox(0, 0, 100, 40, '12', '#fff');
  C.addConnection(a.id, ed.id, null, { name: 'n' });
  C.addConnection(b.id, ed.id, null, { name: 'n' });
  say(ed, { id: 4, op: 'read', name: 'n' });
  assert.deepEqual(writes.map((w) => w[1]), [{ id: 4, op: 'value', value: '12' }]);
});

test('charts by name, figures into bound charts, a wired chart kept for data flow', () => {
  const ed = running();
  say(ed, { id: 1, op: 'update', kind: 'chart', name: 'prices', spec: { vantrelChart: 1, title: 'P', series: [] } });
  say(ed, { id: 2, op: 'update', kind: 'chart', name: 'volume', spec: '{"vantrelChart":1}' });
  const prices = itemOf(ed, 'prices');
  assert.equal(prices.type, 'charts');
  assert.equal(JSON.parse(prices.state.payload).title, 'P');
  assert.equal(S.applyFigure(ed, 0, '{"vantrelChart":1,"title":"Q"}'), true);
  assert.equal(JSON.parse(prices.state.payload).title, 'Q');
  assert.equal(S.applyFigure(ed, 2, '{"vantrelChart":1}'), true);
  assert.equal(itemOf(ed, 'plot3').type, 'charts');
  const other = running();
  const wired = C.createChartsBox(0, 0, 0, 0, {});
  C.addConnection(other.id, wired.id, null, { name: 'Plot' });
  assert.equal(S.applyFigure(other, 0, '{"vantrelChart":1}'), true);
  assert.deepEqual(plain(other._sessionBinds), [{ name: 'plot', kind: 'chart', id: wired.id }]);
  other._backendId = 'circuitpython-board';
  assert.equal(S.applyFigure(other, 0, '{}'), false);
});

test('pictures: type from the bytes, size refused before decoding, errors acknowledged', () => {
  const ed = running();
  const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000002000000030806000000', 'hex').toString('base64');
  const svg = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>').toString('base64');
  assert.equal(C._pythonSession.sniffMime(png), 'image/png');
  assert.equal(C._pythonSession.sniffMime(svg), 'image/svg+xml');
  assert.equal(C._pythonSession.sniffMime(Buffer.from([0xff, 0xd8, 0xff]).toString('base64')), 'image/jpeg');
  assert.equal(C._pythonSession.sniffMime(Buffer.from('GIF89a').toString('base64')), 'image/gif');
  assert.equal(C._pythonSession.sniffMime('AAAA'), 'image/png');
  say(ed, { id: 1, op: 'update', kind: 'image', name: 'pic', png: svg });
  const pic = itemOf(ed, 'pic');
  assert.equal(pic.type, 'image');
  assert.match(pic.dataUrl, /^data:image\/svg\+xml;base64,/);
  const huge = 'A'.repeat(Math.ceil((32 * 1024 * 1024 + 3) / 3) * 4);
  say(ed, { id: 2, op: 'update', kind: 'image', name: 'big', png: huge });
  assert.deepEqual(writes.map((w) => w[1]), [{ id: 1, op: 'ack' }, { id: 2, op: 'ack', error: 'image too large' }]);
  writes = [];
  say(ed, 'not json');
  say(ed, '[1]');
  S.onLine(ed, `{"id":3,"op":"read","name":"${'x'.repeat(64 * 1024 * 1024)}"}`);
  assert.deepEqual(writes, []);
});

test('wiring by drop names the wire after the dropped item, once', () => {
  const ed = C.createPythonIde(0, 0, 560, 420, {});
  const sheet = C.createFinalizedTextBox(0, 0, 100, 40, '3', '#fff');
  sheet.title = ' Prices ';
  assert.equal(S.wireDropped(ed, sheet), true);
  assert.equal(S.wireDropped(ed, sheet), true);
  const wires = C.getConnectionsToItem(ed.id);
  assert.equal(wires.length, 1);
  assert.equal(wires[0].conn.name, 'Prices');
  assert.equal(C.peekUndo().type, 'createConnection');
});

test('a button saves its label and title, and loads with a zero count', () => {
  const b = C.createButtonItem(0, 0, 0, 0, { label: 'Start' });
  assert.deepEqual([b.w, b.h, b.title], [140, 40, 'Start']);
  b._clicks = 3;
  C.setButtonLabel(b, 'Again');
  const entry = plain(C.snapshotItem(b));
  assert.deepEqual([entry.label, entry.title], ['Again', 'Again']);
  const back = C.itemTypes.button.deserialize({ id: 'button_900', type: 'button', x: 0, y: 0, w: 140, h: 40, title: 'T' });
  assert.deepEqual([back._label, back.title, back._clicks], ['T', 'T', 0]);
  assert.deepEqual(plain(C._buttonItem.labelsOf({})), { label: 'Go', title: 'Go' });
});
