// e2e: alone (grabs the screen; drags windows through the window manager)
'use strict';
// The screenshot tool and the tray's windows in the real program under the window manager:
// a preview cut and a snip over the page become pictures; the quick note, the floating snip
// and the recorder (the engine's fake microphone) hand their results to the page; the note's
// title bar moves its own window only; the microphone is refused where it is not given.
//
// Tray entries are chosen through the test build's test_tray_menu (no tray host under Xvfb).
// Window drags go through xdotool: the host's system move follows the X pointer.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const path = require('node:path');
const { launchApp } = require('./helpers/app');

const TEST_BINARY = process.env.VANTREL_TEST_BIN || path.resolve(__dirname, '../../build/vantrel-test');
// Only the fake device: the fake permission prompt would bypass the program's own answer.
const FAKE_MIC = { QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function xdotool(...args) {
  return new Promise((resolve, reject) => {
    execFile('xdotool', args, { timeout: 5000 }, (err, stdout) => (err ? reject(err) : resolve(stdout.trim())));
  });
}

async function windowsNamed(title) {
  try {
    return (await xdotool('search', '--onlyvisible', '--name', `^${title}$`)).split('\n').filter(Boolean);
  } catch {
    return []; // nothing matched
  }
}

async function geometry(id) {
  const g = {};
  (await xdotool('getwindowgeometry', '--shell', id)).split('\n').forEach((line) => {
    const [k, v] = line.split('=');
    g[k] = Number(v);
  });
  return { x: g.X, y: g.Y, w: g.WIDTH, h: g.HEIGHT };
}

async function waitFor(fn, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await sleep(100);
  }
}

// A drag with the engine's own input inside one page.
async function drag(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
}

// What getUserMedia answers in a page: the error's name, 'granted', or 'unanswered'.
function mediaAnswer(page, constraints) {
  return page.evaluate(async (c) => {
    const answer = navigator.mediaDevices.getUserMedia(c).then((stream) => {
      stream.getTracks().forEach((t) => t.stop());
      return 'granted';
    }, (err) => err.name);
    const late = new Promise((resolve) => setTimeout(resolve, 10000, 'unanswered'));
    return Promise.race([answer, late]);
  }, constraints);
}

const imageItems = (app) => app.evaluate(() => window.Vantrel.state.selectableItems
  .filter((it) => it.type === 'image')
  .map((it) => ({ id: it.id, x: it.x, y: it.y, w: it.w, h: it.h, nw: it.naturalW, nh: it.naturalH,
    selected: window.Vantrel.state.selectedItems.has(it) })));

