'use strict';
// Simulation in the schematic box on the real page over a fake engine: the Transient form
// keeps its arguments, the probe and the nets show their voltages, the plot strip and the
// selected part's read-out, the error count toast, the last plain bundle saved with the page
// and back after a reload without a run, a bundle over 8 MB kept out of page.json, Save .cir
// with the analysis cards and Open .cir as one undo record with its refusals.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { withPage, plain } = require('../page-fixtures.js');

const settle = () => new Promise((r) => setTimeout(r, 0));

// A divider: +5V, R1 and R2 10k, ground; MID probed.
function divider(C) {
  const box = C.createSchematicBox(20, 20, 900, 700, {});
  const S = box.schematic;
  const v = S.placeComponent('vcc', 100, 40);
  const r1 = S.placeComponent('resistor', 100, 80, { rotation: 90, value: '10k' });
  const r2 = S.placeComponent('resistor', 100, 160, { rotation: 90, value: '10k' });
  const g = S.placeComponent('ground', 100, 200);
  const pin = (c, name) => {
    const p = C.schematicTools.componentPinsWorld(c).find((q) => q.name === name);
    return { x: p.x, y: p.y, anchor: { componentId: c.id, pinName: name } };
  };
  S.addWire([pin(v, '1'), pin(r1, '1')]);
  S.addWire([pin(r1, '2'), pin(r2, '1')]);
  S.addWire([pin(r2, '2'), pin(g, '1')]);
  const mid = S.computeNets().netByPinKey[`${r1.id}:2`];
  S.addLabel('pin', 'OUT', { componentId: r1.id, pinName: '2' });
  S.addProbe({ kind: 'net', netId: mid, label: 'OUT' });
  return { box, S, r1, r2 };
}

// The engine: transient and op answers for the divider, with the netlists it was given.
function fakeEngine(C, opts) {
  const o = opts || {};
  const seen = [];
  C.eecircuit = {
    loaded: () => true,
    load: async () => {
      let net = '';
      return {
        setNetList: (t) => { net = t; seen.push(t); },
        runSim: async () => {
          const n = o.points || 5;
          const time = Array.from({ length: n }, (_, i) => i * 1e-5);
          if (/^\.tran/m.test(net)) {
            return { header: 'Plotname: Transient', dataType: 'real', data: [{ name: 'time', type: 'time', values: time },
              { name: 'v(out)', type: 'voltage', values: time.map((t, i) => (i === n - 1 ? 2.5 : 2.5 * i / n)) },
              { name: 'v(+5v)', type: 'voltage', values: time.map(() => 5) }] };
          }
          return { header: 'Plotname: Operating Point', dataType: 'real', data: [{ name: 'v(out)', values: [2.5] },
            { name: 'v(+5v)', values: [5] }, { name: 'i(v1)', values: [-2.5e-4] }] };
        },
        getInfo: () => 'info',
        getInitInfo: () => 'banner',
        getError: () => (o.errors || []),
      };
    },
  };
  return seen;
}

const toasts = (window) => Array.from(window.document.querySelectorAll('.toast'), (t) => t.textContent);
const probeText = (box) => Array.from(box.el.querySelectorAll('.sch-probe-value'), (t) => t.textContent);

