/*
 * The circuit engine's worker: holds the one ngspice `Simulation` of the window so a long run
 * never freezes the page. Loaded as a module worker by eecircuit-loader.js (the host prepends
 * the fetch shim); the engine module is imported from the address the loader sends, and it
 * instantiates its own embedded WebAssembly from a data: URL (the shim leaves that alone).
 *
 * Messages in: {id, op: 'start', moduleUrl} and {id, op: 'run', netlist}. Replies:
 * {id, ok: true, result, info, initInfo, errors} or {id, ok: false, message}; real vectors come
 * as Float64Arrays. Runs arrive one at a time (the loader queues them). Needs nothing else.
 */
'use strict';

let sim = null;
let starting = null;

function textOf(fn) {
  try {
    const v = fn();
    return typeof v === 'string' ? v : '';
  } catch (e) {
    return '';
  }
}

function errorsOf() {
  try {
    const v = sim.getError();
    return Array.isArray(v) ? v.map(String) : [];
  } catch (e) {
    return [];
  }
}

function start(moduleUrl) {
  if (!starting) {
    starting = import(moduleUrl).then((mod) => {
      if (!mod || typeof mod.Simulation !== 'function') {
        throw new Error('eecircuit-engine module loaded but Simulation class is missing');
      }
      const s = new mod.Simulation();
      return Promise.resolve(s.start()).then(() => { sim = s; });
    });
    starting.catch(() => { starting = null; });
  }
  return starting;
}

async function run(netlist) {
  if (!sim) throw new Error('engine not started');
  sim.setNetList(String(netlist));
  const result = await sim.runSim();
  return { result, info: textOf(sim.getInfo), initInfo: textOf(sim.getInitInfo), errors: errorsOf() };
}

// Real vectors travel as Float64Arrays whose buffers move to the page instead of being copied
// number by number.
function packVectors(result) {
  const transfer = [];
  if (result && result.dataType === 'real' && Array.isArray(result.data)) {
    result.data.forEach((d) => {
      if (!d || !Array.isArray(d.values)) return;
      const packed = Float64Array.from(d.values);
      d.values = packed;
      transfer.push(packed.buffer);
    });
  }
  return transfer;
}

self.onmessage = (ev) => {
  const msg = ev.data || {};
  const reply = (body) => self.postMessage(Object.assign({ id: msg.id }, body), packVectors(body.result));
  const fail = (err) => reply({ ok: false, message: String(err && err.message ? err.message : err) });
  if (msg.op === 'start') {
    start(String(msg.moduleUrl)).then(() => reply({ ok: true, initInfo: textOf(sim.getInitInfo) }), fail);
  } else if (msg.op === 'run') {
    run(msg.netlist).then((r) => reply(Object.assign({ ok: true }, r)), fail);
  } else {
    fail(new Error(`unknown op ${msg.op}`));
  }
};
