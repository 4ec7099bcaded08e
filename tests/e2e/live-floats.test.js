'use strict';
// Floats in the real window with the real mouse and keys: a text box floated live shows its
// text in item-float.html and takes typing from there back to the page and its saved file;
// typing on both sides at once ends with both sides equal and the replaced text one Ctrl+Z
// away on the side that lost; a test-only item floats as a refreshed picture, stops with L
// off, shows its page on a double-click and closes when the item is deleted; a CAD box floats
// live and a rectangle drawn in its float reaches the page.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { waitFor, sleep } = require('./helpers/app');
const { useCanvasApp, centreOf, chord, menuClick } = require('./helpers/canvas');

const PAGES = path.join('Documents', 'VantrelFiles');

async function floatPageFor(app, file) {
  let found = null;
  await waitFor(async () => {
    for (const page of await app.browser.pages()) {
      if (page.url().includes(file)) { found = page; return true; }
    }
    return false;
  }, 15000, `the page ${file}`);
  return found;
}

const pageText = (app, id) => app.evaluate((i) => window.Vantrel.findItemById(i).textEl.textContent, id);
const floatText = (page) => page.evaluate(() => {
  const ed = document.querySelector('.text-float-editor');
  return ed ? ed.textContent : null;
});

describe('live and bitmap floats', { timeout: 240000 }, () => {
  const s = useCanvasApp();
  let textId = null;
  let float = null;

  it('floats a typed text box live; typing in the float reaches the page and its file', async () => {
    const { app } = s;
    const m = app.page.mouse;
    await m.click(700, 500);
    await m.move(300, 250);
    await app.page.keyboard.type('hello');
    await m.click(900, 650);
    textId = await app.evaluate(() => window.Vantrel.state.selectableItems.find((it) => it.type === 'text').id);
    const at = await centreOf(app, textId);
    await m.click(at.x, at.y);
    await m.click(at.x, at.y, { button: 'right' });
    await menuClick(app, 'Float');
    await waitFor(() => app.evaluate(() => window.Vantrel.floatLive.has('float-1')), 10000, 'the live link');
    float = await floatPageFor(app, 'item-float.html');
    await waitFor(async () => (await floatText(float)) === 'hello', 10000, 'the float shows hello');

    const ed = await float.evaluate(() => {
      const r = document.querySelector('.text-float-editor').getBoundingClientRect();
      return { x: r.left + 20, y: r.top + 10 };
    });
    await float.mouse.click(ed.x, ed.y);
    await float.keyboard.press('End');
    await float.keyboard.type(' world');
    const typedAt = Date.now();
    await waitFor(async () => (await pageText(app, textId)) === 'hello world', 5000, 'the page box reads hello world');
    assert.ok(Date.now() - typedAt < 1000 + 500, 'within about a second');
    await app.evaluate(() => window.Vantrel.savePage(1));
    const file = path.join(s.home, PAGES, 'page_1', `${textId}.html`);
    assert.equal(fs.readFileSync(file, 'utf8'), 'hello world');
  });

  it('typing on both sides at once ends equal, the replaced text one Ctrl+Z away on the losing side', async () => {
    const { app } = s;
    // The page's box in edit mode, caret at the end.
    const at = await centreOf(app, textId);
    await app.page.mouse.click(at.x, at.y);
    await app.page.mouse.click(at.x, at.y);
    await waitFor(() => app.evaluate(() => window.Vantrel.textEngine.isEditing()), 3000, 'the page box edited');
    const ed = await float.evaluate(() => {
      const r = document.querySelector('.text-float-editor').getBoundingClientRect();
      return { x: r.left + 20, y: r.top + 10 };
    });
    await float.mouse.click(ed.x, ed.y);
    await Promise.all([
      (async () => { await float.keyboard.press('Home'); await float.keyboard.type('A'); })(),
      (async () => { await app.page.keyboard.press('End'); await app.page.keyboard.type('Z'); })(),
    ]);
    const title = await float.evaluate(() => {
      const r = document.getElementById('float-title').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await float.mouse.click(title.x, title.y);
    await sleep(1000);
    await waitFor(async () => (await floatText(float)) === (await pageText(app, textId)), 5000, 'both sides equal');
    const final = await pageText(app, textId);
    const floatLost = final === 'hello worldZ';
    assert.ok(final === 'hello worldZ' || final === 'Ahello world', `one side's text: ${final}`);
    if (floatLost) {
      await float.mouse.click(ed.x, ed.y);
      await float.keyboard.down('Control');
      await float.keyboard.press('z');
      await float.keyboard.up('Control');
      assert.equal(await floatText(float), 'Ahello world');
    } else {
      await app.page.mouse.click(900, 650);
      await chord(app, 'z');
      await waitFor(async () => (await app.evaluate(() => window.Vantrel.state.selectableItems
        .find((it) => it.type === 'text').textEl.textContent)) === 'hello worldZ', 3000, 'the page text back');
    }
  });

  it('a test-only item floats as a picture with L lit that refreshes, stops, navigates and closes', async () => {
    const { app } = s;
    const id = await app.evaluate(() => window.__addProbe(500, 300, 120, 80, 'p'));
    const at = await centreOf(app, id);
    await app.page.mouse.click(at.x, at.y);
    await app.page.mouse.click(at.x, at.y, { button: 'right' });
    await menuClick(app, 'Float');
    let pic = null;
    await waitFor(async () => {
      for (const page of await app.browser.pages()) {
        if (!page.url().includes('float-window.html')) continue;
        const ok = await page.evaluate(() => Boolean(window.__floatWindowState && window.__floatWindowState.hasContent)).catch(() => false);
        if (ok) { pic = page; return true; }
      }
      return false;
    }, 15000, 'the bitmap float');
    assert.equal(await pic.evaluate(() => document.getElementById('live-btn').classList.contains('on')), true);
    // Count the pictures that arrive.
    await pic.evaluate(() => {
      window.__pictures = [];
      new MutationObserver(() => window.__pictures.push(Date.now()))
        .observe(document.querySelector('#content img'), { attributes: true, attributeFilter: ['src'] });
    });
    await app.evaluate((i) => { window.Vantrel.findItemById(i).el.style.background = 'rgb(200, 40, 40)'; }, id);
    await waitFor(() => pic.evaluate(() => window.__pictures.length >= 1), 1000 + 500, 'a new picture');
    await sleep(600);
    const times = await pic.evaluate(() => window.__pictures);
    for (let i = 1; i < times.length; i += 1) assert.ok(times[i] - times[i - 1] >= 390, 'never twice in 400 ms');

    // L off stops it.
    const live = await pic.evaluate(() => {
      const r = document.getElementById('live-btn').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await pic.mouse.click(live.x, live.y);
    await sleep(300);
    const count = await pic.evaluate(() => window.__pictures.length);
    await app.evaluate((i) => { window.Vantrel.findItemById(i).el.style.background = 'rgb(40, 200, 40)'; }, id);
    await sleep(1000);
    assert.equal(await pic.evaluate(() => window.__pictures.length), count);

    // From page 2, two clicks 300 ms apart show page 1.
    await app.evaluate(async () => {
      await window.Vantrel.createNewPage();
      await window.Vantrel.goToPage(2);
    });
    await waitFor(() => app.evaluate(() => window.Vantrel.state.currentPageNumber === 2), 5000, 'page 2');
    await pic.mouse.click(60, 60);
    await sleep(300);
    await pic.mouse.click(60, 60);
    await waitFor(() => app.evaluate(() => window.Vantrel.state.currentPageNumber === 1), 5000, 'page 1 again');

    // Deleting the item closes the float.
    await waitFor(() => app.evaluate((i) => Boolean(window.Vantrel.findItemById(i)), id), 5000, 'the item back');
    await app.evaluate((i) => window.Vantrel.removeItemFromScene(window.Vantrel.findItemById(i)), id);
    await waitFor(async () => {
      const pages = await app.browser.pages();
      return !pages.some((p) => p.url().includes('float-window.html'));
    }, 10000, 'the float closed');
  });
  it('a CAD box floats live; a rectangle drawn in the float reaches the page', async () => {
    const { app } = s;
    const id = await app.evaluate(() => window.Vantrel.createCadBox(80, 120, 700, 450, {}).id);
    const at = await centreOf(app, id);
    await app.page.mouse.click(at.x, at.y);
    await waitFor(() => app.evaluate((i) => window.Vantrel.state.selectedItems.size === 1
      && window.Vantrel.state.selectedItems.has(window.Vantrel.findItemById(i)), id), 3000, 'the box selected');
    // The menu bar's Float, offered for the one selected box.
    await app.page.click('.menu-bar-item[data-menu="Object"]');
    await menuClick(app, 'Float');
    const cad = await floatPageFor(app, 'cad-float.html');
    await waitFor(() => cad.evaluate(() => Boolean(window.Vantrel.cadFloat && window.Vantrel.cadFloat._page.item
      && window.Vantrel.cadFloat._page.link.mounted)), 10000, 'the CAD float mounted');
    const rectOf = (sel) => cad.evaluate((q) => {
      const r = document.querySelector(q).getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    }, sel);
    const tool = await rectOf('.cad2d-tool-rect');
    await cad.mouse.click(tool.x + tool.w / 2, tool.y + tool.h / 2);
    const canvas = await rectOf('.cad2d-canvas');
    const x0 = canvas.x + canvas.w * 0.4;
    const y0 = canvas.y + canvas.h * 0.4;
    await cad.mouse.move(x0, y0);
    await cad.mouse.down();
    for (let i = 1; i <= 5; i += 1) await cad.mouse.move(x0 + i * 20, y0 + i * 12);
    await cad.mouse.up();
    const drawnAt = Date.now();
    assert.deepEqual(await cad.evaluate(() => window.Vantrel.cadFloat._page.item.state.objects.map((o) => o.kind)), ['rect']);
    await waitFor(() => app.evaluate((i) => window.Vantrel.findItemById(i).state.objects.map((o) => o.kind).join(), id)
      .then((kinds) => kinds === 'rect'), 5000, 'the rectangle on the page');
    assert.ok(Date.now() - drawnAt < 1000 + 500, 'within about a second');
  });
});
