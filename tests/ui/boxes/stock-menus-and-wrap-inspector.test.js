'use strict';
// Solids, user menus and the wrap inspector: the stock box's volume and mass from the real
// solid engine (and its note without one, still saving), a user menu for CAD boxes showing
// and running in a CAD box's context menu, and the wrap inspector's chain around a box.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, plain } = require('../page-fixtures.js');

const MANIFOLD = path.resolve(__dirname, '../../../node_modules/manifold-3d');

async function realEngine() {
  const mod = await import(path.join(MANIFOLD, 'manifold.js'));
  const bin = fs.readFileSync(path.join(MANIFOLD, 'manifold.wasm'));
  const m = await mod.default({ wasmBinary: bin.buffer.slice(bin.byteOffset, bin.byteOffset + bin.byteLength) });
  m.setup();
  return m;
}

const solidShown = (item) => new Promise((resolve) => {
  item.el.addEventListener('stock-solid', () => resolve(item.el.querySelector('.stock-readout').textContent), { once: true });
});

test('stock: a steel plate and a tube from the solid engine, three views, ports', () => withPage(async (app) => {
  const { C } = app;
  C.stock.setEngineLoader(realEngine);
  const plate = C.createStock(0, 0, 720, 520, { profile: 'plate', dims: { width: 50, thickness: 10 }, length: 100, material: 'steel' });
  let text = await solidShown(plate);
  assert.match(text, /50000 mm3/);
  assert.match(text, /0\.3925 kg/);
  assert.equal(plate.el.querySelectorAll('.stock-view').length, 3);
  assert.equal(C.dataFlow.getItemOutput(plate, 'mass'), '0.3925');
  assert.equal(Math.round(Number(C.dataFlow.getItemOutput(plate, 'volume'))), 50000);

  const tube = C.createStock(0, 600, 720, 520, { profile: 'tube', dims: { outside: 40, wall: 2 }, length: 1000, material: 'aluminium' });
  text = await solidShown(tube);
  assert.ok(Math.abs(tube.solidVolume - 238761) / 238761 < 0.005, String(tube.solidVolume));

  const shown = solidShown(tube);
  const material = tube.el.querySelectorAll('.stock-controls select')[1];
  material.value = 'oak';
  material.dispatchEvent(new app.window.Event('change'));
  assert.equal(C.state.undoStack[C.state.undoStack.length - 1].type, 'editDuzurIzu');
  await shown;
  assert.ok(Math.abs(tube.solidMass - tube.solidVolume * 1e-9 * 750) < 1e-9);

  await C.savePage(1);
  const entry = app.readPage(1).items.find((e) => e.id === plate.id);
  assert.deepEqual(Object.keys(entry).slice(6), ['profile', 'dims', 'length', 'material']);
  assert.deepEqual(plain(C.STOCK_DEFAULT_SIZE), { w: 720, h: 520 });
}));

test('stock without the solid engine says so and still saves', () => withPage(async (app) => {
  const { C } = app;
  C.stock.setEngineLoader(() => Promise.reject(new Error('no wasm')));
  const item = C.createStock(0, 0, 720, 520, { profile: 'round', dims: { diameter: 12 }, length: 300, material: 'brass' });
  assert.equal(await solidShown(item), 'Solid engine unavailable');
  await C.savePage(1);
  const entry = app.readPage(1).items.find((e) => e.id === item.id);
  assert.deepEqual([entry.profile, entry.dims, entry.length, entry.material], ['round', { diameter: 12 }, 300, 'brass']);
}));

