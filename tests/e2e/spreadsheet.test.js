'use strict';
// The spreadsheet box in the real window: made through its factory, engaged by two clicks,
// typed into with real keys (a number and a formula that reads it), the formula's result
// shown, Ctrl+Z undoing the last cell edit while the box stays engaged, and the grid back
// after a reload. The plotter of the calculation gutter loads and draws from a function.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp, reload, chord, idle } = require('./helpers/canvas');

const cellText = (app, id, ref) => app.evaluate((itemId, r) => {
  const item = window.Vantrel.findItemById(itemId);
  const td = item && item.el.querySelector(`td[data-ref="${r}"]`);
  return td ? td.textContent : null;
}, id, ref);

async function waitFor(fn, what) {
  const until = Date.now() + 10000;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('spreadsheet box', { timeout: 120000 }, () => {
  const session = useCanvasApp();
  let id;

  it('engages on a second click, takes typed cells and a formula, and Ctrl+Z undoes the last edit', async () => {
    const { app } = session;
    id = await app.evaluate(() => window.Vantrel.createSpreadsheet(120, 120, 420, 260, { cells: { C1: 'seed' } }).id);
    const a1 = await app.evaluate((itemId) => {
      const r = window.Vantrel.findItemById(itemId).el.querySelector('td[data-ref="A1"]').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, id);
    await app.page.mouse.click(a1.x, a1.y);
    await app.page.mouse.click(a1.x, a1.y);
    assert.equal(await app.evaluate((itemId) => window.Vantrel.isDuzurIzuEngaged(window.Vantrel.findItemById(itemId).el), id), true);

    await app.page.keyboard.type('21');
    await app.page.keyboard.press('Enter');
    await app.page.keyboard.type('=A1*2');
    await app.page.keyboard.press('Enter');
    assert.equal(await cellText(app, id, 'A1'), '21');
    await waitFor(async () => (await cellText(app, id, 'A2')) === '42', 'the formula result');
    assert.equal(await cellText(app, id, 'C1'), 'seed');

    await chord(app, 'z');
    await idle(app);
    assert.equal(await cellText(app, id, 'A2'), '');
    assert.equal(await cellText(app, id, 'A1'), '21');
    assert.equal(await app.evaluate((itemId) => window.Vantrel.isDuzurIzuEngaged(window.Vantrel.findItemById(itemId).el), id), true);
    await chord(app, 'y');
    await idle(app);
    assert.equal(await cellText(app, id, 'A2'), '42');
  });

  it('the grid survives a reload', async () => {
    const { app } = session;
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await reload(app);
    await waitFor(async () => (await cellText(app, id, 'A2')) === '42', 'the reloaded formula');
    assert.equal(await cellText(app, id, 'A1'), '21');
    assert.equal(await cellText(app, id, 'C1'), 'seed');
    assert.equal(await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).getCellText('A2'), id), '=A1*2');
  });

  it('the plotter loads from the vendor folder and draws a function it is handed', async () => {
    const { app } = session;
    const drawn = await app.evaluate(async () => {
      const C = window.Vantrel;
      const eng = await C.calcEngine.loadMath();
      const functionPlot = await C.calcEngine.loadPlotter();
      const target = document.createElement('div');
      document.body.appendChild(target);
      const [{ fn }] = C.calcEngine.plotFunctions(eng, ['x^2 - 1'], null);
      functionPlot({ target, width: 300, height: 200, data: [{ fn, graphType: 'polyline', sampler: 'builtIn' }] });
      const paths = Array.from(target.querySelectorAll('path')).map((p) => (p.getAttribute('d') || '').length);
      target.remove();
      return { longest: Math.max(0, ...paths), y: fn({ x: 3 }) };
    });
    assert.equal(drawn.y, 8);
    assert.ok(drawn.longest > 100, `a drawn curve (${drawn.longest})`);
  });
});
