/*
 * The SPICE netlist writer: C.schematicSpice with formatSpiceNetlist (itemData, opts),
 * analysisCardLines, parseVoltageValue, sanitizeNetName, formatPotParams, assignDesignators (the
 * designator scheme the other exporters share), the handler table
 * SPICE_KIND_HANDLERS, GENERATOR, DEFAULT_VCC_VOLTS and DEFAULT_BATTERY_VOLTS. The import half
 * (schematic-spice-import.js) adds its parse members to the same namespace.
 *
 * Pure: one schematic's data in, one netlist text (or a record of lookup maps) out. Ground
 * nets become node 0; net and designator names are sanitised with case-insensitive collision
 * suffixes (ngspice folds case and reads "gnd" as ground); free text never breaks a line;
 * parts without a model get one placeholder definition per token at the end; pins bound to
 * page sources become V_BIND_ sources. Needs C.schematicTools (computeNets) and
 * C.schematicPartsLibrary at the moment of use; under node the members are exported.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const GENERATOR = 'VantrelX v0.10.0';
  const DEFAULT_VCC_VOLTS = 5;
  const DEFAULT_BATTERY_VOLTS = 9;

  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  // Control characters (CR, LF, tab and the rest) become blanks: a value is one line, always.
  const oneLine = (v) => String(v == null ? '' : v).replace(/[\u0000-\u001f\u007f\u2028\u2029]/g, ' ');

  // ---------------------------------------------------------------------------------------
  // Placeholder definitions

  const POT_BODY = ['.subckt POT 1 W 2', '.param R=10k wiper=0.5 audio=0',
    '* 1 = CCW, W = wiper, 2 = CW. wiper 0 at pin 1, 1 at pin 2.',
    '* audio=1: (exp(wiper*log(81))-1)/80 is 0, 0.1, 1 at the ends and the middle.',
    '* 1m floor so an end stop is never 0 ohms.',
    '.param frac={audio*((exp(wiper*log(81))-1)/80)+(1-audio)*wiper}',
    'R1 1 W {R*frac+1m}', 'R2 W 2 {R*(1-frac)+1m}', '.ends'];

  const vregBody = (neg) => {
    const tok = neg ? 'VREGN_STUB' : 'VREGP_STUB';
    return [`.subckt ${tok} vin gnd vout`,
      `* TODO: replace with a real ${neg ? 'negative' : 'positive'} regulator model.`,
      `* Example: .include ${neg ? 'LM7905' : 'LM7805'}.lib`,
      `*          then re-alias X<ref> ... ${neg ? 'LM7905' : 'LM7805'}`,
      `* Best-effort behavioral reg: ${neg ? 'vout ~= max(-5 V, vin)' : 'vout ~= min(5 V, vin)'}.`,
      `Vref ref gnd ${neg ? '-5' : '5'}`, 'Rref ref reg 100', neg ? 'Ddrop vin reg DREG' : 'Ddrop reg vin DREG',
      'Ebuf vbuf 0 reg 0 1', 'Rout vbuf vout 0.2', 'Riq vin gnd 50k', '.model DREG D(IS=1e-12 N=0.1 RS=0.01)',
      `.ends ${tok}`];
  };

  const OPAMP_BODY = ['.subckt OPAMP_STUB inp inn vcc vee out', '* TODO: replace with a real opamp model.',
    '* Example: .include TL072.lib', '*          then re-alias X<ref> ... TL072',
    '* Best-effort single-pole macromodel (NOT datasheet-exact):',
    '*   ~100 dB DC gain, ~1 MHz GBW, ~75 ohm Ro, rail clamping.',
    'Gm 0 gain inp inn 1e-3', 'R1 gain 0 1e8', 'C1 gain 0 159p', 'Ebuf buf 0 gain 0 1', 'Ro buf out 75',
    'Dhi out vcc DCLAMP', 'Dlo vee out DCLAMP', '.model DCLAMP D(IS=1e-14 N=0.1 RS=0.1)', '.ends OPAMP_STUB'];

  const NE555_BODY = ['.subckt NE555_STUB gnd trig out rst ctrl thr dis vcc',
    '* Behavioral 555 macromodel (latest+429); strict portable',
    '* primitives only. Replace with a real model for accuracy:',
    '*   .include LM555.lib  then re-alias X<ref> ... LM555',
    '* Power-on default: OUT low, DIS on (latch state q = 0).',
    '* --- Reference divider: ctrl = 2/3 Vcc, nref13 = 1/3 Vcc ---',
    'Rdiv1 vcc ctrl 5k', 'Rdiv2 ctrl nref13 5k', 'Rdiv3 nref13 gnd 5k',
    '* --- Half-Vcc reference for the latch comparator ---',
    'Rhalf1 vcc nhalf 10k', 'Rhalf2 nhalf gnd 10k',
    '* --- Reset-pin pull-up (floating RST defaults to enabled) ---',
    'Rrstpu vcc rst 100k',
    '* --- Upper comparator: reset active when thr > ctrl (2/3 Vcc) ---',
    'Eucmp nuraw gnd thr ctrl 100', 'Ruc nuraw nrstu 100k', 'Ducl gnd nrstu DLOGIC', 'Duch nrstu vcc DLOGIC',
    '* --- Lower comparator: set active when trig < nref13 (1/3 Vcc) ---',
    'Elcmp nlraw gnd nref13 trig 100', 'Rlc nlraw nset 100k', 'Dlcl gnd nset DLOGIC', 'Dlch nset vcc DLOGIC',
    '* --- Reset pin comparator: reset active when rst < 1/3 Vcc ---',
    'Ercmp nrraw gnd nref13 rst 100', 'Rrc nrraw nrstp 100k', 'Drcl gnd nrstp DLOGIC', 'Drch nrstp vcc DLOGIC',
    '* --- SR latch state node q (0 = Q low, vcc = Q high) ---',
    'Cs q gnd 1n', 'Rqpd q gnd 50MEG', 'Dql gnd q DLOGIC', 'Dqh q vcc DLOGIC', 'Gset 0 q nset gnd 600u',
    'Grstu q 0 nrstu gnd 2m', 'Grstp q 0 nrstp gnd 2m',
    '* --- Latch comparator + positive feedback (Schmitt latch) ---',
    'Eqcmp qraw gnd q nhalf 100', 'Rqc qraw qbuf 100k', 'Dqcl gnd qbuf DLOGIC', 'Dqch qbuf vcc DLOGIC',
    'Gfb 0 q qbuf nhalf 400u',
    '* --- Output stage: buffered q, finite Rout, rail clamps ---',
    'Eout obuf gnd qbuf gnd 1', 'Rout obuf out 10', 'Dohi out vcc DLOGIC', 'Dolo gnd out DLOGIC',
    '* --- Discharge: diode-steered open-collector, on when Q low ---',
    'Edis ndisdrv gnd qbuf gnd 1', 'Ddis dis ndisdrv DDIS', 'Rdis dis ndisdrv 100MEG',
    '* --- Local diode models (scoped to this subckt) ---',
    '.model DLOGIC D(IS=1e-9 N=0.1)', '.model DDIS D(IS=1e-6 N=0.1 RS=0.5)',
    '.ends NE555_STUB'];

  // ---------------------------------------------------------------------------------------
  // Numbers and values

  // Shortest decimal text that reads back to the same double.
  function fmtNum(v) {
    const n = Number(v);
    if (!Number.isFinite(n)) return String(n);
    if (n === 0) return '0';
    const a = Math.abs(n);
    if (a >= 1e-6 && a < 1e21) return String(n);
    const e = n.toExponential();
    return e.replace(/\.?0*e/, 'e');
  }

  // Seven significant digits, exponent without "+" or leading zeros: 1e-6 -> "1.000000e-6".
  function fmtExp(v) {
    const s = Number(v).toExponential(6);
    const m = /^(-?[\d.]+)e([+-])(\d+)$/.exec(s);
    if (!m) return s;
    return `${m[1]}e${m[2] === '-' ? '-' : ''}${String(Number(m[3]))}`;
  }

  const SCALE = { T: 1e12, G: 1e9, K: 1e3, M: 1e-3, U: 1e-6, N: 1e-9, P: 1e-12, F: 1e-15 };

  function parseVoltageValue(text) {
    if (text === null || text === undefined) return null;
    let s = String(text).trim();
    if (!s) return null;
    if (s[0] === '+') s = s.slice(1);
    s = s.replace(/volts?$/i, '');
    s = s.replace(/[Vv]$/, '');
    if (!s) return null;
    const m = /^(-?\d+(?:\.\d*)?)(meg|[A-Za-z])?$/i.exec(s);
    if (!m) return null;
    const base = Number(m[1]);
    if (!m[2]) return base;
    if (m[2].toLowerCase() === 'meg') return base * 1e6;
    const k = SCALE[m[2].toUpperCase()];
    return k === undefined ? null : base * k;
  }

  function sanitizeNetName(name) {
    let s = oneLine(name).trim();
    if (!s) return 'UNNAMED';
    s = s.replace(/[^A-Za-z0-9_+-]/g, '_').replace(/_+/g, '_');
    if (s[0] === '-') s = `N${s}`;
    return s;
  }

  const sanitizeRefdes = (r) => oneLine(r).trim().replace(/[^A-Za-z0-9_]/g, '_');

  function formatPotParams(component, warn, refdes) {
    const c = isPlain(component) ? component : {};
    const original = c.value == null ? '' : oneLine(c.value);
    let r = '10k';
    if (original.trim()) {
      let t = original.replace(/\s+/g, '').replace(/ohms?$/i, '');
      if (/[rR]$/.test(t) && !/meg$/i.test(t)) {
        const rest = t.slice(0, -1);
        const v = parseVoltageValue(rest);
        if (v !== null && v >= 0) t = rest;
      }
      const v = parseVoltageValue(t);
      if (v === null || v < 0 || /^\+/.test(t) || /v(olts?)?$/i.test(t)) {
        if (typeof warn === 'function') warn(`${refdes || c.refdes || '?'} value '${original}' unparseable; defaulting to 10k`);
      } else r = t;
    }
    const w0 = Number(c.wiper);
    const w = Math.round(Math.min(1, Math.max(0, Number.isFinite(w0) ? w0 : 0.5)) * 1e6) / 1e6;
    const audio = c.taper === 'audio' ? 1 : 0;
    return `R=${r} wiper=${fmtNum(w)} audio=${audio}`;
  }

  // ---------------------------------------------------------------------------------------
  // Designators, shared by every exporter (each with its own letters): two passes in scene
  // order over the components with an id and a letter. A user designator is sanitised and gets
  // the letter in front when it starts with another one ("BT1" -> "VBT1"), a taken name gets
  // "_2", "_3" ...; the rest are numbered per letter, skipping taken names. Names compare
  // case-insensitively, as SPICE folds case. letterOf (kind) gives the letter or null.
  function assignDesignators(components, letterOf) {
    const byId = {};
    const used = new Set();
    const take = (name) => { used.add(name.toLowerCase()); return name; };
    const letter = (c) => {
      try {
        return letterOf(c.kind) || null;
      } catch (e) {
        return null;
      }
    };
    const lettered = (Array.isArray(components) ? components : []).filter((c) => isPlain(c) && c.id && letter(c));
    lettered.forEach((c) => {
      const l = letter(c);
      let r = sanitizeRefdes(c.refdes == null ? '' : c.refdes);
      if (!r) return;
      if (r[0].toUpperCase() !== l) r = l + r;
      if (used.has(r.toLowerCase())) {
        let k = 2;
        while (used.has(`${r}_${k}`.toLowerCase())) k += 1;
        r = `${r}_${k}`;
      }
      byId[c.id] = take(r);
    });
    const counters = {};
    lettered.forEach((c) => {
      if (byId[c.id]) return;
      const l = letter(c);
      let k = counters[l] || 1;
      while (used.has(`${l}${k}`.toLowerCase())) k += 1;
      counters[l] = k + 1;
      byId[c.id] = take(`${l}${k}`);
    });
    return byId;
  }

  // ---------------------------------------------------------------------------------------
  // The handler table

  function withToken(ref, nodes, token, comp) {
    const v = comp && comp.value != null ? oneLine(comp.value).trim() : '';
    const line = [ref].concat(nodes, [token]).join(' ');
    return v ? `${line}  ; ${v}` : line;
  }

  const valueOr = (comp, def) => {
    const v = comp && comp.value != null ? oneLine(comp.value).trim() : '';
    return v || def;
  };

  function supplyLine(def, battery) {
    return (ref, nodes, token, comp, ctx) => {
      const raw = comp && comp.value != null ? oneLine(comp.value).trim() : '';
      let volts = parseVoltageValue(raw);
      if (volts === null) {
        volts = def;
        if (raw) ctx.valueWarn(`${ref} value '${raw}' unparseable; defaulting to ${def} V`);
      }
      return battery ? [ref, nodes[0], nodes[1], 'DC', fmtNum(volts)].join(' ')
        : [ref, nodes[0], '0', 'DC', fmtNum(volts)].join(' ');
    };
  }

  const H = (refdesPrefix, pinOrder, modelToken, modelKind, modelBody, line) => ({
    refdesPrefix, pinOrder, modelToken, modelKind, modelBody, line, isGroundProxy: false,
  });
  const tokenLine = (ref, nodes, token, comp) => withToken(ref, nodes, token, comp);

  const SPICE_KIND_HANDLERS = {
    resistor: H('R', ['1', '2'], null, null, null, (ref, n, t, c) => [ref, n[0], n[1], valueOr(c, '1k')].join(' ')),
    potentiometer: H('X', ['1', 'W', '2'], 'POT', 'subckt', POT_BODY,
      (ref, n, t, c, ctx) => [ref, n[0], n[1], n[2], t, formatPotParams(c, ctx.valueWarn, ref)].join(' ')),
    capacitor: H('C', ['1', '2'], null, null, null, (ref, n, t, c) => [ref, n[0], n[1], valueOr(c, '1u')].join(' ')),
    inductor: H('L', ['1', '2'], null, null, null, (ref, n, t, c) => [ref, n[0], n[1], valueOr(c, '1m')].join(' ')),
    diode: H('D', ['A', 'K'], 'DGENERIC', 'model', ['.model DGENERIC D(IS=1e-14 N=1)'], tokenLine),
    ground: { refdesPrefix: null, pinOrder: [], modelToken: null, modelKind: null, modelBody: null, line: null, isGroundProxy: true },
    vcc: H('V', ['1'], null, null, null, supplyLine(DEFAULT_VCC_VOLTS, false)),
    battery: H('V', ['1', '2'], null, null, null, supplyLine(DEFAULT_BATTERY_VOLTS, true)),
    npn: H('Q', ['C', 'B', 'E'], 'QGENERIC', 'model', ['.model QGENERIC NPN(BF=100 IS=1e-14 VAF=100)'], tokenLine),
    pnp: H('Q', ['C', 'B', 'E'], 'PGENERIC', 'model', ['.model PGENERIC PNP(BF=100 IS=1e-14 VAF=100)'], tokenLine),
    nmos: H('M', ['D', 'G', 'S'], 'MNGENERIC', 'model', ['.model MNGENERIC NMOS(VTO=2.0 KP=20u LAMBDA=0.01 GAMMA=0 PHI=0.6)'],
      (ref, n, t, c) => withToken(ref, [n[0], n[1], n[2], n[2]], t, c)),
    pmos: H('M', ['D', 'G', 'S'], 'MPGENERIC', 'model', ['.model MPGENERIC PMOS(VTO=-2.0 KP=10u LAMBDA=0.01 GAMMA=0 PHI=0.6)'],
      (ref, n, t, c) => withToken(ref, [n[0], n[1], n[2], n[2]], t, c)),
    njfet: H('J', ['D', 'G', 'S'], 'JNGENERIC', 'model', ['.model JNGENERIC NJF(VTO=-2.0 BETA=1e-3 LAMBDA=0.01)'], tokenLine),
    pjfet: H('J', ['D', 'G', 'S'], 'JPGENERIC', 'model', ['.model JPGENERIC PJF(VTO=2.0 BETA=1e-3 LAMBDA=0.01)'], tokenLine),
    vregpos: H('X', ['VIN', 'GND', 'VOUT'], 'VREGP_STUB', 'subckt', vregBody(false), tokenLine),
    vregneg: H('X', ['VIN', 'GND', 'VOUT'], 'VREGN_STUB', 'subckt', vregBody(true), tokenLine),
    opamp: H('X', ['in+', 'in-', 'V+', 'V-', 'out'], 'OPAMP_STUB', 'subckt', OPAMP_BODY, tokenLine),
    555: H('X', ['GND', 'TRIG', 'OUT', 'RST', 'CTRL', 'THR', 'DIS', 'VCC'], 'NE555_STUB', 'subckt', NE555_BODY, tokenLine),
  };

  // ---------------------------------------------------------------------------------------
  // Analysis cards

  function analysisArgs(itemData, opts) {
    const o = isPlain(opts) ? opts : {};
    const st = isPlain(itemData) && isPlain(itemData.simState) && isPlain(itemData.simState.args) ? itemData.simState.args : {};
    const a = isPlain(o.simArgs) ? o.simArgs : st;
    const tr = isPlain(a.transient) ? a.transient : {};
    const ac = isPlain(a.ac) ? a.ac : {};
    const num = (v) => (v === null || v === undefined || v === '' ? NaN : Number(v));
    let step = num(tr.tStep);
    if (!(step > 0)) step = 1e-6;
    let stop = num(tr.tStop);
    if (!(stop > step)) stop = 1e-3;
    const type = ac.sweepType === 'oct' || ac.sweepType === 'lin' ? ac.sweepType : 'dec';
    let points = Math.round(num(ac.points));
    if (!(points > 0)) points = 10;
    let f0 = num(ac.fStart);
    if (!(f0 > 0)) f0 = 1;
    let f1 = num(ac.fStop);
    if (!(f1 > f0)) f1 = 1e6;
    return { step, stop, type, points, f0, f1 };
  }

  function analysisCardLines(itemData, opts) {
    const a = analysisArgs(itemData, opts);
    return ['.op', `.tran ${fmtExp(a.step)} ${fmtExp(a.stop)}`, `.ac ${a.type} ${a.points} ${fmtExp(a.f0)} ${fmtExp(a.f1)}`];
  }

  // ---------------------------------------------------------------------------------------
  // The writer

  const pad2 = (n) => String(n).padStart(2, '0');
  function localStamp() {
    const d = new Date();
    return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
  }

  // Binding pin names in source names: "+" -> p, "-" -> n, the rest of the odd ones "_".
  function bindPinName(pin) {
    const s = oneLine(pin).trim().replace(/\+/g, 'p').replace(/-/g, 'n').replace(/[^A-Za-z0-9]/g, '_').replace(/_+/g, '_');
    return s || 'unk';
  }

  function bindingLines(bindings, refdesByCompId, netNameByPinKey) {
    const lines = [];
    const notes = [];
    (Array.isArray(bindings) ? bindings : []).forEach((b) => {
      if (!isPlain(b) || !b.componentId || !b.pinName) return;
      const pin = oneLine(b.pinName);
      const ref = refdesByCompId[b.componentId];
      if (!ref) {
        notes.push(`skipped: host component ${oneLine(b.componentId)} not in scene (orphan binding on ${pin}).`);
        return;
      }
      const net = netNameByPinKey[`${b.componentId}:${b.pinName}`];
      if (!net) {
        notes.push(`skipped: pin ${ref}.${pin} is not on any net (no pin row).`);
        return;
      }
      const name = `V_BIND_${ref}_${bindPinName(b.pinName)}`;
      const at = `${ref}.${pin} on net ${net}`;
      if (b.silentSpice === true) {
        notes.push(`skipped (silentSpice toggle on): ${at} would have been driven; SPICE injection disabled per inspector.`);
        return;
      }
      const volts = typeof b.volts === 'number' ? b.volts : (b.volts === '' || b.volts == null ? NaN : Number(b.volts));
      if (b.kind === 'dc' && Number.isFinite(volts)) {
        lines.push(`${name} ${net} 0 DC ${fmtNum(volts)}`);
        notes.push(`${name} -> ${at} driven DC ${fmtNum(volts)} V.`);
        return;
      }
      if (b.kind === 'signal') {
        const fin = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
        const wave = String(b.waveform == null ? 'dc' : b.waveform).toLowerCase();
        const amp = fin(b.amplitude, 1);
        const off = fin(b.offset, 0);
        let freq = fin(b.frequencyHz, 1000);
        if (!(freq > 0)) freq = 1000;
        const duty = Math.min(100, Math.max(0, fin(b.dutyCycle, 50)));
        if (wave === 'dc') {
          lines.push(`${name} ${net} 0 DC ${fmtNum(off + amp)}`);
          notes.push(`${name} -> ${at} driven DC ${fmtNum(off + amp)} V (from dc-mode signal source).`);
        } else if (wave === 'sine' || wave === 'sin') {
          lines.push(`${name} ${net} 0 SIN(${fmtNum(off)} ${fmtNum(amp)} ${fmtNum(freq)})`);
          notes.push(`${name} -> ${at} driven SIN offset=${fmtNum(off)} V amplitude=${fmtNum(amp)} V freq=${fmtNum(freq)} Hz.`);
        } else if (wave === 'square' || wave === 'pulse') {
          const period = 1 / freq;
          const width = period * duty / 100;
          const low = off - amp;
          const high = off + amp;
          const delay = typeof b.pulseDelay === 'number' && b.pulseDelay > 0 ? b.pulseDelay : 0;
          lines.push(`${name} ${net} 0 PULSE(${fmtNum(low)} ${fmtNum(high)} ${fmtNum(delay)} 1e-9 1e-9 ${fmtNum(width)} ${fmtNum(period)})`);
          notes.push(`${name} -> ${at} driven PULSE low=${fmtNum(low)} V high=${fmtNum(high)} V period=${fmtNum(period)} s pulse_width=${fmtNum(width)} s.`);
        } else if (wave === 'pwl') {
          const byT = new Map();
          (Array.isArray(b.pwlPoints) ? b.pwlPoints : []).forEach((p) => {
            if (!isPlain(p)) return;
            const t = Number(p.t);
            const v = Number(p.v);
            if (typeof p.t !== 'number' || typeof p.v !== 'number' || !Number.isFinite(t) || t < 0 || !Number.isFinite(v)) return;
            byT.set(t, v);
          });
          const pts = Array.from(byT.entries()).sort((x, y) => x[0] - y[0]);
          if (pts.length < 2) {
            notes.push(`skipped: ${ref}.${pin} bound to a PWL signal source with fewer than 2 valid points.`);
            return;
          }
          lines.push(`${name} ${net} 0 PWL(${pts.map((p) => `${fmtNum(p[0])} ${fmtNum(p[1])}`).join(' ')})`);
          notes.push(`${name} -> ${at} driven PWL with ${pts.length} breakpoint(s) over ${fmtNum(pts[0][0])}..${fmtNum(pts[pts.length - 1][0])} s.`);
        } else {
          notes.push(`skipped: ${ref}.${pin} bound to signal source with unrecognized waveform "${oneLine(b.waveform)}".`);
        }
        return;
      }
      if (b.kind === 'amps') {
        notes.push(`skipped: ${ref}.${pin} bound to a dcpower amps net (current readout only, not a driver).`);
        return;
      }
      notes.push(`skipped: ${ref}.${pin} has unrecognized binding kind "${oneLine(b.kind)}".`);
    });
    return { lines, notes };
  }

  function formatSpiceNetlist(itemData, opts) {
    const o = isPlain(opts) ? opts : {};
    const data = isPlain(itemData) ? itemData : {};
    const scene = isPlain(data.scene) ? data.scene : {};
    const comps = (Array.isArray(scene.components) ? scene.components : []).filter(isPlain);
    let netResult = o.nets;
    if (!netResult) {
      const tools = C.schematicTools;
      try {
        netResult = tools && typeof tools.computeNets === 'function'
          ? tools.computeNets(scene, { crossSheet: Boolean(data.netsCrossSheet) }) : null;
      } catch (e) {
        netResult = null;
      }
    }
    const nets = netResult && Array.isArray(netResult.nets) ? netResult.nets : (Array.isArray(netResult) ? netResult : []);
    const sanitizeWarnings = [];
    const valueWarnings = [];
    const compById = new Map();
    comps.forEach((c) => { if (c.id) compById.set(c.id, c); });

    // Net names; collisions compared case-insensitively, and ngspice's own ground names kept
    // for ground.
    const netNameByPinKey = {};
    const usedNets = new Set(['0', 'gnd']);
    let groundNetCount = 0;
    nets.forEach((net, i) => {
      if (!isPlain(net) || !Array.isArray(net.pins) || !net.pins.length) return;
      const grounded = net.pins.some((p) => {
        const c = p && compById.get(p.componentId);
        return c && c.kind === 'ground';
      });
      let emitted;
      if (grounded) {
        emitted = '0';
        groundNetCount += 1;
      } else {
        const labels = Array.isArray(net.labelTexts) ? net.labelTexts : [];
        const raw = oneLine(labels.length && labels[0] ? labels[0] : (net.name || `N${i + 1}`));
        const clean = sanitizeNetName(raw);
        emitted = clean;
        if (clean !== raw) sanitizeWarnings.push(`net '${raw}' renamed to '${clean}'`);
        if (usedNets.has(clean.toLowerCase())) {
          let k = 2;
          while (usedNets.has(`${clean}_${k}`.toLowerCase())) k += 1;
          emitted = `${clean}_${k}`;
          sanitizeWarnings.push(`net '${raw}' collided after sanitize; renamed to '${emitted}'`);
        }
        usedNets.add(emitted.toLowerCase());
      }
      net.pins.forEach((p) => { if (p) netNameByPinKey[`${p.componentId}:${p.pinName}`] = emitted; });
    });

    // Designators.
    const refdesByCompId = assignDesignators(comps,
      (kind) => (has(SPICE_KIND_HANDLERS, kind) ? SPICE_KIND_HANDLERS[kind].refdesPrefix : null));

    // Instance lines.
    const lib = o.partsLibrary || C.schematicPartsLibrary;
    const instanceLines = [];
    const placeholders = [];
    const placeholderBodies = [];
    const libraryTokens = [];
    const libraryBodies = [];
    const ctx = { valueWarn: (w) => valueWarnings.push(w) };
    comps.forEach((c) => {
      if (!c.id || !has(SPICE_KIND_HANDLERS, c.kind)) return;
      const h = SPICE_KIND_HANDLERS[c.kind];
      if (h.isGroundProxy || !h.line) return;
      const ref = refdesByCompId[c.id];
      if (!ref) return;
      const nodes = h.pinOrder.map((pin) => netNameByPinKey[`${c.id}:${pin}`] || sanitizeNetName(`NC_${ref}_${pin}`));
      let token = h.modelToken;
      let usePlaceholder = Boolean(h.modelToken);
      if (h.modelToken && c.modelToken) {
        const wanted = oneLine(c.modelToken).trim();
        let entry = null;
        try {
          entry = lib && typeof lib.byKindAndToken === 'function' ? lib.byKindAndToken(c.kind, wanted) : null;
        } catch (e) {
          entry = null;
        }
        if (entry && entry.token) {
          token = oneLine(entry.token).trim();
          usePlaceholder = false;
          if (libraryTokens.indexOf(token) < 0) {
            libraryTokens.push(token);
            libraryBodies.push(String(entry.spiceModel || '').split(/\r?\n|\r/));
          }
        } else {
          valueWarnings.push(`${ref} modelToken '${wanted}' not found in parts library; using ${h.modelToken} placeholder.`);
        }
      }
      if (usePlaceholder && placeholders.indexOf(token) < 0) {
        placeholders.push(token);
        placeholderBodies.push(h.modelBody);
      }
      instanceLines.push(h.line(ref, nodes, token, c, ctx));
    });

    const bind = bindingLines(o.boundPins, refdesByCompId, netNameByPinKey);

    const stamp = has(o, 'timestamp') && o.timestamp !== undefined ? oneLine(o.timestamp) : localStamp();
    const out = [];
    out.push(`* VantrelX SPICE netlist - ${data.id ? oneLine(data.id) : 'vantrel-schematic'}${stamp ? ` - ${stamp}` : ''}`);
    out.push(`* Generated by ${GENERATOR}`);
    if (bind.notes.length) {
      out.push('*', '* Bound pin drivers (from Subscribed Pins / conn.pinTarget):');
      bind.notes.forEach((n) => out.push(`*   - ${n}`));
    }
    if (placeholders.length) {
      out.push('*', '* NOTE: parts below reference PLACEHOLDER .model / .subckt',
        '*       definitions tacked on at the end of this file:', `*         ${placeholders.join(', ')}`,
        '*       Replace them with real library models (e.g.', '*       .include TL072.lib) before .tran / .op simulation.');
    }
    if (groundNetCount > 1) out.push('*', `* NOTE: ${groundNetCount} ground islands merged into SPICE node 0.`);
    if (sanitizeWarnings.length) {
      out.push('*', '* Sanitization warnings:');
      sanitizeWarnings.forEach((w) => out.push(`*   - ${w}`));
    }
    if (valueWarnings.length) {
      out.push('*', '* Value warnings:');
      valueWarnings.forEach((w) => out.push(`*   - ${w}`));
    }
    out.push('');
    const body = instanceLines.concat(bind.lines);
    if (body.length) out.push('* --- Components ---', ...body, '');
    if (libraryBodies.length) {
      out.push('* --- Models from parts library ---');
      libraryBodies.forEach((b) => out.push(...b));
      out.push('');
    }
    if (placeholderBodies.length) {
      out.push('* --- Placeholder models / subcircuits ---');
      placeholderBodies.forEach((b) => out.push(...b));
      out.push('');
    }
    if (o.includeAnalysis === true) out.push('* --- Analysis ---', ...analysisCardLines(data, o), '');
    out.push('.end');
    const text = `${out.join('\n')}\n`;
    if (!o.returnMaps) return text;
    return {
      text, netNameByPinKey, refdesByCompId, nets, placeholders: placeholders.slice(),
      sanitizeWarnings, valueWarnings, groundNetCount,
    };
  }

  const api = {
    formatSpiceNetlist, analysisCardLines, parseVoltageValue, sanitizeNetName, formatPotParams,
    SPICE_KIND_HANDLERS, GENERATOR, DEFAULT_VCC_VOLTS, DEFAULT_BATTERY_VOLTS,
    formatNumber: fmtNum, formatExponent: fmtExp, assignDesignators,
  };
  C.schematicSpice = Object.assign(C.schematicSpice || {}, api);
  if (typeof module !== 'undefined' && module.exports) module.exports = C.schematicSpice;
})(typeof window !== 'undefined' ? window : globalThis);
