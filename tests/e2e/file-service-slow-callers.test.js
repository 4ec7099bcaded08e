'use strict';
// Slow callers never starve the file service: with 64 connections sending their request a byte
// a second (no token, as any other local program could), the page still saves through the
// real window's bridge, and the service drops those callers once their head deadline passes.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const { useCanvasApp } = require('./helpers/canvas');

const HEAD = 'POST /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n';

function connect(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const caller = { socket, received: '' };
    caller.closed = new Promise((done) => { socket.on('close', done); });
    socket.on('data', (chunk) => { caller.received += chunk; });
    socket.once('connect', () => {
      socket.on('error', () => {});
      resolve(caller);
    });
    socket.once('error', reject);
  });
}

describe('file service with slow callers', { timeout: 90000 }, () => {
  const s = useCanvasApp();

  it('saves the page while 64 callers trickle their heads, then drops those callers', async () => {
    const { app } = s;
    const port = await app.evaluate(() => window.__VANTREL_SYNC_PORT__);
    const callers = [];
    for (let i = 0; i < 64; i += 1) callers.push(await connect(port));
    let sent = 0;
    const trickle = () => {
      for (const { socket } of callers) if (!socket.destroyed) socket.write(HEAD[sent % HEAD.length]);
      sent += 1;
    };
    trickle();
    const ticker = setInterval(trickle, 1000);
    try {
      // A second byte each: the service holds them all by now.
      await new Promise((resolve) => setTimeout(resolve, 1200));
      const pageFile = await app.evaluate(() => {
        const C = window.Vantrel;
        return C.joinPath(C.getPageDir(C.state.currentPageNumber), 'page.json');
      });
      const saved = await app.evaluate(async () => {
        const C = window.Vantrel;
        window.__addProbe(40, 60, 80, 50, 'saved beside slow callers');
        return C.savePage(C.state.currentPageNumber);
      });
      assert.equal(saved, true);
      assert.deepEqual(JSON.parse(fs.readFileSync(pageFile, 'utf8')).items.map((e) => e.label),
        ['saved beside slow callers']);

      // Without the token their heads have a few seconds, then each is answered and closed.
      await Promise.all(callers.map((c) => c.closed));
      for (const { received } of callers) {
        assert.match(received, /^HTTP\/1\.1 500 Internal Server Error\r\n/);
        assert.match(received, /\{"error":"timed out reading request \(.*\)"\}$/);
      }
    } finally {
      clearInterval(ticker);
      for (const { socket } of callers) socket.destroy();
    }
  });
});
