/*
 * Wizards: the `wizard` chip box (C.createWizardBox, C.wizard with DEFAULT_W, DEFAULT_H,
 * register ({id, title, build}), open (id, context) and close ()); a click on a chip opens its
 * wizard in the one remembered floating window `wizard-window`. Registers the "efx" wizard
 * and C.openEfxPedalWizard (x, y, w, h): a one-transistor booster with gain and volume whose
 * Create lays the circuit into a new schematic box at (x, y) through C.createSchematicBox and
 * C.schematicTools (makeComponent, makeWire, componentPinsWorld) and the box's
 * _applySceneSnapshot; a wish in words ("darker and gainy") turns its knobs and Listen plays an
 * E5 power chord through the pedal the knobs describe (window.SpiceMNA). Needs core.js and
 * duzurizu-box.js; uses C.wireFloatingToolWindow, C.showToast, the schematic members,
 * C.playRendered (instruments.js) and window.SpiceMNA, looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const DEFAULT_W = 260;
  const DEFAULT_H = 96;
  const WINDOW_ID = 'wizard-window';
  const wizards = new Map();

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function register(def) {
    if (!def || typeof def.id !== 'string' || !def.id || typeof def.build !== 'function') throw new Error('Vantrel: a wizard needs an id and a build function');
    if (wizards.has(def.id)) throw new Error(`Vantrel: wizard "${def.id}" is already registered`);
    wizards.set(def.id, { id: def.id, title: String(def.title || def.id), build: def.build });
  }

  function windowEl() {
    let win = doc.getElementById(WINDOW_ID);
    if (win) return win;
    win = el('div', 'wizard-window');
    win.id = WINDOW_ID;
    win.hidden = true;
    const bar = el('div', 'ftw-titlebar');
    const title = el('span', 'wizard-title');
    const close = el('button', 'ftw-close wizard-close', '×');
    close.title = 'Close';
    close.addEventListener('click', () => closeWizard());
    bar.append(title, close);
    win.append(bar, el('div', 'wizard-content'));
    doc.body.appendChild(win);
    return win;
  }

  function closeWizard() {
    const win = doc.getElementById(WINDOW_ID);
    if (!win) return;
    win.hidden = true;
    win.querySelector('.wizard-content').textContent = '';
    delete win.dataset.wizard;
  }

  function open(id, context) {
    const def = wizards.get(String(id));
    if (!def) {
      if (typeof C.showToast === 'function') C.showToast(`Unknown wizard: ${id}`, 'error');
      return null;
    }
    const win = windowEl();
    win.querySelector('.wizard-title').textContent = def.title;
    const content = win.querySelector('.wizard-content');
    content.textContent = '';
    win.dataset.wizard = def.id;
    win.hidden = false;
    if (typeof C.wireFloatingToolWindow === 'function' && !win._floatToolDispose) {
      C.wireFloatingToolWindow(win, { persistKey: WINDOW_ID, titlebar: '.ftw-titlebar', defaultW: 380, defaultH: 300, minW: 300, minH: 220 });
    }
    def.build(content, Object.assign({ close: closeWizard }, context || {}));
    return win;
  }

  // ---------------------------------------------------------------------------------------
  // The chip

  const chipType = C.duzurizuBox.defineType('wizard', {
    fields: [{ key: 'wizardKind', def: 'efx' }, { key: 'label', def: 'EFX Pedal wizard' }],
    create(p) {
      const item = C.duzurizuBox.mount({
        type: 'wizard', x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state: p.state, restoring: p.restoring,
        build(it, body) {
          body.classList.add('wizard-chip');
          const icon = C.icon('sparkles');
          icon.classList.add('wizard-chip-icon');
          body.append(icon, el('span', 'wizard-chip-label', it.state.label));
        },
      });
      // A click (not a drag) on the chip opens its wizard.
      let down = null;
      item.el.addEventListener('pointerdown', (e) => { down = { x: e.clientX, y: e.clientY }; });
      item.el.addEventListener('click', (e) => {
        if (e.altKey || (down && Math.hypot(e.clientX - down.x, e.clientY - down.y) > 4)) return;
        if (item.state.wizardKind === 'efx') C.openEfxPedalWizard(item.x + item.w + 24, item.y, 0, 0);
        else open(item.state.wizardKind, { item });
      });
      return item;
    },
  });

  C.createWizardBox = (x, y, w, h, opts, id) => chipType.make(x, y, Number(w) > 0 ? w : DEFAULT_W, Number(h) > 0 ? h : DEFAULT_H, opts || {}, id);
  C.wizard = { DEFAULT_W, DEFAULT_H, register, open, close: closeWizard };

  // ---------------------------------------------------------------------------------------
  // The effect pedal: a common-emitter booster

  // Component plan: [key, kind, x, y, refdes, value]; the wires join [key, pin] pairs.
  function boosterPlan(gain, volume) {
    const g = Math.max(0, Math.min(100, Number(gain)));
    const v = Math.max(0, Math.min(100, Number(volume)));
    const emitter = Math.round(2200 - g * 21); // more gain, less emitter feedback
    return {
      parts: [
        ['vcc', 'vcc', 300, 40, 'V1', '9V'],
        ['rc', 'resistor', 300, 120, 'R1', '10k'],
        ['rb1', 'resistor', 180, 120, 'R2', '470k'],
        ['cin', 'capacitor', 80, 240, 'C1', '100n'],
        ['q1', 'npn', 300, 240, 'Q1', null],
        ['re', 'resistor', 300, 360, 'R3', `${emitter}`],
        ['cout', 'capacitor', 420, 200, 'C2', '1u'],
        ['vol', 'potentiometer', 520, 280, 'RV1', '100k'],
        ['gnd', 'ground', 300, 460, null, null],
      ],
      wires: [
        ['vcc', 0, 'rc', 0], ['vcc', 0, 'rb1', 0], ['rc', 1, 'q1', 'C'], ['rb1', 1, 'q1', 'B'],
        ['cin', 1, 'q1', 'B'], ['q1', 'E', 're', 0], ['re', 1, 'gnd', 0], ['q1', 'C', 'cout', 0],
        ['cout', 1, 'vol', 0], ['vol', 1, 'gnd', 0],
      ],
      gain: g,
      volume: v,
    };
  }

  function pinOf(tools, comp, want) {
    const pins = typeof tools.componentPinsWorld === 'function' ? tools.componentPinsWorld(comp) || [] : [];
    const byName = typeof want === 'string' ? pins.find((p) => p.name === want) : null;
    const pin = byName || pins[typeof want === 'number' ? want : 0] || null;
    return pin || { name: typeof want === 'string' ? want : String(want + 1), x: comp.x, y: comp.y };
  }

  // The scene of the booster from the schematic model's factories.
  function boosterScene(tools, gain, volume) {
    const plan = boosterPlan(gain, volume);
    const comps = {};
    const components = [];
    plan.parts.forEach(([key, kind, x, y, refdes, value]) => {
      const opts = {};
      if (refdes) opts.refdes = refdes;
      if (value) opts.value = value;
      if (kind === 'potentiometer') opts.wiper = plan.volume / 100;
      const c = tools.makeComponent(kind, x, y, opts);
      if (c) { comps[key] = c; components.push(c); }
    });
    const wires = [];
    plan.wires.forEach(([a, pa, b, pb]) => {
      if (!comps[a] || !comps[b]) return;
      const p1 = pinOf(tools, comps[a], pa);
      const p2 = pinOf(tools, comps[b], pb);
      const w = tools.makeWire([
        { x: p1.x, y: p1.y, anchor: { componentId: comps[a].id, pinName: p1.name } },
        { x: p2.x, y: p2.y, anchor: { componentId: comps[b].id, pinName: p2.name } },
      ], {});
      if (w) wires.push(w);
    });
    return { components, wires, labels: [] };
  }

  // The pedal's knobs: [param, label, class, min, max, default, unit]. "Volume" is the level.
  const EFX_KNOBS = [
    ['gain', 'Gain', 'efx-gain', 0, 100, 50, ''],
    ['tone', 'Tone', 'efx-tone', 500, 8000, 3000, ' Hz'],
    ['lowCut', 'Low cut', 'efx-lowcut', 20, 1500, 720, ' Hz'],
    ['level', 'Volume', 'efx-volume', 0, 100, 50, ''],
  ];
  const EFX_CLAMP = {};
  EFX_KNOBS.forEach(([param, , , min, max]) => { EFX_CLAMP[param] = [min, max]; });

  // The knobs as the overdrive's options: drive 1 to 11 over the gain's range (6 at its middle).
  function overdriveOptions(knobs, sampleRate) {
    return { sampleRate, drive: 1 + Number(knobs.gain) / 10, toneLPF: Number(knobs.tone), inputHPF: Number(knobs.lowCut),
      level: Number(knobs.level) / 100 };
  }

  // An E5 power chord through the pedal the knobs describe, played once; the buffer is kept for
  // a look from outside (C._wizard.lastListen).
  function listen(knobs) {
    const mna = global.SpiceMNA;
    if (!mna || !mna.audio || typeof C.playRendered !== 'function') return null;
    const played = C.playRendered((rate) => mna.audio.buildOverdrive(overdriveOptions(knobs, rate))
      .process(mna.audio.powerChordE5({ sampleRate: rate, duration: 2 })));
    C._wizard.lastListen = played;
    return played.samples;
  }

  function efxBuild(content, ctx) {
    const inputs = {};
    const knobs = () => {
      const out = {};
      EFX_KNOBS.forEach(([param]) => { out[param] = Number(inputs[param].value); });
      return out;
    };
    content.appendChild(el('p', 'wizard-intro', 'One-transistor booster: set the gain and the volume, then Create.'));
    EFX_KNOBS.forEach(([param, label, cls, min, max, def, unit]) => {
      const row = el('label', 'wizard-row');
      const input = el('input', cls);
      input.type = 'range';
      input.min = String(min);
      input.max = String(max);
      input.value = String(def);
      const out = el('span', 'wizard-value', `${def}${unit}`);
      input.addEventListener('input', () => { out.textContent = `${input.value}${unit}`; });
      input.showValue = () => { out.textContent = `${input.value}${unit}`; };
      row.append(el('span', 'wizard-label', label), input, out);
      content.appendChild(row);
      inputs[param] = input;
    });
    const describe = el('input', 'efx-describe');
    describe.type = 'text';
    describe.placeholder = 'Describe the tone';
    describe.setAttribute('aria-label', 'Describe the tone');
    const apply = el('button', 'efx-apply', 'Apply');
    const explain = el('div', 'efx-explain');
    const toneRow = el('div', 'wizard-row efx-tone-row');
    toneRow.append(describe, apply);
    content.append(toneRow, explain);
    const applyWish = () => {
      const mna = global.SpiceMNA;
      if (!mna || typeof mna.parseToneRequest !== 'function') return;
      const parsed = mna.parseToneRequest(describe.value);
      const result = mna.applyToneToParams(parsed.byAxis, knobs(), { clamp: EFX_CLAMP });
      EFX_KNOBS.forEach(([param]) => {
        inputs[param].value = String(result.params[param]);
        inputs[param].showValue();
      });
      explain.textContent = mna.explainToneRequest(parsed);
    };
    apply.addEventListener('click', applyWish);
    describe.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        applyWish();
      }
    });
    const status = el('div', 'wizard-status');
    const listenButton = el('button', 'efx-listen', 'Listen');
    listenButton.title = 'Hear an E5 power chord through this pedal';
    listenButton.addEventListener('click', () => {
      try {
        listen(knobs());
      } catch (err) {
        status.textContent = `Could not play the pedal: ${err && err.message ? err.message : err}`;
      }
    });
    const create = el('button', 'wizard-create', 'Create');
    create.addEventListener('click', () => {
      const make = typeof C.createSchematicBox === 'function' ? C.createSchematicBox : null;
      const tools = C.schematicTools;
      if (!make || !tools || typeof tools.makeComponent !== 'function' || typeof tools.makeWire !== 'function') {
        status.textContent = 'Schematic module unavailable';
        if (typeof C.showToast === 'function') C.showToast('Schematic module unavailable', 'error');
        return;
      }
      const box = make(ctx.x, ctx.y, ctx.w, ctx.h, {});
      if (box && typeof box._applySceneSnapshot === 'function') box._applySceneSnapshot(boosterScene(tools, inputs.gain.value, inputs.level.value));
      ctx.close();
    });
    content.append(listenButton, create, status);
  }

  register({ id: 'efx', title: 'EFX Pedal wizard', build: efxBuild });

  C.openEfxPedalWizard = function openEfxPedalWizard(x, y, w, h) {
    const def = (typeof C.schematic === 'object' && C.schematic && typeof C.schematic.defaultBoxSize === 'function') ? C.schematic.defaultBoxSize(true) : null;
    const size = {
      w: Number(w) > 0 ? Number(w) : (def && def.w > 0 ? def.w : 800),
      h: Number(h) > 0 ? Number(h) : (def && def.h > 0 ? def.h : 662),
    };
    open('efx', { x: Number(x) || 0, y: Number(y) || 0, w: size.w, h: size.h });
  };

  C._wizard = { boosterPlan, boosterScene, wizards, overdriveOptions, listen, EFX_KNOBS, lastListen: null };
})(window.Vantrel, window);
