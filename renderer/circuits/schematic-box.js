/*
 * The schematic box: C.createSchematicBox (x, y, w, h, {paperSize, titleBlock,
 * openTemplatePicker}, id) on the shared box base (C.duzurizuBox), the saved type
 * `schematic`, C.schematic (createBelow, pageFillSpawn, defaultBoxSize, centeredSpawnPos,
 * toolForLessonUndoRecord), C.getSchematicInspectorDockPref / C.setSchematicInspectorDockPref,
 * the inspector (C.schematicSections, registered for the `schematic` type) and the drop of a
 * SPICE library on an engaged box (wraps C.importDroppedPaths).
 *
 * The box draws an SVG paper with its title block, pans (drag on empty paper, middle button)
 * and zooms (wheel). Tools: Select, Wire, Label, Probe and one per part kind. Parts are placed
 * on a grid of 5 with the next free designator of their prefix, moved, turned (R), mirrored
 * (F) and deleted (Delete); wires run pin to pin with bends and follow moved parts; a
 * double-click edits designator and value. Every edit is one history record carrying the
 * box's `itemId` and the scene before and after, replayed in place.
 * Simulation: the Simulate menu runs the six analyses (each with a form whose arguments persist
 * in `simState.args`, one run in flight per analysis), paints node voltages beside the nets,
 * shows a plot strip of the probe traces with a cursor, each probe's value at the cursor and
 * the selected part's read-out; the last plain bundle per kind is kept in `simState.results`
 * (unless it is over 8 MB) and comes back on load without a run. Save .cir and Open .cir
 * write and read SPICE netlists through the host's dialogs; Export and Import write and read
 * KiCad and LTspice schematics. The BoM menu makes the bill of
 * materials as a spreadsheet beside the box or a CSV file, and keeps its row styles.
 * The box is split by concern into modules that meet in C.schematicBoxModules: rules (pure
 * rules, spawn geometry), edits (scene edits), draw, pointer (tools and keys), sim, results
 * (read-outs and the plot strip), cir (.cir files), bom (bill of materials), body (toolbar and
 * canvas) and inspector.
 * This one, the core, holds the per-box runtime, the scene and its history records, and the
 * item type; it loads after the others and registers the public members.
 * Needs core.js, duzurizu-box.js, schematic-model.js and the box's modules; uses
 * C.schematicPartsLibrary, C.schematicTemplates, C.api, C.paperSizes,
 * C.attachCompactInspectorDock and C.wrapCompactInspectorBody at the moment of use.
 */
