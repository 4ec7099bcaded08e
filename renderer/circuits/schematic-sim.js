/*
 * The circuit simulation runner: C.schematicSim with injectAnalysis, buildFormatInfo, the
 * vector parsers, probe resolution, source discovery and AC stimulus, the six runs (runDcOp,
 * runTransient, runDcSweep, runAc, runNoise, runMonteCarlo), engineering quantities,
 * perturbNetlistRcl, computeSampleStats, spectrumToDb, formatSpiceTime and MODULE_VERSION.
 * The bundle, formatter and read-out members come from schematic-sim-results.js.
 *
 * Each run writes the netlist (C.schematicSpice), splices one analysis card before ".end",
 * hands it to the engine (opts.engineLoader, else C.eecircuit.load) and maps the engine's
 * vectors back to nets, components and probes. Engine-side errors come back in `errorLines`;
 * a failed run never carries vectors from an earlier one. Needs C.schematicSpice and
 * C.eecircuit at the moment of use; under node the members are exported.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const MODULE_VERSION = 'VantrelX-sim v0.35.1';
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const lower = (s) => String(s).toLowerCase();
  const api = C.schematicSim = C.schematicSim || {};

  // ---------------------------------------------------------------------------------------
  // Numbers

  function formatSpiceTime(v) {
    const n = Number(v);
    if (!Number.isFinite(n) || n <= 0) return '0';
    const m = /^(-?[\d.]+)e([+-])(\d+)$/.exec(n.toExponential(6));
    return m ? `${m[1]}e${m[2] === '-' ? '-' : ''}${Number(m[3])}` : String(n);
  }

  const QSCALES = [['MEG', 1e6], ['K', 1e3], ['', 1], ['m', 1e-3], ['u', 1e-6], ['n', 1e-9], ['p', 1e-12]];
  function formatSpiceQuantity(v) {
    const n = Number(v);
    if (n === 0) return '0';
    if (!Number.isFinite(n)) return String(n);
    const a = Math.abs(n);
    for (const [suffix, k] of QSCALES) {
      const s = a / k;
      if (s >= 1 && s < 1000) {
        let t = s.toPrecision(4);
        if (t.indexOf('.') >= 0) t = t.replace(/0+$/, '').replace(/\.$/, '');
        return `${n < 0 ? '-' : ''}${t}${suffix}`;
      }
    }
    return n.toExponential(3);
  }

  const PSUFFIX = [['MEG', 1e6], ['MIL', 25.4e-6], ['T', 1e12], ['G', 1e9], ['K', 1e3], ['M', 1e-3], ['U', 1e-6],
    ['N', 1e-9], ['P', 1e-12], ['F', 1e-15]];
  const plainNumber = (s) => (s.trim() === '' ? NaN : Number(s));
  function parseSpiceQuantity(text) {
    if (text === null || text === undefined) return NaN;
    const t = String(text).trim();
    if (!t) return NaN;
    const up = t.toUpperCase();
    for (const [suffix, k] of PSUFFIX) {
      if (up.endsWith(suffix)) {
        const n = plainNumber(t.slice(0, t.length - suffix.length));
        if (Number.isFinite(n)) return n * k;
      }
    }
    const n = plainNumber(t);
    return Number.isFinite(n) ? n : NaN;
  }

  function valueSlideText(t, low, high) {
    let u = Number(t);
    if (!Number.isFinite(u)) u = 0;
    u = Math.min(1, Math.max(0, u));
    const a = parseSpiceQuantity(low);
    const b = parseSpiceQuantity(high);
    if (!Number.isFinite(a) || !Number.isFinite(b)) return null;
    return formatSpiceQuantity(a + (b - a) * u);
  }

  function spectrumToDb(values) {
    return (values || []).map((v) => (Number(v) > 0 ? 20 * Math.log10(Number(v)) : -120));
  }

  // ---------------------------------------------------------------------------------------
  // Cards

  function listOf(items) {
    const q = items.map((x) => `"${x}"`);
    return `${q.slice(0, -1).join(', ')}, or ${q[q.length - 1]}`;
  }
  const present = (v) => v !== undefined && v !== null && v !== '';
  const fin = (v) => (present(v) ? Number(v) : NaN);

  function sweepCard(o) {
    const type = lower(o.sweepType == null || o.sweepType === '' ? 'dec' : o.sweepType);
    if (['dec', 'oct', 'lin'].indexOf(type) < 0) {
      throw new Error(`injectAnalysis: opts.sweepType must be ${listOf(['dec', 'oct', 'lin'])}, got ${o.sweepType}`);
    }
    const points = Number(o.points);
    if (!Number.isInteger(points) || points <= 0) throw new Error('injectAnalysis: opts.points must be a positive integer');
    const f0 = fin(o.fStart);
    const f1 = fin(o.fStop);
    if (!(f0 > 0)) throw new Error('injectAnalysis: opts.fStart (Hz) must be > 0');
    if (!(f1 > 0)) throw new Error('injectAnalysis: opts.fStop (Hz) must be > 0');
    if (!(f1 > f0)) throw new Error('injectAnalysis: opts.fStop must be greater than opts.fStart');
    return `${type} ${points} ${formatSpiceTime(f0)} ${formatSpiceTime(f1)}`;
  }

  function dcPart(src, a, b, step, sfx) {
    if (!Number.isFinite(a)) throw new Error(`injectAnalysis: opts.vStart${sfx} must be a finite number`);
    if (!Number.isFinite(b)) throw new Error(`injectAnalysis: opts.vStop${sfx} must be a finite number`);
    if (!(step > 0)) throw new Error(`injectAnalysis: opts.vStep${sfx} must be > 0`);
    if (a === b) throw new Error(`injectAnalysis: opts.vStop${sfx} must differ from opts.vStart${sfx}`);
    if (!(b > a)) throw new Error(`injectAnalysis: opts.vStop${sfx} must be greater than opts.vStart${sfx}`);
    return `${src} ${formatSpiceQuantity(a)} ${formatSpiceQuantity(b)} ${formatSpiceQuantity(step)}`;
  }

  function directive(kind, o) {
    if (kind === 'op') return '.op';
    if (kind === 'tran') {
      const step = fin(o.tStep);
      const stop = fin(o.tStop);
      if (!(step > 0)) throw new Error('injectAnalysis: opts.tStep (seconds) must be > 0');
      if (!(stop > 0)) throw new Error('injectAnalysis: opts.tStop (seconds) must be > 0');
      if (!(stop > step)) throw new Error('injectAnalysis: opts.tStop must be greater than opts.tStep');
      return `.tran ${formatSpiceTime(step)} ${formatSpiceTime(stop)}`;
    }
    if (kind === 'ac') return `.ac ${sweepCard(o)}`;
    if (kind === 'noise') {
      const card = sweepCard(o);
      const out = present(o.outputNode) ? lower(o.outputNode) : '';
      if (!out) throw new Error('injectAnalysis: opts.outputNode required for noise');
      const src = present(o.inputSource) ? o.inputSource : o.inputSourceRefdes;
      if (!present(src)) throw new Error('injectAnalysis: opts.inputSource required for noise');
      return `.noise v(${out}) ${String(src).toUpperCase()} ${card}`;
    }
    // dc
    const src = present(o.sourceRefdes) ? o.sourceRefdes : o.dcSourceRefdes;
    if (!present(src)) throw new Error('injectAnalysis: opts.sourceRefdes required for dc');
    const first = dcPart(String(src).toUpperCase(), fin(o.vStart), fin(o.vStop), fin(o.vStep), '');
    const second = ['source2Refdes', 'vStart2', 'vStop2', 'vStep2'].map((k) => present(o[k]));
    if (second.some(Boolean)) {
      if (!second.every(Boolean)) {
        throw new Error('injectAnalysis: secondary source requires all of source2Refdes, vStart2, vStop2, vStep2');
      }
      const src2 = String(o.source2Refdes).toUpperCase();
      const tail = dcPart(src2, fin(o.vStart2), fin(o.vStop2), fin(o.vStep2), '2');
      if (src2 === String(src).toUpperCase()) throw new Error('injectAnalysis: secondary source must differ from primary source');
      return `.dc ${first} ${tail}`;
    }
    return `.dc ${first}`;
  }

  function injectAnalysis(text, kind, opts) {
    const kinds = ['op', 'tran', 'dc', 'ac', 'noise'];
    if (kinds.indexOf(kind) < 0) throw new Error(`injectAnalysis: kind must be ${listOf(kinds)}, got ${kind}`);
    const card = directive(kind, isPlain(opts) ? opts : {});
    const lines = String(text == null ? '' : text).replace(/\s+$/, '').split(/\r?\n/);
    let at = -1;
    for (let i = lines.length - 1; i >= 0; i -= 1) {
      const t = lines[i].trim();
      if (!t || t[0] === '*') continue;
      if (lower(t) === '.end') at = i;
      break;
    }
    if (at < 0) throw new Error('injectAnalysis: input has no trailing .end line');
    lines.splice(at, 0, '', `* --- Analysis (injected by ${MODULE_VERSION}) ---`, card);
    return `${lines.join('\n')}\n`;
  }

  const V_LINE = /^\s*([Vv]\S*)\s/;
  function listVoltageSourceRefdes(text) {
    const out = [];
    String(text || '').split(/\r?\n/).forEach((line) => {
      if (/^\s*\*/.test(line)) return;
      const m = V_LINE.exec(line);
      if (!m || /^V_BIND_/i.test(m[1])) return;
      const name = m[1].toUpperCase();
      if (out.indexOf(name) < 0) out.push(name);
    });
    return out;
  }

  function injectAcStimulus(text, refdes, magnitude) {
    if (!present(refdes) || !String(refdes).trim()) throw new Error('injectAcStimulus: refdes required');
    const want = String(refdes).trim().toUpperCase();
    const mag = Number(magnitude) > 0 ? Number(magnitude) : 1;
    const src = String(text == null ? '' : text);
    const lines = src.split('\n');
    const i = lines.findIndex((line) => {
      if (/^\s*\*/.test(line)) return false;
      const m = V_LINE.exec(line);
      return Boolean(m) && !/^V_BIND_/i.test(m[1]) && m[1].toUpperCase() === want;
    });
    if (i < 0) throw new Error(`injectAcStimulus: no voltage source line found for refdes ${refdes}`);
    if (!/(^|\s)AC(\s|$)/i.test(lines[i])) lines[i] = `${lines[i].trim()} AC ${mag}`;
    return lines.join('\n');
  }

  // ---------------------------------------------------------------------------------------
  // Mapping

  function buildFormatInfo(itemData, opts) {
    const spice = C.schematicSpice;
    if (!spice || typeof spice.formatSpiceNetlist !== 'function') throw new Error('schematicSpice.formatSpiceNetlist not loaded');
    const o = isPlain(opts) ? opts : {};
    const maps = spice.formatSpiceNetlist(itemData, {
      boundPins: o.boundPins, timestamp: o.timestamp, returnMaps: true, nets: o.nets, partsLibrary: o.partsLibrary,
    });
    if (!isPlain(maps) || typeof maps.text !== 'string') throw new Error('formatSpiceNetlist did not return a maps object');
    const netByEmittedName = {};
    (maps.nets || []).forEach((net) => {
      const p = net && Array.isArray(net.pins) ? net.pins[0] : null;
      const name = p ? maps.netNameByPinKey[`${p.componentId}:${p.pinName}`] : null;
      if (name && !Object.prototype.hasOwnProperty.call(netByEmittedName, lower(name))) netByEmittedName[lower(name)] = net;
    });
    const refdesToCompId = {};
    Object.keys(maps.refdesByCompId).forEach((id) => { refdesToCompId[lower(maps.refdesByCompId[id])] = id; });
    return Object.assign({}, maps, { netByEmittedName, refdesToCompId });
  }

  function probeKey(probe) {
    if (!isPlain(probe)) return '';
    if (probe.kind === 'net' && probe.netId) return `net:${probe.netId}`;
    if (probe.kind === 'pin' && probe.componentId && probe.pinName) return `pin:${probe.componentId}:${probe.pinName}`;
    return '';
  }

  function resolveProbeKey(probe, fi) {
    if (!isPlain(probe) || !fi) return null;
    let key = null;
    if (probe.kind === 'net') {
      const net = (fi.nets || []).find((n) => n && n.id === probe.netId);
      const p = net && net.pins && net.pins[0];
      key = p ? `${p.componentId}:${p.pinName}` : null;
    } else if (probe.kind === 'pin') key = `${probe.componentId}:${probe.pinName}`;
    const node = key ? fi.netNameByPinKey[key] : null;
    return node && node !== '0' ? lower(node) : null;
  }

  // The engine answers the "constants" plot when a run failed before writing its own.
  function entriesOf(result) {
    if (!isPlain(result) || !Array.isArray(result.data)) return [];
    if (/Plotname:\s*constants/i.test(String(result.header || ''))) return [];
    return result.data.filter((d) => isPlain(d) && typeof d.name === 'string'
      && (d.realRows || partsOf(d) !== null || Array.isArray(d.values) || ArrayBuffer.isView(d.values)));
  }
  // A complex vector the engine loader has not yet made into points: its real and imaginary
  // parts side by side, read without making them.
  const partsOf = (d) => (d.complexParts instanceof Float64Array ? d.complexParts : null);
  const realOf = (v) => (isPlain(v) ? Number(v.real) : Number(v));
  // A list of plain numbers (NaN where not finite) from the engine's values; typed arrays and
  // a real vector still in the worker's chunks of points (the loader's `realRows`) are read
  // straight, without a conversion a value.
  const toVec = (values) => {
    const out = new Array(values.length);
    if (values instanceof Float64Array) {
      for (let i = 0; i < values.length; i += 1) {
        const n = values[i];
        out[i] = n - n === 0 ? n : NaN;
      }
      return out;
    }
    for (let i = 0; i < values.length; i += 1) {
      const n = realOf(values[i]);
      out[i] = Number.isFinite(n) ? n : NaN;
    }
    return out;
  };
  function rowsVec(source) {
    const out = source.copyTo(new Array(source.length));
    for (let i = 0; i < out.length; i += 1) {
      const n = out[i];
      if (n - n !== 0) out[i] = NaN;
    }
    return out;
  }
  const vecOf = (d) => (d.realRows ? rowsVec(d.realRows) : toVec(d.values));

  // The node and branch maps convert each vector on its first read: a sheet paints one value
  // of most nets and the whole of only the probed ones. vectorLength and vectorValueAt read a
  // vector still waiting without converting it.
  const waiting = new WeakMap(); // map -> Map(key -> engine entry)
  function lazyVector(map, key, d) {
    let pending = waiting.get(map);
    if (!pending) waiting.set(map, pending = new Map());
    pending.set(key, d);
    const settle = (value) => {
      pending.delete(key);
      Object.defineProperty(map, key, { value, writable: true, enumerable: true, configurable: true });
      return value;
    };
    Object.defineProperty(map, key, { enumerable: true, configurable: true, get: () => settle(vecOf(d)), set: settle });
  }
  const waitingEntry = (map, key) => {
    const pending = map ? waiting.get(map) : null;
    return pending ? pending.get(key) || null : null;
  };
  function entryLength(d) {
    if (d.realRows) return d.realRows.length;
    const parts = partsOf(d);
    return parts ? parts.length / 2 : d.values.length;
  }
  function vectorLength(map, key) {
    const d = waitingEntry(map, key);
    if (d) return entryLength(d);
    const v = isPlain(map) ? map[key] : null;
    return Array.isArray(v) ? v.length : 0;
  }
  // The value at i (the last one past the end), as the converted vector would hold it;
  // undefined where there is no such vector or it is empty.
  function vectorValueAt(map, key, i) {
    const d = waitingEntry(map, key);
    if (!d) {
      const vec = isPlain(map) ? map[key] : null;
      return vec && vec.length ? vec[Math.min(vec.length - 1, i)] : undefined;
    }
    const length = entryLength(d);
    if (!length) return undefined;
    const at = Math.min(length - 1, i);
    let n;
    if (d.realRows) n = d.realRows.at(at);
    else {
      const parts = partsOf(d);
      n = parts ? parts[2 * at] : realOf(d.values[at]);
    }
    return Number.isFinite(n) ? n : NaN;
  }
  const nodeOf = (name) => { const m = /^v\((.*)\)$/i.exec(name); return m ? lower(m[1]) : null; };
  const branchOf = (name) => { const m = /^i\((.*)\)$/i.exec(name); return m ? lower(m[1]) : null; };

  function parseScalarsForDcOp(result, fi) {
    const nodeVolts = {};
    const branchCurrents = {};
    const netVolts = {};
    const componentCurrents = {};
    const rawByName = {};
    entriesOf(result).forEach((d) => {
      const v = realOf(d.values[0]);
      if (!Number.isFinite(v)) return;
      rawByName[d.name] = v;
      const node = nodeOf(d.name);
      const br = branchOf(d.name);
      if (node !== null) {
        nodeVolts[node] = v;
        const net = fi && fi.netByEmittedName ? fi.netByEmittedName[node] : null;
        if (net) {
          const emitted = fi.netNameByPinKey[`${net.pins[0].componentId}:${net.pins[0].pinName}`];
          const rec = { volts: v, emittedName: emitted };
          if (net.labelTexts && net.labelTexts[0]) rec.labelText = net.labelTexts[0];
          netVolts[net.id] = rec;
        }
      } else if (br !== null) {
        branchCurrents[br] = v;
        const id = fi && fi.refdesToCompId ? fi.refdesToCompId[br] : null;
        if (id) componentCurrents[id] = v;
      }
    });
    return { nodeVolts, branchCurrents, netVolts, componentCurrents, rawByName };
  }

  function sweepVector(entries, name) {
    const hit = entries.find((d) => lower(d.name) === name || lower(d.type || '') === name) || entries[0];
    if (!hit) return [];
    const parts = partsOf(hit);
    if (!parts) return vecOf(hit);
    const out = new Array(parts.length / 2);
    for (let i = 0; i < out.length; i += 1) out[i] = Number.isFinite(parts[2 * i]) ? parts[2 * i] : NaN;
    return out;
  }

  function vectorMaps(entries) {
    const nodeVectors = {};
    const branchVectors = {};
    entries.forEach((d) => {
      const node = nodeOf(d.name);
      const br = branchOf(d.name);
      if (node !== null) lazyVector(nodeVectors, node, d);
      else if (br !== null) lazyVector(branchVectors, br, d);
    });
    return { nodeVectors, branchVectors };
  }

  function realTraces(nodeVectors, fi, probes) {
    const traces = [];
    const missing = [];
    (Array.isArray(probes) ? probes : []).forEach((p) => {
      const node = resolveProbeKey(p, fi);
      if (!node || !nodeVectors[node]) {
        missing.push(clone(p));
        return;
      }
      traces.push({ probeKey: probeKey(p), nodeName: node, values: nodeVectors[node], source: clone(p) });
    });
    return { traces, missing };
  }

  function parseVectorsForTransient(result, fi, probes) {
    const entries = entriesOf(result);
    const time = sweepVector(entries, 'time');
    const maps = vectorMaps(entries);
    return Object.assign({ time }, maps, realTraces(maps.nodeVectors, fi, probes), { probes: clone(probes || []) });
  }

  function parseVectorsForDcSweep(result, fi, probes, opts) {
    const o = isPlain(opts) ? opts : {};
    const entries = entriesOf(result);
    const sweep = sweepVector(entries, 'time');
    const maps = vectorMaps(entries);
    const base = realTraces(maps.nodeVectors, fi, probes);
    const out = Object.assign({ sweep }, maps, base, { probes: clone(probes || []), nested: false });
    const hasSecond = present(o.source2Refdes);
    if (!hasSecond || sweep.length <= 1) return out;
    const start2 = Number(o.vStart2);
    const stop2 = Number(o.vStop2);
    const step2 = Number(o.vStep2);
    const outer = Math.max(1, Math.round((stop2 - start2) / step2) + 1);
    const inner = Math.max(1, Math.floor(sweep.length / outer));
    if (inner * outer !== sweep.length || outer <= 1) return out;
    const outerSweep = [];
    for (let i = 0; i < outer; i += 1) outerSweep.push(i === outer - 1 ? stop2 : start2 + i * step2);
    const src2 = String(o.source2Refdes).toUpperCase();
    const fv = typeof api.formatVolts === 'function' ? api.formatVolts : (v) => `${v} V`;
    const traces = [];
    base.traces.forEach((t) => {
      for (let i = 0; i < outer; i += 1) {
        const values = [];
        for (let j = 0; j < inner; j += 1) {
          const v = t.values[i * inner + j];
          values.push(v === undefined ? NaN : v);
        }
        const name = (t.source && t.source.label) || t.nodeName;
        traces.push(Object.assign({}, t, {
          values, outerIndex: i, outerValue: outerSweep[i], source2Refdes: src2, label: `${name} @ ${src2}=${fv(outerSweep[i])}`,
        }));
      }
    });
    return Object.assign(out, {
      nested: true, sweep: sweep.slice(0, inner), traces, source2Refdes: src2, vStart2: start2, vStop2: stop2, vStep2: step2,
      outerSweep, innerLen: inner, outerSteps: outer,
    });
  }

  function parseVectorsForAc(result, fi, probes) {
    const entries = entriesOf(result);
    const frequency = sweepVector(entries, 'frequency');
    const nodeComplex = {};
    entries.forEach((d) => {
      const key = nodeOf(d.name) !== null ? nodeOf(d.name) : branchOf(d.name);
      if (key === null) return;
      const parts = partsOf(d);
      if (parts) {
        const list = new Array(parts.length / 2);
        for (let i = 0; i < list.length; i += 1) {
          const re = parts[2 * i];
          const im = parts[2 * i + 1];
          list[i] = { real: Number.isFinite(re) ? re : 0, img: Number.isFinite(im) ? im : 0 };
        }
        nodeComplex[key] = list;
        return;
      }
      nodeComplex[key] = d.values.map((v) => {
        const re = isPlain(v) ? Number(v.real) : Number(v);
        const im = isPlain(v) ? Number(v.img) : 0;
        return { real: Number.isFinite(re) ? re : 0, img: Number.isFinite(im) ? im : 0 };
      });
    });
    const traces = [];
    const missing = [];
    (Array.isArray(probes) ? probes : []).forEach((p) => {
      const node = resolveProbeKey(p, fi);
      const list = node ? nodeComplex[node] : null;
      if (!list) {
        missing.push(clone(p));
        return;
      }
      traces.push({
        probeKey: probeKey(p), nodeName: node, source: clone(p),
        magDb: list.map((c) => { const m = Math.hypot(c.real, c.img); return m > 0 ? 20 * Math.log10(m) : -120; }),
        phaseDeg: list.map((c) => Math.atan2(c.img, c.real) * 180 / Math.PI),
      });
    });
    return { frequency, nodeComplex, traces, missing, probes: clone(probes || []) };
  }

  function parseVectorsForNoise(result) {
    const entries = entriesOf(result);
    const find = (k) => entries.find((d) => lower(d.name).indexOf(k) >= 0);
    const vec = (d) => (d ? toVec(d.values) : null);
    const first = (d) => { const v = d ? realOf(d.values[0]) : NaN; return Number.isFinite(v) ? v : null; };
    const onoise = vec(find('onoise_spectrum'));
    const freqEntry = entries.find((d) => lower(d.name) === 'frequency' || lower(d.type || '') === 'frequency');
    return {
      frequency: freqEntry ? toVec(freqEntry.values) : (onoise && entries[0] ? toVec(entries[0].values) : []),
      onoiseSpectrum: onoise,
      inoiseSpectrum: vec(find('inoise_spectrum')),
      onoiseDb: onoise ? spectrumToDb(onoise) : [],
      onoiseTotal: first(find('onoise_total')),
      inoiseTotal: first(find('inoise_total')),
    };
  }

  // ---------------------------------------------------------------------------------------
  // The engine

  function guarded(fn, engine, def) {
    try {
      return typeof fn === 'function' ? fn.call(engine) : def;
    } catch (e) {
      return def;
    }
  }

  async function engineRun(opts, netlist) {
    const loader = typeof opts.engineLoader === 'function' ? opts.engineLoader
      : (C.eecircuit && typeof C.eecircuit.load === 'function' ? () => C.eecircuit.load() : null);
    if (!loader) throw new Error('Simulator engine loader not available (C.eecircuit.load missing)');
    const engine = await loader();
    if (!engine || typeof engine.setNetList !== 'function' || typeof engine.runSim !== 'function') {
      throw new Error('Simulator engine returned an unusable object');
    }
    engine.setNetList(netlist);
    const result = await engine.runSim();
    const info = guarded(engine.getInfo, engine, '');
    const initInfo = guarded(engine.getInitInfo, engine, '');
    const errors = guarded(engine.getError, engine, []);
    return {
      result, infoText: typeof info === 'string' ? info : '', initInfoText: typeof initInfo === 'string' ? initInfo : '',
      errorLines: Array.isArray(errors) ? errors.map(String) : [],
    };
  }

  const now = () => (global.performance && typeof global.performance.now === 'function' ? global.performance.now() : Date.now());
  const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : (present(v) && Number.isFinite(Number(v)) ? Number(v) : d));

  async function runOnce(itemData, opts, kind, card, extraText) {
    const t0 = now();
    const fi = buildFormatInfo(itemData, opts);
    let text = fi.text;
    if (extraText) text = extraText(text);
    const netlistText = injectAnalysis(text, kind, card);
    const r = await engineRun(opts, netlistText);
    return { fi, netlistText, r, t0 };
  }

  function finish(bundle, run, extra) {
    return Object.assign(bundle, {
      formatInfo: run.fi, infoText: run.r.infoText, initInfoText: run.r.initInfoText, errorLines: run.r.errorLines,
      warnings: [], elapsedMs: Math.round(now() - run.t0), netlistText: run.netlistText, rawResult: run.r.result,
    }, extra || {});
  }

  const optsOf = (o) => (isPlain(o) ? o : {});

  async function runDcOp(itemData, opts) {
    const o = optsOf(opts);
    const run = await runOnce(itemData, o, 'op', {});
    return finish(Object.assign({ analysis: 'op' }, parseScalarsForDcOp(run.r.result, run.fi)), run);
  }

  function tranTimes(o) {
    const tStop = num(o.tStop, NaN) > 0 ? num(o.tStop) : 1e-3;
    const tStep = num(o.tStep, NaN) > 0 ? num(o.tStep) : 1e-6;
    return { tStep, tStop };
  }

  async function runTransient(itemData, opts) {
    const o = optsOf(opts);
    const { tStep, tStop } = tranTimes(o);
    if (!(tStop > tStep)) throw new Error(`runTransient: tStop (${tStop} s) must be greater than tStep (${tStep} s)`);
    const run = await runOnce(itemData, o, 'tran', { tStep, tStop });
    const parsed = parseVectorsForTransient(run.r.result, run.fi, o.probes || []);
    return finish(Object.assign({ analysis: 'tran', tStep, tStop }, parsed), run);
  }

  function firstSource(itemData, o, msg) {
    const fi = buildFormatInfo(itemData, o);
    const list = listVoltageSourceRefdes(fi.text);
    if (!list.length) throw new Error(msg);
    return list[0];
  }

  async function runDcSweep(itemData, opts) {
    const o = optsOf(opts);
    const vStart = num(o.vStart, 0);
    const vStop = num(o.vStop, 5);
    const vStep = num(o.vStep, 0.5);
    if (!(vStop > vStart)) throw new Error(`runDcSweep: vStop (${vStop} V) must be greater than vStart (${vStart} V)`);
    let src = present(o.sourceRefdes) ? o.sourceRefdes : o.dcSourceRefdes;
    if (!present(src)) src = firstSource(itemData, o, 'runDcSweep: no independent voltage source (V*) found in netlist; add a VCC source');
    const card = { sourceRefdes: src, vStart, vStop, vStep, source2Refdes: o.source2Refdes, vStart2: o.vStart2, vStop2: o.vStop2, vStep2: o.vStep2 };
    const run = await runOnce(itemData, o, 'dc', card);
    const parsed = parseVectorsForDcSweep(run.r.result, run.fi, o.probes || [], card);
    return finish(Object.assign({ analysis: 'dcsweep', sourceRefdes: String(src).toUpperCase(), vStart, vStop, vStep }, parsed), run);
  }

  function sweepOpts(o, fStartDef) {
    return {
      sweepType: present(o.sweepType) ? o.sweepType : 'dec', points: present(o.points) ? Number(o.points) : 10,
      fStart: num(o.fStart, fStartDef), fStop: num(o.fStop, 1e6),
    };
  }

  async function runAc(itemData, opts) {
    const o = optsOf(opts);
    const s = sweepOpts(o, 1);
    if (!(s.fStop > s.fStart)) throw new Error(`runAc: fStop (${s.fStop} Hz) must be greater than fStart (${s.fStart} Hz)`);
    const mag = Number(o.acMagnitude) > 0 ? Number(o.acMagnitude) : 1;
    let src = o.acSourceRefdes;
    if (!present(src)) src = firstSource(itemData, o, 'runAc: no independent voltage source (V*) found in netlist; add a VCC source');
    const run = await runOnce(itemData, o, 'ac', s, (text) => injectAcStimulus(text, src, mag));
    const parsed = parseVectorsForAc(run.r.result, run.fi, o.probes || []);
    return finish(Object.assign({ analysis: 'ac' }, s, { acSourceRefdes: String(src).toUpperCase(), acMagnitude: mag }, parsed), run);
  }

  async function runNoise(itemData, opts) {
    const o = optsOf(opts);
    const s = sweepOpts(o, 10);
    if (!(s.fStop > s.fStart)) throw new Error(`runNoise: fStop (${s.fStop} Hz) must be greater than fStart (${s.fStart} Hz)`);
    const t0 = now();
    const fi = buildFormatInfo(itemData, o);
    let src = o.inputSourceRefdes;
    if (!present(src)) {
      const list = listVoltageSourceRefdes(fi.text);
      if (!list.length) throw new Error('runNoise: no independent voltage source (V*) found; add a VCC source');
      src = list[0];
    }
    const probes = Array.isArray(o.probes) ? o.probes : [];
    if (!probes.length) throw new Error('runNoise: at least one probe is required');
    const traces = [];
    const missing = [];
    const netlistTexts = [];
    let errorLines = [];
    let frequency = [];
    let infoText = '';
    let initInfoText = '';
    // ngspice refuses a noise input source without an AC value; a unit stimulus leaves the
    // spectra as they are.
    let stimulated = null;
    try {
      stimulated = injectAcStimulus(fi.text, src, 1);
    } catch (e) {
      stimulated = null;
    }
    for (const p of probes) {
      const node = resolveProbeKey(p, fi);
      if (!node || stimulated === null) { missing.push(clone(p)); continue; }
      let text;
      try {
        text = injectAnalysis(stimulated, 'noise', Object.assign({}, s, { outputNode: node, inputSource: src }));
      } catch (e) {
        missing.push(clone(p));
        continue;
      }
      netlistTexts.push(text);
      const r = await engineRun(o, text);
      errorLines = errorLines.concat(r.errorLines);
      infoText = r.infoText;
      initInfoText = r.initInfoText || initInfoText;
      const n = parseVectorsForNoise(r.result);
      if (!n.onoiseSpectrum) { missing.push(clone(p)); continue; }
      if (n.frequency.length) frequency = n.frequency;
      traces.push({ probeKey: probeKey(p), nodeName: node, onoiseSpectrum: n.onoiseSpectrum, inoiseSpectrum: n.inoiseSpectrum,
        onoiseDb: n.onoiseDb, onoiseTotal: n.onoiseTotal, inoiseTotal: n.inoiseTotal, source: clone(p) });
    }
    return Object.assign({ analysis: 'noise' }, s, {
      inputSourceRefdes: String(src).toUpperCase(), frequency, traces, missing, probes: clone(probes), netlistTexts,
      formatInfo: fi, infoText, initInfoText, errorLines, warnings: [], elapsedMs: Math.round(now() - t0),
    });
  }

  // ---------------------------------------------------------------------------------------
  // Monte Carlo

  function mulberry32(seed) {
    let n = Number(seed);
    let a = (!Number.isFinite(n) || n === 0) ? 1 : n >>> 0;
    if (a === 0) a = 1;
    return function next() {
      a = (a + 0x6D2B79F5) | 0;
      let t = Math.imul(a ^ (a >>> 15), 1 | a);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  const RCL_LINE = /^\s*([RrCcLl]\S*)\s+(\S+)\s+(\S+)\s+(\S+)\s*$/;
  function perturbNetlistRcl(text, tolerancePct, rng) {
    const tol = Number(tolerancePct) || 0;
    const draw = typeof rng === 'function' ? rng : Math.random;
    return String(text).split('\n').map((line) => {
      const m = RCL_LINE.exec(line);
      if (!m) return line;
      const v = parseSpiceQuantity(m[4]);
      if (!(v > 0)) return line;
      const r = draw();
      const nv = v * (1 + (2 * r - 1) * tol / 100);
      return [m[1], m[2], m[3], nv > 0 ? formatSpiceQuantity(nv) : m[4]].join(' ');
    }).join('\n');
  }

  function computeSampleStats(samples) {
    const xs = (samples || []).filter((v) => typeof v === 'number' && Number.isFinite(v));
    if (!xs.length) return { mean: NaN, std: NaN, min: NaN, max: NaN };
    const mean = xs.reduce((a, b) => a + b, 0) / xs.length;
    const variance = Math.max(0, xs.reduce((a, b) => a + (b - mean) * (b - mean), 0) / xs.length);
    return { mean, std: Math.sqrt(variance), min: Math.min.apply(null, xs), max: Math.max.apply(null, xs) };
  }

  async function runMonteCarlo(itemData, opts) {
    const o = optsOf(opts);
    const runs = Math.min(500, Math.max(2, Math.floor(num(o.runs, 50))));
    const tolerancePct = Math.max(0, num(o.tolerancePct, 0) || 5);
    const seed = num(o.seed, 1);
    const mcKind = o.mcKind === 'tran' ? 'tran' : 'op';
    const times = tranTimes(o);
    if (mcKind === 'tran' && !(times.tStop > times.tStep)) throw new Error('runMonteCarlo: tStop must be greater than tStep for transient MC');
    const probes = Array.isArray(o.probes) ? o.probes : [];
    if (!probes.length) throw new Error('runMonteCarlo: at least one probe is required');
    const t0 = now();
    const fi = buildFormatInfo(itemData, o);
    const nodes = probes.map((p) => resolveProbeKey(p, fi));
    if (!nodes.some(Boolean)) throw new Error('runMonteCarlo: no probes resolved to simulatable nodes');
    const samples = probes.map(() => []);
    const netlistTexts = [];
    let errorLines = [];
    let failed = 0;
    let infoText = '';
    let initInfoText = '';
    for (let i = 0; i < runs; i += 1) {
      const rng = mulberry32(seed + 7919 * i);
      const text = injectAnalysis(perturbNetlistRcl(fi.text, tolerancePct, rng), mcKind, mcKind === 'tran' ? times : {});
      if (i === 0) netlistTexts.push(text);
      let ok = true;
      try {
        const r = await engineRun(o, text);
        errorLines = errorLines.concat(r.errorLines);
        infoText = r.infoText;
        initInfoText = r.initInfoText || initInfoText;
        const entries = entriesOf(r.result);
        const byNode = {};
        entries.forEach((d) => {
          const n = nodeOf(d.name);
          if (n !== null) byNode[n] = d.values;
        });
        nodes.forEach((n, k) => {
          const vals = n ? byNode[n] : null;
          const v = vals && vals.length ? realOf(mcKind === 'op' ? vals[0] : vals[vals.length - 1]) : NaN;
          if (!Number.isFinite(v)) ok = false;
          samples[k].push(Number.isFinite(v) ? v : NaN);
        });
      } catch (err) {
        ok = false;
        errorLines.push(String(err && err.message ? err.message : err));
        samples.forEach((s) => s.push(NaN));
      }
      if (!ok) failed += 1;
    }
    const traces = [];
    const missing = [];
    probes.forEach((p, k) => {
      if (!nodes[k]) { missing.push(clone(p)); return; }
      traces.push(Object.assign({ probeKey: probeKey(p), nodeName: nodes[k], samples: samples[k] },
        computeSampleStats(samples[k]), { source: clone(p) }));
    });
    const bundle = {
      analysis: 'mc', mcKind, runs, completedRuns: runs - failed, tolerancePct, seed, traces, missing, probes: clone(probes),
      netlistTexts, formatInfo: fi, infoText, initInfoText, errorLines,
      warnings: failed ? [`${failed} run(s) failed to converge or resolve`] : [], elapsedMs: Math.round(now() - t0),
    };
    if (mcKind === 'tran') Object.assign(bundle, times);
    return bundle;
  }

  Object.assign(api, {
    injectAnalysis, buildFormatInfo, parseScalarsForDcOp, parseVectorsForTransient, parseVectorsForDcSweep,
    parseVectorsForAc, parseVectorsForNoise, resolveProbeKey, probeKey, listVoltageSourceRefdes, injectAcStimulus,
    runDcOp, runTransient, runDcSweep, runAc, runNoise, runMonteCarlo, spectrumToDb, parseSpiceQuantity,
    formatSpiceQuantity, valueSlideText, perturbNetlistRcl, computeSampleStats, formatSpiceTime, mulberry32,
    vectorLength, vectorValueAt, MODULE_VERSION,
  });
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
