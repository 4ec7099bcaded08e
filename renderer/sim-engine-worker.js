/*
 * The circuit engine's worker: holds the one ngspice `Simulation` of the window so a long run
 * never freezes the page. Loaded as a module worker by eecircuit-loader.js (the host prepends
 * the fetch shim); the engine module is imported from the address the loader sends, and it
 * instantiates its own embedded WebAssembly from a data: URL (the shim leaves that alone).
 *
 * Messages in: {id, op: 'start', moduleUrl} and {id, op: 'run', netlist}. Replies:
 * {id, ok: true, result, info, initInfo, errors} or {id, ok: false, message}; real vectors come
 * as Float64Arrays whose buffers move to the page. Runs arrive one at a time (the loader queues
 * them). The engine's own reading of its raw output file builds number lists twice over; where
 * its file system can be reached, the worker takes the file's bytes and reads the vectors into
 * typed arrays itself (readRawOutput). Needs nothing else; under node the pure parts are
 * exported for tests.
 */
'use strict';

// The raw file the engine's reader is handed instead of the real one: a valid, empty plot.
const EMPTY_RAW = 'Title: -\nDate: -\nPlotname: -\nFlags: real\nNo. Variables: 1\nNo. Points: 0\n'
  + 'Variables:\n\t0\ttime\ttime\nBinary:\n';

// ngspice's binary raw file: a text header up to "Binary:\n", then little-endian doubles,
// point by point (two per variable for complex plots). Same shape as the engine's own reader,
// with real vectors as Float64Arrays; variables of type "notype" are left out as it does.
function readRawOutput(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const marker = [66, 105, 110, 97, 114, 121, 58]; // "Binary:"
  let at = -1;
  for (let i = 0; i + marker.length <= u8.length && at < 0; i += 1) {
    let hit = true;
    for (let k = 0; k < marker.length && hit; k += 1) hit = u8[i + k] === marker[k];
    if (hit) at = i;
  }
  if (at < 0) throw new Error('raw output has no Binary section');
  const header = `${new TextDecoder('utf-8').decode(u8.subarray(0, at))}\n`;
  const lines = header.split('\n');
  const field = (name) => {
    const line = lines.find((l) => l.startsWith(name));
    return line ? line.slice(line.indexOf(':') + 1).trim() : '';
  };
  const nv = parseInt(field('No. Variables'), 10) || 0;
  const np = parseInt(field('No. Points'), 10) || 0;
  const complex = field('Flags').indexOf('complex') >= 0;
  const first = lines.indexOf('Variables:') + 1;
  const vars = [];
  for (let k = 0; k < nv; k += 1) {
    const parts = (lines[first + k] || '').split(/\s+/).filter(Boolean);
    vars.push({ name: parts[1] || `v${k}`, type: parts[2] || 'notype' });
  }
  const start = at + 8;
  const width = complex ? 2 : 1;
  const count = Math.min(np * nv * width, Math.floor((u8.length - start) / 8));
  const doubles = new Float64Array(u8.buffer.slice(u8.byteOffset + start, u8.byteOffset + start + count * 8));
  const points = nv ? Math.floor(count / (nv * width)) : 0;
  const data = [];
  vars.forEach((v, k) => {
    if (v.type === 'notype') return;
    let values;
    if (complex) {
      values = new Array(points);
      for (let p = 0; p < points; p += 1) {
        const o = (p * nv + k) * 2;
        values[p] = { real: doubles[o], img: doubles[o + 1] };
      }
    } else {
      values = new Float64Array(points);
      for (let p = 0; p < points; p += 1) values[p] = doubles[p * nv + k];
    }
    data.push({ name: v.name, type: v.type, values });
  });
  return {
    header, numVariables: data.length, variableNames: data.map((d) => d.name), numPoints: np,
    dataType: complex ? 'complex' : 'real', data,
  };
}

// Takes the engine's raw output file at the moment it reads it, and hands its reader an
// empty plot instead. Returns a function answering the bytes of the last run (or null), or
// null when the engine's file system cannot be reached.
function captureRawOutput(sim) {
  let mod = null;
  try {
    mod = typeof sim.__getSpiceModuleForTests === 'function' ? sim.__getSpiceModuleForTests() : null;
  } catch (e) {
    mod = null;
  }
  const fs = mod && mod.FS;
  if (!fs || typeof fs.readFile !== 'function') return null;
  const read = fs.readFile;
  const empty = new TextEncoder().encode(EMPTY_RAW);
  let captured = null;
  fs.readFile = function readFile(path, opts) {
    if (path === 'out.raw' && !opts) {
      captured = read.call(this, path);
      return empty.slice();
    }
    return read.apply(this, arguments);
  };
  return {
    reset() { captured = null; },
    take() { const c = captured; captured = null; return c; },
  };
}

// Real vectors travel as Float64Arrays whose buffers move to the page instead of being copied
// number by number.
function packVectors(result) {
  const transfer = [];
  if (result && result.dataType === 'real' && Array.isArray(result.data)) {
    result.data.forEach((d) => {
      if (!d) return;
      if (Array.isArray(d.values)) d.values = Float64Array.from(d.values);
      if (d.values instanceof Float64Array && transfer.indexOf(d.values.buffer) < 0) transfer.push(d.values.buffer);
    });
  }
  return transfer;
}

function textOf(sim, name) {
  try {
    const v = sim[name]();
    return typeof v === 'string' ? v : '';
  } catch (e) {
    return '';
  }
}

function errorsOf(sim) {
  try {
    const v = sim.getError();
    return Array.isArray(v) ? v.map(String) : [];
  } catch (e) {
    return [];
  }
}

// One engine: start (import, construct, start, capture its output file) and run.
function createEngine(importModule) {
  let sim = null;
  let raw = null;
  let starting = null;
  return {
    start(moduleUrl) {
      if (!starting) {
        starting = Promise.resolve(importModule(moduleUrl)).then((mod) => {
          if (!mod || typeof mod.Simulation !== 'function') {
            throw new Error('eecircuit-engine module loaded but Simulation class is missing');
          }
          const s = new mod.Simulation();
          return Promise.resolve(s.start()).then(() => {
            sim = s;
            raw = captureRawOutput(s);
            return textOf(sim, 'getInitInfo');
          });
        });
        starting.catch(() => { starting = null; });
      }
      return starting;
    },
    async run(netlist) {
      if (!sim) throw new Error('engine not started');
      if (raw) raw.reset();
      sim.setNetList(String(netlist));
      let result = await sim.runSim();
      const bytes = raw ? raw.take() : null;
      if (bytes) result = readRawOutput(bytes);
      return { result, info: textOf(sim, 'getInfo'), initInfo: textOf(sim, 'getInitInfo'), errors: errorsOf(sim) };
    },
  };
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = { readRawOutput, captureRawOutput, packVectors, createEngine, EMPTY_RAW };
} else {
  const engine = createEngine((url) => import(url));
  self.onmessage = (ev) => {
    const msg = ev.data || {};
    const reply = (body) => self.postMessage(Object.assign({ id: msg.id }, body), packVectors(body.result));
    const fail = (err) => reply({ ok: false, message: String(err && err.message ? err.message : err) });
    if (msg.op === 'start') engine.start(String(msg.moduleUrl)).then((initInfo) => reply({ ok: true, initInfo }), fail);
    else if (msg.op === 'run') engine.run(msg.netlist).then((r) => reply(Object.assign({ ok: true }, r)), fail);
    else fail(new Error(`unknown op ${msg.op}`));
  };
}
