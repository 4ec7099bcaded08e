'use strict';
// The camera window in the real window, on the engine's fake camera playing a clip whose left
// half is red and right half blue: the toolbar button opens it on a playing picture;
// snapshots land in the column down the left at the camera's own size, mirrored as on screen
// and, after "Flip Image", not; a save writes both pictures beside the page; "Blur room"
// shows the composited picture where the page has WebGL (the program is started drawing
// through Mesa's software OpenGL for that), else says why it cannot and falls back to "None";
// closing ends every camera and microphone track.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp } = require('./helpers/canvas');
const { waitFor } = require('./helpers/app');
const { picturePixels, paintPng } = require('./helpers/pictures');
const { answerPathDialog } = require('./helpers/dialogs');
const { makeCameraClip, CLIP_W: W, CLIP_H: H } = require('./helpers/camera-clip');

// Only the fake devices: the fake permission prompt would bypass the program's own answer.
const clip = makeCameraClip({ webgl: true });
// The engine's own file dialog for a page's file input ("Open — Vantrel"; xdotool matches
// its name as a regular expression).
const DIALOG_TITLE = '^Open';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The newest image item, and the colour at the middle of its picture's left edge.
async function newestSnapshot(app) {
  const item = await app.evaluate(() => {
    const list = window.Vantrel.state.selectableItems.filter((it) => it.type === 'image');
    const it = list[list.length - 1];
    return it ? {
      count: list.length, x: it.x, y: it.y, w: it.w, h: it.h, naturalW: it.naturalW, naturalH: it.naturalH,
      selected: window.Vantrel.state.selectedItems.has(it), dataUrl: it.dataUrl,
    } : null;
  });
  if (!item) return null;
  const { rgb: [[r, , b]] } = await picturePixels(app, item.dataUrl, [[2, Math.floor(item.naturalH / 2)]]);
  delete item.dataUrl;
  return { ...item, left: b > r ? 'blue' : 'red', r, b };
}

