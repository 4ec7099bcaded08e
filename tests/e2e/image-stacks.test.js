'use strict';
// Chip tabs and image stacks in the real window, with the real mouse and keys: two PNGs put on
// the clipboard by another X program and pasted; a click on the first shows its tab; its right
// chevron turns it one step and Ctrl+Z turns it back; Ctrl-dragging its tab onto the other's
// stacks them (the other hidden, one row of tabs); the wheel on the tab fans the stack and
// Ctrl+Z puts it back in front; the page file keeps the stack and a reload brings it back;
// the colour menu of a stacked tab tints both tabs.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { useCanvasApp, chord, idle, reload, menuClick } = require('./helpers/canvas');
const { waitFor, sleep } = require('./helpers/app');
const { paintPng } = require('./helpers/pictures');

const owners = [];
async function toClipboard(env, type, file) {
  const child = spawn('xclip', ['-selection', 'clipboard', '-t', type, '-i', file], { env, stdio: 'ignore', detached: false });
  owners.push(child);
  await new Promise((resolve) => child.on('exit', resolve).on('error', resolve));
  await sleep(200);
}

const images = (app) => app.evaluate(() => window.Vantrel.state.selectableItems
  .filter((it) => it.type === 'image').map((it) => it.id));

const tabOf = (app, id) => app.evaluate((itemId) => {
  const item = window.Vantrel.findItemById(itemId);
  const rec = item && item.el._vxChipTab;
  if (!rec) return null;
  const r = rec.tab.getBoundingClientRect();
  const mid = (el) => {
    const b = el.getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  };
  return {
    visible: rec.tab.classList.contains('vx-chip-tab-visible') && r.width > 0,
    top: Math.round(r.top),
    left: Math.round(r.left),
    label: mid(rec.labelEl),
    right: mid(rec.chevR),
    color: rec.tab.getAttribute('data-stack-color'),
  };
}, id);

const centre = (app, id) => app.evaluate((itemId) => {
  const r = window.Vantrel.findItemById(itemId).el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top };
}, id);

const stackOf = (app, id) => app.evaluate((itemId) => {
  const it = window.Vantrel.findItemById(itemId);
  const g = it && it._imgStack;
  return g ? { mode: g.mode, members: g.members.map((m) => m.id), front: g.active.id, color: g.color } : null;
}, id);

const hidden = (app, id) => app.evaluate((itemId) => window.Vantrel.findItemById(itemId).el.classList.contains('vx-img-stack-hidden'), id);

