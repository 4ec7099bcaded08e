'use strict';
// A 32 MiB snapshot shared through Duet between two real windows: from `duetPushItem` in B's
// page to the `duet:blob` callback in A's page, against the bare 32 MiB transport blob between
// two probes (QUIC on 127.0.0.1) in the same run. Also the same data URL handed from the page
// to the host alone (a push refused there for its scheme), to give that half's share.
//
// The pages run without the DevTools network domain that puppeteer turns on: with it, the
// engine copies every request and response body of tens of megabytes into the inspector,
// which no user's window does.
//
//   node bench/duet-push.js
//
// Goal: the push <= 3x the bare blob. Needs a display (the Makefile runs it under
// scripts/with-display). Reports, never judges.

const path = require('node:path');
const fs = require('node:fs');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { launchApp } = require('../tests/e2e/helpers/app');

const ROOT = path.resolve(__dirname, '..');
const PROBE = process.env.VANTREL_DUET_PROBE || path.join(ROOT, 'build', 'vantrel-duet-probe');
const BYTES = 33554432;
const RUNS = 3;

class Probe {
  constructor() {
    this.proc = spawn(PROBE, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.waiters = [];
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const event = JSON.parse(line);
      event.at = Date.now();
      const i = this.waiters.findIndex((w) => w.name === event.event);
      if (i >= 0) this.waiters.splice(i, 1)[0].resolve(event);
    });
  }
  send(command) { this.proc.stdin.write(JSON.stringify(command) + '\n'); }
  event(name) { return new Promise((resolve) => this.waiters.push({ name, resolve })); }
  quit() { this.send({ op: 'quit' }); return new Promise((r) => this.proc.on('exit', r)); }
}

async function bareBlob() {
  const ace = new Probe();
  const dee = new Probe();
  const boundAce = ace.event('bound');
  ace.send({ op: 'bind', bind: '127.0.0.1:0', name: 'Ace' });
  const bound = await boundAce;
  const boundDee = dee.event('bound');
  dee.send({ op: 'bind', bind: '127.0.0.1:0', name: 'Dee' });
  await boundDee;
  const connected = ace.event('connected');
  dee.send({ op: 'connect', address: bound.address });
  await connected;
  const times = [];
  for (let i = 0; i < RUNS; i += 1) {
    const arrived = ace.event('blob');
    const t = Date.now();
    dee.send({
      op: 'blob',
      header: { blob_id: `b:${i}`, item_id: 'b', mime: 'image/png', width: 64, height: 32 },
      fill: { length: BYTES, byte: 7 },
    });
    times.push((await arrived).at - t);
  }
  await Promise.all([ace.quit(), dee.quit()]);
  return Math.min(...times);
}

// In B's page: a data URL of BYTES random bytes, kept on window for the runs.
function makeSnapshot(bytes) {
  const chunk = 3 * 16384;
  const parts = [];
  const buf = new Uint8Array(chunk);
  for (let at = 0; at < bytes; at += chunk) {
    const n = Math.min(chunk, bytes - at);
    crypto.getRandomValues(buf.subarray(0, Math.min(n, 65536)));
    parts.push(btoa(String.fromCharCode.apply(null, buf.subarray(0, n))));
  }
  window.__snapshot = 'data:image/png;base64,' + parts.join('');
  return window.__snapshot.length;
}

async function main() {
  if (!fs.existsSync(PROBE)) throw new Error(`${PROBE} does not exist: build it first`);
  const bare = await bareBlob();

  const ann = await launchApp();
  const bea = await launchApp();
  try {
    await Promise.all([ann, bea].map((app) => app.page._client().send('Network.disable')));
    await ann.evaluate(() => {
      window.__blobAt = [];
      window.electronAPI.onDuetEvent('blob', () => window.__blobAt.push(Date.now()));
    });
    // The host-to-page half alone: a probe's blob to Ann's duet:blob callback.
    const probe = new Probe();
    const bound = probe.event('bound');
    probe.send({ op: 'bind', name: 'Probe' });
    await bound;
    const connected = probe.event('connected');
    probe.send({ op: 'connect', invite: await ann.evaluate(() => window.electronAPI.duetGetInvite()) });
    await connected;
    const events = [];
    for (let i = 0; i < RUNS; i += 1) {
      const t = Date.now();
      probe.send({
        op: 'blob',
        header: { blob_id: `p:${i}`, item_id: 'p', mime: 'image/png', width: 64, height: 32 },
        fill: { length: BYTES, byte: 7 },
      });
      await ann.page.waitForFunction((n) => window.__blobAt.length > n, { timeout: 60000 }, i);
      events.push((await ann.evaluate((n) => window.__blobAt[n], i)) - t);
    }
    probe.send({ op: 'send', frame: { type: 'bye', reason: 'left' } });
    await probe.quit();
    // Ann may have seen the probe's exit before its goodbye and wait for it to come back,
    // answering anyone else "busy" meanwhile: Bea dials once Ann is free.
    await ann.page.waitForFunction(async () => !(await window.electronAPI.duetStatus()).connected,
      { timeout: 30000, polling: 100 });
    await ann.evaluate(() => { window.__blobAt = []; });

    const invite = await ann.evaluate(() => window.electronAPI.duetGetInvite());
    await bea.evaluate((text) => window.electronAPI.duetConnect(text, 'Bea'), invite);
    await bea.evaluate(makeSnapshot, BYTES);

    const push = [];
    const channel = [];
    for (let i = 0; i < RUNS; i += 1) {
      const started = await bea.evaluate(async (n) => {
        const t = Date.now();
        await window.electronAPI.duetPushItem(`n${n}`, {},
          { dataUrl: window.__snapshot, width: 64, height: 32 });
        return t;
      }, i);
      await ann.page.waitForFunction((n) => window.__blobAt.length > n, { timeout: 60000 }, i);
      const arrived = await ann.evaluate((n) => window.__blobAt[n], i);
      push.push(arrived - started);
      channel.push(await bea.evaluate(async () => {
        const t = performance.now();
        await window.electronAPI.duetPushItem('x', {},
          { dataUrl: 'DATA' + window.__snapshot.slice(4), width: 64, height: 32 })
          .catch(() => {});
        return performance.now() - t;
      }));
    }
    const best = Math.min(...push);
    const chan = Math.min(...channel);
    console.log(`duet push 32 MiB: bare transport blob ${bare} ms, page to page ${best} ms, `
      + `ratio ${(best / bare).toFixed(2)}x (goal <= 3x)`);
    const event = Math.min(...events);
    console.log(`  page to host alone (upload and command) ${chan.toFixed(0)} ms, `
      + `${((chan / best) * 100).toFixed(0)}% of the push`);
    console.log(`  probe blob to the page's duet:blob (transport and host to page) ${event} ms, `
      + `${((event / best) * 100).toFixed(0)}% of the push`);
  } finally {
    await bea.close();
    await ann.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
