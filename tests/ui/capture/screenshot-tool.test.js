'use strict';
// The screenshot tool: where and how large captures land, the preview's cut, snips over the
// page (what is caught, how the window's rectangle maps onto the capture), the tray's
// screenshot results, and "close everything".

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

// Images the fake engine knows: src -> natural size. Loading any other src fails.
function installFakeImages(win, known) {
  win.Image = class {
    constructor() { this.naturalWidth = 0; this.naturalHeight = 0; this.onload = null; this.onerror = null; }
    set src(v) {
      this._src = v;
      setTimeout(() => {
        const size = known[v];
        if (!size) { if (this.onerror) this.onerror(new Error('bad image')); return; }
        [this.naturalWidth, this.naturalHeight] = size;
        if (this.onload) this.onload();
      }, 0);
    }
    get src() { return this._src; }
  };
}

// Canvases that record what is drawn from where (installed after boot: the page's own
// canvases need the engine's context).
function installFakeCanvas(win, draws) {
  win.HTMLCanvasElement.prototype.getContext = function getContext() {
    const canvas = this;
    return { drawImage: (...args) => draws.push({ args: args.slice(1, 5), size: [canvas.width, canvas.height] }) };
  };
  win.HTMLCanvasElement.prototype.toDataURL = function toDataURL() {
    return `data:image/png;cut-${this.width}x${this.height}`;
  };
}

// Element sizes by id or class, since the test window lays nothing out.
function installSizes(win, sizes) {
  const sizeOf = (el, i) => {
    const key = el.id && sizes[`#${el.id}`] ? `#${el.id}` : [...el.classList].map((c) => `.${c}`).find((c) => sizes[c]);
    return key ? sizes[key][i] : 0;
  };
  Object.defineProperty(win.HTMLElement.prototype, 'clientWidth', { configurable: true, get() { return sizeOf(this, 0); } });
  Object.defineProperty(win.HTMLElement.prototype, 'clientHeight', { configurable: true, get() { return sizeOf(this, 1); } });
}

async function boot(options = {}) {
  const placed = [];
  const selected = [];
  const draws = [];
  const calls = { capture: 0, snip: 0, floats: [] };
  const app = await loadApp({
    api: {
      captureScreenshot: () => { calls.capture += 1; return Promise.resolve(options.shot === undefined ? 'data:shot' : options.shot); },
      snipCapture: () => { calls.snip += 1; return Promise.resolve(options.snip === undefined ? null : options.snip); },
      createFloatWindow: (url, meta) => { calls.floats.push({ url, meta }); return Promise.resolve('float-1'); },
    },
    beforeScripts: (win) => {
      installFakeImages(win, { 'data:shot': [1920, 1080], 'data:big': [2560, 1440], ...options.images });
      installSizes(win, { '#canvas-container': [1200, 800], '.ss-preview-area': [1000, 1000], ...options.sizes });
    },
  });
  if (app.C.booting) await app.C.booting;
  const { C } = app;
  installFakeCanvas(app.window, draws);
  C.createPastedImage = (src, nw, nh, x, y, w, h) => {
    const item = { src, nw, nh, x, y, w, h };
    placed.push(item);
    return item;
  };
  C.selectItem = (item) => selected.push(item);
  return { app, C, doc: app.document, win: app.window, placed, selected, draws, calls };
}

// Values made in the page's realm, as plain test-side values.
const plain = (v) => JSON.parse(JSON.stringify(v));
const tick = (win, ms = 0) => new Promise((resolve) => win.setTimeout(resolve, ms));
const settle = async (win) => { for (let i = 0; i < 5; i += 1) await tick(win); };

function pointer(win, target, type, x, y, button = 0) {
  const e = new win.PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button });
  target.dispatchEvent(e);
  return e;
}

function buttonNamed(doc, text) {
  return [...doc.querySelectorAll('.ss-window button')].find((b) => b.textContent === text);
}

