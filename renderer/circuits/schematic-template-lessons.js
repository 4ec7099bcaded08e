/*
 * C.schematicTemplateLessons: the beginner lessons of schematic templates. A lesson without a
 * simulation block shows as a text card; one with a block opens a live panel beside the
 * dropped copy: a small diagram, a read-out (a number, one or two bars or a waveform) computed
 * by simulating only that copy, and for the voltage divider two sliders for its resistors.
 * Each template's lesson opens by itself on its first drop only (the seen set lives in local
 * storage under "vx.schematicLessonSeen"). Panels follow their parts on screen until the user
 * drags one by its title, re-simulate 400 ms after a value edit of their copy, and close with
 * "Got it" or the close button. Simulations of all panels run one after another; a result
 * paints only while its panel is open and no newer run started for it.
 * Needs C.schematicTemplates (lesson checks), C.schematicSim (runDcOp, runTransient,
 * parseSpiceQuantity, valueSlideText) at the moment of use. Under node the pure members
 * (formatMeasure, runLessonSim, sliceGroup) are exported.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const SEEN_KEY = 'vx.schematicLessonSeen';
  const RESIM_MS = 400;
  const FAILURE = 'Could not update this circuit';
  const SLIDE_LOW = '10k';
  const SLIDE_HIGH = '20k';
  const GAP = 40;
  const MARGIN = 8;
  const FALLBACK = { w: 280, h: 200 };
  const DRAG_THRESHOLD = 4;
  const SVG_NS = 'http://www.w3.org/2000/svg';

  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const lower = (s) => String(s).toLowerCase();
  const sim = () => C.schematicSim || {};

  // ---------------------------------------------------------------------------------------
  // Numbers

  function formatMeasure(value, unit) {
    const n = Number(value);
    if (value === null || value === undefined || !Number.isFinite(n)) return '—';
    const a = Math.abs(n);
    const digits = a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : 3;
    let t = a.toFixed(digits);
    if (t.indexOf('.') >= 0) t = t.replace(/0+$/, '').replace(/\.$/, '');
    const sign = n < 0 && Number(t) !== 0 ? '-' : '';
    return `${sign}${t}${unit ? ` ${unit}` : ''}`;
  }

  // A part's value as a number: engineering suffixes, a trailing unit word removed.
  function parseValue(text, unitPattern) {
    const parse = sim().parseSpiceQuantity;
    if (typeof parse !== 'function' || text === null || text === undefined) return NaN;
    const t = String(text).trim().replace(unitPattern, '').trim();
    return parse(t);
  }
  const ohms = (text) => parseValue(text, /(ohms?|Ω)$/i);
  const volts = (text) => parseValue(text, /v$/i);

  // ---------------------------------------------------------------------------------------
  // Simulating one dropped copy

  // The group's parts (copies) and the wires whose anchored ends all lie on them.
  function sliceGroup(scene, groupId) {
    const sc = isPlain(scene) ? scene : {};
    const comps = (Array.isArray(sc.components) ? sc.components : []).filter((c) => isPlain(c) && c.lessonGroupId === groupId);
    const ids = new Set(comps.map((c) => c.id));
    const wires = (Array.isArray(sc.wires) ? sc.wires : []).filter((w) => isPlain(w) && Array.isArray(w.vertices)
      && w.vertices.some((v) => v && v.anchor) && w.vertices.every((v) => !v || !v.anchor || ids.has(v.anchor.componentId)));
    return { components: clone(comps), wires: clone(wires), labels: [], sheets: [] };
  }

  function boundPinOf(stimulus, host, byRef) {
    const base = { sourceId: 'lesson', componentId: host.id, pinName: stimulus.pin };
    if (stimulus.waveform === 'dc') return Object.assign(base, { sourceType: 'dcpower', kind: 'dc', volts: stimulus.volts });
    if (stimulus.waveform === 'sine') {
      return Object.assign(base, { sourceType: 'signal', kind: 'signal', waveform: 'sine', amplitude: stimulus.amplitude,
        frequencyHz: stimulus.frequencyHz, offset: stimulus.offset === 'bias' ? 0 : stimulus.offset });
    }
    let high = NaN;
    const from = stimulus.highFromRef ? byRef.get(stimulus.highFromRef) : null;
    if (from) high = Math.abs(volts(from.value));
    if (!Number.isFinite(high)) high = Number.isFinite(stimulus.high) ? stimulus.high : 5;
    const low = stimulus.low;
    const b = Object.assign(base, { sourceType: 'signal', kind: 'signal', waveform: 'pulse', offset: (low + high) / 2,
      amplitude: Math.abs(high - low) / 2, frequencyHz: stimulus.frequencyHz, dutyCycle: stimulus.dutyCycle });
    if (Number.isFinite(stimulus.pulseDelay)) b.pulseDelay = stimulus.pulseDelay;
    return b;
  }

  function pinVolts(bundle, componentId, pinName) {
    const fi = bundle && bundle.formatInfo;
    const node = fi && fi.netNameByPinKey ? fi.netNameByPinKey[`${componentId}:${pinName}`] : null;
    if (!node) return NaN;
    if (node === '0') return 0;
    const v = bundle.nodeVolts ? bundle.nodeVolts[lower(node)] : undefined;
    return typeof v === 'number' && Number.isFinite(v) ? v : NaN;
  }

  // Runs the lesson's simulation over the dropped copy; answers what the panel paints.
  async function runLessonSim(itemData, groupId, lessonSim, opts) {
    const o = isPlain(opts) ? opts : {};
    const s = lessonSim;
    const scene = sliceGroup(itemData && itemData.scene, groupId);
    if (!scene.components.length) throw new Error('lesson group has no parts');
    const byRef = new Map(scene.components.filter((c) => c.templateRef).map((c) => [c.templateRef, c]));
    const data = { id: `${itemData && itemData.id ? itemData.id : 'lesson'}_lesson`, scene };
    const runOpts = (extra) => Object.assign({ timestamp: '' }, o.engineLoader ? { engineLoader: o.engineLoader } : {}, extra);
    const boundPins = [];
    let biasPin = null;
    if (s.stimulus) {
      const host = byRef.get(s.stimulus.ref);
      if (!host) throw new Error(`stimulus part ${s.stimulus.ref} is missing`);
      const bp = boundPinOf(s.stimulus, host, byRef);
      boundPins.push(bp);
      if (s.stimulus.waveform === 'sine' && s.stimulus.offset === 'bias') biasPin = bp;
    }
    if (s.stimulus && s.stimulus.silenceRef) {
      const quiet = byRef.get(s.stimulus.silenceRef);
      if (quiet) scene.components = scene.components.filter((c) => c !== quiet);
    }
    const S = sim();
    if (biasPin) {
      let bias = NaN;
      try {
        const op = await S.runDcOp(data, runOpts({}));
        bias = pinVolts(op, biasPin.componentId, biasPin.pinName);
      } catch (err) { bias = NaN; }
      biasPin.offset = Number.isFinite(bias) ? bias : 0.6;
    }
    const readPart = (read) => {
      const c = byRef.get(read.ref);
      if (!c) throw new Error(`part ${read.ref} is missing`);
      return c;
    };
    const target = readPart(s.read);
    if (s.kind === 'tran') {
      const probe = { kind: 'pin', componentId: target.id, pinName: s.read.pin };
      const bundle = await S.runTransient(data, runOpts({ tStep: s.tStep, tStop: s.tStop, probes: [probe], boundPins }));
      const trace = bundle.traces && bundle.traces[0] ? Array.from(bundle.traces[0].values).filter(Number.isFinite) : [];
      if (!trace.length) throw new Error('no waveform');
      let min = Infinity;
      let max = -Infinity;
      trace.forEach((v) => { if (v < min) min = v; if (v > max) max = v; });
      return { figure: 'wave', trace, value: max - min, text: `${formatMeasure(max - min, 'V')} p-p` };
    }
    const bundle = await S.runDcOp(data, runOpts({ boundPins }));
    const need = (v) => {
      if (!Number.isFinite(v)) throw new Error('a value is missing');
      return v;
    };
    const readValue = (read) => {
      const c = readPart(read);
      if (read.quantity === 'current') {
        const r = ohms(c.value);
        const dv = pinVolts(bundle, c.id, '1') - pinVolts(bundle, c.id, '2');
        const amps = Math.abs(dv) / r;
        return need(read.unit === 'V' ? NaN : (Number.isFinite(r) && r !== 0 ? amps * 1000 : NaN));
      }
      return need(pinVolts(bundle, c.id, read.pin));
    };
    const supply = () => {
      const c = s.supplyRef ? byRef.get(s.supplyRef) : null;
      if (!c) return 5;
      const v = Math.abs(volts(c.value));
      if (Number.isFinite(v)) return v;
      const at = Math.abs(pinVolts(bundle, c.id, '1'));
      return Number.isFinite(at) ? at : 5;
    };
    if (s.figure === 'number') {
      const v = readValue(s.read);
      return { figure: 'number', value: v, text: formatMeasure(v, s.read.unit) };
    }
    const sup = supply();
    const v = readValue(s.read);
    if (s.figure === 'bar') {
      return { figure: 'bar', value: v, supply: sup, text: `${formatMeasure(v, s.read.unit)} of ${formatMeasure(sup, 'V')}` };
    }
    const v2 = readValue(s.read2);
    return { figure: 'bars', value: v, value2: v2, supply: sup,
      text: `IN  ${formatMeasure(v, s.read.unit)}`, text2: `OUT  ${formatMeasure(v2, s.read2.unit)}` };
  }

  // A bar's width in tenths of a percent.
  function barFill(value, supply) {
    if (!Number.isFinite(value) || !Number.isFinite(supply) || supply <= 0) return 0;
    let f = Math.min(1, Math.max(0, value / supply));
    if (value > 0) f = Math.max(0.04, f);
    return Math.round(f * 1000) / 10;
  }

  // The polyline points of a trace in a 240 by 72 box.
  function wavePoints(trace) {
    const W = 240;
    const H = 72;
    const PX = 4;
    const PY = 6;
    const n = trace.length;
    if (!n) return '';
    const k = Math.max(1, Math.floor(n / 160));
    const idx = [];
    for (let i = 0; i < n; i += k) idx.push(i);
    if (idx[idx.length - 1] !== n - 1) idx.push(n - 1);
    let min = Infinity;
    let max = -Infinity;
    trace.forEach((v) => { if (v < min) min = v; if (v > max) max = v; });
    if (max === min) { min -= 1; max += 1; }
    return idx.map((i) => {
      const x = PX + (n > 1 ? (i / (n - 1)) * (W - 2 * PX) : 0);
      const y = PY + (1 - (trace[i] - min) / (max - min)) * (H - 2 * PY);
      return `${Math.round(x * 10) / 10},${Math.round(y * 10) / 10}`;
    }).join(' ');
  }

  // ---------------------------------------------------------------------------------------
  // Seen set

  function readSeen() {
    try {
      const raw = global.localStorage ? global.localStorage.getItem(SEEN_KEY) : null;
      const list = raw ? JSON.parse(raw) : [];
      return Array.isArray(list) ? list.filter((x) => typeof x === 'string') : [];
    } catch (err) { return []; }
  }
  const hasSeen = (id) => readSeen().indexOf(String(id)) >= 0;
  function markSeen(id) {
    const list = readSeen();
    if (list.indexOf(String(id)) >= 0) return;
    list.push(String(id));
    try { if (global.localStorage) global.localStorage.setItem(SEEN_KEY, JSON.stringify(list)); } catch (err) { /* best effort */ }
  }

  // ---------------------------------------------------------------------------------------
  // The page side

  const doc = global.document;
  const panels = new Map(); // key -> panel state
  let card = null;
  let frame = null;
  let queue = Promise.resolve();

  function el(tag, className, text, parent) {
    const e = doc.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = text;
    if (parent) parent.appendChild(e);
    return e;
  }
  function svgEl(tag, attrs, parent) {
    const e = doc.createElementNS(SVG_NS, tag);
    Object.keys(attrs || {}).forEach((k) => e.setAttribute(k, String(attrs[k])));
    if (parent) parent.appendChild(e);
    return e;
  }

  function resolveTemplate(specOrId) {
    if (isPlain(specOrId)) return specOrId;
    const tpl = C.schematicTemplates;
    return typeof specOrId === 'string' && tpl && typeof tpl.byId === 'function' ? tpl.byId(specOrId) : null;
  }
  function checkedLesson(spec) {
    const tpl = C.schematicTemplates;
    if (!spec || !tpl || typeof tpl.sanitizeTemplateLesson !== 'function') return null;
    return tpl.sanitizeTemplateLesson(spec.lesson);
  }

  const groupParts = (itemData, groupId) => (itemData && itemData.scene && Array.isArray(itemData.scene.components)
    ? itemData.scene.components.filter((c) => c.lessonGroupId === groupId) : []);

  function lastGroup(itemData, templateId) {
    const comps = itemData && itemData.scene && Array.isArray(itemData.scene.components) ? itemData.scene.components : [];
    let g = null;
    comps.forEach((c) => { if (c.fromTemplate === templateId && c.lessonGroupId) g = c.lessonGroupId; });
    return g;
  }

  function designatorFor(spec, itemData, groupId, ref) {
    const placed = groupParts(itemData, groupId).find((c) => c.templateRef === ref);
    if (placed && placed.refdes) return placed.refdes;
    const row = spec.scene && Array.isArray(spec.scene.components) ? spec.scene.components.find((c) => c && c.ref === ref) : null;
    return row && row.refdes ? row.refdes : ref;
  }

  function head(root, title, onClose) {
    const h = el('div', 'sch-lesson-head', null, root);
    el('span', 'sch-lesson-title', title, h);
    const x = el('button', 'sch-lesson-close', '×', h);
    x.type = 'button';
    x.title = 'Close';
    x.addEventListener('click', onClose);
    Object.assign(h.style, { display: 'flex', justifyContent: 'space-between', alignItems: 'center', fontWeight: '600', cursor: 'move', gap: '8px' });
    return h;
  }

  function styleBox(root) {
    Object.assign(root.style, { position: 'fixed', zIndex: '9000', background: '#fff', color: '#222', border: '1px solid #889',
      borderRadius: '8px', boxShadow: '0 6px 24px rgba(0,0,0,.25)', padding: '10px 12px', width: '280px', font: '13px sans-serif' });
  }

  function closeCard() {
    if (card) card.remove();
    card = null;
  }

  function openCard(spec, lesson, o) {
    closeCard();
    const root = el('div', 'sch-lesson-card');
    styleBox(root);
    const dismiss = () => {
      if (o.markSeenOnDismiss !== false && spec.id) markSeen(spec.id);
      closeCard();
    };
    head(root, spec.name || 'Lesson', dismiss);
    el('p', 'sch-lesson-what', lesson.what, root);
    el('div', 'sch-lesson-heading', 'The parts', root).style.fontWeight = '600';
    const list = el('ul', 'sch-lesson-parts', null, root);
    lesson.parts.forEach((p) => el('li', null, `${designatorFor(spec, o.itemData, o.lessonGroupId, p.ref)}: ${p.text}`, list));
    el('div', 'sch-lesson-heading', 'Try this', root).style.fontWeight = '600';
    el('p', 'sch-lesson-try', lesson.tryThis, root);
    const got = el('button', 'sch-lesson-got', 'Got it', root);
    got.type = 'button';
    got.addEventListener('click', dismiss);
    const parent = o.anchorEl && o.anchorEl.isConnected ? o.anchorEl : doc.body;
    if (parent !== doc.body) Object.assign(root.style, { position: 'absolute', right: '12px', top: '40px' });
    else Object.assign(root.style, { right: '24px', top: '80px' });
    parent.appendChild(root);
    card = root;
    return { kind: 'card', el: root };
  }

  // --- diagrams: a few strokes per circuit and a slot for the measured quantity

  const DIAGRAMS = {
    'builtin/voltage-divider': [['M20 10 V30 M14 30 h12 v20 h-12 z M20 50 V60 M14 60 h12 v20 h-12 z M20 80 V96 M12 96 h16', 'V1', 8, 8],
      ['M26 55 H70', 'MID', 74, 58], [92, 58]],
    'builtin/led-resistor': [['M20 10 V28 M14 28 h12 v20 h-12 z M20 48 V60 M12 60 h16 l-8 12 z M12 72 h16 M20 72 V96 M12 96 h16', 'R1', 32, 40],
      [60, 60]],
    'builtin/rc-lowpass': [['M10 40 H40 M40 34 h24 v12 h-24 z M64 40 H110 M100 40 V56 M92 56 h16 M92 62 h16 M100 62 V90 M92 90 h16', 'IN', 4, 30],
      ['', 'OUT', 112, 36], [120, 70]],
    'builtin/opamp-non-inverting': [['M60 20 L60 80 L110 50 Z M20 35 H60 M40 65 H60 M110 50 H150 M40 65 V90 M40 90 H140 V50', 'IN', 4, 38],
      ['', 'OUT', 150, 44], [120, 100]],
    'builtin/common-emitter-amp': [['M40 20 V90 M70 20 V40 M70 40 L60 50 M60 45 V65 M60 55 H40 M60 60 L70 70 V90 M40 20 H100', 'BASE', 4, 58],
      ['', 'OUT', 76, 36], [110, 60]],
    'builtin/555-astable': [['M60 20 h60 v60 h-60 z M20 10 V90 M20 30 H60 M20 60 H60 M120 50 H160', '555', 78, 54],
      ['', 'OUT', 160, 44], [150, 80]],
  };

  function buildDiagram(root, templateId) {
    const s = svgEl('svg', { width: 200, height: 108, viewBox: '0 0 200 108', class: 'sch-lesson-diagram' }, root);
    const d = DIAGRAMS[templateId];
    let slotAt = [100, 60];
    if (d) {
      d.forEach((row) => {
        if (row.length === 2) { slotAt = row; return; }
        if (row[0]) svgEl('path', { d: row[0], fill: 'none', stroke: '#335', 'stroke-width': 1.5 }, s);
        if (row[1]) svgEl('text', { x: row[2], y: row[3], 'font-size': 10, fill: '#335' }, s).textContent = row[1];
      });
    }
    const slot = svgEl('text', { x: slotAt[0], y: slotAt[1], 'font-size': 12, 'font-weight': 'bold', fill: '#0a5', class: 'sch-lesson-qty' }, s);
    slot.textContent = '…';
    return slot;
  }

  function buildReadout(root, lessonSim) {
    const box = el('div', 'sch-lesson-readout', null, root);
    const bar = (cls) => {
      const row = el('div', `sch-lesson-bar ${cls}`, null, box);
      const track = el('div', 'sch-lesson-track', null, row);
      Object.assign(track.style, { height: '10px', background: '#e4e6ef', borderRadius: '5px', overflow: 'hidden' });
      const fill = el('div', 'sch-lesson-fill', null, track);
      Object.assign(fill.style, { height: '100%', width: '0%', background: '#3a7' });
      const caption = el('div', 'sch-lesson-caption', '', row);
      caption.style.whiteSpace = 'pre';
      return { fill, caption };
    };
    const out = { box };
    if (lessonSim.figure === 'bar') out.bars = [bar('sch-lesson-bar-1')];
    else if (lessonSim.figure === 'bars') out.bars = [bar('sch-lesson-bar-1'), bar('sch-lesson-bar-2')];
    else if (lessonSim.figure === 'wave') {
      const s = svgEl('svg', { width: 240, height: 72, viewBox: '0 0 240 72', class: 'sch-lesson-wave' }, box);
      out.line = svgEl('polyline', { points: '', fill: 'none', stroke: '#36c', 'stroke-width': 1.5 }, s);
      out.caption = el('div', 'sch-lesson-caption', '', box);
    } else out.caption = el('div', 'sch-lesson-caption sch-lesson-number', '', box);
    return out;
  }

  function paint(state, result) {
    const r = state.readout;
    state.error.hidden = true;
    state.slot.textContent = result.figure === 'bars' ? result.text2.replace(/\s+/, ' ') : result.text;
    if (result.figure === 'bar') {
      r.bars[0].fill.style.width = `${barFill(result.value, result.supply)}%`;
      r.bars[0].caption.textContent = result.text;
    } else if (result.figure === 'bars') {
      r.bars[0].fill.style.width = `${barFill(result.value, result.supply)}%`;
      r.bars[0].caption.textContent = result.text;
      r.bars[1].fill.style.width = `${barFill(result.value2, result.supply)}%`;
      r.bars[1].caption.textContent = result.text2;
    } else if (result.figure === 'wave') {
      r.line.setAttribute('points', wavePoints(result.trace));
      r.caption.textContent = result.text;
    } else r.caption.textContent = result.text;
    state.root.dataset.reading = result.figure === 'bars' ? `${result.text} | ${result.text2}` : result.text;
  }

  function simulate(state) {
    state.gen += 1;
    const gen = state.gen;
    const run = () => {
      if (panels.get(state.key) !== state || state.gen !== gen) return null;
      return runLessonSim(state.itemData, state.groupId, state.lesson.sim, state.simOpts).then((result) => {
        if (panels.get(state.key) === state && state.gen === gen) paint(state, result);
      }, () => {
        if (panels.get(state.key) === state && state.gen === gen) {
          state.error.textContent = FAILURE;
          state.error.hidden = false;
          state.root.dataset.reading = FAILURE;
        }
      });
    };
    queue = queue.then(run, run);
    return queue;
  }

  function buildSliders(state, root) {
    const wrap = el('div', 'sch-lesson-sliders', null, root);
    const S = sim();
    const low = S.parseSpiceQuantity ? S.parseSpiceQuantity(SLIDE_LOW) : 1e4;
    const high = S.parseSpiceQuantity ? S.parseSpiceQuantity(SLIDE_HIGH) : 2e4;
    ['R1', 'R2'].forEach((ref) => {
      const part = groupParts(state.itemData, state.groupId).find((c) => c.templateRef === ref);
      if (!part) return;
      const row = el('label', 'sch-lesson-slider', null, wrap);
      row.dataset.ref = ref;
      Object.assign(row.style, { display: 'flex', gap: '6px', alignItems: 'center' });
      const name = el('span', null, part.refdes || ref, row);
      name.style.width = '24px';
      const input = el('input', null, null, row);
      input.type = 'range';
      input.min = '0';
      input.max = '1000';
      input.step = '1';
      const v = ohms(part.value);
      input.value = String(Number.isFinite(v) ? Math.round(Math.min(1, Math.max(0, (v - low) / (high - low))) * 1000) : 0);
      const shown = el('span', 'sch-lesson-slider-value', part.value || '', row);
      let before = null;
      const current = () => groupParts(state.itemData, state.groupId).find((c) => c.id === part.id);
      input.addEventListener('pointerdown', () => { const c = current(); before = c ? clone(c) : null; });
      input.addEventListener('input', () => {
        if (!before) { const c = current(); before = c ? clone(c) : null; }
        const text = S.valueSlideText ? S.valueSlideText(Number(input.value) / 1000, SLIDE_LOW, SLIDE_HIGH) : null;
        if (!text) return;
        shown.textContent = text;
        const controls = state.controls;
        if (controls && typeof controls.setComponentValueLive === 'function') controls.setComponentValueLive(part.id, text);
        scheduleGroupSim(state.itemData, state.groupId);
      });
      input.addEventListener('change', () => {
        const controls = state.controls;
        const was = before;
        before = null;
        if (!controls || !was) return;
        if (typeof controls.commitComponentValue === 'function') controls.commitComponentValue(part.id, was);
        if (typeof controls.flushQuietDcOp === 'function') controls.flushQuietDcOp();
      });
    });
  }

  function place(state) {
    const root = state.root;
    if (state.parked) return;
    const rect = state.locate ? state.locate(state.groupId) : null;
    if (!rect || !rect.visible) {
      root.style.visibility = 'hidden';
      return;
    }
    root.style.visibility = '';
    const w = root.offsetWidth || FALLBACK.w;
    const h = root.offsetHeight || FALLBACK.h;
    const vw = global.innerWidth || 1024;
    const vh = global.innerHeight || 768;
    let left = rect.right + GAP;
    if (left + w > vw - MARGIN) left = rect.left - GAP - w;
    left = Math.min(Math.max(MARGIN, left), Math.max(MARGIN, vw - w - MARGIN));
    const top = Math.min(Math.max(MARGIN, rect.top), Math.max(MARGIN, vh - h - MARGIN));
    root.style.left = `${Math.round(left)}px`;
    root.style.top = `${Math.round(top)}px`;
  }

  function tick() {
    frame = null;
    if (!panels.size) return;
    panels.forEach(place);
    frame = global.requestAnimationFrame ? global.requestAnimationFrame(tick) : null;
  }
  function startFollowing() {
    if (frame === null && global.requestAnimationFrame) frame = global.requestAnimationFrame(tick);
  }

  function makeDraggable(state, handle) {
    handle.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || (e.target && e.target.closest && e.target.closest('button'))) return;
      const r = state.root.getBoundingClientRect();
      const start = { x: e.clientX, y: e.clientY, left: r.left, top: r.top };
      let moved = false;
      const move = (ev) => {
        const dx = ev.clientX - start.x;
        const dy = ev.clientY - start.y;
        if (!moved && Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
        moved = true;
        state.parked = true;
        const w = state.root.offsetWidth || FALLBACK.w;
        const h = state.root.offsetHeight || FALLBACK.h;
        const left = Math.min(Math.max(MARGIN, start.left + dx), Math.max(MARGIN, global.innerWidth - w - MARGIN));
        const top = Math.min(Math.max(MARGIN, start.top + dy), Math.max(MARGIN, global.innerHeight - h - MARGIN));
        state.root.style.left = `${Math.round(left)}px`;
        state.root.style.top = `${Math.round(top)}px`;
      };
      const up = () => {
        global.removeEventListener('pointermove', move);
        global.removeEventListener('pointerup', up);
      };
      global.addEventListener('pointermove', move);
      global.addEventListener('pointerup', up);
      e.preventDefault();
    });
  }

  function closePanel(state) {
    if (panels.get(state.key) !== state) return;
    panels.delete(state.key);
    if (state.timer) global.clearTimeout(state.timer);
    state.gen += 1;
    state.root.remove();
  }

  function openPanel(spec, lesson, o, groupId) {
    const itemKey = o.itemData && o.itemData.id ? o.itemData.id : o.itemData;
    const key = `${itemKey}|${groupId}`;
    const open = panels.get(key);
    if (open) {
      open.parked = false;
      place(open);
      simulate(open);
      return { kind: 'panel', el: open.root, key };
    }
    const root = el('div', 'sch-lesson-panel');
    styleBox(root);
    root.dataset.templateId = spec.id || '';
    const state = { key, root, spec, lesson, groupId, itemData: o.itemData, locate: o.locate, parked: false, gen: 0, timer: null,
      controls: o.lessonPartControls || null, itemId: itemKey, simOpts: o.engineLoader ? { engineLoader: o.engineLoader } : {} };
    const dismiss = () => {
      if (o.markSeenOnDismiss !== false && spec.id) markSeen(spec.id);
      closePanel(state);
    };
    makeDraggable(state, head(root, spec.name || 'Lesson', dismiss));
    el('p', 'sch-lesson-what', lesson.what, root);
    state.slot = buildDiagram(root, spec.id);
    state.readout = buildReadout(root, lesson.sim);
    if (spec.id === 'builtin/voltage-divider') buildSliders(state, root);
    el('p', 'sch-lesson-try', lesson.tryThis, root);
    state.error = el('p', 'sch-lesson-error', '', root);
    state.error.hidden = true;
    state.error.style.color = '#b00';
    const got = el('button', 'sch-lesson-got', 'Got it', root);
    got.type = 'button';
    got.addEventListener('click', dismiss);
    Object.assign(root.style, { left: `${MARGIN}px`, top: `${MARGIN}px` });
    doc.body.appendChild(root);
    panels.set(key, state);
    place(state);
    startFollowing();
    simulate(state);
    return { kind: 'panel', el: root, key };
  }

  function openLesson(specOrId, opts) {
    const o = isPlain(opts) ? opts : {};
    const spec = resolveTemplate(specOrId);
    const lesson = checkedLesson(spec);
    if (!spec || !lesson || !doc) return null;
    if (lesson.sim) {
      const groupId = o.lessonGroupId || lastGroup(o.itemData, spec.id);
      if (groupId && groupParts(o.itemData, groupId).length && typeof o.locate === 'function') {
        return openPanel(spec, lesson, o, groupId);
      }
    }
    return openCard(spec, lesson, o);
  }

  function maybeOpenFirstLesson(templateId, itemData, opts) {
    const o = isPlain(opts) ? opts : {};
    if (o.skipAutoLesson || !templateId || hasSeen(templateId)) return null;
    const opened = openLesson(templateId, Object.assign({}, o, { itemData }));
    if (opened) markSeen(templateId);
    return opened;
  }

  function close() {
    Array.from(panels.values()).forEach(closePanel);
    closeCard();
  }

  function closeForItem(itemId) {
    Array.from(panels.values()).filter((s) => s.itemId === itemId).forEach(closePanel);
  }

  function scheduleGroupSim(itemData, groupId) {
    const itemKey = itemData && itemData.id ? itemData.id : itemData;
    const state = panels.get(`${itemKey}|${groupId}`);
    if (!state) return false;
    if (state.timer) global.clearTimeout(state.timer);
    state.timer = global.setTimeout(() => {
      state.timer = null;
      simulate(state);
    }, RESIM_MS);
    return true;
  }

  function reposition(itemId) {
    panels.forEach((s) => { if (itemId === undefined || s.itemId === itemId) place(s); });
  }

  const api = {
    openLesson, maybeOpenFirstLesson, hasSeen, markSeen, close, closeForItem, scheduleGroupSim, reposition,
    formatMeasure, runLessonSim, sliceGroup, barFill, wavePoints, SEEN_KEY,
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else {
    C.schematicTemplateLessons = api;
    if (doc) doc.addEventListener('vantrel:pageloaded', close);
  }
})(typeof window !== 'undefined' ? window : globalThis);
