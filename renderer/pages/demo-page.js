/*
 * Demo pages: File > Open Demo Page asks which of four doors and lays that worked example onto
 * a brand-new page, made with the same factories the trigger words use, so the result is an
 * ordinary page to take apart. The very first start builds the first door onto page 1.
 * Registers C.openDemoPage, C.pickDemoKind (replaceable), C.buildFirstRunDemo and
 * C.demoPage (buildKind, the doors, the layout table, the graph spec and the intro lines).
 * Every exhibit is a guarded step: a missing factory or a throw is logged as
 * "[demo-page] <step> failed:" and the other exhibits are still made. A build works only
 * after C.createNewPage answered true and the new page is the current one, so the page the
 * user was on is never touched. Needs core*.js; uses C.areas (to load the item kinds' areas),
 * the item factories, C.connectItems, C.createNewPage, C.savePage, C.showTeachingNote,
 * C.chassisSkins, C.schematic, C.schematicTemplates, C.causalLoopTools and C.vantrelCardDemo.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TAG = '[demo-page]';
  const NOTE_COLOR = '#e8e8e8';

  const DOORS = [
    { kind: 'connected', title: 'The Connected Bench',
      copy: 'A spreadsheet, a Vedaved graph and a scripted card stack, all wired together' },
    { kind: 'maker', title: 'The Bench', copy: 'schematic, live scope, instruments' },
    { kind: 'retro', title: 'The Retro Canvas',
      copy: 'A word processor, a spreadsheet and a card stack with live wires into its script' },
    { kind: 'thinker', title: 'The Thinking Canvas', copy: 'math, decisions, stocks, the graph of this page' },
  ];
  const KINDS = DOORS.map((d) => d.kind);

  const LAYOUT = {
    intro: { x: 80, y: 60, w: 1000, h: 130 },
    signal: { x: 80, y: 230, w: 240, h: 150 },
    scope: { x: 370, y: 230, w: 380, h: 260 },
    schem: { x: 80, y: 540, w: 720, h: 480 },
    wp: { x: 80, y: 220, w: 520, h: 360 },
    sheet: { x: 640, y: 220, w: 280, h: 280 },
    card: { x: 960, y: 220, w: 560, h: 400 },
    math: { x: 80, y: 220, w: 300, h: 180 },
    matrix: { x: 420, y: 220, w: 480, h: 280 },
    chart: { x: 940, y: 220, w: 400, h: 280 },
    loop: { x: 80, y: 540, w: 640, h: 360 },
    graph: { x: 760, y: 540, w: 580, h: 360 },
    cSheet: { x: 80, y: 230, w: 260, h: 180 },
    cGraph: { x: 380, y: 230, w: 900, h: 480 },
    cCard: { x: 1320, y: 230, w: 560, h: 400 },
  };

  // The executor sets nodes up in this order and the field input emits during set-up, so its
  // consumers come first.
  const CONNECTED_GRAPH = {
    vedavedGraphVersion: 2,
    nodes: [
      { id: 'gain', type: '@vedaved/nodes-stdlib/gain', config: {} },
      { id: 'scope', type: '@vedaved/nodes-stdlib/scope', config: { label: 'gain x sine', yRange: 5 } },
      { id: 'wave_out', type: '@vedaved/nodes-stdlib/vantrel-field-out', config: { name: 'Wave' } },
      { id: 'sine_out', type: '@vedaved/nodes-stdlib/vantrel-field-out', config: { name: 'Sine' } },
      { id: 'sine', type: '@vedaved/nodes-stdlib/sim-daq',
        config: { waveform: 'sine', rateHz: 20, amplitude: 1, frequencyHz: 0.5 } },
      { id: 'gain_in', type: '@vedaved/nodes-stdlib/vantrel-field-in', config: { name: 'Gain', value: '1' } },
    ],
    edges: [
      { from: { node: 'sine', port: 'out' }, to: { node: 'gain', port: 'a' } },
      { from: { node: 'gain_in', port: 'sample' }, to: { node: 'gain', port: 'b' } },
      { from: { node: 'gain', port: 'out' }, to: { node: 'scope', port: 'sample' } },
      { from: { node: 'gain', port: 'out' }, to: { node: 'wave_out', port: 'sample' } },
      { from: { node: 'sine', port: 'out' }, to: { node: 'sine_out', port: 'sample' } },
    ],
  };

  const INTRO = {
    connected: [
      'The Connected Bench: a spreadsheet, a Vedaved graph and a card stack, wired together. This page is yours to change or delete.',
      'On an empty canvas type s, vedaved or hc and press {mod} to make boxes like these.',
      'Type a number in A1: it feeds the graph\'s Gain; Wave and Sine land in card fields, and Note and Mix write back to B2 and C2. Press Run if the wave is not moving.',
    ],
    maker: [
      'The Bench: a signal source, a live scope and a schematic. This page is yours to change or delete.',
      'On an empty canvas type signal, scope or sch and press {mod} to make boxes like these.',
      'The sine source is wired to the scope, so the trace is live; the schematic below is an annotated voltage divider.',
    ],
    retro: [
      'The Retro Canvas: a word processor, a spreadsheet and a card stack. This page is yours to change or delete.',
      'On an empty canvas type vf, s or hc and press {mod} to make boxes like these.',
      'Reveal codes are on in the word processor. The stack script runs on receiveData: Gain times Offset lands in Product and Note shows which field arrived, written back to C2 and D2.',
    ],
    thinker: [
      'The Thinking Canvas: math, a decision matrix, a chart, a stock and flow and the graph of this page. This page is yours to change or delete.',
      'On an empty canvas type matrix, chart or cld and press {mod} to make boxes like these.',
      'Math runs in a text box and the gutter shows results. Press Run on the bathtub; the thought graph reads the wires already on the page.',
    ],
  };

  // The item kinds of each door, whose areas load before the build.
  const DOOR_ITEM_KINDS = {
    connected: ['spreadsheet', 'vedaved-graph', 'vantrelcard'],
    maker: ['signal', 'scope', 'schematic'],
    retro: ['vantrelperfect', 'spreadsheet', 'vantrelcard'],
    thinker: ['decisionmatrix', 'charts', 'causalloop', 'thoughtgraph'],
  };

  const deepCopy = (v) => JSON.parse(JSON.stringify(v));
  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);
  const escapeText = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

  function need(name) {
    const f = fn(name);
    if (!f) throw new Error(`C.${name} is not available`);
    return f;
  }

  // One exhibit: its result, or null after logging what went wrong.
  async function guarded(name, work) {
    try {
      const made = await work();
      return made || null;
    } catch (err) {
      console.error(`${TAG} ${name} failed:`, err);
      return null;
    }
  }

  function introHtml(kind, mac) {
    const key = mac ? 'Cmd+Enter' : 'Ctrl+Enter';
    return INTRO[kind].map((line) => `<div>${escapeText(line.split('{mod}').join(key))}</div>`).join('');
  }

  async function loadAreas(kinds) {
    const areas = C.areas;
    if (!areas || typeof areas.pendingForKind !== 'function') return;
    for (const kind of kinds) {
      const name = areas.pendingForKind(kind);
      if (name) await guarded(`load ${kind}`, () => areas.ensure(name).then(() => true));
    }
  }

  // A wire between two made items; options as C.connectItems takes them.
  function wire(name, from, to, options) {
    if (!from || !to) return Promise.resolve(null);
    return guarded(name, () => need('connectItems')(from.id, to.id, options));
  }
  const named = (name, extra) => Object.assign({ name, showName: true, style: 'arrowRight' }, extra);

  function sheetData(cells) {
    return { cells };
  }

  // ---------------------------------------------------------------------------------------
  // The doors: each returns the items it made (null where a step failed) and its graph.

  const R = LAYOUT;
  const at = (r) => [r.x, r.y, r.w, r.h];

  const intro = (kind) => guarded('intro', () => need('createFinalizedTextBox')(...at(R.intro), introHtml(kind, Boolean(C.isMac)), NOTE_COLOR));

  async function buildConnected() {
    const note = await intro('connected');
    const sheet = await guarded('spreadsheet', () => need('createSpreadsheet')(...at(R.cSheet),
      sheetData({ A1: '1', B1: 'Note', C1: 'Mix' })));
    const graph = await guarded('graph', () => need('createVedavedGraph')(...at(R.cGraph), { spec: deepCopy(CONNECTED_GRAPH) }));
    const card = await guarded('card', () => {
      const demo = C.vantrelCardDemo || {};
      const make = typeof demo.connectedBench === 'function' ? demo.connectedBench : demo.receiveDataTour;
      if (typeof make !== 'function') throw new Error('no card-stack demo');
      return need('createVantrelCard')(...at(R.cCard), { stack: make() });
    });
    await wire('wire Gain', sheet, graph, named('Gain'));
    await wire('wire Wave', graph, card, named('Wave', { toCard: { field: 'Wave' } }));
    await wire('wire Sine', graph, card, named('Sine', { toCard: { field: 'Sine' } }));
    await wire('wire Note', card, sheet, named('Note', { fromCard: { field: 'Note' }, toSheet: { kind: 'cell', ref: 'B2' } }));
    await wire('wire Mix', card, sheet, named('Mix', { fromCard: { field: 'Mix' }, toSheet: { kind: 'cell', ref: 'C2' } }));
    return { items: [note, sheet, graph, card], graph };
  }

  async function buildMaker() {
    const note = await intro('maker');
    const source = await guarded('signal', () => need('createSignalBox')(...at(R.signal), {
      waveform: 'sine', frequencyHz: 0.5, amplitude: 1, netName: 'DEMO', flowRateHz: 30, enabled: true,
    }));
    // An empty net name lets the wire feed the scope.
    const scope = await guarded('scope', () => need('createScopeBox')(...at(R.scope), { netName: '', running: true }));
    await wire('wire', source, scope, { showName: false });
    // Below the scope band at the page-fill size, the annotated voltage divider on it.
    const schem = await guarded('schematic', () => {
      const owner = C.schematic;
      if (!owner || typeof owner.createBelow !== 'function') throw new Error('C.schematic.createBelow is not available');
      return owner.createBelow(R.scope.y + R.scope.h, R.schem, 'builtin/voltage-divider');
    });
    return { items: [note, source, scope, schem], graph: null };
  }

  async function buildRetro() {
    const note = await intro('retro');
    const wp = await guarded('word processor', () => need('createVantrelPerfect')(...at(R.wp), {
      scheme: 'blue', revealCodes: true, tokens: [],
    }));
    const sheet = await guarded('spreadsheet', () => need('createSpreadsheet')(...at(R.sheet), sheetData({
      A1: 'Gain', B1: 'Offset', C1: 'Product', D1: 'Note', A2: '4', B2: '3',
    })));
    const card = await guarded('card', () => {
      const demo = C.vantrelCardDemo;
      if (!demo || typeof demo.receiveDataTour !== 'function') throw new Error('no card-stack demo');
      return need('createVantrelCard')(...at(R.card), { stack: demo.receiveDataTour() });
    });
    const cell = (ref) => ({ kind: 'cell', ref });
    await wire('wire Gain', sheet, card, { name: 'Gain', showName: true, fromSheet: cell('A2'), toCard: { field: 'Gain' } });
    await wire('wire Offset', sheet, card, { name: 'Offset', showName: true, fromSheet: cell('B2'), toCard: { field: 'Offset' } });
    await wire('wire Product', card, sheet, { name: 'Product', showName: true, fromCard: { field: 'Product' }, toSheet: cell('C2') });
    await wire('wire Note', card, sheet, { name: 'Note', showName: true, fromCard: { field: 'Note' }, toSheet: cell('D2') });
    return { items: [note, wp, sheet, card], graph: null };
  }

  const MATH_LINES = ['# type math, read the gutter', 'width = 1920', 'height = 1080', 'width / height', 'width * height / 1e6'];

  async function buildThinker() {
    const note = await intro('thinker');
    const math = await guarded('math', async () => {
      const html = MATH_LINES.map((l) => `<div>${escapeText(l)}</div>`).join('');
      const box = need('createFinalizedTextBox')(...at(R.math), html, NOTE_COLOR);
      need('calcEnableMathMode')(box);
      await need('calcReevaluateBox')(box);
      return box;
    });
    const matrix = await guarded('matrix', () => need('createDecisionMatrix')(...at(R.matrix), {}));
    const chart = await guarded('chart', () => need('createChartsBox')(...at(R.chart), { title: 'Weighted totals', chartType: 'bar' }));
    await wire('wire totals', matrix, chart, { name: 'totals', showName: true });
    const loop = await guarded('causal loop', () => {
      const tools = C.causalLoopTools;
      if (!tools || typeof tools.starterScene !== 'function') throw new Error('no causal-loop tools');
      return need('createCausalLoop')(...at(R.loop), { scene: tools.starterScene() });
    });
    // Last, so it reads the wires already on the page.
    const thought = await guarded('thought graph', () => need('createThoughtGraph')(...at(R.graph), {}));
    return { items: [note, math, matrix, chart, loop, thought], graph: null };
  }

  const BUILDERS = { connected: buildConnected, maker: buildMaker, retro: buildRetro, thinker: buildThinker };

  // ---------------------------------------------------------------------------------------
  // Building

  function clearChassis() {
    const ps = C.state.pageSettings;
    if (ps && typeof ps === 'object') {
      ps.chassisSkin = '';
      ps.chassisBounds = null;
    }
    const ch = C.chassisSkins;
    if (ch && typeof ch.apply === 'function') {
      try { ch.apply(); } catch (err) { console.warn(`${TAG} chassis repaint failed`, err); }
    }
  }

  async function startGraph(graph) {
    if (typeof graph.runGraph !== 'function') {
      console.warn(`${TAG} graph did not auto-run`);
      return;
    }
    try {
      const started = await graph.runGraph({ ifIdle: true });
      if (started === false) console.warn(`${TAG} graph did not auto-run`);
    } catch (err) {
      console.warn(`${TAG} graph auto-run failed:`, err);
    }
  }

  // Builds a door on a new page (or, with opts.current, on the current one); true when built.
  async function buildKind(kind, opts) {
    const o = opts && typeof opts === 'object' ? opts : {};
    const build = BUILDERS[kind];
    if (!build) throw new Error(`unknown demo "${kind}"`);
    if (!o.current) {
      if (typeof C.createNewPage !== 'function') {
        C.showToast('Demo page unavailable', { type: 'error' });
        return false;
      }
      const from = C.state.currentPageNumber;
      if ((await C.createNewPage()) !== true) return false;
      if (C.state.currentPageNumber === from) return false;
    }
    const page = C.state.currentPageNumber;
    clearChassis();
    await loadAreas(DOOR_ITEM_KINDS[kind]);
    const made = await build();
    const count = made.items.filter(Boolean).length;
    if (o.current && !count) return false;
    if (made.graph && made.graph.specReady) {
      try { await made.graph.specReady; } catch (err) { console.warn(`${TAG} graph spec failed:`, err); }
    }
    C.markDirty();
    if (typeof C.savePage === 'function' && C.state.currentPageNumber === page) await C.savePage(page);
    if (made.graph) await startGraph(made.graph);
    if (!o.current && !o.quiet) {
      const message = `Demo page added as page ${page}. Take it apart, then delete the page when you are done with it.`;
      if (typeof C.showTeachingNote === 'function') C.showTeachingNote(message, { title: 'Demo page', key: 'demo-page' });
      else C.showToast(message, { type: 'info' });
    }
    return true;
  }

  let building = false;

  C.openDemoPage = async function openDemoPage(kind) {
    if (building) return false;
    // Busy from the picker on, so a second call cannot start a build beside this one.
    building = true;
    try {
      const chosen = KINDS.indexOf(kind) >= 0 ? kind : await C.pickDemoKind();
      if (!chosen || KINDS.indexOf(chosen) < 0) return false;
      return await buildKind(chosen, {});
    } catch (err) {
      console.error(`${TAG} build failed:`, err);
      C.showToast('Demo page failed to build', { type: 'error' });
      return false;
    } finally {
      building = false;
    }
  };

  C.buildFirstRunDemo = async function buildFirstRunDemo() {
    if (building) return false;
    building = true;
    try {
      return await buildKind('connected', { current: true, quiet: true });
    } catch (err) {
      console.error(`${TAG} first page failed:`, err);
      return false;
    } finally {
      building = false;
    }
  };

  // ---------------------------------------------------------------------------------------
  // The picker

  let picker = null;

  C.pickDemoKind = function pickDemoKind() {
    if (!doc || !doc.body || picker) return Promise.resolve(null);
    picker = C.openChoicePicker({
      label: 'Open Demo Page',
      heading: 'Which demo?',
      classes: {
        backdrop: 'demo-door-backdrop', popup: 'demo-door-popup', heading: 'demo-door-heading',
        button: 'demo-door-btn', title: 'demo-door-title', copy: 'demo-door-copy',
      },
      dataName: 'kind',
      choices: DOORS.map((door) => ({ value: door.kind, title: door.title, copy: door.copy })),
    });
    return picker.then((value) => {
      picker = null;
      return value;
    });
  };

  C.demoPage = { DOORS, KINDS, LAYOUT, CONNECTED_GRAPH, INTRO, buildKind, introHtml, get building() { return building; } };
  if (typeof module !== 'undefined' && module.exports) module.exports = C.demoPage;
})(window.Vantrel, window);
