'use strict';
// The schematic box in the real window with the real mouse and keys: "sch" + Ctrl+Enter makes
// one, two clicks engage it, the toolbar places a supply, two resistors (turned with R) and a
// ground, the Wire tool joins their pins, a double-click sets R1 to "10k", Ctrl+Z restores
// it and Ctrl+Y sets it again; after a restart of the page the scene is the same; a library
// file dropped on the engaged box offers its transistor as an npn's Model.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp, reload, chord, idle } = require('./helpers/canvas');
const { schematicPoint, engageSchematic } = require('./helpers/boxes');

async function waitFor(fn, what) {
  const until = Date.now() + 15000;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const boxId = (app) => app.evaluate(() => {
  const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'schematic');
  return it ? it.id : null;
});
const scene = (app, id) => app.evaluate((itemId) => JSON.stringify(window.Vantrel.findItemById(itemId).scene), id);
const parts = (app, id) => app.evaluate((itemId) => window.Vantrel.findItemById(itemId).scene.components
  .map((c) => ({ id: c.id, kind: c.kind, refdes: c.refdes, value: c.value, x: c.x, y: c.y, rotation: c.rotation })), id);

// A scene point of the box on screen.
const onScreen = schematicPoint;

async function clickScene(app, id, x, y, options) {
  const p = await onScreen(app, id, x, y);
  await app.page.mouse.click(p.x, p.y, options);
}

async function tool(app, id, name) {
  const p = await app.evaluate(([itemId, t]) => {
    const r = window.Vantrel.findItemById(itemId).el.querySelector(`button[data-tool="${t}"]`).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, [id, name]);
  await app.page.mouse.click(p.x, p.y);
}

async function engage(app, id) {
  assert.ok(await engageSchematic(app, id), 'the box engages');
}

describe('the schematic box', { timeout: 240000 }, () => {
  const s = useCanvasApp();
  let id;
  let saved;

  it('"sch" + Ctrl+Enter, engage, place, wire, edit a value, undo and redo it', async () => {
    const { app } = s;
    await app.page.mouse.click(300, 260);
    await app.page.keyboard.type('sch');
    await chord(app, 'Enter');
    await waitFor(async () => Boolean(await boxId(app)), 'the schematic box');
    id = await boxId(app);
    await engage(app, id);

    // vcc at (100, 40); R1 and R2 turned upright at (100, 80) and (100, 140); ground at (100, 180)
    await tool(app, id, 'vcc');
    await clickScene(app, id, 100, 40);
    await tool(app, id, 'resistor');
    await clickScene(app, id, 100, 80);
    await app.page.keyboard.press('r');
    await clickScene(app, id, 100, 140);
    await app.page.keyboard.press('r');
    await tool(app, id, 'ground');
    await clickScene(app, id, 100, 180);
    const placed = await parts(app, id);
    assert.deepEqual(placed.map((c) => [c.kind, c.refdes, c.x, c.y, c.rotation]), [
      ['vcc', '#PWR01', 100, 40, 0], ['resistor', 'R1', 100, 80, 90], ['resistor', 'R2', 100, 140, 90], ['ground', '#PWR02', 100, 180, 0],
    ]);

    await tool(app, id, 'wire');
    for (const [a, b] of [[40, 60], [100, 120], [160, 180]]) {
      await clickScene(app, id, 100, a);
      await clickScene(app, id, 100, b);
    }
    const nets = await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).schematic.computeNets().nets
      .map((n) => [n.name, n.pins.length]), id);
    assert.equal(nets.length, 3);
    assert.deepEqual(nets.map((n) => n[1]).sort(), [2, 2, 2]);
    assert.ok(nets.some((n) => n[0] === '+5V') && nets.some((n) => n[0] === 'GND'));

    await tool(app, id, 'select');
    await clickScene(app, id, 104, 80, { count: 2 });
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.sch-editor'))), 'the value editor');
    await app.page.keyboard.type('10k');
    await app.page.keyboard.press('Enter');
    const r1 = async () => (await parts(app, id)).find((c) => c.refdes === 'R1').value;
    assert.equal(await r1(), '10k');

    await chord(app, 'z');
    await idle(app);
    assert.equal(await r1(), '1k');
    await chord(app, 'y');
    await idle(app);
    assert.equal(await r1(), '10k');
    saved = await scene(app, id);
  });

  it('the scene survives a restart of the page', async () => {
    const { app } = s;
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await reload(app);
    await waitFor(async () => (await boxId(app)) === id, 'the reloaded box');
    assert.equal(await scene(app, id), saved);
  });

  it('a library dropped on the engaged box offers its transistor as an npn\'s Model', async () => {
    const { app } = s;
    await engage(app, id);
    const source = await app.evaluate(() => {
      const api = window.Vantrel.api;
      const sep = api.getPathSep();
      const dir = `${api.getVantrelPath()}${sep}incoming`;
      api.ensureDir(dir);
      api.writeFile(`${dir}${sep}models.lib`, '* test parts\n.model QTEST1 NPN(IS=1e-14 BF=150)\n', 'utf8');
      window.__toasts = [];
      const show = window.Vantrel.showToast;
      window.Vantrel.showToast = (message, options) => {
        window.__toasts.push(message);
        return show(message, options);
      };
      return `${dir}${sep}models.lib`;
    });
    // the page's drop handler hands the dropped paths on
    await app.evaluate((p) => window.Vantrel.importDroppedPaths([p], null, 400, 300), source);
    assert.deepEqual(await app.evaluate(() => window.__toasts), ['Imported models.lib into the parts library.']);
    await tool(app, id, 'npn');
    await clickScene(app, id, 300, 100);
    const options = await app.evaluate((itemId) => {
      const box = window.Vantrel.findItemById(itemId);
      const body = document.createElement('div');
      window.Vantrel.schematicSections[0].build(box, body);
      return Array.from(body.querySelectorAll('.sch-model-select option'), (o) => o.value);
    }, id);
    assert.ok(options.includes('QTEST1'), options.join(','));
    assert.equal(await app.evaluate(() => window.Vantrel.state.selectableItems.filter((x) => x.type === 'file').length), 0);
  });
});
