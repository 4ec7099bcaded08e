#!/usr/bin/env node
'use strict';
// Runs the end-to-end test files side by side, each under `scripts/with-display` (a private
// Xvfb and window manager of its own; the helpers give each program a private home), as many
// at once as this process may use CPUs (at most 8). A file whose first lines hold the comment
// `// e2e: alone` runs with no other file beside it. Programs from files side by side start a
// few at a time (see openStartGate). Each file's output is printed as one block when it ends;
// the run ends with its wall time, the slowest files and the failures.
//
//   scripts/run-e2e.js [--build-dir DIR] [FILE...]    (default: every tests/e2e/*.test.js)

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const E2E_DIR = path.join(ROOT, 'tests', 'e2e');
const WITH_DISPLAY = path.join(ROOT, 'scripts', 'with-display');
const MAX_AT_ONCE = 8;
const MARKER_LINES = 5;
const ALONE = /^\/\/ e2e: alone\b/;
const START_GATE_ENV = 'VANTREL_E2E_START_GATE';

function parseArgs(argv) {
  const options = { buildDir: null, files: [] };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--build-dir') options.buildDir = argv[++i];
    else if (argv[i].startsWith('--build-dir=')) options.buildDir = argv[i].slice('--build-dir='.length);
    else options.files.push(...argv[i].split(/\s+/).filter(Boolean));
  }
  return options;
}

function listFiles(named) {
  if (named.length > 0) {
    for (const file of named) {
      if (!fs.existsSync(file)) throw new Error(`no such test file: ${file}`);
    }
    return named.map((file) => path.relative(ROOT, path.resolve(file)));
  }
  return fs.readdirSync(E2E_DIR).filter((name) => name.endsWith('.test.js')).sort()
    .map((name) => path.relative(ROOT, path.join(E2E_DIR, name)));
}

function runsAlone(file) {
  const head = fs.readFileSync(path.join(ROOT, file), 'utf8').split('\n', MARKER_LINES);
  return head.some((line) => ALONE.test(line));
}

// A program's start is the heaviest moment of a test (the engine, its helper processes and the
// sidecar all start at once), and the host gives its sidecar 2 s to report ready: two starts
// side by side on two CPUs can miss that. So starts take turns, `slots` at a time. A test's
// launchApp (tests/e2e/helpers/app.js) connects to this socket, starts its program once it is
// answered, and ends the connection when the program is up; a connection that ends early,
// also by a crash, frees its place the same way.
function openStartGate(slots) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-e2e-'));
  const address = path.join(dir, 'start-gate.sock');
  const waiting = [];
  const holding = new Set();
  const grantNext = () => {
    while (holding.size < slots && waiting.length > 0) {
      const socket = waiting.shift();
      holding.add(socket);
      socket.write('go\n');
    }
  };
  const server = net.createServer((socket) => {
    socket.on('error', () => {});
    socket.once('close', () => {
      holding.delete(socket);
      const at = waiting.indexOf(socket);
      if (at >= 0) waiting.splice(at, 1);
      grantNext();
    });
    waiting.push(socket);
    grantNext();
  });
  process.once('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(address, () => resolve({ address, close: () => server.close() }));
  });
}

// The programs the helpers start, taken from the build folder given (they default to build/).
function buildEnv(buildDir, gate) {
  const env = { ...process.env, [START_GATE_ENV]: gate.address };
  if (buildDir) {
    const dir = path.resolve(buildDir);
    const programs = {
      VANTREL_BIN: 'vantrel',
      VANTREL_TEST_BIN: 'vantrel-test',
      VANTREL_DUET_PROBE: 'vantrel-duet-probe',
      VANTREL_DRAG_SOURCE: 'vantrel-drag-source',
    };
    for (const [name, program] of Object.entries(programs)) {
      if (!env[name]) env[name] = path.join(dir, program);
    }
  }
  return env;
}

function seconds(ms) {
  const s = ms / 1000;
  if (s < 60) return `${s.toFixed(1)} s`;
  return `${Math.floor(s / 60)} min ${String(Math.round(s % 60)).padStart(2, '0')} s`;
}

// The reporter's closing counts ("ℹ pass 12"), summed over the files.
function countsIn(output) {
  const counts = {};
  for (const match of output.matchAll(/^ℹ (tests|pass|fail|cancelled|skipped|todo) (\d+)$/gm)) {
    counts[match[1]] = (counts[match[1]] || 0) + Number(match[2]);
  }
  return counts;
}

