'use strict';
// The CAD box in the real window with the real mouse and keys: "draft" + Ctrl+Enter fills the
// view with a CAD box, frame and title block on, the pane on the right; engaged, the Rect tool
// draws a rectangle with a drag; Ctrl+Z removes it and Ctrl+Y brings it back (one
// `cad2dAddObject`); Escape releases the box; saved and reloaded, page.json holds it. The
// vendored physics engine loads and runs in the sandbox, and "stock" makes a solid plate with
// its volume and mass from the vendored solid engine.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, reload, chord, mouseDrag, idle } = require('./helpers/canvas');

async function waitFor(fn, what) {
  const until = Date.now() + 10000;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const cads = (app) => app.evaluate(() => window.Vantrel.state.selectableItems.filter((it) => it.type === 'cad2d')
  .map((it) => ({ id: it.id, x: it.x, y: it.y, w: it.w, h: it.h, objects: it.state.objects.length })));
const rectOf = (app, sel) => app.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
}, sel);

describe('the CAD box', { timeout: 180000 }, () => {
  const s = useCanvasApp();
  let cadId;

  it('"draft" + Ctrl+Enter fills the view; a dragged Rect is one record; undo, redo, Escape', async () => {
    const { app } = s;
    await app.page.mouse.click(300, 260);
    await app.page.keyboard.type('draft');
    await chord(app, 'Enter');
    await waitFor(async () => (await cads(app)).length === 1, 'the CAD box');
    const [box] = await cads(app);
    cadId = box.id;
    const view = await app.evaluate(() => ({ w: window.innerWidth, h: window.innerHeight }));
    assert.ok(box.w >= 1070 && box.h >= 662, `${box.w} x ${box.h}`);
    const shown = await app.evaluate((id) => {
      const it = window.Vantrel.findItemById(id);
      const pane = it.el.querySelector('.cad2d-pane').getBoundingClientRect();
      const canvas = it.el.querySelector('.cad2d-canvas').getBoundingClientRect();
      return { frame: Boolean(it.el.querySelector('.cad2d-frame')), title: Boolean(it.el.querySelector('.cad2d-title-block')),
        paneRight: pane.left >= canvas.right - 1, tb: it.state.titleBlock.enabled };
    }, cadId);
    assert.deepEqual(shown, { frame: true, title: true, paneRight: true, tb: true });
    assert.ok(view.w > 0);

    // Select, then engage with a second click on the sheet.
    const canvas = await rectOf(app, `[data-item-id="${cadId}"] .cad2d-canvas`);
    const mid = { x: canvas.x + canvas.w / 2, y: canvas.y + canvas.h / 2 };
    await app.page.mouse.click(mid.x, mid.y);
    await app.page.mouse.click(mid.x, mid.y);
    assert.equal(await app.evaluate((id) => window.Vantrel.isDuzurIzuEngaged(window.Vantrel.findItemById(id).el), cadId), true);

    const tool = await rectOf(app, `[data-item-id="${cadId}"] .cad2d-tool-rect`);
    await app.page.mouse.click(tool.x + tool.w / 2, tool.y + tool.h / 2);
    const before = await app.evaluate(() => window.Vantrel.state.undoStack.length);
    await mouseDrag(app, { x: mid.x - 80, y: mid.y - 50 }, { x: mid.x + 60, y: mid.y + 40 });
    const added = await app.evaluate((n) => window.Vantrel.state.undoStack.slice(n).map((r) => r.type), before);
    assert.deepEqual(added, ['cad2dAddObject']);
    const rect = await app.evaluate((id) => window.Vantrel.findItemById(id).state.objects[0], cadId);
    assert.equal(rect.kind, 'rect');
    assert.ok(rect.w > 0 && rect.h > 0);

    await chord(app, 'z');
    await idle(app);
    assert.equal((await cads(app))[0].objects, 0);
    await chord(app, 'y');
    await idle(app);
    assert.equal((await cads(app))[0].objects, 1);
    assert.equal(await app.evaluate((id) => window.Vantrel.findItemById(id).el.querySelectorAll('.cad2d-obj').length, cadId), 1);

    await app.page.keyboard.press('Escape');
    assert.equal(await app.evaluate((id) => window.Vantrel.isDuzurIzuEngaged(window.Vantrel.findItemById(id).el), cadId), false);
  });

  it('saved and reloaded: page.json holds the box, its paper and the one rect', async () => {
    const { app, home } = s;
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    const dir = await app.evaluate(() => window.Vantrel.state.currentPageNumber);
    const files = [];
    const walk = (d) => fs.readdirSync(d, { withFileTypes: true }).forEach((e) => {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name === 'page.json') files.push(p);
    });
    walk(home);
    const text = files.map((f) => fs.readFileSync(f, 'utf8')).find((t) => t.includes('"cad2d"'));
    assert.ok(text, `a page.json with the box (page ${dir})`);
    const entry = JSON.parse(text).items.find((e) => e.type === 'cad2d');
    assert.equal(entry.paperSize, 'ansi_b');
    assert.deepEqual(entry.objects.map((o) => o.kind), ['rect']);

    await reload(app);
    await waitFor(async () => (await cads(app)).length === 1, 'the reloaded box');
    const [box] = await cads(app);
    assert.equal(box.id, cadId);
    assert.equal(box.objects, 1);
    assert.equal(await app.evaluate((id) => window.Vantrel.findItemById(id).el.querySelectorAll('.cad2d-obj').length, cadId), 1);
  });

  it('sandbox physics loads its engine and runs; "stock" + Ctrl+Enter shows a solid plate', async () => {
    const { app } = s;
    const state = await app.evaluate(async (id) => {
      const C = window.Vantrel;
      const item = C.findItemById(id);
      await C.cad2dPhysics.start(item, { gx: 0, gy: 400, clock: 'manual' });
      C.cad2dPhysics.step(item, 30);
      const bodies = C.cad2dPhysics.getBodyState(item);
      C.cad2dPhysics.stop(item);
      return { n: bodies.length, vy: bodies[0].vy, running: C.cad2dPhysics.isRunning(item), edits: item.state.objects.length };
    }, cadId);
    assert.equal(state.n, 1);
    assert.ok(state.vy > 0, 'falling down the sheet');
    assert.deepEqual([state.running, state.edits], [false, 1]);

    await app.evaluate(() => window.Vantrel.clearActiveDuzurIzu('test'));
    await app.page.mouse.click(60, 700);
    await app.page.keyboard.type('stock');
    await chord(app, 'Enter');
    await waitFor(() => app.evaluate(() => {
      const el = document.querySelector('.stock-readout');
      return Boolean(el && /mm3|unavailable/.test(el.textContent));
    }), 'the stock solid');
    const text = await app.evaluate(() => document.querySelector('.stock-readout').textContent);
    assert.match(text, /Volume 50000 mm3 {2}Mass 0\.3925 kg/);
    assert.equal(await app.evaluate(() => document.querySelectorAll('.stock-view').length), 3);
  });
});