test('a user menu for CAD boxes shows in a CAD box\'s context menu and runs', () => withPage(async (app) => {
  const { C } = app;
  assert.throws(() => C.wrapCommands.register({ id: 'x' }), /run function/);
  let ran = null;
  C.wrapCommands.register({ id: 'cadHello', label: 'Hello CAD', scope: 'item', run: (ctx) => { ran = ctx.item.id; } });
  assert.throws(() => C.wrapCommands.register({ id: 'cadHello', run() {} }), /already registered/);
  assert.equal(C.wrapCommands.get('fitSelected').scope, 'page');
  assert.ok(C.wrapCommands.list().some((c) => c.id === 'fitSelected'));

  const editor = C.createWrapMenuEditor(0, 0, 560, 440, { menus: [
    { id: 'm1', name: 'CAD tricks', appliesTo: 'cad2d', entries: ['fitSelected', 'cadHello', 'gone'] },
    { id: 'm2', name: 'Notes only', appliesTo: 'note', entries: ['fitAll'] },
  ] });
  assert.equal(editor.el.querySelectorAll('.wrapmenu-menu').length, 2);
  const cad = C.createCadBox(100, 100, 1070, 662, {});
  let fitted = 0;
  C.fitSelected = () => { fitted += 1; };
  const menu = C.buildContextMenu({ clickedWrapper: cad.el, target: cad.el });
  const sub = menu.find((e) => e.label === 'CAD tricks');
  assert.ok(sub, 'the submenu shows');
  assert.equal(menu.some((e) => e.label === 'Notes only'), false);
  assert.deepEqual(plain(sub.items.map((e) => e.label)), ['Fit Selected', 'Hello CAD']);
  assert.ok(menu.some((e) => e.label === 'Wrap Inspector'));
  C.selectItem(editor, false);
  sub.items[0].action();
  assert.equal(fitted, 1);
  assert.ok(C.state.selectedItems.has(cad), 'runs with the clicked box selected');
  sub.items[1].action();
  assert.equal(ran, cad.id);

  await C.savePage(1);
  const entry = app.readPage(1).items.find((e) => e.id === editor.id);
  assert.deepEqual(entry.menus[0].entries, ['fitSelected', 'cadHello', 'gone'], 'a missing command is kept');
}));

test('the wrap inspector: a chain of segments around a box, the connected box revealed on it', () => withPage(async (app) => {
  const { C } = app;
  const built = [];
  C.registerInspector('stock', { buildBody(ctx, body) { built.push(ctx.item.id); body.textContent = `stock ${ctx.item.id}`; } });
  C.stock.setEngineLoader(() => Promise.reject(new Error('none')));
  const cad = C.createCadBox(100, 100, 800, 600, {});
  const stock = C.createStock(1000, 100, 720, 520, {});
  assert.equal(C.wrapInspector.isMounted(cad), false);
  const entry = C.buildContextMenu({ clickedWrapper: cad.el, target: cad.el }).find((e) => e.label === 'Wrap Inspector');
  entry.action();
  assert.equal(C.wrapInspector.isMounted(cad), true);
  const segs = C.wrapInspector.segmentsOf(cad);
  assert.equal(segs.length, 1);
  assert.ok(segs[0].querySelector('.wi-handle') && segs[0].querySelector('.wi-content'));
  assert.equal(segs[0].dataset.side, 'right');

  assert.equal(C.wrapInspector.revealConnected(cad.id, stock.id), true);
  assert.equal(C.wrapInspector.revealConnected(cad.id, stock.id), true);
  assert.deepEqual(plain(built), [stock.id], 'once');
  assert.equal(C.wrapInspector.segmentsOf(cad).length, 2);
  assert.equal(C.wrapInspector.segmentsOf(cad)[1].querySelector('.wi-content').textContent, `stock ${stock.id}`);
  const side = (at) => C._wrapInspector.along({ x: 0, y: 0, w: 100, h: 50 }, at).side;
  assert.deepEqual(plain([side(10), side(120), side(160), side(290), side(310)]), ['top', 'right', 'bottom', 'left', 'top']);

  C.clearPage();
  assert.equal(C.wrapInspector.isMounted(cad), false);
  assert.equal(app.window.document.querySelectorAll('.wi-seg').length, 0);
}));
