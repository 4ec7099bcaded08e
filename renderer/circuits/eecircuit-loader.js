/*
 * The circuit engine: C.eecircuit with load () (a promise of an engine proxy), loaded () and
 * MODULE_URL. The ngspice engine runs in one module worker (sim-engine-worker.js) for the whole
 * window; each load () answers a proxy with start, setNetList, runSim and getInfo, getInitInfo,
 * getError (from that proxy's last reply), so two callers never see each other's netlist.
 * Runs are queued, one at a time across all boxes. A run past 120 s ends the worker and
 * rejects; the next run starts a fresh engine. A failed start clears the cache so the next
 * load () retries. Needs nothing; the pure queue is exported under node for tests.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const MODULE_URL = 'vendor/eecircuit-engine/eecircuit-engine.mjs';
  const WORKER_URL = 'circuits/sim-engine-worker.js';
  const RUN_TIMEOUT_MS = 120000;
  const message = (err) => String(err && err.message ? err.message : err);

  // One engine host: a worker factory, its start, a strict run queue and the run timeout.
  // makeWorker () returns a Worker-like object (postMessage, terminate, onmessage, onerror).
  // Complex vectors arrive as real and imaginary parts side by side (the worker's
  // packVectors); the result keeps its usual shape of one {real, img} a point, made on the
  // first read of `values`. Until then the parts stay readable, without making a point, as
  // the entry's `complexParts` (not enumerable; gone once `values` is set).
  // A real plot may arrive as chunks of whole points (packed: 'rows'; the worker's
  // createRawReader): each vector's `values` is its own Float64Array, split out on first read.
  // Until then the entry's `realRows` (not enumerable; gone once `values` is set) reads it in
  // place: `length`, `at (p)` and `copyTo (out)`, which writes the values into a list or typed
  // array.
  function unpackRows(d) {
    const { rows, per, offset, stride } = d;
    const length = d.points;
    const source = {
      length,
      at: (p) => rows[Math.floor(p / per)][(p % per) * stride + offset],
      copyTo(out) {
        for (let c = 0, p = 0; p < length; c += 1) {
          const chunk = rows[c];
          const end = Math.min(length, p + per);
          for (let i = offset; p < end; p += 1, i += stride) out[p] = chunk[i];
        }
        return out;
      },
    };
    ['packed', 'rows', 'per', 'offset', 'stride', 'points'].forEach((k) => { delete d[k]; });
    valuesOnFirstRead(d, 'realRows', source, () => source.copyTo(new Float64Array(length)));
  }

  // The entry's `values` made by make () on first read (or set plainly), its source kept
  // meanwhile as the hidden property `hidden`.
  function valuesOnFirstRead(d, hidden, source, make) {
    const settle = (values) => {
      Object.defineProperty(d, 'values', { value: values, writable: true, enumerable: true, configurable: true });
      delete d[hidden];
      return values;
    };
    Object.defineProperty(d, hidden, { value: source, configurable: true });
    Object.defineProperty(d, 'values', { enumerable: true, configurable: true, get: () => settle(make()), set: settle });
  }

  function unpackVectors(result) {
    if (!result || !Array.isArray(result.data)) return result;
    result.data.forEach((d) => {
      if (d && d.packed === 'rows' && Array.isArray(d.rows)) {
        unpackRows(d);
        return;
      }
      if (!d || d.packed !== 'complex' || !(d.values instanceof Float64Array)) return;
      const packed = d.values;
      delete d.packed;
      valuesOnFirstRead(d, 'complexParts', packed, () => {
        const values = new Array(packed.length / 2);
        for (let i = 0; i < values.length; i += 1) values[i] = { real: packed[2 * i], img: packed[2 * i + 1] };
        return values;
      });
    });
    return result;
  }

  function createEngineHost(makeWorker, options) {
    const o = options || {};
    const timeoutMs = o.timeoutMs || RUN_TIMEOUT_MS;
    const moduleUrl = o.moduleUrl || MODULE_URL;
    let worker = null;
    let started = null; // promise of the start reply of the current worker
    let nextId = 1;
    const pending = new Map(); // id -> {resolve, reject}
    let queue = Promise.resolve();

    function drop(reason) {
      if (worker) {
        try { worker.terminate(); } catch (e) { /* already gone */ }
      }
      worker = null;
      started = null;
      const err = new Error(reason);
      pending.forEach((p) => p.reject(err));
      pending.clear();
    }

    function send(body) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        worker.postMessage(Object.assign({ id }, body));
      });
    }

    function ensureStarted() {
      if (started) return started;
      let w;
      try {
        w = makeWorker();
      } catch (err) {
        return Promise.reject(err);
      }
      worker = w;
      w.onmessage = (ev) => {
        const data = ev && ev.data ? ev.data : {};
        const p = pending.get(data.id);
        if (!p) return;
        pending.delete(data.id);
        if (data.ok) p.resolve(data);
        else p.reject(new Error(data.message || 'engine error'));
      };
      w.onerror = (ev) => {
        if (ev && typeof ev.preventDefault === 'function') ev.preventDefault();
        if (worker === w) drop(`engine worker failed: ${ev && ev.message ? ev.message : 'error'}`);
      };
      const s = send({ op: 'start', moduleUrl });
      started = s;
      s.catch(() => { if (started === s) drop('engine start failed'); });
      return s;
    }

    // One run at a time; each waits for the one before it to settle.
    function run(netlist) {
      const job = queue.then(() => ensureStarted().then(() => new Promise((resolve, reject) => {
        const timer = global.setTimeout(() => {
          drop('Simulation timed out after 120 s');
          reject(new Error(`Simulation timed out after ${Math.round(timeoutMs / 1000)} s`));
        }, timeoutMs);
        send({ op: 'run', netlist }).then((r) => {
          global.clearTimeout(timer);
          resolve(r);
        }, (err) => {
          global.clearTimeout(timer);
          reject(err);
        });
      })));
      queue = job.then(() => undefined, () => undefined);
      return job;
    }

    function makeProxy(initInfo) {
      let netlist = '';
      let last = { info: '', initInfo: initInfo || '', errors: [] };
      return {
        start: () => ensureStarted().then(() => undefined),
        setNetList: (text) => { netlist = String(text); },
        runSim: () => run(netlist).then((r) => {
          last = { info: r.info || '', initInfo: r.initInfo || last.initInfo, errors: r.errors || [] };
          return unpackVectors(r.result);
        }, (err) => {
          last = { info: '', initInfo: last.initInfo, errors: [message(err)] };
          throw err;
        }),
        getInfo: () => last.info,
        getInitInfo: () => last.initInfo,
        getError: () => last.errors.slice(),
      };
    }

    return {
      start: ensureStarted,
      run,
      makeProxy,
      isStarted: () => Boolean(started),
      terminate: () => drop('engine closed'),
    };
  }

  let host = null;
  let loading = null;
  let isLoaded = false;

  function browserWorker() {
    const base = global.location ? global.location.href : undefined;
    return new global.Worker(new URL(WORKER_URL, base).href, { type: 'module' });
  }

  // Every caller gets its own proxy over the one shared, started engine.
  function load() {
    if (!host) {
      const base = global.location ? global.location.href : undefined;
      host = createEngineHost(browserWorker, { moduleUrl: new URL(MODULE_URL, base).href });
    }
    const h = host;
    if (!loading) {
      loading = h.start().then((reply) => {
        isLoaded = true;
        return reply && reply.initInfo;
      }).catch((err) => {
        loading = null;
        isLoaded = false;
        throw new Error(`Failed to load simulator engine: ${message(err)}`);
      });
    }
    return loading.then((initInfo) => h.makeProxy(initInfo));
  }

  const api = { load, loaded: () => isLoaded, MODULE_URL, RUN_TIMEOUT_MS, createEngineHost, unpackVectors };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else C.eecircuit = api;
})(typeof window !== 'undefined' ? window : globalThis);