test('placement rules: half the container at most, a staggered start', async () => {
  const { app, C } = await boot();
  try {
    const { fitPlacement, placementPoint, snipSource, clipToImage, peakOf } = C.screenshotTool.rules;
    const sizes = [
      [[1920, 1080, 1200, 800], { w: 600, h: 338 }],
      [[500, 300, 1200, 800], { w: 500, h: 300 }],
      [[400, 700, 1200, 800], { w: 229, h: 400 }],
    ];
    for (const [args, expected] of sizes) assert.deepEqual(plain(fitPlacement(...args)), expected, args.join(' '));
    assert.deepEqual(plain(placementPoint(2)), { x: 50, y: 50 });
    assert.deepEqual(plain(snipSource({ x: 10, y: 20, w: 200, h: 100 }, { x: 100, y: 50 }, 1.5)), { x: 165, y: 105, w: 300, h: 150 });
    const clips = [
      [{ x: -10, y: 5, w: 50, h: 50 }, { x: 0, y: 5, w: 40, h: 50 }],
      [{ x: 90, y: 90, w: 50, h: 50 }, { x: 90, y: 90, w: 10, h: 10 }],
      [{ x: 120, y: 0, w: 50, h: 50 }, null],
    ];
    for (const [src, expected] of clips) assert.deepEqual(plain(clipToImage(src, 100, 100)), expected, JSON.stringify(src));
    assert.equal(peakOf(Uint8Array.from([128, 140, 100, 128])), 28 / 128);
  } finally {
    app.close();
  }
});

test('the preview maps a selection through the letterbox; one in the band gives nothing', async () => {
  const { app, C } = await boot();
  try {
    const { letterbox, previewToSource } = C.screenshotTool.rules;
    const drawn = letterbox(1920, 1080, 1000, 1000);
    assert.deepEqual(plain(drawn), { x: 0, y: 218.75, w: 1000, h: 562.5 });
    const table = [
      [{ x: 0, y: 218.75, w: 500, h: 281.25 }, { x: 0, y: 0, w: 960, h: 540 }],
      [{ x: 900, y: 700, w: 300, h: 300 }, { x: 1728, y: 924, w: 192, h: 156 }],
      [{ x: 100, y: 10, w: 300, h: 150 }, null],
    ];
    for (const [sel, expected] of table) assert.deepEqual(plain(previewToSource(sel, drawn, 1920, 1080)), expected, JSON.stringify(sel));
  } finally {
    app.close();
  }
});

test('placed captures stagger by 20 px and a page clear restarts at 10', async () => {
  const { app, C, placed, selected } = await boot();
  try {
    C.screenshotTool.placeImage('data:a', 1920, 1080);
    C.screenshotTool.placeImage('data:a', 100, 50);
    C.clearPage();
    for (let i = 0; i < 3; i += 1) C.screenshotTool.placeImage('data:a', 100, 50);
    assert.deepEqual(placed.map((p) => [p.x, p.y, p.w, p.h]),
      [[10, 10, 600, 338], [30, 30, 100, 50], [10, 10, 100, 50], [30, 30, 100, 50], [50, 50, 100, 50]]);
    assert.equal(selected.at(-1), placed.at(-1));
    assert.equal(C.state.currentTool, 'select');
  } finally {
    app.close();
  }
});

