'use strict';
// Small circuits for the netlist, runner and result tests: parts placed apart, each net drawn
// as anchored wires from its first pin to the others, an optional pin label naming it; and the
// real ngspice engine in node behind the same queue and proxy the window's worker uses.

const tools = require('../../renderer/circuits/schematic-model.js');
require('../../renderer/circuits/schematic-spice.js');
const loader = require('../../renderer/circuits/eecircuit-loader.js');
const worker = require('../../renderer/circuits/sim-engine-worker.js');

// parts: [{id, kind, refdes, value, ...}]; nets: [{label, pins: ['id:pin', ...]}]
function circuit(parts, nets, extra) {
  const components = parts.map((p, i) => tools.makeComponent(p.kind, 300 * i, 70 * i + 11 * (i % 3),
    Object.assign({ id: p.id }, p)));
  const byId = new Map(components.map((c) => [c.id, c]));
  const at = (key) => {
    const [id, pin] = [key.slice(0, key.lastIndexOf(':')), key.slice(key.lastIndexOf(':') + 1)];
    const p = tools.componentPinsWorld(byId.get(id)).find((q) => q.name === pin);
    if (!p) throw new Error(`no pin ${key}`);
    return { x: p.x, y: p.y, anchor: { componentId: id, pinName: pin } };
  };
  const wires = [];
  const labels = [];
  (nets || []).forEach((n, i) => {
    const first = at(n.pins[0]);
    // Each wire bends at its own far-off point, so no segment runs through a third pin.
    n.pins.slice(1).forEach((k, j) => {
      const bend = { x: -4000 - 37.3 * i - 5.1 * j, y: -3000 - 11.7 * i - 3.3 * j };
      wires.push(tools.makeWire([first, bend, at(k)], { id: `w${i}_${j}` }));
    });
    if (n.label) labels.push(tools.makeLabel('pin', n.label, first.anchor, { id: `l${i}` }));
  });
  return Object.assign({ id: 'sch1', scene: { components, wires, labels, sheets: [] } }, extra || {});
}

const DIVIDER = () => circuit([
  { id: 'v', kind: 'vcc', value: '+5V' }, { id: 'r1', kind: 'resistor', refdes: 'R1', value: '10k' },
  { id: 'r2', kind: 'resistor', refdes: 'R2', value: '10k' }, { id: 'g', kind: 'ground' },
], [{ pins: ['v:1', 'r1:1'] }, { label: 'MID', pins: ['r1:2', 'r2:1'] }, { pins: ['r2:2', 'g:1'] }]);

// A worker stand-in that runs the real engine in this process through the worker's own engine
// code (its raw output reader and the vectors as Float64Arrays).
function inProcessWorker() {
  const engine = worker.createEngine(() => import('../../node_modules/eecircuit-engine/dist/eecircuit-engine.mjs'));
  const w = {
    onmessage: null,
    onerror: null,
    terminated: false,
    postMessage(msg) {
      const reply = (body) => setImmediate(() => {
        worker.packVectors(body.result);
        if (!w.terminated && w.onmessage) w.onmessage({ data: Object.assign({ id: msg.id }, body) });
      });
      const job = msg.op === 'start' ? engine.start('x').then((initInfo) => ({ ok: true, initInfo }))
        : engine.run(msg.netlist).then((r) => Object.assign({ ok: true }, r));
      job.then(reply, (err) => reply({ ok: false, message: String(err.message || err) }));
    },
    terminate() { w.terminated = true; },
  };
  return w;
}

let host = null;
// An engineLoader over one shared in-process engine.
function realEngineLoader() {
  if (!host) host = loader.createEngineHost(inProcessWorker, { moduleUrl: 'x' });
  return () => host.start().then(() => host.makeProxy());
}

module.exports = { circuit, DIVIDER, realEngineLoader, inProcessWorker, tools };
