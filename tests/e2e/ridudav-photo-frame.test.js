'use strict';
// A photo frame in the real window with the real mouse and keys: a Ridudav drawn with the
// shapes tool, a ringed frame photo loaded through the native dialog, "Snap Crop to Content"
// in its Info window, the frame named, put in "Wood" and saved into the data folder's frame
// art where the frame picker lists it; then the top guide dragged on the preview and undone;
// and a second picture dragged in from another program onto the box.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, chord, mouseDrag, idle, menuClick, toClient } = require('./helpers/canvas');
const { waitFor } = require('./helpers/app');
const { waitForDialog, dialogKey, dialogType, xdotool } = require('./helpers/dialogs');
const { paintPng } = require('./helpers/pictures');
const { dragFiles } = require('./helpers/drag-files');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// 200 x 140: a 10-pixel dark backdrop ring, a 12-pixel brown molding, a flat light opening.
const ringed = () => paintPng(200, 140, (x, y) => {
  if (x < 10 || y < 10 || x >= 190 || y >= 130) return [20, 20, 24, 255];
  if (x < 22 || y < 22 || x >= 178 || y >= 118) return [122, 74, 32, 255];
  return [232, 226, 210, 255];
});

const centre = (app, selector) => app.evaluate((sel) => {
  const el = document.querySelector(sel);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, selector);

const photo = (app, id) => app.evaluate((itemId) => {
  const p = window.Vantrel.findItemById(itemId).getPhoto();
  return p ? { src: Boolean(p.src), slice: p.slice, lock: p.lockInsets, insets: p.insets, crop: p.crop } : null;
}, id);

// A point of the photo (source pixels) on the panel's preview canvas.
const onPreview = (app, px, py) => app.evaluate((x, y) => {
  const canvas = document.querySelector('.ps-preview');
  const r = canvas.getBoundingClientRect();
  const s = Math.min(260 / 200, 180 / 140);
  const ox = (260 - 200 * s) / 2;
  const oy = (180 - 140 * s) / 2;
  return { x: r.left + (ox + x * s) * (r.width / 260), y: r.top + (oy + y * s) * (r.height / 180) };
}, px, py);

describe('a photo frame made with the Ridudav', { timeout: 240000 }, () => {
  const s = useCanvasApp();
  let id = null;

  it('draws a Ridudav, loads the photo, snaps, saves the frame and drags a guide', async () => {
    const { app, home } = s;
    const photoPath = path.join(home, 'ringed-frame.png');
    fs.writeFileSync(photoPath, ringed());

    // The shapes tool, the picker's "Ridudav", a 300 x 200 drag.
    const btn = await centre(app, '#btn-shapes');
    await app.page.mouse.click(btn.x, btn.y);
    if (await app.evaluate(() => document.getElementById('shape-picker-popup').hidden)) await app.page.mouse.click(btn.x, btn.y);
    const row = await centre(app, '#shape-picker-popup [data-shape="ridudav"]');
    await app.page.mouse.click(row.x, row.y);
    await waitFor(() => app.evaluate(() => typeof window.Vantrel.createRidudav === 'function'), 10000, 'the Ridudav area');
    const from = await toClient(app, 200, 200);
    await mouseDrag(app, from, { x: from.x + 300, y: from.y + 200 });
    const made = await app.evaluate(() => window.Vantrel.state.selectableItems.filter((it) => it.type === 'ridudav')
      .map((it) => ({ id: it.id, w: it.w, h: it.h })));
    assert.equal(made.length, 1);
    assert.deepEqual([made[0].w, made[0].h], [300, 200]);
    id = made[0].id;

    // "Load Photo..." and the native dialog.
    const load = await app.evaluate((itemId) => {
      const b = window.Vantrel.findItemById(itemId).el.querySelector('.rd-load');
      const r = b.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, text: b.textContent };
    }, id);
    assert.equal(load.text, 'Load Photo...');
    await app.page.mouse.click(load.x, load.y);
    const dlg = await waitForDialog('^Load Photo$', 150);
    await sleep(400);
    dialogKey(dlg, 'ctrl+a');
    dialogType(dlg, photoPath);
    await sleep(300);
    dialogKey(dlg, 'Return');
    if (!(await waitFor(async () => (await photo(app, id)) !== null, 4000, 'the photo').then(() => true, () => false))) {
      const again = xdotool('search', '--onlyvisible', '--name', '^Load Photo$').split('\n').filter(Boolean).pop();
      if (again) dialogKey(again, 'Return');
    }
    await waitFor(async () => { const p = await photo(app, id); return p && p.src; }, 10000, 'the loaded photo');

    // Info from the context menu, then "Snap Crop to Content".
    const at = await app.evaluate((itemId) => {
      const r = window.Vantrel.findItemById(itemId).el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, id);
    const sel = await centre(app, '#btn-tool-select');
    await app.page.mouse.click(sel.x, sel.y);
    await app.page.mouse.click(at.x, at.y);
    await app.page.mouse.click(at.x, at.y, { button: 'right' });
    await menuClick(app, 'Info');
    await waitFor(() => centre(app, '.ps-snap'), 10000, 'the Photo slice panel');
    await app.evaluate(() => window.Vantrel.findItemById && document.querySelector('.ps-snap').scrollIntoView({ block: 'center' }));
    const snap = await centre(app, '.ps-snap');
    await app.page.mouse.click(snap.x, snap.y);
    await waitFor(() => app.evaluate(() => document.querySelector('.ps-slice') && document.querySelector('.ps-slice').value === '12'), 10000, 'the slider at 12');
    assert.equal(await app.evaluate(() => document.querySelector('.ps-lock').checked), true);
    const snapped = await photo(app, id);
    assert.deepEqual(snapped.crop, { x: 10, y: 10, w: 180, h: 120 });

    // The name typed, "Wood" chosen with the keyboard, "Save as Item Frame".
    await app.evaluate(() => document.querySelector('.sl-gen-name').scrollIntoView({ block: 'center' }));
    const nameAt = await centre(app, '.sl-gen-name');
    await app.page.mouse.click(nameAt.x, nameAt.y, { clickCount: 3 });
    await app.page.keyboard.type('Oak');
    await app.page.keyboard.press('Tab');
    assert.equal(await app.evaluate(() => document.activeElement.classList.contains('sl-gen-cat')), true);
    await app.page.keyboard.press('w');
    await waitFor(() => app.evaluate(() => document.querySelector('.sl-gen-cat').value === 'wood'), 3000, 'Wood chosen');
    const saveAt = await centre(app, '.ps-save');
    await app.page.mouse.click(saveAt.x, saveAt.y);
    const dataDir = await app.evaluate(() => window.Vantrel.state.vantrelPath);
    const png = path.join(dataDir, 'art', 'frames', 'wood', 'Oak.png');
    const side = path.join(dataDir, 'art', 'frames', 'wood', 'Oak.json');
    await waitFor(() => fs.existsSync(png) && fs.existsSync(side), 10000, 'the saved frame');
    const bytes = fs.readFileSync(png);
    assert.equal(bytes.readUInt32BE(16), 32);
    assert.equal(bytes.readUInt32BE(20), 32);
    assert.equal(JSON.parse(fs.readFileSync(side, 'utf8')).slice, 12);

    // The frame picker lists it under "Wood".
    const listed = await app.evaluate(async (itemId) => {
      const C = window.Vantrel;
      await C.framePicker.open({ item: C.findItemById(itemId) });
      const cats = Array.from(document.querySelectorAll('.skin-picker .skin-picker-cat'));
      const wood = cats.find((c) => c.textContent === 'Wood');
      const grid = wood && wood.nextElementSibling;
      const found = grid ? Array.from(grid.querySelectorAll('[data-skin-id]')).map((t) => t.dataset.skinId) : [];
      return found;
    }, id);
    assert.ok(listed.includes('wood/Oak'), JSON.stringify(listed));
    await app.page.keyboard.press('Escape');
    await waitFor(() => app.evaluate(() => !document.querySelector('.skin-picker')), 3000, 'the picker closed')
      .catch(() => app.evaluate(() => document.querySelectorAll('.skin-picker').forEach((e) => e.remove())));

    // The top guide dragged down by 5 photo pixels moves all four (locked); Ctrl+Z undoes it.
    await app.evaluate(() => document.querySelector('.ps-preview').scrollIntoView({ block: 'center' }));
    const guide = await onPreview(app, 60, 22);
    const to = await onPreview(app, 60, 27);
    await mouseDrag(app, guide, to);
    await waitFor(async () => (await photo(app, id)).slice === 17, 5000, 'the dragged guide');
    assert.deepEqual((await photo(app, id)).insets, { t: 17, r: 17, b: 17, l: 17 });
    await chord(app, 'z');
    await idle(app);
    await waitFor(async () => (await photo(app, id)).slice === 12, 5000, 'the undone drag');
    assert.deepEqual((await photo(app, id)).insets, { t: 12, r: 12, b: 12, l: 12 });
  });

  it('a picture dragged in from another program onto the Ridudav loads into it', async () => {
    const { app, home } = s;
    // 300 x 210, a thicker molding: the photo's size and the snapped slice both change.
    const wide = paintPng(300, 210, (x, y) => {
      if (x < 10 || y < 10 || x >= 290 || y >= 200) return [20, 20, 24, 255];
      if (x < 40 || y < 40 || x >= 260 || y >= 170) return [122, 74, 32, 255];
      return [232, 226, 210, 255];
    });
    const file = path.join(home, 'wide-frame.png');
    fs.writeFileSync(file, wide);
    const at = await app.evaluate((itemId) => {
      const r = window.Vantrel.findItemById(itemId).el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, id);
    const win = xdotool('search', '--onlyvisible', '--name', '^Vantrel$').split('\n')[0];
    const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
    await dragFiles([file], { x: 1790, y: 990 }, { x: Number(g.X) + Math.round(at.x), y: Number(g.Y) + Math.round(at.y) });
    await waitFor(async () => {
      const p = await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).getPhoto().srcW, id);
      return p === 300;
    }, 10000, 'the dropped picture in the Ridudav');
    assert.ok((await photo(app, id)).slice > 12, 'the dropped photo was fitted to its own molding');
    assert.equal(await app.evaluate(() => window.Vantrel.state.selectableItems.filter((it) => it.type === 'image').length), 0,
      'no image item was made beside it');
  });
});
