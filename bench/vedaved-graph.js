'use strict';
// Vedaved graph runs:
//   - throughput: Samples from a bench plug-in source through gain to vantrel-field-out, as
//     value lines read by a loopback subscriber per second, as a ratio to the same lines sent
//     straight through the event hub (in-process sidecar, real protocol);
//   - delivery: a numbered 1000 Hz source (sim-daq's timer) into vantrel-field-out for 3 s in
//     the real window: the share of its values that reach the page;
//   - latency: vedavedTunableSet on a Control node to its value after gain and Publish in the
//     page, p95, over the p95 of sidecarPing.
//
//   node bench/vedaved-graph.js
//
// Goals: throughput ratio >= 0.5; delivery >= 99 %; latency ratio <= 3. Needs a display (the
// Makefile runs it under scripts/with-display). Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const { Sidecar } = require('../sidecar/lib/sidecar');
const core = require('../sidecar/modules/core');
const vedaved = require('../sidecar/modules/vedaved');
const { TOKEN, call, subscribe } = require('../tests/sidecar/helpers');
const { launchApp } = require('../tests/e2e/helpers/app');

const FIXTURES = path.join(__dirname, 'fixtures');
const COUNT = 200000;
const STD = '@vedaved/nodes-stdlib/';

const p95 = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length * 0.95)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Resolves when no line has arrived for `quietMs`, with {lines, ms} from `t0`.
async function drained(handle, t0, quietMs = 300) {
  let last = -1;
  let lastAt = Date.now();
  for (;;) {
    await sleep(20);
    if (handle.count !== last) {
      last = handle.count;
      lastAt = Date.now();
    } else if (Date.now() - lastAt >= quietMs) {
      return { lines: handle.count, ms: lastAt - t0 };
    }
  }
}

function countingSubscriber(handle, type) {
  handle.count = 0;
  handle.socket.removeAllListeners('data');
  let rest = '';
  handle.socket.on('data', (chunk) => {
    const text = rest + chunk;
    const parts = text.split('\n');
    rest = parts.pop();
    for (const line of parts) if (line.includes(type)) handle.count += 1;
  });
}

async function throughput() {
  const benchModule = {
    name: 'bench',
    register(ops, ctx) {
      ops.register('bench-emit', async ({ count, burst }) => {
        let sent = 0;
        const step = () => {
          for (let i = 0; i < burst && sent < count; i += 1) {
            sent += 1;
            ctx.events.emit({ type: 'vedaved-event', event: { type: 'value', nodeId: `${STD}vantrel-field-out`, instanceId: 'out', channel: 'Result', value: sent * 2, timestamp: Date.now() } });
          }
          if (sent < count) setImmediate(step);
        };
        setImmediate(step);
        return { ok: true };
      });
    },
  };
  const sidecar = new Sidecar({ token: TOKEN, exit: () => {}, appDataDir: FIXTURES });
  sidecar.use(core).use(vedaved).use(benchModule);
  const port = await sidecar.listen(0);
  const op = (name, payload) => call(port, { op: name, token: TOKEN, payload });
  const handle = await subscribe(port);
  countingSubscriber(handle, '"value"');
  await sleep(100);

  const t0 = Date.now();
  await op('bench-emit', { count: COUNT, burst: 500 });
  const hub = await drained(handle, t0);

  handle.count = 0;
  const spec = {
    vedavedGraphVersion: 2,
    nodes: [
      { id: 'src', type: 'vedaved-plugin-bench/flood', config: { count: COUNT, burst: 500 } },
      { id: 'g', type: `${STD}gain` },
      { id: 'out', type: `${STD}vantrel-field-out`, config: { name: 'Result' } },
    ],
    edges: [
      { from: { node: 'src', port: 'out' }, to: { node: 'g', port: 'a' } },
      { from: { node: 'g', port: 'out' }, to: { node: 'out', port: 'sample' } },
    ],
  };
  const t1 = Date.now();
  const started = await op('vedaved-start', spec);
  if (!started.ok) throw new Error(`start failed: ${JSON.stringify(started)}`);
  const graph = await drained(handle, t1);
  await op('vedaved-stop');
  handle.socket.destroy();
  await sidecar.shutdown();
  const rate = (r) => (r.lines / r.ms) * 1000;
  console.log(`throughput: hub ${Math.round(rate(hub))} lines/s (${hub.lines} of ${COUNT}), graph ${Math.round(rate(graph))} lines/s (${graph.lines} of ${COUNT})`);
  console.log(`throughput ratio graph/hub: ${(rate(graph) / rate(hub)).toFixed(2)} (goal >= 0.5)`);
}