test('the button opens the prompt and arms snips; pressing it again closes everything', async () => {
  const { app, C, doc } = await boot();
  try {
    const btn = doc.getElementById('btn-screenshot');
    btn.click();
    const win = doc.querySelector('.ss-window');
    assert.ok(win);
    assert.equal(win.querySelector('.ss-titlebar').textContent.includes('Take Screenshot:'), true);
    assert.deepEqual([...win.querySelectorAll('.ss-btn-row button')].map((b) => b.textContent), ['Now', '1 sec', '2 sec', '5 sec']);
    const checks = [...win.querySelectorAll('label')];
    assert.deepEqual(checks.map((l) => l.textContent.trim()), ['Audio Trigger', 'Hide Zedidozoz']);
    assert.equal(checks[0].title, 'Audio Trigger: capture on sound');
    assert.match(checks[1].title, /^Hide Zedidozoz: when on, hides the app/);
    assert.equal(checks[1].querySelector('input').checked, true);
    assert.equal(win.style.left, '20px');
    assert.equal(win.style.top, '60px');
    assert.ok(btn.classList.contains('active'));
    assert.ok(doc.body.classList.contains('snip-mode'));
    btn.click();
    assert.equal(doc.querySelector('.ss-window'), null);
    assert.equal(btn.classList.contains('active'), false);
    assert.equal(doc.body.classList.contains('snip-mode'), false);
    assert.equal(C.screenshotTool.isSnipArmed(), false);
  } finally {
    app.close();
  }
});

test('a delay counts down before the capture', async () => {
  const { app, doc, win, calls } = await boot({ shot: null });
  try {
    doc.getElementById('btn-screenshot').click();
    buttonNamed(doc, '1 sec').click();
    assert.equal(doc.querySelector('.ss-countdown').textContent, 'Capturing in 1...');
    assert.equal(doc.querySelector('.ss-btn-row'), null);
    assert.equal(calls.capture, 0);
    await tick(win, 1100);
    await settle(win);
    assert.equal(calls.capture, 1);
    assert.equal(doc.querySelector('.ss-window'), null, 'a capture that returns null closes everything');
  } finally {
    app.close();
  }
});

test('Now shows the preview; a drag saves its part, a tiny one or one in the band saves nothing', async () => {
  const { app, doc, win, placed, draws } = await boot();
  try {
    doc.getElementById('btn-screenshot').click();
    buttonNamed(doc, 'Now').click();
    await settle(win);
    const box = doc.querySelector('.ss-window');
    assert.ok(box.classList.contains('ss-preview-mode'));
    assert.ok(box.textContent.includes('Drag to save'));
    assert.equal(box.style.left, '12px');
    assert.equal(box.style.width, '1176px');
    const area = box.querySelector('.ss-preview-area');
    const img = area.querySelector('.ss-preview-img');
    assert.deepEqual([img.style.top, img.style.height], ['218.75px', '562.5px']);

    const drag = (x0, y0, x1, y1) => {
      pointer(win, area, 'pointerdown', x0, y0);
      pointer(win, win, 'pointermove', x1, y1);
      pointer(win, win, 'pointerup', x1, y1);
    };
    drag(10, 300, 13, 400);
    assert.equal(area.querySelector('.ss-sel-rect').hidden, true);
    drag(100, 10, 400, 160);
    assert.equal(placed.length, 0);
    assert.ok(doc.querySelector('.ss-window'), 'the preview stays');
    drag(0, 218.75, 500, 500);
    assert.equal(placed.length, 1);
    assert.deepEqual(draws.at(-1).args, [0, 0, 960, 540]);
    assert.deepEqual([placed[0].src, placed[0].nw, placed[0].nh], ['data:image/png;cut-960x540', 960, 540]);
    assert.equal(doc.querySelector('.ss-window'), null);
  } finally {
    app.close();
  }
});

test('Save All places the whole capture; Escape closes the preview', async () => {
  const { app, doc, win, placed } = await boot();
  try {
    doc.getElementById('btn-screenshot').click();
    buttonNamed(doc, 'Now').click();
    await settle(win);
    buttonNamed(doc, 'Save All').click();
    assert.deepEqual([placed[0].src, placed[0].w, placed[0].h], ['data:shot', 600, 338]);
    assert.equal(doc.querySelector('.ss-window'), null);

    doc.getElementById('btn-screenshot').click();
    buttonNamed(doc, 'Now').click();
    await settle(win);
    doc.body.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    assert.equal(doc.querySelector('.ss-window'), null);
    assert.equal(placed.length, 1);
  } finally {
    app.close();
  }
});

