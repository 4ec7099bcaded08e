/*
 * C.schematicTemplates: ready-made circuit fragments for the schematic box. Six built-ins, plus
 * JSON files from "<art>/templates/schematic" (read-only, ids "custom/...") and
 * "<data>/art/templates/schematic" (writable, ids "user/..."): files directly in a root get the
 * category "custom", files one folder down that folder's name, nothing deeper. A scanned
 * template whose `replaces` names a built-in takes its place. Applying a template adds fresh
 * parts, wires and labels to a scene (offset, flipped and turned as one rigid group about the
 * mean of its parts) and stamps each part with the template id, its template-local ref and
 * one lesson-group id per drop. A selection can be saved as a template file.
 *
 * Files from outside restore forgivingly: read up to 1 MiB, missing lists become empty, a bad
 * row is skipped with a message, a bad analysis or lesson is dropped, never an exception.
 * Needs C.schematicTools; uses the bridge (C.api) at the moment of use. Under node the pure
 * members are exported through `create`.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const MODULE_VERSION = 'v0.16.0';
  const MAX_FILE = 1024 * 1024;
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const nonEmpty = (v) => typeof v === 'string' && v.trim() !== '';

  // ---------------------------------------------------------------------------------------
  // Built-ins

  const part = (ref, kind, value, x, y, more) => Object.assign({ ref, kind, x, y }, value === null ? {} : { value }, more || {});
  const r90 = (refdes) => Object.assign({ rotation: 90 }, refdes ? { refdes } : {});
  const pin = (ref, p) => ({ ref, pin: p });
  const at = (x, y) => ({ x, y });
  const wire = (...vertices) => ({ vertices });
  const pinLabel = (text, componentRef, pinName) => ({ kind: 'pin', text, componentRef, pinName });
  // +5 V, R1 and a second part in a column down to ground.
  const column = (r1Value, second, top, bottom, labels) => ({
    components: [part('V1', 'vcc', '+5V', 0, 0), part('R1', 'resistor', r1Value, 0, 40, r90('R1')), second, part('G1', 'ground', null, 0, 100)],
    wires: [wire(pin('V1', '1'), pin('R1', '1')), wire(pin('R1', '2'), pin(second.ref, top)), wire(pin(second.ref, bottom), pin('G1', '1'))],
    labels,
  });

  const BUILTINS = [
    {
      id: 'builtin/voltage-divider',
      name: 'Voltage divider',
      description: '+5V across R1 and R2 (10k each) with a labeled MID node at 2.5V.',
      scene: column('10k', part('R2', 'resistor', '10k', 0, 80, r90('R2')), '1', '2', [pinLabel('MID', 'R1', '2')]),
      analysis: { kind: 'op' },
      lesson: {
        what: 'Two equal resistors share the supply, so the point between them sits at half of it.',
        parts: [{ ref: 'V1', text: 'the +5 V supply.' }, { ref: 'R1', text: 'the upper resistor.' },
          { ref: 'R2', text: 'the lower resistor; MID is measured across it.' }, { ref: 'G1', text: 'ground, 0 V.' }],
        tryThis: 'Drag the sliders: a bigger R2 pulls MID towards 5 V, a bigger R1 pulls it down.',
        sim: { kind: 'op', figure: 'bar', read: { quantity: 'voltage', ref: 'R1', pin: '2', unit: 'V' }, supplyRef: 'V1' },
      },
    },
    {
      id: 'builtin/rc-lowpass',
      name: 'RC low-pass filter',
      description: 'R (10k) + C (10n) low-pass, fc ~ 1.6 kHz, driven from +5V to ground.',
      scene: {
        components: [part('V1', 'vcc', '+5V', 0, 0), part('R1', 'resistor', '10k', 40, 20, { refdes: 'R1' }),
          part('C1', 'capacitor', '10n', 80, 40, r90('C1')), part('G1', 'ground', null, 80, 60)],
        wires: [wire(pin('V1', '1'), at(0, 20), pin('R1', '1')), wire(pin('R1', '2'), pin('C1', '1')),
          wire(pin('C1', '2'), pin('G1', '1'))],
        labels: [pinLabel('IN', 'R1', '1'), pinLabel('OUT', 'R1', '2')],
      },
      lesson: {
        what: 'The capacitor charges through the resistor, so the output follows the input slowly.',
        parts: [{ ref: 'V1', text: 'the supply that gives the step its height.' },
          { ref: 'R1', text: 'limits the charging current.' }, { ref: 'C1', text: 'stores the charge; OUT is its voltage.' },
          { ref: 'G1', text: 'ground, 0 V.' }],
        tryThis: 'Make C1 100n: the edges get ten times slower.',
        sim: {
          kind: 'tran', figure: 'wave', tStep: 4e-6, tStop: 8e-4, read: { quantity: 'voltage', ref: 'R1', pin: '2', unit: 'V' },
          stimulus: { ref: 'R1', pin: '1', waveform: 'pulse', low: 0, highFromRef: 'V1', frequencyHz: 100, dutyCycle: 99,
            pulseDelay: 1e-5, silenceRef: 'V1' },
        },
      },
    },
    {
      id: 'builtin/led-resistor',
      name: 'LED + current-limit resistor',
      description: 'Series LED + 330ohm resistor across +5V to ground (~10 mA at Vf=1.7V).',
      scene: column('330', part('D1', 'diode', 'LED', 0, 80, r90('D1')), 'A', 'K', []),
      lesson: {
        what: 'The resistor sets how much current flows through the LED.',
        parts: [{ ref: 'V1', text: 'the +5 V supply.' }, { ref: 'R1', text: 'drops the voltage the LED does not take.' },
          { ref: 'D1', text: 'the light; it keeps a nearly fixed voltage across it.' }, { ref: 'G1', text: 'ground, 0 V.' }],
        tryThis: 'Make R1 1k and watch the current fall.',
        sim: { kind: 'op', figure: 'number', read: { quantity: 'current', ref: 'R1', unit: 'mA' } },
      },
    },
    {
      id: 'builtin/opamp-non-inverting',
      name: 'Op-amp non-inverting amplifier (x11)',
      description: 'Generic op-amp non-inverting, gain = 1 + Rf/Rg = 11 (Rf=10k, Rg=1k).',
      scene: {
        components: [part('VCC', 'vcc', '+12V', 0, 0), part('VEE', 'vcc', '-12V', 0, 120),
          part('U1', 'opamp', null, 80, 60, { refdes: 'U1' }), part('Rg', 'resistor', '1k', 20, 100, r90('R1')),
          part('Rf', 'resistor', '10k', 60, 100, r90('R2')), part('Gnd', 'ground', null, 20, 120)],
        // The negative supply comes in from below, clear of the resistors' lower pins.
        wires: [wire(pin('VCC', '1'), at(80, 0), pin('U1', 'V+')),
          wire(pin('VEE', '1'), at(0, 145), at(80, 145), at(80, 82), pin('U1', 'V-')),
          wire(pin('Gnd', '1'), pin('Rg', '2')), wire(pin('Rg', '1'), pin('U1', 'in-')),
          wire(pin('U1', 'in-'), at(60, 70), pin('Rf', '1')),
          wire(pin('Rf', '2'), at(60, 130), at(120, 130), at(120, 60), pin('U1', 'out'))],
        labels: [pinLabel('IN', 'U1', 'in+'), pinLabel('OUT', 'U1', 'out')],
      },
      lesson: {
        what: 'The op-amp drives its output until its two inputs agree, so OUT is IN times 1 + Rf/Rg.',
        parts: [{ ref: 'VCC', text: 'the +12 V supply.' }, { ref: 'VEE', text: 'the -12 V supply.' },
          { ref: 'U1', text: 'the amplifier.' }, { ref: 'Rg', text: 'the resistor to ground.' },
          { ref: 'Rf', text: 'the feedback resistor from the output.' }, { ref: 'Gnd', text: 'ground, 0 V.' }],
        tryThis: 'Make Rf 20k: the gain becomes 21.',
        sim: {
          kind: 'op', figure: 'bars', read: { quantity: 'voltage', ref: 'U1', pin: 'in+', unit: 'V' },
          read2: { quantity: 'voltage', ref: 'U1', pin: 'out', unit: 'V' }, supplyRef: 'VCC',
          stimulus: { ref: 'U1', pin: 'in+', waveform: 'dc', volts: 0.2 },
        },
      },
    },
    {
      id: 'builtin/common-emitter-amp',
      name: 'NPN common-emitter amplifier',
      description: 'Single-stage NPN amplifier with 100k/22k bias divider, 1k Rc, 220 Re.',
      scene: {
        components: [part('VCC', 'vcc', '+9V', 60, 0), part('Rb1', 'resistor', '100k', 60, 40, r90('R1')),
          part('Rb2', 'resistor', '22k', 60, 100, r90('R2')), part('Rc', 'resistor', '1k', 100, 40, r90('R3')),
          part('Re', 'resistor', '220', 100, 100, r90('R4')),
          part('Q1', 'npn', '2N3904', 80, 80, { refdes: 'Q1', modelToken: 'Q2N3904' }),
          part('G1', 'ground', null, 60, 130), part('G2', 'ground', null, 100, 130)],
        wires: [wire(pin('VCC', '1'), at(60, 20), pin('Rb1', '1')), wire(at(60, 20), at(100, 20), pin('Rc', '1')),
          wire(pin('Rb1', '2'), pin('Rb2', '1')), wire(pin('Rb2', '1'), pin('Q1', 'B')), wire(pin('Rb2', '2'), pin('G1', '1')),
          wire(pin('Rc', '2'), pin('Q1', 'C')), wire(pin('Q1', 'E'), pin('Re', '1')), wire(pin('Re', '2'), pin('G2', '1'))],
        labels: [pinLabel('BASE', 'Q1', 'B'), pinLabel('OUT', 'Q1', 'C')],
      },
      lesson: {
        what: 'A small wiggle at the base makes a much bigger, upside-down wiggle at the collector.',
        parts: [{ ref: 'VCC', text: 'the +9 V supply.' }, { ref: 'Rb1', text: 'the upper bias resistor.' },
          { ref: 'Rb2', text: 'the lower bias resistor; with Rb1 it sets the base voltage.' },
          { ref: 'Rc', text: 'the collector load; OUT is taken here.' }, { ref: 'Re', text: 'steadies the gain and the bias.' },
          { ref: 'Q1', text: 'the transistor that amplifies.' }, { ref: 'G1', text: 'ground.' }, { ref: 'G2', text: 'ground.' }],
        tryThis: 'Make Re 100: the output swing grows.',
        sim: {
          kind: 'tran', figure: 'wave', tStep: 1e-5, tStop: 2e-3, read: { quantity: 'voltage', ref: 'Q1', pin: 'C', unit: 'V' },
          stimulus: { ref: 'Q1', pin: 'B', waveform: 'sine', amplitude: 0.02, frequencyHz: 1000, offset: 'bias' },
        },
      },
    },
    {
      id: 'builtin/555-astable',
      name: '555 astable multivibrator',
      description: 'Classic 555 astable: R1=10k, R2=10k, C=10nF; f ~ 4.8 kHz at +5V.',
      scene: {
        components: [part('VCC', 'vcc', '+5V', 40, 0), part('U1', '555', 'NE555', 100, 60, { refdes: 'U1' }),
          part('R1', 'resistor', '10k', 40, 40, r90('R1')), part('R2', 'resistor', '10k', 40, 80, r90('R2')),
          part('C1', 'capacitor', '10n', 40, 120, r90('C1')), part('C2', 'capacitor', '10n', 160, 120, r90('C2')),
          part('G1', 'ground', null, 40, 140), part('G2', 'ground', null, 160, 140)],
        // Bends run clear of the timer's other pins, so each wire joins only the pins it names.
        wires: [wire(pin('VCC', '1'), at(40, 20), pin('R1', '1')),
          wire(at(40, 20), at(150, 20), at(150, 45), pin('U1', 'VCC')),
          wire(at(100, 20), at(100, 30), at(55, 30), at(55, 75), pin('U1', 'RST')),
          wire(pin('R1', '2'), pin('R2', '1')),
          wire(pin('R1', '2'), at(50, 60), at(50, 10), at(145, 10), at(145, 55), pin('U1', 'DIS')),
          wire(pin('R2', '2'), pin('C1', '1')),
          wire(pin('R2', '2'), at(60, 100), at(60, 55), pin('U1', 'TRIG')),
          wire(at(60, 100), at(145, 100), at(145, 65), pin('U1', 'THR')),
          wire(pin('U1', 'CTRL'), at(160, 75), pin('C2', '1')),
          wire(pin('C2', '2'), pin('G2', '1')), wire(pin('C1', '2'), pin('G1', '1')),
          wire(pin('G1', '1'), at(25, 140), at(25, 45), pin('U1', 'GND'))],
        labels: [pinLabel('OUT', 'U1', 'OUT')],
      },
      lesson: {
        what: 'The timer charges C1 through R1 and R2 and empties it through R2, flipping OUT each time.',
        parts: [{ ref: 'VCC', text: 'the +5 V supply.' }, { ref: 'U1', text: 'the 555 timer.' },
          { ref: 'R1', text: 'part of the charging path.' }, { ref: 'R2', text: 'charging and discharging path.' },
          { ref: 'C1', text: 'the timing capacitor.' }, { ref: 'C2', text: 'steadies the control voltage.' },
          { ref: 'G1', text: 'ground.' }, { ref: 'G2', text: 'ground.' }],
        tryThis: 'Make C1 100n: the output slows to about 480 Hz.',
        sim: { kind: 'tran', figure: 'wave', tStep: 4e-6, tStop: 1.2e-3, read: { quantity: 'voltage', ref: 'U1', pin: 'OUT', unit: 'V' } },
      },
    },
  ].map((t) => Object.assign({ category: 'built-in' }, t));

  // ---------------------------------------------------------------------------------------
  // Checking analysis presets and lessons

  function sanitizeTemplateAnalysis(raw) {
    if (!isPlain(raw)) return null;
    if (raw.kind === 'op') return { kind: 'op' };
    if (raw.kind === 'tran' && finite(raw.tStep) && finite(raw.tStop) && raw.tStop > raw.tStep) {
      return { kind: 'tran', tStep: raw.tStep, tStop: raw.tStop };
    }
    return null;
  }

  const FIGURES = { op: ['number', 'bar', 'bars'], tran: ['wave'] };

  function sanitizeRead(raw) {
    if (!isPlain(raw) || !nonEmpty(raw.ref)) return null;
    if (raw.quantity !== 'voltage' && raw.quantity !== 'current') return null;
    if (raw.quantity === 'voltage' && !nonEmpty(raw.pin)) return null;
    const unit = raw.unit === 'V' || raw.unit === 'mA' ? raw.unit : (raw.quantity === 'current' ? 'mA' : 'V');
    const out = { quantity: raw.quantity, ref: raw.ref, unit };
    if (nonEmpty(raw.pin)) out.pin = raw.pin;
    return out;
  }

  function sanitizeStimulus(raw) {
    if (!isPlain(raw) || !nonEmpty(raw.ref) || !nonEmpty(raw.pin)) return null;
    const out = { ref: raw.ref, pin: raw.pin, waveform: raw.waveform };
    if (raw.waveform === 'dc') {
      if (!finite(raw.volts)) return null;
      out.volts = raw.volts;
    } else if (raw.waveform === 'pulse') {
      if (!finite(raw.low) || !(finite(raw.frequencyHz) && raw.frequencyHz > 0)) return null;
      if (!finite(raw.high) && !nonEmpty(raw.highFromRef)) return null;
      out.low = raw.low;
      if (finite(raw.high)) out.high = raw.high;
      if (nonEmpty(raw.highFromRef)) out.highFromRef = raw.highFromRef;
      out.frequencyHz = raw.frequencyHz;
      out.dutyCycle = finite(raw.dutyCycle) ? Math.min(100, Math.max(0, raw.dutyCycle)) : 50;
      if (has(raw, 'pulseDelay')) {
        if (!finite(raw.pulseDelay) || raw.pulseDelay < 0) return null;
        out.pulseDelay = raw.pulseDelay;
      }
    } else if (raw.waveform === 'sine') {
      if (!finite(raw.amplitude) || !(finite(raw.frequencyHz) && raw.frequencyHz > 0)) return null;
      if (!finite(raw.offset) && raw.offset !== 'bias') return null;
      Object.assign(out, { amplitude: raw.amplitude, frequencyHz: raw.frequencyHz, offset: raw.offset });
    } else return null;
    if (nonEmpty(raw.silenceRef)) out.silenceRef = raw.silenceRef;
    return out;
  }

  function sanitizeLessonSim(raw) {
    if (!isPlain(raw) || !has(FIGURES, raw.kind) || FIGURES[raw.kind].indexOf(raw.figure) < 0) return null;
    const read = sanitizeRead(raw.read);
    if (!read) return null;
    const out = { kind: raw.kind, figure: raw.figure, read };
    if (raw.figure === 'bars') {
      const read2 = sanitizeRead(raw.read2);
      if (!read2) return null;
      out.read2 = read2;
    } else if (has(raw, 'read2') && raw.read2 !== undefined) return null;
    if (raw.figure === 'bar' || raw.figure === 'bars') {
      if (!nonEmpty(raw.supplyRef)) return null;
      out.supplyRef = raw.supplyRef;
    } else if (nonEmpty(raw.supplyRef)) out.supplyRef = raw.supplyRef;
    if (has(raw, 'stimulus') && raw.stimulus !== undefined) {
      const stimulus = sanitizeStimulus(raw.stimulus);
      if (!stimulus) return null;
      out.stimulus = stimulus;
    }
    if (raw.kind === 'tran') {
      if (!(finite(raw.tStep) && raw.tStep > 0 && finite(raw.tStop) && raw.tStop > raw.tStep)) return null;
      out.tStep = raw.tStep;
      out.tStop = raw.tStop;
    }
    return out;
  }

  function sanitizeTemplateLesson(raw) {
    if (!isPlain(raw) || !nonEmpty(raw.what) || !nonEmpty(raw.tryThis) || !Array.isArray(raw.parts)) return null;
    const parts = raw.parts.filter((p) => isPlain(p) && nonEmpty(p.ref) && nonEmpty(p.text)).map((p) => ({ ref: p.ref, text: p.text }));
    if (!parts.length) return null;
    const out = { what: raw.what, parts, tryThis: raw.tryThis };
    if (has(raw, 'sim') && raw.sim !== undefined && raw.sim !== null) {
      const sim = sanitizeLessonSim(raw.sim);
      if (!sim) return null;
      out.sim = sim;
    }
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // Applying

  let groupCounter = 0;
  function newLessonGroupId() {
    groupCounter += 1;
    return `lg_${Date.now().toString(36)}_${groupCounter.toString(36)}`;
  }

  // The placement of a template point: mirrored about the pivot, turned about it, offset.
  function placer(spec, o) {
    const T = C.schematicTools;
    const comps = spec.scene.components.filter((c) => isPlain(c) && finite(Number(c.x)) && finite(Number(c.y)));
    const rotation = T.normalizeRotation(o.rotation);
    const orient = Boolean(rotation || o.flipH || o.flipV);
    const pivot = comps.length
      ? { x: comps.reduce((s, c) => s + Number(c.x), 0) / comps.length, y: comps.reduce((s, c) => s + Number(c.y), 0) / comps.length }
      : { x: 0, y: 0 };
    const dx = finite(o.offsetX) ? o.offsetX : 0;
    const dy = finite(o.offsetY) ? o.offsetY : 0;
    const point = (x, y) => {
      let p = { x: Number(x), y: Number(y) };
      if (orient) {
        if (o.flipH) p.x = 2 * pivot.x - p.x;
        if (o.flipV) p.y = 2 * pivot.y - p.y;
        p = T.rotateAboutPivot(p, pivot, rotation);
      }
      return { x: p.x + dx, y: p.y + dy };
    };
    const turn = (r, f) => {
      let rot = T.normalizeRotation(r);
      let flip = Boolean(f);
      if (!orient) return { rotation: rot, flip };
      if (o.flipH) { flip = !flip; rot = T.normalizeRotation(360 - rot); }
      if (o.flipV) { flip = !flip; rot = T.normalizeRotation(180 - rot); }
      return { rotation: T.normalizeRotation(rot + rotation), flip };
    };
    return { point, turn };
  }

  const LAYOUT_FIELDS = ['refdesOffsetX', 'refdesOffsetY', 'refdesScale', 'valueOffsetX', 'valueOffsetY', 'valueScale'];
  const LABEL_LAYOUT = ['offsetX', 'offsetY', 'scale', 'simOverlayOffsetX', 'simOverlayOffsetY', 'simOverlayScale'];

  function applyTemplateToItem(itemData, spec, opts) {
    const out = { components: [], wires: [], labels: [], errors: [] };
    const T = C.schematicTools;
    if (!isPlain(itemData) || !isPlain(itemData.scene)) {
      out.errors.push('Template apply: itemData has no scene.');
      return out;
    }
    if (!isPlain(spec) || !isPlain(spec.scene) || !Array.isArray(spec.scene.components)) {
      out.errors.push('Template apply: spec is malformed (no scene.components).');
      return out;
    }
    if (!T || typeof T.makeComponent !== 'function') {
      out.errors.push('Template apply: C.schematicTools unavailable.');
      return out;
    }
    const o = isPlain(opts) ? opts : {};
    const scene = itemData.scene;
    ['components', 'wires', 'labels'].forEach((k) => { if (!Array.isArray(scene[k])) scene[k] = []; });
    const place = placer(spec, o);
    const sheetId = typeof o.sheetId === 'string' ? o.sheetId : null;
    const groupId = newLessonGroupId();
    const byRef = new Map();

    spec.scene.components.forEach((row, i) => {
      if (!isPlain(row) || !nonEmpty(row.kind)) {
        out.errors.push(`Template component[${i}]: missing kind, skipped.`);
        return;
      }
      if (!T.getKindDef(row.kind)) {
        out.errors.push(`Template component[${i}]: unknown kind "${row.kind}", skipped.`);
        return;
      }
      const p = place.point(finite(Number(row.x)) ? row.x : 0, finite(Number(row.y)) ? row.y : 0);
      const t = place.turn(row.rotation, row.flip);
      const made = { rotation: t.rotation, flip: t.flip, sheetId, color: nonEmpty(row.color) ? row.color : 'BySheet', lessonGroupId: groupId };
      if (has(row, 'refdes')) made.refdes = row.refdes;
      if (has(row, 'value')) made.value = row.value;
      ['modelToken', 'wiper', 'taper'].concat(LAYOUT_FIELDS).forEach((k) => { if (has(row, k)) made[k] = row[k]; });
      if (nonEmpty(spec.id) && nonEmpty(row.ref)) {
        made.fromTemplate = spec.id;
        made.templateRef = row.ref;
      }
      const c = T.makeComponent(row.kind, p.x, p.y, made);
      if (!c) {
        out.errors.push(`Template component[${i}]: factory returned null, skipped.`);
        return;
      }
      if (nonEmpty(row.ref)) byRef.set(row.ref, c);
      scene.components.push(c);
      out.components.push(c);
    });

    const wireByIdx = new Map();
    const wires = Array.isArray(spec.scene.wires) ? spec.scene.wires : [];
    wires.forEach((row, i) => {
      const vs = isPlain(row) && Array.isArray(row.vertices) ? row.vertices : [];
      if (vs.length < 2) {
        out.errors.push(`Template wire[${i}]: needs >= 2 vertices, skipped.`);
        return;
      }
      const points = [];
      for (let j = 0; j < vs.length; j += 1) {
        const v = vs[j];
        const pinName = isPlain(v) ? (nonEmpty(v.pin) ? v.pin : (nonEmpty(v.pinName) ? v.pinName : null)) : null;
        if (isPlain(v) && nonEmpty(v.ref)) {
          const c = byRef.get(v.ref);
          if (!c) {
            out.errors.push(`Template wire[${i}] vertex[${j}]: unknown ref "${v.ref}", skipped.`);
            return;
          }
          if (!pinName) {
            out.errors.push(`Template wire[${i}] vertex[${j}]: missing pin name, skipped.`);
            return;
          }
          const p = T.componentPinsWorld(c).find((q) => q.name === pinName);
          if (!p) {
            out.errors.push(`Template wire[${i}] vertex[${j}]: ${c.kind} has no pin "${pinName}", skipped.`);
            return;
          }
          points.push({ x: p.x, y: p.y, anchor: { componentId: c.id, pinName } });
        } else if (isPlain(v) && finite(v.x) && finite(v.y)) {
          points.push(place.point(v.x, v.y));
        } else {
          out.errors.push(`Template wire[${i}] vertex[${j}]: needs ref+pin OR x/y, skipped.`);
          return;
        }
      }
      const w = T.makeWire(points, { sheetId });
      if (!w) return;
      scene.wires.push(w);
      out.wires.push(w);
      wireByIdx.set(i, w);
    });

    const labelByIdx = new Map();
    const labels = Array.isArray(spec.scene.labels) ? spec.scene.labels : [];
    labels.forEach((row, i) => {
      if (!isPlain(row)) {
        out.errors.push(`Template label[${i}]: not an object, skipped.`);
        return;
      }
      const layout = {};
      LABEL_LAYOUT.forEach((k) => { if (finite(row[k])) layout[k] = row[k]; });
      let l = null;
      if (row.kind === 'pin') {
        const c = byRef.get(row.componentRef);
        if (!c || !nonEmpty(row.pinName)) {
          out.errors.push(`Template label[${i}]: pin label needs a placed component and a pin name, skipped.`);
          return;
        }
        l = T.makeLabel('pin', String(row.text || ''), { componentId: c.id, pinName: row.pinName }, Object.assign({ sheetId }, layout));
      } else if (row.kind === 'wire') {
        const w = wireByIdx.get(row.wireIdx);
        if (!w) {
          out.errors.push(`Template label[${i}]: wire label needs an inserted wire, skipped.`);
          return;
        }
        l = T.makeLabel('wire', String(row.text || ''), { wireId: w.id, t01: finite(row.t01) ? row.t01 : 0.5 }, Object.assign({ sheetId }, layout));
      } else if (row.kind === 'floating') {
        if (!finite(row.x) || !finite(row.y)) {
          out.errors.push(`Template label[${i}]: floating label needs x/y, skipped.`);
          return;
        }
        const p = place.point(row.x, row.y);
        l = T.makeLabel('floating', String(row.text || ''), null, Object.assign({ sheetId, x: p.x, y: p.y }, layout));
      } else {
        out.errors.push(`Template label[${i}]: unknown kind "${row.kind}", skipped.`);
        return;
      }
      if (!l) {
        out.errors.push(`Template label[${i}]: label could not be made, skipped.`);
        return;
      }
      ['scale', 'simOverlayOffsetX', 'simOverlayOffsetY', 'simOverlayScale'].forEach((k) => { if (has(layout, k)) l[k] = layout[k]; });
      scene.labels.push(l);
      out.labels.push(l);
      labelByIdx.set(i, l);
    });

    wires.forEach((row, i) => {
      if (!isPlain(row) || !isPlain(row.valueSlide) || !wireByIdx.has(i)) return;
      const vs = row.valueSlide;
      const c = byRef.get(vs.componentRef);
      const low = labelByIdx.get(vs.lowLabelIdx);
      const high = labelByIdx.get(vs.highLabelIdx);
      const marker = labelByIdx.get(vs.markerLabelIdx);
      if (!c || c.kind !== 'resistor' || !low || !high || !marker) {
        out.errors.push(`Template wire[${i}]: valueSlide could not resolve, skipped.`);
        return;
      }
      wireByIdx.get(i).valueSlide = { componentId: c.id, lowLabelId: low.id, highLabelId: high.id, markerLabelId: marker.id };
    });
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // Saving a selection

  function exportSelectionToTemplateSpec(itemData, opts) {
    const o = isPlain(opts) ? opts : {};
    const scene = isPlain(itemData) && isPlain(itemData.scene) ? itemData.scene : null;
    if (!scene) return null;
    const all = (k) => (Array.isArray(scene[k]) ? scene[k].filter(isPlain) : []);
    const ids = (k) => (Array.isArray(o[k]) && o[k].length ? new Set(o[k]) : null);
    const compIds = ids('componentIds');
    const wireIds = ids('wireIds');
    const labelIds = ids('labelIds');
    const sheetOf = (x) => (x.sheetId === undefined ? null : x.sheetId);
    const onSheet = (x) => (o.sheetId === undefined ? true : sheetOf(x) === (o.sheetId == null ? null : o.sheetId));
    const anyGiven = compIds || wireIds || labelIds;
    const comps = all('components').filter((c) => (anyGiven ? Boolean(compIds && compIds.has(c.id)) : onSheet(c)));
    if (!comps.length) return null;
    const refById = new Map(comps.map((c, i) => [c.id, `c${i + 1}`]));
    const skipped = [];

    const anchoredInside = (w) => w.vertices.every((v) => !v.anchor || refById.has(v.anchor.componentId));
    // Candidates: the given wires, else the sheet's, else those touching a selected part.
    let wires = all('wires').filter((w) => Array.isArray(w.vertices));
    if (wireIds) wires = wires.filter((w) => wireIds.has(w.id));
    else if (!anyGiven) wires = wires.filter(onSheet);
    else wires = wires.filter((w) => w.vertices.some((v) => v.anchor && refById.has(v.anchor.componentId)));
    wires = wires.filter((w) => {
      if (anchoredInside(w)) return true;
      skipped.push({ id: w.id, reason: 'wire anchored to component outside selection' });
      return false;
    });
    const wireIdx = new Map(wires.map((w, i) => [w.id, i]));
    let labels;
    if (labelIds) labels = all('labels').filter((l) => labelIds.has(l.id));
    else {
      labels = all('labels').filter((l) => (l.kind === 'pin' && l.anchor && refById.has(l.anchor.componentId))
        || (l.kind === 'wire' && l.anchor && wireIdx.has(l.anchor.wireId))
        || (!anyGiven && l.kind === 'floating' && onSheet(l)));
    }
    labels = labels.filter((l) => {
      if (l.kind === 'pin' && !(l.anchor && refById.has(l.anchor.componentId))) {
        skipped.push({ id: l.id, reason: 'label anchored to component outside selection' });
        return false;
      }
      if (l.kind === 'wire' && !(l.anchor && wireIdx.has(l.anchor.wireId))) {
        skipped.push({ id: l.id, reason: 'label anchored to wire outside selection' });
        return false;
      }
      return l.kind === 'pin' || l.kind === 'wire' || l.kind === 'floating';
    });

    let ox = 0;
    let oy = 0;
    if (o.normalizeOrigin !== false) {
      const xs = [];
      const ys = [];
      comps.forEach((c) => { xs.push(c.x); ys.push(c.y); });
      wires.forEach((w) => w.vertices.forEach((v) => { if (!v.anchor) { xs.push(v.x); ys.push(v.y); } }));
      labels.forEach((l) => { if (l.kind === 'floating') { xs.push(l.x); ys.push(l.y); } });
      ox = Math.min.apply(null, xs.filter(finite));
      oy = Math.min.apply(null, ys.filter(finite));
      if (!finite(ox)) ox = 0;
      if (!finite(oy)) oy = 0;
    }
    const notDefaultScale = (v) => v !== undefined && v !== null && v !== 1 && v !== 'medium';
    const components = comps.map((c) => {
      const row = { ref: refById.get(c.id), kind: c.kind, x: c.x - ox, y: c.y - oy };
      if (c.rotation) row.rotation = c.rotation;
      if (c.flip === true) row.flip = true;
      if (nonEmpty(c.refdes)) row.refdes = c.refdes;
      if (c.value !== undefined && c.value !== null) row.value = c.value;
      if (c.kind === 'potentiometer' && finite(c.wiper) && c.wiper !== 0.5) row.wiper = c.wiper;
      if (c.kind === 'potentiometer' && c.taper === 'audio') row.taper = 'audio';
      if (nonEmpty(c.color) && c.color !== 'BySheet') row.color = c.color;
      if (nonEmpty(c.modelToken)) row.modelToken = c.modelToken.trim();
      ['refdesOffsetX', 'refdesOffsetY', 'valueOffsetX', 'valueOffsetY'].forEach((k) => { if (finite(c[k]) && c[k] !== 0) row[k] = c[k]; });
      ['refdesScale', 'valueScale'].forEach((k) => { if (notDefaultScale(c[k])) row[k] = c[k]; });
      return row;
    });
    const labelIdx = new Map(labels.map((l, i) => [l.id, i]));
    const outWires = wires.map((w) => {
      const row = {
        vertices: w.vertices.map((v) => (v.anchor ? { ref: refById.get(v.anchor.componentId), pin: v.anchor.pinName }
          : { x: v.x - ox, y: v.y - oy })),
      };
      const vs = w.valueSlide;
      if (isPlain(vs) && refById.has(vs.componentId) && labelIdx.has(vs.lowLabelId) && labelIdx.has(vs.highLabelId)
        && labelIdx.has(vs.markerLabelId)) {
        row.valueSlide = { componentRef: refById.get(vs.componentId), lowLabelIdx: labelIdx.get(vs.lowLabelId),
          highLabelIdx: labelIdx.get(vs.highLabelId), markerLabelIdx: labelIdx.get(vs.markerLabelId) };
      }
      return row;
    });
    const outLabels = labels.map((l) => {
      let row;
      if (l.kind === 'pin') row = { kind: 'pin', text: l.text, componentRef: refById.get(l.anchor.componentId), pinName: l.anchor.pinName };
      else if (l.kind === 'wire') row = { kind: 'wire', text: l.text, wireIdx: wireIdx.get(l.anchor.wireId), t01: finite(l.anchor.t01) ? l.anchor.t01 : 0.5 };
      else row = { kind: 'floating', text: l.text, x: l.x - ox, y: l.y - oy };
      ['offsetX', 'offsetY', 'simOverlayOffsetX', 'simOverlayOffsetY'].forEach((k) => { if (finite(l[k]) && l[k] !== 0) row[k] = l[k]; });
      ['scale', 'simOverlayScale'].forEach((k) => { if (notDefaultScale(l[k])) row[k] = l[k]; });
      return row;
    });
    const name = nonEmpty(o.name) ? o.name.trim() : 'Untitled template';
    const spec = { category: 'custom', name, description: nonEmpty(o.description) ? o.description : null,
      scene: { components, wires: outWires, labels: outLabels } };
    if (nonEmpty(o.replaces)) spec.replaces = o.replaces;
    const analysis = sanitizeTemplateAnalysis(o.analysis);
    if (analysis) spec.analysis = analysis;
    return { spec, skipped };
  }

  function specToJson(spec) {
    const s = isPlain(spec) ? spec : {};
    const out = { name: nonEmpty(s.name) ? s.name : 'Untitled template' };
    if (typeof s.description === 'string') out.description = s.description;
    if (nonEmpty(s.replaces)) out.replaces = s.replaces;
    const analysis = sanitizeTemplateAnalysis(s.analysis);
    if (analysis) out.analysis = analysis;
    const sc = isPlain(s.scene) ? s.scene : {};
    out.scene = {
      components: Array.isArray(sc.components) ? clone(sc.components) : [],
      wires: Array.isArray(sc.wires) ? clone(sc.wires) : [],
      labels: Array.isArray(sc.labels) ? clone(sc.labels) : [],
    };
    return `${JSON.stringify(out, null, 2)}\n`;
  }

  function slugifyTemplateName(text) {
    return String(text == null ? '' : text).toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  }

  // ---------------------------------------------------------------------------------------
  // Files

  const errText = (err) => String(err && err.message ? err.message : err);
  const fileName = (p) => { const s = String(p || ''); return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1); };
  const baseOf = (n) => { const f = fileName(n); const d = f.lastIndexOf('.'); return d > 0 ? f.slice(0, d) : f; };

  function create() {
    let scanned = [];
    let scanPromise = null;
    let overrides = new Map(); // builtin id -> first overriding template

    const bridge = () => C.api || null;
    const sepOf = (api) => { try { return (typeof api.getPathSep === 'function' && api.getPathSep()) || '/'; } catch (err) { return '/'; } };
    const call = (fn, fallback) => { try { return fn(); } catch (err) { return fallback; } };

    function overlayRoot(api) {
      const data = typeof api.getVantrelPath === 'function' ? call(() => api.getVantrelPath(), '') : '';
      if (!data) return '';
      const sep = sepOf(api);
      return `${data}${sep}art${sep}templates${sep}schematic`;
    }

    async function readText(api, path) {
      const r = await api.readFile(path, 'utf8');
      const text = typeof r === 'string' ? r : (isPlain(r) && typeof r.content === 'string' ? r.content : (isPlain(r) && typeof r.text === 'string' ? r.text : ''));
      return text;
    }

    async function statSize(api, path) {
      if (typeof api.statFile !== 'function') return null;
      try {
        const s = await api.statFile(path);
        return isPlain(s) && finite(s.size) ? s.size : null;
      } catch (err) { return null; }
    }

    // A template record from a file's text, or null when it is not one.
    function recordFromText(text, path, category, name, sourceTag, idPrefix) {
      if (typeof text !== 'string' || text.length > MAX_FILE) return null;
      let raw;
      try { raw = JSON.parse(text); } catch (err) { return null; }
      if (!isPlain(raw) || !isPlain(raw.scene) || !Array.isArray(raw.scene.components)) return null;
      const base = baseOf(name);
      const rec = {
        id: `${idPrefix}/${category}/${base}`,
        category,
        name: nonEmpty(raw.name) ? raw.name : base,
        description: typeof raw.description === 'string' ? raw.description : null,
        scene: {
          components: clone(raw.scene.components),
          wires: Array.isArray(raw.scene.wires) ? clone(raw.scene.wires) : [],
          labels: Array.isArray(raw.scene.labels) ? clone(raw.scene.labels) : [],
        },
        _source: sourceTag,
        _filePath: path,
      };
      if (nonEmpty(raw.replaces)) rec.replaces = raw.replaces;
      const analysis = sanitizeTemplateAnalysis(raw.analysis);
      if (analysis) rec.analysis = analysis;
      const lesson = sanitizeTemplateLesson(raw.lesson);
      if (lesson) rec.lesson = lesson;
      return rec;
    }

    async function parseCustomFile(path, category, name, sourceTag, idPrefix) {
      const api = bridge();
      if (!api || typeof api.readFile !== 'function') return null;
      const size = await statSize(api, path);
      if (size !== null && size > MAX_FILE) return null;
      let text;
      try { text = await readText(api, path); } catch (err) { return null; }
      return recordFromText(text, path, category, name || fileName(path), sourceTag, idPrefix);
    }

    async function listDir(api, dir) {
      try {
        const list = await api.readDir(dir);
        return (Array.isArray(list) ? list : []).filter((e) => isPlain(e) && nonEmpty(e.name));
      } catch (err) { return []; }
    }

    const isDir = (e) => Boolean(e.isDir || e.isDirectory);
    const isJson = (e) => !isDir(e) && !e.isLink && /\.json$/i.test(e.name);

    async function scanRoot(api, root, sourceTag, idPrefix) {
      if (!root) return [];
      const sep = sepOf(api);
      const out = [];
      const top = await listDir(api, root);
      for (const e of top.filter(isJson)) {
        const rec = await parseCustomFile(`${root}${sep}${e.name}`, 'custom', e.name, sourceTag, idPrefix);
        if (rec) out.push(rec);
      }
      for (const d of top.filter((e) => isDir(e) && !e.isLink)) {
        const dir = `${root}${sep}${d.name}`;
        for (const e of (await listDir(api, dir)).filter(isJson)) {
          const rec = await parseCustomFile(`${dir}${sep}${e.name}`, d.name, e.name, sourceTag, idPrefix);
          if (rec) out.push(rec);
        }
      }
      return out;
    }

    function reindex() {
      overrides = new Map();
      scanned.forEach((t) => {
        if (nonEmpty(t.replaces) && t.replaces.startsWith('builtin/') && !overrides.has(t.replaces)) overrides.set(t.replaces, t);
      });
    }

    async function runScan() {
      const api = bridge();
      if (!api || typeof api.readDir !== 'function') return [];
      const sep = sepOf(api);
      const art = typeof api.getArtPath === 'function' ? call(() => api.getArtPath(), '') : '';
      const artRoot = art ? `${art}${sep}templates${sep}schematic` : '';
      const lists = await Promise.all([
        scanRoot(api, artRoot, 'bundled', 'custom').catch(() => []),
        scanRoot(api, overlayRoot(api), 'user', 'user').catch(() => []),
      ]);
      return lists[0].concat(lists[1]);
    }

    // One scan at a time; a forced one replaces what an older one would have set.
    function scanCustom(force) {
      if (force || !scanPromise) {
        const p = runScan().catch(() => []).then((list) => {
          if (scanPromise === p) {
            scanned = list;
            reindex();
          }
          return list;
        });
        scanPromise = p;
      }
      return scanPromise.then(() => clone(scanned));
    }

    const getBuiltins = () => clone(BUILTINS);

    async function getAll() {
      await scanCustom(false);
      return clone(BUILTINS.filter((b) => !overrides.has(b.id)).concat(scanned));
    }

    function byId(id) {
      if (overrides.has(id)) return clone(overrides.get(id));
      const hit = BUILTINS.find((b) => b.id === id) || scanned.find((t) => t.id === id);
      return hit ? clone(hit) : null;
    }

    async function saveCustomTemplateToDisk(spec, opts) {
      if (!isPlain(spec)) return { saved: false, reason: 'no spec', path: null };
      const o = isPlain(opts) ? opts : {};
      const api = bridge();
      if (!api || typeof api.writeFile !== 'function' || typeof api.ensureDir !== 'function' || typeof api.getVantrelPath !== 'function') {
        return { saved: false, reason: 'filesystem API unavailable', path: null };
      }
      const root = overlayRoot(api);
      if (!root) return { saved: false, reason: 'filesystem API unavailable', path: null };
      const sep = sepOf(api);
      const categorySlug = nonEmpty(o.category) && o.category !== 'custom' ? slugifyTemplateName(o.category) : '';
      const dir = categorySlug ? `${root}${sep}${categorySlug}` : root;
      const slug = slugifyTemplateName(nonEmpty(o.filename) ? o.filename : spec.name) || `template-${Date.now()}`;
      const path = `${dir}${sep}${slug}.json`;
      try {
        if (!o.overwrite && typeof api.fileExists === 'function' && await api.fileExists(path)) {
          return { saved: false, reason: 'exists', path };
        }
        await api.ensureDir(dir);
        await api.writeFile(path, specToJson(spec), 'utf8');
      } catch (err) {
        return { saved: false, reason: errText(err), path };
      }
      scanCustom(true);
      return { saved: true, reason: 'ok', path };
    }

    async function importDroppedTemplate(path) {
      if (!nonEmpty(path) || !/\.json$/i.test(path)) return { ok: false, reason: 'not-json', template: null, copiedPath: null };
      const rec = await parseCustomFile(path, 'custom', fileName(path), 'user', 'user');
      if (!rec) return { ok: false, reason: 'not-a-template', template: null, copiedPath: null };
      const api = bridge();
      let copiedPath = null;
      const root = api ? overlayRoot(api) : '';
      if (root) {
        const sep = sepOf(api);
        try {
          await api.ensureDir(root);
          let dest = `${root}${sep}${fileName(path)}`;
          if (typeof api.fileExists === 'function' && await api.fileExists(dest)) dest = `${root}${sep}${baseOf(path)}-${Date.now()}.json`;
          if (typeof api.copyFile === 'function') await api.copyFile(path, dest);
          else await api.writeFile(dest, await readText(api, path), 'utf8');
          copiedPath = dest;
          rec.id = `user/custom/${baseOf(dest)}`;
          rec._filePath = dest;
        } catch (err) { copiedPath = null; }
        scanCustom(true);
      }
      return { ok: true, reason: 'ok', template: rec, copiedPath };
    }

    return {
      getBuiltins, getAll, byId, scanCustom, applyTemplateToItem, exportSelectionToTemplateSpec, specToJson,
      saveCustomTemplateToDisk, slugifyTemplateName, parseCustomFile, sanitizeTemplateAnalysis, sanitizeTemplateLesson,
      importDroppedTemplate, MODULE_VERSION,
    };
  }

  if (typeof module !== 'undefined' && module.exports) {
    module.exports = { create, BUILTINS, sanitizeTemplateAnalysis, sanitizeTemplateLesson, applyTemplateToItem,
      exportSelectionToTemplateSpec, specToJson, slugifyTemplateName, MODULE_VERSION };
  } else {
    C.schematicTemplates = Object.assign(C.schematicTemplates || {}, create());
    // The first scan once the page's scripts have run.
    global.setTimeout(() => { C.schematicTemplates.scanCustom(false); }, 0);
  }
})(typeof window !== 'undefined' ? window : globalThis);
