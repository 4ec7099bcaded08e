'use strict';
// Shading DuzurIzues: the universal fields and their order, rest heights, refusals, a host
// collapsing and parking its wired satellites, drags carrying them, undo and redo, a new wire,
// the heal after a load, paste dropping a tag whose host stayed behind, and the chevron and
// double-click wiring. Stand-in types play the schematic and its satellites.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, drag, pointer } = require('../page-fixtures.js');

// Box types with a grip, registered as DuzurIzues: 'schematic' (a host), 'meter' and 'pluck'
// (satellites), 'tall' (minimum height 120).
function registerBoxes(app) {
  const { C, document } = app;
  const make = (type) => (entry) => {
    const el = C.createSelectableWrapper(entry.x, entry.y, entry.w, entry.h);
    const grip = document.createElement('div');
    grip.className = 'box-grip';
    const body = document.createElement('div');
    body.className = 'box-body';
    el.append(grip, body);
    C.dom.fileLayer.appendChild(el);
    const item = C.registerSelectable(el, type, { label: entry.label || '' }, entry.id);
    C.registerDuzurIzu(el, { kind: type, item, interior: ['.box-body'] });
    return item;
  };
  ['schematic', 'meter', 'pluck', 'tall'].forEach((type) => {
    if (C.itemTypes[type]) return;
    C.registerItemType(type, {
      minSize: type === 'tall' ? { w: 60, h: 120 } : undefined,
      shadeStatus: type === 'meter' ? () => '440 Hz' : undefined,
      serialize(item, base) { base.label = item.label; },
      deserialize: make(type),
    });
  });
  return (type, x, y, w = 200, h = 160) => make(type)({ x, y, w, h });
}

const rect = (it) => [it.x, it.y, it.h];
const wire = (C, a, b) => C.addConnection(a.id, b.id, null, {}, { quiet: true });

test('universal fields: order in the entry, reader rules, attrs deep-copied', () => withPage(async (app) => {
  const { C } = app;
  const add = registerBoxes(app);
  const box = add('meter', 10, 10);
  Object.assign(box, {
    title: 'T', layoutLocked: false, shaded: true, shadeRestH: 160, shadeFollowHostId: 'h1', shadeRestX: 5, shadeRestY: 6,
    tabX: 0.5, attrs: { a: [1, { b: 2 }] }, frameSkin: 'f',
  });
  const entry = C.snapshotItem(box);
  assert.deepEqual(Object.keys(entry), ['id', 'type', 'x', 'y', 'w', 'h', 'title', 'shaded', 'shadeRestH', 'shadeFollowHostId',
    'shadeRestX', 'shadeRestY', 'tabX', 'attrs', 'frameSkin', 'label']);
  box.attrs.a[1].b = 99;
  assert.equal(entry.attrs.a[1].b, 2);

  const cases = [
    [{ tabX: 0 }, 0, false],
    [{ tabX: 3 }, 1, true],
    [{ tabX: -2 }, 0, false],
    [{}, undefined, false],
  ];
  for (const [src, want, written] of cases) {
    C.readItemShadeFields(box, src);
    assert.equal(box.tabX, want, JSON.stringify(src));
    assert.equal('tabX' in C.writeItemShadeFields(box, {}), written, JSON.stringify(src));
  }
  C.readItemShadeFields(box, { shaded: 0, shadeRestX: 'x', attrs: [1] });
  assert.equal(box.shaded, false);
  assert.equal(box.shadeRestH, 160);
  assert.equal('shadeRestX' in box, false);
  assert.equal('shadeFollowHostId' in box, false);
  assert.equal('attrs' in box, false);
  assert.deepEqual(C.writeItemShadeFields(box, {}), { shadeRestH: 160 });

  // A factory that clamped a shaded box up to its minimum is snapped back to the strip.
  const tall = add('tall', 300, 10, 100, 240);
  C.finishItemShadeRestore(tall, { shaded: true, shadeRestH: 240 });
  assert.equal(tall.h, 40);
  assert.ok(tall.el.classList.contains('item-shaded'));
  assert.equal(tall.el.querySelector('.item-shade-chevron').title, 'Unshade');
  assert.equal(C.writeItemShadeMinH(tall, 120), 40);
}));

