'use strict';
// Item frames and fills in the real window: the frame picker lists the built-in art, a click
// with the real mouse draws the frame round the item, and the choice comes back after a
// reload; a fill picked the same way becomes the item's own background picture.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { installProbe } = require('./helpers/probe');
const { useCanvasApp, reload, centreOf } = require('./helpers/canvas');

// The pixel size of the picture a computed url() value names, once it has loaded.
async function pictureSize(cssValue) {
  const img = new Image();
  img.src = cssValue.replace(/^url\("?/, '').replace(/"?\)$/, '');
  await img.decode();
  return `${img.naturalWidth}x${img.naturalHeight}`;
}

// The colour of one screen pixel, read from a screenshot of it.
async function pixelAt(app, x, y) {
  const data = await app.page.screenshot({ clip: { x: Math.round(x), y: Math.round(y), width: 1, height: 1 }, encoding: 'base64' });
  return app.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = 1;
    c.height = 1;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return `rgb(${Array.from(g.getImageData(0, 0, 1, 1).data.slice(0, 3)).join(', ')})`;
  }, data);
}

// How the probe's wrapper and its frame (the wrapper's own ::after) look on screen. Rules
// paint their pictures from blob: URLs of the pictures' own bytes.
async function frameState(id) {
  const C = window.Vantrel;
  const item = C.findItemById(id);
  if (!item) return null;
  const el = item.el;
  const frame = getComputedStyle(el, '::after');
  return {
    frameSkin: item.frameSkin,
    classes: ['has-frame', 'has-frame-outset'].filter((c) => el.classList.contains(c)),
    slice: el.style.getPropertyValue('--fs-slice'),
    source: frame.borderImageSource.startsWith('url("blob:') ? 'blob' : frame.borderImageSource.slice(0, 27),
    picture: await window.__pictureSize(frame.borderImageSource),
    outsetBy: frame.content === 'none' ? null : -parseFloat(frame.left),
    border: frame.borderTopWidth,
    over: `${frame.position} ${frame.zIndex}`,
    layers: el.querySelectorAll(':scope > .frame-skin').length,
  };
}

