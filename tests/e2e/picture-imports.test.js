'use strict';
// Pictures from outside in the real window, page scrolled and at zoom 1.5: a PNG put on the
// clipboard by another X program (xclip) and pasted with Ctrl+V lands centred on the pointer;
// a JPEG named photo.png dragged from a Qt drag source (XDND, real mouse through xdotool)
// lands centred on the drop point with its path and is saved as a .jpg side file; Ctrl+Z and
// Ctrl+Y take it back and return it; after a restart both pictures are back where they were.
// An 8000 by 5000 PNG, pasted and dropped, is scaled to 7155 by 4472 off the page's thread
// (the page answers, one import in flight) and fitted to the view.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, makeHome } = require('./helpers/app');
const { dragFiles } = require('./helpers/drag-files');
const { chord, idle } = require('./helpers/canvas');
const { makePng } = require('./helpers/pictures');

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

function xdotool(...args) {
  const run = spawnSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 5000 });
  return (run.stdout || '').trim();
}

// xclip keeps the selection in a child of its own; it is ended when the test is done.
const owners = [];
async function toClipboard(env, type, file) {
  const child = spawn('xclip', ['-selection', 'clipboard', '-t', type, '-i', file], { env, stdio: 'ignore' });
  owners.push(child);
  await new Promise((resolve) => child.on('exit', resolve).on('error', resolve));
  await sleep(200);
}

const images = (app) => app.evaluate(() => window.Vantrel.state.selectableItems
  .filter((it) => it.type === 'image')
  .map((it) => ({
    id: it.id, x: it.x, y: it.y, w: it.w, h: it.h, filePath: it.filePath, file: it.file || '',
    nw: it.imgEl.naturalWidth, nh: it.imgEl.naturalHeight, type: (it.dataUrl || '').slice(0, 16),
  })));

// Samples C.images.pendingImports() until stopped: the page answering at all is the point.
function watchPending(app) {
  const seen = [];
  let on = true;
  const done = (async () => {
    while (on) {
      seen.push(await app.evaluate(() => window.Vantrel.images.pendingImports()));
      await sleep(20);
    }
  })();
  return async () => {
    on = false;
    await done;
    return seen;
  };
}

// A point inside the page, on the screen and in page coordinates.
async function pagePoint(app, fx, fy) {
  const win = xdotool('search', '--onlyvisible', '--name', '^Vantrel$').split('\n')[0];
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
  const c = await app.evaluate((a, b) => {
    const r = window.Vantrel.dom.canvasScroll.getBoundingClientRect();
    return { x: Math.round(r.left + r.width * a), y: Math.round(r.top + r.height * b) };
  }, fx, fy);
  const page = await app.evaluate((x, y) => window.Vantrel.toContentCoords(x, y), c.x, c.y);
  return { client: c, screen: { x: Number(g.X) + c.x, y: Number(g.Y) + c.y }, page };
}

// The drop point the page saw, in page coordinates.
const lastDropPoint = (app) => app.evaluate(() => window.__lastDrop || null);
const recordDrops = (app) => app.evaluate(() => {
  window.__lastDrop = null;
  document.addEventListener('drop', (e) => {
    window.__lastDrop = window.Vantrel.toContentCoords(e.clientX, e.clientY);
  }, true);
});