describe('chip tabs and image stacks', { timeout: 240000 }, () => {
  const s = useCanvasApp();
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-imgstack-'));
  let A;
  let B;
  after(() => {
    owners.forEach((c) => { try { c.kill(); } catch (err) { /* gone */ } });
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  it('two pasted pictures; a click on one shows its tab', async () => {
    const { app } = s;
    const view = await app.evaluate(() => {
      const r = window.Vantrel.dom.canvasScroll.getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
    });
    const spots = [{ x: view.x + 260, y: view.y + 260 }, { x: view.x + 620, y: view.y + 300 }];
    for (const [i, spot] of spots.entries()) {
      const file = path.join(tmp, `p${i}.png`);
      fs.writeFileSync(file, paintPng(200, 120, (x, y) => (i ? [40, 160, 60, 255] : [200, 60, 40, 255])));
      await toClipboard(app.env, 'image/png', file);
      await app.page.mouse.move(spot.x, spot.y, { steps: 3 });
      await chord(app, 'v');
      await waitFor(async () => (await images(app)).length === i + 1, 10000, `picture ${i + 1}`);
    }
    [A, B] = await images(app);
    await waitFor(async () => (await tabOf(app, A)) && (await tabOf(app, B)), 5000, 'the chip tabs');
    assert.equal((await tabOf(app, A)).visible, false, 'hidden until selected');
    const a = await centre(app, A);
    await app.page.mouse.click(a.x, a.y);
    await waitFor(async () => (await tabOf(app, A)).visible, 3000, 'A\'s tab');
    const tab = await tabOf(app, A);
    assert.ok(Math.abs(tab.top + 26 - Math.round(a.top)) <= 1, `the tab sits on the top edge: ${tab.top} ${a.top}`);
  });

  it('the right chevron turns one step; Ctrl+Z turns it back', async () => {
    const { app } = s;
    const { right } = await tabOf(app, A);
    await app.page.mouse.click(right.x, right.y);
    await idle(app);
    const rot = () => app.evaluate((id) => window.Vantrel.findItemById(id).rotation || 0, A);
    assert.equal(await rot(), 10);
    await chord(app, 'z');
    await idle(app);
    assert.equal(await rot(), 0);
  });

  it('Ctrl-drag of A\'s tab onto B\'s stacks them; the wheel fans them and Ctrl+Z puts them back', async () => {
    const { app } = s;
    const from = (await tabOf(app, A)).label;
    const b = await centre(app, B);
    const to = { x: b.x, y: b.top - 12 };
    const m = app.page.mouse;
    await app.page.keyboard.down('Control');
    await m.move(from.x, from.y);
    await m.down();
    await m.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 6 });
    await m.move(to.x, to.y, { steps: 6 });
    await m.up();
    await app.page.keyboard.up('Control');
    await idle(app);
    const st = await stackOf(app, A);
    assert.ok(st, 'stacked');
    assert.deepEqual([st.members, st.front, st.mode], [[B, A], A, 'front']);
    assert.equal(await hidden(app, B), true);
    const [ta, tb] = [await tabOf(app, A), await tabOf(app, B)];
    assert.ok(ta.visible && tb.visible, 'both tabs show');
    assert.equal(ta.top, tb.top, 'one row of tabs');
    assert.notEqual(ta.left, tb.left);

    const over = (await tabOf(app, A)).label;
    await m.move(over.x, over.y);
    await m.wheel({ deltaY: 120 });
    await waitFor(async () => (await stackOf(app, A)).mode === 'fan', 3000, 'the fan');
    assert.equal(await hidden(app, B), false);
    await chord(app, 'z');
    await idle(app);
    assert.equal((await stackOf(app, A)).mode, 'front');
    assert.equal(await hidden(app, B), true);
  });

  it('the page file keeps the stack and a reload brings it back', async () => {
    const { app } = s;
    const dir = await app.evaluate(async () => {
      const C = window.Vantrel;
      await C.savePage(C.state.currentPageNumber);
      return C.getPageDir(C.state.currentPageNumber);
    });
    const entries = JSON.parse(fs.readFileSync(path.join(dir, 'page.json'), 'utf8')).items;
    const ea = entries.find((e) => e.id === A);
    const eb = entries.find((e) => e.id === B);
    assert.ok(ea.imgStackId && ea.imgStackId === eb.imgStackId);
    assert.deepEqual([eb.imgStackOrder, ea.imgStackOrder], [0, 1]);
    assert.deepEqual([ea.imgStackFront, 'imgStackFront' in eb], [true, false]);
    assert.deepEqual([ea.imgStackMode, eb.imgStackMode], ['front', 'front']);
    assert.ok(Number.isInteger(ea.imgStackColor) && ea.imgStackColor >= 1 && ea.imgStackColor <= 6, String(ea.imgStackColor));
    await reload(app);
    await waitFor(async () => (await stackOf(app, A)) !== null, 8000, 'the stack after reload');
    const st = await stackOf(app, A);
    assert.deepEqual([st.members, st.front, st.mode, st.color], [[B, A], A, 'front', ea.imgStackColor]);
    assert.equal(await hidden(app, B), true);
  });

  it('the colour menu of a stacked tab tints both tabs', async () => {
    const { app } = s;
    const a = await centre(app, A);
    await app.page.mouse.click(a.x, a.y);
    await waitFor(async () => (await tabOf(app, A)).visible, 3000, 'A\'s tab');
    const { label } = await tabOf(app, A);
    await app.page.mouse.click(label.x, label.y, { button: 'right' });
    await menuClick(app, 'Color 3');
    await waitFor(async () => (await tabOf(app, A)).color === '3' && (await tabOf(app, B)).color === '3', 3000, 'colour 3');
  });
});
