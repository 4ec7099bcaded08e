'use strict';
// Fetching a ComfyUI output image through the program: C.comfy.viewImage of a 20 MB picture
// from a local server (the relay reads it as binary and hands it to the page in Base64),
// against `curl -o /dev/null` of the same address in the same run. Pairs alternate which side
// runs first; each figure is the median of its rounds, beside its goal as a ratio.
//
//   node bench/comfy-view.js
//
// Goal: at most 2x curl's time. Needs a display (the Makefile runs it under
// scripts/with-display). Reports, never judges.

const http = require('node:http');
const fs = require('node:fs');
const crypto = require('node:crypto');
const { execFile } = require('node:child_process');
const { launchApp, makeHome } = require('../tests/e2e/helpers/app');

const GOAL = 2;
const ROUNDS = Number(process.env.COMFY_BENCH_ROUNDS) || 7;
const SIZE = 20 * 1024 * 1024;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const picture = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), crypto.randomBytes(SIZE - 8)]);
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': picture.length });
    res.end(picture);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const endpoint = `http://127.0.0.1:${server.address().port}`;
  const url = `${endpoint}/view?filename=big.png&subfolder=&type=output`;
  const home = await makeHome();
  const app = await launchApp({ home });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(() => window.Vantrel.areas.ensure('comfy'));
    const viaApp = () => app.evaluate(async (ep) => {
      const t0 = performance.now();
      const r = await window.Vantrel.comfy.viewImage(ep, { filename: 'big.png', subfolder: '', type: 'output' });
      const ms = performance.now() - t0;
      if (!r.ok || r.base64.length < 20000000) throw new Error(`viewImage failed: ${r.error}`);
      return ms;
    }, endpoint);
    // Asynchronous: the server answering curl lives in this process.
    const viaCurl = () => new Promise((resolve, reject) => {
      const t0 = process.hrtime.bigint();
      execFile('curl', ['-s', '-o', '/dev/null', url], (err) => (err ? reject(err) : resolve(Number(process.hrtime.bigint() - t0) / 1e6)));
    });
    await viaApp();
    await viaCurl();
    const ours = [];
    const curl = [];
    for (let i = 0; i < ROUNDS; i += 1) {
      if (i % 2 === 0) {
        ours.push(await viaApp());
        curl.push(await viaCurl());
      } else {
        curl.push(await viaCurl());
        ours.push(await viaApp());
      }
    }
    const mo = median(ours);
    const mc = median(curl);
    const spread = (list) => `${Math.min(...list).toFixed(0)}-${Math.max(...list).toFixed(0)} ms`;
    console.log(`comfy viewImage 20 MB: ${mo.toFixed(0)} ms (${spread(ours)}); curl: ${mc.toFixed(0)} ms (${spread(curl)})`);
    console.log(`ratio ${(mo / mc).toFixed(2)}x, goal <= ${GOAL}x -> ${((mo / mc) / GOAL).toFixed(2)} of the goal`);
  } finally {
    await app.close();
    server.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
