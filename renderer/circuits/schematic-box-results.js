/*
 * Simulation results of the schematic box: registers C.schematicBoxModules.results (node
 * voltages beside the nets and each probe's value painted on the sheet, and the plot strip of
 * the probe traces with its axes, cursor, legend and the selected part's read-out; for the
 * operating point the strip holds a table of node voltages and part currents). Needs
 * C.schematicTools and the box's core, draw, sim and inspector modules; uses C.schematicSim,
 * all looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const M = () => C.schematicBoxModules;
  const doc = global.document;
  const T = () => C.schematicTools;
  const TRACE_COLORS = ['#d83b3b', '#2f6fd8', '#1f9a4a', '#b05cc8', '#d88a1f', '#1fa0a0'];
  // The plot's margins in canvas pixels: value axis left, sweep axis below, a pad elsewhere.
  const PLOT_LEFT = 56;
  const PLOT_BOTTOM = 16;
  const PLOT_PAD = 4;

  function plotAxis(bundle) {
    if (!bundle) return [];
    if (bundle.analysis === 'tran') return bundle.time || [];
    if (bundle.analysis === 'dcsweep') return bundle.sweep || [];
    if (bundle.analysis === 'ac' || bundle.analysis === 'noise') return bundle.frequency || [];
    return [];
  }

  function traceValues(bundle, t) {
    if (bundle.analysis === 'ac') return t.magDb || [];
    if (bundle.analysis === 'noise') return t.onoiseDb || [];
    return t.values || [];
  }

  function cursorIndex(rt, bundle) {
    const n = plotAxis(bundle).length;
    if (!n) return 0;
    return rt.cursor === null || rt.cursor === undefined ? n - 1 : Math.min(n - 1, Math.max(0, rt.cursor));
  }

  function formatTraceValue(bundle, v) {
    const sim = C.schematicSim;
    if (bundle.analysis === 'ac' || bundle.analysis === 'noise') return sim.formatDb(v);
    return sim.formatVolts(v);
  }

  function formatAxis(bundle, x) {
    const sim = C.schematicSim;
    if (bundle.analysis === 'tran') return sim.formatSeconds(x);
    if (bundle.analysis === 'dcsweep') return `${bundle.sourceRefdes || 'V'} = ${sim.formatVolts(x)}`;
    return sim.formatHz(x);
  }

  // The value each probe shows: at the cursor (last sample by default) of the shown bundle.
  function probeReadings(item, rt, bundle) {
    const out = new Map();
    const sim = C.schematicSim;
    if (!bundle || !sim) return out;
    const i = cursorIndex(rt, bundle);
    (item.state.probes || []).forEach((p) => {
      const key = sim.probeKey(p);
      if (bundle.analysis === 'op') {
        const node = bundle.formatInfo ? sim.resolveProbeKey(p, bundle.formatInfo) : null;
        const v = node && bundle.nodeVolts ? bundle.nodeVolts[node] : undefined;
        if (typeof v === 'number') out.set(p.id, sim.formatVolts(v));
        return;
      }
      const t = (bundle.traces || []).find((x) => x.probeKey === key && (x.outerIndex === undefined || x.outerIndex === 0));
      if (!t) return;
      if (bundle.analysis === 'mc') out.set(p.id, `${sim.formatVolts(t.mean)} \u00b1 ${sim.formatVolts(t.std)}`);
      else {
        const vals = traceValues(bundle, t);
        if (vals.length) out.set(p.id, formatTraceValue(bundle, vals[Math.min(vals.length - 1, i)]));
      }
    });
    return out;
  }

  // Node voltages beside the nets: the operating point, or a sweep at the cursor.
  function netReadings(item, rt, bundle, nets) {
    const out = [];
    const sim = C.schematicSim;
    if (!bundle || !sim || ['op', 'tran', 'dcsweep'].indexOf(bundle.analysis) < 0) return out;
    const fi = bundle.formatInfo;
    if (!fi || !fi.netNameByPinKey) return out;
    const i = cursorIndex(rt, bundle);
    nets.nets.forEach((net) => {
      const p = net.pins[0];
      const name = p ? fi.netNameByPinKey[`${p.componentId}:${p.pinName}`] : null;
      if (!name || name === '0') return;
      const node = String(name).toLowerCase();
      let v;
      if (bundle.analysis === 'op') v = bundle.nodeVolts ? bundle.nodeVolts[node] : undefined;
      else v = sim.vectorValueAt(bundle.nodeVectors, node, i);
      if (typeof v === 'number' && Number.isFinite(v)) out.push({ net, text: sim.formatVolts(v) });
    });
    return out;
  }

  function netAnchor(scene, net) {
    const tools = T();
    const w = net.wireIds.length ? scene.wires.find((x) => x.id === net.wireIds[0]) : null;
    if (w) return tools.pointOnWireAtT01(w, 0.5);
    const p = net.pins[0];
    const c = p ? scene.components.find((x) => x.id === p.componentId) : null;
    return c ? tools.componentPinsWorld(c).find((q) => q.name === p.pinName) || null : null;
  }

  function paintResults(item, rt, layer, nets, probeAt) {
    const bundle = M().sim.displayedBundle(item, rt);
    const scene = M().core.sceneOf(item);
    if (bundle) {
      netReadings(item, rt, bundle, nets).forEach(({ net, text }) => {
        const at = netAnchor(scene, net);
        if (at) M().draw.svgText(layer, at.x + 4, at.y + 10, text, { class: 'sch-net-volts', 'data-net-id': net.id });
      });
      const readings = probeReadings(item, rt, bundle);
      probeAt.forEach((at, id) => {
        if (readings.has(id)) M().draw.svgText(layer, at.x + 6, at.y - 6, readings.get(id), { class: 'sch-probe-value', 'data-probe-id': id });
      });
    }
    paintPlot(item, rt, bundle);
  }

  // The operating point as table rows: [name, value] for each node, then for each part.
  function operatingPointRows(item, bundle) {
    const sim = C.schematicSim;
    const nodes = [];
    const seen = new Set();
    Object.keys(bundle.netVolts || {}).forEach((id) => {
      const r = bundle.netVolts[id] || {};
      const name = r.labelText || r.emittedName || id;
      if (seen.has(name) || typeof r.volts !== 'number') return;
      seen.add(name);
      nodes.push([name, sim.formatVolts(r.volts)]);
    });
    if (!nodes.length) {
      Object.keys(bundle.nodeVolts || {}).forEach((name) => nodes.push([name, sim.formatVolts(bundle.nodeVolts[name])]));
    }
    const parts = [];
    const scene = M().core.sceneOf(item);
    (scene.components || []).forEach((c) => {
      const read = typeof sim.partReadoutAtSample === 'function' ? sim.partReadoutAtSample(c, bundle, 0) : null;
      const line = read ? read.lines.find((l) => l.indexOf('I ') === 0) : null;
      if (line) parts.push([read.refdes || c.refdes || c.kind, line.slice(2)]);
    });
    return { nodes, parts };
  }

  function fillOperatingPoint(table, rows) {
    table.textContent = '';
    const section = (title, unit, list) => {
      if (!list.length) return;
      const head = doc.createElement('div');
      head.className = 'sch-op-head';
      head.textContent = `${title} (${unit})`;
      table.appendChild(head);
      list.forEach(([name, value]) => {
        const row = doc.createElement('div');
        row.className = 'sch-op-row';
        const a = doc.createElement('span');
        a.className = 'sch-op-name';
        a.textContent = name;
        const b = doc.createElement('span');
        b.className = 'sch-op-value';
        b.textContent = value;
        row.append(a, b);
        table.appendChild(row);
      });
    };
    section('Node voltages', 'V', rows.nodes);
    section('Part currents', 'A', rows.parts);
    if (!rows.nodes.length && !rows.parts.length) table.textContent = 'No node voltages in this result';
  }

  function setPlotStatus(rt, text) {
    if (!rt.plot) return;
    rt.plot.status.textContent = text;
    if (text) rt.plot.root.hidden = false;
  }

  function buildPlot(item, rt, body) {
    const root = doc.createElement('div');
    root.className = 'sch-plot';
    root.hidden = true;
    const head = doc.createElement('div');
    head.className = 'sch-plot-head';
    const title = doc.createElement('span');
    title.className = 'sch-plot-title';
    const cursor = doc.createElement('span');
    cursor.className = 'sch-plot-cursor';
    const status = doc.createElement('span');
    status.className = 'sch-plot-status';
    head.append(title, cursor, status);
    const canvas = doc.createElement('canvas');
    canvas.className = 'sch-plot-canvas';
    const side = doc.createElement('div');
    side.className = 'sch-plot-side';
    const legend = doc.createElement('div');
    legend.className = 'sch-plot-legend';
    const readout = doc.createElement('div');
    readout.className = 'sch-readout';
    side.append(legend, readout);
    const table = doc.createElement('div');
    table.className = 'sch-op-table';
    table.hidden = true;
    const row = doc.createElement('div');
    row.className = 'sch-plot-row';
    row.append(canvas, table, side);
    root.append(head, row);
    body.appendChild(root);
    rt.plot = { root, title, cursor, status, canvas, legend, readout, table, side };
    const pick = (e) => {
      const bundle = M().sim.displayedBundle(item, rt);
      const n = plotAxis(bundle).length;
      if (!n) return;
      const r = canvas.getBoundingClientRect();
      const k = canvas.width ? r.width / canvas.width : 1;
      const span = (canvas.width - PLOT_LEFT - PLOT_PAD) * k;
      const f = span > 0 ? Math.min(1, Math.max(0, (e.clientX - r.left - PLOT_LEFT * k) / span)) : 1;
      rt.cursor = nearestIndex(bundle, f);
      M().draw.render(item);
    };
    let dragging = false;
    canvas.addEventListener('pointerdown', (e) => {
      e.stopPropagation();
      dragging = true;
      pick(e);
    });
    canvas.addEventListener('pointermove', (e) => { if (dragging) pick(e); });
    const stop = () => { dragging = false; };
    global.addEventListener('pointerup', stop);
    return () => global.removeEventListener('pointerup', stop);
  }

  const logAxis = (bundle) => (bundle.analysis === 'ac' || bundle.analysis === 'noise') && bundle.sweepType !== 'lin';

  function axisMap(bundle) {
    const xs = plotAxis(bundle);
    const log = logAxis(bundle) && xs.length && xs[0] > 0;
    const f = (x) => (log ? Math.log10(x) : x);
    const lo = xs.length ? f(xs[0]) : 0;
    const hi = xs.length ? f(xs[xs.length - 1]) : 1;
    return { xs, to01: (x) => (hi > lo ? (f(x) - lo) / (hi - lo) : 0) };
  }

  function nearestIndex(bundle, f) {
    const { xs, to01 } = axisMap(bundle);
    let best = 0;
    let dist = Infinity;
    xs.forEach((x, i) => {
      const d = Math.abs(to01(x) - f);
      if (d < dist) {
        dist = d;
        best = i;
      }
    });
    return best;
  }

  function plotTraces(bundle) {
    if (!bundle || ['tran', 'dcsweep', 'ac', 'noise'].indexOf(bundle.analysis) < 0) return [];
    return (bundle.traces || []).map((t, k) => ({
      label: t.label || (t.source && t.source.label) || t.nodeName,
      values: traceValues(bundle, t),
      color: TRACE_COLORS[k % TRACE_COLORS.length],
    }));
  }

  function paintPlot(item, rt, bundle) {
    const plot = rt.plot;
    if (!plot) return;
    const sim = C.schematicSim;
    plot.legend.textContent = '';
    plot.readout.textContent = '';
    if (!bundle || !sim) {
      plot.root.hidden = !plot.status.textContent;
      return;
    }
    plot.root.hidden = false;
    if (!Object.values(rt.inFlight).some(Boolean)) plot.status.textContent = '';
    const errors = (bundle.errorLines || []).filter((l) => String(l).trim()).length;
    const saved = bundle._restored ? ' (saved)' : '';
    const errorNote = errors ? ` \u2014 ${errors} error line${errors === 1 ? '' : 's'}` : '';
    plot.title.textContent = `${M().sim.KIND_TITLES[bundle.analysis] || bundle.analysis}${saved}${errorNote}`;
    const op = bundle.analysis === 'op';
    plot.table.hidden = !op;
    plot.canvas.hidden = op;
    plot.side.hidden = op;
    if (op) {
      plot.cursor.textContent = '';
      fillOperatingPoint(plot.table, operatingPointRows(item, bundle));
      return;
    }
    const xs = plotAxis(bundle);
    const i = cursorIndex(rt, bundle);
    plot.cursor.textContent = xs.length ? formatAxis(bundle, xs[i]) : '';
    const traces = plotTraces(bundle);
    traces.forEach((t) => {
      const row = doc.createElement('div');
      row.className = 'sch-plot-entry';
      const sw = doc.createElement('span');
      sw.className = 'sch-plot-swatch';
      sw.style.background = t.color;
      const text = doc.createElement('span');
      text.textContent = `${t.label} ${t.values.length ? formatTraceValue(bundle, t.values[Math.min(t.values.length - 1, i)]) : '\u2014'}`;
      row.append(sw, text);
      plot.legend.appendChild(row);
    });
    if (bundle.analysis === 'mc') {
      (bundle.traces || []).forEach((t) => {
        const row = doc.createElement('div');
        row.className = 'sch-plot-entry';
        const name = (t.source && t.source.label) || t.nodeName;
        const spread = `${sim.formatVolts(t.mean)} \u00b1 ${sim.formatVolts(t.std)}`;
        row.textContent = `${name}: ${spread} (${bundle.completedRuns}/${bundle.runs} runs)`;
        plot.legend.appendChild(row);
      });
    }
    const c = M().inspector.selectedComponent(item);
    const read = c && typeof sim.partReadoutAtSample === 'function' ? sim.partReadoutAtSample(c, bundle, i) : null;
    if (read) {
      const head = doc.createElement('div');
      head.className = 'sch-readout-head';
      head.textContent = read.refdes || '';
      plot.readout.appendChild(head);
      read.lines.forEach((line) => {
        const d = doc.createElement('div');
        d.className = 'sch-readout-line';
        d.textContent = line;
        plot.readout.appendChild(d);
      });
    }
    drawPlot(plot.canvas, bundle, traces, i);
  }

  // About `count` round values (1, 2 or 5 times a power of ten) from lo to hi.
  function niceTicks(lo, hi, count) {
    if (!(hi > lo)) return [lo];
    const raw = (hi - lo) / Math.max(1, count);
    const mag = 10 ** Math.floor(Math.log10(raw));
    const step = [1, 2, 5, 10].map((m) => m * mag).find((s) => s >= raw) || 10 * mag;
    const out = [];
    for (let v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) out.push(Math.abs(v) < step * 1e-9 ? 0 : v);
    return out;
  }

  // The value axis's formatter and the sweep axis's, with their units.
  function axisFormats(bundle) {
    const sim = C.schematicSim;
    const y = bundle.analysis === 'ac' || bundle.analysis === 'noise' ? sim.formatDb : sim.formatVolts;
    let x = sim.formatHz;
    if (bundle.analysis === 'tran') x = sim.formatSeconds;
    else if (bundle.analysis === 'dcsweep') x = sim.formatVolts;
    return { x, y };
  }

  // The lowest and highest finite value of a trace, kept per trace for the redraws of a drag.
  const ranges = new WeakMap();
  function valueRange(values) {
    let r = ranges.get(values);
    if (r) return r;
    r = { lo: Infinity, hi: -Infinity };
    for (let k = 0; k < values.length; k += 1) {
      const v = values[k];
      if (Number.isFinite(v)) {
        if (v < r.lo) r.lo = v;
        if (v > r.hi) r.hi = v;
      }
    }
    if (values && typeof values === 'object') ranges.set(values, r);
    return r;
  }

  // The samples of a trace worth drawing at this width, as runs of sample indices (a run ends
  // at a value that is not finite or past the sweep's end). Where several samples fall in one
  // pixel column only the first, lowest, highest and last of them are kept, in sample order:
  // the line drawn through them covers the same pixels as one through every sample. Only what
  // is drawn is thinned; the trace itself is left as it is. Kept per trace and width.
  const thinned = new WeakMap();
  function plotRuns(xs, values, xAt) {
    const n = Math.min(values.length, xs.length);
    const key = `${n}:${xAt(xs[0])}:${n ? xAt(xs[n - 1]) : 0}`;
    const hit = values && typeof values === 'object' ? thinned.get(values) : null;
    if (hit && hit.xs === xs && hit.key === key) return hit.runs;
    const runs = [];
    let run = null;
    let col = NaN;
    let first = -1;
    let low = -1;
    let high = -1;
    let last = -1;
    const flush = () => {
      if (first < 0) return;
      [first, low, high, last].sort((a, b) => a - b).forEach((k) => {
        if (run[run.length - 1] !== k) run.push(k);
      });
      first = -1;
    };
    for (let k = 0; k < n; k += 1) {
      const v = values[k];
      if (!Number.isFinite(v)) {
        flush();
        run = null;
        continue;
      }
      const c = Math.floor(xAt(xs[k]));
      if (!run) {
        run = [];
        runs.push(run);
        col = NaN;
      }
      if (c !== col || first < 0) {
        flush();
        col = c;
        first = low = high = last = k;
        continue;
      }
      last = k;
      if (v < values[low]) low = k;
      if (v > values[high]) high = k;
    }
    flush();
    if (values && typeof values === 'object') thinned.set(values, { xs, key, runs });
    return runs;
  }

  function drawPlot(canvas, bundle, traces, index) {
    const w = Math.max(40, Math.floor(canvas.clientWidth || 300));
    const h = Math.max(30, Math.floor(canvas.clientHeight || 100));
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    let ctx = null;
    try {
      ctx = canvas.getContext('2d');
    } catch (e) {
      ctx = null;
    }
    if (!ctx) return;
    ctx.clearRect(0, 0, w, h);
    ctx.fillStyle = '#fffdf6';
    ctx.fillRect(0, 0, w, h);
    const { xs, to01 } = axisMap(bundle);
    let lo = Infinity;
    let hi = -Infinity;
    traces.forEach((t) => {
      const r = valueRange(t.values);
      lo = Math.min(lo, r.lo);
      hi = Math.max(hi, r.hi);
    });
    if (!Number.isFinite(lo)) return;
    if (hi - lo < 1e-12) {
      hi += 0.5;
      lo -= 0.5;
    }
    // Room for the value axis on the left and the sweep axis below, each with its ticks.
    const left = PLOT_LEFT;
    const bottom = PLOT_BOTTOM;
    const pad = PLOT_PAD;
    const plotW = Math.max(10, w - left - pad);
    const plotH = Math.max(10, h - bottom - pad);
    const y = (v) => pad + plotH - ((v - lo) / (hi - lo)) * plotH;
    const xAt = (x) => left + to01(x) * (plotW - 1);
    const fmt = axisFormats(bundle);
    ctx.font = '10px system-ui, sans-serif';
    ctx.fillStyle = '#3a3628';
    ctx.strokeStyle = '#8a8470';
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(left - 0.5, pad);
    ctx.lineTo(left - 0.5, pad + plotH + 0.5);
    ctx.lineTo(left + plotW, pad + plotH + 0.5);
    ctx.stroke();
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    niceTicks(lo, hi, Math.max(2, Math.floor(plotH / 24))).forEach((v) => {
      const py = Math.round(y(v)) + 0.5;
      ctx.beginPath();
      ctx.moveTo(left - 4, py);
      ctx.lineTo(left, py);
      ctx.stroke();
      ctx.fillText(fmt.y(v), left - 6, py);
    });
    if (xs.length) {
      ctx.textBaseline = 'top';
      const xTicks = logAxis(bundle) && xs[0] > 0
        ? niceTicks(Math.ceil(Math.log10(xs[0])), Math.floor(Math.log10(xs[xs.length - 1])), 6).filter((e) => e === Math.round(e)).map((e) => 10 ** e)
        : niceTicks(xs[0], xs[xs.length - 1], Math.max(2, Math.floor(plotW / 90)));
      xTicks.forEach((x, k) => {
        const px = Math.round(xAt(x)) + 0.5;
        ctx.beginPath();
        ctx.moveTo(px, pad + plotH);
        ctx.lineTo(px, pad + plotH + 4);
        ctx.stroke();
        ctx.textAlign = k === 0 && px - left < 20 ? 'left' : (px > w - 30 ? 'right' : 'center');
        ctx.fillText(fmt.x(x), px, pad + plotH + 4);
      });
    }
    traces.forEach((t) => {
      ctx.strokeStyle = t.color;
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      plotRuns(xs, t.values, xAt).forEach((run) => {
        run.forEach((k, n) => {
          if (n) ctx.lineTo(xAt(xs[k]), y(t.values[k]));
          else ctx.moveTo(xAt(xs[k]), y(t.values[k]));
        });
      });
      ctx.stroke();
    });
    if (xs.length) {
      const cx = Math.round(xAt(xs[index])) + 0.5;
      ctx.strokeStyle = '#555';
      ctx.lineWidth = 1;
      ctx.setLineDash([3, 3]);
      ctx.beginPath();
      ctx.moveTo(cx, pad);
      ctx.lineTo(cx, pad + plotH);
      ctx.stroke();
      ctx.setLineDash([]);
    }
  }

  const modules = C.schematicBoxModules || (C.schematicBoxModules = {});
  if (modules.results) throw new Error('C.schematicBoxModules.results is already registered');
  modules.results = { paintResults, setPlotStatus, buildPlot, niceTicks, operatingPointRows, plotRuns };
})(window.Vantrel, window);
