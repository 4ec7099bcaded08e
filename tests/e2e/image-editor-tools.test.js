'use strict';
// The image editor's tools in the real window with the real mouse and keys, on a 400 x 300
// picture (white, a red 100 x 100 square at (50, 50), a blue one at (250, 150)): wand, Shift
// and Alt rectangles, Delete written back to the page's side file; cutting to a layer, moving
// it, undo; the selection commands, lasso and Hand; quarter turns, a turned selection, and a
// square crop with Enter.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { waitFor } = require('./helpers/app');
const { useCanvasApp, chord, centreOf, menuClick, mouseDrag } = require('./helpers/canvas');

const toasts = (app) => app.evaluate(() => Array.from(document.querySelectorAll('#toast-stack .toast')).map((t) => t.textContent));
const waitToast = (app, text) => waitFor(async () => (await toasts(app)).some((t) => t.includes(text)), 8000, `the toast "${text}"`);

// A squares picture placed on the page at (x, 120).
const makeItem = (app, x) => app.evaluate((px) => {
  const C = window.Vantrel;
  const canvas = document.createElement('canvas');
  canvas.width = 400;
  canvas.height = 300;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, 400, 300);
  ctx.fillStyle = '#ff0000';
  ctx.fillRect(50, 50, 100, 100);
  ctx.fillStyle = '#0000ff';
  ctx.fillRect(250, 150, 100, 100);
  const item = C.createPastedImage(canvas.toDataURL('image/png'), 400, 300, px, 120, 200, 150);
  item.name = 'squares.png';
  return item.id;
}, x);

// The pixels of a PNG (base64) or of an item's picture at the given points.
const pixelsOf = (app, src, points) => app.evaluate(async (s, pts) => {
  const img = new Image();
  await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = reject; img.src = s; });
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const ctx = c.getContext('2d');
  ctx.drawImage(img, 0, 0);
  return pts.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data));
}, src, points);

const itemSrc = (app, id) => app.evaluate((i) => window.Vantrel.findItemById(i).imgEl.src, id);

async function openFromMenu(app, id) {
  await app.evaluate(() => window.Vantrel.imageEditor.close());
  await waitFor(() => app.evaluate((i) => window.Vantrel.findItemById(i).imgEl.complete, id), 3000, 'decode');
  const at = await centreOf(app, id);
  await app.page.mouse.click(at.x, at.y);
  await app.page.mouse.click(at.x, at.y, { button: 'right' });
  await menuClick(app, 'Edit Image');
  await waitFor(() => app.evaluate(() => {
    const ed = window.Vantrel.imageEditor.current();
    return Boolean(ed && ed.rendered);
  }), 8000, 'the editor');
}

// Screen point of an image point in the open editor.
const at = (app, ix, iy) => app.evaluate((x, y) => {
  const C = window.Vantrel;
  const ed = C.imageEditor.current();
  const vp = ed.ui.viewport;
  const r = vp.getBoundingClientRect();
  const l = C.imageEditorView.layout(ed, vp.clientWidth, vp.clientHeight, ed.width, ed.height);
  return { x: r.left + l.ox + x * l.scale, y: r.top + l.oy + y * l.scale };
}, ix, iy);

async function tool(app, key) {
  const p = await app.evaluate((k) => {
    const b = document.querySelector(`#image-editor .ie-toolbar [data-tool="${k}"]`);
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, disabled: b.disabled };
  }, key);
  assert.equal(p.disabled, false, `${key} is enabled`);
  await app.page.mouse.click(p.x, p.y);
}

async function clickImage(app, ix, iy) {
  const p = await at(app, ix, iy);
  await app.page.mouse.click(p.x, p.y);
}

async function dragImage(app, from, to, keys = []) {
  const kb = app.page.keyboard;
  for (const k of keys) await kb.down(k);
  await mouseDrag(app, await at(app, ...from), await at(app, ...to));
  for (const k of keys.slice().reverse()) await kb.up(k);
}

const readout = (app) => app.evaluate(() => document.querySelector('#image-editor .ie-size-readout').textContent);
const waitReadout = (app, text) => waitFor(async () => (await readout(app)) === text, 3000, `the read-out "${text}"`);
const record = (app) => app.evaluate(() => {
  const ed = window.Vantrel.imageEditor.current();
  const b = (k) => document.querySelector(`#image-editor .ie-toolbar [data-tool="${k}"]`);
  return {
    tool: ed.tool,
    sel: ed.selection && { ...ed.selection },
    masked: Boolean(ed.selectionMask),
    growDisabled: b('grow').disabled,
    layers: document.querySelector('#image-editor .ie-layers-title').textContent,
    rows: Array.from(document.querySelectorAll('#image-editor .ie-layer-name')).map((e) => e.textContent),
    size: [ed.width, ed.height],
  };
});
// The editor's composite at image points.
const composite = (app, points) => app.evaluate((pts) => {
  const C = window.Vantrel;
  const c = C.imageEditorLayers.composite(C.imageEditor.current());
  const ctx = c.getContext('2d');
  return pts.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data));
}, points);