const running = new Set();
let stoppedBy = null;

function runFile(file, env) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(WITH_DISPLAY, [process.execPath, '--test', '--test-reporter=spec', file], {
      cwd: ROOT,
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
      // Its own process group, so an interrupted run can stop it with everything it started.
      detached: true,
    });
    running.add(child);
    const chunks = [];
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    child.stderr.on('data', (chunk) => chunks.push(chunk));
    const finish = (code, signal, error) => {
      running.delete(child);
      let output = Buffer.concat(chunks).toString('utf8');
      if (error) output += `\n[run-e2e] ${error.message}\n`;
      resolve({ file, code, signal, ok: code === 0 && !error, ms: Date.now() - started, output });
    };
    child.once('error', (error) => finish(null, null, error));
    child.once('close', (code, signal) => finish(code, signal, null));
  });
}

function printBlock(result) {
  const state = result.ok ? 'passed' : `FAILED (${result.signal || `exit ${result.code}`})`;
  const bar = '='.repeat(8);
  process.stdout.write(`${bar} ${result.file}: ${state} in ${seconds(result.ms)}\n`);
  process.stdout.write(result.output.endsWith('\n') || result.output === '' ? result.output : `${result.output}\n`);
  process.stdout.write(`${bar} end of ${result.file}\n\n`);
}

// Alone files first, one by one; then the rest, `atOnce` at a time.
async function runAll(files, atOnce, env) {
  const results = [];
  const alone = files.filter(runsAlone);
  const shared = files.filter((file) => !alone.includes(file));
  for (const file of alone) {
    if (stoppedBy) break;
    const result = await runFile(file, env);
    printBlock(result);
    results.push(result);
  }
  const queue = shared.slice();
  const worker = async () => {
    while (queue.length > 0 && !stoppedBy) {
      const result = await runFile(queue.shift(), env);
      printBlock(result);
      results.push(result);
    }
  };
  await Promise.all(Array.from({ length: Math.min(atOnce, queue.length) }, worker));
  return { results, alone: alone.length };
}

function stopAll(signal) {
  stoppedBy = signal;
  for (const child of running) {
    try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
  }
  // A file that does not end on SIGTERM must not hold the interrupted run open.
  setTimeout(() => process.exit(128 + os.constants.signals[signal]), 10000).unref();
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const files = listFiles(options.files);
  if (files.length === 0) throw new Error('no end-to-end test files');
  const atOnce = Math.min(MAX_AT_ONCE, Math.max(1, os.availableParallelism()));
  // Half the CPUs per start: each start keeps about two busy.
  const gate = await openStartGate(Math.max(1, Math.floor(atOnce / 2)));
  const env = buildEnv(options.buildDir, gate);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.once(signal, () => stopAll(signal));

  const started = Date.now();
  const { results, alone } = await runAll(files, atOnce, env);
  const wall = Date.now() - started;
  gate.close();

  const counts = countsIn(results.map((r) => r.output).join('\n'));
  const failed = results.filter((r) => !r.ok);
  const lines = [
    `end-to-end: ${files.length} files (${alone} alone, the rest ${atOnce} at once) in ${seconds(wall)}`,
    `tests: ${['tests', 'pass', 'fail', 'cancelled', 'skipped', 'todo']
      .filter((k) => counts[k]).map((k) => `${k} ${counts[k]}`).join(', ') || 'none counted'}`,
    'slowest files:',
    ...results.slice().sort((a, b) => b.ms - a.ms).slice(0, 10)
      .map((r) => `  ${seconds(r.ms).padStart(12)}  ${r.file}`),
  ];
  if (failed.length > 0) {
    lines.push(`failed files (${failed.length}):`,
      ...failed.map((r) => `  ${r.file} (${r.signal || `exit ${r.code}`})`));
  } else {
    lines.push('all files passed');
  }
  process.stdout.write(`${lines.join('\n')}\n`);
  if (stoppedBy) process.exitCode = 128 + os.constants.signals[stoppedBy];
  else if (failed.length > 0) process.exitCode = 1;
}

main().catch((err) => {
  process.stderr.write(`run-e2e: ${err.message}\n`);
  process.exitCode = 2;
});
