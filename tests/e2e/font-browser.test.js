'use strict';
// The Fonts window in the real window with the real mouse and keys: the Text window's "..."
// opens it; scrolling its list to the end asks the engine for the shipped faces only (one
// local latin-400.css per family seen, none twice, no http or https request at all); choosing
// "Lobster" and "Use this font" sets the selected text box in that face, drawn from the shipped
// file, and after a restart the box still shows it.

const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const { waitFor: waitUntil } = require('./helpers/app');
const { useCanvasApp, boxOf, centreOf, restart } = require('./helpers/canvas');

const waitFor = (fn, what, ms = 15000) => waitUntil(fn, ms, what);

// Requests that leave the machine: the program's own file service on the loopback is not one.
const outside = (urls) => urls.filter((u) => /^https?:/i.test(u) && !/^https?:\/\/(127\.0\.0\.1|localhost|\[::1\])[:/]/i.test(u));

const lobsterDrawn = (app) => app.evaluate(async () => {
  await document.fonts.load('16px Lobster');
  const faces = Array.from(document.fonts).filter((f) => f.family.replace(/["']/g, '') === 'Lobster');
  return faces.some((f) => f.status === 'loaded') && document.fonts.check('16px Lobster');
});

describe('the Fonts window', { timeout: 180000 }, () => {
  const s = useCanvasApp();
  const requests = [];

  before(() => {
    s.app.page.on('request', (r) => requests.push(r.url()));
  });

  it('"..." opens Fonts; scrolling the list loads each shipped face once, nothing from the network', async () => {
    const { app } = s;
    // A text box typed on the page, finished and selected.
    await app.page.mouse.click(400, 300);
    await app.page.keyboard.type('Hello fonts');
    await app.page.mouse.click(900, 600);
    const id = await waitFor(() => app.evaluate(() => {
      const it = window.Vantrel.state.selectableItems.find((i) => i.type === 'text');
      return it ? it.id : null;
    }), 'the text box');
    const c = await centreOf(app, id);
    await app.page.mouse.click(c.x, c.y);
    await waitFor(() => app.evaluate((i) => window.Vantrel.state.selectedItems.has(window.Vantrel.findItemById(i)), id), 'selected');

    const textBtn = await waitFor(() => boxOf(app, '#btn-text-settings'), 'the Text button');
    await app.page.mouse.click(textBtn.x, textBtn.y);
    const dots = await waitFor(() => boxOf(app, '.ts-browse'), 'the "..." button');
    await app.page.mouse.click(dots.x, dots.y);
    await waitFor(() => app.evaluate(() => window.Vantrel.fontBrowser.isOpen()), 'the Fonts window');
    assert.equal(await app.evaluate(() => document.querySelectorAll('.fb-row').length), 155);

    const list = await boxOf(app, '.fb-list');
    await app.page.mouse.move(list.x, list.y);
    const atEnd = () => app.evaluate(() => {
      const l = document.querySelector('.fb-list');
      return l.scrollTop + l.clientHeight >= l.scrollHeight - 1;
    });
    // Rows can grow as their faces arrive, so the end is checked again after a pause.
    for (let round = 0; round < 3; round += 1) {
      for (let i = 0; i < 200 && !(await atEnd()); i += 1) await app.page.mouse.wheel({ deltaY: 60 });
      await new Promise((r) => setTimeout(r, 500));
      if (await atEnd()) break;
    }
    assert.equal(await atEnd(), true, 'scrolled to the end');

    const sheets = requests.filter((u) => u.endsWith('/latin-400.css'));
    assert.ok(sheets.length >= 3, sheets.join('\n'));
    assert.equal(new Set(sheets).size, sheets.length, 'none twice');
    assert.ok(sheets.every((u) => u.startsWith('vantrel://app/vendor/@fontsource/')), sheets.join('\n'));
    const linked = await app.evaluate(() => Array.from(document.querySelectorAll('link[data-font-family]'), (l) => l.dataset.fontFamily));
    assert.equal(sheets.length, linked.length);
    assert.deepEqual(outside(requests), []);
  });

  it('"Lobster", "Use this font": the box is set in Lobster, drawn from the shipped face, also after a restart', async () => {
    const { app } = s;
    await app.page.click('.fb-search');
    await app.page.keyboard.type('lobster');
    const row = await waitFor(() => boxOf(app, '.fb-row .fb-row-name', 'Lobster'), 'the Lobster row');
    await app.page.mouse.click(row.x, row.y);
    const use = await waitFor(() => boxOf(app, '.fb-use'), 'the use button');
    await app.page.mouse.click(use.x, use.y);
    const family = (on = app) => on.evaluate(() => {
      const it = window.Vantrel.state.selectableItems.find((i) => i.type === 'text');
      return getComputedStyle(it.textEl).fontFamily.replace(/["']/g, '');
    });
    await waitFor(async () => (await family()).startsWith('Lobster'), 'the box in Lobster');
    assert.ok(await lobsterDrawn(app), 'the face is loaded');
    assert.deepEqual(outside(requests), []);

    const again = await restart(s);
    await waitFor(async () => (await family(again)).startsWith('Lobster'), 'the box in Lobster after the restart');
    assert.ok(await lobsterDrawn(again), 'the face is loaded after the restart');
    assert.deepEqual(await again.evaluate(() => Array.from(document.querySelectorAll('link[data-font-family]'), (l) => l.href)),
      ['vantrel://app/vendor/@fontsource/lobster/latin-400.css']);
  });
});
