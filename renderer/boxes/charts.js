/*
 * The chart box `charts` (C.createChartsBox, C.charts with DEFAULT_W and DEFAULT_H): drawn
 * with chart.js (loaded from vendor/chart.js on first use). Its input, in order: a
 * `vantrelChart` envelope (the record's setSessionPayload (text), or a wire's value), else
 * CSV text on a wire (header row, first column the x), else one series per named numeric wire
 * (title "totals"). Envelopes are checked field by field: chart types line, bar, scatter, area
 * and pie (others read as line), log scales, a right axis, at most 16 series and 100,000
 * points. Saved: the box's title, `chartType`, `sourceDriven` and `payload`; values arriving
 * by wire are not history. Pure rules in C._charts. Needs core.js and duzurizu-box.js; uses
 * C.dataFlow and C.markDirty at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'charts';
  const CHART_SRC = 'vendor/chart.js/chart.umd.js';
  const DEFAULT_W = 480;
  const DEFAULT_H = 320;
  const TYPES = ['line', 'bar', 'scatter', 'area', 'pie'];
  const MAX_SERIES = 16;
  const MAX_POINTS = 100000;
  const MAX_WIRE_POINTS = 1000;
  const PALETTE = ['#4e79a7', '#f28e2b', '#e15759', '#76b7b2', '#59a14f', '#edc948', '#b07aa1', '#ff9da7',
    '#9c755f', '#bab0ac', '#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b'];
  const COLOR = /^(#[0-9a-fA-F]{3,8}|rgba?\([0-9.,\s%]+\)|hsla?\([0-9.,\s%deg]+\)|[a-zA-Z]{3,20})$/;

  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const str = (v, max) => (typeof v === 'string' ? v.slice(0, max || 200) : '');
  const color = (v, i) => (typeof v === 'string' && COLOR.test(v.trim()) ? v.trim() : PALETTE[i % PALETTE.length]);
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);

  // ---------------------------------------------------------------------------------------
  // Pure rules: the envelope

  // JSON text or object -> a checked chart, or null when it is no envelope.
  function parseEnvelope(input) {
    let raw = input;
    if (typeof input === 'string') {
      const t = input.trim();
      if (t[0] !== '{') return null;
      try { raw = JSON.parse(t); } catch (err) { return null; }
    }
    if (!isPlain(raw) || raw.vantrelChart === undefined || raw.vantrelChart === null || raw.vantrelChart === false) return null;
    let budget = MAX_POINTS;
    const series = (Array.isArray(raw.series) ? raw.series : []).filter(isPlain).slice(0, MAX_SERIES).map((s, i) => {
      const points = [];
      (Array.isArray(s.points) ? s.points : []).forEach((p) => {
        if (budget <= 0 || !Array.isArray(p) || p.length < 2) return;
        const x = finite(p[0]) ? p[0] : (typeof p[0] === 'string' ? p[0].slice(0, 100) : null);
        if (x === null) return;
        points.push([x, finite(p[1]) ? p[1] : null]);
        budget -= 1;
      });
      const out = { label: str(s.label) || `Series ${i + 1}`, color: color(s.color, i), yAxis: s.yAxis === 'right' ? 'right' : 'left', points, thin: s.thin === true };
      if (Array.isArray(s.wedgeLabels)) out.wedgeLabels = s.wedgeLabels.slice(0, 1000).map((w) => str(String(w === null || w === undefined ? '' : w), 100));
      if (Array.isArray(s.wedgeColors)) out.wedgeColors = s.wedgeColors.slice(0, 1000).map((c, k) => color(c, k));
      return out;
    });
    const chart = {
      vantrelChart: 1,
      chartType: TYPES.indexOf(raw.chartType) >= 0 ? raw.chartType : 'line',
      title: str(raw.title), xAxisLabel: str(raw.xAxisLabel), yAxisLabel: str(raw.yAxisLabel), y2AxisLabel: str(raw.y2AxisLabel),
      xScale: raw.xScale === 'log' ? 'log' : 'linear', yScale: raw.yScale === 'log' ? 'log' : 'linear',
      series, note: str(raw.note, 2000),
    };
    if (Array.isArray(raw.xLabels)) chart.xLabels = raw.xLabels.slice(0, MAX_POINTS).map((l) => str(String(l === null || l === undefined ? '' : l), 100));
    if (Number.isInteger(raw.chartIndex) && raw.chartIndex >= 0 && raw.chartIndex <= 3) chart.chartIndex = raw.chartIndex;
    return chart;
  }

  // CSV text (a header row, then rows; first column the x) -> a chart, or null.
  function parseCsv(text) {
    if (typeof text !== 'string' || text.indexOf('\n') < 0 || text.indexOf(',') < 0) return null;
    const rows = text.trim().split(/\r?\n/).map((l) => l.split(',').map((c) => c.trim().replace(/^"(.*)"$/, '$1')));
    if (rows.length < 2 || rows[0].length < 2) return null;
    const head = rows[0];
    const body = rows.slice(1, MAX_POINTS + 1);
    const numericX = body.every((r) => r[0] !== '' && Number.isFinite(Number(r[0])));
    const series = head.slice(1, MAX_SERIES + 1).map((label, k) => ({
      label, points: body.map((r, i) => [numericX ? Number(r[0]) : i, r[k + 1] !== undefined && r[k + 1] !== '' && Number.isFinite(Number(r[k + 1])) ? Number(r[k + 1]) : null]),
    }));
    if (!series.some((s) => s.points.some((p) => p[1] !== null))) return null;
    const env = { vantrelChart: 1, chartType: 'line', title: '', xAxisLabel: head[0], series };
    if (!numericX) env.xLabels = body.map((r) => r[0]);
    return parseEnvelope(env);
  }

  // The chart.js configuration of a checked chart.
  function chartConfig(chart) {
    const title = { display: Boolean(chart.title), text: chart.title };
    if (chart.chartType === 'pie') {
      const s = chart.series[0] || { points: [], label: '' };
      const labels = s.wedgeLabels || chart.xLabels || s.points.map((p) => String(p[0]));
      return {
        type: 'pie',
        data: { labels, datasets: [{ label: s.label, data: s.points.map((p) => p[1]), backgroundColor: s.wedgeColors || s.points.map((p, i) => PALETTE[i % PALETTE.length]) }] },
        options: { animation: false, responsive: true, maintainAspectRatio: false, plugins: { title } },
      };
    }
    const type = chart.chartType === 'area' ? 'line' : chart.chartType;
    const right = chart.series.some((s) => s.yAxis === 'right');
    const categories = Boolean(chart.xLabels) || type === 'bar';
    const labels = chart.xLabels || (categories && chart.series[0] ? chart.series[0].points.map((p) => String(p[0])) : undefined);
    const datasets = chart.series.map((s) => ({
      label: s.label,
      data: categories ? s.points.map((p) => p[1]) : s.points.map((p) => ({ x: p[0], y: p[1] })),
      borderColor: s.color,
      backgroundColor: chart.chartType === 'area' ? `${s.color}55` : s.color,
      fill: chart.chartType === 'area',
      borderWidth: s.thin ? 1 : 2,
      pointRadius: type === 'scatter' ? 3 : (s.points.length > 200 ? 0 : 2),
      yAxisID: s.yAxis === 'right' ? 'y2' : 'y',
      spanGaps: false,
    }));
    const axis = (label, scale) => ({ type: scale === 'log' ? 'logarithmic' : 'linear', title: { display: Boolean(label), text: label } });
    const scales = {
      x: categories && chart.xScale !== 'log' ? { type: 'category', title: { display: Boolean(chart.xAxisLabel), text: chart.xAxisLabel } } : axis(chart.xAxisLabel, chart.xScale),
      y: Object.assign(axis(chart.yAxisLabel, chart.yScale), { position: 'left' }),
    };
    if (right) scales.y2 = Object.assign(axis(chart.y2AxisLabel, chart.yScale), { position: 'right', grid: { drawOnChartArea: false } });
    const data = { datasets };
    if (labels) data.labels = labels;
    return { type, data, options: { animation: false, responsive: true, maintainAspectRatio: false, parsing: categories ? undefined : false, scales, plugins: { title } } };
  }

  // ---------------------------------------------------------------------------------------
  // Loading chart.js

  let loading = null;
  function loadChartJs() {
    if (typeof global.Chart === 'function') return Promise.resolve(global.Chart);
    if (loading) return loading;
    loading = new Promise((resolve, reject) => {
      const script = doc.createElement('script');
      script.src = CHART_SRC;
      script.onload = () => (typeof global.Chart === 'function' ? resolve(global.Chart) : reject(new Error('chart.js did not load')));
      script.onerror = () => reject(new Error('could not load chart.js'));
      (doc.head || doc.documentElement).appendChild(script);
    }).catch((err) => { loading = null; throw err; });
    return loading;
  }

  // ---------------------------------------------------------------------------------------
  // The box

  const live = new WeakMap();

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // What the box shows now: its payload, else its wired input.
  function currentChart(item) {
    const v = live.get(item);
    const fromPayload = item.state.payload ? parseEnvelope(item.state.payload) : null;
    let chart = fromPayload || (v && v.wired) || null;
    if (!chart) chart = { vantrelChart: 1, chartType: item.state.chartType, title: '', xAxisLabel: '', yAxisLabel: '', y2AxisLabel: '', xScale: 'linear', yScale: 'linear', series: [], note: '' };
    chart = Object.assign({}, chart);
    if (!item.state.sourceDriven) {
      chart.chartType = TYPES.indexOf(item.state.chartType) >= 0 ? item.state.chartType : 'line';
      if (item.title) chart.title = item.title;
    }
    return chart;
  }

  function draw(item) {
    const v = live.get(item);
    if (!v) return;
    const chart = currentChart(item);
    const config = chartConfig(chart);
    v.canvas.dataset.chartType = config.type === 'line' && chart.chartType === 'area' ? 'area' : config.type;
    v.canvas.dataset.series = String(chart.series.length);
    v.note.textContent = chart.note || (chart.series.length ? '' : 'No data: wire a source in, or send a chart.');
    v.type.value = chart.chartType;
    v.config = config;
    const token = (v.token || 0) + 1;
    v.token = token;
    loadChartJs().then((Chart) => {
      if (v.token !== token || !v.canvas.isConnected) return;
      if (v.chart) { v.chart.destroy(); v.chart = null; }
      try {
        v.chart = new Chart(v.canvas, config);
      } catch (err) {
        v.note.textContent = `Chart could not be drawn: ${err && err.message ? err.message : err}`;
      }
    }).catch(() => { v.note.textContent = 'Charts need chart.js, which could not be loaded'; });
  }

  function build(item, body) {
    const bar = el('div', 'charts-bar');
    const type = el('select', 'charts-type');
    TYPES.forEach((t) => { const o = el('option', '', t); o.value = t; type.appendChild(o); });
    type.addEventListener('change', () => {
      C.duzurizuBox.edit(item, { chartType: type.value, sourceDriven: false });
      draw(item);
    });
    bar.appendChild(type);
    const frame = el('div', 'charts-frame');
    const canvas = el('canvas', 'charts-canvas');
    frame.appendChild(canvas);
    const note = el('div', 'charts-note');
    body.append(bar, frame, note);
    const old = live.get(item);
    if (old && old.chart) old.chart.destroy();
    live.set(item, { canvas, note, type, chart: null, wired: old ? old.wired : null, wiredSeries: old ? old.wiredSeries : null });
    draw(item);
  }

  // The wired input: an envelope, else CSV, else one series per named numeric wire.
  function takeInput(item, changed) {
    const v = live.get(item);
    if (!v) return;
    const values = C.dataFlow.getInboundValues(item.id);
    let chart = null;
    values.some((x) => { chart = parseEnvelope(x.value); return Boolean(chart); });
    if (!chart) values.some((x) => { chart = parseCsv(x.value); return Boolean(chart); });
    if (!chart) {
      const series = v.wiredSeries || new Map();
      v.wiredSeries = series;
      values.forEach((x) => {
        const n = Number(x.value);
        if ((changed && x.conn !== changed) || !x.name || x.value === '' || !Number.isFinite(n)) return;
        const s = series.get(x.name) || [];
        s.push([s.length ? s[s.length - 1][0] + 1 : 0, n]);
        if (s.length > MAX_WIRE_POINTS) s.splice(0, s.length - MAX_WIRE_POINTS);
        series.set(x.name, s);
      });
      if (series.size) {
        chart = parseEnvelope({ vantrelChart: 1, chartType: 'line', title: 'totals', series: Array.from(series, ([label, points]) => ({ label, points })) });
      }
    }
    v.wired = chart;
    draw(item);
  }

  function attach(item) {
    // The caller's chart for this session: saved as the payload, the box follows it.
    item.setSessionPayload = function setSessionPayload(text) {
      item.state = Object.assign({}, item.state, { payload: typeof text === 'string' ? text : JSON.stringify(text), sourceDriven: true });
      const chart = parseEnvelope(item.state.payload);
      if (chart) item.state.chartType = chart.chartType;
      if (chart && chart.title) item.title = chart.title;
      draw(item);
      if (typeof C.markDirty === 'function') C.markDirty();
    };
    return item;
  }

  const spec = C.duzurizuBox.defineType(TYPE, {
    fields: [{ key: 'chartType', def: 'line' }, { key: 'sourceDriven', def: false }, { key: 'payload', def: '' }],
    create(p) {
      return attach(C.duzurizuBox.mount({
        type: TYPE, x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state: p.state, restoring: p.restoring,
        build: (it, body) => build(it, body),
        apply: (it) => draw(it),
      }));
    },
    cleanup(item) {
      const v = live.get(item);
      if (v && v.chart) v.chart.destroy();
      live.delete(item);
    },
  });

  C.itemTypes[TYPE].onUpstreamChanged = (item, info) => takeInput(item, info && info.conn);

  C.createChartsBox = (x, y, w, h, opts, id) => {
    const o = isPlain(opts) ? opts : {};
    const item = spec.make(x, y, Number(w) > 0 ? w : DEFAULT_W, Number(h) > 0 ? h : DEFAULT_H,
      { chartType: TYPES.indexOf(o.chartType) >= 0 ? o.chartType : 'line', sourceDriven: Boolean(o.sourceDriven), payload: typeof o.payload === 'string' ? o.payload : '' }, id);
    if (item && typeof o.title === 'string' && o.title) {
      item.title = o.title;
      draw(item);
    }
    return item;
  };
  C.charts = { DEFAULT_W, DEFAULT_H, TYPES };
  C._charts = { parseEnvelope, parseCsv, chartConfig, loadChartJs, live, MAX_SERIES, MAX_POINTS };
})(window.Vantrel, window);