(function (C, global) {
  'use strict';

  const M = () => C.schematicBoxModules;
  const R = M().rules;
  const T = () => C.schematicTools;
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const LIB_EXTS = ['.lib', '.mod', '.spi', '.cir', '.fam'];
  const RECORD_TYPES = ['schematicAddComponent', 'schematicAddWire', 'schematicAddLabel', 'schematicDeleteComponents',
    'schematicDeleteWires', 'schematicDeleteLabels', 'schematicMixedDelete', 'schematicSceneEdit', 'schematicProbeEdit'];

  const runtimes = new WeakMap();

  function sceneOf(item) {
    if (!isPlain(item.state.scene)) item.state.scene = M().rules.emptyScene();
    ['components', 'wires', 'labels', 'sheets'].forEach((k) => {
      if (!Array.isArray(item.state.scene[k])) item.state.scene[k] = [];
    });
    return item.state.scene;
  }

  function markDirty() {
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  // One history step: the scene (and probes) before and after a change.
  function commit(item, type, mutate, extra) {
    const before = { scene: clone(sceneOf(item)), probes: clone(item.state.probes || []) };
    const result = mutate(sceneOf(item), item.state);
    if (result === false) return false;
    const after = { scene: clone(sceneOf(item)), probes: clone(item.state.probes || []) };
    if (JSON.stringify(before) === JSON.stringify(after)) return false;
    const record = Object.assign({ type, itemId: item.id, before, after }, extra || {});
    if (typeof C.pushUndo === 'function') C.pushUndo(record);
    markDirty();
    M().draw.render(item);
    return true;
  }

  function applySnapshot(item, snap) {
    item.state.scene = M().rules.normalizeScene(snap.scene);
    item.state.probes = clone(Array.isArray(snap.probes) ? snap.probes : []);
    const rt = runtimes.get(item);
    if (rt) rt.selection = null;
    markDirty();
    M().draw.render(item);
    M().edits.lessonFollows(item, null);
  }

  function replay(record, which) {
    const item = record && typeof C.findItemById === 'function' ? C.findItemById(record.itemId) : null;
    if (item && item.type === 'schematic' && isPlain(record[which])) applySnapshot(item, record[which]);
  }

  function registerRecords() {
    RECORD_TYPES.forEach((type) => {
      const halves = { undo: async (r) => replay(r, 'before'), redo: async (r) => replay(r, 'after') };
      if (typeof C.registerUndoType === 'function') C.registerUndoType(type, halves);
      else {
        const ext = C.hookTable('undoExtensions', () => ({ undo: {}, redo: {} }));
        ext.undo[type] = halves.undo;
        ext.redo[type] = halves.redo;
      }
    });
  }

  const modules = C.schematicBoxModules;
  if (modules.core) throw new Error('C.schematicBoxModules.core is already registered');
  modules.core = { runtimes, sceneOf, markDirty, commit };

  // ---------------------------------------------------------------------------------------
  // The type

  function createItem(p) {
    const state = Object.assign({}, p.state, { scene: M().rules.normalizeScene(p.state && p.state.scene) });
    state.bomLayoutDefault = M().bom.sanitizeOwnTemplate(state.bomLayoutDefault);
    const item = C.duzurizuBox.mount({
      type: 'schematic', kind: 'schematic', x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state,
      restoring: p.restoring, interior: ['.sch-canvas', '.sch-toolbar', '.sch-editor', '.sch-menu', '.compact-inspector-pane'],
      build: (it, body) => M().body.build(it, body),
      apply(it) { M().draw.render(it); },
    });
    Object.defineProperty(item, 'scene', { configurable: true, get: () => sceneOf(item) });
    item.applyTemplate = (spec, options) => M().edits.applyTemplate(item, spec, options);
    item.previewToolChoice = (toolName) => M().body.previewToolChoice(item, toolName);
    item.dismissLessonToolPreview = () => M().body.dismissPreview(item);
    item._applySceneSnapshot = (snap) => {
      const s = isPlain(snap) ? snap : {};
      const scene = sceneOf(item);
      const tools = T();
      scene.components = (s.components || []).map((c) => tools.cloneComponent(c)).filter(Boolean);
      scene.wires = (s.wires || []).map((w) => tools.cloneWire(w)).filter(Boolean);
      scene.labels = (s.labels || []).map((l) => tools.cloneLabel(l)).filter(Boolean);
      M().draw.render(item);
    };
    item.schematic = {
      placeComponent: (kind, x, y, opts) => M().edits.placeComponent(item, kind, x, y, opts),
      addWire: (vertices) => M().edits.addWire(item, vertices),
      addLabel: (kind, text, anchor, opts) => M().edits.addLabel(item, kind, text, anchor, opts),
      addProbe: (probe) => M().edits.addProbe(item, probe),
      removeProbe: (id) => M().edits.removeProbe(item, id),
      editComponent: (id, changes) => M().edits.editComponent(item, id, changes),
      deleteIds: (ids) => M().edits.deleteIds(item, ids),
      select: (id) => {
        const rt = runtimes.get(item);
        if (rt) rt.selection = id;
        M().draw.render(item);
      },
      setTool: (tool) => {
        const rt = runtimes.get(item);
        if (rt) rt.tool = tool;
        M().draw.render(item);
      },
      computeNets: () => T().computeNets(sceneOf(item), { crossSheet: Boolean(item.state.netsCrossSheet) }),
      collectBoundPins: () => M().sim.collectBoundPins(item),
      runAnalysis: (kind, args) => {
        const rt = runtimes.get(item);
        const a = M().sim.ANALYSES.find((x) => x.kind === kind);
        return rt && a ? M().sim.runAnalysis(item, rt, a, isPlain(args) ? args : {}) : Promise.resolve(null);
      },
      results: (kind) => {
        const rt = runtimes.get(item);
        if (!rt) return null;
        return kind ? rt.results[kind] || null : M().sim.displayedBundle(item, rt);
      },
      setCursor: (index) => {
        const rt = runtimes.get(item);
        if (rt) rt.cursor = Number.isInteger(index) ? index : null;
        M().draw.render(item);
      },
      saveCir: () => M().cir.saveCir(item),
      openCir: () => M().cir.openCir(item),
      importCirText: (text) => M().cir.importCirText(item, text),
      exportKicad: () => M().body.exchangeModule().then((ex) => ex.exportKicad(item)),
      exportLtspice: () => M().body.exchangeModule().then((ex) => ex.exportLtspice(item)),
      importKicad: () => M().body.exchangeModule().then((ex) => ex.importKicad(item)),
      importLtspice: () => M().body.exchangeModule().then((ex) => ex.importLtspice(item)),
      createBom: () => M().bom.createBomSheet(item),
      exportBomCsv: () => M().bom.exportCsv(item),
    };
    attachDock(item);
    return item;
  }

  function attachDock(item) {
    const wrap = C.wrapCompactInspectorBody;
    const attach = C.attachCompactInspectorDock;
    if (typeof wrap !== 'function' || typeof attach !== 'function') return;
    const pref = M().rules.getSchematicInspectorDockPref();
    if (pref === 'off') return;
    try {
      const body = item.el.querySelector('.duzurizu-box-body');
      const row = wrap(item.el, [body]);
      if (item.inspectorDock === undefined) item.inspectorDock = { open: false, side: pref, w: 220 };
      attach({ item, wrapper: item.el, grip: item.el, bodyRow: row, minW: 400, minH: 300 });
    } catch (err) {
      console.warn('Vantrel: schematic inspector dock unavailable', err);
    }
  }

  const type = C.duzurizuBox.defineType('schematic', {
    fields: [
      { key: 'paperSize', def: R.DEFAULT_PAPER },
      { key: 'titleBlock', def: {} },
      { key: 'scene', def: R.emptyScene() },
      { key: 'probes', def: [] },
      { key: 'netsCrossSheet', def: false },
      { key: 'includeAnalysis', def: {} },
      { key: 'simState', def: {} },
      { key: 'bomLayoutDefault', def: null },
    ],
    create: createItem,
    cleanup(item) {
      const rt = runtimes.get(item);
      if (rt && rt.teardown) rt.teardown();
      runtimes.delete(item);
      M().inspector.forgetItem(item);
      const lessons = C.schematicTemplateLessons;
      if (lessons && typeof lessons.closeForItem === 'function') lessons.closeForItem(item.id);
    },
    minSize: { w: 400, h: 300 },
  });

  C.createSchematicBox = function createSchematicBox(x, y, w, h, options, id) {
    const o = isPlain(options) ? options : {};
    const state = { paperSize: M().rules.paperId(o.paperSize), titleBlock: isPlain(o.titleBlock) ? clone(o.titleBlock) : {} };
    const item = type.make(x, y, w, h, state, id);
    // The template picker opens once the box is on the page.
    const tpl = C.schematicTemplates;
    if (item && o.openTemplatePicker && tpl && typeof tpl.openPicker === 'function') {
      global.setTimeout(() => tpl.openPicker(item), 0);
    }
    return item;
  };

  // A box of the page-fill size below a page height (`fallback` {x, y, w, h} when there is no
  // such size), with the named template applied when the templates are there.
  function createBelow(belowY, fallback, templateId) {
    const spawn = R.pageFillSpawn({ belowY });
    const at = spawn || fallback;
    const box = C.createSchematicBox(at.x, at.y, at.w, at.h, {});
    const tpl = C.schematicTemplates;
    const spec = box && templateId && tpl && typeof tpl.byId === 'function' ? tpl.byId(templateId) : null;
    if (spec && typeof box.applyTemplate === 'function') box.applyTemplate(spec, {});
    return box;
  }

  C.schematic = Object.assign(C.schematic || {}, {
    createBelow,
    pageFillSpawn: R.pageFillSpawn, defaultBoxSize: R.defaultBoxSize, centeredSpawnPos: R.centeredSpawnPos,
    toolForLessonUndoRecord: R.toolForLessonUndoRecord,
  });
  C.getSchematicInspectorDockPref = R.getSchematicInspectorDockPref;
  C.setSchematicInspectorDockPref = R.setSchematicInspectorDockPref;
  C.schematicSections = M().inspector.SECTIONS.map((s) => ({
    id: s.id, label: s.label, build: (target, body) => s.build(target, body), sync: (target, body) => s.sync(target, body),
  }));
  if (typeof C.registerInspector === 'function') {
    C.registerInspector('schematic', {
      buildBody: (ctx, body) => M().inspector.buildInspector(ctx, body),
      syncBody: (ctx) => M().inspector.syncInspector(ctx.item),
      teardownBody: (ctx, body) => M().inspector.teardownInspector(ctx, body),
    });
  }
  registerRecords();

  // A SPICE library dropped on an engaged schematic goes to the parts library, a template
  // file onto the box.
  function libExt(path) {
    const s = String(path);
    const dot = s.lastIndexOf('.');
    return dot >= 0 ? s.slice(dot).toLowerCase() : '';
  }
  if (typeof C.wrap === 'function' && typeof C.importDroppedPaths === 'function') {
    C.wrap('importDroppedPaths', (previous) => async function importDroppedPaths(paths) {
      const active = C.activeDuzurIzu;
      const engaged = active && active.item && active.item.type === 'schematic';
      const lib = C.schematicPartsLibrary;
      const list = Array.isArray(paths) ? paths : [];
      if (!engaged || !lib || typeof lib.importDroppedLibFile !== 'function') return previous.apply(this, arguments);
      const libs = list.filter((p) => typeof p === 'string' && LIB_EXTS.indexOf(libExt(p)) >= 0);
      let rest = list.filter((p) => libs.indexOf(p) < 0);
      // A template file goes onto the box; any other .json falls through to the page.
      const jsons = rest.filter((p) => typeof p === 'string' && libExt(p) === '.json');
      if (jsons.length && M().templates) {
        const notTemplates = await M().templates.dropTemplates(active.item, jsons);
        rest = rest.filter((p) => jsons.indexOf(p) < 0 || notTemplates.indexOf(p) >= 0);
      }
      for (const path of libs) {
        const r = await lib.importDroppedLibFile(path);
        const name = String(path).split(/[\\/]/).pop();
        if (r && r.ok) C.showToast(`Imported ${name} into the parts library.`, { type: 'info' });
        else C.showToast(`Could not import ${name}: ${r ? r.reason : 'failed'}`, { type: 'error' });
      }
      M().draw.render(active.item);
      if (!rest.length) return [];
      const args = Array.prototype.slice.call(arguments);
      args[0] = rest;
      return previous.apply(this, args);
    });
  }

  C._schematicBox = {
    paperUnits: R.paperUnits, paperId: R.paperId, nextRefdes: R.nextRefdes, normalizeScene: R.normalizeScene,
    toolForLessonUndoRecord: R.toolForLessonUndoRecord, RECORD_TYPES,
  };
})(window.Vantrel, window);
