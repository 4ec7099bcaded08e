'use strict';
// Image items in the real window: a picture made by the page's own canvas is shown, its menu
// sets its actual aspect and size with the real mouse, a handle drag keeps its aspect, the
// engine's decoder answers the size probe (an SVG with only a view box too), and after a save
// and a reload the picture comes back from its side file with the same geometry.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, reload, mouseDrag, centreOf, idle, menuClick } = require('./helpers/canvas');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

describe('image items', () => {
  const s = useCanvasApp();
  let id;

  it('shows a picture; the menu sets its actual aspect and size', async () => {
    const { app } = s;
    id = await app.evaluate(() => {
      const C = window.Vantrel;
      const canvas = document.createElement('canvas');
      canvas.width = 64;
      canvas.height = 32;
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#c03030';
      ctx.fillRect(0, 0, 64, 32);
      const item = C.createPastedImage(canvas.toDataURL('image/png'), 64, 32, 200, 150, 100, 100);
      return item.id;
    });
    await waitFor(() => app.evaluate((i) => window.Vantrel.findItemById(i).imgEl.complete, id), 3000, 'decode');
    const at = await centreOf(app, id);
    await app.page.mouse.click(at.x, at.y);
    await app.page.mouse.click(at.x, at.y, { button: 'right' });
    await menuClick(app, 'Set Actual Aspect Ratio');
    const geo = () => app.evaluate((i) => {
      const it = window.Vantrel.findItemById(i);
      return [it.x, it.y, it.w, it.h];
    }, id);
    assert.deepEqual(await geo(), [200, 150, 200, 100]);
    const at2 = await centreOf(app, id);
    await app.page.mouse.click(at2.x, at2.y, { button: 'right' });
    await menuClick(app, 'Set Actual Size');
    assert.deepEqual(await geo(), [200, 150, 64, 32]);
  });

  it('keeps its aspect when a corner is dragged', async () => {
    const { app } = s;
    const grip = await app.evaluate((i) => {
      const r = window.Vantrel.findItemById(i).el.querySelector('.rh-se').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, id);
    await mouseDrag(app, grip, { x: grip.x + 64, y: grip.y + 8 });
    await idle(app);
    const [w, h] = await app.evaluate((i) => {
      const it = window.Vantrel.findItemById(i);
      return [it.w, it.h];
    }, id);
    assert.ok(w > 64, `grew: ${w}x${h}`);
    assert.ok(Math.abs(w / h - 2) < 0.1, `aspect kept: ${w}x${h}`);
  });

  it('the engine answers the size probe, an SVG view box too', async () => {
    const { app } = s;
    const sizes = await app.evaluate(async () => {
      const probe = (u) => new Promise((r) => window.Vantrel.images.probeImageDims(u, r));
      const svg = (body) => `data:image/svg+xml;base64,${btoa(body)}`;
      return [
        await probe(svg('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"><rect width="200" height="100"/></svg>')),
        await probe(svg('<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20"></svg>')),
        await probe('data:image/png;base64,bm90IGEgcGljdHVyZQ=='),
      ];
    });
    assert.deepEqual(sizes, [{ w: 512, h: 256 }, { w: 30, h: 20 }, null]);
  });

  it('after a save and a reload the picture is back from its side file', async () => {
    const { app, home } = s;
    const before = await app.evaluate((i) => {
      const it = window.Vantrel.findItemById(i);
      return [it.x, it.y, it.w, it.h];
    }, id);
    const dir = await app.evaluate(async () => {
      const C = window.Vantrel;
      await C.savePage(C.state.currentPageNumber);
      return C.getPageDir(C.state.currentPageNumber);
    });
    assert.ok(dir.startsWith(home), dir);
    assert.ok(fs.existsSync(path.join(dir, `${id}.png`)));
    await reload(app);
    await waitFor(() => app.evaluate((i) => {
      const it = window.Vantrel.findItemById(i);
      return Boolean(it && it.imgEl.complete && it.imgEl.naturalWidth > 0);
    }, id), 5000, 'the picture after reload');
    const after = await app.evaluate((i) => {
      const it = window.Vantrel.findItemById(i);
      return { geo: [it.x, it.y, it.w, it.h], natural: [it.imgEl.naturalWidth, it.imgEl.naturalHeight], file: it.file };
    }, id);
    assert.deepEqual(after.geo, before);
    assert.deepEqual(after.natural, [64, 32]);
    assert.equal(after.file, `${id}.png`);
  });
});
