'use strict';
// Paste placement in the real window, page scrolled and at zoom 1.5: a 640 by 480 PNG put on
// the clipboard by another X program (xclip) and pasted with Ctrl+V lands centred on the real
// pointer's page point; text pasted the same way becomes a text box centred there, which one
// Ctrl+Z takes back.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { useCanvasApp, chord, idle } = require('./helpers/canvas');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// xclip keeps the selection in a child of its own; it is ended when the test is done.
const owners = [];
async function toClipboard(env, type, file) {
  const child = spawn('xclip', ['-selection', 'clipboard', '-t', type, '-i', file], { env, stdio: 'ignore', detached: false });
  owners.push(child);
  await new Promise((resolve) => child.on('exit', resolve).on('error', resolve));
  await sleep(200);
}

const pageState = (app) => app.evaluate(() => {
  const C = window.Vantrel;
  return C.state.selectableItems.map((it) => ({ id: it.id, type: it.type, x: it.x, y: it.y, w: it.w, h: it.h,
    nw: it.imgEl ? it.imgEl.naturalWidth : 0 }));
});

describe('paste placement', { timeout: 180000 }, () => {
  const s = useCanvasApp();
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-paste-'));

  it('scrolls the page and zooms to 1.5', async () => {
    const { app } = s;
    const at = await app.evaluate(() => {
      const C = window.Vantrel;
      C.setZoom(1.5);
      C.updateContentBounds(6000, 6000);
      C.dom.canvasScroll.scrollLeft = 300;
      C.dom.canvasScroll.scrollTop = 200;
      return { zoom: C.state.zoom, sx: C.dom.canvasScroll.scrollLeft, sy: C.dom.canvasScroll.scrollTop };
    });
    assert.deepEqual(at, { zoom: 1.5, sx: 300, sy: 200 });
  });

  it('a PNG from another program lands centred on the pointer', async () => {
    const { app } = s;
    const png = await app.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 640;
      c.height = 480;
      const ctx = c.getContext('2d');
      ctx.fillStyle = '#2060c0';
      ctx.fillRect(0, 0, 640, 480);
      return c.toDataURL('image/png').split(',')[1];
    });
    const file = path.join(tmp, 'pic.png');
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
    await toClipboard(app.env, 'image/png', file);
    const mid = await app.evaluate(() => {
      const r = window.Vantrel.dom.canvasScroll.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    await app.page.mouse.move(mid.x - 40, mid.y - 20);
    await app.page.mouse.move(mid.x, mid.y, { steps: 4 });
    await chord(app, 'v');
    const img = await waitFor(async () => (await pageState(app)).find((it) => it.type === 'image' && it.nw > 0), 10000, 'the pasted picture');
    const point = await app.evaluate((x, y) => window.Vantrel.toContentCoords(x, y), mid.x, mid.y);
    assert.equal((await pageState(app)).filter((it) => it.type === 'image').length, 1);
    assert.equal(img.nw, 640);
    assert.ok(Math.abs(img.x + img.w / 2 - point.x) <= 1, `x centre ${img.x + img.w / 2} vs ${point.x}`);
    assert.ok(Math.abs(img.y + img.h / 2 - point.y) <= 1, `y centre ${img.y + img.h / 2} vs ${point.y}`);
    assert.ok(Math.abs(img.w / img.h - 4 / 3) < 0.01, `aspect ${img.w}x${img.h}`);
  });

  it('text from another program becomes a text box centred on the pointer; Ctrl+Z takes it back', async () => {
    const { app } = s;
    const file = path.join(tmp, 'text.txt');
    fs.writeFileSync(file, 'hello from outside');
    await toClipboard(app.env, 'UTF8_STRING', file);
    const at = await app.evaluate(() => {
      const r = window.Vantrel.dom.canvasScroll.getBoundingClientRect();
      return { x: Math.round(r.left + r.width * 0.3), y: Math.round(r.top + r.height * 0.3) };
    });
    await app.page.mouse.move(at.x, at.y, { steps: 4 });
    await chord(app, 'v');
    const box = await waitFor(async () => (await pageState(app)).find((it) => it.type === 'text'), 10000, 'the text box');
    const point = await app.evaluate((x, y) => window.Vantrel.toContentCoords(x, y), at.x, at.y);
    assert.ok(Math.abs(box.x + box.w / 2 - point.x) <= 1, `x centre ${box.x + box.w / 2} vs ${point.x}`);
    assert.ok(Math.abs(box.y + box.h / 2 - point.y) <= 1, `y centre ${box.y + box.h / 2} vs ${point.y}`);
    assert.ok(box.w >= 70 && box.h >= 50);
    const html = await app.evaluate((id) => window.Vantrel.findItemById(id).textEl.textContent, box.id);
    assert.equal(html, 'hello from outside');
    await app.evaluate(() => document.activeElement && document.activeElement.blur());
    await chord(app, 'z');
    await idle(app);
    assert.equal((await pageState(app)).some((it) => it.type === 'text'), false);
    owners.forEach((c) => { if (c.exitCode === null) c.kill(); });
    fs.rmSync(tmp, { recursive: true, force: true });
  });
});
