/*
 * The built-in page setups of the template catalogue: three worked starting points (an audio
 * bench, a decision workbench, a stock-and-flow model) and a blank CAD and schematic sheet at
 * each paper size, registered with C.pageTemplates.registerBuilder. Each builder lays out its
 * page with the item factories a user drives by hand, so no stored page file can drift from
 * the item serialisers; the picker's mini-map reads the same layout table as the build. Every
 * step is guarded: a missing factory or a throwing step is logged and the other steps still
 * run. Needs page-templates.js; uses C.paperSizes, the item factories, C.addConnection,
 * C.causalLoopTools, C.schematicTemplates and C.areas (to load an item kind's area first).
 */
(function (C, global) {
  'use strict';

  const TAG = '[page-templates-seeds]';
  const ORIGIN = { x: 80, y: 60 };
  const NOTE_COLOR = '#e8e8e8';
  const PAPERS_FALLBACK = ['ansi_a', 'ansi_b', 'ansi_c', 'ansi_d', 'iso_a4', 'iso_a3', 'iso_a2', 'iso_a1'];

  const LAYOUTS = {
    audioBench: {
      note: { kind: 'text', x: 80, y: 60, w: 1000, h: 110 },
      signal: { kind: 'signal', x: 80, y: 210, w: 240, h: 150 },
      scope: { kind: 'scope', x: 370, y: 210, w: 380, h: 260 },
      schem: { kind: 'schematic', x: 80, y: 520, w: 720, h: 480 },
    },
    decisionWorkbench: {
      note: { kind: 'text', x: 80, y: 60, w: 1000, h: 110 },
      matrix: { kind: 'decisionmatrix', x: 80, y: 210, w: 480, h: 280 },
      chart: { kind: 'charts', x: 600, y: 210, w: 400, h: 280 },
    },
    stockAndFlow: {
      note: { kind: 'text', x: 80, y: 60, w: 1000, h: 110 },
      loop: { kind: 'causalloop', x: 80, y: 210, w: 640, h: 360 },
    },
  };
  const WIRES = {
    audioBench: [['signal', 'scope']],
    decisionWorkbench: [['matrix', 'chart']],
    stockAndFlow: [],
  };

  const NOTES = {
    audioBench: [
      'Audio bench: the signal source is wired into the scope, so the trace is live.',
      'Below, a 10k/10k voltage divider off +5V; run it and the MID node annotates at 2.5V.',
      'Change the waveform or frequency on the source and watch the scope follow.',
    ],
    decisionWorkbench: [
      'Decision workbench: rows are the options, columns the criteria with their weights.',
      'Score each option; the weighted totals leave the matrix on the wire named totals.',
      'The chart re-draws from that wire whenever a score or weight changes.',
    ],
    stockAndFlow: [
      'Stock and flow: press Run. The inflow is a constant 1, so the stock climbs in a straight line.',
      'Edit a node to change its name, start value or expression.',
      'Add an outflow from the stock to make it a bathtub.',
    ],
  };

  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);

  // One guarded step: a missing factory or a throw is logged and the build goes on.
  async function step(name, work) {
    try {
      return await work();
    } catch (err) {
      console.error(`${TAG} ${name} failed:`, err);
      return null;
    }
  }

  function need(name) {
    const f = fn(name);
    if (!f) throw new Error(`C.${name} is not available`);
    return f;
  }

  // The voltage divider below the scope band, at the page-fill size (else the table's size).
  function schematicBelow(belowY, fallback) {
    const sch = C.schematic;
    if (!sch || typeof sch.createBelow !== 'function') throw new Error('C.schematic.createBelow is not available');
    return sch.createBelow(belowY, fallback, 'builtin/voltage-divider');
  }

  // One stock fed by one inflow, or an empty model without the causal-loop tools.
  function starterScene() {
    const tools = C.causalLoopTools;
    return tools && typeof tools.starterScene === 'function' ? tools.starterScene() : { nodes: [], links: [] };
  }

  // The area that makes an item kind, loaded before its factory is looked up.
  async function ensureKinds(kinds) {
    const areas = C.areas;
    if (!areas || typeof areas.pendingForKind !== 'function') return;
    for (const kind of kinds) {
      const name = areas.pendingForKind(kind);
      if (name) await step(`load ${kind}`, () => areas.ensure(name));
    }
  }

  // The table's rectangles moved so the table's origin lands on the bounds' corner.
  function placed(layout, bounds) {
    const b = bounds && typeof bounds === 'object' ? bounds : ORIGIN;
    const dx = Number.isFinite(Number(b.x)) ? Number(b.x) - ORIGIN.x : 0;
    const dy = Number.isFinite(Number(b.y)) ? Number(b.y) - ORIGIN.y : 0;
    const out = {};
    Object.keys(layout).forEach((k) => {
      const r = layout[k];
      out[k] = { kind: r.kind, x: r.x + dx, y: r.y + dy, w: r.w, h: r.h };
    });
    return out;
  }

  function previewOf(key) {
    const boxes = {};
    Object.keys(LAYOUTS[key]).forEach((k) => { boxes[k] = Object.assign({}, LAYOUTS[key][k]); });
    return { boxes, wires: WIRES[key].map((w) => w.slice()) };
  }

  function escapeText(s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  function addNote(r, lines) {
    return step('note', () => {
      const html = lines.map((line) => `<div>${escapeText(line)}</div>`).join('');
      return need('createFinalizedTextBox')(r.x, r.y, r.w, r.h, html, NOTE_COLOR);
    });
  }

  // ---------------------------------------------------------------------------------------
  // The three setups

  async function buildAudioBench(bounds) {
    const r = placed(LAYOUTS.audioBench, bounds);
    await ensureKinds(['signal', 'scope', 'schematic']);
    await addNote(r.note, NOTES.audioBench);
    const source = await step('signal', () => need('createSignalBox')(r.signal.x, r.signal.y, r.signal.w, r.signal.h, {
      waveform: 'sine', frequencyHz: 0.5, amplitude: 1, netName: 'BENCH', flowRateHz: 30, enabled: true,
    }));
    // A named net would take precedence over the wire and stop the live trace.
    const scope = await step('scope', () => need('createScopeBox')(r.scope.x, r.scope.y, r.scope.w, r.scope.h, {
      netName: '', running: true,
    }));
    if (source && scope) {
      await step('wire', () => need('addConnection')(source.id, scope.id, null, { showName: false }));
    }
    await step('schematic', () => schematicBelow(r.scope.y + r.scope.h, r.schem));
  }

  async function buildDecisionWorkbench(bounds) {
    const r = placed(LAYOUTS.decisionWorkbench, bounds);
    await ensureKinds(['decisionmatrix', 'charts']);
    await addNote(r.note, NOTES.decisionWorkbench);
    const matrix = await step('matrix', () => need('createDecisionMatrix')(r.matrix.x, r.matrix.y, r.matrix.w, r.matrix.h, {}));
    const chart = await step('chart', () => {
      const item = need('createChartsBox')(r.chart.x, r.chart.y, r.chart.w, r.chart.h, { title: 'Weighted totals', chartType: 'bar' });
      if (item && fn('setItemTitle')) C.setItemTitle(item, 'Weighted totals');
      return item;
    });
    if (matrix && chart) {
      await step('wire', () => need('addConnection')(matrix.id, chart.id, null, { name: 'totals', showName: true }));
    }
  }

  async function buildStockAndFlow(bounds) {
    const r = placed(LAYOUTS.stockAndFlow, bounds);
    await ensureKinds(['causalloop']);
    await addNote(r.note, NOTES.stockAndFlow);
    await step('loop', () => need('createCausalLoop')(r.loop.x, r.loop.y, r.loop.w, r.loop.h, { scene: starterScene() }));
  }

  // ---------------------------------------------------------------------------------------
  // Blank sheets

  const SHEETS = [
    { prefix: 'cad', category: 'cad', title: 'CAD', word: 'cad', kind: 'cad2d', factory: 'createCadBox',
      owner: () => C.cad2d, chrome: { w: 0, h: 50, minW: 320, minH: 240 } },
    { prefix: 'sch', category: 'schematic', title: 'Schematic', word: 'schematic', kind: 'schematic',
      factory: 'createSchematicBox', owner: () => C.schematic, chrome: { w: 0, h: 32, minW: 360, minH: 240 } },
  ];

  function papers() {
    const ps = C.paperSizes;
    if (ps && Array.isArray(ps.LIST) && ps.LIST.length) return ps.LIST.map((p) => ({ id: p.id, label: p.label }));
    return PAPERS_FALLBACK.map((id) => ({ id, label: id.replace('_', ' ').toUpperCase() }));
  }

  const shortLabel = (label) => String(label).split(' (')[0];

  function sheetHint(sheet, paperId) {
    const ps = C.paperSizes;
    let size = null;
    if (ps && typeof ps.toCssBox === 'function') {
      try { size = ps.toCssBox(paperId, sheet.chrome); } catch (err) { size = null; }
    }
    if (!size) size = { w: sheet.chrome.minW, h: sheet.chrome.minH };
    return { x: 40, y: 40, w: size.w, h: size.h };
  }

  function sheetBuilder(sheet, paperId) {
    return async function buildSheet() {
      await ensureKinds([sheet.kind]);
      await step(sheet.word, () => {
        const owner = sheet.owner();
        const spawn = owner && typeof owner.pageFillSpawn === 'function' ? owner.pageFillSpawn({ paperSize: paperId }) : null;
        const at = spawn || sheetHint(sheet, paperId);
        return need(sheet.factory)(at.x, at.y, at.w, at.h, { paperSize: paperId, titleBlock: { enabled: true, frame: true } });
      });
    };
  }

  // ---------------------------------------------------------------------------------------
  // Registration

  function register() {
    const cat = C.pageTemplates;
    if (!cat || typeof cat.registerBuilder !== 'function') return 0;
    let n = 0;
    const add = (spec) => { if (cat.registerBuilder(spec)) n += 1; };
    add({
      id: 'builtin/audio-bench', category: 'electronics', name: 'Audio bench',
      description: 'Signal source wired into a live scope, with a voltage-divider schematic.',
      boxKinds: ['signal', 'scope', 'schematic'], preview: previewOf('audioBench'), build: buildAudioBench,
    });
    add({
      id: 'builtin/decision-workbench', category: 'thinking', name: 'Decision workbench',
      description: 'Weighted decision matrix feeding a bar chart of the totals.',
      boxKinds: ['decisionmatrix', 'charts'], preview: previewOf('decisionWorkbench'), build: buildDecisionWorkbench,
    });
    add({
      id: 'builtin/stock-and-flow', category: 'thinking', name: 'Stock and flow',
      description: 'One stock, one inflow, ready to run. The start of a bathtub model.',
      boxKinds: ['causalloop'], preview: previewOf('stockAndFlow'), build: buildStockAndFlow,
    });
    SHEETS.forEach((sheet) => {
      papers().forEach((p) => {
        const label = shortLabel(p.label);
        const hint = sheetHint(sheet, p.id);
        add({
          id: `builtin/${sheet.prefix}-${p.id.replace(/_/g, '-')}`,
          category: sheet.category,
          name: `${sheet.title} · ${label}`,
          description: `One blank ${sheet.word} box at actual ${label} size.`,
          boxKinds: [sheet.kind],
          preview: { boxes: [Object.assign({ kind: sheet.kind }, hint)], wires: [] },
          build: sheetBuilder(sheet, p.id),
        });
      });
    });
    return n;
  }

  register();
  C._pageTemplateSeeds = { LAYOUTS, WIRES, NOTES, placed, register, shortLabel };
})(window.Vantrel, window);
