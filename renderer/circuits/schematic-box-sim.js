/*
 * Simulation glue of the schematic box: registers C.schematicBoxModules.sim (the Simulate menu
 * and the form of each of the six analyses, whose arguments persist in `simState.args`; one run
 * in flight per analysis; the last bundle per kind kept, its plain form saved in
 * `simState.results` unless it is over 8 MB, and read back on first use without a run; the
 * page wires that bind signal and power items to pins). Needs the box's core, draw, pointer and
 * results modules; uses C.schematicSim, C.state.connections, C.findItemById and C.showToast at
 * the moment of use.
 */
(function (C, global) {
  'use strict';

  const M = () => C.schematicBoxModules;
  const doc = global.document;
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const toast = (text, type) => { if (typeof C.showToast === 'function') C.showToast(text, { type: type || 'info' }); };
  const errText = (err) => String(err && err.message ? err.message : err);
  const RESULT_SAVE_LIMIT = 8 * 1024 * 1024;
  const SWEEP_FIELDS = (f0) => [['sweepType', 'Sweep (dec, oct, lin)', 'dec', 'text'], ['points', 'Points', '10'],
    ['fStart', 'Start (Hz)', f0], ['fStop', 'Stop (Hz)', '1e6']];
  // kind (the bundle's analysis), menu label, runner, key under simState.args, form fields
  // [name, label, default, 'text' for words].
  const ANALYSES = [
    { kind: 'op', label: 'Operating point', fn: 'runDcOp', args: 'op', fields: [] },
    { kind: 'tran', label: 'Transient', fn: 'runTransient', args: 'transient',
      fields: [['tStep', 'Step (s)', '1e-6'], ['tStop', 'Stop (s)', '1e-3']] },
    { kind: 'dcsweep', label: 'DC sweep', fn: 'runDcSweep', args: 'dc',
      fields: [['sourceRefdes', 'Source', '', 'text'], ['vStart', 'Start (V)', '0'], ['vStop', 'Stop (V)', '5'],
        ['vStep', 'Step (V)', '0.5'], ['source2Refdes', 'Second source', '', 'text'], ['vStart2', 'Second start (V)', ''],
        ['vStop2', 'Second stop (V)', ''], ['vStep2', 'Second step (V)', '']] },
    { kind: 'ac', label: 'AC sweep', fn: 'runAc', args: 'ac',
      fields: SWEEP_FIELDS('1').concat([['acSourceRefdes', 'Source', '', 'text']]) },
    { kind: 'noise', label: 'Noise', fn: 'runNoise', args: 'noise',
      fields: SWEEP_FIELDS('10').concat([['inputSourceRefdes', 'Input source', '', 'text']]) },
    { kind: 'mc', label: 'Monte Carlo', fn: 'runMonteCarlo', args: 'mc',
      fields: [['mcKind', 'Kind (op, tran)', 'op', 'text'], ['runs', 'Runs', '50'], ['tolerancePct', 'Tolerance (%)', '5'],
        ['seed', 'Seed', '1'], ['tStep', 'Step (s)', '1e-6'], ['tStop', 'Stop (s)', '1e-3']] },
  ];
  const KIND_TITLES = { op: 'Operating point', tran: 'Transient', dcsweep: 'DC sweep', ac: 'AC sweep', noise: 'Noise', mc: 'Monte Carlo' };

  function simulateMenu(item, rt, anchor) {
    closeMenu(rt);
    const menu = doc.createElement('div');
    menu.className = 'sch-menu';
    ANALYSES.forEach((a) => {
      const b = doc.createElement('button');
      b.type = 'button';
      b.textContent = a.label;
      b.dataset.analysis = a.kind;
      b.disabled = Boolean(rt.inFlight[a.kind]);
      b.addEventListener('click', () => {
        closeMenu(rt);
        if (!a.fields.length) runAnalysis(item, rt, a, {});
        else openSimForm(item, rt, a);
      });
      menu.appendChild(b);
    });
    menu.style.left = `${anchor.offsetLeft}px`;
    rt.host.appendChild(menu);
    rt.menu = menu;
  }

  function closeMenu(rt) {
    if (rt.menu) rt.menu.remove();
    rt.menu = null;
  }

  // Page wires from signal or power items that name a pin of this schematic, resolved to the
  // source each one drives in the netlist.
  function collectBoundPins(item) {
    const out = [];
    const conns = C.state && Array.isArray(C.state.connections) ? C.state.connections : [];
    conns.forEach((w) => {
      const t = w && w.pinTarget;
      if (!isPlain(t) || typeof t.componentId !== 'string' || typeof t.pinName !== 'string') return;
      const toThis = w.to === item.id || w.toId === item.id || w.targetId === item.id;
      if (!toThis) return;
      const fromId = w.from || w.fromId || w.sourceId;
      const src = typeof C.findItemById === 'function' ? C.findItemById(fromId) : null;
      if (!src || (src.type !== 'signal' && src.type !== 'dcpower')) return;
      const s = isPlain(src.state) ? src.state : {};
      const b = { sourceId: src.id, sourceType: src.type, componentId: t.componentId, pinName: t.pinName, wireId: w.id };
      if (t.silentSpice === true || w.silentSpice === true) b.silentSpice = true;
      if (src.type === 'dcpower') {
        if (s.mode === 'amps') b.kind = 'amps';
        else Object.assign(b, { kind: 'dc', volts: s.on ? Number(s.volts) : 0 });
      } else {
        Object.assign(b, { kind: 'signal', waveform: s.enabled === false ? 'dc' : s.waveform, amplitude: s.enabled === false ? 0 : s.amplitude,
          offset: s.offset, frequencyHz: s.frequencyHz, dutyCycle: s.dutyCycle });
        if (Array.isArray(s.pwlPoints)) b.pwlPoints = clone(s.pwlPoints);
        if (typeof s.pulseDelay === 'number') b.pulseDelay = s.pulseDelay;
      }
      out.push(b);
    });
    return out;
  }

  function simState(item) {
    if (!isPlain(item.state.simState)) item.state.simState = {};
    const st = item.state.simState;
    if (!isPlain(st.args)) st.args = {};
    if (!isPlain(st.results)) st.results = {};
    return st;
  }

  // The item's data as the writer and the runner read it; the scene is read live.
  function simItemData(item) {
    return {
      id: item.id,
      get scene() { return M().core.sceneOf(item); },
      netsCrossSheet: Boolean(item.state.netsCrossSheet),
      simState: { args: clone(simState(item).args) },
    };
  }

  function formValue(field, text) {
    const t = String(text == null ? '' : text).trim();
    if (!t) return undefined;
    if (field[3] === 'text') return t;
    const sim = C.schematicSim;
    const n = sim && typeof sim.parseSpiceQuantity === 'function' ? sim.parseSpiceQuantity(t) : Number(t);
    return Number.isFinite(n) ? n : t;
  }

  function openSimForm(item, rt, a) {
    M().pointer.closeEditor(rt);
    const saved = isPlain(simState(item).args[a.args]) ? simState(item).args[a.args] : {};
    const form = doc.createElement('form');
    form.className = 'sch-editor sch-sim-form';
    form.dataset.analysis = a.kind;
    const title = doc.createElement('div');
    title.className = 'sch-sim-form-title';
    title.textContent = a.label;
    form.appendChild(title);
    const inputs = a.fields.map((f) => {
      const l = doc.createElement('label');
      l.textContent = f[1];
      const input = doc.createElement('input');
      input.type = 'text';
      input.dataset.field = f[0];
      input.value = saved[f[0]] !== undefined && saved[f[0]] !== null ? String(saved[f[0]]) : f[2];
      l.appendChild(input);
      form.appendChild(l);
      return input;
    });
    const row = doc.createElement('div');
    row.className = 'sch-sim-form-buttons';
    const run = doc.createElement('button');
    run.type = 'submit';
    run.textContent = 'Run';
    const cancel = doc.createElement('button');
    cancel.type = 'button';
    cancel.textContent = 'Cancel';
    row.append(run, cancel);
    form.appendChild(row);
    const close = () => {
      M().pointer.closeEditor(rt);
      rt.focus.focus({ preventScroll: true });
    };
    const submit = () => {
      const args = {};
      a.fields.forEach((f, i) => {
        const v = formValue(f, inputs[i].value);
        if (v !== undefined) args[f[0]] = v;
      });
      close();
      simState(item).args[a.args] = args;
      M().core.markDirty();
      runAnalysis(item, rt, a, args);
    };
    form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      submit();
    });
    cancel.addEventListener('click', close);
    form.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        ev.stopPropagation();
        submit();
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
        close();
      }
    });
    form.style.left = '8px';
    form.style.top = '32px';
    rt.host.appendChild(form);
    rt.editor = form;
    if (inputs[0]) {
      inputs[0].focus();
      inputs[0].select();
    }
  }

  async function runAnalysis(item, rt, a, args) {
    const sim = C.schematicSim;
    if (!sim || typeof sim[a.fn] !== 'function') {
      toast('Simulation module unavailable', 'warn');
      return null;
    }
    if (rt.inFlight[a.kind]) {
      toast(`${a.label} is already running.`, 'info');
      return null;
    }
    rt.inFlight[a.kind] = true;
    M().results.setPlotStatus(rt, `${a.label}: running\u2026`);
    let bundle = null;
    try {
      const opts = Object.assign({ probes: clone(item.state.probes || []), boundPins: collectBoundPins(item) }, clone(args));
      bundle = await sim[a.fn](simItemData(item), opts);
    } catch (err) {
      toast(`Simulation failed: ${errText(err)}`, 'error');
    } finally {
      rt.inFlight[a.kind] = false;
    }
    const runtimes = M().core.runtimes;
    if (!runtimes.has(item) || runtimes.get(item) !== rt) return bundle;
    if (!bundle) {
      M().results.setPlotStatus(rt, '');
      M().draw.render(item);
      return null;
    }
    acceptBundle(item, rt, a.kind, bundle);
    return bundle;
  }

  // The last bundle of a kind: live for the session, its plain form saved with the page
  // unless it is too big for page.json.
  function acceptBundle(item, rt, kind, bundle) {
    const sim = C.schematicSim;
    const errors = Array.isArray(bundle.errorLines) ? bundle.errorLines.filter((l) => String(l).trim()).length : 0;
    if (errors) toast(`Simulation reported ${errors} error line${errors === 1 ? '' : 's'}.`, 'warn');
    rt.results[kind] = bundle;
    rt.cursor = null;
    const st = simState(item);
    st.lastKind = kind;
    const bytes = sim.estimateResultBytes(bundle, kind);
    if (bytes > RESULT_SAVE_LIMIT) {
      delete st.results[kind];
      toast(`${KIND_TITLES[kind]} results (${(bytes / 1048576).toFixed(1)} MB) stay in this session and are not saved with the page.`, 'info');
    } else {
      const plain = sim.serializeResultBundle(bundle, kind);
      if (plain) st.results[kind] = plain;
    }
    M().core.markDirty();
    M().draw.render(item);
  }

  // Saved bundles come back on first use, without a run.
  function displayedBundle(item, rt) {
    const st = simState(item);
    const kind = st.lastKind;
    if (!kind) return null;
    if (!rt.results[kind] && isPlain(st.results[kind])) {
      const sim = C.schematicSim;
      if (!sim || typeof sim.deserializeResultBundle !== 'function') return null;
      rt.results[kind] = sim.deserializeResultBundle(st.results[kind], kind, simItemData(item));
    }
    return rt.results[kind] || null;
  }

  const modules = C.schematicBoxModules || (C.schematicBoxModules = {});
  if (modules.sim) throw new Error('C.schematicBoxModules.sim is already registered');
  modules.sim = {
    ANALYSES, KIND_TITLES, simulateMenu, closeMenu, collectBoundPins, simItemData, runAnalysis, displayedBundle,
  };
})(window.Vantrel, window);