test('snips: small or over the chrome are ignored, a real one is cut from the hidden-app capture', async () => {
  const snip = { dataUrl: 'data:big', winX: 100, winY: 50, scaleFactor: 1.5 };
  const { app, C, doc, win, placed, draws, calls } = await boot({ snip });
  try {
    C.toContentCoords = (x, y) => ({ x: x + 1000, y: y + 2000 });
    doc.getElementById('btn-screenshot').click();
    const scroll = doc.getElementById('canvas-scroll');

    const toolbarPress = pointer(win, doc.getElementById('toolbar'), 'pointerdown', 5, 5);
    assert.equal(toolbarPress.defaultPrevented, false);
    assert.equal(doc.querySelector('.snip-overlay'), null);
    const promptPress = pointer(win, doc.querySelector('.ss-titlebar'), 'pointerdown', 30, 70);
    assert.equal(promptPress.defaultPrevented, false);
    pointer(win, win, 'pointerup', 30, 70);

    let pageSaw = 0;
    scroll.addEventListener('pointerdown', () => { pageSaw += 1; });
    const press = pointer(win, scroll, 'pointerdown', 10, 20);
    assert.equal(press.defaultPrevented, true);
    assert.equal(pageSaw, 0, 'the page does not see the press');
    assert.ok(doc.querySelector('.snip-overlay .snip-sel-rect'));
    pointer(win, win, 'pointerup', 19, 60);
    assert.equal(doc.querySelector('.snip-overlay'), null);
    await settle(win);
    assert.equal(calls.snip, 0, 'a 9 x 40 snip does nothing');

    pointer(win, scroll, 'pointerdown', 10, 20);
    pointer(win, win, 'pointermove', 210, 120);
    pointer(win, win, 'pointerup', 210, 120);
    await settle(win);
    assert.equal(calls.snip, 1);
    assert.deepEqual(draws.at(-1).args, [165, 105, 300, 150]);
    assert.deepEqual(placed.map((p) => [p.nw, p.nh, p.x, p.y, p.w, p.h]), [[300, 150, 1030, 2040, 200, 100]]);
    assert.ok(doc.querySelector('.ss-window'), 'the tool stays open');
  } finally {
    app.close();
  }
});

test('snips with Hide off use the full capture and the window position; a failed image places nothing', async () => {
  const { app, C, doc, win, placed, draws, calls } = await boot({ images: { 'data:bad': null } });
  try {
    C.toContentCoords = (x, y) => ({ x, y });
    Object.assign(win, { devicePixelRatio: 2, screenX: 7, screenY: 3 });
    doc.getElementById('btn-screenshot').click();
    doc.querySelectorAll('.ss-window input[type=checkbox]')[1].click();
    const scroll = doc.getElementById('canvas-scroll');
    pointer(win, scroll, 'pointerdown', 10, 20);
    pointer(win, win, 'pointerup', 60, 70);
    await settle(win);
    assert.equal(calls.snip, 0);
    assert.equal(calls.capture, 1);
    assert.deepEqual(draws.at(-1).args, [34, 46, 100, 100]);
    assert.equal(placed.length, 1);
  } finally {
    app.close();
  }
});

test('tray screenshots: placed like Save All, or opened in a float; empty or broken ones end quietly', async () => {
  const { app, C, win, placed, calls } = await boot();
  try {
    const take = (kind, dataUrl) => C.childResults.deliver({ kind, dataUrl });
    assert.equal(await take('screenshot', 'data:shot'), true);
    assert.deepEqual(placed.map((p) => [p.x, p.y, p.w, p.h]), [[10, 10, 600, 338]]);
    assert.equal(await take('screenshot', ''), true);
    assert.equal(await take('screenshot', 'data:unknown'), true);
    assert.equal(placed.length, 1);
    assert.equal(await take('screenshot-float', 'data:big'), true);
    assert.deepEqual(plain(calls.floats), [{ url: 'data:big', meta: { width: 2560, height: 1440, page: -1 } }]);
    await settle(win);
  } finally {
    app.close();
  }
});
