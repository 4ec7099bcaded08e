'use strict';
// The media deck and text recognition in the real window, with the real mouse: the toolbar's
// media button opens the deck, "Add folder" is answered in the native folder dialog, the scan
// lists three tagged tracks, a click plays one from the media server with its cover art; and
// an image item's "Copy Text from Image" reads a picture with the shipped engine into the
// system clipboard, with no request leaving the app's own addresses and its loopback servers.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, waitFor } = require('./helpers/app');
const { clickOn, menuClick } = require('./helpers/canvas');
const { waitForDialog, dialogKey, dialogType } = require('./helpers/dialogs');
const { writeLibrary } = require('./helpers/music');
const { textPng } = require('./helpers/pictures');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const status = (app) => app.evaluate(() => {
  const el = document.querySelector('.media-deck-status');
  return el ? el.textContent : null;
});

describe('media deck and text recognition', { timeout: 240000 }, () => {
  let app;
  let music;
  const requests = [];
  before(async () => {
    app = await launchApp({ lazyAreas: true });
    await app.evaluate(() => window.Vantrel.booting);
    music = path.join(app.home, 'Music');
    writeLibrary(music);
    app.page.on('request', (request) => requests.push(request.url()));
  });
  after(async () => {
    if (app) await app.close();
  });

  it('adds a folder in the native dialog, lists its tracks and plays one with its art', async () => {
    await clickOn(app, '#btn-media');
    await waitFor(() => app.evaluate(() => !!document.querySelector('.media-deck-add-folder')), 15000, 'the deck');
    await clickOn(app, '.media-deck-add-folder');
    const box = await waitForDialog('^Watch music folder$');
    dialogKey(box, 'ctrl+a');
    dialogType(box, music);
    await sleep(300);
    dialogKey(box, 'Return');
    const seen = [];
    const listed = async () => {
      const s = await status(app);
      if (s && seen.at(-1) !== s) seen.push(s);
      return s === '3 of 3';
    };
    if (!(await waitFor(listed, 3000, 'the scan').catch(() => false))) {
      if (!seen.some((s) => s.startsWith('Scanning'))) dialogKey(box, 'Return'); // the completion took the first Return
    }
    await waitFor(listed, 30000, 'the listed library').catch((err) => {
      throw new Error(`${err.message}; the status read: ${seen.join(' | ')}`);
    });
    assert.ok(seen.some((s) => s.startsWith('Scanning')), seen.join(' | '));
    const rows = await app.evaluate(() => Array.from(document.querySelectorAll('.media-deck-row-title'), (e) => e.textContent));
    assert.deepEqual(rows, ['Heartbreak', 'Beatbox', 'Offshore']);

    await clickOn(app, '.media-deck-row-title', 'Beatbox');
    await waitFor(() => app.evaluate(() => document.querySelector('.media-deck audio').currentTime > 0.3), 20000, 'playback');
    const now = await app.evaluate(() => {
      const deck = document.querySelector('.media-deck');
      const art = deck.querySelector('.media-deck-art');
      return { title: deck.querySelector('.media-deck-now-title').textContent, art: art.getAttribute('src'),
        artLoaded: art.complete && art.naturalWidth, audio: deck.querySelector('audio').getAttribute('src'),
        base: window.Vantrel._mediaDeck.state.baseUrl, time: deck.querySelector('.media-deck-time').textContent };
    });
    assert.equal(now.title, 'The Beat — Beatbox');
    const real = fs.realpathSync(path.join(music, 'beatbox.mp3'));
    const id = require('node:crypto').createHash('sha256').update(real).digest('hex').slice(0, 24);
    assert.equal(now.audio, `${now.base}/file/${id}`);
    assert.equal(now.art, `${now.base}/art/${id}`);
    await waitFor(() => app.evaluate(() => document.querySelector('.media-deck-art').naturalWidth === 24), 5000, 'the art');
    assert.match(now.time, /^0:0\d \/ 0:0[78]$/);

    await clickOn(app, '.media-deck-play', 'Pause');
    assert.equal(await app.evaluate(() => document.querySelector('.media-deck audio').paused), true);
    await clickOn(app, '#btn-media');
    assert.equal(await app.evaluate(() => document.querySelector('.media-deck').style.display), 'none');
  });

  it('copies the text of a picture to the system clipboard', async () => {
    requests.length = 0;
    const png = textPng('HELLO 42');
    const id = await app.evaluate((url) => {
      const item = window.Vantrel.createPastedImage(url, 360, 100, 160, 160, 360, 100);
      return item.id;
    }, `data:image/png;base64,${png.toString('base64')}`);
    await waitFor(() => app.evaluate((i) => window.Vantrel.findItemById(i).imgEl.complete, id), 5000, 'decode');
    const at = await app.evaluate((i) => {
      const r = window.Vantrel.findItemById(i).el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, id);
    await app.page.mouse.click(at.x, at.y);
    await app.page.mouse.click(at.x, at.y, { button: 'right' });
    await menuClick(app, 'Copy Text from Image');
    const read = () => {
      try {
        return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { env: app.env, timeout: 5000, encoding: 'utf8' });
      } catch (err) {
        return '';
      }
    };
    await waitFor(() => read() === 'HELLO 42', 60000, 'the recognised text in the clipboard');
    // The page's own file service answers on the loopback address; nothing else may be asked.
    const outside = requests.filter((u) => !/^(vantrel:\/\/app\/|data:|blob:|http:\/\/127\.0\.0\.1:\d+\/)/.test(u));
    assert.deepEqual(outside, []);
    assert.ok(requests.some((u) => u.startsWith('vantrel://app/vendor/tesseract.js/tesseract.min.js')), requests.join('\n'));
  });
});
