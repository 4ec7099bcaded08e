'use strict';
// The phone driving the writer desk in the real window: the AI panel set up with the real
// mouse against a fake Ollama on 127.0.0.1, the share opened from the View menu, and a phone
// (headless Chromium with touch) on the share page: tapping a scene selects that box on the
// desk, Save of edited text changes the box, and Continue streams into the phone's transcript.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { fakeOllamaStream, openPanelAt } = require('./helpers/llm-panel');
const { waitFor, sleep } = require('./helpers/app');
const { useCanvasApp, boxOf, clickOn } = require('./helpers/canvas');

const TEST_BINARY = process.env.VANTREL_TEST_BIN || path.resolve(__dirname, '../../build/vantrel-test');
const CHROMIUM = process.env.VANTREL_PHONE_BROWSER || '/usr/bin/chromium';
const REPLY = 'The harbour lights blinked twice, then the fog swallowed the pier whole.';

// Ollama's chat stream, dripped slowly enough for the phone to see it grow.
const fakeOllama = () => fakeOllamaStream(() => REPLY, { piece: 4, delayMs: 120 });

const phoneState = (phone) => phone.evaluate(() => ({
  pill: document.getElementById('pill').textContent,
  scenes: [...document.querySelectorAll('.scene-title')].map((b) => b.textContent),
  editor: document.getElementById('editor').hidden ? null : document.getElementById('editor-text').value,
  bubbles: [...document.querySelectorAll('#transcript .bubble')].map((b) => b.lastChild.textContent),
}));

async function tapText(phone, selector, text) {
  const handle = await phone.evaluateHandle((sel, t) => [...document.querySelectorAll(sel)].find((b) => b.textContent.startsWith(t)) || null, selector, text);
  const el = handle.asElement();
  assert.ok(el, `${selector} ${text} on the phone`);
  await el.tap();
}

describe('the phone drives the writer desk', { timeout: 240000 }, () => {
  const ollama = fakeOllama();
  let base;
  let browser = null;
  let phone = null;
  before(async () => {
    await new Promise((r) => ollama.server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${ollama.server.address().port}`;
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
    await new Promise((r) => ollama.server.close(r));
  });
  const s = useCanvasApp({ lazyAreas: true, binary: TEST_BINARY });

  it('selects, saves and continues from the phone', async () => {
    const { app } = s;
    assert.ok(fs.existsSync(CHROMIUM), `${CHROMIUM} (scripts/install-deps installs chromium)`);
    const spots = await app.evaluate(() => {
      const r = window.Vantrel.dom.canvasScroll.getBoundingClientRect();
      return { boxes: [[r.left + 60, r.top + 60], [r.left + 60, r.top + 380]], empty: { x: r.right - 60, y: r.bottom - 60 } };
    });
    for (const [i, name] of ['Harbour', 'Market'].entries()) {
      await app.page.mouse.click(spots.empty.x, spots.empty.y);
      await app.page.mouse.move(spots.boxes[i][0], spots.boxes[i][1]);
      await app.page.keyboard.type(name);
      await app.page.mouse.click(spots.empty.x, spots.empty.y);
      await sleep(200);
    }

    // Panel A against the fake, in Write mode with the Writer chip on.
    await openPanelAt(app, `${base}/api/chat`);
    await clickOn(app, '.llm-window-a .llm-mode', 'Write');
    await clickOn(app, '.llm-window-a .llm-chip-writer', 'Writer');

    // Share from the View menu; the phone reaches it on the loopback address.
    await app.evaluate(() => window.__VANTREL_SHELL__.invoke('test_writer_remote_addresses', { addresses: ['192.168.77.5'] }));
    await app.page.click('.menu-bar-item[data-menu="View"]');
    await clickOn(app, '.cm-label', 'Share Writer…', 5000);
    await waitFor(() => boxOf(app, '#writer-remote-card .wrc-pin'), 15000, 'the share card');
    const status = await app.evaluate(() => window.__VANTREL_SHELL__.invoke('writer_remote_status', {}));
    await phone.goto(`http://127.0.0.1:${status.port}/${status.token}/`, { waitUntil: 'load' });
    await waitFor(async () => {
      const p = await phoneState(phone);
      return p.pill === 'Live' && p.scenes.length === 2;
    }, 10000, 'the phone live with two scenes');

    // A tap on a scene's title selects that box alone on the desk.
    await tapText(phone, '.scene-title', 'Market');
    const selected = () => app.evaluate(() => [...window.Vantrel.state.selectedItems].map((it) => it.textEl.innerText));
    await waitFor(async () => JSON.stringify(await selected()) === '["Market"]', 5000, 'Market selected on the desk');
    await waitFor(async () => (await phoneState(phone)).editor === 'Market', 5000, 'the editor on Market');

    // Save of edited text changes the box.
    await phone.tap('#editor-text');
    await phone.evaluate(() => {
      const t = document.getElementById('editor-text');
      t.setSelectionRange(t.value.length, t.value.length);
    });
    await phone.keyboard.type(' at dawn <b>');
    await phone.tap('#save');
    const deskText = () => app.evaluate(() => window.Vantrel.state.selectableItems.map((it) => it.textEl.innerText));
    await waitFor(async () => (await deskText()).includes('Market at dawn <b>'), 5000, 'the saved text on the desk');
    assert.equal(await app.evaluate(() => window.Vantrel.state.selectableItems[1].textEl.querySelector('b')), null);

    // Continue: the reply streams into the phone's transcript.
    await tapText(phone, '[data-tool="continue"]', 'Continue');
    let partial = null;
    await waitFor(async () => {
      const last = (await phoneState(phone)).bubbles.pop();
      if (last && last !== '...' && last.length < REPLY.length && REPLY.startsWith(last)) partial = last;
      return partial !== null;
    }, 15000, 'part of the reply on the phone');
    await waitFor(async () => (await phoneState(phone)).bubbles.pop() === REPLY, 20000, 'the whole reply on the phone');
    assert.deepEqual((await phoneState(phone)).bubbles, ['Continue', REPLY]);
    assert.ok(ollama.seen[0].startsWith('Continue this passage in the same voice.'));
    assert.match(ollama.seen[0], /\nMarket at dawn <b>$/);
    await app.evaluate(() => window.Vantrel.writerRemote.stop());
  });
});
