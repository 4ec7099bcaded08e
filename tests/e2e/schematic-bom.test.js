'use strict';
// A schematic's bill of materials in the real window, with the real mouse and keys: R1, R2
// (10k), R3 and a supply drawn with the toolbar give a BoM sheet right of the box whose first
// row lists "R1, R2"; a sheet's rows 2 and 3 clicked and kept as the default row styles land in
// bom-layout-default.json and style the next BoM; Export BoM as CSV writes the same bytes as the
// page's own CSV of those rows, through the save dialog.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { useCanvasApp, chord } = require('./helpers/canvas');
const { dialogKey, dialogType, waitForDialog } = require('./helpers/dialogs');
const { waitFor: waitUntil } = require('./helpers/app');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const waitFor = (fn, what, ms = 15000) => waitUntil(fn, ms, what);

const schematicId = (app) => app.evaluate(() => {
  const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'schematic');
  return it ? it.id : null;
});
const sheets = (app) => app.evaluate(() => window.Vantrel.state.selectableItems.filter((x) => x.type === 'spreadsheet').map((x) => x.id));

async function centreOfSelector(app, id, selector) {
  return app.evaluate(([itemId, sel]) => {
    const r = window.Vantrel.findItemById(itemId).el.querySelector(sel).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, [id, selector]);
}

async function clickIn(app, id, selector) {
  const p = await centreOfSelector(app, id, selector);
  await app.page.mouse.click(p.x, p.y);
}

async function clickScene(app, id, x, y, options) {
  const p = await app.evaluate(([itemId, sx, sy]) => {
    const svg = window.Vantrel.findItemById(itemId).el.querySelector('.sch-svg');
    const q = Object.assign(svg.createSVGPoint(), { x: sx, y: sy }).matrixTransform(svg.getScreenCTM());
    return { x: q.x, y: q.y };
  }, [id, x, y]);
  await app.page.mouse.click(p.x, p.y, options);
}

async function engage(app, id) {
  const p = await app.evaluate((itemId) => {
    const r = window.Vantrel.findItemById(itemId).el.querySelector('.sch-canvas').getBoundingClientRect();
    return { x: r.left + Math.min(r.width - 30, 600), y: r.top + 30 };
  }, id);
  for (let i = 0; i < 3 && !(await app.evaluate((itemId) => {
    const a = window.Vantrel.activeDuzurIzu;
    return Boolean(a && a.item.id === itemId);
  }, id)); i += 1) {
    await app.page.mouse.click(p.x, p.y);
    await sleep(350);
  }
}

// The BoM menu, then one of its entries by its text.
async function bomEntry(app, id, label) {
  await engage(app, id);
  await clickIn(app, id, '.sch-bom');
  const p = await waitFor(() => app.evaluate((text) => {
    const b = Array.from(document.querySelectorAll('.sch-bom-menu button')).find((x) => x.textContent === text);
    if (!b || b.disabled) return null;
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, label), `the BoM entry "${label}"`);
  await app.page.mouse.click(p.x, p.y);
}

async function setValue(app, id, x, y, value) {
  await clickScene(app, id, x, y, { count: 2 });
  await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.sch-editor'))), 'the value editor');
  await app.page.keyboard.type(value);
  await app.page.keyboard.press('Enter');
}

const cell = (app, sheetId, ref) => app.evaluate(([sid, r]) => {
  const sheet = window.Vantrel.findItemById(sid);
  return { text: sheet.getCellText(r), style: sheet.getCellStyle(r) };
}, [sheetId, ref]);

describe('bill of materials', { timeout: 240000 }, () => {
  const s = useCanvasApp();
  let id;
  const outside = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bom-'));

  it('draws R1, R2 (10k), R3 and a supply; "Bill of materials" puts the sheet right of the box', async () => {
    const { app } = s;
    await app.page.mouse.click(300, 200);
    await app.page.keyboard.type('schematic');
    await chord(app, 'Enter');
    id = await waitFor(() => schematicId(app), 'the schematic box');
    await engage(app, id);
    await clickIn(app, id, 'button[data-tool="vcc"]');
    await clickScene(app, id, 100, 40);
    await clickIn(app, id, 'button[data-tool="resistor"]');
    for (const x of [100, 160, 220]) await clickScene(app, id, x, 100);
    await clickIn(app, id, 'button[data-tool="select"]');
    await setValue(app, id, 104, 100, '10k');
    await setValue(app, id, 164, 100, '10k');
    const parts = await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).scene.components.map((c) => `${c.refdes}=${c.value || ''}`), id);
    assert.deepEqual(parts.slice(1), ['R1=10k', 'R2=10k', 'R3=1k']);
    assert.match(parts[0], /^#PWR/);

    await bomEntry(app, id, 'Bill of materials');
    const [sheetId] = await waitFor(async () => { const l = await sheets(app); return l.length ? l : null; }, 'the BoM sheet');
    const place = await app.evaluate(([sid, bid]) => {
      const a = window.Vantrel.findItemById(sid);
      const b = window.Vantrel.findItemById(bid);
      return { left: a.x - (b.x + b.w), top: a.y - b.y };
    }, [sheetId, id]);
    assert.deepEqual(place, { left: 24, top: 0 });
    assert.deepEqual([(await cell(app, sheetId, 'A1')).text, (await cell(app, sheetId, 'A2')).text, (await cell(app, sheetId, 'B2')).text],
      ['Refdes', 'R1, R2', '2']);
    // Escape lets go of the engaged box; the page's Ctrl+Z takes the sheet away in one step.
    await app.page.keyboard.press('Escape');
    await waitFor(() => app.evaluate(() => !window.Vantrel.activeDuzurIzu), 'the box released');
    await chord(app, 'z');
    await waitFor(async () => (await sheets(app)).length === 0, 'the BoM sheet undone in one step');
  });

  it('a sheet\'s rows 2 and 3 kept as the default row styles style the next BoM', async () => {
    const { app } = s;
    // A third row: a capacitor.
    await engage(app, id);
    await clickIn(app, id, 'button[data-tool="capacitor"]');
    await clickScene(app, id, 280, 100);
    // A page sheet styled by hand: row 2 bold, row 3 tinted.
    const styledId = await app.evaluate((bid) => {
      const C = window.Vantrel;
      const box = C.findItemById(bid);
      // Just below the box, where its corner is still in view.
      const sheet = C.createSpreadsheet(box.x, box.y + box.h + 20, 400, 160, {
        rows: 4, cols: 3, cells: { A1: 'Name', A2: 'one', A3: 'two' },
        cellStyles: { A2: { bold: true }, B2: { bold: true }, A3: { background: '#eeeeff' } },
      });
      C.deselectAll();
      return sheet.id;
    }, id);
    await app.page.keyboard.press('Escape');
    await waitFor(() => app.evaluate(() => !window.Vantrel.activeDuzurIzu), 'the box released');
    // The wheel over the empty page below the box brings the sheet into view; a click selects it.
    const below = await app.evaluate((bid) => ({ x: 900, y: window.Vantrel.findItemById(bid).el.getBoundingClientRect().bottom + 10 }), id);
    await app.page.mouse.move(below.x, below.y);
    await app.page.mouse.wheel({ deltaY: 300 });
    const corner = await waitFor(() => app.evaluate((sid) => {
      const r = window.Vantrel.findItemById(sid).el.getBoundingClientRect();
      return r.bottom < innerHeight - 20 ? { x: r.left + 6, y: r.top + 6 } : null;
    }, styledId), 'the sheet in view');
    await app.page.mouse.click(corner.x, corner.y);
    await waitFor(() => app.evaluate((sid) => window.Vantrel.state.selectedItems.has(window.Vantrel.findItemById(sid)), styledId), 'the styled sheet selected');
    await app.page.mouse.move(900, corner.y + 80);
    await app.page.mouse.wheel({ deltaY: -300 });
    await waitFor(() => app.evaluate((bid) => window.Vantrel.findItemById(bid).el.getBoundingClientRect().top > 0, id), 'the box back in view');
    await bomEntry(app, id, 'Use selected sheet\'s row styles as the default for new BoMs');

    const file = await app.evaluate(() => {
      const api = window.Vantrel.api;
      return `${api.getVantrelPath()}${api.getPathSep()}bom-layout-default.json`;
    });
    const saved = await waitFor(() => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')), 'bom-layout-default.json');
    assert.equal(saved.version, 2);
    assert.deepEqual(saved.rowBands, [{ A: { bold: true }, B: { bold: true } }, { A: { background: '#eeeeff' } }]);

    const before = await sheets(app);
    await bomEntry(app, id, 'Bill of materials');
    const bomId = await waitFor(async () => (await sheets(app)).find((x) => !before.includes(x)), 'the styled BoM');
    const rows = [];
    for (const r of [2, 3, 4]) rows.push(await cell(app, bomId, `A${r}`));
    assert.deepEqual(rows.map((c) => c.text), ['C1', 'R1, R2', 'R3']);
    assert.deepEqual(rows.map((c) => [Boolean(c.style.bold), c.style.background || null]),
      [[true, null], [false, '#eeeeff'], [true, null]]);
  });

  it('Export BoM as CSV writes the page\'s own CSV of the rows', async () => {
    const { app } = s;
    const target = path.join(outside, 'board-bom.csv');
    await bomEntry(app, id, 'Export BoM as CSV...');
    const dlg = await waitForDialog('^Export bill of materials$');
    dialogKey(dlg, 'ctrl+a');
    dialogType(dlg, target);
    await sleep(300);
    dialogKey(dlg, 'Return');
    if (!(await waitFor(() => fs.existsSync(target), 'the file', 3000).then(() => true, () => false))) dialogKey(dlg, 'Return');
    await waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, 'the CSV');
    const expected = await app.evaluate((bid) => {
      const C = window.Vantrel;
      const box = C.findItemById(bid);
      return C.schematicBom.formatBomCsv(C.schematicBom.buildBomRows({ scene: box.scene },
        { activeSheetIdOverride: null, partsLibrary: C.schematicPartsLibrary }).rows);
    }, id);
    assert.equal(fs.readFileSync(target, 'utf8'), expected);
    assert.match(expected, /^Refdes,Quantity,Kind,Value,Part Number,Description,Datasheet\r\nC1,1,Capacitor,/);
    fs.rmSync(outside, { recursive: true, force: true });
  });
});
