'use strict';
// The reconciler's repeated call, in the real window: 1000 `embed_ensure` for a view whose
// box and URL do not change, against 1000 calls of a trivial spawned command (a stream
// request refused at once for its missing id) in the same run, interleaved in rounds.
//
//   node bench/embed-ensure.js
//
// Goal: the ensures <= 1.5x the trivial calls. Needs a display (the Makefile runs it under
// scripts/with-display). Reports, never judges.

const http = require('node:http');
const { launchApp } = require('../tests/e2e/helpers/app');

const CALLS = 1000;
const ROUNDS = 10;

// Runs in the page: ms of the ensures and of the trivial calls, `per` of each per round.
function timed(url, rounds, per) {
  return (async () => {
    const shell = window.__VANTREL_SHELL__;
    const ensure = { kind: 'browser', itemId: 'bench', url, x: 40, y: 40, w: 320, h: 200, zoom: 1 };
    const first = await shell.invoke('embed_ensure', ensure);
    if (!first || first.opened !== true) throw new Error('embed_ensure did not open the view');
    let ensureMs = 0;
    let trivialMs = 0;
    for (let r = 0; r < rounds; r += 1) {
      let t = performance.now();
      for (let i = 0; i < per; i += 1) await shell.invoke('embed_ensure', ensure);
      ensureMs += performance.now() - t;
      t = performance.now();
      for (let i = 0; i < per; i += 1) await shell.invoke('cloud_http_stream', { url: 'http://127.0.0.1:9/' });
      trivialMs += performance.now() - t;
    }
    return { ensureMs, trivialMs };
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
    const { ensureMs, trivialMs } = await app.evaluate(timed, url, ROUNDS, CALLS / ROUNDS);
    console.log(`embed_ensure of an unchanged view x ${CALLS}`);
    console.log(`  trivial spawned command x ${CALLS}: ${trivialMs.toFixed(0)} ms`);
    console.log(`  embed_ensure x ${CALLS}: ${ensureMs.toFixed(0)} ms = ${(ensureMs / trivialMs).toFixed(2)}x the trivial calls (goal <= 1.5x)`);
  } finally {
    await app.close();
    server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