async function inPage() {
  const app = await launchApp({
    seed: async (dirs) => fs.cpSync(path.join(FIXTURES, 'vedaved-plugins'), path.join(dirs.appData, 'vedaved-plugins'), { recursive: true }),
  });
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const delivery = await app.evaluate(async () => {
      const api = window.electronAPI;
      const seen = new Set();
      let max = 0;
      const off = api.onVedavedEvent((ev) => {
        if (ev && ev.type === 'value') {
          seen.add(ev.value);
          if (ev.value > max) max = ev.value;
        }
      });
      const reply = await api.vedavedStart({
        vedavedGraphVersion: 2,
        nodes: [
          { id: 'tick', type: 'vedaved-plugin-bench/ticker', config: { rateHz: 1000 } },
          { id: 'out', type: '@vedaved/nodes-stdlib/vantrel-field-out', config: { name: 'n' } },
        ],
        edges: [{ from: { node: 'tick', port: 'out' }, to: { node: 'out', port: 'sample' } }],
      });
      if (!reply.ok) return { error: JSON.stringify(reply) };
      await new Promise((r) => setTimeout(r, 3000));
      // Values still on their way arrive before the stop's own line.
      await new Promise((r) => setTimeout(r, 200));
      await api.vedavedStop();
      off();
      return { received: seen.size, sent: max };
    });
    if (delivery.error) throw new Error(delivery.error);
    console.log(`delivery at 1000 Hz: ${delivery.received} of ${delivery.sent} (${((100 * delivery.received) / delivery.sent).toFixed(2)} %, goal >= 99 %)`);

    const latency = await app.evaluate(async () => {
      const api = window.electronAPI;
      const waiting = new Map();
      const off = api.onVedavedEvent((ev) => {
        if (ev && ev.type === 'value' && waiting.has(ev.value)) {
          waiting.get(ev.value)(performance.now());
          waiting.delete(ev.value);
        }
      });
      const reply = await api.vedavedStart({
        vedavedGraphVersion: 2,
        nodes: [
          { id: 'ctl', type: '@vedaved/nodes-stdlib/channel-control', config: { name: 'level', value: '' } },
          { id: 'g', type: '@vedaved/nodes-stdlib/gain' },
          { id: 'pub', type: '@vedaved/nodes-stdlib/channel-publish', config: { name: 'out' } },
        ],
        edges: [
          { from: { node: 'ctl', port: 'sample' }, to: { node: 'g', port: 'a' } },
          { from: { node: 'g', port: 'out' }, to: { node: 'pub', port: 'sample' } },
        ],
      });
      if (!reply.ok) return { error: JSON.stringify(reply) };
      const tunable = [];
      for (let i = 1; i <= 100; i += 1) {
        const t0 = performance.now();
        const arrived = new Promise((r) => waiting.set(i, r));
        await api.vedavedTunableSet('ctl', 'value', String(i));
        tunable.push((await arrived) - t0);
      }
      await api.vedavedStop();
      off();
      const ping = [];
      for (let i = 0; i < 100; i += 1) {
        const t0 = performance.now();
        await api.sidecarPing();
        ping.push(performance.now() - t0);
      }
      return { tunable, ping };
    });
    if (latency.error) throw new Error(latency.error);
    const a = p95(latency.tunable);
    const b = p95(latency.ping);
    console.log(`latency p95: tunable to value ${a.toFixed(2)} ms, sidecarPing ${b.toFixed(2)} ms, ratio ${(a / b).toFixed(2)} (goal <= 3)`);
  } finally {
    await app.close();
  }
}

async function main() {
  await throughput();
  await inPage();
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