const RED = [255, 0, 0, 255];
const BLUE = [0, 0, 255, 255];
const WHITE = [255, 255, 255, 255];

describe('image editor tools', () => {
  const s = useCanvasApp();

  it('wand, Shift add, Alt subtract, and Delete written to the side file', async () => {
    const { app } = s;
    const id = await makeItem(app, 120);
    await openFromMenu(app, id);
    await tool(app, 'wand');
    await clickImage(app, 100, 100);
    await waitReadout(app, '100 \u00d7 100 px selection');
    assert.equal(await app.evaluate(() => document.querySelector('#image-editor .ie-sampled-value').textContent), '#FF0000');
    await tool(app, 'select');
    await dragImage(app, [240, 140], [360, 260], ['Shift']);
    await waitReadout(app, '310 \u00d7 210 px selection');
    const added = await record(app);
    assert.deepEqual([added.sel, added.masked], [{ x: 50, y: 50, w: 310, h: 210 }, true]);
    await dragImage(app, [-6, -6], [406, 306], ['Alt']);
    await waitToast(app, 'Selection emptied');
    assert.equal((await record(app)).sel, null);
    // Wand on red, Delete, Ctrl+Enter, save: the side file lost the red square only.
    await tool(app, 'wand');
    await clickImage(app, 100, 100);
    await waitReadout(app, '100 \u00d7 100 px selection');
    await app.page.keyboard.press('Delete');
    assert.equal((await record(app)).sel, null);
    await chord(app, 'Enter');
    await waitFor(() => app.evaluate(() => !window.Vantrel.imageEditor.isOpen()), 3000, 'the editor to close');
    await waitFor(async () => (await pixelsOf(app, await itemSrc(app, id), [[100, 100]]))[0][3] === 0, 5000, 'the item updated');
    const dir = await app.evaluate(async () => {
      const C = window.Vantrel;
      await C.savePage(C.state.currentPageNumber);
      return C.getPageDir(C.state.currentPageNumber);
    });
    const file = fs.readFileSync(path.join(dir, `${id}.png`)).toString('base64');
    const [hole, blue] = await pixelsOf(app, `data:image/png;base64,${file}`, [[100, 100], [300, 200]]);
    assert.equal(hole[3], 0);
    assert.deepEqual(blue, BLUE);
  });

  it('cut to a layer, move it, undo and redo, then write it back', async () => {
    const { app } = s;
    const id = await makeItem(app, 420);
    await openFromMenu(app, id);
    await tool(app, 'wand');
    await clickImage(app, 100, 100);
    await waitReadout(app, '100 \u00d7 100 px selection');
    await tool(app, 'cut');
    let r = await record(app);
    assert.deepEqual([r.layers, r.rows[0]], ['Layers (2/5)', '* Cut']);
    await tool(app, 'move');
    await dragImage(app, [100, 100], [160, 100]);
    r = await record(app);
    assert.deepEqual(r.sel, { x: 110, y: 50, w: 100, h: 100 });
    assert.deepEqual(await composite(app, [[200, 100], [60, 100]]), [RED, [0, 0, 0, 0]]);
    await chord(app, 'z');
    assert.deepEqual(await composite(app, [[200, 100], [60, 100]]), [WHITE, RED]);
    await chord(app, 'y');
    await chord(app, 'Enter');
    await waitFor(() => app.evaluate(() => !window.Vantrel.imageEditor.isOpen()), 3000, 'the editor to close');
    await waitFor(async () => {
      const [moved, hole] = await pixelsOf(app, await itemSrc(app, id), [[200, 100], [60, 100]]);
      return moved.join() === RED.join() && hole[3] === 0;
    }, 5000, 'the moved square on the page');
  });

  it('selection commands, lasso and the Hand', async () => {
    const { app } = s;
    const id = await makeItem(app, 720);
    await openFromMenu(app, id);
    await tool(app, 'all');
    await waitReadout(app, '400 \u00d7 300 px selection');
    await tool(app, 'none');
    assert.equal((await record(app)).sel, null);
    await tool(app, 'content');
    await waitReadout(app, '400 \u00d7 300 px selection');
    await tool(app, 'wand');
    await clickImage(app, 100, 100);
    await tool(app, 'grow');
    await waitReadout(app, '102 \u00d7 102 px selection');
    await tool(app, 'shrink');
    await waitReadout(app, '100 \u00d7 100 px selection');
    await tool(app, 'eat');
    await waitToast(app, 'Ate 396 edge pixels');
    assert.deepEqual(await composite(app, [[50, 100], [51, 100]]), [[0, 0, 0, 0], RED]);
    // Add+ armed: a second wand click adds the blue square; Sub- takes it away again.
    await tool(app, 'add');
    await clickImage(app, 300, 200);
    await waitReadout(app, '300 \u00d7 200 px selection');
    await tool(app, 'subtract');
    await clickImage(app, 300, 200);
    await waitReadout(app, '100 \u00d7 100 px selection');
    await tool(app, 'subtract');
    // A lasso triangle, then Inv inside its box.
    await tool(app, 'lasso');
    const m = app.page.mouse;
    const pts = [[200, 20], [380, 20], [380, 120]];
    const first = await at(app, ...pts[0]);
    await m.move(first.x, first.y);
    await m.down();
    for (const p of pts.slice(1).concat([pts[0]])) {
      const q = await at(app, ...p);
      await m.move(q.x, q.y, { steps: 6 });
    }
    await m.up();
    const inMask = (x, y) => app.evaluate((px, py) => {
      const C = window.Vantrel;
      const ed = C.imageEditor.current();
      return C.imageEditorSelection.isPixelSelected(ed.selection, ed.selectionMask, px, py);
    }, x, y);
    assert.deepEqual([await inMask(370, 30), await inMask(210, 110)], [true, false]);
    await tool(app, 'inv');
    assert.deepEqual([await inMask(370, 30), await inMask(210, 110)], [false, true]);
    // The Hand drags the view.
    await tool(app, 'hand');
    const before = await at(app, 0, 0);
    await dragImage(app, [200, 150], [230, 170]);
    const after = await at(app, 0, 0);
    assert.ok(after.x > before.x + 20 && after.y > before.y + 10, `panned ${JSON.stringify([before, after])}`);
    await app.page.keyboard.press('Escape');
    await app.page.keyboard.press('Escape');
    await waitFor(() => app.evaluate(() => !window.Vantrel.imageEditor.isOpen()), 3000, 'the editor to close');
  });

  it('quarter turns, a turned selection, and a square crop', async () => {
    const { app } = s;
    const id = await makeItem(app, 1020);
    await openFromMenu(app, id);
    await tool(app, 'rotate-cw');
    await waitReadout(app, '300 \u00d7 400 px');
    await tool(app, 'rotate-ccw');
    await waitReadout(app, '400 \u00d7 300 px');
    await tool(app, 'flip-h');
    assert.deepEqual(await composite(app, [[300, 100], [100, 200]]), [RED, BLUE]);
    await tool(app, 'flip-v');
    assert.deepEqual(await composite(app, [[300, 200], [100, 100]]), [RED, BLUE]);
    // A rectangle turned by its grip about 3 degrees: no mask remains.
    await tool(app, 'select');
    await dragImage(app, [20, 60], [180, 220]);
    await waitReadout(app, '160 \u00d7 160 px selection');
    const grip = await app.evaluate(() => {
      const C = window.Vantrel;
      const ed = C.imageEditor.current();
      const vp = ed.ui.viewport.getBoundingClientRect();
      const l = C.imageEditorView.layout(ed, ed.ui.viewport.clientWidth, ed.ui.viewport.clientHeight, ed.width, ed.height);
      const s = ed.selection;
      const r = { x: l.ox + s.x * l.scale, y: l.oy + s.y * l.scale, w: s.w * l.scale, h: s.h * l.scale };
      const g = C.imageEditorView.handlePoints(r).grip;
      return { x: vp.left + g.x, y: vp.top + g.y, cx: vp.left + r.x + r.w / 2, cy: vp.top + r.y + r.h / 2 };
    });
    const radius = grip.cy - grip.y;
    const rad = ((-90 + 3) * Math.PI) / 180;
    await mouseDrag(app, grip, { x: grip.cx + radius * Math.cos(rad), y: grip.cy + radius * Math.sin(rad) });
    const turned = await record(app);
    assert.equal(turned.masked, false);
    assert.equal(turned.growDisabled, true);
    assert.ok(turned.sel.w > 165 && turned.sel.w < 180, `turned box ${JSON.stringify(turned.sel)}`);
    // Crop: Escape returns to Select without cropping; then a Shift square applied with Enter.
    await tool(app, 'crop');
    await app.page.keyboard.press('Escape');
    assert.deepEqual([(await record(app)).tool, (await record(app)).size], ['select', [400, 300]]);
    await tool(app, 'crop');
    await dragImage(app, [400, 300], [300, 250]);
    await waitReadout(app, '300 \u00d7 250 px crop');
    await dragImage(app, [350, 50], [250, 120], ['Shift']);
    await waitReadout(app, '100 \u00d7 100 px crop');
    await app.page.keyboard.press('Enter');
    await waitReadout(app, '100 \u00d7 100 px crop');
    assert.deepEqual((await record(app)).size, [100, 100]);
    await app.page.keyboard.press('Escape');
    await app.page.keyboard.press('Escape');
    await waitFor(() => app.evaluate(() => !window.Vantrel.imageEditor.isOpen()), 3000, 'the editor to close');
  });
});
