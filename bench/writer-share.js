'use strict';
// Sharing the writer desk with a page of 300 text boxes (2,000 characters each): from an input
// event in a box to the phone's event stream receiving the snapshot that carries it (the 250 ms
// wait of the push throttle left out), against `writerRemotePush` of the same snapshot object
// straight away, in the same run, in alternated pairs; medians compared.
//
//   node bench/writer-share.js
//
// Goal: the input path <= 1.5x the direct push. Needs a display (the Makefile runs it under
// scripts/with-display). Reports, never judges.

const path = require('node:path');
const http = require('node:http');
const { launchApp } = require('../tests/e2e/helpers/app');

const BOXES = 300;
const CHARS = 2000;
const PAIRS = 9;
const PUSH_DELAY_MS = 250;

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

// The phone's event stream: resolves waiters when a message carrying their marker arrives.
function openStream(port, token) {
  const waiters = [];
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: `/${token}/events` }, (res) => {
      let buffer = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        const at = Date.now();
        buffer += chunk;
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const message = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          for (let i = waiters.length - 1; i >= 0; i -= 1) {
            if (message.includes(waiters[i].marker)) waiters.splice(i, 1)[0].resolve(at);
          }
        }
      });
      resolve({
        next: (marker) => new Promise((done) => waiters.push({ marker, resolve: done })),
        close: () => req.destroy(),
      });
    });
    req.on('error', reject);
  });
}

async function main() {
  const app = await launchApp({ lazyAreas: true });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(() => window.Vantrel.areas.ensure('writer-share'));
    await app.evaluate((boxes, chars) => {
      const C = window.Vantrel;
      const body = 'w'.repeat(chars - 10);
      for (let i = 0; i < boxes; i += 1) {
        C.createFinalizedTextBox(40 + (i % 10) * 260, 40 + Math.floor(i / 10) * 180, 240, 160,
          `box ${String(i).padStart(4, '0')} ${body}`, '#e8e8e8');
      }
    }, BOXES, CHARS);
    await app.evaluate(() => window.Vantrel.writerRemote.start());
    const status = await app.evaluate(() => window.__VANTREL_SHELL__.invoke('writer_remote_status', {}));
    const stream = await openStream(status.port, status.token);

    const viaInput = [];
    const direct = [];
    for (let i = 0; i < PAIRS; i += 1) {
      // The input path: a box's text changes and its input event asks for a push.
      const inputMarker = `in-${i}-${Date.now()}`;
      const inputArrived = stream.next(inputMarker);
      const started = await app.evaluate((marker) => {
        const item = window.Vantrel.state.selectableItems.find((it) => it.type === 'text');
        item.textEl.textContent = `${marker} ${item.textEl.textContent.slice(0, 1900)}`;
        const t = Date.now();
        item.textEl.dispatchEvent(new Event('input', { bubbles: true }));
        return t;
      }, inputMarker);
      viaInput.push((await inputArrived) - started - PUSH_DELAY_MS);

      // The same snapshot object pushed straight away.
      const pushMarker = `push-${i}-${Date.now()}`;
      await app.evaluate((marker) => {
        const C = window.Vantrel;
        const item = C.state.selectableItems.find((it) => it.type === 'text');
        item.textEl.textContent = `${marker} ${item.textEl.textContent.slice(0, 1900)}`;
        window.__benchSnapshot = C.writerRemote.buildDeskSnapshot(C.state, null);
      }, pushMarker);
      await new Promise((resolve) => setTimeout(resolve, PUSH_DELAY_MS + 100));
      const pushArrived = stream.next(pushMarker);
      const pushed = await app.evaluate(() => {
        const t = Date.now();
        window.Vantrel.api.writerRemotePush(window.__benchSnapshot);
        return t;
      });
      direct.push((await pushArrived) - pushed);
      await new Promise((resolve) => setTimeout(resolve, PUSH_DELAY_MS + 100));
    }
    stream.close();
    await app.evaluate(() => window.Vantrel.writerRemote.stop());
    const a = median(viaInput);
    const b = median(direct);
    console.log(`writer share, ${BOXES} boxes of ${CHARS} characters: input to the phone's stream `
      + `${a} ms (throttle wait left out), direct push ${b} ms, ratio ${(a / Math.max(b, 1)).toFixed(2)}x (goal <= 1.5x)`);
    console.log(`  input runs ${viaInput.join(', ')} ms; direct runs ${direct.join(', ')} ms`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
