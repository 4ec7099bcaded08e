// e2e: alone (the emulator draws with software GL and needs the machine's cores to keep time)
'use strict';
// The arcade box in the real window with the real mouse and keys: "arcade" + Ctrl+Enter makes
// the box, "Load ROM..." picks a game through the real file dialog, and the installed emulator
// plays it in the box's own view (two tiny Atari 2600 images written here, one painting the
// screen red, one blue); a second game reloads the page and plays; Controls hides the game and
// "×" brings it back; a saved game whose file is gone opens with the recovery overlay; a drag
// on the canvas tells the game's page the canvas is busy until the release.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchApp, makeHome, waitFor, sleep } = require('./helpers/app');
const { chord } = require('./helpers/canvas');
const { xdotool, answerPathDialog } = require('./helpers/dialogs');
const { picturePixels } = require('./helpers/pictures');
const { atariImage } = require('./helpers/atari');

const visible = (name) => {
  try {
    return xdotool('search', '--onlyvisible', '--name', `^${name}$`).split('\n').filter(Boolean)[0] || null;
  } catch (err) {
    return null;
  }
};

// Under Xvfb the program picks Qt's software scene graph, and the engine then runs without GL;
// the emulator draws with WebGL, so these runs ask for OpenGL on the display's software
// renderer, which the engine otherwise leaves out of its list.
const SOFTWARE_GL = { QSG_RHI_BACKEND: 'opengl', QTWEBENGINE_CHROMIUM_FLAGS: '--ignore-gpu-blocklist' };