describe('pictures from outside', { timeout: 420000 }, () => {
  let app;
  let home;
  let outside;
  const kept = {};

  before(async () => {
    home = await makeHome();
    app = await launchApp({ home, keepHome: true });
    await app.evaluate(() => window.Vantrel.booting);
    outside = path.join(home, 'Outside');
    fs.mkdirSync(outside, { recursive: true });
    await app.evaluate(() => {
      const C = window.Vantrel;
      C.setZoom(1.5);
      C.updateContentBounds(6000, 6000);
      C.dom.canvasScroll.scrollLeft = 300;
      C.dom.canvasScroll.scrollTop = 200;
    });
    await recordDrops(app);
  });

  after(async () => {
    owners.forEach((c) => { if (c.exitCode === null) c.kill(); });
    if (app) await app.close();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  it('Ctrl+V: a 640 by 480 PNG from another program, centred on the pointer', async () => {
    const file = path.join(outside, 'pic.png');
    fs.writeFileSync(file, makePng(640, 480));
    await toClipboard(app.env, 'image/png', file);
    const at = await pagePoint(app, 0.5, 0.5);
    await app.page.mouse.move(at.client.x - 30, at.client.y - 20);
    await app.page.mouse.move(at.client.x, at.client.y, { steps: 4 });
    await chord(app, 'v');
    const [img] = await waitFor(async () => {
      const list = (await images(app)).filter((it) => it.nw > 0);
      return list.length ? list : null;
    }, 20000, 'the pasted picture');
    assert.deepEqual([img.nw, img.nh, img.type], [640, 480, 'data:image/png;b']);
    assert.ok(Math.abs(img.x + img.w / 2 - at.page.x) <= 1, `x centre ${img.x + img.w / 2} vs ${at.page.x}`);
    assert.ok(Math.abs(img.y + img.h / 2 - at.page.y) <= 1, `y centre ${img.y + img.h / 2} vs ${at.page.y} (${JSON.stringify(img)})`);
    kept.pasted = img;
  });

  it('a JPEG named photo.png dropped: centred on the drop point, with its path, saved as .jpg', async () => {
    const jpeg = await app.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 300;
      c.height = 200;
      const ctx = c.getContext('2d');
      ctx.fillStyle = '#c08020';
      ctx.fillRect(0, 0, 300, 200);
      return c.toDataURL('image/jpeg', 0.9).split(',')[1];
    });
    const photo = path.join(outside, 'photo.png');
    fs.writeFileSync(photo, Buffer.from(jpeg, 'base64'));
    const at = await pagePoint(app, 0.8, 0.75);
    const steps = await app.evaluate(() => window.Vantrel.state.undoStack.length);
    await dragFiles([photo], { x: 1790, y: 990 }, at.screen);
    const img = await waitFor(async () => (await images(app)).find((it) => it.filePath === photo && it.nw > 0), 20000, 'the dropped picture');
    const drop = await lastDropPoint(app);
    assert.ok(drop, 'the page saw the drop');
    assert.deepEqual([img.nw, img.nh, img.type], [300, 200, 'data:image/jpeg;']);
    assert.ok(Math.abs(img.x + img.w / 2 - drop.x) <= 1, `x centre ${img.x + img.w / 2} vs ${drop.x}`);
    assert.ok(Math.abs(img.y + img.h / 2 - drop.y) <= 1, `y centre ${img.y + img.h / 2} vs ${drop.y}`);
    assert.equal(await app.evaluate(() => window.Vantrel.state.undoStack.length), steps + 1, 'one step');
    const dir = await app.evaluate(async () => {
      const C = window.Vantrel;
      await C.savePage(C.state.currentPageNumber);
      return C.getPageDir(C.state.currentPageNumber);
    });
    assert.ok(fs.existsSync(path.join(dir, `${img.id}.jpg`)), `side file ${img.id}.jpg`);
    await app.evaluate(() => document.activeElement && document.activeElement.blur());
    await chord(app, 'z');
    await idle(app);
    assert.equal((await images(app)).some((it) => it.id === img.id), false, 'Ctrl+Z took it back');
    await chord(app, 'y');
    const back = await waitFor(async () => (await images(app)).find((it) => it.id === img.id && it.nw > 0), 10000, 'Ctrl+Y');
    assert.deepEqual([back.x, back.y, back.w, back.h, back.filePath], [img.x, img.y, img.w, img.h, photo]);
    kept.dropped = back;
  });

  it('after a restart both pictures are back with the same geometry', async () => {
    await app.evaluate(async () => {
      const C = window.Vantrel;
      await C.savePage(C.state.currentPageNumber);
    });
    await app.close();
    app = await launchApp({ home, keepHome: true });
    await app.evaluate(() => window.Vantrel.booting);
    const list = await waitFor(async () => {
      const l = (await images(app)).filter((it) => it.nw > 0);
      return l.length === 2 ? l : null;
    }, 20000, 'both pictures after the restart');
    const geo = (it) => [it.id, it.x, it.y, it.w, it.h, it.nw, it.nh];
    assert.deepEqual(list.map(geo).sort(), [kept.pasted, kept.dropped].map(geo).sort());
    assert.equal(list.find((it) => it.id === kept.dropped.id).type, 'data:image/jpeg;', 'typed by the side file\'s bytes');
    await app.evaluate(() => {
      const C = window.Vantrel;
      C.setZoom(1);
      C.dom.canvasScroll.scrollLeft = 0;
      C.dom.canvasScroll.scrollTop = 0;
    });
    await recordDrops(app);
  });

  it('an 8000 by 5000 PNG pasted: 7155 by 4472, fitted to the view, scaled off the page\'s thread', async () => {
    const big = path.join(outside, 'big.png');
    fs.writeFileSync(big, makePng(8000, 5000));
    await toClipboard(app.env, 'image/png', big);
    const at = await pagePoint(app, 0.5, 0.5);
    await app.page.mouse.move(at.client.x - 30, at.client.y);
    await app.page.mouse.move(at.client.x, at.client.y, { steps: 4 });
    const before = new Set((await images(app)).map((it) => it.id));
    const stop = watchPending(app);
    await chord(app, 'v');
    const img = await waitFor(async () => (await images(app)).find((it) => !before.has(it.id) && it.nw > 0), 90000, 'the big picture');
    const seen = await stop();
    assert.deepEqual([img.nw, img.nh], [7155, 4472]);
    assert.ok(seen.includes(1) && Math.max(...seen) === 1, `one import in flight while the page answered: ${seen.join(',')}`);
    const view = await app.evaluate(() => {
      const r = window.Vantrel.dom.canvasScroll.getBoundingClientRect();
      return { w: r.width, h: r.height };
    });
    assert.ok(img.w <= view.w * 0.9 + 1 && img.h <= view.h * 0.9 + 1, `fitted: ${img.w}x${img.h} in ${view.w}x${view.h}`);
    assert.ok(Math.abs(img.w / img.h - 7155 / 4472) < 0.01);
  });

  it('an 8000 by 5000 PNG dropped: 7155 by 4472, fitted to the view, scaled off the page\'s thread', async () => {
    const big = path.join(outside, 'big.png');
    const at = await pagePoint(app, 0.5, 0.5);
    const before = new Set((await images(app)).map((it) => it.id));
    const stop = watchPending(app);
    await dragFiles([big], { x: 1790, y: 990 }, at.screen);
    const img = await waitFor(async () => (await images(app)).find((it) => !before.has(it.id) && it.nw > 0), 90000, 'the big dropped picture');
    const seen = await stop();
    assert.deepEqual([img.nw, img.nh, img.filePath], [7155, 4472, big]);
    assert.ok(seen.includes(1) && Math.max(...seen) === 1, `one import in flight while the page answered: ${seen.join(',')}`);
    const view = await app.evaluate(() => {
      const r = window.Vantrel.dom.canvasScroll.getBoundingClientRect();
      return { w: r.width, h: r.height };
    });
    assert.ok(img.w <= view.w * 0.9 + 1 && img.h <= view.h * 0.9 + 1, `fitted: ${img.w}x${img.h} in ${view.w}x${view.h}`);
  });
});