test('the Transient form, painted results, the plot strip, saving and restoring', () => withPage(async (app) => {
  const { C, window } = app;
  const seen = fakeEngine(C);
  const { box, S, r2 } = divider(C);
  const doc = window.document;
  doc.querySelector('.sch-simulate').click();
  const entries = Array.from(box.el.querySelectorAll('.sch-menu button'), (b) => b.textContent);
  assert.deepEqual(entries, ['Operating point', 'Transient', 'DC sweep', 'AC sweep', 'Noise', 'Monte Carlo']);
  box.el.querySelector('.sch-menu button[data-analysis="tran"]').click();
  const form = box.el.querySelector('.sch-sim-form');
  const [step, stop] = form.querySelectorAll('input');
  assert.deepEqual([step.value, stop.value], ['1e-6', '1e-3']);
  step.value = '1e-5';
  stop.value = '1m';
  form.dispatchEvent(new window.Event('submit', { cancelable: true }));
  for (let i = 0; i < 20 && !S.results('tran'); i += 1) await settle();
  assert.deepEqual(plain(box.state.simState.args), { transient: { tStep: 1e-5, tStop: 1e-3 } });
  assert.match(seen[0], /^\.tran 1\.000000e-5 1\.000000e-3$/m);
  assert.deepEqual(probeText(box), ['2.5 V']);
  assert.ok(Array.from(box.el.querySelectorAll('.sch-net-volts'), (t) => t.textContent).includes('5 V'));
  const plot = box.el.querySelector('.sch-plot');
  assert.equal(plot.hidden, false);
  assert.match(plot.querySelector('.sch-plot-legend').textContent, /OUT 2\.5 V/);
  S.setCursor(2);
  assert.deepEqual(probeText(box), ['1 V']);
  assert.equal(plot.querySelector('.sch-plot-cursor').textContent, '20 us');
  S.select(r2.id);
  assert.deepEqual(Array.from(plot.querySelectorAll('.sch-readout-line'), (d) => d.textContent), ['V 1 V', 'I 100 uA', 'P 100 uW']);
  // Reopened, the form shows the kept arguments.
  doc.querySelector('.sch-simulate').click();
  box.el.querySelector('.sch-menu button[data-analysis="tran"]').click();
  assert.deepEqual(Array.from(box.el.querySelectorAll('.sch-sim-form input'), (i) => i.value), ['0.00001', '0.001']);
  box.el.querySelector('.sch-sim-form button[type="button"]').click();

  await C.savePage(1);
  const entry = app.readPage(1).items.find((e) => e.id === box.id);
  assert.equal(entry.simState.lastKind, 'tran');
  assert.deepEqual(entry.simState.results.tran.time.length, 5);
  assert.equal(entry.simState.results.tran.formatInfo, undefined);
  seen.length = 0;
  await C.loadPage(1);
  const back = C.findItemById(box.id);
  assert.deepEqual(probeText(back), ['2.5 V']);
  assert.equal(back.schematic.results()._restored, true);
  assert.deepEqual(seen, [], 'no run on load');
}));

test('error lines are counted in a toast; a bundle over 8 MB stays out of the page', () => withPage(async (app) => {
  const { C, window } = app;
  fakeEngine(C, { errors: ['Error on line 4', '', 'circuit not parsed.'] });
  const { box, S } = divider(C);
  await S.runAnalysis('op');
  assert.ok(toasts(window).includes('Simulation reported 2 error lines.'), toasts(window).join('|'));
  assert.ok(box.state.simState.results.op);

  fakeEngine(C, { points: 400000 });
  await S.runAnalysis('tran', { tStep: 1e-9, tStop: 4e-3 });
  assert.equal(S.results('tran').time.length, 400000);
  assert.equal(box.state.simState.results.tran, undefined);
  assert.ok(toasts(window).some((t) => /^Transient results \(\d+\.\d MB\) stay in this session and are not saved with the page\.$/.test(t)));
  await C.savePage(1);
  assert.ok(fs.statSync(app.pageFile(1)).size < 1e6);
  C.eecircuit = { load: () => Promise.reject(new Error('Failed to load simulator engine: boom')) };
  assert.equal(await S.runAnalysis('op'), null);
  assert.ok(toasts(window).includes('Simulation failed: Failed to load simulator engine: boom'));
}));

