'use strict';
// The reconciler's clip requests, in the real window, against 1000 calls of a trivial spawned
// command (a stream request refused at once for its missing id) in the same run, interleaved
// in rounds:
//   - 1000 `embed_set_clip_holes` with unchanged holes (goal <= 1.5x the trivial calls);
//   - 1000 with a hole moving by one pixel each (goal <= 4x).
//
//   node bench/embed-clip-holes.js
//
// Needs a display (the Makefile runs it under scripts/with-display). Reports, never judges.

const http = require('node:http');
const { launchApp } = require('../tests/e2e/helpers/app');

const CALLS = 1000;
const ROUNDS = 10;

// Runs in the page: ms of the unchanged and moving clip requests and of the trivial calls.
function timed(url, rounds, per) {
  return (async () => {
    const shell = window.__VANTREL_SHELL__;
    const view = { kind: 'browser', itemId: 'bench' };
    const opened = await shell.invoke('embed_ensure', { ...view, url, x: 40, y: 40, w: 320, h: 200, zoom: 1 });
    if (!opened || opened.opened !== true) throw new Error('embed_ensure did not open the view');
    await shell.invoke('embed_set_visible', { ...view, visible: true, zoom: null });
    const still = { ...view, holes: [{ x: 10, y: 10, w: 50, h: 40 }] };
    if (await shell.invoke('embed_set_clip_holes', still) !== true) throw new Error('clip holes refused');
    let unchangedMs = 0;
    let movingMs = 0;
    let trivialMs = 0;
    let step = 0;
    for (let r = 0; r < rounds; r += 1) {
      let t = performance.now();
      for (let i = 0; i < per; i += 1) await shell.invoke('embed_set_clip_holes', still);
      unchangedMs += performance.now() - t;
      t = performance.now();
      for (let i = 0; i < per; i += 1) {
        step += 1;
        await shell.invoke('embed_set_clip_holes', { ...view, holes: [[step % 200, 10, 50, 40]] });
      }
      movingMs += performance.now() - t;
      t = performance.now();
      for (let i = 0; i < per; i += 1) await shell.invoke('cloud_http_stream', { url: 'http://127.0.0.1:9/' });
      trivialMs += performance.now() - t;
    }
    return { unchangedMs, movingMs, trivialMs };
  })();
}

async function main() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>bench</title><p>bench</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const app = await launchApp();
  try {
    const { unchangedMs, movingMs, trivialMs } = await app.evaluate(timed, url, ROUNDS, CALLS / ROUNDS);
    console.log(`embed_set_clip_holes x ${CALLS}`);
    console.log(`  trivial spawned command x ${CALLS}: ${trivialMs.toFixed(0)} ms`);
    console.log(`  unchanged holes x ${CALLS}: ${unchangedMs.toFixed(0)} ms = ${(unchangedMs / trivialMs).toFixed(2)}x the trivial calls (goal <= 1.5x)`);
    console.log(`  a hole moving by one pixel x ${CALLS}: ${movingMs.toFixed(0)} ms = ${(movingMs / trivialMs).toFixed(2)}x the trivial calls (goal <= 4x)`);
  } finally {
    await app.close();
    server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
