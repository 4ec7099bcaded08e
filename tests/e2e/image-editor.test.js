'use strict';
// The image editor in the real window: the layer operations on real canvases, a large picture
// opened at the reduced size and pictures refused before decoding; then, with the real mouse
// and keys, a grey picture on the page edited from its menu (two layers added, the background
// brightened to white, written back with Ctrl+Enter, taken back with Ctrl+Z on the page, and
// grey again in its side file after a save and a restart), saved as a PNG through the native
// dialog, and closed with Escape.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, sleep, waitFor } = require('./helpers/app');
const { useCanvasApp, chord, centreOf, menuClick } = require('./helpers/canvas');
const { makePng } = require('./helpers/pictures');
const { waitForDialog, dialogKey, dialogType } = require('./helpers/dialogs');

const toasts = (app) => app.evaluate(() => Array.from(document.querySelectorAll('#toast-stack .toast')).map((t) => t.textContent));
const waitToast = (app, text) => waitFor(async () => (await toasts(app)).some((t) => t.includes(text)), 8000, `the toast "${text}"`);

// The editor open and painted once.
const editorReady = (app) => waitFor(() => app.evaluate(() => {
  const ed = window.Vantrel.imageEditor && window.Vantrel.imageEditor.current();
  return Boolean(ed && ed.rendered);
}), 8000, 'the editor');

const centreOfEl = (app, selector, text) => app.evaluate((sel, label) => {
  const el = Array.from(document.querySelectorAll(sel)).find((e) => label === undefined || e.textContent === label);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, left: r.left, right: r.right };
}, selector, text);

async function clickEl(app, selector, text) {
  const at = await centreOfEl(app, selector, text);
  assert.ok(at, `${selector} ${text || ''}`);
  await app.page.mouse.click(at.x, at.y);
}

// The item's picture sampled at its centre, as the page decodes it.
const centrePixel = (app, id) => app.evaluate(async (itemId) => {
  const it = window.Vantrel.findItemById(itemId);
  if (!it || !it.imgEl) return null;
  if (!it.imgEl.complete || !it.imgEl.naturalWidth) await new Promise((r) => { it.imgEl.onload = r; });
  const c = document.createElement('canvas');
  c.width = it.imgEl.naturalWidth;
  c.height = it.imgEl.naturalHeight;
  const ctx = c.getContext('2d');
  ctx.drawImage(it.imgEl, 0, 0);
  return [c.width, c.height, ...ctx.getImageData(c.width >> 1, c.height >> 1, 1, 1).data];
}, id);

