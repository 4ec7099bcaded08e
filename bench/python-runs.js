'use strict';
// Python runs in the real window over the real sidecar:
//   - throughput: a local run writes 20 MB to standard output; the bytes that reach the run's
//     onStdout in the page, per second of the run, with the sidecar's peak memory;
//   - start-up: the time from run() to the first output, set beside `python3 -c pass` run
//     directly from here, both the median of several tries.
//
//   node bench/python-runs.js
//
// Goals: >= 20 MB/s with the sidecar under 150 MB; first output <= 2x the bare interpreter.
// Needs a display (the Makefile runs it under scripts/with-display). Reports, never judges.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp } = require('../tests/e2e/helpers/app');

const PATH = `/usr/bin:${process.env.PATH || ''}`;
const TOTAL_MB = 20;
const TRIES = 7;
const SIDECAR = path.resolve(__dirname, '..', 'sidecar', 'index.js');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function sidecarPid(hostPid) {
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const cmd = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8');
      if (ppid === hostPid && cmd.includes(SIDECAR)) return Number(name);
    } catch { /* gone */ }
  }
  return null;
}

// Peak resident memory of a process, in MB.
function peakMb(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) / 1024;
}

// Runs code in the page; resolves with {ms, bytes, firstMs, exits}.
function timedRun(code) {
  return new Promise((resolve) => {
    const backend = window.Vantrel.pythonBackends.get('local-cpython');
    const t0 = performance.now();
    let bytes = 0;
    let firstMs = null;
    const done = (exit) => resolve({ ms: performance.now() - t0, bytes, firstMs, exit });
    backend.run({}, code, { argv: [], named: {}, stdin: '' }, {
      onStdout: (text) => {
        if (firstMs === null) firstMs = performance.now() - t0;
        bytes += text.length;
      },
      onExit: done,
      onError: (msg) => done(msg),
    });
  });
}

async function main() {
  const app = await launchApp({ env: { PATH } });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const sidecar = sidecarPid(app.pid);
    if (!sidecar) throw new Error('no sidecar process found');

    const bare = [];
    for (let i = 0; i < TRIES; i += 1) {
      const t = process.hrtime.bigint();
      spawnSync('/usr/bin/python3', ['-c', 'pass']);
      bare.push(Number(process.hrtime.bigint() - t) / 1e6);
    }
    const first = [];
    for (let i = 0; i < TRIES; i += 1) {
      const r = await app.evaluate(timedRun, 'print("x")');
      first.push(r.firstMs);
    }

    // 1 MB blocks of 100-byte lines, written straight to the byte stream.
    const big = await app.evaluate(timedRun,
      `import sys\nblock = (b"y" * 99 + b"\\n") * 10486\nfor _ in range(${TOTAL_MB}):\n    sys.stdout.buffer.write(block)\n`);
    if (big.exit !== 0) throw new Error(`the output run ended with ${big.exit}`);
    const mbps = big.bytes / (1024 * 1024) / (big.ms / 1000);
    const peak = peakMb(sidecar);

    console.log(`python runs (local CPython, ${TRIES} tries each)`);
    console.log(`  ${(big.bytes / 1048576).toFixed(1)} MB of output reached the page in ${big.ms.toFixed(0)} ms = ${mbps.toFixed(1)} MB/s (goal >= 20 MB/s)`);
    console.log(`  sidecar peak memory: ${peak.toFixed(0)} MB (goal < 150 MB)`);
    const ratio = median(first) / median(bare);
    console.log(`  first output ${median(first).toFixed(1)} ms vs python3 -c pass ${median(bare).toFixed(1)} ms = ${ratio.toFixed(2)}x (goal <= 2x)`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
