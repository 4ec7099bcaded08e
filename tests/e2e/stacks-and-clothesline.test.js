'use strict';
// Stacks and the clothesline in the real window, with the real mouse. Two probes marqueed:
// a long hold that wanders 9 px makes no stack; held still, a 64 by 64 stack appears under
// the pointer; a click fans it, a double-click puts both back exactly, Ctrl+Z piles them
// again. A folder item pulled by its handle to 600 by 150 becomes a strip of its folder's
// entries: a file pulled up and off lands as a file item, a folder slid up opens, the strip
// pulled down steps back up, and a reload shows the item's own folder.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, reload, chord, centreOf } = require('./helpers/canvas');
const { installProbe } = require('./helpers/probe');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A 1 by 1 picture.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

async function waitFor(fn, ms, what) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out: ${what}`);
    await sleep(100);
  }
}

let fixtureDir = '';
const session = useCanvasApp({
  seed: async (dirs) => {
    fixtureDir = path.join(dirs.dataFolder, 'clothesline-fixture');
    fs.mkdirSync(path.join(fixtureDir, 'sub'), { recursive: true });
    fs.writeFileSync(path.join(fixtureDir, 'sub', 'c.txt'), 'c\n');
    fs.writeFileSync(path.join(fixtureDir, 'a.txt'), 'a\n');
    fs.writeFileSync(path.join(fixtureDir, 'b.png'), PNG);
  },
});

const stacks = (app) => app.evaluate(() => window.Vantrel.state.selectableItems
  .filter((it) => it.type === 'stack')
  .map((it) => ({ id: it.id, x: it.x, y: it.y, w: it.w, h: it.h, state: it.state, childIds: it.childIds.slice() })));

const rects = (app, ids) => app.evaluate((list) => list.map((id) => {
  const it = window.Vantrel.findItemById(id);
  return [it.x, it.y, it.w, it.h];
}), ids);

describe('stacks', { timeout: 120000 }, () => {
  let ids;
  let before;

  it('a hold that wanders makes no stack; held still, one appears under the pointer', async () => {
    const { app } = session;
    ids = await app.evaluate(() => [window.__addProbe(300, 220, 140, 90, 'one'), window.__addProbe(520, 300, 110, 110, 'two')]);
    const a = await centreOf(app, ids[0]);
    const b = await centreOf(app, ids[1]);
    const m = app.page.mouse;
    // Marquee both from empty page.
    await m.move(a.x - 120, a.y - 100);
    await m.down();
    await m.move(b.right + 30, b.bottom + 30, { steps: 8 });
    await m.up();
    const selected = await app.evaluate(() => Array.from(window.Vantrel.state.selectedItems, (it) => it.id).sort());
    assert.deepEqual(selected, ids.slice().sort());

    await m.move(a.x, a.y);
    await m.down();
    await m.move(a.x + 9, a.y, { steps: 3 });
    await sleep(3200);
    await m.up();
    assert.deepEqual(await stacks(app), [], 'a 9-pixel wander makes no stack');

    before = await rects(app, ids);
    const at = await centreOf(app, ids[0]);
    await m.move(at.x, at.y);
    await m.down();
    const [stack] = await waitFor(async () => { const l = await stacks(app); return l.length ? l : null; }, 6000, 'the stack');
    await m.up();
    assert.deepEqual([stack.w, stack.h], [64, 64]);
    const p = await app.evaluate((x, y) => window.Vantrel.toContentCoords(x, y), at.x, at.y);
    assert.ok(Math.abs(stack.x + 32 - p.x) < 1 && Math.abs(stack.y + 32 - p.y) < 1, JSON.stringify([stack, p]));
    assert.deepEqual(stack.childIds.slice().sort(), ids.slice().sort());
    const linked = await app.evaluate((list) => list.map((id) => window.Vantrel.findItemById(id).parentStackId), ids);
    assert.deepEqual(linked, [stack.id, stack.id], 'the items are piled');
  });

  it('a click fans the stack; a double-click puts both back; Ctrl+Z piles them again', async () => {
    const { app } = session;
    await sleep(600);
    const [stack] = await stacks(app);
    const c = await centreOf(app, stack.id);
    const m = app.page.mouse;
    await m.click(c.x, c.y);
    await waitFor(async () => (await stacks(app))[0].state === 'halfway', 3000, 'the fan');
    const fanned = await app.evaluate((list) => list.map((id) => window.Vantrel.findItemById(id).el.classList.contains('stack-child-fanned')), ids);
    assert.deepEqual(fanned, [true, true]);
    await sleep(400);
    await m.click(c.x, c.y, { count: 2, delay: 40 });
    await waitFor(async () => (await stacks(app)).length === 0, 3000, 'the destack');
    assert.deepEqual(await rects(app, ids), before, 'both back at their exact rectangles');

    await chord(app, 'z');
    const [again] = await waitFor(async () => { const l = await stacks(app); return l.length ? l : null; }, 3000, 'piled again');
    assert.equal(again.id, stack.id);
    assert.deepEqual(again.childIds.slice().sort(), ids.slice().sort());
    const piled = await app.evaluate((list) => list.map((id) => {
      const it = window.Vantrel.findItemById(id);
      return [it.parentStackId, it.w, it.h];
    }), ids);
    assert.deepEqual(piled, ids.map(() => [stack.id, 64, 64]));
  });
});

const cellNames = (app, id) => app.evaluate((itemId) => {
  const item = window.Vantrel.findItemById(itemId);
  return Array.from(item.el.querySelectorAll('.clothesline-cell'), (c) => c.dataset.name);
}, id);

const cellAt = (app, id, name) => app.evaluate((itemId, n) => {
  const cell = Array.from(window.Vantrel.findItemById(itemId).el.querySelectorAll('.clothesline-cell'))
    .find((c) => c.dataset.name === n);
  const r = cell.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, h: r.height };
}, id, name);

async function waitCells(app, id, want) {
  return waitFor(async () => {
    const l = await cellNames(app, id);
    return JSON.stringify(l) === JSON.stringify(want) ? l : null;
  }, 10000, `the cells ${want.join(', ')}`);
}

describe('the clothesline', { timeout: 120000 }, () => {
  let folderId;

  it('a folder item pulled to 600 by 150 shows its entries', async () => {
    const { app } = session;
    await app.evaluate(() => window.Vantrel.clearPage());
    folderId = await app.evaluate((p) => window.Vantrel.createFolderIcon('clothesline-fixture', 80, 120, 80, 90, p, null).id, fixtureDir);
    const c = await centreOf(app, folderId);
    const m = app.page.mouse;
    await m.click(c.x, c.y);
    const handle = await app.evaluate((id) => {
      const r = window.Vantrel.findItemById(id).el.querySelector(':scope > .rh-se').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, folderId);
    await m.move(handle.x, handle.y);
    await m.down();
    await m.move(handle.x + 260, handle.y + 30, { steps: 5 });
    await m.move(handle.x + 520, handle.y + 60, { steps: 5 });
    await m.up();
    const size = await app.evaluate((id) => { const it = window.Vantrel.findItemById(id); return [it.w, it.h]; }, folderId);
    assert.deepEqual(size, [600, 150]);
    await waitCells(app, folderId, ['sub', 'a.txt', 'b.png']);
  });

  it('a file pulled up and off the strip lands as a file item', async () => {
    const { app } = session;
    const a = await cellAt(app, folderId, 'a.txt');
    const m = app.page.mouse;
    await m.move(a.x, a.y);
    await m.down();
    await m.move(a.x, a.y - 20, { steps: 3 });
    await m.move(a.x + 40, a.y - 200, { steps: 6 });
    await m.up();
    const file = await waitFor(() => app.evaluate(() => {
      const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'file');
      return it ? { w: it.w, h: it.h, filePath: it.filePath } : null;
    }), 5000, 'the file item');
    assert.deepEqual([file.w, file.h], [80, 90]);
    assert.ok(file.filePath.endsWith('/a.txt'), file.filePath);
  });

  it('a folder slid up opens; the strip pulled down steps back; a reload shows the own folder', async () => {
    const { app } = session;
    const m = app.page.mouse;
    const sub = await cellAt(app, folderId, 'sub');
    await m.move(sub.x, sub.y);
    await m.down();
    await m.move(sub.x, sub.y - 10, { steps: 2 });
    await m.move(sub.x, sub.y - sub.h * 0.4, { steps: 4 });
    await m.up();
    await waitCells(app, folderId, ['c.txt']);

    const strip = await app.evaluate((id) => {
      const r = window.Vantrel.findItemById(id).el.querySelector('.clothesline-strip').getBoundingClientRect();
      return { x: r.right - 40, y: r.top + 10, h: r.height };
    }, folderId);
    await m.move(strip.x, strip.y);
    await m.down();
    await m.move(strip.x, strip.y + 12, { steps: 2 });
    await m.move(strip.x, strip.y + strip.h * 0.4, { steps: 4 });
    await m.up();
    await waitCells(app, folderId, ['sub', 'a.txt', 'b.png']);

    const again = await cellAt(app, folderId, 'sub');
    await m.move(again.x, again.y);
    await m.down();
    await m.move(again.x, again.y - 10, { steps: 2 });
    await m.move(again.x, again.y - again.h * 0.4, { steps: 4 });
    await m.up();
    await waitCells(app, folderId, ['c.txt']);
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await reload(app);
    await app.evaluate(installProbe);
    await waitCells(app, folderId, ['sub', 'a.txt', 'b.png']);
  });
});
