'use strict';
// The forge in the real window with the real mouse and keys: "forge" typed and confirmed with
// Ctrl+Enter; Paint, Background, 64; a stroke dragged across the right edge of the middle cell
// of the 3 x 3 preview comes back at the tile's left edge, Ctrl+Z takes it away and Ctrl+Y
// brings it back; "Brick" installed into the backgrounds art (64 x 64, a tile), listed by the
// background picker, and installed again over its own file; the painted tile back after a
// save and a restart; then a procedural 128b frame baked at 2x into the frames art. Also the
// bake scaling's hard pixel edges on the real canvas.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, chord, idle, centreOfSelector: centre, watchToasts, restart } = require('./helpers/canvas');
const { waitFor } = require('./helpers/app');
const { readPixelsInPage } = require('./helpers/pictures');

const forgeId = (app) => app.evaluate(() => {
  const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'forge');
  return it ? it.id : null;
});

async function clickAt(app, selector) {
  const at = await waitFor(() => centre(app, selector), 5000, selector);
  await app.page.mouse.click(at.x, at.y);
}

// Clicks on a label of the tool bar: select, then engage the box so presses reach its
// controls (Escape releases it again).
async function engage(app) {
  const at = await waitFor(() => centre(app, '.fg-item .fg-row-source .fg-label'), 5000, 'the forge');
  await app.page.mouse.click(at.x, at.y);
  if (!(await app.evaluate(() => Boolean(window.Vantrel.activeDuzurIzu)))) await app.page.mouse.click(at.x, at.y);
  await waitFor(() => app.evaluate(() => Boolean(window.Vantrel.activeDuzurIzu)), 5000, 'the forge to engage');
}

// A click in the name field, its text selected with Shift+Home, then typed over.
async function typeName(app, text) {
  await clickAt(app, '.fg-item .fg-name');
  const kb = app.page.keyboard;
  await kb.press('End');
  await kb.down('Shift');
  await kb.press('Home');
  await kb.up('Shift');
  if (text) await kb.type(text);
  else await kb.press('Delete');
}

const choose = (app, row, value) => clickAt(app, `.fg-item .fg-row-${row} [data-value="${value}"]`);

// The item's stored bitmap: its size, and for each asked column whether rows 28..36 hold the
// brush colour (#1a1a1a; the frame art the bitmap was seeded with is lighter).
async function painted(app, columns) {
  const url = await app.evaluate(() => {
    const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'forge');
    return it ? it.paintDataUrl : null;
  });
  if (!url) return null;
  const rows = [28, 29, 30, 31, 32, 33, 34, 35, 36];
  const points = columns.flatMap((x) => rows.map((y) => [x, y]));
  const read = await app.evaluate(readPixelsInPage, url, points);
  const brush = (p) => p[3] > 200 && p[0] < 40 && p[1] < 40 && p[2] < 40;
  const dark = columns.map((x, i) => read.rgba.slice(i * rows.length, (i + 1) * rows.length).some(brush));
  return { w: read.w, h: read.h, dark };
}