describe('arcade box', { timeout: 300000 }, () => {
  let home;
  let app;
  let boxId;
  const roms = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-roms-'));
  const red = path.join(roms, 'red.a26');
  const blue = path.join(roms, 'blue.a26');

  const box = () => app.evaluate((id) => {
    const it = window.Vantrel.findItemById(id);
    if (!it) return null;
    const q = (s) => it.el.querySelector(s);
    return { name: q('.arcade-rom-name').textContent, romPath: it.romPath, recovery: q('.arcade-recovery').hidden ? '' : q('.arcade-recovery-msg').textContent, panel: !q('.arcade-controls').hidden };
  }, boxId);
  async function clickIn(selector) {
    const at = await app.evaluate((id, sel) => {
      const r = window.Vantrel.findItemById(id).el.querySelector(sel).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, boxId, selector);
    await app.page.mouse.click(at.x, at.y);
  }
  async function pickRom(selector, file) {
    await clickIn(selector);
    await answerPathDialog('^Load ROM$', file, async () => (await box()).name === path.basename(file), waitFor);
  }
  async function guest() {
    const target = await app.browser.waitForTarget((t) => t.url().endsWith('/simulators/arcade.html'), { timeout: 15000 });
    return target.page();
  }
  // The colour at the middle of the game's canvas, from a picture of the guest page.
  async function gameColour() {
    const page = await guest();
    const at = await page.evaluate(() => {
      const c = document.querySelector('#game canvas');
      if (!c) return null;
      const r = c.getBoundingClientRect();
      return r.width > 0 ? [Math.round((r.left + r.width / 2) * devicePixelRatio), Math.round((r.top + r.height / 2) * devicePixelRatio)] : null;
    }).catch(() => null);
    if (!at) return null;
    const png = await page.screenshot({ encoding: 'base64' }).catch(() => null);
    if (!png) return null;
    return (await picturePixels(app, `data:image/png;base64,${png}`, [at])).rgb[0];
  }
  async function waitForColour(dominant, what) {
    let last = null;
    try {
      await waitFor(async () => {
        last = await gameColour();
        if (!last) return false;
        const [r, g, b] = last;
        return dominant === 'red' ? r > 100 && r > g * 1.5 && r > b * 1.5 : b > 100 && b > r * 1.5;
      }, 20000, what);
    } catch (err) {
      err.message += `; last colour ${JSON.stringify(last)}`;
      throw err;
    }
  }

  before(async () => {
    fs.writeFileSync(red, atariImage(0x44));
    fs.writeFileSync(blue, atariImage(0x86));
    home = await makeHome();
    app = await launchApp({ home, env: SOFTWARE_GL });
    await app.evaluate(() => window.Vantrel.booting);
  });

  after(async () => {
    if (app) await app.close();
    fs.rmSync(roms, { recursive: true, force: true });
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  it('"arcade" makes the box; a picked ROM plays; a second one reloads the page and plays', async () => {
    await app.page.mouse.click(150, 150);
    await app.page.keyboard.type('arcade');
    await chord(app, 'Enter');
    boxId = await waitFor(() => app.evaluate(() => {
      const it = window.Vantrel.state.selectableItems.find((i) => i.type === 'arcade');
      return it ? it.id : null;
    }), 15000, 'the arcade box');
    assert.equal((await box()).name, 'No ROM loaded');
    // Two clicks engage it, so its view shows and the game runs in sight.
    await clickIn('.pe-embed-host');
    await sleep(400);
    await clickIn('.pe-embed-host');
    await waitFor(() => visible(`embed-browser-${boxId}`), 15000, 'the arcade view shown');

    await pickRom('.arcade-load', red);
    assert.equal((await box()).romPath, red);
    await waitForColour('red', 'the red game on screen');

    await pickRom('.arcade-load', blue);
    await waitForColour('blue', 'the blue game after the reload');
  });

  it('Controls hides the game and shows the keys; "×" brings it back', async () => {
    await clickIn('.arcade-controls-btn');
    await waitFor(async () => (await box()).panel && !visible(`embed-browser-${boxId}`), 10000, 'the panel over a hidden view');
    const title = await app.evaluate((id) => window.Vantrel.findItemById(id).el.querySelector('.arcade-controls-title').textContent, boxId);
    assert.equal(title, 'Default keyboard controls');
    await clickIn('.arcade-controls-close');
    await waitFor(async () => !(await box()).panel && visible(`embed-browser-${boxId}`), 10000, 'the game back');
  });

  it('a saved game whose file is gone opens with the recovery overlay; another file plays', async () => {
    await pickRom('.arcade-load', red);
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await app.close();
    fs.rmSync(red);
    app = await launchApp({ home, env: SOFTWARE_GL });
    await app.evaluate(() => window.Vantrel.booting);
    const shown = await waitFor(async () => {
      const b = await app.evaluate((id) => Boolean(window.Vantrel.findItemById(id)), boxId) ? await box() : null;
      return b && b.recovery ? b : null;
    }, 15000, 'the recovery overlay');
    assert.equal(shown.recovery, `ROM file not found:${red}`);
    await waitFor(() => !visible(`embed-browser-${boxId}`), 10000, 'the view hidden under the overlay');
    // Two clicks engage the box, so its own buttons take the next one.
    await clickIn('.arcade-recovery-msg');
    await sleep(400);
    await clickIn('.arcade-recovery-msg');
    await waitFor(() => app.evaluate((id) => window.Vantrel.isDuzurIzuEngaged(window.Vantrel.findItemById(id).el), boxId), 5000, 'the box engaged');
    await pickRom('.arcade-recovery-load', blue);
    assert.equal((await box()).recovery, '');
    await waitFor(() => visible(`embed-browser-${boxId}`), 15000, 'the restored view shown');
    await waitForColour('blue', 'the blue game from the recovery overlay');
  });

  it("dragging a shape on the canvas tells the game's page the canvas is busy until the release", async () => {
    const page = await guest();
    await page.evaluate(() => {
      const told = [];
      const real = window.vantrelCanvasBusy;
      window.__told = told;
      window.vantrelCanvasBusy = (on) => { told.push(on); return real(on); };
    });
    const at = await app.evaluate(() => {
      const C = window.Vantrel;
      const shape = C.createFinalizedShape(40, 420, 60, 40, 'rect', '#ffffff', '#3366aa');
      C.deselectAll();
      C.selectItem(shape, true);
      const r = shape.el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    const { mouse } = app.page;
    // Escape releases the engaged box, so the canvas takes the press.
    await app.page.keyboard.press('Escape');
    await waitFor(() => app.evaluate(() => !window.Vantrel.pageInputBlocked()), 5000, 'the box released');
    await mouse.move(at.x, at.y);
    await mouse.down();
    try {
      for (let step = 1; step <= 20; step += 1) await mouse.move(at.x + step * 4, at.y);
      assert.ok(await app.evaluate(() => Boolean(window.Vantrel.state.draggingItem)), 'the shape is being dragged');
      await waitFor(() => page.evaluate(() => window.__told.length > 0), 5000, 'the page told during the drag');
      // Renewed while the drag lasts (once a second), never ended before the release.
      assert.ok((await page.evaluate(() => window.__told)).every((on) => on === true));
    } finally {
      await mouse.up();
    }
    await waitFor(() => page.evaluate(() => window.__told[window.__told.length - 1] === false), 5000, 'the page told at the release');
    const told = await page.evaluate(() => window.__told);
    assert.deepEqual(told.filter((on) => on === false), [false], told.join(','));
    await waitForColour('blue', 'the game still on screen after the drag');
  });
});
