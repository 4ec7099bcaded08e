'use strict';
// The tray's snip overlay page: the crop from window pixels to the screenshot's pixels, the
// size label in physical pixels, and what cancels (tiny drags, Escape, right-click, no shot).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const DIR = path.resolve(__dirname, '../../../renderer');

function loadOverlay({ inner = [1707, 960], natural = [2560, 1440] } = {}) {
  const dom = new JSDOM(fs.readFileSync(path.join(DIR, 'snip-overlay.html'), 'utf8'), { runScripts: 'outside-only' });
  const { window } = dom;
  const sent = [];
  let deliver = null;
  window.snipAPI = {
    onScreenshot: (cb) => { deliver = cb; },
    sendResult: (url) => sent.push(['result', url]),
    cancel: () => sent.push(['cancel']),
  };
  Object.assign(window, { innerWidth: inner[0], innerHeight: inner[1] });
  const draws = [];
  window.Image = class {
    set src(v) { this._src = v; setTimeout(() => { [this.naturalWidth, this.naturalHeight] = natural; this.onload(); }, 0); }
  };
  window.HTMLCanvasElement.prototype.getContext = () => ({ drawImage: (...a) => draws.push(a.slice(1, 5)) });
  window.HTMLCanvasElement.prototype.toDataURL = function toDataURL() { return `data:cut-${this.width}x${this.height}`; };
  window.eval(fs.readFileSync(path.join(DIR, 'capture/snip-overlay.js'), 'utf8'));
  const mouse = (type, x, y, button = 0) => window.document.dispatchEvent(
    new window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button }));
  const drag = (x0, y0, x1, y1) => { mouse('mousedown', x0, y0); mouse('mousemove', x1, y1); mouse('mouseup', x1, y1); };
  return { window, doc: window.document, sent, draws, drag, mouse, deliver: (...a) => deliver(...a), close: () => window.close() };
}

const tick = () => new Promise((r) => setTimeout(r, 5));

test('crops map window pixels onto the screenshot and stop at its edges', () => {
  const page = loadOverlay();
  try {
    const { cropRect, sizeLabel } = page.window.snipOverlayRules;
    const table = [
      [[{ x: 100, y: 100, w: 200, h: 100 }, 2560, 1440, 1707, 960], { x: 150, y: 150, w: 300, h: 150 }],
      [[{ x: 1600, y: 900, w: 107, h: 60 }, 2560, 1440, 1707, 960], { x: 2400, y: 1350, w: 160, h: 90 }],
      [[{ x: 10, y: 10, w: 50, h: 50 }, 100, 100, 100, 100], { x: 10, y: 10, w: 50, h: 50 }],
    ];
    for (const [args, expected] of table) assert.deepEqual({ ...cropRect(...args) }, expected, JSON.stringify(args));
    assert.equal(sizeLabel(200, 100, 1.5), '300 x 150');
  } finally {
    page.close();
  }
});

test('a drag sends the cut picture; the label shows physical pixels by the corner', async () => {
  const page = loadOverlay();
  try {
    page.deliver('data:shot', 1.5);
    assert.equal(page.doc.getElementById('shot').getAttribute('src'), 'data:shot');
    page.deliver('data:other', 3);
    assert.equal(page.doc.getElementById('shot').getAttribute('src'), 'data:shot', 'shown once');
    page.mouse('mousedown', 100, 100);
    assert.equal(page.doc.getElementById('banner').style.display, 'none');
    assert.equal(page.doc.getElementById('shade').style.display, 'none');
    page.mouse('mousemove', 300, 200);
    const label = page.doc.getElementById('size');
    assert.deepEqual([label.textContent, label.style.left, label.style.top], ['300 x 150', '306px', '206px']);
    page.mouse('mouseup', 300, 200);
    await tick();
    assert.deepEqual(page.draws, [[150, 150, 300, 150]]);
    assert.deepEqual(page.sent, [['result', 'data:cut-300x150']]);
  } finally {
    page.close();
  }
});

test('tiny drags, no screenshot, Escape and right-click cancel', async () => {
  const cases = [
    ['a 3 x 300 drag', (p) => { p.deliver('data:shot', 1); p.drag(10, 10, 13, 310); }],
    ['no screenshot yet', (p) => p.drag(10, 10, 200, 200)],
    ['Escape', (p) => p.doc.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape' }))],
    ['right-click', (p) => {
      const e = new p.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      p.doc.body.dispatchEvent(e);
      assert.equal(e.defaultPrevented, true);
    }],
  ];
  for (const [name, act] of cases) {
    const page = loadOverlay();
    try {
      act(page);
      await tick();
      assert.deepEqual(page.sent, [['cancel']], name);
    } finally {
      page.close();
    }
  }
});