describe('image editor', () => {
  const s = useCanvasApp();
  let id;

  it('turns, composites and refuses pictures on real canvases', async () => {
    const { app } = s;
    const got = await app.evaluate(async () => {
      const C = window.Vantrel;
      const Ly = C.imageEditorLayers;
      const src = Ly.makeCanvas(100, 50);
      const turned = Ly.rotateLayerCanvasByDeg(src, 90);
      const fill = (layer, colour) => {
        const ctx = layer.canvas.getContext('2d');
        ctx.fillStyle = colour;
        ctx.fillRect(0, 0, 4, 4);
      };
      const bottom = Ly.createLayer('Background', 4, 4);
      const top = Ly.createLayer('Layer 2', 4, 4);
      fill(bottom, '#ff0000');
      fill(top, '#0000ff');
      top.visible = false;
      const pixel = Array.from(Ly.compositeLayers([bottom, top], 4, 4).getContext('2d').getImageData(1, 1, 1, 1).data);
      return { size: [turned.canvas.width, turned.canvas.height], pixel };
    });
    assert.ok(Math.abs(got.size[0] - 50) <= 1 && Math.abs(got.size[1] - 100) <= 1, `turned: ${got.size}`);
    assert.deepEqual(got.pixel, [255, 0, 0, 255], 'the hidden blue layer stays out');
    // Refused from the header, before any decoding.
    const huge = Buffer.from(makePng(1, 1));
    huge.writeUInt32BE(20000, 16);
    huge.writeUInt32BE(20000, 20);
    for (const [bytes, text] of [[huge, 'Could not open image: picture too large (20000 \u00d7 20000 pixels)'],
      [Buffer.from('plain words'), 'Could not open image: not a picture']]) {
      await app.evaluate((b64) => { window.Vantrel.imageEditor.open(null, { dataUrl: `data:image/png;base64,${b64}` }); }, bytes.toString('base64'));
      await waitToast(app, text);
    }
    assert.equal(await app.evaluate(() => window.Vantrel.imageEditor.isOpen()), false);
  });

  it('opens a 6000 x 3000 picture at 4096 x 2048', async () => {
    const { app } = s;
    const b64 = makePng(6000, 3000).toString('base64');
    await app.evaluate((data) => { window.Vantrel.imageEditor.open(null, { dataUrl: `data:image/png;base64,${data}`, title: 'Big' }); }, b64);
    await editorReady(app);
    const seen = await waitFor(() => app.evaluate(() => {
      const win = document.getElementById('image-editor');
      const size = win.querySelector('.ie-size-readout').textContent;
      return size ? { size, reduced: win.querySelector('.ie-reduced') && win.querySelector('.ie-reduced').textContent,
        title: win.querySelector('.ie-title').textContent, saveNew: Boolean(win.querySelector('.ie-save-new')) } : null;
    }), 5000, 'the size read-out');
    assert.deepEqual(seen, { size: '4096 \u00d7 2048 px', reduced: 'Editing at reduced resolution', title: 'Big', saveNew: false });
    await clickEl(app, '.ie-close-btn', 'Close');
    assert.equal(await app.evaluate(() => document.getElementById('image-editor')), null);
  });

  it('edits a picture from its menu: layers, brightness, Ctrl+Enter, and Ctrl+Z on the page', async () => {
    const { app } = s;
    id = await app.evaluate(() => {
      const C = window.Vantrel;
      const canvas = document.createElement('canvas');
      canvas.width = 640;
      canvas.height = 480;
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = 'rgb(128, 128, 128)';
      ctx.fillRect(0, 0, 640, 480);
      const item = C.createPastedImage(canvas.toDataURL('image/png'), 640, 480, 120, 120, 320, 240);
      item.name = 'grey.png';
      return item.id;
    });
    await waitFor(() => app.evaluate((i) => window.Vantrel.findItemById(i).imgEl.complete, id), 3000, 'decode');
    const at = await centreOf(app, id);
    await app.page.mouse.click(at.x, at.y);
    await app.page.mouse.click(at.x, at.y, { button: 'right' });
    await menuClick(app, 'Edit Image');
    await editorReady(app);
    assert.equal(await app.evaluate(() => document.querySelector('#image-editor .ie-title').textContent), 'Edit - grey.png');
    await clickEl(app, '#image-editor .ie-layer-add');
    await clickEl(app, '#image-editor .ie-layer-add');
    const layerText = () => app.evaluate(() => ({
      title: document.querySelector('#image-editor .ie-layers-title').textContent,
      rows: Array.from(document.querySelectorAll('#image-editor .ie-layer-name')).map((e) => e.textContent),
    }));
    assert.deepEqual(await layerText(), { title: 'Layers (3/5)', rows: ['* Layer 3', 'Layer 2', 'Background'] });
    // The background made active, then Brightness dragged to its right end.
    await clickEl(app, '#image-editor .ie-layer-name', 'Background');
    assert.deepEqual((await layerText()).rows, ['Layer 3', 'Layer 2', '* Background']);
    const slider = await centreOfEl(app, '#image-editor .ie-slider-brightness input');
    const m = app.page.mouse;
    await m.move(slider.x, slider.y);
    await m.down();
    await m.move(slider.x + 40, slider.y, { steps: 4 });
    await m.move(slider.right + 30, slider.y, { steps: 4 });
    await m.up();
    assert.equal(await app.evaluate(() => document.querySelector('#image-editor .ie-slider-brightness .ie-readout').textContent), '100');
    await chord(app, 'Enter');
    await waitFor(() => app.evaluate(() => !window.Vantrel.imageEditor.isOpen()), 3000, 'the editor to close');
    await waitFor(async () => {
      const px = await centrePixel(app, id);
      return px && px[2] === 255 && px[3] === 255 && px[4] === 255;
    }, 5000, 'a white picture');
    // Ctrl+Z on the page restores the grey picture.
    await app.page.mouse.click(20, 300);
    await chord(app, 'z');
    await waitFor(async () => {
      const px = await centrePixel(app, id);
      return px && px[2] === 128 && px[3] === 128 && px[4] === 128;
    }, 5000, 'the grey picture back');
  });

  it('after a save and a restart the side file is grey again', async () => {
    const dir = await s.app.evaluate(async () => {
      const C = window.Vantrel;
      await C.savePage(C.state.currentPageNumber);
      return C.getPageDir(C.state.currentPageNumber);
    });
    assert.ok(fs.existsSync(path.join(dir, `${id}.png`)));
    await s.app.close();
    s.app = await launchApp({ home: s.home });
    await s.app.evaluate(() => window.Vantrel.booting);
    await waitFor(() => s.app.evaluate((i) => Boolean(window.Vantrel.findItemById(i)), id), 8000, 'the item after restart');
    await s.app.evaluate((i) => window.Vantrel.images.showPictures([window.Vantrel.findItemById(i)]), id);
    const px = await centrePixel(s.app, id);
    assert.deepEqual(px, [640, 480, 128, 128, 128, 255]);
  });

  it('saves a PNG through the native dialog, and Escape closes', async () => {
    const { app, home } = s;
    const at = await centreOf(app, id);
    await app.page.mouse.click(at.x, at.y);
    await app.page.mouse.click(at.x, at.y, { button: 'right' });
    await menuClick(app, 'Edit Image');
    await editorReady(app);
    await clickEl(app, '#image-editor .ie-save', 'Save As .png...');
    const target = path.join(home, 'edited-out.png');
    const dlg = await waitForDialog('^Save Edited Image$');
    dialogKey(dlg, 'ctrl+a');
    dialogType(dlg, target);
    await sleep(300);
    dialogKey(dlg, 'Return');
    await waitToast(app, `Saved image to ${target}`);
    const png = fs.readFileSync(target);
    assert.equal(png.toString('latin1', 1, 4), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [640, 480]);
    // Keys go to the editor once the pointer pressed inside it; Escape with nothing selected closes.
    await clickEl(app, '#image-editor .ie-viewport');
    await app.page.keyboard.press('Escape');
    await waitFor(() => app.evaluate(() => !window.Vantrel.imageEditor.isOpen() && !document.getElementById('image-editor')), 3000, 'Escape to close');
  });

  it('keeps its own history, zooms and pans, and hands an outside picture back to its caller', async () => {
    const { app } = s;
    await app.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 200;
      c.height = 100;
      c.getContext('2d').fillRect(0, 0, 200, 100);
      window.__replaced = null;
      window.Vantrel.imageEditor.open(null, { dataUrl: c.toDataURL('image/png'),
        onReplace: (url, w, h) => { window.__replaced = [url.slice(0, 22), w, h]; } });
    });
    await editorReady(app);
    const state = () => app.evaluate(() => {
      const win = document.getElementById('image-editor');
      const ed = window.Vantrel.imageEditor.current();
      return {
        layers: win && win.querySelector('.ie-layers-title').textContent,
        zoom: win && win.querySelector('.ie-zoom-readout').textContent,
        mode: ed && ed.viewMode,
        pan: ed && [Math.round(ed.viewPanX), Math.round(ed.viewPanY)],
        selection: Boolean(ed && ed.selection),
        saveNew: Boolean(win && win.querySelector('.ie-save-new')),
        replaceTip: win && win.querySelector('.ie-replace').title,
      };
    });
    const st = await state();
    assert.deepEqual([st.saveNew, st.replaceTip], [false, 'Write this edit back (Ctrl+Enter)']);
    await clickEl(app, '#image-editor .ie-viewport');
    await clickEl(app, '#image-editor .ie-layer-add');
    assert.equal((await state()).layers, 'Layers (2/5)');
    await chord(app, 'z');
    assert.equal((await state()).layers, 'Layers (1/5)');
    await chord(app, 'y');
    assert.equal((await state()).layers, 'Layers (2/5)');
    await chord(app, 'z');
    const kb = app.page.keyboard;
    await kb.down('Control');
    await kb.down('Shift');
    await kb.press('z');
    await kb.up('Shift');
    await kb.up('Control');
    assert.equal((await state()).layers, 'Layers (2/5)', 'Ctrl+Shift+Z redoes');
    // Zoom: "+", the wheel about the pointer, the read-out back to Fit.
    const frame = () => app.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await clickEl(app, '#image-editor .ie-zoom-in', '+');
    await frame();
    assert.equal((await state()).zoom, '125%');
    const vp = await centreOfEl(app, '#image-editor .ie-viewport');
    await app.page.mouse.move(vp.x - 40, vp.y);
    await app.page.mouse.wheel({ deltaY: -100 });
    await waitFor(async () => (await state()).zoom === '156%', 2000, 'the wheel zoom');
    await clickEl(app, '#image-editor .ie-zoom-readout');
    await frame();
    assert.deepEqual([(await state()).zoom, (await state()).mode], ['100%', 'fit']);
    // Space held: a drag pans the view away from Fit.
    await app.page.mouse.move(vp.x, vp.y);
    await kb.down(' ');
    const m = app.page.mouse;
    await m.down();
    await m.move(vp.x + 50, vp.y + 20, { steps: 5 });
    await m.up();
    await kb.up(' ');
    assert.deepEqual([(await state()).pan, (await state()).mode], [[50, 20], 'custom']);
    // Escape clears a selection first and keeps the editor open.
    await app.evaluate(() => { window.Vantrel.imageEditor.current().selection = { x: 10, y: 10, w: 20, h: 20 }; });
    await kb.press('Escape');
    assert.deepEqual([(await state()).selection, await app.evaluate(() => window.Vantrel.imageEditor.isOpen())], [false, true]);
    // No "Save as New" for an outside picture: Ctrl+Shift+Enter does nothing.
    await kb.down('Control');
    await kb.down('Shift');
    await kb.press('Enter');
    await kb.up('Shift');
    await kb.up('Control');
    assert.equal(await app.evaluate(() => window.Vantrel.imageEditor.isOpen()), true);
    await clickEl(app, '#image-editor .ie-copy', 'Copy');
    await waitToast(app, 'Copied image to clipboard');
    await chord(app, 'Enter');
    await waitFor(() => app.evaluate(() => window.__replaced), 3000, 'the caller to get the picture');
    assert.deepEqual(await app.evaluate(() => window.__replaced), ['data:image/png;base64,', 200, 100]);
    assert.equal(await app.evaluate(() => window.Vantrel.imageEditor.isOpen()), false);
  });

  it('does not write into a picture deleted from the page meanwhile', async () => {
    const { app } = s;
    const at = await centreOf(app, id);
    await app.page.mouse.click(at.x, at.y, { button: 'right' });
    await menuClick(app, 'Edit Image');
    await editorReady(app);
    // The picture left of the editor, clicked past the resize band along its selected edges,
    // and deleted with the page's key.
    const corner = await app.evaluate((i) => {
      const r = window.Vantrel.findItemById(i).el.getBoundingClientRect();
      return { x: r.left + 40, y: r.top + 40 };
    }, id);
    const editorLeft = (await centreOfEl(app, '#image-editor')).left;
    assert.ok(corner.x < editorLeft, 'the corner shows beside the editor');
    await app.page.mouse.click(corner.x, corner.y);
    await app.page.keyboard.press('Delete');
    await waitFor(() => app.evaluate((i) => window.Vantrel.findItemById(i) === null, id), 3000, 'the picture deleted');
    await clickEl(app, '#image-editor .ie-viewport');
    await chord(app, 'Enter');
    await waitToast(app, 'Replace failed: the source image is no longer on the page');
    assert.equal(await app.evaluate(() => window.Vantrel.imageEditor.isOpen()), true, 'the edit is kept');
    await clickEl(app, '#image-editor .ie-close');
    assert.equal(await app.evaluate(() => window.Vantrel.imageEditor.isOpen()), false);
  });
});