describe('screenshot tool and tray windows', { timeout: 300000 }, () => {
  let app;
  before(async () => {
    app = await launchApp({ binary: TEST_BINARY, env: FAKE_MIC });
    await app.evaluate(() => window.Vantrel.booting);
  });
  after(() => app && app.close());

  const choose = (id) => app.evaluate((entry) => window.__VANTREL_SHELL__.invoke('test_tray_menu', { id: entry }), id);

  // A tray window's page once it has loaded; a page target that goes while it is being
  // asked (the window's first document replaced) is looked up again.
  async function childPage(file, ready) {
    for (let i = 0; i < 150; i += 1) {
      const found = (await app.browser.pages()).find((p) => p.url().includes(file));
      if (found) {
        try {
          await found.waitForFunction(ready, { timeout: 15000 });
          await found.waitForFunction(() => document.readyState === 'complete', { timeout: 15000 });
          await sleep(300);
          if (!found.isClosed()) return found;
        } catch (err) {
          if (!/closed|detached|destroyed/i.test(String(err && err.message))) throw err;
        }
      }
      await sleep(100);
    }
    throw new Error(`${file} did not open`);
  }

  it('cuts a dragged part of the preview into a selected picture', async () => {
    await app.click('#btn-screenshot');
    await app.page.waitForSelector('.ss-window');
    const now = await app.page.$$('.ss-window .ss-btn');
    await now[0].click(); // "Now"
    await app.page.waitForSelector('.ss-preview-area', { timeout: 15000 });
    const area = await app.evaluate(() => {
      const r = document.querySelector('.ss-preview-img').getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    });
    await drag(app.page, { x: area.x + 20, y: area.y + 20 }, { x: area.x + 120, y: area.y + 80 });
    const [picture] = await waitFor(async () => {
      const list = await imageItems(app);
      return list.length ? list : null;
    }, 10000, 'the cut picture');
    assert.equal(picture.selected, true);
    assert.ok(picture.nw > 0 && picture.nh > 0);
    // 100 by 60 preview pixels of a letterboxed screen: the same shape in screen pixels.
    assert.ok(Math.abs(picture.nw / picture.nh - 100 / 60) < 0.1, `${picture.nw} x ${picture.nh}`);
    assert.equal(await app.evaluate(() => window.Vantrel.screenshotTool.isOpen()), false);
  });

  it('snips the screen under a drag over the page, the program hidden for the grab', async () => {
    // A bright patch where the snip goes: a grab that saw the program would hold it.
    await app.evaluate(() => {
      const patch = document.createElement('div');
      patch.id = 'e2e-patch';
      Object.assign(patch.style, { position: 'fixed', left: '300px', top: '300px', width: '200px', height: '150px',
        background: 'rgb(255, 0, 255)', zIndex: 2147483647, pointerEvents: 'none' });
      document.body.appendChild(patch);
    });
    const before = (await imageItems(app)).length;
    await app.click('#btn-screenshot');
    await app.page.waitForSelector('.ss-window');
    await drag(app.page, { x: 320, y: 320 }, { x: 470, y: 420 });
    const made = await waitFor(async () => {
      const list = await imageItems(app);
      return list.length > before ? list[list.length - 1] : null;
    }, 15000, 'the snipped picture');
    const at = await app.evaluate(() => window.Vantrel.toContentCoords(320 + 20, 320 + 20));
    assert.deepEqual([made.w, made.h], [150, 100]);
    assert.deepEqual([made.x, made.y], [Math.round(at.x), Math.round(at.y)].map((v) => v));
    assert.equal(made.selected, true);
    const pixel = await app.evaluate(async (id) => {
      const item = window.Vantrel.findItemById(id);
      const img = new Image();
      img.src = item.dataUrl;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return Array.from(ctx.getImageData(Math.floor(img.naturalWidth / 2), Math.floor(img.naturalHeight / 2), 1, 1).data);
    }, made.id);
    assert.notDeepEqual(pixel.slice(0, 3), [255, 0, 255], 'the program was not in the grab');
    assert.equal(await app.evaluate(() => window.Vantrel.screenshotTool.isOpen()), true, 'the tool stays open');
    await app.evaluate(() => {
      window.Vantrel.screenshotTool.closeAll();
      document.getElementById('e2e-patch').remove();
    });
  });

  it('places a quick note as text and keeps the note window open; its title bar moves it alone', async () => {
    await choose('quick-note');
    const note = await childPage('tray-note.html', () => window.noteAPI && document.getElementById('text'));
    await note.click('#text');
    await note.keyboard.type('a < b');
    await note.keyboard.press('Enter');
    await note.waitForFunction(() => document.getElementById('saved').classList.contains('shown'), { timeout: 5000 });
    const shown = await app.page.waitForFunction(() => {
      const box = window.Vantrel.state.selectableItems.find((it) => it.type === 'text' && it.el.innerText.includes('a < b'));
      return box ? box.el.innerText.trim() : null;
    }, { timeout: 10000 });
    assert.equal(await shown.jsonValue(), 'a < b');
    const [noteId] = await waitFor(() => windowsNamed('Quick Note'), 5000, 'the note window');
    assert.equal((await windowsNamed('Quick Note')).length, 1, 'the window stays');

    // Frameless, on top, and dragged by its own title bar.
    const mainId = await app.xwin.waitForId();
    const mainBefore = await geometry(mainId);
    const before = await geometry(noteId);
    const bar = await note.evaluate(() => {
      const r = document.getElementById('title').getBoundingClientRect();
      return { x: r.left + 10, y: r.top + r.height / 2 };
    });
    const from = { x: Math.round(before.x + bar.x), y: Math.round(before.y + bar.y) };
    await xdotool('mousemove', String(from.x), String(from.y));
    await sleep(100);
    await xdotool('mousedown', '1');
    await sleep(300);
    for (let i = 1; i <= 10; i += 1) {
      await xdotool('mousemove', String(from.x + i * 8), String(from.y + i * 5));
      await sleep(20);
    }
    await xdotool('mouseup', '1');
    const after = await waitFor(async () => {
      const g = await geometry(noteId);
      return g.x !== before.x ? g : null;
    }, 4000, 'the note window moved');
    assert.deepEqual([after.x - before.x, after.y - before.y], [80, 50]);
    assert.deepEqual(await geometry(mainId), mainBefore, 'the main window stays');
    assert.match(await app.xwin.property('_NET_WM_STATE', noteId), /_NET_WM_STATE_ABOVE/);
    const hints = await app.xwin.property('_MOTIF_WM_HINTS', noteId);
    const fields = (hints.split('=')[1] || '').split(',').map((f) => Number(f.trim()));
    assert.ok(fields.length >= 3 && (fields[0] & 2) === 2 && fields[2] === 0, `frameless: ${hints.trim()}`);
    // The window may close before the engine answers the release: the page is gone then.
    await note.click('#close').catch((err) => {
      if (!/Target closed|Session closed/i.test(String(err && err.message))) throw err;
    });
    await waitFor(async () => (await windowsNamed('Quick Note')).length === 0, 5000, 'the note closed');
  });

  it('opens a float with the part cut in the tray snip overlay', async () => {
    await choose('screenshot-float');
    const overlay = await childPage('snip-overlay.html', () => window.snipAPI && document.getElementById('shot').naturalWidth > 0);
    const scale = await overlay.evaluate(() => document.getElementById('shot').naturalWidth / window.innerWidth);
    await drag(overlay, { x: 100, y: 100 }, { x: 260, y: 190 });
    const float = await childPage('float-window.html', () => {
      const img = document.getElementById('picture');
      return img && img.naturalWidth > 0;
    });
    const size = await float.evaluate(() => {
      const img = document.getElementById('picture');
      return [img.naturalWidth, img.naturalHeight];
    });
    assert.deepEqual(size, [Math.round(160 * scale), Math.round(90 * scale)]);
  });

  it('records with the fake microphone in the tray recorder and the page takes the note', async () => {
    await choose('audio-recorder');
    const recorder = await childPage('tray-recorder.html', () => window.recorderAPI && document.getElementById('record'));
    assert.ok((await windowsNamed('Audio Recorder')).length >= 1);
    await recorder.click('#record');
    await recorder.waitForFunction(() => document.getElementById('record').textContent === 'Stop', { timeout: 10000 });
    await sleep(1000);
    await recorder.click('#record');
    await recorder.waitForFunction(() => !document.getElementById('save').hidden, { timeout: 10000 });
    await recorder.click('#save').catch(() => {}); // the window closes under the click
    await waitFor(async () => (await windowsNamed('Audio Recorder')).length === 0, 10000, 'the recorder closed');
    const note = await app.page.waitForFunction(() => {
      const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'audio');
      return it ? { duration: it.durationSec, url: it.dataUrl.slice(0, 23) } : null;
    }, { timeout: 15000 });
    const got = await note.jsonValue();
    assert.equal(got.url, 'data:audio/webm;base64,');
    assert.ok(got.duration >= 0.8 && got.duration <= 2, `duration ${got.duration}`);
  });

  it('refuses the camera and the microphone to a float page; the main page gets its own', async () => {
    const pages = await app.browser.pages();
    const float = pages.find((p) => p.url().includes('float-window.html'));
    assert.ok(float, 'a float page is open');
    assert.equal(await mediaAnswer(float, { video: true }), 'NotAllowedError');
    assert.equal(await mediaAnswer(float, { audio: true }), 'NotAllowedError');
    // The main page's own microphone and camera (audio notes, the camera window, Duet calls)
    // are answered; without a camera device the camera's answer is that none was found.
    assert.equal(await mediaAnswer(app.page, { audio: true }), 'granted');
    assert.notEqual(await mediaAnswer(app.page, { video: true }), 'NotAllowedError');
  });
});
