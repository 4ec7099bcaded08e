// e2e: alone (starts a system tray host)
'use strict';
// The native clipboard through the page's bridge, checked against another X program (xclip),
// and the tray's start-up with and without a tray host.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const { launchApp } = require('./helpers/app');

const ONE_PIXEL_PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

function xclip(env, args, input) {
  return execFileSync('xclip', ['-selection', 'clipboard', ...args], {
    env, input, timeout: 10000, encoding: 'utf8',
  });
}

// The file service's own answer, before the bridge turns it into its member's shape.
function rawOp(app, body) {
  return app.evaluate((request) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', `http://127.0.0.1:${window.__VANTREL_SYNC_PORT__}/sync`, false);
    xhr.setRequestHeader('X-Sync-Token', window.__VANTREL_SYNC_TOKEN__);
    xhr.send(JSON.stringify(request));
    return JSON.parse(xhr.responseText);
  }, body);
}

describe('native clipboard', { timeout: 180000 }, () => {
  let app;
  before(async () => { app = await launchApp(); });
  after(() => app && app.close());

  it('writes text with an image, then text alone leaves no image', async () => {
    const seq = await app.evaluate((png) => window.electronAPI.clipboardWrite({ text: 'first', png }),
      ONE_PIXEL_PNG);
    assert.ok(seq > 0);
    const targets = xclip(app.env, ['-t', 'TARGETS', '-o']).split('\n');
    assert.ok(targets.includes('image/png'), targets.join(','));
    assert.ok(targets.includes('image/bmp'), targets.join(','));
    assert.equal((await rawOp(app, { op: 'clipboard_read' })).hasImage, true);

    await app.evaluate(() => window.electronAPI.clipboardWrite({ text: 'second' }));
    const snapshot = await rawOp(app, { op: 'clipboard_read' });
    assert.equal(snapshot.text, 'second');
    assert.equal(snapshot.hasImage, false);
    assert.equal(snapshot.vantrel, null);
    assert.equal(xclip(app.env, ['-o']), 'second');
  });

  it('refuses an SVG and keeps the earlier text', async () => {
    const answer = await rawOp(app, {
      op: 'clipboard_write', text: 'replaced?', png: 'data:image/svg+xml;base64,PHN2Zy8+',
    });
    assert.deepEqual(answer, { error: 'cannot rasterize SVG for the clipboard' });
    assert.equal(xclip(app.env, ['-o']), 'second');
  });

  it('counts text copied by another program and reads it', async () => {
    const before = await app.evaluate(() => window.electronAPI.clipboardSeq());
    // xclip keeps the selection in the foreground until it is killed.
    const owner = spawn('xclip', ['-selection', 'clipboard', '-quiet', '-i'], { env: app.env });
    owner.stdin.end('from xclip');
    try {
      // On X11 the new owner's text can be readable a moment before the server's notice of the
      // change reaches the program and is counted; both must come.
      let snapshot;
      const deadline = Date.now() + 10000;
      for (;;) {
        snapshot = await app.evaluate(() => window.electronAPI.clipboardRead());
        if ((snapshot.text === 'from xclip' && snapshot.seq > before) || Date.now() > deadline) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.equal(snapshot.text, 'from xclip');
      assert.ok(snapshot.seq > before, `${snapshot.seq} > ${before}`);
    } finally {
      owner.kill();
    }
  });

  it('brings an 8000 by 5000 picture down to 7155 by 4472', async () => {
    const size = await app.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 8000;
      canvas.height = 5000;
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#3a7';
      ctx.fillRect(0, 0, 8000, 5000);
      window.electronAPI.clipboardWrite({ png: canvas.toDataURL('image/png') });
      const url = window.electronAPI.readClipboardImage();
      const img = new Image();
      img.src = url;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    });
    assert.deepEqual(size, [7155, 4472]);
    const png = execFileSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'],
      { env: app.env, timeout: 30000, maxBuffer: 1 << 30 });
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [7155, 4472]);
  });
});

describe('tray', { timeout: 90000 }, () => {
  it('runs on without a tray host and says so', async () => {
    const app = await launchApp();
    try {
      await app.waitForStderr(/\[tray\] install failed \(continuing without tray\): no system tray available/);
      assert.equal(await app.evaluate(() => typeof window.electronAPI.onTrayNewPage), 'function');
    } finally {
      await app.close();
    }
  });

  it('installs its icon when a tray host runs', async (t) => {
    let host;
    try {
      execFileSync('sh', ['-c', 'command -v trayer']);
    } catch {
      t.skip('trayer is not installed (scripts/install-deps)');
      return;
    }
    const app = await launchApp({
      seed: async () => {
        host = spawn('trayer', ['--edge', 'top', '--widthtype', 'pixel', '--width', '200'],
          { env: { ...process.env }, stdio: 'ignore' });
        // The host must own the tray selection before the program looks for it.
        for (let i = 0; i < 100; i++) {
          try {
            const owner = execFileSync('xdotool', ['search', '--class', 'trayer'],
              { encoding: 'utf8' });
            if (owner.trim()) break;
          } catch { /* not yet */ }
          await new Promise((r) => setTimeout(r, 100));
        }
      },
    });
    try {
      assert.doesNotMatch(app.stderr(), /install failed/);
    } finally {
      await app.close();
      if (host) host.kill();
    }
  });
});

