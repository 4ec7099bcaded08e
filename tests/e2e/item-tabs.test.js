'use strict';
// Item tabs in the real window, with the real mouse and keys: a spreadsheet's tab sits above
// it; dragging the tab moves the box; Shift-drag slides the tab and the page file keeps the
// place; a click on the front tab's title opens the name field, Enter renames the box; a
// double-click shades instead; the close box deletes it and Ctrl+Z brings it back. The
// Guide stacked onto the Control Panel by its tab and closed leaves the panel alone. The
// eyedropper window, moved by its title and closed, reopens in the same place after a restart.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, chord, idle } = require('./helpers/canvas');
const { launchApp, waitFor, sleep } = require('./helpers/app');

const tabBox = (app, id) => app.evaluate((itemId) => {
  const item = window.Vantrel.findItemById(itemId);
  const tab = item && item.el.nextElementSibling;
  if (!tab || !tab.classList.contains('vx-item-tab')) return null;
  const r = tab.getBoundingClientRect();
  const w = item.el.getBoundingClientRect();
  const label = tab.querySelector('.vx-item-tab-label').getBoundingClientRect();
  const close = tab.querySelector('.vx-item-tab-close').getBoundingClientRect();
  return {
    left: r.left, top: r.top, width: r.width, bottom: r.bottom,
    boxLeft: w.left, boxTop: w.top, boxWidth: w.width,
    label: { x: label.left + Math.min(20, label.width / 2), y: label.top + label.height / 2 },
    close: { x: close.left + close.width / 2, y: close.top + close.height / 2 },
  };
}, id);

async function drag(app, from, to, shift) {
  const m = app.page.mouse;
  if (shift) await app.page.keyboard.down('Shift');
  await m.move(from.x, from.y);
  await m.down();
  await m.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 5 });
  await m.move(to.x, to.y, { steps: 5 });
  await m.up();
  if (shift) await app.page.keyboard.up('Shift');
}

