'use strict';
// Trigger words in the real window with the real mouse and keys: "3, 4" typed on the empty page
// and confirmed with Ctrl+Enter becomes a spreadsheet at the box's place; Ctrl+Z removes it
// without bringing the text back, Ctrl+Y and a reload keep it. An address with the browser
// module missing keeps its box and says so. A right-click on the empty page opens the palette
// of boxes, whose Spreadsheet tile makes one at the click point.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp, reload, chord, idle } = require('./helpers/canvas');

const sheets = (app) => app.evaluate(() => window.Vantrel.state.selectableItems
  .filter((it) => it.type === 'spreadsheet').map((it) => ({ id: it.id, x: it.x, y: it.y, w: it.w, h: it.h })));
const textCount = (app) => app.evaluate(() => window.Vantrel.state.selectableItems.filter((it) => it.type === 'text').length);
const session = (app) => app.evaluate(() => {
  const s = window.Vantrel.textEngine.getSession();
  return s ? { kind: s.kind, x: s.x, y: s.y, text: s.textEl.innerText } : null;
});

async function waitFor(fn, what) {
  const until = Date.now() + 10000;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('trigger words and the palette of boxes', { timeout: 180000 }, () => {
  const s = useCanvasApp();
  let sheetId;

  it('"3, 4" + Ctrl+Enter makes a spreadsheet at the box; Ctrl+Z removes it, the text stays gone', async () => {
    const { app } = s;
    await app.evaluate(() => {
      window.__toasts = [];
      const show = window.Vantrel.showToast;
      window.Vantrel.showToast = (message, options) => {
        window.__toasts.push({ message, type: options && options.type });
        return show(message, options);
      };
    });
    const m = app.page.mouse;
    await m.click(300, 260);
    await app.page.keyboard.type('3, 4');
    const box = await session(app);
    assert.equal(box.kind, 'new');
    assert.equal(box.text, '3, 4');

    await chord(app, 'Enter');
    assert.equal(await session(app), null);
    const list = await sheets(app);
    assert.equal(list.length, 1);
    sheetId = list[0].id;
    // Placed over where the user typed, and kept inside the view.
    const sheet = list[0];
    assert.ok(sheet.x <= box.x && box.x <= sheet.x + sheet.w && sheet.y <= box.y && box.y <= sheet.y + sheet.h,
      JSON.stringify({ sheet, box }));
    assert.ok(sheet.x >= 0 && sheet.y >= 0, JSON.stringify(sheet));
    assert.ok(list[0].w >= 700 && list[0].h >= 400, `${list[0].w} x ${list[0].h}`);
    assert.equal(await app.evaluate((id) => window.Vantrel.findItemById(id).getCellText('A1'), sheetId), '3');
    assert.equal(await textCount(app), 0);
    assert.equal(await app.evaluate(() => document.querySelectorAll('.text-box-new-host').length), 0);

    await chord(app, 'z');
    await idle(app);
    assert.deepEqual(await sheets(app), []);
    assert.equal(await textCount(app), 0, 'the typed text does not come back');
    assert.equal(await app.evaluate(() => window.Vantrel.state.undoStack.length), 0);

    await chord(app, 'y');
    await idle(app);
    assert.deepEqual((await sheets(app)).map((it) => it.id), [sheetId]);
  });

  it('the spreadsheet survives a reload', async () => {
    const { app } = s;
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await reload(app);
    await waitFor(async () => (await sheets(app)).length === 1, 'the reloaded sheet');
    const [sheet] = await sheets(app);
    assert.equal(sheet.id, sheetId);
    assert.ok(sheet.w >= 700 && sheet.h >= 400);
    assert.equal(await app.evaluate((id) => window.Vantrel.findItemById(id).getCellText('A1'), sheetId), '3');
  });

  it('an address with no browser module: the toast names it and the box keeps the address', async () => {
    const { app } = s;
    await app.evaluate(() => {
      // As when the browser box's module is not there.
      delete window.Vantrel.createWebBrowser;
      window.__toasts = [];
      const show = window.Vantrel.showToast;
      window.Vantrel.showToast = (message, options) => {
        window.__toasts.push({ message, type: options && options.type });
        return show(message, options);
      };
    });
    const m = app.page.mouse;
    await m.click(1100, 200);
    await app.page.keyboard.type('https://example.org');
    await chord(app, 'Enter');
    const box = await session(app);
    assert.ok(box, 'the box stays open');
    assert.equal(box.text, 'https://example.org');
    const toasts = await app.evaluate(() => window.__toasts);
    assert.deepEqual(toasts, [{ message: 'Web browser module unavailable', type: 'error' }]);
    assert.equal(await app.evaluate(() => Array.from(document.querySelectorAll('.toast'), (t) => t.textContent).includes('Web browser module unavailable')), true);
    await app.key('Escape');
    assert.equal(await session(app), null);
  });

  it('a right-click on the empty page opens the palette; Data, Spreadsheet makes one over the click point', async () => {
    const { app } = s;
    const before = (await sheets(app)).length;
    const at = { x: 1300, y: 750 };
    const page = await app.evaluate((p) => window.Vantrel.toContentCoords(p.x, p.y), at);
    await app.page.mouse.click(at.x, at.y, { button: 'right' });
    assert.equal(await app.evaluate(() => Boolean(document.querySelector('.duzurizu-palette'))), true);
    assert.equal(await app.evaluate(() => document.querySelector('.context-menu.cm-root')), null);

    const centreOf = (selector, label) => app.evaluate((sel, text) => {
      const el = Array.from(document.querySelectorAll(sel)).find((b) => b.textContent === text);
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, selector, label);
    const dataTab = await centreOf('.duzurizu-palette-tab', 'Data');
    await app.page.mouse.click(dataTab.x, dataTab.y);
    const tile = await centreOf('.duzurizu-palette-tile', 'Spreadsheet');
    await app.page.mouse.click(tile.x, tile.y);
    assert.equal(await app.evaluate(() => document.querySelector('.duzurizu-palette')), null);
    const list = await sheets(app);
    assert.equal(list.length, before + 1);
    const made = list[list.length - 1];
    // Over the click point, and moved in so the whole sheet lies inside the view.
    assert.ok(made.x <= page.x && page.x <= made.x + made.w && made.y <= page.y && page.y <= made.y + made.h,
      JSON.stringify({ made, page }));
    const view = await app.evaluate(() => {
      const r = (window.Vantrel.dom.canvasScroll || document.body).getBoundingClientRect();
      const a = window.Vantrel.toContentCoords(r.left, r.top);
      const b = window.Vantrel.toContentCoords(r.right, r.bottom);
      return { x: a.x, y: a.y, right: b.x, bottom: b.y };
    });
    assert.ok(made.x >= view.x && made.y >= view.y && made.x + made.w <= view.right + 1 && made.y + made.h <= view.bottom + 1,
      JSON.stringify({ made, view }));
    assert.ok(made.w >= 700 && made.h >= 400);
  });
});