test('shading stores the rest height; unshading restores it or the type minimum, else 200', () => withPage(async (app) => {
  const { C } = app;
  const add = registerBoxes(app);
  const a = add('meter', 0, 0, 200, 160);
  const t = add('tall', 300, 0, 100, 150);
  assert.equal(C.setItemShaded(a, true), true);
  assert.deepEqual(rect(a), [0, 0, 40]);
  assert.equal(a.shadeRestH, 160);
  assert.equal(C.setItemShaded(a, true), false);
  assert.equal(C.setItemShaded(a, false), true);
  assert.equal(a.h, 160);
  assert.ok(a.el.querySelector('.item-shade-status').textContent.startsWith('meter'));

  t.shaded = true;
  t.h = 40;
  C.applyItemShadeChrome(t);
  C.setItemShaded(t, false);
  assert.equal(t.h, 120);
  a.shaded = true;
  delete a.shadeRestH;
  a.h = 40;
  C.setItemShaded(a, false);
  assert.equal(a.h, 200);
}));

test('shading is refused while the item is locked and while Focus Layout is on', () => withPage(async (app) => {
  const { C, document } = app;
  const add = registerBoxes(app);
  const a = add('meter', 0, 0);
  a.layoutLocked = true;
  assert.equal(C.setItemShaded(a, true), false);
  assert.equal(a.h, 160);
  a.layoutLocked = false;
  C.isFocusLayoutOn = () => true;
  assert.equal(C.toggleItemShade(a), false);
  const toasts = Array.from(document.querySelectorAll('.toast, [class*="toast"]')).map((t) => t.textContent);
  assert.ok(toasts.some((t) => t.includes("Can't shade while Focus Layout is on")), toasts.join('|'));
  assert.equal(a.h, 160);
  delete C.isFocusLayoutOn;
  const plain = C.registerSelectable(C.createSelectableWrapper(0, 300, 50, 50), 'note', {});
  assert.equal(C.setItemShaded(plain, true), false);
}));

test('a schematic collapses its wired satellites, parks them, carries them; undo and redo', () => withPage(async (app) => {
  const { C, window } = app;
  const add = registerBoxes(app);
  const host = add('schematic', 100, 100, 300, 200);
  const sig = add('meter', 500, 300, 200, 150);
  const gtr = add('pluck', 500, 50, 200, 120);
  const peer = add('schematic', 900, 100, 300, 200);
  const lone = add('meter', 900, 600, 200, 100);
  wire(C, host, sig);
  wire(C, gtr, host);
  wire(C, host, peer);

  assert.equal(C.toggleItemShade(host), true);
  // Sorted by where they were: the pluck box (y 50) first.
  assert.deepEqual(rect(host), [100, 100, 40]);
  assert.deepEqual(rect(gtr), [500, 140, 40]);
  assert.deepEqual(rect(sig), [500, 180, 40]);
  assert.equal(sig.shadeFollowHostId, host.id);
  assert.deepEqual([sig.shadeRestX, sig.shadeRestY, sig.shadeRestH], [500, 300, 150]);
  assert.deepEqual(rect(peer), [900, 100, 200]);
  assert.ok(!peer.shaded);
  assert.ok(!lone.shaded);
  const record = C.peekUndo();
  assert.equal(record.type, 'itemShade');
  assert.deepEqual(Array.from(record.before, (s) => s.id).sort(), [host.id, sig.id, gtr.id].sort());

  // Dragging the host carries its parked satellites in the same move record.
  C.deselectAll();
  drag(window, host.el, 150, 110, 200, 160);
  assert.deepEqual(rect(host), [150, 150, 40]);
  assert.deepEqual(rect(gtr), [550, 190, 40]);
  assert.deepEqual(rect(sig), [550, 230, 40]);
  assert.equal(C.peekUndo().type, 'move');
  assert.equal(C.peekUndo().items.length, 3);

  await C.undo();
  assert.deepEqual(rect(sig), [500, 180, 40]);
  await C.undo();
  assert.deepEqual(rect(host), [100, 100, 200]);
  assert.deepEqual(rect(sig), [500, 300, 150]);
  assert.deepEqual(rect(gtr), [500, 50, 120]);
  assert.equal(sig.shaded, false);
  assert.equal('shadeFollowHostId' in sig, false);
  await C.redo();
  assert.deepEqual(rect(sig), [500, 180, 40]);
  assert.equal(sig.shadeFollowHostId, host.id);

  // Unshading the host releases only its own satellites, each to its rest place.
  lone.shaded = false;
  C.setItemShaded(lone, true);
  C.setItemShaded(host, false);
  assert.deepEqual(rect(sig), [500, 300, 150]);
  assert.deepEqual(rect(gtr), [500, 50, 120]);
  assert.equal(lone.shaded, true);
}));

