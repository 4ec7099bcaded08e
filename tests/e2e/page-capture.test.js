// e2e: alone (grabs the screen with other windows placed over the page)
'use strict';
// Captures in the real window: a red pen stroke reaches page 1's thumbnail when the user goes
// to the next page, while another program's window and a float lying over the page stay out of
// it; a snip hides the main window for the grab and shows it again (a second snip meanwhile
// answers null); the page-area capture with no bounds gives the bridge null.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { waitFor, sleep } = require('./helpers/app');
const { useCanvasApp } = require('./helpers/canvas');
const { picturePixels } = require('./helpers/pictures');

const GREEN = '#00ff00';

function x(args) {
  try {
    return execFileSync(args[0], args.slice(1), { encoding: 'utf8', timeout: 10000 }).trim();
  } catch {
    return '';
  }
}

// The RGB of a picture at each point.
const pixels = async (app, dataUrl, points) => (await picturePixels(app, dataUrl, points)).rgb;

const isRed = ([r, g, b]) => r > 200 && g < 60 && b < 60;
const isGreen = ([r, g, b]) => g > 200 && r < 60 && b < 60;
const isMagenta = ([r, g, b]) => r > 200 && g < 60 && b > 200;

describe('page captures', { timeout: 240000 }, () => {
  const s = useCanvasApp();
  let other = null;
  after(() => { if (other) other.kill(); });

  it('puts a red stroke into page 1\'s thumbnail and no window lying over the page', async () => {
    const { app } = s;
    await app.evaluate(async () => {
      const C = window.Vantrel;
      await C.createNewPage();
      await C.goToPage(1);
      C.state.strokeColor = '#ff0000';
      C.state.penWidth = 10;
      C.setTool('pen');
    });
    const m = app.page.mouse;
    await m.move(400, 300);
    await m.down();
    await m.move(700, 300, { steps: 12 });
    await m.up();

    // Another program's window and a float, both green, over parts of the stroke.
    const mainId = await app.xwin.waitForId();
    const info = x(['xwininfo', '-id', mainId]);
    const left = Number(info.match(/Absolute upper-left X:\s*(-?\d+)/)[1]);
    const top = Number(info.match(/Absolute upper-left Y:\s*(-?\d+)/)[1]);
    other = spawn('xmessage', ['-geometry', `120x120+${left + 430}+${top + 240}`, '-bg', GREEN, '-fg', GREEN, ' '],
      { env: app.env, stdio: 'ignore' });
    await waitFor(() => x(['xdotool', 'search', '--onlyvisible', '--class', 'Xmessage']) !== '', 10000, 'the other window');
    const green = await app.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 120;
      c.height = 120;
      const ctx = c.getContext('2d');
      ctx.fillStyle = '#00ff00';
      ctx.fillRect(0, 0, 120, 120);
      return c.toDataURL('image/png');
    });
    const label = await app.evaluate((url) => window.electronAPI.createFloatWindow(url, { width: 120, height: 120 }), green);
    assert.equal(label, 'float-1');
    let floatId = '';
    await waitFor(() => { floatId = x(['xdotool', 'search', '--onlyvisible', '--name', '^Float$']); return floatId !== ''; }, 10000, 'the float');
    x(['xdotool', 'windowmove', '--sync', floatId, String(left + 580), String(top + 240)]);
    await sleep(500);
    // The screen does show green over the stroke.
    const screen = await app.evaluate(() => window.electronAPI.captureScreenshot());
    const [underOther, underFloat] = await pixels(app, screen, [[left + 490, top + 300], [left + 640, top + 300]]);
    assert.ok(isGreen(underOther) && isGreen(underFloat), JSON.stringify([underOther, underFloat]));

    const thumb = await app.evaluate(() => window.Vantrel.joinPath(window.Vantrel.getPageDir(1), 'thumbnail.png'));
    const before = fs.existsSync(thumb) ? fs.statSync(thumb).mtimeMs : 0;
    await app.click('#btn-next-page');
    await waitFor(async () => (await app.evaluate(() => window.Vantrel.state.currentPageNumber)) === 2, 10000, 'page 2');
    await waitFor(() => fs.existsSync(thumb) && fs.statSync(thumb).mtimeMs > before, 10000, 'page 1\'s thumbnail');
    const origin = await app.evaluate(() => {
      const r = window.Vantrel.dom.container.getBoundingClientRect();
      return [Math.round(r.left), Math.round(r.top)];
    });
    const dataUrl = `data:image/png;base64,${fs.readFileSync(thumb).toString('base64')}`;
    const at = (px, py) => [px - origin[0], py - origin[1]];
    const [plain, overOther, overFloat] = await pixels(app, dataUrl, [at(420, 300), at(490, 300), at(640, 300)]);
    assert.ok(isRed(plain), `red where the stroke is: ${plain}`);
    assert.ok(isRed(overOther), `the other program's window stays out: ${overOther}`);
    assert.ok(isRed(overFloat), `the float stays out: ${overFloat}`);
    other.kill();
    other = null;
    await app.evaluate(() => window.electronAPI.closeAllFloats());
  });

  it('hides the main window for a snip and shows it again', async () => {
    const { app } = s;
    await app.evaluate(() => {
      const marker = document.createElement('div');
      marker.id = 'snip-marker';
      marker.style.cssText = 'position:fixed;left:40px;top:200px;width:80px;height:80px;background:#ff00ff;z-index:99999';
      document.body.appendChild(marker);
    });
    await sleep(300);
    const mainId = await app.xwin.waitForId();
    const shown = await app.evaluate(() => window.electronAPI.captureScreenshot());
    const snip = await app.evaluate(() => window.electronAPI.snipCapture());
    assert.ok(snip && typeof snip.dataUrl === 'string', 'a snip');
    assert.equal(snip.scaleFactor, 1);
    assert.deepEqual([snip.screenWidth, snip.screenHeight], [1920, 1080]);
    const point = [snip.winX + 80, snip.winY + 240];
    const [withWindow] = await pixels(app, shown, [point]);
    const [hidden] = await pixels(app, snip.dataUrl, [point]);
    assert.ok(isMagenta(withWindow), `the marker shows while the window is up: ${withWindow}`);
    assert.ok(!isMagenta(hidden), `the marker is absent from the snip: ${hidden}`);
    await app.xwin.waitForMapState('IsViewable', 5000);
    assert.equal(await app.xwin.mapState(mainId), 'IsViewable');

    // A snip asked while one runs answers null; the window still comes back.
    const both = await app.evaluate(() => Promise.all([window.electronAPI.snipCapture(), window.electronAPI.snipCapture()])
      .then((r) => r.map((v) => (v && typeof v.dataUrl === 'string' ? 'snip' : v))));
    assert.deepEqual(both, ['snip', null]);
    await app.xwin.waitForMapState('IsViewable', 5000);
    await app.evaluate(() => document.getElementById('snip-marker').remove());
  });

  it('gives the bridge null for a page-area capture without bounds', async () => {
    const { app } = s;
    assert.equal(await app.evaluate(() => window.electronAPI.capturePageArea({})), null);
    const raw = await app.evaluate(() => window.__VANTREL_SHELL__.invoke('capture_page_area', { bounds: {} })
      .then((v) => ({ ok: v }), (err) => ({ error: String(err && err.message ? err.message : err) })));
    assert.deepEqual(raw, { error: 'invalid args `bounds` for command `capture_page_area`: missing field `x`' });
    // A real area answers Base64 PNG text.
    const text = await app.evaluate(() => window.electronAPI.capturePageArea({ x: 10, y: 60, width: 30, height: 20 }));
    assert.equal(typeof text, 'string');
    assert.equal(Buffer.from(text, 'base64').subarray(1, 4).toString(), 'PNG');
    assert.equal(Buffer.from(text, 'base64').readUInt32BE(16), 30);
  });
});
