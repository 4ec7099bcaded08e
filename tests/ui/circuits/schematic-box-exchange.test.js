'use strict';
// The schematic box's Export and Import menus on the real page: KiCad and LTspice files written
// through the save dialog (the symbol files beside the schematic, named to the dialog), files
// read into parts right of the content as one undo record, the 8 MB limit checked before
// reading, and the refusals.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const fs = require('node:fs');
const { withPage, plain } = require('../page-fixtures.js');

const FIXTURES = path.join(__dirname, '..', '..', 'fixtures', 'schematic-exchange');
const settle = () => new Promise((r) => setTimeout(r, 0));
const toasts = (window) => Array.from(window.document.querySelectorAll('.toast'), (t) => t.textContent);

function drawn(C) {
  const box = C.createSchematicBox(20, 20, 900, 700, {});
  box.title = 'amp';
  const S = box.schematic;
  const r = S.placeComponent('resistor', 100, 80, { value: '10k' });
  const g = S.placeComponent('ground', 140, 120);
  const pin = (c, name) => {
    const p = C.schematicTools.componentPinsWorld(c).find((q) => q.name === name);
    return { x: p.x, y: p.y, anchor: { componentId: c.id, pinName: name } };
  };
  S.addWire([pin(r, '2'), { x: 140, y: 80 }, pin(g, '1')]);
  return { box, S };
}

async function pick(window, box, button, entry) {
  box.el.querySelector(`.sch-toolbar .${button}`).click();
  await settle();
  const menu = box.el.querySelector('.sch-menu');
  assert.ok(menu, `${button} opens its menu`);
  const items = Array.from(menu.querySelectorAll('button'), (b) => b.textContent);
  assert.deepEqual(items, ['KiCad schematic (.kicad_sch)', 'LTspice schematic (.asc)']);
  menu.querySelectorAll('button')[entry].click();
  for (let i = 0; i < 10; i += 1) await settle();
}