async function clickText(app, selector, text) {
  const box = await app.evaluate((sel, label) => {
    const el = [...document.querySelectorAll(sel)].find((b) => b.textContent === label);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, selector, text);
  assert.ok(box, `${text} on screen`);
  await app.page.mouse.click(box.x, box.y);
}

describe('camera window', { timeout: 240000 }, () => {
  const session = useCanvasApp({ env: clip.env });
  after(() => clip.remove());

  it('opens on the fake camera and places mirrored and unmirrored snapshots down the left', async () => {
    const { app } = session;
    // Every stream the page opens, to check that closing ends them all.
    await app.evaluate(() => {
      const md = navigator.mediaDevices;
      const open = md.getUserMedia.bind(md);
      window.__streams = [];
      md.getUserMedia = async (c) => {
        const s = await open(c);
        window.__streams.push(s);
        return s;
      };
    });
    await app.click('#btn-camera');
    await app.page.waitForSelector('#camera-window');
    assert.equal(await app.evaluate(() => document.querySelector('#camera-window .cam-title').textContent), 'Camera');
    await waitFor(() => app.evaluate(() => {
      const v = document.querySelector('#camera-window video');
      return v && !v.paused && v.readyState >= 2 && v.videoWidth > 0;
    }), 15000, 'a playing video');
    assert.equal(await app.evaluate(() => document.getElementById('btn-camera').classList.contains('active')), true);
    const preview = await app.evaluate(() => {
      const p = window.Vantrel.cameraPreview();
      return { tag: p.video.tagName, mirrored: p.mirrored, w: Math.round(p.rect.width), h: Math.round(p.rect.height) };
    });
    assert.deepEqual(preview, { tag: 'VIDEO', mirrored: true, w: 320, h: 240 });

    await clickText(app, '#camera-window button', 'Take Snapshot');
    const first = await waitFor(() => newestSnapshot(app), 10000, 'the first snapshot');
    assert.deepEqual([first.x, first.y, first.w, first.h, first.naturalW, first.naturalH], [20, 10, 320, 240, W, H]);
    assert.equal(first.selected, true);
    assert.equal(first.left, 'blue', `mirrored: the right half shows on the left (r ${first.r}, b ${first.b})`);

    await clickText(app, '#camera-window button', 'Flip Image');
    await clickText(app, '#camera-window button', 'Take Snapshot');
    const second = await waitFor(async () => {
      const s = await newestSnapshot(app);
      return s && s.count === 2 ? s : null;
    }, 10000, 'the second snapshot');
    assert.deepEqual([second.x, second.y], [20, 260]);
    assert.equal(second.left, 'red');

    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    const pageDir = path.join(app.dirs.dataFolder, 'page_1');
    const entries = JSON.parse(fs.readFileSync(path.join(pageDir, 'page.json'), 'utf8')).items.filter((e) => e.type === 'image');
    assert.equal(entries.length, 2);
    for (const entry of entries) {
      const head = fs.readFileSync(path.join(pageDir, entry.file)).subarray(0, 4);
      assert.equal(head.toString('hex'), '89504e47', entry.file);
    }
  });

  it('blurs the room behind the person, or says why it cannot', async () => {
    const { app } = session;
    await app.click('#camera-window .cam-bg');
    await clickText(app, '.cam-bg-menu button', 'Blur room');
    const outcome = await waitFor(() => app.evaluate(() => {
      const status = document.querySelector('#camera-window .cam-status');
      if (!status.hidden && status.textContent) return { failed: status.textContent, mode: localStorage['vantrel.camera.bgMode'] };
      const p = window.Vantrel.cameraPreview();
      return p && p.video.tagName === 'CANVAS' && window.Vantrel.cameraBackground.isActive() ? { canvas: true } : null;
    }), 60000, 'the blurred picture or the failure');
    const webgl = await app.evaluate(() => Boolean(document.createElement('canvas').getContext('webgl')));
    if (outcome.failed) {
      assert.equal(webgl, false, `WebGL is there, yet: ${outcome.failed}`);
      assert.deepEqual(outcome, { failed: 'Background effect unavailable (model failed to load).', mode: 'none' });
      await sleep(4500);
      assert.equal(await app.evaluate(() => document.querySelector('#camera-window .cam-status').hidden), true);
      return;
    }
    // A few composited frames, then the output against the raw frame: the red and blue halves
    // run into each other where the blur crosses the middle.
    await sleep(1000);
    const diff = await app.evaluate(() => {
      const out = window.Vantrel.cameraPreview().video;
      const video = document.querySelector('#camera-window video');
      const raw = document.createElement('canvas');
      raw.width = out.width;
      raw.height = out.height;
      raw.getContext('2d').drawImage(video, 0, 0, raw.width, raw.height);
      const a = out.getContext('2d').getImageData(0, 0, out.width, out.height).data;
      const b = raw.getContext('2d').getImageData(0, 0, raw.width, raw.height).data;
      let sum = 0;
      for (let i = 0; i < a.length; i += 4) sum += Math.abs(a[i] - b[i]) + Math.abs(a[i + 2] - b[i + 2]);
      return { sum, w: out.width, h: out.height };
    });
    assert.deepEqual([diff.w, diff.h], [W, H]);
    assert.ok(diff.sum > 10000, `blurred output differs from the raw frame: ${diff.sum}`);
    assert.equal(await app.evaluate(() => localStorage['vantrel.camera.bgMode']), 'blur');
    await clickText(app, '#camera-window button', 'Background');
    await clickText(app, '.cam-bg-menu button', 'None');
    assert.equal(await app.evaluate(() => window.Vantrel.cameraPreview().video.tagName), 'VIDEO');
  });

  it('replaces the room with a picture chosen in the file dialog, stored scaled down', async () => {
    const { app } = session;
    const picture = path.join(session.home, 'beach.png');
    fs.writeFileSync(picture, paintPng(1600, 1000, () => [0, 200, 0, 255]));
    await app.click('#camera-window .cam-bg');
    await clickText(app, '.cam-bg-menu button', 'Choose picture\u2026');
    await answerPathDialog(DIALOG_TITLE, picture,
      () => app.evaluate(() => window.Vantrel.cameraBackground.getMode() === 'picture'), waitFor);
    const shown = await waitFor(() => app.evaluate(async () => {
      const p = window.Vantrel.cameraPreview();
      if (!p || p.video.tagName !== 'CANVAS' || !window.Vantrel.cameraBackground.isActive()) return null;
      const stored = localStorage['vantrel.camera.bgPicture'];
      const img = new Image();
      img.src = stored;
      await img.decode();
      // The top-left corner: room, so the picture (green) is there.
      const [r, g, b] = p.video.getContext('2d').getImageData(4, 4, 1, 1).data;
      return { jpeg: stored.startsWith('data:image/jpeg;'), w: img.naturalWidth, h: img.naturalHeight, green: g > 150 && r < 80 && b < 80 };
    }), 30000, 'the picture behind the room');
    assert.deepEqual(shown, { jpeg: true, w: 1280, h: 800, green: true });
    assert.equal(await app.evaluate(() => localStorage['vantrel.camera.bgMode']), 'picture');
  });

  it('closes with every camera and microphone track ended', async () => {
    const { app } = session;
    await app.click('#camera-window .cam-trigger input');
    await waitFor(() => app.evaluate(() => window.__streams.some((s) => s.getAudioTracks().length > 0)), 10000, 'the microphone');
    await app.click('#btn-camera');
    await waitFor(() => app.evaluate(() => !document.getElementById('camera-window')), 5000, 'the window closed');
    const state = await app.evaluate(() => ({
      tracks: window.__streams.flatMap((s) => s.getTracks().map((t) => t.readyState)),
      active: document.getElementById('btn-camera').classList.contains('active'),
      preview: window.Vantrel.cameraPreview(),
    }));
    assert.ok(state.tracks.length >= 2);
    assert.deepEqual([...new Set(state.tracks)], ['ended']);
    assert.equal(state.active, false);
    assert.equal(state.preview, null);
  });
});