const pngSize = (file) => {
  const b = fs.readFileSync(file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
};

describe('the forge', { timeout: 240000 }, () => {
  const s = useCanvasApp();

  it('paints a seamless tile, installs it as "Brick", and installs it again in place', async () => {
    const { app } = s;
    await watchToasts(app);
    await app.page.mouse.click(300, 260);
    await app.page.keyboard.type('forge');
    await chord(app, 'Enter');
    const id = await waitFor(() => forgeId(app), 10000, 'the forge');
    const size = await app.evaluate((i) => { const it = window.Vantrel.findItemById(i); return [it.w, it.h]; }, id);
    assert.ok(size[0] >= 320 && size[1] >= 360, JSON.stringify(size));

    await engage(app);
    await choose(app, 'source', 'paint');
    await choose(app, 'target', 'background');
    await choose(app, 'size', '64');
    const state = await app.evaluate((i) => {
      const it = window.Vantrel.findItemById(i);
      return { mode: it.mode, target: it.target, size: it.sizePreset, active: [...it.el.querySelectorAll('.fg-choice.active')].map((b) => b.textContent) };
    }, id);
    assert.deepEqual(state, { mode: 'paint', target: 'background', size: '64', active: ['Paint', 'Background', '64', '1x'] });
    const before = await waitFor(() => painted(app, [0, 32, 63]), 5000, 'the seeded bitmap');
    assert.deepEqual(before, { w: 64, h: 64, dark: [false, false, false] });

    // From 80 % of the middle cell to 20 % into the next: bitmap columns 51..63, then 0..13.
    const r = await app.evaluate(() => {
      const b = document.querySelector('.fg-item .fg-canvas').getBoundingClientRect();
      return { left: b.left, top: b.top, w: b.width, h: b.height };
    });
    const cw = r.w / 3;
    const y = r.top + r.h / 3 + r.h / 6;
    const m = app.page.mouse;
    await m.move(r.left + cw + 0.8 * cw, y);
    await m.down();
    await m.move(r.left + 2 * cw + 0.2 * cw, y, { steps: 12 });
    await m.up();
    await idle(app);
    const after = await painted(app, [0, 12, 32, 63]);
    assert.deepEqual(after, { w: 64, h: 64, dark: [true, true, false, true] });

    await chord(app, 'z');
    await idle(app);
    await waitFor(async () => (await painted(app, [0, 63])).dark.every((d) => !d), 5000, 'the stroke undone');
    await chord(app, 'y');
    await idle(app);
    await waitFor(async () => (await painted(app, [0, 63])).dark.every(Boolean), 5000, 'the stroke redone');

    // "Brick", Install.
    await typeName(app, 'Brick');
    await app.page.keyboard.press('Tab');
    await clickAt(app, '.fg-item .fg-install');
    await waitFor(() => app.evaluate(() => window.__toasts.some((t) => t.message === 'Installed "Brick"')), 10000, 'the toast');
    const dataDir = await app.evaluate(() => window.Vantrel.state.vantrelPath);
    assert.equal(dataDir, path.join(s.home, 'Documents', 'VantrelFiles'));
    const dir = path.join(dataDir, 'art', 'backgrounds');
    assert.deepEqual(pngSize(path.join(dir, 'Brick.png')), [64, 64]);
    assert.equal(JSON.parse(fs.readFileSync(path.join(dir, 'Brick.json'), 'utf8')).tile, true);

    const listed = await app.evaluate(async () => {
      window.Vantrel.backgroundPicker.open(() => {});
      const until = Date.now() + 5000;
      while (!document.querySelector('.skin-picker [data-skin-id]') && Date.now() < until) await new Promise((res) => setTimeout(res, 50));
      return [...document.querySelectorAll('.skin-picker [data-skin-id]')].map((t) => t.dataset.skinId);
    });
    assert.ok(listed.some((x) => /(^|\/)Brick$/.test(x)), JSON.stringify(listed));
    await app.page.keyboard.press('Escape');
    await app.evaluate(() => window.Vantrel.backgroundPicker.close());
    await engage(app);

    const firstTime = fs.statSync(path.join(dir, 'Brick.png')).mtimeMs;
    await new Promise((res) => setTimeout(res, 30));
    await app.evaluate(() => { window.__toasts = []; });
    await clickAt(app, '.fg-item .fg-install');
    await waitFor(() => app.evaluate(() => window.__toasts.some((t) => t.message === 'Installed "Brick"')), 10000, 'the second toast');
    assert.equal(fs.existsSync(path.join(dir, 'Brick-2.png')), false);
    assert.ok(fs.statSync(path.join(dir, 'Brick.png')).mtimeMs > firstTime);
  });

  it('brings the painted tile back after a save and a restart, then bakes a 2x frame', async () => {
    const app = await restart(s);
    await waitFor(() => forgeId(app), 15000, 'the forge after the restart');
    const back = await painted(app, [0, 32, 63]);
    assert.deepEqual(back, { w: 64, h: 64, dark: [true, false, true] });
    await watchToasts(app);

    await engage(app);
    await choose(app, 'source', 'procedural');
    await choose(app, 'target', 'frame');
    await choose(app, 'size', '128b');
    await choose(app, 'bake', '2');
    await typeName(app, '');
    await app.page.keyboard.press('Tab');
    assert.equal(await app.evaluate(() => document.querySelector('.fg-item .fg-name').value), 'Geometric');
    await clickAt(app, '.fg-item .fg-install');
    await waitFor(() => app.evaluate(() => window.__toasts.some((t) => t.message === 'Installed "Geometric"')), 10000, 'the frame toast');
    const dataDir = await app.evaluate(() => window.Vantrel.state.vantrelPath);
    const png = path.join(dataDir, 'art', 'frames', 'simple', 'Geometric.png');
    assert.deepEqual(pngSize(png), [256, 256]);
    const side = JSON.parse(fs.readFileSync(png.replace(/\.png$/, '.json'), 'utf8'));
    assert.equal(side.slice, 48);
    assert.equal(side.recipe.family, 'geometric');

    // The bake's nearest-neighbour scaling on the real canvas: 48 x 48 by 3 keeps hard edges
    // (a one-pixel white column becomes exactly three); a scale of 4 is treated as 1.
    const urls = await app.evaluate(() => {
      const src = document.createElement('canvas');
      src.width = 48;
      src.height = 48;
      const ctx = src.getContext('2d');
      ctx.fillStyle = '#000';
      ctx.fillRect(0, 0, 48, 48);
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, 1, 48);
      const P = window.Vantrel.forgePaint;
      return [P.scaleCanvas(src, 3), P.scaleCanvas(src, 4)];
    });
    const three = await app.evaluate(readPixelsInPage, urls[0], [0, 1, 2, 3, 4].map((x) => [x, 70]));
    assert.deepEqual([three.w, three.h, three.rgba.map((p) => p[0])], [144, 144, [255, 255, 255, 0, 0]]);
    const four = await app.evaluate(readPixelsInPage, urls[1], [[0, 0]]);
    assert.deepEqual([four.w, four.h], [48, 48]);
  });
});
