'use strict';
// Page templates in the real window with the real mouse and keys: a page with a text box and
// a chart saved through File > Save Page as Template... comes back from File > New from
// Template... as a new page badged "yours"; the shipped catalogue is listed; on a blank page
// the Schematic card's size menu makes an ISO A4 sheet there; "Stock and flow" runs to 5; the
// audio bench's scope trace moves; the palette's footer opens the picker at the right-click;
// "stock and flow" typed on the page makes a causal-loop box built, linked, edited and run by hand.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { waitFor: waitUntil, sleep } = require('./helpers/app');
const { useCanvasApp, chord } = require('./helpers/canvas');

const waitFor = (fn, what, ms = 15000) => waitUntil(fn, ms, what);

const types = (app) => app.evaluate(() => window.Vantrel.state.selectableItems.map((it) => it.type));
const pageNumber = (app) => app.evaluate(() => window.Vantrel.state.currentPageNumber);
const toastTexts = (app) => app.evaluate(() => Array.from(document.querySelectorAll('#toast-stack .toast'), (t) => t.textContent));

// The centre of the first element matching a selector (and a text, when given).
function centreOfEl(app, selector, text) {
  return app.evaluate((sel, t) => {
    const el = Array.from(document.querySelectorAll(sel)).find((e) => t === undefined || e.textContent === t);
    if (!el) return null;
    el.scrollIntoView({ block: 'nearest' }); // the picker's list scrolls, as the user would
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, selector, text);
}

async function menu(app, bar, label) {
  await app.page.click(`.menu-bar-item[data-menu="${bar}"]`);
  const at = await waitFor(() => centreOfEl(app, '.cm-label', label), label);
  await app.page.mouse.click(at.x, at.y);
}

async function openPicker(app) {
  await menu(app, 'File', 'New from Template...');
  await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.page-tpl-popup .page-tpl-btn'))), 'the picker');
}

async function clickCard(app, title) {
  const at = await waitFor(() => centreOfEl(app, '.page-tpl-btn .page-tpl-title', title), `the card ${title}`);
  await app.page.mouse.click(at.x, at.y);
}

describe('page templates in the real window', { timeout: 240000 }, () => {
  const s = useCanvasApp();
  const pageDir = (n) => path.join(s.app.dirs.dataFolder, `page_${n}`);
  const readPage = (n) => JSON.parse(fs.readFileSync(path.join(pageDir(n), 'page.json'), 'utf8'));

  it('Save Page as Template writes the page; New from Template brings it back on a new page', async () => {
    const { app } = s;
    const m = app.page.mouse;
    await m.click(900, 650);
    await m.move(250, 200);
    await app.page.keyboard.type('Bench notes');
    await m.click(900, 650);
    await m.move(250, 400);
    await app.page.keyboard.type('charts');
    await chord(app, 'Enter');
    await waitFor(async () => (await types(app)).join() === 'text,charts', 'the text box and the chart');
    await m.click(1000, 700);

    await menu(app, 'File', 'Save Page as Template...');
    await waitFor(() => app.evaluate(() => document.activeElement && document.activeElement.className === 'page-tpl-save-name'), 'the save modal');
    await app.page.keyboard.type('Bench'); // the pre-filled name is selected
    const cat = await centreOfEl(app, '.page-tpl-save-cat');
    await m.click(cat.x, cat.y);
    await chord(app, 'a');
    await app.page.keyboard.type('Audio Lab');
    await app.page.keyboard.press('Enter');
    await waitFor(async () => (await toastTexts(app)).includes('Saved template "Bench" under audio-lab.'), 'the saved toast');
    const file = path.join(s.app.dirs.dataFolder, 'art', 'templates', 'page', 'audio-lab', 'bench.vantrelx');
    const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.deepEqual(Object.keys(saved), ['vantrelExport', 'version', 'pageName', 'template', 'pageJson', 'pageSettings', 'assets']);
    assert.deepEqual(saved.template.boxKinds, ['text', 'charts']);
    assert.equal(await app.evaluate(() => Boolean(document.querySelector('.page-tpl-save-popup'))), false);

    await openPicker(app);
    const listing = await app.evaluate(() => {
      const out = [];
      let cat = '';
      document.querySelectorAll('.page-tpl-list > *').forEach((el) => {
        if (el.classList.contains('page-tpl-cat')) cat = el.textContent;
        else if (el.classList.contains('page-tpl-btn')) {
          out.push([cat, el.querySelector('.page-tpl-title').textContent,
            Array.from(el.querySelectorAll('.page-tpl-badge'), (b) => b.textContent).join(',')]);
        }
      });
      return out;
    });
    assert.deepEqual(listing.find((row) => row[1] === 'Bench'), ['Audio Lab', 'Bench', 'yours,text,charts']);
    assert.deepEqual(listing.find((row) => row[1] === 'Project board'), ['planning', 'Project board', 'text'], 'the shipped catalogue');
    assert.ok(listing.some((row) => row[1] === 'CAD' && row[0] === 'cad'));

    await clickCard(app, 'Bench');
    await waitFor(async () => (await pageNumber(app)) === 2 && (await types(app)).join() === 'text,charts', 'the new page with both items');
    await waitFor(async () => (await toastTexts(app)).includes('Bench set up on page 2. It is yours - change it, or delete the page.'), 'the set-up toast');
    assert.deepEqual(readPage(1).items.map((i) => i.type), ['text', 'charts'], 'the first page is untouched');
  });

  it('on a blank page the Schematic card\'s size menu makes an ISO A4 sheet there', async () => {
    const { app } = s;
    await menu(app, 'File', 'New Page');
    await waitFor(async () => (await pageNumber(app)) === 3 && (await types(app)).length === 0, 'a blank page 3');
    await openPicker(app);
    // From the first card, Tab reaches the Schematic card's size menu; typing picks ISO A4.
    const order = await app.evaluate(() => Array.from(document.querySelectorAll('.page-tpl-btn, .page-tpl-size'), (e) => e.className));
    const steps = order.indexOf('page-tpl-size', order.indexOf('page-tpl-size') + 1);
    assert.ok(steps > 0, 'two size menus');
    for (let i = 0; i < steps; i += 1) await app.page.keyboard.press('Tab');
    assert.equal(await app.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Schematic sheet size');
    await app.page.keyboard.type('I');
    await waitFor(async () => (await toastTexts(app)).includes('Schematic · ISO A4 set up on page 3. It is yours - change it, or delete the page.'), 'the sheet on page 3');
    assert.deepEqual(await types(app), ['schematic']);
    assert.equal(await pageNumber(app), 3);
    const sheet = await app.evaluate(() => {
      const it = window.Vantrel.state.selectableItems[0];
      return { paper: it.state.paperSize, enabled: it.state.titleBlock.enabled, frame: it.state.titleBlock.frame };
    });
    assert.deepEqual(sheet, { paper: 'iso_a4', enabled: true, frame: true });
  });

  it('"Stock and flow" runs: after 5 time units the stock reads 5, and the page holds the scene', async () => {
    const { app } = s;
    await openPicker(app);
    await clickCard(app, 'Stock and flow');
    await waitFor(async () => (await pageNumber(app)) === 4 && (await types(app)).join() === 'text,causalloop', 'the stock-and-flow page');
    const scene = readPage(4).items.find((i) => i.type === 'causalloop').scene;
    assert.deepEqual(scene.nodes.map((n) => n.name), ['Water', 'In']);
    assert.equal(scene.links.length, 1);

    const run = await centreOfEl(app, '.causalloop-wrapper .cl-run');
    const started = () => app.evaluate(() => window.Vantrel.state.selectableItems.find((i) => i.type === 'causalloop').causalRun().running);
    for (let i = 0; i < 4 && !(await started()); i += 1) {
      await app.page.mouse.click(run.x, run.y); // selects, engages, then presses Run
      await sleep(300);
    }
    const state = () => app.evaluate(() => {
      const it = window.Vantrel.state.selectableItems.find((i) => i.type === 'causalloop');
      const water = it.el.querySelector('.cl-node[data-name="Water"]');
      return { t: it.causalRun().t, value: Number(water.dataset.value), shown: water.querySelector('.cl-value').textContent };
    });
    const at5 = await waitFor(async () => { const v = await state(); return v.t >= 5 ? v : null; }, 'five time units', 20000);
    assert.ok(Math.abs(at5.value - at5.t) < 0.1 && at5.t < 5.5, JSON.stringify(at5));
    const stop = await centreOfEl(app, '.causalloop-wrapper .cl-stop');
    await app.page.mouse.click(stop.x, stop.y);
    await waitFor(async () => !(await started()), 'the run to stop');
    const end = await state();
    assert.ok(Math.abs(end.value - end.t) < 0.1, JSON.stringify(end));
    assert.equal(end.shown, String(Math.round(end.value * 100) / 100));

    // The picker's thumbnail of this setup is the page as it came out, 320 by 200.
    const thumb = path.join(s.app.dirs.dataFolder, 'art', 'templates', 'page-thumbs', 'builtin-stock-and-flow.png');
    await waitFor(() => fs.existsSync(thumb) && fs.statSync(thumb).size > 300, 'the cached thumbnail');
    const png = fs.readFileSync(thumb);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [320, 200]);
  });

  it('"Audio bench" gives a source wired to a scope whose trace changes over a second', async () => {
    const { app } = s;
    await openPicker(app);
    const slots = await app.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll('.page-tpl-btn'), (c) => {
      const thumb = c.querySelector('.page-tpl-thumb');
      const img = thumb && thumb.querySelector('img');
      const map = thumb && thumb.querySelector('canvas');
      return [c.querySelector('.page-tpl-title').textContent,
        img ? `img ${img.naturalWidth}x${img.naturalHeight}` : (map ? `map ${map.style.width} ${map.style.height}` : 'none')];
    })));
    assert.equal(slots['Stock and flow'], 'img 320x200', 'the cached capture');
    assert.equal(slots['Audio bench'], 'map 96px 64px', 'the drawn mini-map');
    await clickCard(app, 'Audio bench');
    await waitFor(async () => (await types(app)).join() === 'text,signal,scope,schematic', 'the audio bench');
    const wired = await app.evaluate(() => {
      const C = window.Vantrel;
      const [sig, scope] = ['signal', 'scope'].map((t) => C.state.selectableItems.find((i) => i.type === t));
      return C.state.connections.map((c) => [c.fromId === sig.id, c.toId === scope.id]);
    });
    assert.deepEqual(wired, [[true, true]]);
    const trace = () => app.evaluate(() => {
      const el = window.Vantrel.state.selectableItems.find((i) => i.type === 'scope').el.querySelector('.scope-trace');
      return `${el.dataset.samples}|${el.getAttribute('d') || el.getAttribute('points') || ''}`;
    });
    const first = await waitFor(async () => { const t = await trace(); return t.startsWith('0|') || t === '|' ? null : t; }, 'a trace');
    await sleep(1000);
    assert.notEqual(await trace(), first);
  });

  it('the palette\'s footer opens the picker at the right-click; Escape costs no page', async () => {
    const { app } = s;
    await menu(app, 'File', 'New Page');
    await waitFor(async () => (await types(app)).length === 0 && (await pageNumber(app)) === 6, 'a blank page 6');
    const footer = async () => {
      await app.page.mouse.click(400, 300, { button: 'right' });
      const entry = await waitFor(() => centreOfEl(app, '.duzurizu-palette-footer button', 'New from Template...'), 'the footer entry');
      await app.page.mouse.click(entry.x, entry.y);
      await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.page-tpl-popup .page-tpl-btn'))), 'the picker');
    };
    await footer();
    await app.page.keyboard.press('Escape');
    await waitFor(() => app.evaluate(() => !document.querySelector('.page-tpl-popup')), 'the picker to close');
    assert.equal(await app.evaluate(() => window.Vantrel.state.totalPages), 6);

    // The setup is laid out from the right-click's page point, on this blank page.
    await footer();
    await clickCard(app, 'Stock and flow');
    await waitFor(async () => (await types(app)).join() === 'text,causalloop', 'the setup');
    const placed = await app.evaluate(() => {
      const C = window.Vantrel;
      const at = C.toContentCoords(400, 300);
      const note = C.state.selectableItems[0];
      return { dx: Math.round(note.x - at.x), dy: Math.round(note.y - at.y), page: C.state.currentPageNumber };
    });
    assert.deepEqual(placed, { dx: 0, dy: 0, page: 6 });
  });
  it('"stock and flow" typed on the page makes a box: add a stock and a flow, link them, edit, run', async () => {
    const { app } = s;
    const before = await pageNumber(app);
    await menu(app, 'File', 'New Page');
    await waitFor(async () => (await types(app)).length === 0 && (await pageNumber(app)) > before, 'a blank page');
    await app.page.mouse.click(900, 650);
    await app.page.mouse.move(200, 160);
    await app.page.keyboard.type('stock and flow');
    await chord(app, 'Enter');
    await waitFor(async () => (await types(app)).join() === 'causalloop', 'the causal-loop box');
    const inBox = (sel) => centreOfEl(app, `.causalloop-wrapper ${sel}`);
    const addStock = await inBox('.cl-add-stock');
    const box = () => app.evaluate(() => window.Vantrel.state.selectableItems[0].state.scene);
    for (let i = 0; i < 4 && (await box()).nodes.length === 0; i += 1) {
      await app.page.mouse.click(addStock.x, addStock.y); // selects, engages, then adds
      await sleep(200);
    }
    await app.page.mouse.click((await inBox('.cl-add-flow')).x, (await inBox('.cl-add-flow')).y);
    await waitFor(async () => (await box()).nodes.length === 2, 'a stock and a flow');

    // A drag from the flow onto the stock links them.
    const flow = await inBox('.cl-flow circle');
    const stock = await inBox('.cl-stock rect');
    await app.page.mouse.move(flow.x, flow.y);
    await app.page.mouse.down();
    await app.page.mouse.move((flow.x + stock.x) / 2, (flow.y + stock.y) / 2, { steps: 4 });
    await app.page.mouse.move(stock.x, stock.y, { steps: 4 });
    await app.page.mouse.up();
    const scene = await waitFor(async () => { const sc = await box(); return sc.links.length === 1 ? sc : null; }, 'the link');
    assert.deepEqual(scene.links.map((l) => [l.from, l.to]), [[scene.nodes[1].id, scene.nodes[0].id]]);

    // The flow is selected: its rate is edited in place.
    const rate = await inBox('.cl-input-expression');
    await app.page.mouse.click(rate.x, rate.y);
    await app.page.keyboard.press('End');
    await app.page.keyboard.press('Backspace');
    await app.page.keyboard.type('2');
    await app.page.keyboard.press('Enter');
    await waitFor(async () => (await box()).nodes[1].expression === '2', 'the new rate');

    const run = await inBox('.cl-run');
    await app.page.mouse.click(run.x, run.y);
    const reading = () => app.evaluate(() => window.Vantrel.state.selectableItems[0].causalRun());
    const later = await waitFor(async () => { const r = await reading(); return r.t >= 1 ? r : null; }, 'one time unit');
    const value = Object.values(later.values)[0];
    assert.ok(Math.abs(value - 2 * later.t) < 0.25, JSON.stringify(later));
    await app.page.mouse.click((await inBox('.cl-reset')).x, (await inBox('.cl-reset')).y);
    await waitFor(async () => { const r = await reading(); return !r.running && r.t === 0; }, 'the reset');
  });
});
