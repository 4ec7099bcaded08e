'use strict';
// KiCad and LTspice schematics in the real window with the real mouse and keys: R1 and a ground
// drawn and wired, Export > KiCad through the native save dialog (driven with xdotool) writes
// the schematic with our resistor symbol, Export > LTspice writes the .asc with its symbol file
// beside it, and Import > LTspice of a hand-written UTF-16LE file adds its three parts right of
// R1, which one Ctrl+Z takes away again.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { useCanvasApp, chord, idle } = require('./helpers/canvas');
const { answerPathDialog } = require('./helpers/dialogs');
const { clickSchematic, clickInItem, engageSchematic } = require('./helpers/boxes');
const { waitFor } = require('./helpers/app');

const FIXTURE = path.join(__dirname, '..', 'fixtures', 'schematic-exchange', 'rc-utf16le.asc');

const firstSchematic = (app) => app.evaluate(() => {
  const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'schematic');
  return it ? it.id : null;
});
const parts = (app, id) => app.evaluate((itemId) => window.Vantrel.findItemById(itemId).scene.components
  .map((c) => ({ kind: c.kind, value: c.value, x: c.x })), id);
const tool = (app, id, name) => clickInItem(app, id, `button[data-tool="${name}"]`);

// Opens the toolbar menu `menu` and picks its entry `entry` once it is there.
async function pickFrom(app, id, menu, entry) {
  await clickInItem(app, id, `.sch-${menu}`);
  const sel = `.sch-menu button[data-${menu}="${entry}"]`;
  await waitFor(() => app.evaluate(([itemId, q]) => Boolean(window.Vantrel.findItemById(itemId).el.querySelector(q)), [id, sel]),
    10000, `the ${menu} menu`);
  await clickInItem(app, id, sel);
}

describe('KiCad and LTspice schematics', { timeout: 300000 }, () => {
  const s = useCanvasApp();
  let id;
  const outside = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-exchange-'));

  it('draws R1 and a ground joined by a wire', async () => {
    const { app } = s;
    await app.page.mouse.click(300, 260);
    await app.page.keyboard.type('sch');
    await chord(app, 'Enter');
    id = await waitFor(() => firstSchematic(app), 15000, 'the schematic box');
    assert.ok(await engageSchematic(app, id));
    await tool(app, id, 'resistor');
    await clickSchematic(app, id, 100, 80);
    await tool(app, id, 'ground');
    await clickSchematic(app, id, 140, 120);
    await tool(app, id, 'wire');
    await clickSchematic(app, id, 120, 80);
    await clickSchematic(app, id, 140, 80);
    await clickSchematic(app, id, 140, 120);
    await tool(app, id, 'select');
    const nets = await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).schematic.computeNets().nets
      .map((n) => n.pins.length), id);
    assert.ok(nets.includes(2), JSON.stringify(nets));
  });

  it('Export > KiCad writes the schematic through the save dialog', async () => {
    const { app } = s;
    const target = path.join(outside, 'a.kicad_sch');
    await pickFrom(app, id, 'export', 'kicad');
    await answerPathDialog('^Export KiCad schematic$', target, () => fs.existsSync(target) && fs.statSync(target).size > 0, waitFor);
    const text = fs.readFileSync(target, 'utf8');
    assert.ok(text.startsWith('(kicad_sch (version 20211123) (generator "vantrel-schematic")'), text.slice(0, 80));
    assert.ok(text.includes('(lib_id "vantrel:resistor")'));
  });

  it('Export > LTspice writes the .asc with its symbol files beside it', async () => {
    const { app } = s;
    const target = path.join(outside, 'a.asc');
    const symbol = path.join(outside, 'VANTREL_R.asy');
    await pickFrom(app, id, 'export', 'ltspice');
    await answerPathDialog('^Export LTspice schematic$', target, () => fs.existsSync(symbol), waitFor);
    assert.match(fs.readFileSync(target, 'utf8'), /^SYMBOL VANTREL_R 320 256 R0$/m);
    assert.match(fs.readFileSync(symbol, 'utf8'), /^SYMATTR Prefix R$/m);
  });

  it('Import > LTspice adds the three parts of a UTF-16 file right of R1; one Ctrl+Z removes them', async () => {
    const { app } = s;
    const source = path.join(outside, 'rc.asc');
    fs.copyFileSync(FIXTURE, source);
    await pickFrom(app, id, 'import', 'ltspice');
    await answerPathDialog('^Import LTspice schematic$', source, async () => (await parts(app, id)).length > 2, waitFor);
    const all = await parts(app, id);
    const added = all.slice(2);
    assert.deepEqual(added.map((c) => [c.kind, c.value]), [['ground', 'GND'], ['resistor', '1k'], ['capacitor', '4.7\u00b5']]);
    assert.ok(added.every((c) => c.x > 120), JSON.stringify(added));
    assert.ok(await engageSchematic(app, id));
    await chord(app, 'z');
    await idle(app);
    assert.deepEqual((await parts(app, id)).map((c) => c.kind), ['resistor', 'ground']);
  });
});