describe('item tabs', { timeout: 150000 }, () => {
  const session = useCanvasApp();
  let id;
  let aId;
  let bId;
  const pageJson = () => {
    try {
      return JSON.parse(fs.readFileSync(path.join(session.app.dirs.dataFolder, 'page_1', 'page.json'), 'utf8'));
    } catch {
      return null;
    }
  };
  const entry = () => {
    const page = pageJson();
    return page && (page.items || []).find((it) => it.id === id);
  };

  it('sits above a spreadsheet and moves it when dragged', async () => {
    const { app } = session;
    assert.equal(await app.evaluate(() => document.documentElement.getAttribute('data-pbtabs')), 'on');
    id = await app.evaluate(() => window.Vantrel.createSpreadsheet(160, 180, 420, 240, {}).id);
    await waitFor(async () => (await tabBox(app, id)) !== null, 5000, 'the tab');
    const t = await tabBox(app, id);
    assert.ok(Math.abs(t.bottom - t.boxTop) <= 1, `tab bottom ${t.bottom} at box top ${t.boxTop}`);
    assert.ok(Math.abs(t.left - t.boxLeft) <= 1);
    const before = await app.evaluate((itemId) => { const it = window.Vantrel.findItemById(itemId); return [it.x, it.y]; }, id);
    await drag(app, t.label, { x: t.label.x + 60, y: t.label.y + 40 });
    await idle(app);
    const after = await app.evaluate((itemId) => { const it = window.Vantrel.findItemById(itemId); return [it.x, it.y]; }, id);
    assert.deepEqual(after, [before[0] + 60, before[1] + 40]);
    const t2 = await tabBox(app, id);
    assert.ok(Math.abs(t2.bottom - t2.boxTop) <= 1);
  });

  it('Shift-drag slides the tab and the page file keeps 0.62', async () => {
    const { app } = session;
    const t = await tabBox(app, id);
    const span = t.boxWidth - t.width;
    await drag(app, t.label, { x: t.label.x + 0.62 * span, y: t.label.y }, true);
    const tabX = await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).tabX, id);
    assert.ok(Math.abs(tabX - 0.62) <= 0.01, `tabX ${tabX}`);
    const t2 = await tabBox(app, id);
    assert.ok(Math.abs(t2.left - (t2.boxLeft + tabX * span)) <= 1.5);
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await waitFor(() => { const e = entry(); return e && Math.abs((e.tabX || 0) - 0.62) <= 0.01; }, 10000, 'tabX in page.json');
  });

  it('a click on the front tab\'s title renames the box; a double-click shades it instead', async () => {
    const { app } = session;
    assert.equal(await app.evaluate((itemId) => window.Vantrel.state.selectedItems.has(window.Vantrel.findItemById(itemId)), id), true);
    let t = await tabBox(app, id);
    await app.page.mouse.click(t.label.x, t.label.y);
    await sleep(200);
    assert.equal(await app.evaluate(() => document.querySelector('.vx-item-tab-rename')), null, 'not before 500 ms');
    await waitFor(() => app.evaluate(() => document.activeElement && document.activeElement.classList.contains('vx-item-tab-rename')), 3000, 'the name field');
    await app.page.keyboard.type('Budget');
    await app.page.keyboard.press('Enter');
    assert.equal(await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).title, id), 'Budget');
    assert.equal(await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).el.nextElementSibling.querySelector('.vx-item-tab-label').textContent, id), 'Budget');

    t = await tabBox(app, id);
    await app.page.mouse.click(t.label.x, t.label.y, { clickCount: 1 });
    await app.page.mouse.click(t.label.x, t.label.y, { clickCount: 2 });
    await waitFor(() => app.evaluate((itemId) => window.Vantrel.findItemById(itemId).shaded === true, id), 3000, 'the shade');
    await sleep(900);
    assert.equal(await app.evaluate(() => document.querySelector('.vx-item-tab-rename')), null, 'no field after a double-click');
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await waitFor(() => { const e = entry(); return e && e.title === 'Budget' && e.shaded === true; }, 10000, 'title and shade saved');
  });

  it('the close box deletes the box and Ctrl+Z brings it back', async () => {
    const { app } = session;
    const t = await tabBox(app, id);
    await app.page.mouse.click(t.close.x, t.close.y);
    await idle(app);
    assert.equal(await app.evaluate((itemId) => window.Vantrel.findItemById(itemId), id), null);
    assert.equal(await app.evaluate(() => document.querySelectorAll('.vx-item-tab').length), 0);
    await chord(app, 'z');
    await idle(app);
    await waitFor(async () => (await tabBox(app, id)) !== null, 5000, 'the tab back');
    assert.equal(await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).title, id), 'Budget');
  });

  it('Ctrl-drag stacks two spreadsheets: one shows, the tabs side by side; a click on a tab brings it forward', async () => {
    const { app } = session;
    const made = await app.evaluate(() => {
      const C = window.Vantrel;
      const a = C.createSpreadsheet(140, 420, 360, 200, {});
      a.title = 'A';
      C.refreshItemTab(a);
      const b = C.createSpreadsheet(620, 420, 360, 200, {});
      b.title = 'B';
      C.refreshItemTab(b);
      return [a.id, b.id];
    });
    [aId, bId] = made;
    await waitFor(async () => (await tabBox(app, aId)) && (await tabBox(app, bId)), 5000, 'both tabs');
    const ta = await tabBox(app, aId);
    const tb = await tabBox(app, bId);
    await app.page.keyboard.down('Control');
    await drag(app, tb.label, { x: ta.left + ta.width + 30, y: ta.label.y });
    await app.page.keyboard.up('Control');
    const shown = () => app.evaluate((ids) => ids.map((i) => !window.Vantrel.findItemById(i).el.classList.contains('vx-stack-hidden')), [aId, bId]);
    assert.deepEqual(await shown(), [false, true]);
    const a2 = await tabBox(app, aId);
    const b2 = await tabBox(app, bId);
    assert.ok(Math.abs(a2.top - b2.top) <= 1 && b2.left >= a2.left + a2.width - 1, 'tabs side by side');
    assert.ok(Math.abs(b2.boxLeft - ta.boxLeft) <= 1 && Math.abs(b2.boxTop - ta.boxTop) <= 1, 'B took A\'s place');

    await app.page.mouse.click(a2.label.x, a2.label.y);
    await waitFor(async () => JSON.stringify(await shown()) === '[true,false]', 3000, 'A in front');
    await sleep(600);

    // A marquee over the whole stack selects only the front.
    await app.evaluate(() => window.Vantrel.deselectAll());
    const box = await tabBox(app, aId);
    await drag(app, { x: box.boxLeft - 30, y: box.top - 20 }, { x: box.boxLeft + box.boxWidth + 30, y: box.boxTop + 240 });
    const selected = await app.evaluate(() => Array.from(window.Vantrel.state.selectedItems, (it) => it.id));
    assert.deepEqual(selected, [aId]);
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
  });

  it('Ctrl-drag on a schematic\'s tab says it does not stack', async () => {
    const { app } = session;
    const sId = await app.evaluate(() => window.Vantrel.createSchematicBox(1100, 420, 420, 300).id);
    await waitFor(() => tabBox(app, sId), 5000, 'the schematic tab');
    const ts = await tabBox(app, sId);
    await app.page.keyboard.down('Control');
    await drag(app, ts.label, { x: ts.label.x - 200, y: ts.label.y });
    await app.page.keyboard.up('Control');
    await waitFor(() => app.evaluate(() => document.body.innerText.includes('Schematic and CAD boxes do not stack')), 3000, 'the toast');
    await app.evaluate((i) => { const C = window.Vantrel; C.deselectAll(); C.selectItem(C.findItemById(i)); C.deleteSelected(); }, sId);
  });

  it('Ctrl-drag the Guide tab onto the Control Panel tab row: one frame, two tabs; closing the front unstacks', async () => {
    const { app } = session;
    await app.evaluate(() => { window.Vantrel.openControlPanel(); window.Vantrel.showHelpWindow(); });
    const wins = () => app.evaluate(() => window.Vantrel.windowTabs.records()
      .filter((r) => r.box.isConnected && r.box.offsetWidth > 0)
      .map((r) => {
        const t = r.titlebar.getBoundingClientRect();
        const w = r.win.getBoundingClientRect();
        return { key: r.key, stacked: Boolean(r.group), behind: r.win.classList.contains('vx-stack-behind'),
          tab: { x: t.left + 14, y: t.top + t.height / 2, left: t.left, right: t.right, top: t.top }, left: w.left, top: w.top };
      }));
    await waitFor(async () => (await wins()).length >= 2, 5000, 'both windows');
    const list = await wins();
    const guide = list.find((w) => w.key === 'help-window');
    const panel = list.find((w) => w.key !== 'help-window');
    await app.page.keyboard.down('Control');
    await drag(app, guide.tab, { x: panel.tab.right + 40, y: panel.tab.y });
    await app.page.keyboard.up('Control');
    const after = await wins();
    const g2 = after.find((w) => w.key === 'help-window');
    const p2 = after.find((w) => w.key === panel.key);
    assert.ok(g2.stacked && p2.stacked, 'both stacked');
    assert.equal(g2.behind, false);
    assert.equal(p2.behind, true);
    assert.ok(Math.abs(g2.left - p2.left) <= 1 && Math.abs(g2.top - p2.top) <= 1, 'one frame');
    assert.ok(Math.abs(g2.tab.top - p2.tab.top) <= 1 && (g2.tab.left >= p2.tab.right - 1 || p2.tab.left >= g2.tab.right - 1), 'two tabs side by side');

    // A plain drag of the front's tab carries the whole stack.
    await drag(app, g2.tab, { x: g2.tab.x + 80, y: g2.tab.y + 50 });
    await waitFor(async () => {
      const l = await wins();
      const p = l.find((w) => w.key === panel.key);
      return p && Math.abs(p.left - (p2.left + 80)) <= 2 && Math.abs(p.top - (p2.top + 50)) <= 2;
    }, 3000, 'the stack followed its front');
    const moved = await wins();
    const g3 = moved.find((w) => w.key === 'help-window');
    assert.ok(g3.stacked && Math.abs(g3.left - (g2.left + 80)) <= 2, 'the front moved with the pointer, still stacked');

    // Ctrl-drag of the front's tab away from the row tears it off; Ctrl-drag back stacks again.
    await app.page.keyboard.down('Control');
    await drag(app, g3.tab, { x: g3.tab.x + 40, y: g3.tab.y + 260 });
    await app.page.keyboard.up('Control');
    const torn = await wins();
    assert.ok(torn.every((w) => !w.stacked && !w.behind), 'torn off: two plain windows');
    const gt = torn.find((w) => w.key === 'help-window');
    const pt = torn.find((w) => w.key === panel.key);
    assert.ok(gt.top > pt.top + 200, 'the Guide stays where it was dropped');
    await app.page.keyboard.down('Control');
    await drag(app, gt.tab, { x: pt.tab.right + 40, y: pt.tab.y });
    await app.page.keyboard.up('Control');
    assert.ok((await wins()).every((w) => w.stacked), 'stacked again');

    const close = await app.evaluate(() => {
      const r = document.querySelector('.help-guide-titlebar button, .help-guide-titlebar .help-guide-close').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await app.page.mouse.click(close.x, close.y);
    await waitFor(async () => { const l = await wins(); return l.length === 1 && !l[0].stacked && !l[0].behind; }, 3000, 'the panel alone, unstacked');
  });

  it('the eyedropper window reopens where it was left, after a restart', async () => {
    let { app } = session;
    const panel = () => app.evaluate(() => {
      const w = document.querySelector('.ep-panel');
      if (!w || w.hidden) return null;
      const r = w.getBoundingClientRect();
      const bar = w.querySelector('.ep-titlebar').getBoundingClientRect();
      return { left: Math.round(r.left), top: Math.round(r.top), grab: { x: bar.left + 12, y: bar.top + bar.height / 2 } };
    });
    await app.evaluate(() => window.Vantrel.setTool('eyedropper'));
    const first = await waitFor(panel, 5000, 'the eyedropper window');
    assert.equal(await app.evaluate(() => document.querySelector('.ep-panel').classList.contains('vx-tabwin')), true);
    await drag(app, first.grab, { x: first.grab.x + 230, y: first.grab.y + 140 });
    const moved = await panel();
    assert.deepEqual([moved.left, moved.top], [first.left + 230, first.top + 140]);
    await waitFor(() => app.evaluate(() => window.localStorage.getItem('vx-win-geo:eyedropper')), 3000, 'the stored place');
    const stored = JSON.parse(await app.evaluate(() => window.localStorage.getItem('vx-win-geo:eyedropper')));
    const close = await app.evaluate(() => {
      const r = document.querySelector('.ep-panel .ep-close').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await app.page.mouse.click(close.x, close.y);
    await waitFor(async () => (await panel()) === null, 3000, 'the window closed');

    await app.close();
    app = await launchApp({ home: session.home });
    session.app = app;
    await app.evaluate(() => window.Vantrel.booting);
    assert.deepEqual(JSON.parse(await app.evaluate(() => window.localStorage.getItem('vx-win-geo:eyedropper'))), stored);
    await app.evaluate(() => window.Vantrel.setTool('eyedropper'));
    await waitFor(async () => { const p = await panel(); return p && p.left === moved.left && p.top === moved.top; }, 5000, 'the window in its old place');
  });

  it('after the restart the stack has the same front and tab order', async () => {
    const { app } = session;
    await waitFor(() => app.evaluate((i) => Boolean(window.Vantrel.findItemById(i) && window.Vantrel.findItemById(i)._stack), aId), 5000, 'the stack healed');
    const st = await app.evaluate((i) => {
      const g = window.Vantrel.findItemById(i)._stack;
      return { front: g.active.id, order: g.members.map((m) => m.id) };
    }, aId);
    assert.deepEqual(st, { front: aId, order: [aId, bId] });
    assert.equal(await app.evaluate((i) => window.Vantrel.findItemById(i).el.classList.contains('vx-stack-hidden'), bId), true);
  });
});
