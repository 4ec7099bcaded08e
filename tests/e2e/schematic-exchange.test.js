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
const { dialogKey, dialogType, waitForDialog } = require('./helpers/dialogs');
const { clickSchematic } = require('./helpers/boxes');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const FIXTURE = path.join(__dirname, '..', 'fixtures', 'schematic-exchange', 'rc-utf16le.asc');

async function waitFor(fn, what, ms = 20000) {
  const until = Date.now() + ms;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const boxId = (app) => app.evaluate(() => {
  const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'schematic');
  return it ? it.id : null;
});
const parts = (app, id) => app.evaluate((itemId) => window.Vantrel.findItemById(itemId).scene.components
  .map((c) => ({ kind: c.kind, refdes: c.refdes, value: c.value, x: c.x, y: c.y })), id);

async function clickIn(app, id, selector) {
  await waitFor(() => app.evaluate(([itemId, sel]) => Boolean(window.Vantrel.findItemById(itemId).el.querySelector(sel)),
    [id, selector]), selector);
  const p = await app.evaluate(([itemId, sel]) => {
    const el = window.Vantrel.findItemById(itemId).el.querySelector(sel);
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, [id, selector]);
  await app.page.mouse.click(p.x, p.y);
}

const tool = (app, id, name) => clickIn(app, id, `button[data-tool="${name}"]`);

async function engage(app, id) {
  const p = await app.evaluate((itemId) => {
    const r = window.Vantrel.findItemById(itemId).el.querySelector('.sch-canvas').getBoundingClientRect();
    return { x: r.left + Math.min(r.width - 30, 700), y: r.top + 30 };
  }, id);
  for (let i = 0; i < 3 && !(await app.evaluate(() => Boolean(window.Vantrel.activeDuzurIzu))); i += 1) {
    await app.page.mouse.click(p.x, p.y);
    await sleep(350);
  }
  assert.equal(await app.evaluate((itemId) => window.Vantrel.activeDuzurIzu.item.id, id), id);
}

// Types a full path into the native dialog titled `title` and confirms it; `done` says when
// the dialog's answer has arrived.
async function answerDialog(title, target, done) {
  const dlg = await waitForDialog(title);
  dialogKey(dlg, 'ctrl+a');
  dialogType(dlg, target);
  await sleep(300);
  dialogKey(dlg, 'Return');
  if (!(await waitFor(done, 'the dialog\'s answer', 3000).then(() => true, () => false))) dialogKey(dlg, 'Return');
  await waitFor(done, 'the dialog\'s answer');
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
    await waitFor(async () => Boolean(await boxId(app)), 'the schematic box');
    id = await boxId(app);
    await engage(app, id);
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
    await clickIn(app, id, '.sch-export');
    await clickIn(app, id, '.sch-menu button[data-export="kicad"]');
    await answerDialog('^Export KiCad schematic$', target, () => fs.existsSync(target) && fs.statSync(target).size > 0);
    const text = fs.readFileSync(target, 'utf8');
    assert.ok(text.startsWith('(kicad_sch (version 20211123) (generator "vantrel-schematic")'), text.slice(0, 80));
    assert.ok(text.includes('(lib_id "vantrel:resistor")'));
  });

  it('Export > LTspice writes the .asc with its symbol files beside it', async () => {
    const { app } = s;
    const target = path.join(outside, 'a.asc');
    const symbol = path.join(outside, 'VANTREL_R.asy');
    await clickIn(app, id, '.sch-export');
    await clickIn(app, id, '.sch-menu button[data-export="ltspice"]');
    await answerDialog('^Export LTspice schematic$', target, () => fs.existsSync(symbol));
    assert.match(fs.readFileSync(target, 'utf8'), /^SYMBOL VANTREL_R 320 256 R0$/m);
    assert.match(fs.readFileSync(symbol, 'utf8'), /^SYMATTR Prefix R$/m);
  });

  it('Import > LTspice adds the three parts of a UTF-16 file right of R1; one Ctrl+Z removes them', async () => {
    const { app } = s;
    const source = path.join(outside, 'rc.asc');
    fs.copyFileSync(FIXTURE, source);
    await clickIn(app, id, '.sch-import');
    await clickIn(app, id, '.sch-menu button[data-import="ltspice"]');
    await answerDialog('^Import LTspice schematic$', source, async () => (await parts(app, id)).length > 2);
    const all = await parts(app, id);
    const added = all.slice(2);
    assert.deepEqual(added.map((c) => [c.kind, c.value]), [['ground', 'GND'], ['resistor', '1k'], ['capacitor', '4.7\u00b5']]);
    assert.ok(added.every((c) => c.x > 120), JSON.stringify(added));
    await engage(app, id);
    await chord(app, 'z');
    await idle(app);
    assert.deepEqual((await parts(app, id)).map((c) => c.kind), ['resistor', 'ground']);
  });
});