test('Save .cir writes the cards; Open .cir adds the parts right of the content as one undo record', () => withPage(async (app) => {
  const { C, window } = app;
  const files = new Map();
  let dialog = null;
  C.api.showSaveDialog = async (o) => { dialog = o; return { canceled: false, filePath: '/tmp/x/divider.cir' }; };
  C.api.writeFile = (p, d) => { files.set(p, d); return true; };
  const { box, S } = divider(C);
  box.state.simState.args = { transient: { tStep: 1e-5, tStop: 1e-3 } };
  assert.equal(await S.saveCir(), true);
  assert.deepEqual(plain(dialog.filters), [{ name: 'SPICE netlist', extensions: ['cir'] }]);
  const text = files.get('/tmp/x/divider.cir');
  assert.match(text, /\.tran 1\.000000e-5 1\.000000e-3\n.*\n\n\.end\n$/);
  assert.match(text, /^R1 \+5V OUT 10k$/m);
  box.state.includeAnalysis = false;
  await S.saveCir();
  assert.doesNotMatch(files.get('/tmp/x/divider.cir'), /\.tran/);

  let openWith = null;
  C.api.showOpenDialog = async (o) => { openWith = o; return { canceled: false, filePaths: ['/tmp/x/in.cir'] }; };
  let content = 'V1 a 0 DC 12\nR1 a b 1k\nR2 b 0 2k\n.end\n';
  C.api.readFile = () => content;
  const before = box.scene.components.length;
  const right = Math.max(...box.scene.components.map((c) => C.schematicTools.componentBoundsWorld(c)).map((b) => b.x + b.w));
  const depth = C.state.undoStack.length;
  assert.equal(await S.openCir(), true);
  assert.deepEqual(plain(openWith.filters[0].extensions), ['cir', 'net', 'sp']);
  const added = box.scene.components.slice(before);
  assert.deepEqual(plain(added.map((c) => c.kind).sort()), ['ground', 'resistor', 'resistor', 'vcc']);
  assert.ok(added.every((c) => c.x > right));
  assert.equal(C.state.undoStack.length, depth + 1);
  await C.undo();
  assert.equal(box.scene.components.length, before);

  const rows = [
    ['.model D1N D(IS=1e-14)\n', 'Looks like a model library \u2014 drop it onto the schematic to import parts'],
    [`* ${'x'.repeat(8 * 1024 * 1024)}\nR1 a b 1k\n`, 'in.cir is larger than 8 MB and was not opened.'],
  ];
  for (const [t, msg] of rows) {
    content = t;
    assert.equal(await S.openCir(), false);
    assert.ok(toasts(window).includes(msg), toasts(window).join('|'));
  }
  const parse = C.schematicSpice.spiceNetlistToScene;
  C.schematicSpice.spiceNetlistToScene = () => { throw new Error('bad'); };
  content = 'R1 a b 1k\n';
  await S.openCir();
  assert.ok(toasts(window).includes('SPICE parse failed.'));
  delete C.schematicSpice.spiceNetlistToScene;
  await S.openCir();
  assert.ok(toasts(window).includes('SPICE .cir parser unavailable.'));
  C.schematicSpice.spiceNetlistToScene = parse;
}));

test('the plot draws a long trace thinned to the first, lowest, highest and last sample of each pixel column', () => withPage(async (app) => {
  const { plotRuns } = app.C.schematicBoxModules.results;
  // 10,000 samples over 100 pixel columns, a spike in the middle, a gap of NaN near the end.
  const xs = Array.from({ length: 10000 }, (_, i) => i);
  const values = xs.map((i) => Math.sin(i / 50));
  values[5003] = 40;
  values[5004] = -40;
  for (let i = 9000; i < 9010; i += 1) values[i] = NaN;
  const xAt = (x) => 10 + (x / 9999) * 99;
  const runs = plotRuns(xs, values, xAt);
  assert.equal(runs.length, 2, 'the gap splits the line');
  const drawn = plain(runs).flat();
  assert.ok(drawn.length <= 4 * 101, `${drawn.length} points drawn`);
  assert.deepEqual([drawn[0], drawn[drawn.length - 1]], [0, 9999]);
  assert.ok(drawn.includes(5003) && drawn.includes(5004), 'the spike is drawn');
  assert.ok(drawn.every((k, n) => n === 0 || k > drawn[n - 1]), 'in sample order');
  assert.ok(!drawn.some((k) => k >= 9000 && k < 9010));
  // Every column spans the same values as the full trace does in it.
  const span = (ks) => {
    const cols = new Map();
    ks.forEach((k) => {
      const c = Math.floor(xAt(xs[k]));
      const r = cols.get(c) || [Infinity, -Infinity];
      cols.set(c, [Math.min(r[0], values[k]), Math.max(r[1], values[k])]);
    });
    return cols;
  };
  assert.deepEqual(span(drawn), span(xs.filter((k) => Number.isFinite(values[k]))));
  assert.equal(values.length, 10000, 'the trace itself is untouched');
  // A short trace is drawn whole; a new width thins afresh.
  assert.deepEqual(plain(plotRuns([0, 1, 2], [1, 2, 3], (x) => x * 100)), [[0, 1, 2]]);
  assert.ok(plain(plotRuns(xs, values, (x) => x / 9999 * 999)).flat().length > drawn.length);
}));