test('a parked satellite shaded on its own loses its tag; a new wire parks a satellite', () => withPage(async (app) => {
  const { C } = app;
  const add = registerBoxes(app);
  const host = add('schematic', 0, 0, 300, 200);
  const sig = add('meter', 400, 0, 200, 150);
  const gtr = add('pluck', 400, 400, 200, 120);
  wire(C, host, sig);
  C.setItemShaded(host, true);
  assert.equal(sig.y, 40);
  C.setItemShaded(sig, false);
  assert.equal('shadeFollowHostId' in sig, false);
  assert.deepEqual(rect(sig), [400, 0, 150]);

  const conn = C.connectItems(host.id, gtr.id);
  assert.ok(conn);
  assert.equal(gtr.shaded, true);
  assert.equal(gtr.shadeFollowHostId, host.id);
  assert.deepEqual(rect(gtr), [400, 40, 40]);
  assert.equal(C.peekUndo().type, 'itemShade');
}));

test('heal after load: an untagged wired satellite is parked, a dangling tag dropped', () => withPage(async (app) => {
  const { C } = app;
  registerBoxes(app);
  const entry = (id, type, y, extra) => ({ id, type, x: 10, y, w: 200, h: 150, label: '', ...extra });
  await C.api.ensureDir(`${app.dataDir}/page_1`);
  await C.api.writeFile(app.pageFile(1), JSON.stringify({
    items: [
      entry('schematic-1', 'schematic', 0, { shaded: true, shadeRestH: 150 }),
      entry('meter-1', 'meter', 500),
      entry('meter-2', 'meter', 800, { shaded: true }),
      entry('pluck-1', 'pluck', 300, { shadeFollowHostId: 'gone-9', shadeRestX: 1, shadeRestY: 2 }),
    ],
    connections: [
      { id: 'c1', fromId: 'schematic-1', toId: 'meter-1' },
      { id: 'c2', fromId: 'schematic-1', toId: 'meter-2' },
    ],
  }), 'utf8');
  await C.loadPage(1);
  const get = (id) => C.findItemById(id);
  assert.equal(get('schematic-1').h, 40);
  assert.deepEqual(rect(get('meter-1')), [10, 40, 40]);
  assert.equal(get('meter-1').shadeFollowHostId, 'schematic-1');
  assert.equal('shadeFollowHostId' in get('meter-2'), false);
  assert.equal(get('meter-2').y, 800);
  assert.equal('shadeFollowHostId' in get('pluck-1'), false);
  assert.equal('shadeRestX' in get('pluck-1'), false);
  assert.equal(C.state.isDirty, false);
}));

test('a pasted satellite without its host loses its tag; with its host it follows the copy', () => withPage(async (app) => {
  const { C } = app;
  const { planPaste } = C._clipboard;
  let n = 0;
  const fresh = (type) => `${type}-new${(n += 1)}`;
  const envelope = (items) => ({ items, connections: [], assets: [] });
  const sat = { id: 's1', type: 'meter', x: 0, y: 0, w: 10, h: 40, shaded: true, shadeFollowHostId: 'h1', shadeRestX: 3, shadeRestY: 4 };
  const alone = planPaste(envelope([sat]), 0, 0, fresh, () => false).items[0];
  assert.equal('shadeFollowHostId' in alone, false);
  assert.equal('shadeRestX' in alone, false);
  assert.equal(alone.shaded, true);
  const both = planPaste(envelope([sat, { id: 'h1', type: 'schematic', x: 0, y: 0, w: 10, h: 40, shaded: true }]), 0, 0, fresh, () => false);
  assert.equal(both.items[0].shadeFollowHostId, both.idMap.h1);
}));

test('chevron press and grip double-click toggle; a shaded box cannot be engaged', () => withPage(async (app) => {
  const { C, window } = app;
  const add = registerBoxes(app);
  const a = add('meter', 0, 0, 200, 160);
  const chevron = a.el.querySelector('.item-shade-chevron');
  assert.equal(chevron.querySelector('.icon').dataset.icon, 'chevron-down');
  assert.equal(chevron.title, 'Shade');
  const ev = pointer(window, chevron, 'pointerdown', 5, 5);
  assert.equal(ev.defaultPrevented, true);
  assert.equal(a.h, 40);
  assert.equal(chevron.querySelector('.icon').dataset.icon, 'chevron-right');
  assert.equal(C.setActiveDuzurIzu(a.el), false);
  const body = a.el.querySelector('.box-body');
  body.dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true, cancelable: true }));
  assert.equal(a.h, 160);
  body.dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true, cancelable: true }));
  assert.equal(a.h, 160);
  a.el.querySelector('.box-grip').dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true, cancelable: true }));
  assert.equal(a.h, 40);
  chevron.dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true, cancelable: true }));
  assert.equal(a.h, 40);
}));
