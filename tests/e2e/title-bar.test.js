// e2e: alone (drags and maximises its window through the window manager, checks where it lands)
'use strict';
// The window's own title bar in the real window under the window manager: dragging it with the
// real pointer moves the window, a double-click and the buttons maximise, restore and minimise
// with the glyph following, the chosen tool looks chosen, overlay mode hides the bar, and the
// close button saves a changed page and ends the program.
//
// The pointer gestures on the drag area go through xdotool: the host asks the window manager
// for a system move, which follows the X pointer, so events made inside the engine (DevTools
// input) cannot move the window, and the host does not start a move without the button held.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp } = require('./helpers/canvas');

const PAGE_JSON = path.join('Documents', 'VantrelFiles', 'page_1', 'page.json');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function xdotool(...args) {
  return new Promise((resolve, reject) => {
    execFile('xdotool', args, { timeout: 5000 }, (err, stdout) => (err ? reject(err) : resolve(stdout.trim())));
  });
}

async function geometry(id) {
  const out = await xdotool('getwindowgeometry', '--shell', id);
  const g = {};
  out.split('\n').forEach((line) => {
    const [k, v] = line.split('=');
    g[k] = Number(v);
  });
  return { x: g.X, y: g.Y, w: g.WIDTH, h: g.HEIGHT };
}

async function waitForGeometry(id, test, what) {
  let last;
  for (let i = 0; i < 40; i += 1) {
    last = await geometry(id);
    if (test(last)) return last;
    await sleep(100);
  }
  throw new Error(`${what}: the window stayed at ${JSON.stringify(last)}`);
}

// A point of an element of the page, on the screen (the window has no frame).
async function onScreen(app, id, selector, dx = 0) {
  const g = await geometry(id);
  const p = await app.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, selector);
  return { x: Math.round(g.x + p.x + dx), y: Math.round(g.y + p.y) };
}

// Not --sync: it waits for motion and never returns when the pointer is already there.
async function pointerTo(p) {
  await xdotool('mousemove', String(p.x), String(p.y));
  await sleep(100);
}

// Two clicks at a person's pace.
async function doubleClick() {
  for (let i = 0; i < 2; i += 1) {
    await xdotool('mousedown', '1');
    await sleep(60);
    await xdotool('mouseup', '1');
    await sleep(120);
  }
}

const maximizeLook = (app) => app.evaluate(() => {
  const btn = document.getElementById('btn-win-maximize');
  const shown = (sel) => getComputedStyle(btn.querySelector(sel)).display !== 'none';
  return { label: btn.getAttribute('aria-label'), maximizeGlyph: shown('.glyph-maximize'), restoreGlyph: shown('.glyph-restore') };
});
const isMaximized = (app) => app.evaluate(() => window.__VANTREL_SHELL__.invoke('window_is_maximized'));

async function waitForLook(app, label) {
  for (let i = 0; i < 40; i += 1) {
    const look = await maximizeLook(app);
    if (look.label === label) return look;
    await sleep(100);
  }
  return maximizeLook(app);
}

