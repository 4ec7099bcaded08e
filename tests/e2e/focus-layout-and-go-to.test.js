'use strict';
// The focus lens and the folder and Go to menus in the real window, with the real mouse and
// keys: Alt+F fills the view with the topmost of three spreadsheets on page 2 while a save
// keeps the real layout, the lens comes back with page 2 and stays off on page 3, and Escape
// (twice with a box engaged) snaps the real layout back; a dropped folder's Browse lists its
// entries in natural order without dot files, and Place from Folder puts a file at the
// right-click point; inside a book, the palette's Page menu offers Go to with the book's
// named page ticked, the canvas and the other books, and Canvas > Page 2 leaves the book.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { waitFor, sleep } = require('./helpers/app');
const { useCanvasApp, centreOf } = require('./helpers/canvas');
const { dragFiles } = require('./helpers/drag-files');

function seed(dirs) {
  for (const n of [1, 2, 3]) fs.mkdirSync(path.join(dirs.dataFolder, `page_${n}`), { recursive: true });
  const book = (id, title, names) => {
    const root = path.join(dirs.dataFolder, 'books', id);
    fs.mkdirSync(root, { recursive: true });
    fs.writeFileSync(path.join(root, 'book.json'), JSON.stringify({ id, title, kind: 'book', created: 1, modified: 1 }));
    names.forEach((name, i) => {
      fs.mkdirSync(path.join(root, `page_${i + 1}`), { recursive: true });
      if (name) fs.writeFileSync(path.join(root, `page_${i + 1}`, 'page-settings.json'), JSON.stringify({ name }));
    });
  };
  book('bk_trips', 'Trips', ['Plan', '']);
  book('bk_recipes', 'Recipes', ['Soups']);
  const drop = path.join(dirs.home, 'Drop');
  fs.mkdirSync(path.join(drop, 'a', 'b', 'c', 'd'), { recursive: true });
  for (const name of ['file9.txt', 'file10.txt', '.hidden']) fs.writeFileSync(path.join(drop, name), name);
}

const lens = (app) => app.evaluate(() => {
  const C = window.Vantrel;
  const sheets = C.state.selectableItems.filter((it) => it.type === 'spreadsheet');
  return {
    on: C.isFocusLayoutOn(),
    bodyClass: document.body.classList.contains('focus-layout-on'),
    focused: (sheets.find((it) => C.focusLayout.isFocused(it)) || {}).id || null,
    sheets: sheets.map((it) => ({ id: it.id, x: it.x, y: it.y, w: it.w, h: it.h, transform: it.el.style.transform })),
  };
});

async function altF(app) {
  const kb = app.page.keyboard;
  await kb.down('Alt');
  await kb.press('f');
  await kb.up('Alt');
}

