/*
 * Bench instruments on the shared box base: the `signal` source (C.createSignalBox, C.signal
 * MIN_W/MIN_H: a waveform sampled every 1/flowRateHz s, its value the box's output and
 * published on its net), the `scope` (C.createScopeBox: a named net, else its wired feed,
 * drawn as an auto-scaled trace over a 4096-sample ring for the last timebaseS seconds), the
 * `dcpower` supply (C.createDcDuzurIzu: its volts while on, else 0), the `guitar` source
 * (C.createGuitarBox, C.guitar DEFAULT_W/DEFAULT_H, no create record: a chord picker and
 * Strum) and the `goniometer` (C.createGoniometerBox: XY of its first two inputs or netL and
 * netR). Pure rules in C._instruments. Needs core.js and duzurizu-box.js; uses C.namedNets,
 * C.dataFlow, C.registerItemOutput and window.SpiceMNA (vendor/spice-mna.js, loaded before this
 * file), looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const RING = 4096;
  const WAVES = ['sine', 'square', 'triangle', 'saw', 'dc'];
  const CHORDS = {
    C: [-1, 3, 2, 0, 1, 0], G: [3, 2, 0, 0, 0, 3], D: [-1, -1, 0, 2, 3, 2], A: [-1, 0, 2, 2, 2, 0],
    E: [0, 2, 2, 1, 0, 0], Am: [-1, 0, 2, 2, 1, 0], Em: [0, 2, 2, 0, 0, 0], Dm: [-1, -1, 0, 2, 3, 1],
    F: [1, 3, 3, 2, 1, 1],
  };
  const OPEN = [82.41, 110, 146.83, 196, 246.94, 329.63];

  const now = () => (global.performance && typeof global.performance.now === 'function' ? global.performance.now() : Date.now()) / 1000;
  const runtime = new WeakMap();

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // ---------------------------------------------------------------------------------------
  // Pure rules

  // The value at t seconds; the duty cycle of the square wave is in percent.
  function waveValue(s, t) {
    const phase = ((t * s.frequencyHz) % 1 + 1) % 1;
    let unit;
    switch (s.waveform) {
      case 'square': unit = phase < s.dutyCycle / 100 ? 1 : -1; break;
      case 'triangle': unit = phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase; break;
      case 'saw': unit = 2 * phase - 1; break;
      case 'dc': unit = 1; break;
      default: unit = Math.sin(2 * Math.PI * phase);
    }
    return s.offset + s.amplitude * unit;
  }

  function createRing(size) {
    return { t: new Float64Array(size), v: new Float64Array(size), head: 0, count: 0, size };
  }
  function pushRing(ring, t, v) {
    ring.t[ring.head] = t;
    ring.v[ring.head] = v;
    ring.head = (ring.head + 1) % ring.size;
    if (ring.count < ring.size) ring.count += 1;
  }

  // The trace of the samples of the last `timebase` seconds: auto-scaled points in a w by h
  // frame (x, y pairs), oldest first, with the range used.
  function traceFrame(ring, at, timebase, w, h, out) {
    const pts = out && out.length >= ring.count * 2 ? out : new Float32Array(ring.count * 2);
    const from = at - timebase;
    let lo = Infinity;
    let hi = -Infinity;
    const start = (ring.head - ring.count + ring.size) % ring.size;
    for (let k = 0; k < ring.count; k += 1) {
      const i = (start + k) % ring.size;
      if (ring.t[i] < from) continue;
      const v = ring.v[i];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    if (lo === Infinity) return { points: pts, n: 0, lo: 0, hi: 0 };
    if (hi - lo < 1e-9) { lo -= 1; hi += 1; }
    const pad = (hi - lo) * 0.05;
    lo -= pad;
    hi += pad;
    const sx = w / timebase;
    const sy = h / (hi - lo);
    let n = 0;
    for (let k = 0; k < ring.count; k += 1) {
      const i = (start + k) % ring.size;
      if (ring.t[i] < from) continue;
      pts[n * 2] = (ring.t[i] - from) * sx;
      pts[n * 2 + 1] = h - (ring.v[i] - lo) * sy;
      n += 1;
    }
    return { points: pts, n, lo, hi };
  }

  const firstNumber = (values) => {
    for (let i = 0; i < values.length; i += 1) {
      const n = Number(values[i].value);
      if (values[i].value !== '' && Number.isFinite(n)) return n;
    }
    return null;
  };

  // ---------------------------------------------------------------------------------------
  // Shared pieces of the boxes

  function notify(item) {
    if (C.dataFlow && typeof C.dataFlow.notifyChanged === 'function') C.dataFlow.notifyChanged(item);
  }
  function publish(net, value) {
    if (net && C.namedNets && typeof C.namedNets.publish === 'function') C.namedNets.publish(net, value);
  }

  // A labelled control that writes one field as an inner edit.
  function control(item, label, key, kind, options) {
    const row = el('label', 'inst-row');
    row.appendChild(el('span', 'inst-label', label));
    let input;
    if (kind === 'select') {
      input = el('select', `inst-${key}`);
      options.forEach((o) => { const opt = el('option', '', o); opt.value = o; input.appendChild(opt); });
      input.value = item.state[key];
    } else if (kind === 'check') {
      input = el('input', `inst-${key}`);
      input.type = 'checkbox';
      input.checked = Boolean(item.state[key]);
    } else {
      input = el('input', `inst-${key}`);
      input.type = kind === 'number' ? 'number' : 'text';
      if (kind === 'number') input.step = 'any';
      input.value = String(item.state[key]);
    }
    input.dataset.key = key;
    input.addEventListener('change', () => {
      const value = kind === 'check' ? input.checked : (kind === 'number' ? Number(input.value) : input.value);
      C.duzurizuBox.edit(item, { [key]: value });
      const box = runtime.get(item);
      if (box && box.changed) box.changed();
    });
    row.appendChild(input);
    return row;
  }

  function stopRuntime(item) {
    const r = runtime.get(item);
    if (!r) return;
    if (r.timer) global.clearInterval(r.timer);
    if (r.unsub) r.unsub();
    if (r.unsubR) r.unsubR();
    runtime.delete(item);
  }

  function canvasIn(body, cls) {
    const c = el('canvas', cls);
    body.appendChild(c);
    return c;
  }

  function sizeCanvas(canvas) {
    const w = Math.max(20, Math.floor(canvas.clientWidth || canvas.parentNode.clientWidth || 300));
    const h = Math.max(20, Math.floor(canvas.clientHeight || 120));
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    return { w, h, ctx: typeof canvas.getContext === 'function' ? safeContext(canvas) : null };
  }
  function safeContext(canvas) {
    try { return canvas.getContext('2d'); } catch (err) { return null; }
  }

  // ---------------------------------------------------------------------------------------
  // Signal source

  const SIGNAL = { MIN_W: 240, MIN_H: 150 };

  function signalTick(item) {
    const r = runtime.get(item);
    if (!r) return;
    const s = item.state;
    r.value = s.enabled ? waveValue(s, now() - r.t0) : 0;
    if (r.readout) r.readout.textContent = `${Number(r.value.toFixed(4))}`;
    publish(s.netName, r.value);
    notify(item);
  }

  function startSignal(item) {
    stopRuntime(item);
    const r = { t0: now(), value: 0, readout: null };
    runtime.set(item, r);
    r.changed = () => startSignal(item);
    r.timer = global.setInterval(() => signalTick(item), Math.max(16, 1000 / item.state.flowRateHz));
    return r;
  }

  const signalType = C.duzurizuBox.defineType('signal', {
    fields: [
      { key: 'waveform', def: 'sine' }, { key: 'frequencyHz', def: 1, min: 0, max: 1e6 },
      { key: 'amplitude', def: 1, min: -1e6, max: 1e6 }, { key: 'offset', def: 0, min: -1e6, max: 1e6 },
      { key: 'dutyCycle', def: 50, min: 0, max: 100 }, { key: 'netName', def: '' },
      { key: 'flowRateHz', def: 2, min: 0.1, max: 60 }, { key: 'enabled', def: true },
    ],
    minSize: { w: SIGNAL.MIN_W, h: SIGNAL.MIN_H },
    create(p) {
      const item = C.duzurizuBox.mount({
        type: 'signal', x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state: p.state, restoring: p.restoring,
        build(it, body) {
          if (WAVES.indexOf(it.state.waveform) < 0) it.state.waveform = 'sine';
          body.classList.add('inst-body');
          body.append(control(it, 'Wave', 'waveform', 'select', WAVES), control(it, 'Hz', 'frequencyHz', 'number'),
            control(it, 'Amp', 'amplitude', 'number'), control(it, 'Offset', 'offset', 'number'),
            control(it, 'Duty %', 'dutyCycle', 'number'),
            control(it, 'Net', 'netName', 'text'), control(it, 'On', 'enabled', 'check'));
          const r = startSignal(it);
          r.readout = el('div', 'inst-readout', '0');
          body.appendChild(r.readout);
        },
      });
      return item;
    },
    cleanup: stopRuntime,
  });

  C.registerItemOutput('signal', (item) => {
    const r = runtime.get(item);
    return r ? r.value : 0;
  });

  C.createSignalBox = (x, y, w, h, opts, id) => signalType.make(x, y, Math.max(Number(w) || 0, SIGNAL.MIN_W), Math.max(Number(h) || 0, SIGNAL.MIN_H), opts || {}, id);
  C.signal = SIGNAL;

  // ---------------------------------------------------------------------------------------
  // Scope

  function drawScope(item) {
    const r = runtime.get(item);
    if (!r || !r.canvas) return;
    r.pending = false;
    const { w, h, ctx } = sizeCanvas(r.canvas);
    const frame = traceFrame(r.ring, now(), item.state.timebaseS, w, h, r.buf);
    r.buf = frame.points;
    r.canvas.dataset.samples = String(r.ring.count);
    r.canvas.dataset.last = r.ring.count ? String(r.ring.v[(r.ring.head - 1 + RING) % RING]) : '';
    if (!ctx) return;
    ctx.fillStyle = '#0b140b';
    ctx.fillRect(0, 0, w, h);
    ctx.strokeStyle = '#2a4a2a';
    ctx.beginPath();
    ctx.moveTo(0, h / 2); ctx.lineTo(w, h / 2);
    ctx.stroke();
    if (frame.n) {
      ctx.strokeStyle = '#5cff6a';
      ctx.beginPath();
      ctx.moveTo(frame.points[0], frame.points[1]);
      for (let i = 1; i < frame.n; i += 1) ctx.lineTo(frame.points[i * 2], frame.points[i * 2 + 1]);
      ctx.stroke();
      ctx.fillStyle = '#9fdca4';
      ctx.font = '10px monospace';
      ctx.fillText(`${Number(frame.hi.toPrecision(3))}`, 3, 11);
      ctx.fillText(`${Number(frame.lo.toPrecision(3))}`, 3, h - 3);
    }
  }

  function scopeSample(item, value) {
    const r = runtime.get(item);
    const n = Number(value);
    if (!r || !item.state.running || !Number.isFinite(n)) return;
    pushRing(r.ring, now(), n);
    if (!r.pending) {
      r.pending = true;
      (global.requestAnimationFrame || ((f) => global.setTimeout(f, 16)))(() => drawScope(item));
    }
  }

  function startScope(item, canvas) {
    const old = runtime.get(item);
    stopRuntime(item);
    const r = { ring: old && old.ring ? old.ring : createRing(RING), canvas, pending: false };
    runtime.set(item, r);
    r.changed = () => startScope(item, canvas);
    const net = item.state.netName;
    if (net && C.namedNets) r.unsub = C.namedNets.subscribe(net, (sample) => scopeSample(item, sample.value));
    return r;
  }

  const scopeType = C.duzurizuBox.defineType('scope', {
    fields: [{ key: 'netName', def: '' }, { key: 'running', def: true }, { key: 'timebaseS', def: 5, min: 0.1, max: 600 }],
    create(p) {
      return C.duzurizuBox.mount({
        type: 'scope', x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state: p.state, restoring: p.restoring,
        build(it, body) {
          body.classList.add('inst-body', 'scope-body');
          const bar = el('div', 'inst-bar');
          bar.append(control(it, 'Net', 'netName', 'text'), control(it, 'Run', 'running', 'check'), control(it, 's', 'timebaseS', 'number'));
          const canvas = canvasIn(body, 'scope-trace');
          body.insertBefore(bar, canvas);
          startScope(it, canvas);
          drawScope(it);
        },
      });
    },
    cleanup: stopRuntime,
  });

  // A wired feed counts only without a named net.
  C.itemTypes.scope.onUpstreamChanged = (item) => {
    if (item.state.netName) return;
    const v = firstNumber(C.dataFlow.getInboundValues(item.id));
    if (v !== null) scopeSample(item, v);
  };

  C.createScopeBox = (x, y, w, h, opts, id) => scopeType.make(x, y, Number(w) > 0 ? w : 380, Number(h) > 0 ? h : 260, opts || {}, id);

  // ---------------------------------------------------------------------------------------
  // DC supply

  const dcVolts = (s) => (s.on ? s.volts : 0);

  const dcType = C.duzurizuBox.defineType('dcpower', {
    fields: [{ key: 'volts', def: 5, min: -1000, max: 1000 }, { key: 'currentLimit', def: 1, min: 0, max: 100 },
      { key: 'on', def: false }, { key: 'netName', def: '' }],
    create(p) {
      return C.duzurizuBox.mount({
        type: 'dcpower', x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state: p.state, restoring: p.restoring,
        build(it, body) {
          body.classList.add('inst-body');
          const readout = el('div', 'inst-readout dc-readout', `${dcVolts(it.state)} V`);
          const toggle = el('button', 'dc-toggle', it.state.on ? 'Off' : 'On');
          toggle.addEventListener('click', () => {
            C.duzurizuBox.edit(it, { on: !it.state.on });
            changed();
          });
          function changed() {
            readout.textContent = `${dcVolts(it.state)} V`;
            toggle.textContent = it.state.on ? 'Off' : 'On';
            publish(it.state.netName, dcVolts(it.state));
            notify(it);
          }
          runtime.set(it, { changed });
          body.append(control(it, 'Volts', 'volts', 'number'), control(it, 'Limit A', 'currentLimit', 'number'),
            control(it, 'Net', 'netName', 'text'), toggle, readout);
          publish(it.state.netName, dcVolts(it.state));
        },
        apply(it) { const r = runtime.get(it); if (r) r.changed(); },
      });
    },
    cleanup: stopRuntime,
  });
  C.registerItemOutput('dcpower', (item) => dcVolts(item.state));
  C.createDcDuzurIzu = (x, y, w, h, opts, id) => dcType.make(x, y, Number(w) > 0 ? w : 310, Number(h) > 0 ? h : 130, opts || {}, id);

  // ---------------------------------------------------------------------------------------
  // Guitar source

  const GUITAR = { DEFAULT_W: 156, DEFAULT_H: 96 };

  // Karplus-Strong: one plucked string of the chord into an audio buffer.
  function chordFrequencies(name) {
    const frets = CHORDS[name] || CHORDS.C;
    return frets.map((f, i) => (f < 0 ? 0 : OPEN[i] * Math.pow(2, f / 12))).filter((f) => f > 0);
  }

  // The chord's strings plucked 20 ms apart (seeds 1 to 6, so a chord sounds the same each
  // time), rendered at the audio context's rate by the circuit package and played once.
  function strumNotes(chord) {
    return chordFrequencies(chord).map((freq, i) => ({ freq, start: i * 0.02, seed: i + 1 }));
  }

  // Samples rendered at the audio context's rate (render(rate) gives them) played once; without
  // an audio context they are rendered at 44.1 kHz and not played. Answers the samples and rate.
  function playRendered(render) {
    const Ctx = global.AudioContext || global.webkitAudioContext;
    const ctx = Ctx ? new Ctx() : null;
    const rate = ctx ? ctx.sampleRate : 44100;
    const samples = render(rate);
    if (ctx) {
      const buffer = ctx.createBuffer(1, samples.length, rate);
      buffer.getChannelData(0).set(samples);
      const src = ctx.createBufferSource();
      src.buffer = buffer;
      src.connect(ctx.destination);
      src.onended = () => ctx.close();
      src.start();
    }
    return { samples, sampleRate: rate };
  }

  function strum(chord) {
    const audio = global.SpiceMNA && global.SpiceMNA.audio;
    if (!audio) return null;
    return playRendered((rate) => audio.strum(strumNotes(chord), { sampleRate: rate, duration: 2 }));
  }

  const guitarType = C.duzurizuBox.defineType('guitar', {
    fields: [{ key: 'chord', def: 'C' }],
    create(p) {
      return C.duzurizuBox.mount({
        type: 'guitar', x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state: p.state, restoring: p.restoring, noCreateRecord: true,
        build(it, body) {
          if (!CHORDS[it.state.chord]) it.state.chord = 'C';
          body.classList.add('inst-body');
          const pick = control(it, 'Chord', 'chord', 'select', Object.keys(CHORDS));
          const go = el('button', 'guitar-strum', 'Strum');
          go.addEventListener('click', () => strum(it.state.chord));
          runtime.set(it, { changed: () => notify(it) });
          body.append(pick, go);
        },
      });
    },
    cleanup: stopRuntime,
  });
  C.registerItemOutput('guitar', (item) => item.state.chord);
  C.createGuitarBox = (x, y, w, h, opts, id) => guitarType.make(x, y, Number(w) > 0 ? w : GUITAR.DEFAULT_W, Number(h) > 0 ? h : GUITAR.DEFAULT_H, opts || {}, id);
  C.guitar = GUITAR;

  // ---------------------------------------------------------------------------------------
  // Goniometer

  const XY_KEEP = 512;

  function drawGonio(item) {
    const r = runtime.get(item);
    if (!r || !r.canvas) return;
    r.pending = false;
    const { w, h, ctx } = sizeCanvas(r.canvas);
    r.canvas.dataset.points = String(r.points.length);
    if (!ctx) return;
    ctx.fillStyle = '#07121a';
    ctx.fillRect(0, 0, w, h);
    ctx.strokeStyle = '#24465a';
    ctx.beginPath();
    ctx.moveTo(w / 2, 0); ctx.lineTo(w / 2, h); ctx.moveTo(0, h / 2); ctx.lineTo(w, h / 2);
    ctx.stroke();
    let m = 1e-9;
    r.points.forEach(([x, y]) => { m = Math.max(m, Math.abs(x), Math.abs(y)); });
    ctx.fillStyle = '#6fd3ff';
    r.points.forEach(([x, y]) => ctx.fillRect(w / 2 + (x / m) * (w / 2 - 4) - 1, h / 2 - (y / m) * (h / 2 - 4) - 1, 2, 2));
  }

  function gonioPoint(item, x, y) {
    const r = runtime.get(item);
    if (!r || !Number.isFinite(x) || !Number.isFinite(y)) return;
    r.points.push([x, y]);
    if (r.points.length > XY_KEEP) r.points.shift();
    if (!r.pending) {
      r.pending = true;
      (global.requestAnimationFrame || ((f) => global.setTimeout(f, 16)))(() => drawGonio(item));
    }
  }

  function startGonio(item, canvas) {
    stopRuntime(item);
    const r = { canvas, points: [], pending: false, l: NaN, rv: NaN };
    runtime.set(item, r);
    r.changed = () => startGonio(item, canvas);
    const { netL, netR } = item.state;
    if (netL && netR && C.namedNets) {
      r.unsub = C.namedNets.subscribe(netL, (s) => { r.l = Number(s.value); gonioPoint(item, r.l, r.rv); });
      r.unsubR = C.namedNets.subscribe(netR, (s) => { r.rv = Number(s.value); gonioPoint(item, r.l, r.rv); });
    }
    return r;
  }

  const gonioType = C.duzurizuBox.defineType('goniometer', {
    fields: [{ key: 'netL', def: '' }, { key: 'netR', def: '' }],
    create(p) {
      return C.duzurizuBox.mount({
        type: 'goniometer', x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state: p.state, restoring: p.restoring,
        build(it, body) {
          body.classList.add('inst-body', 'scope-body');
          const bar = el('div', 'inst-bar');
          bar.append(control(it, 'L', 'netL', 'text'), control(it, 'R', 'netR', 'text'));
          body.appendChild(bar);
          startGonio(it, canvasIn(body, 'gonio-plot'));
          drawGonio(it);
        },
      });
    },
    cleanup: stopRuntime,
  });
  C.itemTypes.goniometer.onUpstreamChanged = (item) => {
    if (item.state.netL && item.state.netR) return;
    const values = C.dataFlow.getInboundValues(item.id).map((v) => Number(v.value)).filter((n) => Number.isFinite(n));
    if (values.length >= 2) gonioPoint(item, values[0], values[1]);
  };
  C.createGoniometerBox = (x, y, w, h, opts, id) => gonioType.make(x, y, Number(w) > 0 ? w : 260, Number(h) > 0 ? h : 260, opts || {}, id);

  C._instruments = { waveValue, createRing, pushRing, traceFrame, chordFrequencies, strumNotes, strum, runtime, RING };
  C.playRendered = playRendered;
})(window.Vantrel, window);