test('Export writes a KiCad schematic, and an LTspice one with its symbol files beside it', () => withPage(async (app) => {
  const { C, window } = app;
  const files = new Map();
  const dialogs = [];
  let answer = '/home/u/work/amp.kicad_sch';
  C.api.showSaveDialog = async (o) => { dialogs.push(plain(o)); return { canceled: false, filePath: answer }; };
  C.api.writeFile = (p, d) => { files.set(p, d); return true; };
  const { box } = drawn(C);
  await pick(window, box, 'sch-export', 0);
  assert.deepEqual(dialogs[0].filters, [{ name: 'KiCad schematic', extensions: ['kicad_sch'] }]);
  assert.equal(dialogs[0].defaultPath, 'amp.kicad_sch');
  const kicad = files.get('/home/u/work/amp.kicad_sch');
  assert.match(kicad, /^\(kicad_sch \(version 20211123\) \(generator "vantrel-schematic"\)\n/);
  assert.ok(kicad.includes('(lib_id "vantrel:resistor")'));
  assert.ok(kicad.includes('  (paper "B")\n\n  (title_block\n    (title "amp")\n  )\n'), 'the box\'s ANSI B paper and title');
  assert.ok(toasts(window).includes('Saved amp.kicad_sch.'));

  answer = '/home/u/work/amp.asc';
  await pick(window, box, 'sch-export', 1);
  assert.deepEqual(dialogs[1].filters, [{ name: 'LTspice schematic', extensions: ['asc'] }]);
  assert.deepEqual(dialogs[1].companionFiles, ['VANTREL_R.asy']);
  assert.deepEqual([...files.keys()].slice(1), ['/home/u/work/amp.asc', '/home/u/work/VANTREL_R.asy']);
  assert.match(files.get('/home/u/work/amp.asc'), /^SYMBOL VANTREL_R 320 256 R0$/m);
  assert.ok(toasts(window).includes('Saved amp.asc and 1 symbol file.'), toasts(window).join('|'));

  // A cancelled dialog writes nothing; a refused write says so.
  C.api.showSaveDialog = async () => ({ canceled: true });
  assert.equal(await box.schematic.exportLtspice(), false);
  assert.equal(files.size, 3);
  C.api.showSaveDialog = async () => ({ canceled: false, filePath: '/ro/amp.asc' });
  C.api.writeFile = () => { throw new Error('write path not allowed: /ro/amp.asc'); };
  assert.equal(await box.schematic.exportLtspice(), false);
  assert.ok(toasts(window).includes('Could not save amp.asc: write path not allowed: /ro/amp.asc'));
}));

test('Import adds the parts of a KiCad or LTspice file right of the content as one undo record', () => withPage(async (app) => {
  const { C, window } = app;
  const { box } = drawn(C);
  const reads = [];
  let picked = path.join(FIXTURES, 'stock-parts.kicad_sch');
  let size = 1000;
  C.api.showOpenDialog = async (o) => { reads.push(['dialog', plain(o.filters)]); return { canceled: false, filePaths: [picked] }; };
  C.api.getFileSize = () => size;
  C.api.readFileAsync = async (p, enc) => {
    reads.push(['read', path.basename(p), enc]);
    const bytes = fs.readFileSync(p);
    return enc === 'base64' ? bytes.toString('base64') : bytes.toString('utf8');
  };
  const right = () => Math.max(...box.scene.components.slice(0, 2)
    .map((c) => C.schematicTools.componentBoundsWorld(c)).map((b) => b.x + b.w));
  const depth = C.state.undoStack.length;
  await pick(window, box, 'sch-import', 0);
  assert.deepEqual(reads, [['dialog', [{ name: 'KiCad schematic', extensions: ['kicad_sch'] }]],
    ['read', 'stock-parts.kicad_sch', 'utf8']]);
  assert.deepEqual(plain(box.scene.components.slice(2).map((c) => c.kind)), ['resistor', 'capacitor', 'ground']);
  assert.ok(box.scene.components.slice(2).every((c) => c.x > right()));
  assert.equal(C.state.undoStack.length, depth + 1);
  assert.ok(toasts(window).includes('Opened 3 parts (2 warnings).'), toasts(window).join('|'));
  await C.undo();
  assert.equal(box.scene.components.length, 2);

  picked = path.join(FIXTURES, 'rc-utf16le.asc');
  await pick(window, box, 'sch-import', 1);
  assert.deepEqual(reads.slice(-1), [['read', 'rc-utf16le.asc', 'base64']]);
  const added = box.scene.components.slice(2);
  assert.deepEqual(plain(added.map((c) => [c.kind, c.value])), [['ground', 'GND'], ['resistor', '1k'], ['capacitor', '4.7\u00b5']]);
  assert.ok(added.every((c) => c.x > right()));
  assert.ok(toasts(window).includes('Opened 3 parts.'));
  await C.undo();
  assert.equal(box.scene.components.length, 2);

  // Over 8 MB: refused before reading. Not a schematic: said so, nothing added.
  size = 8 * 1024 * 1024 + 1;
  const before = reads.length;
  assert.equal(await box.schematic.importLtspice(), false);
  assert.equal(reads.length, before + 1, 'only the dialog');
  assert.ok(toasts(window).includes('rc-utf16le.asc is larger than 8 MB and was not opened.'));
  size = 10;
  C.api.readFileAsync = async () => Buffer.from('* just a netlist\nR1 a b 1k\n').toString('base64');
  assert.equal(await box.schematic.importLtspice(), false);
  assert.ok(toasts(window).includes('Not an LTspice schematic'));
  C.api.readFileAsync = async () => '(kicad_pcb (version 4))';
  assert.equal(await box.schematic.importKicad(), false);
  assert.ok(toasts(window).includes('Not a KiCad schematic'));
  assert.equal(box.scene.components.length, 2);
}));