// The visible menu row labelled `label` (the hovered submenus only), as a screen rectangle.
const rowAt = (app, label) => app.evaluate((text) => {
  const rows = Array.from(document.querySelectorAll('.context-menu.cm-root .cm-item')).filter((row) => {
    const r = row.getBoundingClientRect();
    return r.width > 0 && row.querySelector('.cm-label').textContent === text;
  });
  if (!rows.length) return null;
  const r = rows[rows.length - 1].getBoundingClientRect();
  return { left: r.left, top: r.top, x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, label);

// Walks the menu with the pointer as a person does: onto the first row, then right into each
// submenu and down to the next row; answers the last row's rectangle.
async function walkMenu(app, labels) {
  const m = app.page.mouse;
  let at = await waitFor(() => rowAt(app, labels[0]), 3000, `the row ${labels[0]}`);
  await m.move(at.x, at.y, { steps: 4 });
  for (const label of labels.slice(1)) {
    const next = await waitFor(() => rowAt(app, label), 3000, `the row ${label}`);
    await m.move(next.left + 12, at.y, { steps: 4 });
    await m.move(next.left + 12, next.y, { steps: 4 });
    at = await rowAt(app, label);
  }
  return at;
}

// The rows of the submenu opened by the row `label` (a submenu's own rows, not deeper ones).
const submenuRows = (app, label) => app.evaluate((text) => {
  const host = Array.from(document.querySelectorAll('.context-menu.cm-root .cm-submenu-host'))
    .find((h) => h.querySelector(':scope > .cm-item .cm-label').textContent === text && h.getBoundingClientRect().width > 0);
  if (!host) return null;
  const sub = host.querySelector(':scope > .cm-submenu');
  return Array.from(sub.querySelectorAll(':scope > .cm-item, :scope > .cm-submenu-host > .cm-item, :scope > .cm-separator'), (el) => {
    if (el.classList.contains('cm-separator')) return '---';
    const name = el.querySelector('.cm-label').textContent;
    return el.getAttribute('aria-checked') === 'true' ? `[x] ${name}` : name;
  });
}, label);

describe('focus layout and the folder and Go to menus', { timeout: 240000 }, () => {
  const s = useCanvasApp({ seed });

  it('Alt+F fills the view with one box, saves keep the real layout, page 2 remembers, Escape restores', async () => {
    const { app } = s;
    const sheets = await app.evaluate(async () => {
      const C = window.Vantrel;
      await C.goToPage(2);
      const made = [[80, 80, 420, 260], [560, 80, 300, 200], [160, 420, 360, 220]]
        .map(([x, y, w, h]) => C.createSpreadsheet(x, y, w, h, {}).id);
      C.deselectAll();
      await C.savePage(2);
      return made;
    });
    const real = (await lens(app)).sheets.map(({ x, y, w, h }) => ({ x, y, w, h }));

    await altF(app);
    let now = await waitFor(async () => { const l = await lens(app); return l.on ? l : null; }, 3000, 'the lens');
    assert.equal(now.bodyClass, true);
    assert.equal(now.focused, sheets[2], 'the topmost box is the focus');
    const focus = now.sheets[2];
    const view = await app.evaluate(() => {
      const sc = window.Vantrel.dom.canvasScroll;
      const z = window.Vantrel.state.zoom;
      return { w: sc.clientWidth / z, h: sc.clientHeight / z, l: sc.scrollLeft / z, t: sc.scrollTop / z };
    });
    assert.ok(focus.w > real[2].w && focus.x >= view.l + 244 - 1 && focus.x + focus.w <= view.l + view.w - 44 + 1,
      `${JSON.stringify(focus)} in ${JSON.stringify(view)}`);
    assert.ok(Math.abs(focus.w / focus.h - 360 / 220) < 0.01, 'the aspect ratio is kept');
    assert.deepEqual([now.sheets[0].w, now.sheets[0].h], [420, 260], 'thumbnails keep their size');
    assert.match(now.sheets[0].transform, /^scale\(0\.\d+\)$/);
    assert.ok(await app.evaluate(() => document.getElementById('btn-focus-layout').classList.contains('active')));
    // The focused box is painted where the lens put it.
    const painted = await centreOf(app, sheets[2]);
    const hit = await app.evaluate((p) => document.elementFromPoint(p.x, p.y).closest('.selectable-item').dataset.itemId, painted);
    assert.equal(hit, sheets[2]);

    await app.evaluate(() => window.Vantrel.savePage(2));
    const saved = JSON.parse(fs.readFileSync(path.join(s.app.dirs.dataFolder, 'page_2', 'page.json'), 'utf8'));
    assert.deepEqual(saved.items.filter((e) => e.type === 'spreadsheet').map(({ x, y, w, h }) => ({ x, y, w, h })), real);

    // Page 3 has no lens; back on page 2 it returns on the same box.
    await app.page.click('#btn-next-page');
    await waitFor(() => app.evaluate(() => window.Vantrel.state.currentPageNumber === 3), 5000, 'page 3');
    assert.equal((await lens(app)).bodyClass, false);
    await app.page.click('#btn-prev-page');
    now = await waitFor(async () => {
      const l = await app.evaluate(() => window.Vantrel.state.currentPageNumber);
      const state = l === 2 ? await lens(app) : null;
      return state && state.on ? state : null;
    }, 5000, 'the lens back on page 2');
    assert.equal(now.focused, sheets[2]);
    assert.equal(now.bodyClass, true);

    // Two clicks engage the focused box; Escape releases it, a second Escape ends the lens.
    const c = await centreOf(app, sheets[2]);
    await app.page.mouse.click(c.x, c.y);
    await app.page.mouse.click(c.x, c.y);
    await waitFor(() => app.evaluate(() => Boolean(window.Vantrel.activeDuzurIzu)), 3000, 'the box engaged');
    await app.key('Escape');
    assert.equal(await app.evaluate(() => Boolean(window.Vantrel.activeDuzurIzu)), false);
    assert.equal((await lens(app)).on, true, 'the first Escape only releases the box');
    await app.key('Escape');
    now = await lens(app);
    assert.equal(now.on, false);
    assert.equal(now.bodyClass, false);
    assert.deepEqual(now.sheets.map(({ x, y, w, h }) => ({ x, y, w, h })), real);
    assert.ok(now.sheets.every((it) => it.transform === ''));
  });

  it('a dropped folder: Browse lists it in natural order, Place from Folder puts a file at the click', async () => {
    const { app } = s;
    await app.evaluate(() => window.Vantrel.goToPage(1));
    const drop = path.join(s.app.dirs.home, 'Drop');
    const win = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Vantrel$'], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
    const g = Object.fromEntries(spawnSync('xdotool', ['getwindowgeometry', '--shell', win], { encoding: 'utf8' }).stdout
      .trim().split('\n').map((l) => l.split('=')));
    await dragFiles([drop], { x: 1790, y: 990 }, { x: Number(g.X) + 200, y: Number(g.Y) + 250 });
    const folder = await waitFor(() => app.evaluate(() => {
      const it = window.Vantrel.state.selectableItems.find((i) => i.type === 'folder');
      return it ? { id: it.id, filePath: it.filePath } : null;
    }), 20000, 'the folder item');
    assert.equal(folder.filePath, drop);

    const c = await centreOf(app, folder.id);
    await app.page.mouse.click(c.x, c.y, { button: 'right' });
    await walkMenu(app, ['Browse']);
    assert.deepEqual(await submenuRows(app, 'Browse'), ['Open Folder', '---', 'a', 'file9.txt', 'file10.txt']);
    const point = await app.evaluate((x, y) => window.Vantrel.toContentCoords(x, y), c.x, c.y);
    const row = await walkMenu(app, ['Place from Folder', 'file10.txt']);
    await app.page.mouse.click(row.x, row.y);
    const placed = await waitFor(() => app.evaluate((p) => {
      const it = window.Vantrel.state.selectableItems.find((i) => i.type === 'file' && i.filePath === p);
      return it ? { x: it.x, y: it.y, w: it.w, h: it.h } : null;
    }, path.join(drop, 'file10.txt')), 10000, 'the placed file');
    assert.ok(Math.abs(placed.x - point.x) <= 1 && Math.abs(placed.y - point.y) <= 1, `${JSON.stringify(placed)} at ${JSON.stringify(point)}`);
  });

  it('inside a book, Page menu > Go to lists its pages, the canvas and the other books; Canvas > Page 2 leaves it', async () => {
    const { app } = s;
    await app.evaluate(async () => {
      const C = window.Vantrel;
      await C.enterBook('bk_trips', { title: 'Trips' });
      C.deselectAll();
    });
    await sleep(300);
    // An empty spot of the page: the palette of boxes, then its Page menu.
    const spot = await app.evaluate(() => {
      const r = window.Vantrel.dom.canvasScroll.getBoundingClientRect();
      return { x: r.left + r.width * 0.3, y: r.top + r.height * 0.5 };
    });
    await app.page.mouse.click(spot.x, spot.y);
    await app.page.mouse.click(spot.x, spot.y, { button: 'right' });
    await app.page.waitForSelector('.duzurizu-palette-page-menu', { visible: true });
    await app.page.click('.duzurizu-palette-page-menu');
    await walkMenu(app, ['Go to']);
    const rows = await submenuRows(app, 'Go to');
    assert.deepEqual(rows.slice(0, 2), ['[x] Page 1 \u2013 Plan', 'Page 2']);
    assert.ok(rows.includes('Canvas') && rows.includes('Books'), rows.join(', '));
    await walkMenu(app, ['Go to', 'Books']);
    assert.deepEqual(await submenuRows(app, 'Books'), ['Recipes']);
    const row = await walkMenu(app, ['Go to', 'Canvas', 'Page 2']);
    await app.page.mouse.click(row.x, row.y);
    await waitFor(() => app.evaluate(() => !window.Vantrel.inBookMode() && window.Vantrel.state.currentPageNumber === 2), 5000, 'root page 2');
    assert.equal(await app.evaluate(() => window.Vantrel.state.selectableItems.filter((i) => i.type === 'spreadsheet').length), 3);
  });
});