describe('the window title bar in the real window', { timeout: 180000 }, () => {
  const s = useCanvasApp();

  it('sits above the toolbar with labelled buttons', async () => {
    const { app } = s;
    const layout = await app.evaluate(() => {
      const bar = document.getElementById('custom-titlebar').getBoundingClientRect();
      const tools = document.getElementById('toolbar').getBoundingClientRect();
      const buttons = Array.from(document.querySelectorAll('#custom-titlebar button'), (b) => [b.title, b.getAttribute('aria-label')]);
      return { top: bar.top, barBottom: Math.round(bar.bottom), toolbarTop: Math.round(tools.top), height: bar.height, buttons,
        scheme: getComputedStyle(document.documentElement).colorScheme };
    });
    assert.equal(layout.top, 0);
    assert.ok(layout.height >= 24, `title bar height ${layout.height}`);
    assert.ok(layout.toolbarTop >= layout.barBottom - 1);
    assert.deepEqual(layout.buttons, [['Minimise', 'Minimise'], ['Maximise', 'Maximise'], ['Close', 'Close']]);
    assert.equal(layout.scheme, 'dark');
  });

  it('moves the window when its drag area is dragged with the pointer', async () => {
    const { app } = s;
    const id = await app.xwin.waitForId();
    const before = await geometry(id);
    const from = await onScreen(app, id, '#titlebar-drag', -200);
    await pointerTo(from);
    await xdotool('mousedown', '1');
    await sleep(300); // the press reaches the page, the page asks the host, the host the window manager
    for (let i = 1; i <= 10; i += 1) {
      await xdotool('mousemove', String(from.x + i * 12), String(from.y + i * 7));
      await sleep(20);
    }
    await xdotool('mouseup', '1');
    const after = await waitForGeometry(id, (g) => g.x !== before.x, 'drag');
    assert.deepEqual(after, { x: before.x + 120, y: before.y + 70, w: before.w, h: before.h });

    // A click without a drag leaves the window where it is when the pointer moves on.
    await pointerTo(await onScreen(app, id, '#titlebar-drag', -200));
    await xdotool('click', '1');
    await sleep(300);
    await pointerTo({ x: from.x + 300, y: from.y + 200 });
    await sleep(200);
    assert.deepEqual(await geometry(id), after);
    await sleep(500); // the next press must not count as the second of a double-click
  });

  it('maximises and restores on double-click and with the button, the glyph following', async () => {
    const { app } = s;
    const id = await app.xwin.waitForId();
    const normal = await geometry(id);
    assert.deepEqual(await maximizeLook(app), { label: 'Maximise', maximizeGlyph: true, restoreGlyph: false });

    await pointerTo(await onScreen(app, id, '#titlebar-drag', -200));
    await doubleClick();
    await waitForGeometry(id, (g) => g.w > normal.w, 'double-click');
    assert.equal(await isMaximized(app), true);
    assert.deepEqual(await waitForLook(app, 'Restore'), { label: 'Restore', maximizeGlyph: false, restoreGlyph: true });

    await app.page.click('#btn-win-maximize');
    const restored = await waitForGeometry(id, (g) => g.w === normal.w, 'restore button');
    assert.deepEqual([restored.w, restored.h], [normal.w, normal.h]);
    assert.equal(await isMaximized(app), false);
    assert.equal((await waitForLook(app, 'Maximise')).label, 'Maximise');

    await app.page.click('#btn-win-maximize');
    await waitForGeometry(id, (g) => g.w > normal.w, 'maximise button');
    assert.equal((await waitForLook(app, 'Restore')).restoreGlyph, true);

    // A change the page did not make (the host restores the window) shows as well.
    await app.evaluate(() => window.__VANTREL_SHELL__.invoke('window_maximize'));
    await waitForGeometry(id, (g) => g.w === normal.w, 'restored by the host');
    assert.deepEqual(await waitForLook(app, 'Maximise'), { label: 'Maximise', maximizeGlyph: true, restoreGlyph: false });
  });

  it('minimises with its button and comes back when activated', async () => {
    const { app } = s;
    const id = await app.xwin.waitForId();
    await app.page.click('#btn-win-minimize');
    await app.xwin.waitForMapState('IsUnMapped');
    assert.match(await app.xwin.property('_NET_WM_STATE', id), /_NET_WM_STATE_HIDDEN/);
    await xdotool('windowactivate', id);
    await app.xwin.waitForMapState('IsViewable');
  });

  it('reaches the window buttons from the keyboard, with the focus shown', async () => {
    const { app } = s;
    const id = await app.xwin.waitForId();
    const normal = await geometry(id);
    // From the first window button, one Tab on.
    await app.evaluate(() => document.getElementById('btn-win-minimize').focus());
    await app.page.keyboard.press('Tab');
    const focus = await app.evaluate(() => {
      const el = document.activeElement;
      return { id: el.id, outline: getComputedStyle(el).outlineStyle };
    });
    assert.deepEqual(focus, { id: 'btn-win-maximize', outline: 'solid' });
    await app.page.keyboard.press('Space');
    await waitForGeometry(id, (g) => g.w > normal.w, 'maximise from the keyboard');
    assert.equal(await app.evaluate(() => window.Vantrel.state.spaceHeld), false, 'Space pressed the button, not the pan');
    await app.page.keyboard.press('Enter');
    await waitForGeometry(id, (g) => g.w === normal.w, 'restore from the keyboard');
  });

  it('marks the chosen tool: the pen button looks different once clicked', async () => {
    const { app } = s;
    const look = () => app.evaluate(() => ['btn-tool-select', 'btn-tool-pen'].map((bid) => {
      const cs = getComputedStyle(document.getElementById(bid));
      return `${cs.backgroundColor} ${cs.borderTopColor}`;
    }));
    await app.page.mouse.move(600, 500); // off the toolbar: no hover look
    const [selectBefore, penBefore] = await look();
    await app.page.click('#btn-tool-pen');
    await app.page.mouse.move(600, 500);
    const [selectAfter, penAfter] = await look();
    assert.notEqual(penAfter, penBefore);
    assert.equal(penAfter, selectBefore, 'the pen looks as the select tool did while it was chosen');
    assert.equal(selectAfter, penBefore);
    await app.page.click('#btn-tool-select');
  });

  it('hides in overlay mode and comes back after it', async () => {
    const { app } = s;
    const display = () => app.evaluate(() => getComputedStyle(document.getElementById('custom-titlebar')).display);
    await app.page.click('#btn-overlay');
    await sleep(300);
    assert.equal(await display(), 'none');
    await app.page.keyboard.down('Alt');
    await app.page.keyboard.press('KeyO');
    await app.page.keyboard.up('Alt');
    await sleep(300);
    assert.equal(await display(), 'flex');
  });

  it('closes with its close button: the changed page is saved and the program ends', async () => {
    const { app } = s;
    await app.evaluate(() => window.__addProbe(200, 200, 120, 80, 'made before closing'));
    const dirty = await app.evaluate(() => window.Vantrel.state.isDirty);
    assert.equal(dirty, true);
    const file = path.join(s.home, PAGE_JSON);
    const before = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
    assert.doesNotMatch(before, /made before closing/);
    await app.page.click('#btn-win-close').catch(() => {}); // the page may go before the click answers
    const exit = await app.waitForExit(15000);
    assert.deepEqual(exit, { code: 0, signal: null });
    const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.deepEqual(saved.items.filter((e) => e.label === 'made before closing').map((e) => [e.x, e.y, e.w, e.h]), [[200, 200, 120, 80]]);
  });
});
