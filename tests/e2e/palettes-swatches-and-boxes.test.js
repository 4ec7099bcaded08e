// e2e: alone (the screen colour picker covers the screen, reads its pixels)
'use strict';
// Palettes, the eyedropper and the two thinking boxes in the real window with the real mouse
// and keys: the Nord palette inserted from the picker and a cell pressed with the pen; the
// eyedropper's screen picker (a native window, clicked with xdotool) reading a red probe, Auto
// save keeping it as a swatch in page.json, Escape on a second pick changing nothing; "d" and
// Ctrl+Enter making a decision matrix whose footer follows a typed score.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, chord } = require('./helpers/canvas');
const { waitFor, sleep } = require('./helpers/app');
const { xdotool, waitForDialog, dialogKey } = require('./helpers/dialogs');

const PICKER_TITLE = '^Vantrel colour picker$';

const centre = (app, selector) => app.evaluate((sel) => {
  const r = document.querySelector(sel).getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, selector);

async function click(app, selector) {
  const p = await centre(app, selector);
  await app.page.mouse.click(p.x, p.y);
}

const toasts = (app) => app.evaluate(() => Array.from(document.querySelectorAll('.toast'), (t) => t.textContent));

function mainWindowOrigin() {
  const win = xdotool('search', '--onlyvisible', '--name', '^Vantrel$').split('\n')[0];
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y) };
}