describe('item frame picker in the real window', { timeout: 120000 }, () => {
  const s = useCanvasApp();

  it('picks a built-in frame with the mouse; the frame is drawn and survives a reload', async () => {
    const { app } = s;
    const id = await app.evaluate(() => window.__addProbe(220, 200, 200, 120, 'framed'));
    await app.evaluate(async (itemId) => {
      const C = window.Vantrel;
      await C.framePicker.open({ item: C.findItemById(itemId) });
    }, id);
    const tile = await app.evaluate(() => {
      const el = document.querySelector('.skin-picker .skin-tile[data-skin-id="wood/oak"]');
      if (!el) return null;
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    assert.ok(tile, 'the built-in oak frame is offered');
    // Its preview draws the frame at the picture's slice width, outside the sample box.
    await app.page.waitForFunction(() => {
      const layer = document.querySelector('.skin-tile[data-skin-id="wood/oak"] .frame-skin');
      return layer && getComputedStyle(layer).borderImageSource.startsWith('url("data:image/png');
    });
    const preview = await app.evaluate(() => {
      const cs = getComputedStyle(document.querySelector('.skin-tile[data-skin-id="wood/oak"] .frame-skin'));
      return { border: cs.borderTopWidth, inset: cs.left, slice: cs.borderImageSlice };
    });
    assert.deepEqual(preview, { border: '12px', inset: '-12px', slice: '12' });
    await app.page.mouse.click(tile.x, tile.y);
    await app.page.waitForFunction(() => !document.querySelector('.skin-picker'));
    // The picture reaches its rule through the bridge a moment after the click.
    await app.page.waitForFunction((itemId) => {
      const el = window.Vantrel.findItemById(itemId).el;
      return getComputedStyle(el, '::after').borderImageSource.startsWith('url("blob:');
    }, {}, id);
    await app.evaluate(`window.__pictureSize = ${pictureSize.toString()}`);
    const want = {
      frameSkin: 'wood/oak', classes: ['has-frame', 'has-frame-outset'], slice: '12px', source: 'blob', picture: '48x48', outsetBy: 12,
      border: '12px', over: 'absolute 20', layers: 0,
    };
    assert.deepEqual(await app.evaluate(frameState, id), want);
    assert.equal(await app.evaluate(() => window.Vantrel.state.isDirty), true);

    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await reload(app);
    await app.evaluate(installProbe);
    await app.evaluate(async () => {
      const C = window.Vantrel;
      await C.loadPage(C.state.currentPageNumber);
      await C.frameSkins.whenReady();
    });
    await app.page.waitForFunction((itemId) => {
      const item = window.Vantrel.findItemById(itemId);
      return item && getComputedStyle(item.el, '::after').borderImageSource.startsWith('url("blob:');
    }, {}, id);
    await app.evaluate(`window.__pictureSize = ${pictureSize.toString()}`);
    assert.deepEqual(await app.evaluate(frameState, id), want);
  });

  it('picks a built-in fill: the item\'s own background shows it over the item\'s colour', async () => {
    const { app } = s;
    const id = await app.evaluate(() => window.__addProbe(520, 200, 200, 120, 'filled'));
    await app.evaluate(async (itemId) => {
      const C = window.Vantrel;
      await C.fillPicker.open({ item: C.findItemById(itemId) });
    }, id);
    const tile = await app.evaluate(() => {
      const el = document.querySelector('.skin-picker .skin-tile[data-skin-id="paper/linen"]');
      if (!el) return null;
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    assert.ok(tile, 'the built-in linen fill is offered');
    await app.page.mouse.click(tile.x, tile.y);
    await app.page.waitForFunction((itemId) => {
      const el = window.Vantrel.findItemById(itemId).el;
      return getComputedStyle(el).backgroundImage.startsWith('url("blob:');
    }, {}, id);
    await app.evaluate(`window.__pictureSize = ${pictureSize.toString()}`);
    const look = await app.evaluate(async (itemId) => {
      const item = window.Vantrel.findItemById(itemId);
      const cs = getComputedStyle(item.el);
      return {
        picture: await window.__pictureSize(cs.backgroundImage),
        fillSkin: item.fillSkin,
        hasFill: item.el.classList.contains('has-fill'),
        layers: item.el.querySelectorAll(':scope > .fill-skin').length,
        colour: cs.backgroundColor,
        repeat: cs.backgroundRepeat,
        clip: cs.backgroundClip,
      };
    }, id);
    assert.deepEqual(look, {
      picture: '64x64', fillSkin: 'paper/linen', hasFill: true, layers: 0, colour: 'rgb(70, 90, 130)', repeat: 'repeat', clip: 'padding-box',
    });
  });

  it('a selected item with an outset frame shows its selection round the frame', async () => {
    const { app } = s;
    const id = await app.evaluate(() => window.__addProbe(240, 420, 160, 100, 'ringed'));
    await app.evaluate(async (itemId) => {
      const C = window.Vantrel;
      C.frameSkins.setItemFrameSkin(C.findItemById(itemId), 'wood/oak');
      await C.frameSkins.whenReady();
    }, id);
    await app.page.waitForFunction((itemId) => {
      const el = window.Vantrel.findItemById(itemId).el;
      return getComputedStyle(el, '::after').borderImageSource.startsWith('url("blob:');
    }, {}, id);
    const at = await centreOf(app, id);
    const settle = () => app.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // The frame hangs 12 px outside the box; the outline lies 1 px beyond it, 2 px wide.
    const ring = () => pixelAt(app, 2 * at.x - at.right - 14, at.y);
    await app.page.mouse.click(at.x, at.y);
    await settle();
    assert.equal(await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).el.classList.contains('selected'), id), true);
    assert.equal(await ring(), 'rgb(77, 163, 255)');
    await app.page.mouse.click(at.x, at.bottom + 120);
    await settle();
    assert.notEqual(await ring(), 'rgb(77, 163, 255)');
  });
});
