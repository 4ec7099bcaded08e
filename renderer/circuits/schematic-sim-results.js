/*
 * Simulation result bundles and read-outs, on C.schematicSim: serializeResultBundle and
 * deserializeResultBundle (plain JSON forms of the six bundle kinds, formatInfo rebuilt lazily
 * from the item's scene), estimateResultBytes, the unit formatters (formatVolts, formatAmps,
 * formatSeconds, formatHz, formatDb, formatDegrees) and the part read-out of a resistor,
 * capacitor, inductor or source at one sample (partReadoutAtSample and its helpers).
 * Derivatives and integrals use each sample's own time step (ngspice's steps vary).
 * Needs schematic-sim.js (buildFormatInfo, parseSpiceQuantity) and C.schematicSpice at the
 * moment of use; under node the members are exported.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;
  const api = C.schematicSim = C.schematicSim || {};

  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const DASH = '\u2014';
  const KINDS = ['op', 'tran', 'dcsweep', 'ac', 'noise', 'mc'];

  // ---------------------------------------------------------------------------------------
  // Formatters

  const trim = (s) => (s.indexOf('.') >= 0 ? s.replace(/0+$/, '').replace(/\.$/, '') : s);
  function scaled(v, ranges, unit, zeroText) {
    if (v === null || v === undefined) return DASH;
    const n = Number(v);
    if (typeof v === 'boolean' || !Number.isFinite(n)) return DASH;
    if (zeroText !== undefined && n === 0) return zeroText;
    const a = Math.abs(n);
    for (const [min, suffix, decimals] of ranges) {
      if (a >= min) return `${trim((n / min).toFixed(decimals))} ${suffix}`;
    }
    return `${n.toExponential(2)} ${unit}`;
  }
  const formatVolts = (v) => scaled(v, [[1000, 'kV', 3], [1, 'V', 3], [1e-3, 'mV', 2], [1e-6, 'uV', 1], [1e-9, 'nV', 1]], 'V');
  const formatAmps = (v) => scaled(v, [[1, 'A', 3], [1e-3, 'mA', 2], [1e-6, 'uA', 1], [1e-9, 'nA', 1]], 'A');
  const formatSeconds = (v) => scaled(v, [[1, 's', 3], [1e-3, 'ms', 2], [1e-6, 'us', 2], [1e-9, 'ns', 1], [1e-12, 'ps', 1]], 's', '0');
  const formatHz = (v) => scaled(v, [[1e9, 'GHz', 2], [1e6, 'MHz', 2], [1e3, 'kHz', 2], [1, 'Hz', 2], [1e-3, 'mHz', 1]], 'Hz', '0');
  const formatWatts = (v) => scaled(v, [[1, 'W', 3], [1e-3, 'mW', 2], [1e-6, 'uW', 1]], 'W');
  const formatCoulombs = (v) => scaled(v, [[1, 'C', 3], [1e-3, 'mC', 2], [1e-6, 'uC', 1], [1e-9, 'nC', 1]], 'C');
  function formatDb(v) {
    if (v === null || v === undefined || !Number.isFinite(Number(v))) return DASH;
    return `${trim(Number(v).toFixed(1))} dB`;
  }
  function formatDegrees(v) {
    if (v === null || v === undefined || !Number.isFinite(Number(v))) return DASH;
    return `${Number(v).toFixed(0)}\u00b0`;
  }

  // ---------------------------------------------------------------------------------------
  // Plain forms

  const numList = (a) => (Array.isArray(a) ? a.map((v) => (typeof v === 'number' && Number.isFinite(v) ? v : null)) : []);
  const vecBack = (a) => (Array.isArray(a) ? a.map((v) => (v === null || v === undefined ? NaN : Number(v))) : []);
  const pairs = (m) => (isPlain(m) ? Object.keys(m).map((k) => [k, typeof m[k] === 'number' && Number.isFinite(m[k]) ? m[k] : null]) : []);
  const pairsBack = (l) => {
    const out = {};
    (Array.isArray(l) ? l : []).forEach((p) => {
      if (Array.isArray(p)) out[String(p[0])] = p[1] === null || p[1] === undefined ? NaN : Number(p[1]);
    });
    return out;
  };
  const vecPairs = (m) => (isPlain(m) ? Object.keys(m).map((k) => [k, numList(m[k])]) : []);
  const vecPairsBack = (l) => {
    const out = {};
    (Array.isArray(l) ? l : []).forEach((p) => { if (Array.isArray(p)) out[String(p[0])] = vecBack(p[1]); });
    return out;
  };
  const texts = (b) => ({
    netlistText: typeof b.netlistText === 'string' ? b.netlistText : '',
    infoText: typeof b.infoText === 'string' ? b.infoText : '',
    initInfoText: typeof b.initInfoText === 'string' ? b.initInfoText : '',
    errorLines: Array.isArray(b.errorLines) ? b.errorLines.map(String) : [],
    warnings: Array.isArray(b.warnings) ? b.warnings.map(String) : [],
    elapsedMs: typeof b.elapsedMs === 'number' && Number.isFinite(b.elapsedMs) ? b.elapsedMs : 0,
  });
  const or = (v, d) => (typeof v === 'number' && Number.isFinite(v) && v !== 0 ? v : d);
  const finiteOrNull = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const common = (b) => ({ missing: clone(b.missing || []), probes: clone(b.probes || []) });

  function serializeResultBundle(bundle, kind) {
    if (!isPlain(bundle)) return null;
    const k = kind || bundle.analysis;
    if (KINDS.indexOf(k) < 0) return null;
    const b = bundle;
    const base = Object.assign({ kind: k }, texts(b));
    const lineTraces = (ts) => (ts || []).map((t) => {
      const o = { probeKey: t.probeKey, nodeName: t.nodeName, source: clone(t.source) };
      ['outerIndex', 'outerValue', 'label', 'source2Refdes'].forEach((f) => { if (t[f] !== undefined) o[f] = clone(t[f]); });
      return o;
    });
    if (k === 'op') {
      return Object.assign(base, {
        nodeVolts: pairs(b.nodeVolts), branchCurrents: pairs(b.branchCurrents),
        netVolts: isPlain(b.netVolts) ? Object.keys(b.netVolts).map((id) => {
          const r = b.netVolts[id] || {};
          const row = [id, finiteOrNull(r.volts), r.emittedName];
          if (r.labelText !== undefined) row.push(r.labelText);
          return row;
        }) : [],
        componentCurrents: pairs(b.componentCurrents), rawByName: pairs(b.rawByName),
      });
    }
    if (k === 'tran') {
      return Object.assign(base, {
        tStep: or(b.tStep, 1e-6), tStop: or(b.tStop, 1e-3), time: numList(b.time || b.sweep),
        nodeVectors: vecPairs(b.nodeVectors), branchVectors: vecPairs(b.branchVectors), traces: lineTraces(b.traces),
      }, common(b));
    }
    if (k === 'dcsweep') {
      const o = Object.assign(base, {
        sourceRefdes: b.sourceRefdes || '', vStart: finiteOrNull(b.vStart) || 0, vStop: finiteOrNull(b.vStop) || 0,
        vStep: or(b.vStep, 0), sweep: numList(b.sweep), nodeVectors: vecPairs(b.nodeVectors),
        branchVectors: vecPairs(b.branchVectors), traces: lineTraces(b.traces),
      }, common(b));
      if (b.nested) {
        // The stored sweep is the full vector's first chunk; node vectors hold every step.
        Object.assign(o, {
          nested: true, source2Refdes: b.source2Refdes, vStart2: b.vStart2, vStop2: b.vStop2, vStep2: b.vStep2,
          outerSweep: numList(b.outerSweep), innerLen: b.innerLen, outerSteps: b.outerSteps,
        });
      }
      return o;
    }
    if (k === 'ac') {
      return Object.assign(base, {
        sweepType: b.sweepType || 'dec', points: or(b.points, 10), fStart: or(b.fStart, 1), fStop: or(b.fStop, 1e6),
        acSourceRefdes: b.acSourceRefdes || '', acMagnitude: or(b.acMagnitude, 1), frequency: numList(b.frequency),
        nodeComplex: isPlain(b.nodeComplex) ? Object.keys(b.nodeComplex).map((key) => [key, (b.nodeComplex[key] || [])
          .map((c) => [isPlain(c) && Number.isFinite(c.real) ? c.real : 0, isPlain(c) && Number.isFinite(c.img) ? c.img : 0])]) : [],
        traces: (b.traces || []).map((t) => ({ probeKey: t.probeKey, nodeName: t.nodeName, magDb: numList(t.magDb),
          phaseDeg: numList(t.phaseDeg), source: clone(t.source) })),
      }, common(b));
    }
    if (k === 'noise') {
      return Object.assign(base, {
        sweepType: b.sweepType || 'dec', points: or(b.points, 10), fStart: or(b.fStart, 10), fStop: or(b.fStop, 1e6),
        inputSourceRefdes: b.inputSourceRefdes || '', frequency: numList(b.frequency),
        traces: (b.traces || []).map((t) => ({ probeKey: t.probeKey, nodeName: t.nodeName,
          onoiseSpectrum: t.onoiseSpectrum ? numList(t.onoiseSpectrum) : null,
          inoiseSpectrum: t.inoiseSpectrum ? numList(t.inoiseSpectrum) : null, onoiseDb: numList(t.onoiseDb),
          onoiseTotal: finiteOrNull(t.onoiseTotal), inoiseTotal: finiteOrNull(t.inoiseTotal), source: clone(t.source) })),
        netlistTexts: (b.netlistTexts || []).map(String),
      }, common(b));
    }
    const mc = Object.assign(base, {
      mcKind: b.mcKind === 'tran' ? 'tran' : 'op', runs: b.runs, completedRuns: b.completedRuns,
      tolerancePct: b.tolerancePct, seed: or(b.seed, 1),
      traces: (b.traces || []).map((t) => ({ probeKey: t.probeKey, nodeName: t.nodeName, samples: numList(t.samples),
        mean: finiteOrNull(t.mean), std: finiteOrNull(t.std), min: finiteOrNull(t.min), max: finiteOrNull(t.max),
        source: clone(t.source) })),
      netlistTexts: (b.netlistTexts || []).map(String),
    }, common(b));
    if (mc.mcKind === 'tran') Object.assign(mc, { tStep: b.tStep, tStop: b.tStop });
    return mc;
  }

  function lazyFormatInfo(bundle, itemData) {
    let cached;
    let done = false;
    Object.defineProperty(bundle, 'formatInfo', {
      configurable: true,
      enumerable: false,
      get() {
        if (!done) {
          done = true;
          try {
            cached = itemData && typeof api.buildFormatInfo === 'function' ? api.buildFormatInfo(itemData, { timestamp: '' }) : null;
          } catch (e) {
            cached = null;
          }
        }
        return cached;
      },
      set(v) {
        done = true;
        cached = v;
      },
    });
  }

  function restoreLineTraces(out, plain) {
    const traces = [];
    const missing = clone(plain.missing || []);
    const nested = out.nested;
    (Array.isArray(plain.traces) ? plain.traces : []).forEach((t) => {
      const vec = out.nodeVectors[t.nodeName];
      if (!vec) {
        if (t.source) missing.push(clone(t.source));
        return;
      }
      const tr = { probeKey: t.probeKey, nodeName: t.nodeName, values: vec, source: clone(t.source) };
      if (nested && typeof t.outerIndex === 'number') {
        const from = t.outerIndex * out.innerLen;
        tr.values = vec.slice(from, Math.min(vec.length, from + out.innerLen));
        ['outerIndex', 'outerValue', 'label', 'source2Refdes'].forEach((f) => { if (t[f] !== undefined) tr[f] = t[f]; });
      }
      traces.push(tr);
    });
    out.traces = traces;
    out.missing = missing;
  }

  function deserializeResultBundle(plain, kind, itemData) {
    if (!isPlain(plain)) return null;
    const k = kind || plain.kind;
    if (KINDS.indexOf(k) < 0) return null;
    const out = Object.assign({ analysis: k, _restored: true }, texts(plain));
    out.probes = clone(plain.probes || []);
    if (k === 'op') {
      Object.assign(out, {
        nodeVolts: pairsBack(plain.nodeVolts), branchCurrents: pairsBack(plain.branchCurrents),
        componentCurrents: pairsBack(plain.componentCurrents), rawByName: pairsBack(plain.rawByName), netVolts: {},
      });
      (Array.isArray(plain.netVolts) ? plain.netVolts : []).forEach((row) => {
        if (!Array.isArray(row)) return;
        const rec = { volts: row[1] === null || row[1] === undefined ? NaN : Number(row[1]), emittedName: row[2] };
        if (row.length > 3) rec.labelText = row[3];
        out.netVolts[String(row[0])] = rec;
      });
    } else if (k === 'tran' || k === 'dcsweep') {
      Object.assign(out, { nodeVectors: vecPairsBack(plain.nodeVectors), branchVectors: vecPairsBack(plain.branchVectors) });
      if (k === 'tran') {
        Object.assign(out, { tStep: plain.tStep, tStop: plain.tStop, time: vecBack(plain.time || plain.sweep) });
      } else {
        Object.assign(out, { sourceRefdes: plain.sourceRefdes, vStart: plain.vStart, vStop: plain.vStop, vStep: plain.vStep });
        out.nested = plain.nested === true && plain.innerLen > 0 && plain.outerSteps > 1;
        const sweep = vecBack(plain.sweep);
        if (out.nested) {
          Object.assign(out, {
            source2Refdes: plain.source2Refdes, vStart2: plain.vStart2, vStop2: plain.vStop2, vStep2: plain.vStep2,
            outerSweep: vecBack(plain.outerSweep), innerLen: plain.innerLen, outerSteps: plain.outerSteps,
          });
          out.sweep = sweep.slice(0, plain.innerLen);
        } else out.sweep = sweep;
      }
      restoreLineTraces(out, plain);
    } else if (k === 'ac') {
      Object.assign(out, {
        sweepType: plain.sweepType, points: plain.points, fStart: plain.fStart, fStop: plain.fStop,
        acSourceRefdes: plain.acSourceRefdes, acMagnitude: plain.acMagnitude, frequency: vecBack(plain.frequency),
        nodeComplex: {}, missing: clone(plain.missing || []),
        traces: (plain.traces || []).map((t) => ({ probeKey: t.probeKey, nodeName: t.nodeName, magDb: vecBack(t.magDb),
          phaseDeg: vecBack(t.phaseDeg), source: clone(t.source) })),
      });
      (plain.nodeComplex || []).forEach((p) => {
        if (!Array.isArray(p)) return;
        out.nodeComplex[String(p[0])] = (p[1] || []).map((c) => ({ real: Number(c && c[0]) || 0, img: Number(c && c[1]) || 0 }));
      });
    } else if (k === 'noise') {
      Object.assign(out, {
        sweepType: plain.sweepType, points: plain.points, fStart: plain.fStart, fStop: plain.fStop,
        inputSourceRefdes: plain.inputSourceRefdes, frequency: vecBack(plain.frequency), missing: clone(plain.missing || []),
        netlistTexts: (plain.netlistTexts || []).slice(),
        traces: (plain.traces || []).map((t) => ({ probeKey: t.probeKey, nodeName: t.nodeName,
          onoiseSpectrum: t.onoiseSpectrum ? vecBack(t.onoiseSpectrum) : null,
          inoiseSpectrum: t.inoiseSpectrum ? vecBack(t.inoiseSpectrum) : null, onoiseDb: vecBack(t.onoiseDb),
          onoiseTotal: t.onoiseTotal, inoiseTotal: t.inoiseTotal, source: clone(t.source) })),
      });
    } else {
      Object.assign(out, {
        mcKind: plain.mcKind, runs: plain.runs, completedRuns: plain.completedRuns, tolerancePct: plain.tolerancePct,
        seed: plain.seed, missing: clone(plain.missing || []), netlistTexts: (plain.netlistTexts || []).slice(),
        traces: (plain.traces || []).map((t) => ({ probeKey: t.probeKey, nodeName: t.nodeName, samples: vecBack(t.samples),
          mean: t.mean === null ? NaN : t.mean, std: t.std === null ? NaN : t.std, min: t.min === null ? NaN : t.min,
          max: t.max === null ? NaN : t.max, source: clone(t.source) })),
      });
      if (plain.mcKind === 'tran') Object.assign(out, { tStep: plain.tStep, tStop: plain.tStop });
    }
    lazyFormatInfo(out, itemData);
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // Size estimate

  const vecBytes = (v) => (Array.isArray(v) ? v.length * 8 : 0);
  const strBytes = (s) => (typeof s === 'string' ? s.length : 0);
  const listBytes = (l) => (Array.isArray(l) ? l.reduce((a, s) => a + 2 * String(s).length, 0) : 0);
  function mapBytes(m, valueBytes) {
    if (!isPlain(m)) return 0;
    return Object.keys(m).reduce((a, k) => a + 2 * k.length + valueBytes(m[k]) + 32, 0);
  }

  // A node or branch map's vectors, by length (read without converting a vector that waits).
  function vecMapBytes(m) {
    if (!isPlain(m)) return 0;
    const lengthOf = typeof api.vectorLength === 'function' ? (k) => api.vectorLength(m, k) : (k) => vecBytes(m[k]) / 8;
    return Object.keys(m).reduce((a, k) => a + 2 * k.length + 8 * lengthOf(k) + 32, 0);
  }

  function estimateResultBytes(bundle, kind) {
    if (!isPlain(bundle)) return 0;
    const k = kind || bundle.analysis || bundle.kind;
    if (KINDS.indexOf(k) < 0) return 0;
    const b = bundle;
    let n = 0;
    if (k === 'op') {
      n += mapBytes(b.nodeVolts, () => 8) + mapBytes(b.branchCurrents, () => 8) + mapBytes(b.netVolts, () => 64)
        + mapBytes(b.componentCurrents, () => 8) + mapBytes(b.rawByName, () => 8)
        + strBytes(b.netlistText) + strBytes(b.infoText) + listBytes(b.errorLines);
    } else if (k === 'tran' || k === 'dcsweep') {
      n += vecBytes(k === 'tran' ? b.time : b.sweep) + vecMapBytes(b.nodeVectors) + vecMapBytes(b.branchVectors)
        + 64 * (b.traces || []).length + strBytes(b.netlistText) + listBytes(b.errorLines);
    } else if (k === 'ac') {
      n += vecBytes(b.frequency) + mapBytes(b.nodeComplex, (l) => 16 * (Array.isArray(l) ? l.length : 0))
        + (b.traces || []).reduce((a, t) => a + vecBytes(t.magDb) + vecBytes(t.phaseDeg) + 64, 0)
        + strBytes(b.netlistText) + listBytes(b.errorLines);
    } else if (k === 'noise') {
      n += vecBytes(b.frequency) + (b.traces || []).reduce((a, t) => a + vecBytes(t.onoiseSpectrum)
        + vecBytes(t.inoiseSpectrum) + vecBytes(t.onoiseDb) + 96, 0) + listBytes(b.netlistTexts) + listBytes(b.errorLines);
    } else {
      n += (b.traces || []).reduce((a, t) => a + vecBytes(t.samples) + 64, 0) + listBytes(b.netlistTexts) + listBytes(b.errorLines);
    }
    return Math.round(n * 2.4);
  }

  // ---------------------------------------------------------------------------------------
  // Part read-out

  const READOUT_KINDS = ['resistor', 'capacitor', 'inductor', 'vcc', 'battery'];
  const partTeachingSupportedKind = (kind) => READOUT_KINDS.indexOf(kind) >= 0;

  function pinOrderOf(kind) {
    const h = C.schematicSpice && C.schematicSpice.SPICE_KIND_HANDLERS ? C.schematicSpice.SPICE_KIND_HANDLERS[kind] : null;
    return h ? h.pinOrder : [];
  }

  function getPartTerminalNodes(component, fi) {
    if (!isPlain(component) || !fi || !fi.netNameByPinKey) return null;
    const node = (pin) => {
      const n = fi.netNameByPinKey[`${component.id}:${pin}`];
      return n ? String(n).toLowerCase() : null;
    };
    if (component.kind === 'vcc') {
      const p = node('1');
      return p ? { pos: p, neg: '0' } : null;
    }
    const order = pinOrderOf(component.kind);
    if (order.length < 2) return null;
    const pos = node(order[0]);
    const neg = node(order[1]);
    return pos && neg ? { pos, neg } : null;
  }

  function partSampleCount(bundle) {
    if (!isPlain(bundle)) return 0;
    if (bundle.analysis === 'op') return 1;
    if (bundle.analysis === 'tran') return Array.isArray(bundle.time) ? bundle.time.length : 0;
    if (bundle.analysis === 'dcsweep') return Array.isArray(bundle.sweep) ? bundle.sweep.length : 0;
    return 0;
  }

  function nodeSeries(bundle, node, count) {
    if (node === '0') return () => 0;
    if (bundle.analysis === 'op') {
      const v = bundle.nodeVolts ? bundle.nodeVolts[node] : undefined;
      return () => (typeof v === 'number' ? v : NaN);
    }
    const vec = bundle.nodeVectors ? bundle.nodeVectors[node] : null;
    if (!vec || !vec.length) return () => NaN;
    return (i) => { const v = vec[Math.min(vec.length - 1, Math.max(0, i))]; return typeof v === 'number' ? v : NaN; };
  }

  function buildPartVoltageAcrossVector(component, bundle) {
    const fi = bundle && bundle.formatInfo;
    const nodes = getPartTerminalNodes(component, fi);
    const count = partSampleCount(bundle);
    if (!nodes || !count) return null;
    const p = nodeSeries(bundle, nodes.pos, count);
    const n = nodeSeries(bundle, nodes.neg, count);
    const out = new Array(count);
    for (let i = 0; i < count; i += 1) out[i] = p(i) - n(i);
    return out;
  }

  const valueOf = (c) => api.parseSpiceQuantity(c && c.value != null ? String(c.value) : '');

  // dV/dt at i from the samples' own time steps: forward at the first, backward at the last,
  // central (over the two neighbouring steps) between.
  function derivative(v, t, i) {
    const last = v.length - 1;
    if (last < 1) return 0;
    const a = i <= 0 ? 0 : (i >= last ? last - 1 : i - 1);
    const b = i <= 0 ? 1 : (i >= last ? last : i + 1);
    const dt = t[b] - t[a];
    return dt > 0 ? (v[b] - v[a]) / dt : 0;
  }

  function partReadoutAtSample(component, bundle, sampleIndex) {
    if (!isPlain(component) || !partTeachingSupportedKind(component.kind) || !isPlain(bundle)) return null;
    const fi = bundle.formatInfo;
    const across = buildPartVoltageAcrossVector(component, bundle);
    if (!across) return null;
    const i = Math.min(across.length - 1, Math.max(0, Math.floor(Number(sampleIndex) || 0)));
    const v = across[i];
    if (!Number.isFinite(v)) return null;
    const lines = [`V ${formatVolts(v)}`];
    const tran = bundle.analysis === 'tran';
    const time = tran && Array.isArray(bundle.time) ? bundle.time : null;
    const kind = component.kind;
    if (kind === 'resistor') {
      const r = valueOf(component);
      if (r > 0) {
        const amps = v / r;
        lines.push(`I ${formatAmps(amps)}`, `P ${formatWatts(v * amps)}`);
      }
    } else if (kind === 'capacitor') {
      const cap = valueOf(component);
      if (tran && cap > 0 && time && time.length === across.length) {
        const final = across[across.length - 1];
        lines.push(`I ${formatAmps(cap * derivative(across, time, i))}`, `Q ${formatCoulombs(cap * v)}`);
        if (Math.abs(final) > 1e-9) lines.push(`${Math.round((v / final) * 100)}% of final V`);
      } else lines.push(`I ${formatAmps(0)}`, 'steady (DC)');
    } else if (kind === 'inductor') {
      const l = valueOf(component);
      if (tran && l > 0 && time && time.length === across.length) {
        let amps = 0;
        for (let k = 1; k <= i; k += 1) amps += ((across[k - 1] + across[k]) / 2 / l) * (time[k] - time[k - 1]);
        lines.push(`I ${formatAmps(amps)}`);
      }
    } else {
      const refdes = fi && fi.refdesByCompId ? fi.refdesByCompId[component.id] : null;
      const key = refdes ? String(refdes).toLowerCase() : null;
      let amps = NaN;
      if (key && bundle.analysis === 'op' && bundle.branchCurrents) amps = bundle.branchCurrents[key];
      else if (key && bundle.branchVectors && bundle.branchVectors[key]) {
        const vec = bundle.branchVectors[key];
        amps = vec[Math.min(vec.length - 1, i)];
      }
      if (typeof amps === 'number' && Number.isFinite(amps)) lines.push(`I ${formatAmps(amps)}`, `P ${formatWatts(v * amps)}`);
    }
    const refdes = fi && fi.refdesByCompId && fi.refdesByCompId[component.id] ? fi.refdesByCompId[component.id] : component.refdes;
    return { refdes, kind, lines, voltageAcross: across };
  }

  function partTeachingTraceLabel(component, fi) {
    const c = isPlain(component) ? component : {};
    const ref = fi && fi.refdesByCompId && fi.refdesByCompId[c.id];
    return `${ref || c.refdes || c.kind || 'part'} V`;
  }

  Object.assign(api, {
    serializeResultBundle, deserializeResultBundle, estimateResultBytes, formatVolts, formatAmps, formatSeconds, formatHz,
    formatDb, formatDegrees, formatWatts, formatCoulombs, partTeachingSupportedKind, getPartTerminalNodes,
    buildPartVoltageAcrossVector, partSampleCount, partReadoutAtSample, partTeachingTraceLabel,
  });
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
