'use strict';
// Sharing the writer desk in the real window: View > "Share Writer…" shows the card with the QR
// picture and the grouped PIN; a phone (headless Chromium with touch, 390 x 844) opens the share
// on 127.0.0.1, goes Live and lists the page's two text boxes in reading order; typing in a box
// of the main window reaches the phone's scene within a second; Stop sends the phone to
// "Reconnecting" and the next share has another token.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { waitFor, sleep } = require('./helpers/app');
const { useCanvasApp, boxOf, clickOn } = require('./helpers/canvas');

const TEST_BINARY = process.env.VANTREL_TEST_BIN || path.resolve(__dirname, '../../build/vantrel-test');
const CHROMIUM = process.env.VANTREL_PHONE_BROWSER || '/usr/bin/chromium';

const cardState = (app) => app.evaluate(() => {
  const card = document.getElementById('writer-remote-card');
  if (!card || card.hidden) return null;
  const img = card.querySelector('.wrc-qr img');
  return {
    pin: card.querySelector('.wrc-pin').textContent,
    qr: img ? { src: img.src.slice(0, 40), loaded: img.complete && img.naturalWidth > 0 } : null,
  };
});

const phoneState = (phone) => phone.evaluate(() => ({
  pill: document.getElementById('pill').textContent,
  scenes: [...document.querySelectorAll('.scene-title')].map((b) => b.textContent),
}));

describe('sharing the writer desk with a phone', { timeout: 180000 }, () => {
  const s = useCanvasApp({ lazyAreas: true, binary: TEST_BINARY });
  let browser = null;
  let phone = null;

  before(async () => {
    browser = await puppeteer.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--no-proxy-server'],
    });
    phone = await browser.newPage();
    await phone.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  });
  after(async () => {
    if (browser) await browser.close().catch(() => {});
  });

  async function typeBoxAt(x, y, text) {
    const { app } = s;
    await app.page.mouse.click(900, 650);
    await app.page.mouse.move(x, y);
    await app.page.keyboard.type(text);
    await app.page.mouse.click(900, 650);
    await sleep(200);
  }

  async function shareFromMenu(app) {
    await app.page.click('.menu-bar-item[data-menu="View"]');
    await clickOn(app, '.cm-label', 'Share Writer…', 5000);
    await waitFor(() => cardState(app), 15000, 'the share card');
    return app.evaluate(() => window.__VANTREL_SHELL__.invoke('writer_remote_status', {}));
  }

  it('shares, follows typing on the phone, and stops', async () => {
    const { app } = s;
    assert.ok(fs.existsSync(CHROMIUM), `${CHROMIUM} (scripts/install-deps installs chromium)`);
    await typeBoxAt(300, 420, 'Lower scene');
    await typeBoxAt(320, 200, 'Upper scene');
    const boxes = await app.evaluate(() => window.Vantrel.state.selectableItems.filter((it) => it.type === 'text').length);
    assert.equal(boxes, 2);

    // This machine may have no private network: the share lists a fixed one, never used here.
    await app.evaluate(() => window.__VANTREL_SHELL__.invoke('test_writer_remote_addresses', { addresses: ['192.168.77.5'] }));
    const status = await shareFromMenu(app);
    assert.deepEqual(status.urls, [`http://192.168.77.5:${status.port}/${status.token}/`]);
    assert.equal(status.sharing, true);
    assert.match(status.token, /^[0-9A-HJKMNP-TV-Z]{8}$/);
    const card = await waitFor(async () => {
      const c = await cardState(app);
      return c && c.qr && c.qr.loaded ? c : null;
    }, 10000, 'the QR picture');
    assert.ok(card.qr.src.startsWith('data:image/svg+xml'), card.qr.src);
    assert.equal(card.pin, `${status.token.slice(0, 4)} ${status.token.slice(4)}`);

    // The phone reaches the share only on the loopback address.
    await phone.goto(`http://127.0.0.1:${status.port}/${status.token}/`, { waitUntil: 'load' });
    const live = await waitFor(async () => {
      const p = await phoneState(phone);
      return p.pill === 'Live' && p.scenes.length === 2 ? p : null;
    }, 10000, 'the phone live with two scenes');
    assert.deepEqual(live.scenes, ['Upper scene', 'Lower scene']);

    // Typing in the upper box: the phone's scene follows within a second.
    const at = await boxOf(app, '#file-layer .text-box', 'Upper scene');
    await app.page.mouse.click(at.x, at.y);
    await sleep(300);
    await app.page.mouse.click(at.x, at.y);
    await waitFor(() => app.evaluate(() => Boolean(window.Vantrel.textEngine.getSession())), 3000, 'the box in editing');
    await app.page.keyboard.press('End');
    await app.page.keyboard.type('!');
    const typed = await app.evaluate(() => [...document.querySelectorAll('#file-layer .text-box')].map((b) => b.textContent));
    assert.ok(typed.some((t) => t.includes('!')), JSON.stringify(typed));
    await waitFor(async () => (await phoneState(phone)).scenes.some((t) => t.includes('!')), 1000, 'the typing on the phone');
    await app.page.mouse.click(900, 650);

    // Stop from the card: the phone loses the stream.
    await clickOn(app, '#writer-remote-card .wrc-stop', 'Stop', 5000);
    await waitFor(async () => (await phoneState(phone)).pill === 'Reconnecting', 10000, 'the phone reconnecting');
    assert.deepEqual(await app.evaluate(() => window.__VANTREL_SHELL__.invoke('writer_remote_status', {})), { sharing: false });
    assert.equal(await cardState(app), null);

    const again = await shareFromMenu(app);
    assert.equal(again.sharing, true);
    assert.notEqual(again.token, status.token);
    await app.evaluate(() => window.Vantrel.writerRemote.stop());
  });
});