describe('palettes, swatches and boxes in the real window', { timeout: 300000 }, () => {
  const s = useCanvasApp();

  it('inserts Nord from the picker; the pen pressing a cell takes its colour and draws nothing', async () => {
    const { app } = s;
    await click(app, '#btn-palette');
    await waitFor(() => app.evaluate(() => document.querySelectorAll('.pal-picker-card').length), 10000, 'palette cards');
    const nord = await app.evaluate(() => {
      const card = Array.from(document.querySelectorAll('.pal-picker-card'))
        .find((c) => c.querySelector('.pal-picker-card-name').textContent === 'Nord');
      card.scrollIntoView({ block: 'center' });
      const r = card.querySelector('.pal-picker-card-btn').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, label: card.querySelector('.pal-picker-card-btn').textContent };
    });
    assert.equal(nord.label, 'Insert');
    await app.page.mouse.click(nord.x, nord.y);
    await waitFor(async () => (await toasts(app)).includes('Inserted "Nord"'), 5000, 'the insert toast');
    const pal = await app.evaluate(() => {
      const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'palette');
      return { id: it.id, cells: it.el.querySelectorAll('.pal-cell').length };
    });
    assert.equal(pal.cells, 16);

    await click(app, '#btn-tool-pen');
    const before = await app.evaluate(() => window.Vantrel.state.undoStack.length);
    const cell = await centre(app, `[data-item-id="${pal.id}"] .pal-cell:nth-child(12)`);
    await app.page.mouse.move(cell.x, cell.y);
    await app.page.mouse.down();
    await app.page.mouse.move(cell.x + 3, cell.y + 2, { steps: 3 });
    await app.page.mouse.up();
    assert.equal(await app.evaluate(() => document.getElementById('color-picker').value), '#bf616a');
    assert.equal(await app.evaluate(() => window.Vantrel.state.undoStack.length), before, 'no stroke');
    await click(app, '#btn-tool-select');
  });

  it('the eyedropper reads a red probe through the screen picker and Auto save keeps it', async () => {
    const { app } = s;
    await app.evaluate(() => {
      const probe = document.createElement('div');
      probe.id = 'red-probe';
      Object.assign(probe.style, { position: 'fixed', left: '1100px', top: '600px', width: '80px', height: '80px',
        background: '#ff0000', zIndex: 99999, pointerEvents: 'none' });
      document.body.appendChild(probe);
    });
    await click(app, '#btn-eyedropper');
    assert.equal(await app.evaluate(() => document.querySelector('.ep-panel').hidden), false);
    await click(app, '.ep-auto-input');
    assert.equal(await app.evaluate(() => document.querySelector('.ep-auto-input').checked), true);

    // A click on the page opens the picker over the whole screen.
    await app.page.mouse.click(900, 300);
    const overlay = await waitForDialog(PICKER_TITLE);
    await sleep(300);
    const origin = mainWindowOrigin();
    const probe = await centre(app, '#red-probe');
    xdotool('mousemove', Math.round(origin.x + probe.x), Math.round(origin.y + probe.y));
    await sleep(100);
    assert.ok(overlay);
    xdotool('click', '1');
    const hex = await waitFor(() => app.evaluate(() => {
      const t = document.querySelector('.ep-hex').textContent;
      return t === '#------' ? null : t;
    }), 10000, 'the picked colour');
    assert.equal(hex, '#FF0000');
    assert.equal(await app.evaluate(() => document.querySelector('.ep-rgb').textContent), 'R: 255  G: 0  B: 0');
    assert.equal(await app.evaluate(() => document.querySelector('.ep-hsl').textContent), 'H: 0  S: 100%  L: 50%');
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    const page = JSON.parse(fs.readFileSync(path.join(app.dirs.dataFolder, 'page_1', 'page.json'), 'utf8'));
    const swatches = page.items.filter((e) => e.type === 'swatch');
    assert.equal(swatches.length, 1);
    assert.equal(swatches[0].hexColor, '#ff0000');

    // Escape on a second pick changes nothing.
    await app.page.mouse.click(900, 300);
    const second = await waitForDialog(PICKER_TITLE);
    await sleep(300);
    dialogKey(second, 'Escape'); // released afterwards: a key left down repeats into the page
    await waitFor(() => !xdotool('search', '--onlyvisible', '--name', PICKER_TITLE), 5000, 'the picker closed');
    await sleep(200);
    assert.equal(await app.evaluate(() => document.querySelector('.ep-hex').textContent), '#FF0000');
    assert.equal(await app.evaluate(() => window.Vantrel.state.selectableItems.filter((x) => x.type === 'swatch').length), 1);
    await app.evaluate(() => document.getElementById('red-probe').remove());
    await click(app, '#btn-eyedropper');
    assert.equal(await app.evaluate(() => window.Vantrel.state.currentTool), 'select');
  });

  it('"d" and Ctrl+Enter make a decision matrix; a typed score moves its footer', async () => {
    const { app } = s;
    await app.page.mouse.click(300, 560);
    await app.page.keyboard.type('d');
    await chord(app, 'Enter');
    const id = await waitFor(() => app.evaluate(() => {
      const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'decisionmatrix');
      return it ? it.id : null;
    }), 5000, 'a decision matrix');
    const footer = () => app.evaluate((itemId) => window.Vantrel.findItemById(itemId).el.querySelector('.dm-footer').textContent, id);
    assert.match(await footer(), /^Winner: Option C \(42\)/);

    // Selected, then engaged by a second click, then the first score typed over.
    const box = await centre(app, `[data-item-id="${id}"] .dm-footer`);
    await app.page.mouse.click(box.x, box.y);
    await sleep(700); // a second click, not a double-click
    await app.page.mouse.click(box.x, box.y);
    await sleep(300);
    await waitFor(() => app.evaluate((itemId) => window.Vantrel.isDuzurIzuEngaged(window.Vantrel.findItemById(itemId).el), id), 5000, 'engaged');
    await click(app, `[data-item-id="${id}"] .dm-score`);
    await chord(app, 'a');
    await app.page.keyboard.type('30');
    await waitFor(async () => /^Winner: Option A \(/.test(await footer()), 5000, 'the footer follows');
    assert.match(await footer(), /^Winner: Option A \(119\)/);
    await app.page.keyboard.press('Enter');
    assert.equal(await app.evaluate(() => window.Vantrel.peekUndo().type), 'editDecisionMatrix');
  });
});