describe('tray menu', { timeout: 90000 }, () => {
  const path = require('node:path');
  const TEST_BINARY = process.env.VANTREL_TEST_BIN || path.resolve(__dirname, '../../build/vantrel-test');
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const windowsNamed = (title) => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' })
        .split('\n').filter(Boolean);
    } catch {
      return []; // xdotool exits 1 when nothing matches
    }
  };
  let app;
  before(async () => { app = await launchApp({ binary: TEST_BINARY }); });
  after(() => app && app.close());

  const choose = (id) => app.evaluate((entry) => window.__VANTREL_SHELL__.invoke('test_tray_menu', { id: entry }), id);

  it('opens one quick note however often it is chosen', async () => {
    await choose('quick-note');
    await choose('quick-note');
    for (let i = 0; i < 50 && windowsNamed('Quick Note').length === 0; i += 1) await sleep(100);
    await sleep(300);
    assert.equal(windowsNamed('Quick Note').length, 1);
  });

  it('lets the note window call only its own commands', async () => {
    await choose('quick-note');
    let note = null;
    for (let i = 0; i < 100 && !note; i += 1) {
      const pages = await app.browser.pages();
      note = pages.find((p) => p.url().includes('tray-note.html')) || null;
      if (!note) await sleep(100);
    }
    assert.ok(note, 'the quick note opened');
    await note.waitForFunction(() => window.__VANTREL_SHELL__ && typeof window.__VANTREL_SHELL__.invoke === 'function');
    const call = (name, args) => note.evaluate(async (n, a) => {
      try {
        return { ok: await window.__VANTREL_SHELL__.invoke(n, a) };
      } catch (err) {
        return { error: err };
      }
    }, name, args);
    // A modal box and the main window's commands are the main window's alone.
    assert.deepEqual(await call('plugin:dialog|message', { message: 'hi', title: 'Vantrel', buttons: 'OkCancel' }),
      { error: 'Command plugin:dialog|message not allowed in window tray-note' });
    assert.deepEqual(await call('take_pending_open_files', {}),
      { error: 'Command take_pending_open_files not allowed in window tray-note' });
    assert.deepEqual(await call('tray_recorder_close', {}),
      { error: 'Command tray_recorder_close not allowed in window tray-note' });
    assert.deepEqual(await call('tray_note_save', {}),
      { error: 'invalid args `text` for command `tray_note_save`: command tray_note_save missing required key text' });
    assert.equal(windowsNamed('Vantrel').length, 1, 'no message box opened');
  });

  it('hands a snip back to the page as a screenshot result', async () => {
    await app.evaluate(() => {
      window.__snips = [];
      window.__VANTREL_SHELL__.listen('tray-screenshot-result', (e) => window.__snips.push(e.payload));
    });
    await choose('screenshot');
    // The overlay is a page of its own; act in it as its selection would.
    let overlay = null;
    for (let i = 0; i < 100 && !overlay; i += 1) {
      const pages = await app.browser.pages();
      overlay = pages.find((p) => p.url().includes('snip-overlay.html')) || null;
      if (!overlay) await sleep(100);
    }
    assert.ok(overlay, 'the snip overlay opened');
    await overlay.waitForFunction(() => window.snipAPI && typeof window.snipAPI.sendResult === 'function');
    // Sending the result closes the overlay, so its page may go before the call returns.
    await overlay.evaluate((png) => { window.snipAPI.sendResult(png); }, ONE_PIXEL_PNG).catch(() => {});
    for (let i = 0; i < 50; i += 1) {
      if ((await app.evaluate(() => window.__snips.length)) > 0) break;
      await sleep(100);
    }
    assert.deepEqual(await app.evaluate(() => window.__snips), [ONE_PIXEL_PNG]);
    // The page places it as a picture.
    let placed = false;
    for (let i = 0; i < 50 && !placed; i += 1) {
      placed = await app.evaluate(() => window.Vantrel.state.selectableItems.some((it) => it.type === 'image'));
      if (!placed) await sleep(100);
    }
    assert.ok(placed, 'the screenshot became an image item');
  });

  // A child window of the tray, once its page is up.
  async function childPage(file, ready) {
    for (let i = 0; i < 100; i += 1) {
      const found = (await app.browser.pages()).find((p) => p.url().includes(file));
      if (found) {
        await found.waitForFunction(ready);
        return found;
      }
      await sleep(100);
    }
    throw new Error(`${file} did not open`);
  }

  it('places a quick note typed in its window as a text box showing its text', async () => {
    await choose('quick-note');
    const note = await childPage('tray-note.html', () => window.noteAPI && document.getElementById('save'));
    await note.click('#text');
    await note.keyboard.type('Call the <b>plumber</b> at 5');
    await note.click('#save');
    assert.equal(await note.evaluate(() => document.getElementById('saved').classList.contains('shown')), true);
    const shown = await app.page.waitForFunction(() => {
      const items = window.Vantrel.state.selectableItems;
      const last = items[items.length - 1];
      return last && last.el && last.el.textContent.includes('plumber') ? last.el.textContent : null;
    }, { timeout: 10000 });
    assert.ok((await shown.jsonValue()).includes('Call the <b>plumber</b> at 5'));
    assert.equal(await app.evaluate(() => document.querySelector('#zoom-wrapper b')), null, 'text, not markup');
    assert.equal(windowsNamed('Quick Note').length, 1, 'the note window stays open');
  });

  it('places a recording the recorder sends as an audio note', async () => {
    await choose('audio-recorder');
    const recorder = await childPage('tray-recorder.html', () => window.recorderAPI);
    // Sending the result closes the recorder, so its page may go before the call returns.
    await recorder.evaluate(() => { window.recorderAPI.sendResult('data:audio/webm;base64,GkXfow==', 1.5); }).catch(() => {});
    const note = await app.page.waitForFunction(() => {
      const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'audio');
      return it ? [it.dataUrl, it.durationSec] : null;
    }, { timeout: 10000 });
    assert.deepEqual(await note.jsonValue(), ['data:audio/webm;base64,GkXfow==', 1.5]);
  });
});
