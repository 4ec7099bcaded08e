/*
 * The Vedaved graph item: registers C.createVedavedGraph, the item type "vedaved-graph"
 * (serialise, deserialise, clean-up, onUpstreamChanged), its port-aware data-flow output,
 * C.tryImportGraphSpecDrop (and wraps C.importDroppedPaths so graph files reach it first),
 * C.exitVedavedFullscreen, the undo record "vedavedEditSpec" and two context-menu providers.
 *
 * Needs C.vedavedGraph, C.vedavedNodePalette, C.vedavedRuntimeBridge, C.vedavedSubgraph,
 * C.vedavedFormat and C.parseVedavedGraphFile; uses C.registerDuzurIzu, C.isDuzurIzuEngaged,
 * C.clipboard, C.api (dialogs and files), C.dataFlow, C.createPanel with window.PanelRuntime,
 * C.refreshPanelsBoundToGraph, C.vedavedPanelSpawn, C.cad2dVedaved and C.refreshInfoWindow when
 * present, all looked up at the moment of use. Graph files over 16 MiB are refused before they
 * are read; every name and message reaches the page as text.
 */
(function (C, global) {
  'use strict';

  const TAG = '[vedaved-item]';
  const TYPE = 'vedaved-graph';
  const DEFAULT_W = 720;
  const DEFAULT_H = 460;
  const MAX_FILE_BYTES = 16 * 1024 * 1024;
  const DROP_SHIFT = 45;
  const SPAWN_GAP = 24;
  const FIELD_IN = '@vedaved/nodes-stdlib/vantrel-field-in';
  const FIELD_OUT = '@vedaved/nodes-stdlib/vantrel-field-out';
  const PANEL_ERROR = 'That file is a Panel \u2014 Import it on a Panel';
  const STOP_FIRST = 'Stop the graph first';
  const FILTERS = [{ name: 'Vedaved graph', extensions: ['json'] }];
  const EXAMPLES = [
    { label: 'Feather + IDE (Board Session)', file: 'board-daq-panel.json', firmware: 'board-daq-code.py', plugins: ['vedaved-plugin-board'] },
    { label: 'Arduino Serial (exclusive COM)', file: 'serial-arduino-panel.json', firmware: 'serial-arduino-code.ino', plugins: ['vedaved-plugin-serial'] },
    { label: 'CAD + Panel (gravity / wind)', file: 'cad-demo.json', firmware: null, plugins: ['vedaved-plugin-cad'] },
  ];
  const TOOLBAR = [
    ['run', 'Run', '', 'player-play'], ['stop', 'Stop', '', 'player-stop'],
    ['load', 'Load\u2026', 'Load a Vedaved graph JSON'],
    ['export', 'Export\u2026', 'Export this graph as JSON'],
    ['fitAll', 'Fit All', 'Fit all nodes to view (Ctrl+1 when engaged)'],
    ['fitSel', 'Fit Selected', 'Fit selection to view (Ctrl+2 when engaged)'],
    ['minimap', 'Minimap', 'Toggle graph minimap (editor camera, not page zoom)'],
    ['fullscreen', 'Fullscreen', 'Live editor overlay (Esc to restore)'],
    ['spawn', 'Spawn widgets', 'Place bound Panel widgets from selected Publish/Control nodes'],
  ];

  const doc = global.document;
  const live = new Set();
  let fullscreen = null;

  const toast = (text, type) => {
    if (typeof C.showToast === 'function') C.showToast(text, type ? { type } : undefined);
  };
  const api = () => C.api || null;
  const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
  const jsonText = (v) => JSON.stringify(v === undefined ? null : v);
  const clone = (v) => (v === undefined || v === null ? v : JSON.parse(JSON.stringify(v)));
  const norm = (s) => String(s === undefined || s === null ? '' : s).trim().toLowerCase();

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = String(text);
    return e;
  }

  function markDirty() {
    if (typeof C.markDirty === 'function') C.markDirty();
  }
  const replaying = () => Boolean(C.state && C.state.isUndoRedoing);

  function pushEditRecord(item, before, after) {
    if (replaying() || jsonText(before) === jsonText(after)) return false;
    if (typeof C.pushUndo === 'function') C.pushUndo({ type: 'vedavedEditSpec', itemId: item.id, before, after });
    markDirty();
    return true;
  }

  // Channel catalog reduced to what bound panels depend on.
  function catalogSignature(item) {
    const cat = item.getPanelCatalog();
    const list = (cat.channels || []).map((c) => ({
      name: c.name, direction: c.direction, portType: c.portType, range: c.range || null,
    })).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    return JSON.stringify(list);
  }

  // ---- the item ----
  function createVedavedGraph(x, y, w, h, opts, id) {
    const o = opts || {};
    const wrapper = C.createSelectableWrapper(x, y, w || DEFAULT_W, h || DEFAULT_H);
    wrapper.classList.add('vedaved-graph-wrapper');
    const grip = el('div', 'cg-grip');
    grip.title = 'Drag to move';
    const toolbar = el('div', 'cg-toolbar');
    const buttons = {};
    for (const [key, label, title, icon] of TOOLBAR) {
      const b = el('button', `cg-tb cg-tb-${key}`, label);
      if (icon) b.prepend(C.icon(icon));
      b.type = 'button';
      if (title) b.title = title;
      buttons[key] = b;
    }
    const examples = el('select', 'cg-examples');
    examples.title = 'Load an in-repo USB example graph (does not copy firmware)';
    const first = el('option', '', 'Examples');
    first.value = '';
    examples.appendChild(first);
    EXAMPLES.forEach((ex, i) => {
      const op = el('option', '', ex.label);
      op.value = String(i);
      examples.appendChild(op);
    });
    // Plug-ins can arrive after the box is made: the marks are read again when the list opens.
    const markExamples = () => markMissingPlugins(examples, editor);
    examples.addEventListener('pointerdown', markExamples);
    examples.addEventListener('focus', markExamples);
    const phone = el('span', 'cg-phone-badge', 'Phone: offline');
    const status = el('span', 'cg-status', global.VedavedRete ? 'idle' : 'bundle missing');
    toolbar.append(buttons.run, buttons.stop, buttons.load, examples, buttons.export, buttons.fitAll,
      buttons.fitSel, buttons.minimap, buttons.fullscreen, buttons.spawn, phone, status);
    toolbar.addEventListener('pointerdown', (e) => { if (e.target !== toolbar) e.stopPropagation(); });
    const body = el('div', 'cg-body');
    const palette = el('div', 'cg-palette');
    const editorEl = el('div', 'cg-editor');
    const logPanel = el('div', 'cg-log-panel');
    const logHeader = el('div', 'cg-log-header');
    const logClear = el('button', 'cg-log-clear', 'Clear');
    logClear.type = 'button';
    logHeader.append(el('span', '', 'Events'), logClear);
    const logList = el('div', 'cg-log-list');
    logPanel.append(logHeader, logList);
    body.append(palette, editorEl, logPanel);
    wrapper.append(grip, toolbar, body);
    if (C.dom && C.dom.fileLayer) C.dom.fileLayer.appendChild(wrapper);

    let editor = null;
    if (!global.VedavedRete) {
      editorEl.textContent = 'The Vedaved library is missing: rebuild the program before reloading.';
    } else {
      try {
        editor = C.vedavedGraph.create(editorEl, { wrapperEl: wrapper });
      } catch (err) {
        editor = null;
        editorEl.textContent = `Editor failed to load: ${err && err.message ? err.message : err}`;
      }
    }
    const item = C.registerSelectable(wrapper, TYPE, {}, id);
    Object.assign(item, {
      gripEl: grip, editorEl, vedavedEditor: editor, paletteHandle: null, bridgeHandle: null,
      cadItemId: typeof o.cadItemId === 'string' && o.cadItemId ? o.cadItemId : undefined,
      vedavedLlm: o.llm && o.llm.baseUrl ? { baseUrl: String(o.llm.baseUrl), defaultModel: String(o.llm.defaultModel || '') } : undefined,
    });
    const state = { lastPushed: new Map(), unwatch: null, signature: null, unregister: null, keyHandler: null };
    live.add(item);

    const running = () => Boolean(item.bridgeHandle && item.bridgeHandle.isRunning());
    item.getSpec = () => (editor ? editor.getSpec() : null);
    item.setSpec = (spec) => (editor ? editor.setSpec(spec) : Promise.resolve());
    item.getPanelCatalog = () => {
      try {
        const spec = item.getSpec();
        return spec ? C.vedavedFormat.catalogFromGraphSpec(spec) : { channels: [], faults: [] };
      } catch (err) {
        return { channels: [], faults: [] };
      }
    };

    if (editor) {
      if (C.vedavedNodePalette) item.paletteHandle = C.vedavedNodePalette.attach(palette, editor);
      if (C.vedavedRuntimeBridge) {
        item.bridgeHandle = C.vedavedRuntimeBridge.attach(editor, {
          runBtn: buttons.run, stopBtn: buttons.stop, statusEl: status, phoneStatusEl: phone,
          logListEl: logList, logClearEl: logClear,
          onBridgeValue: () => { if (C.dataFlow) C.dataFlow.notifyChanged(item); },
          getCadItemId: () => item.cadItemId || null,
          getLlmConfig: () => item.vedavedLlm || null,
          onRunningChange: (on) => {
            const cad = C.cad2dVedaved;
            if (cad && typeof cad.setRunningGraph === 'function') cad.setRunningGraph(on ? item : null);
            if (on) pushAllInbound(item, state);
          },
        });
      }
      editor.setEditSink(async (mutator) => {
        const before = editor.getSpec();
        const result = await mutator();
        pushEditRecord(item, before, editor.getSpec());
        return result;
      });
      state.unwatch = editor.onSpecChange(() => {
        markDirty();
        const sig = catalogSignature(item);
        if (state.signature !== null && sig !== state.signature && typeof C.refreshPanelsBoundToGraph === 'function') {
          try { C.refreshPanelsBoundToGraph(item.id); } catch (err) { console.warn(`${TAG} panel refresh`, err); }
        }
        state.signature = sig;
      });
    }
    if (typeof C.registerDuzurIzu === 'function') {
      state.unregister = C.registerDuzurIzu(wrapper, {
        kind: TYPE, interior: ['.cg-editor', '.cg-palette', '.cg-log-panel'], item,
      });
    }

    item.loadGraph = (spec, label) => loadGraph(item, spec, label);
    item.runGraph = async (runOpts) => {
      await item.specReady;
      return item.bridgeHandle ? item.bridgeHandle.run(runOpts) : false;
    };
    item.copySelection = () => copySelection(item);
    item.cutSelection = () => cutSelection(item);
    item.pasteAtSelection = (text) => pasteAtSelection(item, text);
    item.spawnWidgetsFromSelection = () => spawnWidgets(item);
    item.isRunning = running;
    item._state = state;

    buttons.load.addEventListener('click', () => loadFromFile(item));
    buttons.export.addEventListener('click', () => exportToFile(item));
    buttons.fitAll.addEventListener('click', () => editor && editor.fitAll());
    buttons.fitSel.addEventListener('click', () => editor && editor.fitSelected());
    buttons.minimap.addEventListener('click', () => editor && editor.setMinimapVisible(!editor.getMinimapVisible()));
    buttons.fullscreen.addEventListener('click', () => enterFullscreen(item, toolbar, body));
    buttons.spawn.addEventListener('click', () => spawnWidgets(item));
    examples.addEventListener('change', () => {
      const ex = EXAMPLES[Number(examples.value)];
      examples.value = '';
      if (ex) loadExample(item, ex);
    });

    state.keyHandler = (e) => onKey(item, e);
    doc.addEventListener('keydown', state.keyHandler, true);
    item._fs = { toolbar, body };

    markExamples();
    item.specReady = (o.spec ? item.setSpec(o.spec) : Promise.resolve())
      .catch((err) => console.error(`${TAG} could not load the graph`, err))
      .then(() => { state.signature = catalogSignature(item); });
    if (!replaying() && !o.restoring && typeof C.pushUndo === 'function' && typeof C.snapshotItem === 'function') {
      C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    }
    markDirty();
    return item;
  }

  // ---- loading, files, examples ----
  async function loadGraph(item, spec, label) {
    const editor = item.vedavedEditor;
    if (!editor) {
      toast('Could not open Vedaved graph', 'error');
      return false;
    }
    if (item.isRunning()) {
      toast(STOP_FIRST, 'warning');
      return false;
    }
    try {
      const before = editor.getSpec();
      await editor.setSpec(spec);
      pushEditRecord(item, before, editor.getSpec());
      markDirty();
      const unknown = typeof editor.getUnknownNodes === 'function' ? editor.getUnknownNodes() : [];
      if (unknown.length) {
        toast(`${label}: ${C.vedavedFormat.describeUnknownNodes(unknown)}`, 'warning');
        return true;
      }
      toast(`Loaded ${label}`);
      return true;
    } catch (err) {
      toast(`Load failed: ${err && err.message ? err.message : err}`, 'error');
      return false;
    }
  }

  // Reads a graph file no larger than 16 MiB: {text} or {error}.
  async function readGraphFile(path) {
    const a = api();
    try {
      if (a && typeof a.getFileSize === 'function') {
        const size = Number(await a.getFileSize(path));
        if (size > MAX_FILE_BYTES) return { error: 'That graph file is larger than 16 MiB' };
      }
      const text = String(await a.readFile(path, 'utf8'));
      if (text.length > MAX_FILE_BYTES) return { error: 'That graph file is larger than 16 MiB' };
      return { text };
    } catch (err) {
      return { error: `Could not read the file: ${err && err.message ? err.message : err}` };
    }
  }

  const baseName = (p) => String(p).split(/[\\/]/).pop();

  async function loadFromFile(item) {
    if (item.isRunning()) {
      toast(STOP_FIRST, 'warning');
      return false;
    }
    const a = api();
    if (!a || typeof a.showOpenDialog !== 'function') {
      toast('Open dialog unavailable', 'error');
      return false;
    }
    let answer;
    try {
      answer = await a.showOpenDialog({ title: 'Load Vedaved graph', filters: FILTERS, properties: ['openFile'] });
    } catch (err) {
      toast(`Load failed: ${err && err.message ? err.message : err}`, 'error');
      return false;
    }
    const path = answer && !answer.canceled && Array.isArray(answer.filePaths) ? answer.filePaths[0] : null;
    if (!path) return false;
    const read = await readGraphFile(path);
    if (read.error) {
      toast(read.error, 'error');
      return false;
    }
    const parsed = C.parseVedavedGraphFile(read.text);
    if (parsed.error) {
      toast(parsed.error, 'error');
      return false;
    }
    return loadGraph(item, parsed.spec, baseName(path));
  }

  async function exportToFile(item) {
    const spec = item.getSpec();
    if (!spec) {
      toast('Nothing to export', 'warning');
      return false;
    }
    const a = api();
    if (!a || typeof a.showSaveDialog !== 'function') {
      toast('Save dialog unavailable', 'error');
      return false;
    }
    try {
      const answer = await a.showSaveDialog({ title: 'Export Vedaved graph', defaultPath: 'graph.json', filters: FILTERS });
      const path = answer && !answer.canceled ? answer.filePath : null;
      if (!path) return false;
      await a.writeFile(path, JSON.stringify(spec, null, 2), 'utf8');
      toast(`Exported ${baseName(path)}`);
      return true;
    } catch (err) {
      toast(`Export failed: ${err && err.message ? err.message : err}`, 'error');
      return false;
    }
  }

  // Marks each example whose plug-ins are not installed, in its label and its tooltip.
  function markMissingPlugins(select, editor) {
    const manifests = editor && global.VedavedRete ? global.VedavedRete.nodeManifests : null;
    EXAMPLES.forEach((ex, i) => {
      const op = select.options[i + 1];
      if (!op) return;
      const missing = C.vedavedFormat.missingPlugins(ex.plugins, manifests || undefined);
      op.textContent = missing.length ? `${ex.label} (needs ${missing.join(', ')})` : ex.label;
      op.title = missing.length ? `Needs the plug-in ${missing.join(', ')}, which is not installed` : '';
      op.dataset.missing = missing.join(' ');
    });
  }

  async function loadExample(item, ex) {
    try {
      const res = await global.fetch(`vedaved/examples/${ex.file}`);
      if (!res.ok) throw new Error(`status ${res.status}`);
      const text = await res.text();
      if (text.length > MAX_FILE_BYTES) throw new Error('too large');
      const parsed = C.parseVedavedGraphFile(text);
      if (parsed.error) throw new Error(parsed.error);
      const suffix = ex.firmware ? ` \u2014 firmware examples/${ex.firmware}` : '';
      return loadGraph(item, parsed.spec, `${ex.label}${suffix}`);
    } catch (err) {
      toast(`Example JSON missing (${ex.file}); load it from the runtime's examples folder instead.`, 'error');
      return false;
    }
  }

  // ---- clipboard ----
  function copySelection(item) {
    const editor = item.vedavedEditor;
    const sg = editor ? editor.exportSelection() : null;
    if (!sg) {
      toast('Nothing selected', 'warning');
      return null;
    }
    const S = C.vedavedSubgraph;
    const envelope = S.wrapEnvelope(sg);
    if (C.clipboard) C.clipboard.write({ text: S.describeSelection(sg), vantrel: JSON.stringify(envelope) });
    toast(`Copied ${plural(sg.nodes.length, 'node')}`);
    return sg;
  }

  async function cutSelection(item) {
    if (item.isRunning()) {
      toast(STOP_FIRST, 'warning');
      return false;
    }
    const sg = copySelection(item);
    if (!sg) return false;
    const editor = item.vedavedEditor;
    await editor.runUserEdit(async () => {
      editor.selectIds(sg.nodes.map((n) => n.id));
      await editor.removeSelectedNodes();
    });
    return true;
  }

  async function pasteAtSelection(item, externalText) {
    if (item.isRunning()) {
      toast(STOP_FIRST, 'warning');
      return false;
    }
    const editor = item.vedavedEditor;
    if (!editor) return false;
    const snap = C.clipboard ? C.clipboard.read() : null;
    const text = typeof externalText === 'string' ? externalText : (snap ? snap.text : '');
    const got = C.vedavedSubgraph.resolvePaste(snap ? snap.vantrel : null, text);
    if (!got) return false;
    if (got.error) {
      toast(got.error, 'error');
      return true;
    }
    if (got.spec) return loadGraph(item, got.spec, 'clipboard');
    if (got.subgraph) {
      await editor.runUserEdit(() => editor.importSubgraph(got.subgraph, { offset: { x: 40, y: 40 } }));
      return true;
    }
    return false;
  }

  // ---- spawn ----
  function isBoundPanel(it, graphId) {
    if (!it || it.type !== 'panel' || typeof it.getProviderSpec !== 'function') return false;
    const p = it.getProviderSpec();
    return Boolean(p && p.kind === 'vedaved' && String(p.graphItemId) === String(graphId));
  }
  function boundPanel(item) {
    const items = (C.state && C.state.selectableItems) || [];
    return items.find((it) => isBoundPanel(it, item.id)) || null;
  }
  // A new panel in Run bound to this graph, 24 px right of the item at its top; null when
  // the panel runtime cannot give an empty document. It is moved beside the graph, in view,
  // once its widgets have given it its size (placeBeside).
  function mintPanel(item) {
    const PR = global.PanelRuntime;
    if (!PR || typeof PR.emptyPanelDocument !== 'function') return null;
    try {
      const panelDoc = clone(PR.emptyPanelDocument());
      panelDoc.provider = { kind: 'vedaved', graphItemId: item.id };
      const x = (Number(item.x) || 0) + (Number(item.w) || 0) + SPAWN_GAP;
      return C.createPanel(x, Number(item.y) || 0, 0, 0, { doc: panelDoc, mode: 'run' }) || null;
    } catch (err) {
      console.error(`${TAG} could not make a panel`, err);
      return null;
    }
  }
  // Puts a panel just made beside its graph, inside the visible view and off the graph.
  function placeBeside(item, panel) {
    const pp = C._pastePlacement;
    if (!pp || typeof pp.viewNow !== 'function' || typeof C.placeNewItem !== 'function') return;
    const view = pp.viewNow();
    if (!(view.W > 0 && view.H > 0)) return;
    const at = C.vedavedPanelSpawn.besidePlace(item, { w: panel.w, h: panel.h }, pp.visibleBounds(view), SPAWN_GAP);
    C.placeNewItem(panel, { x: at.x, y: at.y, w: Math.round(panel.w), h: Math.round(panel.h) });
  }
  function spawnPlacements(item) {
    const editor = item.vedavedEditor;
    const spawn = C.vedavedPanelSpawn;
    const spec = editor ? editor.getSpec() : null;
    if (!spawn || !spec) return [];
    // Nothing selected: every Publish and Control node of the graph.
    const chosen = editor.getSelectedInstanceIds();
    const ids = chosen && chosen.length ? chosen : spec.nodes.map((n) => n.id);
    const placements = spawn.placementsForSelection(item.getPanelCatalog(), spec, ids);
    return Array.isArray(placements) ? placements : [];
  }
  function spawnWidgets(item) {
    if (!C.vedavedPanelSpawn) {
      toast('Spawn mapper missing', 'error');
      return false;
    }
    const placements = spawnPlacements(item);
    if (!placements.length) {
      toast('Select named Publish or Control nodes', 'warning');
      return false;
    }
    if (typeof C.createPanel !== 'function') {
      const waiting = C.areas ? C.areas.pendingForKind('panel') : null;
      if (waiting) {
        // Panels load on first use; spawn once they are there.
        C.areas.ensure(waiting).then(() => spawnWidgets(item), () => {});
        return true;
      }
      toast('Panel module unavailable', 'error');
      return false;
    }
    const existing = boundPanel(item);
    const panel = existing || mintPanel(item);
    if (!panel) {
      toast('Could not mint Panel', 'error');
      return false;
    }
    // Placing switches the panel to Edit; it goes back to the mode it had (a new one: Run).
    const mode = existing && typeof existing.getMode === 'function' ? existing.getMode() : 'run';
    let placed = 0;
    try {
      // A new panel's face is as large as its widgets need, so it fits beside the graph.
      if (!existing && typeof panel.setLogical === 'function') {
        const face = C.vedavedPanelSpawn.faceFor(placements.length);
        panel.setLogical(face.w, face.h);
      }
      if (typeof panel.placeBoundWidgets === 'function') {
        placed = Number(panel.placeBoundWidgets(placements)) || 0;
      }
      if (placed && typeof panel.setMode === 'function' && panel.getMode() !== mode) panel.setMode(mode);
    } catch (err) {
      console.error(`${TAG} placing widgets failed`, err);
    }
    if (!placed) {
      toast('Could not place widgets', 'error');
      return false;
    }
    if (!existing) placeBeside(item, panel);
    toast(`Spawned ${plural(placed, 'widget')}`);
    return true;
  }

  // ---- keys ----
  function isTyping(t) {
    return Boolean(t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable));
  }
  function onKey(item, e) {
    if (!C.isDuzurIzuEngaged || !C.isDuzurIzuEngaged(item.el) || isTyping(e.target)) return;
    const editor = item.vedavedEditor;
    if (!editor) return;
    const mod = typeof C.modKey === 'function' ? C.modKey(e) : (e.ctrlKey || e.metaKey);
    const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    let run = null;
    if (mod && !e.altKey) {
      if (k === 'f') run = () => item.paletteHandle && item.paletteHandle.focusFind();
      else if (k === 'a') run = () => editor.selectAll();
      else if (k === '1') run = () => editor.fitAll();
      else if (k === '2') run = () => editor.fitSelected();
      else if (k === 'd') run = () => (item.isRunning() ? toast(STOP_FIRST, 'warning') : editor.runUserEdit(() => editor.duplicateSelected()));
      else if (k === 'g' && e.shiftKey) run = () => editor.runUserEdit(() => editor.ungroupSelected());
      else if (k === 'g') run = () => editor.runUserEdit(() => editor.groupSelected());
      else if (k === 'c') run = () => copySelection(item);
      else if (k === 'x') run = () => cutSelection(item);
      else if (k === 'v') run = () => pasteAtSelection(item);
    } else if (!mod && (k === 'Delete' || k === 'Backspace')) {
      if (editor.getSelectedGroupId()) run = () => editor.runUserEdit(() => editor.dissolveGroup(editor.getSelectedGroupId()));
      else if (editor.getSelectedInstanceIds().length) run = () => editor.removeSelectedNodes();
    }
    if (!run) return;
    e.preventDefault();
    e.stopPropagation();
    if (typeof e.stopImmediatePropagation === 'function') e.stopImmediatePropagation();
    Promise.resolve().then(run).catch((err) => console.error(`${TAG} key ${k}`, err));
  }

  // ---- full screen ----
  function enterFullscreen(item, toolbar, body) {
    if (fullscreen) exitFullscreen();
    const overlay = el('div', 'cg-fs-overlay');
    const exit = el('button', 'cg-fs-exit', 'Exit fullscreen');
    exit.type = 'button';
    exit.addEventListener('click', () => exitFullscreen());
    // Where the two came from: the inspector dock may have moved them out of the wrapper.
    const home = { parent: toolbar.parentNode, next: body.nextSibling };
    overlay.append(exit, toolbar, body);
    doc.body.appendChild(overlay);
    doc.body.classList.add('cg-fs-open');
    fullscreen = { item, overlay, toolbar, body, home };
    // The overlay lies outside the box, where a press cannot engage it: engage it now, so the
    // editor takes the pointer and Escape restores.
    if (typeof C.setActiveDuzurIzu === 'function') C.setActiveDuzurIzu(item.el, { reason: 'fullscreen' });
    if (item.vedavedEditor) {
      item.vedavedEditor.resizeArea();
      item.vedavedEditor.syncMinimap();
    }
  }
  function exitFullscreen() {
    if (!fullscreen) return false;
    const { item, overlay, toolbar, body, home } = fullscreen;
    fullscreen = null;
    const parent = home.parent && item.el.contains(home.parent) ? home.parent : item.el;
    const next = home.next && home.next.parentNode === parent ? home.next : null;
    parent.insertBefore(toolbar, next);
    parent.insertBefore(body, next);
    overlay.remove();
    doc.body.classList.remove('cg-fs-open');
    if (item.vedavedEditor) {
      item.vedavedEditor.resizeArea();
      item.vedavedEditor.syncMinimap();
    }
    return true;
  }

  // ---- data flow ----
  function nodeNamed(spec, type, name) {
    if (!spec) return null;
    return spec.nodes.find((n) => n.type === type && n.config && norm(n.config.name) === norm(name)) || null;
  }
  function outputOf(item, port) {
    if (!item.isRunning || !item.isRunning()) return '';
    const node = nodeNamed(item.getSpec(), FIELD_OUT, port);
    if (!node) return '';
    const v = item.bridgeHandle.getBridgeValue(String(node.config.name).trim());
    return v === undefined || v === null ? '' : v;
  }
  function pushInbound(item, state, conn, sourceItem) {
    if (!item.isRunning()) return;
    const name = conn && typeof conn.name === 'string' ? conn.name : '';
    const node = nodeNamed(item.getSpec(), FIELD_IN, name);
    if (!node || !C.dataFlow) return;
    const text = C.dataFlow.getItemOutput(sourceItem, C.dataFlow.isPortAware(sourceItem) ? name : '');
    if (state.lastPushed.get(node.id) === text) return;
    state.lastPushed.set(node.id, text);
    const a = api();
    if (!a || typeof a.vedavedTunableSet !== 'function') return;
    Promise.resolve().then(() => a.vedavedTunableSet(node.id, 'value', text)).catch(() => {});
  }
  function pushAllInbound(item, state) {
    state.lastPushed.clear();
    if (!C.dataFlow) return;
    for (const v of C.dataFlow.getInboundValues(item.id)) pushInbound(item, state, v.conn, v.sourceItem);
  }

  // ---- drops ----
  function itemAt(px, py) {
    const items = (C.state && C.state.selectableItems) || [];
    let hit = null;
    for (const it of items) {
      if (it.type !== TYPE || !it.el) continue;
      const x = parseFloat(it.el.style.left) || 0;
      const y = parseFloat(it.el.style.top) || 0;
      const w = parseFloat(it.el.style.width) || 0;
      const h = parseFloat(it.el.style.height) || 0;
      if (px >= x && px <= x + w && py >= y && py <= y + h) hit = it;
    }
    return hit;
  }
  async function tryImportGraphSpecDrop(path, ext, name, x, y) {
    const e = String(ext || '').toLowerCase().replace(/^\.?/, '.');
    const direct = itemAt(x + DROP_SHIFT, y + DROP_SHIFT);
    const target = direct || Array.from(live).find((it) => C.isDuzurIzuEngaged && C.isDuzurIzuEngaged(it.el)) || null;
    if (e === '.panel') {
      if (!direct) return false;
      toast(PANEL_ERROR, 'error');
      return true;
    }
    if (e !== '.json') return false;
    const read = await readGraphFile(path);
    if (read.error) {
      if (!direct) return false;
      toast(read.error, 'error');
      return true;
    }
    const parsed = C.parseVedavedGraphFile(read.text);
    if (parsed.error) {
      if (direct || (parsed.error === PANEL_ERROR && target)) {
        toast(parsed.error, 'error');
        return true;
      }
      return false;
    }
    const label = name || baseName(path);
    if (target) {
      await target.loadGraph(parsed.spec, label);
      return true;
    }
    const item = createVedavedGraph(x + DROP_SHIFT, y + DROP_SHIFT, DEFAULT_W, DEFAULT_H, { spec: parsed.spec });
    await item.specReady;
    toast(`Loaded ${label}`);
    return true;
  }

  function wrapDrops() {
    const previous = C.importDroppedPaths;
    if (typeof previous !== 'function') return;
    C.importDroppedPaths = async function importDroppedPaths(paths, unused, x, y) {
      const list = Array.isArray(paths) ? paths : [];
      const rest = [];
      let n = 0;
      for (const p of list) {
        const name = baseName(p);
        const dot = name.lastIndexOf('.');
        const ext = dot > 0 ? name.slice(dot) : '';
        let taken = false;
        try {
          taken = await tryImportGraphSpecDrop(p, ext, name, (Number(x) || 0) - DROP_SHIFT - 20 * n, (Number(y) || 0) - DROP_SHIFT - 20 * n);
        } catch (err) {
          console.error(`${TAG} drop of ${p} failed`, err);
        }
        n += 1;
        if (!taken) rest.push(p);
      }
      return rest.length ? previous.call(this, rest, unused, x, y) : [];
    };
  }

  // ---- registrations ----
  function cleanup(item) {
    const st = item._state || {};
    const steps = [
      () => { if (fullscreen && fullscreen.item === item) exitFullscreen(); },
      () => item.bridgeHandle && item.bridgeHandle.destroy(),
      () => item.paletteHandle && item.paletteHandle.destroy(),
      () => st.unwatch && st.unwatch(),
      () => item.vedavedEditor && item.vedavedEditor.destroy(),
      () => st.keyHandler && doc.removeEventListener('keydown', st.keyHandler, true),
      () => typeof st.unregister === 'function' && st.unregister(),
    ];
    for (const step of steps) {
      try { step(); } catch (err) { /* each step stands alone */ }
    }
    live.delete(item);
  }

  C.registerItemType(TYPE, {
    minSize: { w: 480, h: 320 },
    serialize(item, entry) {
      entry.spec = item.getSpec ? item.getSpec() : null;
      if (item.cadItemId) entry.cadItemId = item.cadItemId;
      if (item.vedavedLlm && item.vedavedLlm.baseUrl) entry.vedavedLlm = clone(item.vedavedLlm);
    },
    deserialize(entry) {
      if (typeof C.createVedavedGraph !== 'function') {
        console.error(`${TAG} the graph factory is missing; item ${entry.id} is dropped`);
        return undefined;
      }
      return C.createVedavedGraph(entry.x, entry.y, entry.w, entry.h, {
        spec: entry.spec || null, cadItemId: entry.cadItemId, llm: entry.vedavedLlm, restoring: true,
      }, entry.id);
    },
    cleanup,
    onUpstreamChanged(item, info) {
      if (!info || !info.conn || !C.dataFlow || !C.dataFlow.flowsInto(info.conn, item.id)) return;
      pushInbound(item, item._state, info.conn, info.sourceItem);
    },
  });
  C.registerItemOutput(TYPE, outputOf, { portAware: true });

  async function applySpecRecord(record, which) {
    const item = C.findItemById(record.itemId);
    if (item && item.vedavedEditor) await item.vedavedEditor.setSpec(clone(record[which]));
  }
  C.registerUndoType('vedavedEditSpec', {
    undo: (r) => applySpecRecord(r, 'before'),
    redo: (r) => applySpecRecord(r, 'after'),
  });

  function menuItem(ctx) {
    const w = ctx && ctx.clickedWrapper;
    const item = w && w.dataset ? C.findItemById(w.dataset.itemId) : null;
    return item && item.type === TYPE && item.vedavedEditor ? item : null;
  }
  C.registerContextMenuProvider((ctx) => {
    const item = menuItem(ctx);
    const editor = item && item.vedavedEditor;
    const id = editor ? editor.instanceIdFromElement(ctx.target) : null;
    if (!id) return [];
    if (editor.getSelectedInstanceIds().indexOf(id) < 0) editor.selectIds([id], { accumulate: true });
    const n = editor.getSelectedInstanceIds().length;
    const edit = (fn) => () => editor.runUserEdit(fn);
    const align = (mode) => edit(() => editor.applyAlign(mode));
    const list = [
      { label: 'Duplicate', shortcut: 'Ctrl+D', action: () => (item.isRunning() ? toast(STOP_FIRST, 'warning') : edit(() => editor.duplicateSelected())()) },
      { label: 'Copy', shortcut: 'Ctrl+C', action: () => copySelection(item) },
      { label: 'Cut', shortcut: 'Ctrl+X', action: () => cutSelection(item) },
    ];
    if (n >= 2) list.push({ label: 'Group', shortcut: 'Ctrl+G', action: edit(() => editor.groupSelected()) });
    if (spawnPlacements(item).length) list.push({ label: 'Spawn widgets', action: () => spawnWidgets(item) });
    if (n >= 2) {
      list.push({ label: 'Align', items: [
        { label: 'Lefts', action: align('left') }, { label: 'Rights', action: align('right') },
        { label: 'Tops', action: align('top') }, { label: 'Bottoms', action: align('bottom') },
        { label: 'Centers Horizontally', action: align('centerH') },
        { label: 'Centers Vertically', action: align('centerV') },
      ] });
    }
    if (n >= 3) {
      list.push({ label: 'Distribute', items: [
        { label: 'Horizontally', action: edit(() => editor.applyDistribute('x')) },
        { label: 'Vertically', action: edit(() => editor.applyDistribute('y')) },
      ] });
    }
    list.push({ label: 'Delete node', action: () => editor.removeInstance(id) });
    return list;
  });
  C.registerContextMenuProvider((ctx) => {
    const item = menuItem(ctx);
    const editor = item && item.vedavedEditor;
    const gid = editor ? editor.groupIdFromElement(ctx.target) : null;
    if (!gid) return [];
    const collapsed = editor.getSpec()._editor.groups.some((g) => g.id === gid && g.collapsed);
    return [
      { label: collapsed ? 'Expand' : 'Collapse', action: () => editor.runUserEdit(() => editor.toggleGroupCollapsed(gid)) },
      { label: 'Ungroup', shortcut: 'Ctrl+Shift+G', action: () => editor.runUserEdit(() => editor.dissolveGroup(gid)) },
    ];
  });

  if (C.createVedavedGraph) throw new Error('C.createVedavedGraph is already registered');
  C.createVedavedGraph = createVedavedGraph;
  C.tryImportGraphSpecDrop = tryImportGraphSpecDrop;
  C.exitVedavedFullscreen = exitFullscreen;
  wrapDrops();
})(window.Vantrel, window);
