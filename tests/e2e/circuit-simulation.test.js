'use strict';
// Simulating a schematic in the real window with the real mouse and keys: a +5V supply, R1
// and R2 10k to ground, C1 100n across R2, the net labelled OUT and probed; Simulate,
// Transient with 1e-5 and 1e-3: the probe reads "2.5 V" and a trace is drawn; after a restart
// of the page it reads "2.5 V" again with no run; Save .cir (its dialog driven by xdotool)
// writes the transient card before ".end".

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { useCanvasApp, reload, chord } = require('./helpers/canvas');
const { dialogKey, dialogType, waitForDialog } = require('./helpers/dialogs');
const { clickSchematic, engageSchematic } = require('./helpers/boxes');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

const clickScene = clickSchematic;

async function clickIn(app, id, selector) {
  const p = await app.evaluate(([itemId, sel]) => {
    const r = window.Vantrel.findItemById(itemId).el.querySelector(sel).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, [id, selector]);
  await app.page.mouse.click(p.x, p.y);
}

const tool = (app, id, name) => clickIn(app, id, `button[data-tool="${name}"]`);

async function engage(app, id) {
  assert.ok(await engageSchematic(app, id), 'the box engages');
}

async function typeInEditor(app, text) {
  await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.sch-editor'))), 'the editor');
  await app.page.keyboard.type(text);
  await app.page.keyboard.press('Enter');
  await waitFor(() => app.evaluate(() => !document.querySelector('.sch-editor')), 'the editor to close');
}

const probeText = (app, id) => app.evaluate((itemId) => Array.from(window.Vantrel.findItemById(itemId).el
  .querySelectorAll('.sch-probe-value'), (t) => t.textContent), id);

describe('simulating a schematic', { timeout: 300000 }, () => {
  const s = useCanvasApp();
  let id;
  const outside = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-cir-'));

  it('draws the RC divider, runs a transient and shows the probe and its trace', async () => {
    const { app } = s;
    await app.page.mouse.click(300, 260);
    await app.page.keyboard.type('sch');
    await chord(app, 'Enter');
    await waitFor(async () => Boolean(await boxId(app)), 'the schematic box');
    id = await boxId(app);
    await engage(app, id);

    await tool(app, id, 'vcc');
    await clickScene(app, id, 100, 40);
    for (const y of [80, 140]) {
      await tool(app, id, 'resistor');
      await clickScene(app, id, 100, y);
      await app.page.keyboard.press('r');
    }
    await tool(app, id, 'capacitor');
    await clickScene(app, id, 160, 140);
    await app.page.keyboard.press('r');
    await tool(app, id, 'ground');
    await clickScene(app, id, 100, 180);
    await tool(app, id, 'wire');
    for (const [a, b] of [[[100, 40], [100, 60]], [[100, 100], [100, 120]], [[100, 160], [100, 180]],
      [[100, 120], [160, 120]], [[100, 160], [160, 160]]]) {
      await clickScene(app, id, a[0], a[1]);
      await clickScene(app, id, b[0], b[1]);
    }
    await tool(app, id, 'select');
    for (const y of [80, 140]) {
      await clickScene(app, id, 104, y, { count: 2 });
      await typeInEditor(app, '10k');
    }
    await tool(app, id, 'label');
    await clickScene(app, id, 160, 120);
    await typeInEditor(app, 'OUT');
    await tool(app, id, 'probe');
    await clickScene(app, id, 100, 110);
    const shape = await app.evaluate((itemId) => {
      const box = window.Vantrel.findItemById(itemId);
      const nets = box.schematic.computeNets().nets;
      return { parts: box.scene.components.map((c) => `${c.kind}:${c.value}`).sort(), probes: box.state.probes.length,
        out: nets.find((n) => n.labelTexts.includes('OUT')).pins.length };
    }, id);
    assert.deepEqual(shape, { parts: ['capacitor:100n', 'ground:GND', 'resistor:10k', 'resistor:10k', 'vcc:+5V'], probes: 1, out: 3 });

    await tool(app, id, 'select');
    await clickIn(app, id, '.sch-simulate');
    await clickIn(app, id, '.sch-menu button[data-analysis="tran"]');
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.sch-sim-form'))), 'the Transient form');
    await app.page.keyboard.type('1e-5');
    await app.page.keyboard.press('Tab');
    await app.page.keyboard.type('1e-3');
    await app.page.keyboard.press('Enter');
    await waitFor(async () => (await probeText(app, id)).length > 0, 'the probe reading', 120000);
    assert.deepEqual(await probeText(app, id), ['2.5 V']);
    const drawn = await app.evaluate((itemId) => {
      const canvas = window.Vantrel.findItemById(itemId).el.querySelector('.sch-plot-canvas');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let red = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] > 180 && data[i + 1] < 100 && data[i + 2] < 100) red += 1;
      return red;
    }, id);
    assert.ok(drawn > 20, `${drawn} trace pixels`);
    const legend = await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).el.querySelector('.sch-plot-legend').textContent, id);
    assert.match(legend, /2\.5 V/);
  });

  it('reads "2.5 V" again after a restart, without a run', async () => {
    const { app } = s;
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await reload(app);
    await waitFor(async () => (await boxId(app)) === id, 'the reloaded box');
    await waitFor(async () => (await probeText(app, id)).length > 0, 'the restored reading');
    assert.deepEqual(await probeText(app, id), ['2.5 V']);
    assert.equal(await app.evaluate(() => window.Vantrel.eecircuit.loaded()), false);
  });

  it('Save .cir writes the transient card before .end', async () => {
    const { app } = s;
    await engage(app, id);
    const target = path.join(outside, 'divider.cir');
    await clickIn(app, id, '.sch-save-cir');
    const dlg = await waitForDialog('^Save SPICE netlist$');
    dialogKey(dlg, 'ctrl+a');
    dialogType(dlg, target);
    await sleep(300);
    dialogKey(dlg, 'Return');
    if (!(await waitFor(() => fs.existsSync(target), 'the file', 3000).then(() => true, () => false))) dialogKey(dlg, 'Return');
    await waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, 'the saved netlist');
    const text = fs.readFileSync(target, 'utf8');
    assert.match(text, /\.tran 1\.000000e-5 1\.000000e-3\n(.*\n)*\.end\n$/);
    assert.match(text, /^C1 OUT 0 100n$/m);
  });
});
