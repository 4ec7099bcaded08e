/*
 * The panel item: registers the item type `panel`, C.createPanel, C.panelTearOff,
 * C.refreshPanelsBoundToGraph, the console tools C.panelDebug, C.panelDivergenceLog and
 * C.panelFps, the `panelEditDoc` undo record, the panel entries of the context menu, and a
 * wrap of C.importDroppedPaths that opens dropped `.panel` files. C.panelItem is the seam
 * the edit mode (panel-edit.js) registers with, and holds the pure rules for tests.
 * Needs, at the moment of use: window.PanelRuntime (vendor/panel.bundle.js),
 * C.panelExtensions (scans and merged maps), C.VedavedProvider and C.WebAudioProvider when
 * present, C.api (dialogs and files), the canvas core and C.registerDuzurIzu.
 *
 * A panel always opens in Run. Edit adds the docked palette to the box width; the saved
 * width is the Run width. A saved document that fails to parse is kept as loaded and written
 * back unchanged until an apply or import replaces it.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TYPE = 'panel';
  const UNDO_TYPE = 'panelEditDoc';
  const GRIP = 22;
  const TOOLBAR = 32;
  const CHROME = 10;
  const PALETTE = 148;
  const MIN_W = 240;
  const MIN_H = 160;
  const COMPACT_MIN = { w: 40, h: 62 };
  const TEAR_PAD = 8;
  const TEAR_MIN_W = 72;
  const DEFAULT_FACE = { w: 800, h: 280 };
  const SLOTS = ['PHONO', 'AUX', 'TAPE'];
  const DEFAULT_FIXTURE = 'stereo-demo';
  const STATUS_KIND = {
    run: '', recording: 'recording', replay: 'replay', 'edit — no live data': 'edit',
    error: 'error', 'bundle missing': 'error',
  };

  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const messageOf = (err) => (err && err.message ? String(err.message) : String(err));
  const runtime = () => global.PanelRuntime || null;
  const extensions = () => C.panelExtensions || null;
  const fileNameOf = (p) => String(p).split(/[\\/]/).pop();

  // item -> per-panel state
  const panels = new Map();
  let debugOn = false;
  let editHooks = null;

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function clampScale(n) {
    const v = Math.round(Number(n));
    return Number.isFinite(v) ? Math.min(3, Math.max(1, v)) : 1;
  }

  function boxSize(logical, scale, mode, compact) {
    const l = logical || DEFAULT_FACE;
    const w = Math.round(l.w * scale) + CHROME + (mode === 'edit' ? PALETTE : 0);
    const h = Math.round(l.h * scale) + GRIP + CHROME + (compact ? 0 : TOOLBAR);
    return { w, h };
  }

  // The largest whole scale whose face fits the box's room, 1 … 3.
  function fitScale(box, logical, mode, compact) {
    const l = logical || DEFAULT_FACE;
    const roomW = box.w - CHROME - (mode === 'edit' ? PALETTE : 0);
    const roomH = box.h - CHROME - GRIP - (compact ? 0 : TOOLBAR);
    const s = Math.min(Math.floor(roomW / l.w), Math.floor(roomH / l.h));
    return Math.min(3, Math.max(1, s || 1));
  }

  function persistedWidth(width, mode) {
    return Math.max(MIN_W, Math.round(Number(width) - (mode === 'edit' ? PALETTE : 0)));
  }

  function providerKey(spec) {
    const p = isPlain(spec) ? spec : null;
    if (!p) return `mock:${DEFAULT_FIXTURE}`;
    if (p.kind === 'vedaved') return `vedaved:${p.graphItemId}`;
    if (p.kind === 'replay') {
      const events = Array.isArray(p.events) ? p.events.length : 0;
      const catalog = Array.isArray(p.catalog) ? p.catalog.length : 0;
      return `replay:${p.fixture || ''}:${events}:${catalog}`;
    }
    if (p.kind === 'webaudio') return `webaudio:${p.fixture || DEFAULT_FIXTURE}`;
    return `mock:${p.fixture || DEFAULT_FIXTURE}`;
  }

  function boundChannels(widget) {
    const b = widget && isPlain(widget.bindings) ? widget.bindings : {};
    return Object.keys(b).map((slot) => b[slot] && b[slot].channel).filter((c) => typeof c === 'string' && c);
  }

  function tearOffDocument(source, widget) {
    const w = Math.max(TEAR_MIN_W, widget.w + 2 * TEAR_PAD);
    const h = widget.h + 2 * TEAR_PAD;
    const copy = clone(widget);
    copy.x = Math.round((w - widget.w) / 2);
    copy.y = TEAR_PAD;
    const out = { panelVersion: 1, logical: { w, h }, provider: clone(source.provider), widgets: [copy] };
    if (typeof source.skin === 'string') out.skin = source.skin;
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // Providers

  function audioFilePicker(p) {
    return async function pickFile(slot) {
      const api = C.api || {};
      if (typeof api.showOpenDialog !== 'function') return null;
      try {
        const picked = await api.showOpenDialog({
          title: 'Open audio file',
          filters: [{ name: 'Audio', extensions: ['wav', 'mp3', 'ogg', 'flac', 'm4a'] }],
          properties: ['openFile'],
        });
        const path = dialogPath(picked);
        if (typeof path !== 'string' || !path) return null;
        if (SLOTS.indexOf(slot) >= 0) p.audioPaths[slot] = path;
        return path;
      } catch (err) {
        return null;
      }
    };
  }

  async function readAudio(path) {
    const api = C.api || {};
    if (typeof api.readFileAsAudioDataUrl !== 'function') throw new Error('no file API');
    return api.readFileAsAudioDataUrl(path);
  }

  function makeProvider(p, spec) {
    const PR = runtime();
    const s = isPlain(spec) ? spec : { kind: 'mock', fixture: DEFAULT_FIXTURE };
    const onStatus = () => syncStatusLater(p);
    if (s.kind === 'vedaved' && typeof C.VedavedProvider === 'function') {
      return new C.VedavedProvider({ graphItemId: s.graphItemId, onStatusChange: onStatus });
    }
    if (s.kind === 'replay' && PR && typeof PR.ReplayProvider === 'function') {
      const opts = { tape: s.events || [], fixture: s.fixture || DEFAULT_FIXTURE, now: () => 0 };
      if (Array.isArray(s.catalog) && s.catalog.length) opts.catalog = s.catalog;
      return new PR.ReplayProvider(opts);
    }
    if (s.kind === 'webaudio') {
      if (typeof C.WebAudioProvider !== 'function') throw new Error('Web Audio provider script missing');
      return new C.WebAudioProvider({
        fixture: s.fixture || DEFAULT_FIXTURE, onStatusChange: onStatus, filePaths: p.audioPaths,
        pickAudioFile: audioFilePicker(p), readFileAsAudioDataUrl: readAudio,
      });
    }
    return new PR.MockProvider({ fixture: s.fixture || DEFAULT_FIXTURE });
  }

  function stopProvider(provider) {
    if (!provider) return;
    try {
      if (typeof provider.stop === 'function') provider.stop();
      if (typeof provider.dispose === 'function') provider.dispose();
    } catch (err) {
      console.warn('[panel] provider stop failed', err);
    }
  }

  // ---------------------------------------------------------------------------------------
  // Chrome

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function button(className, text, title, onClick) {
    const b = el('button', `panel-btn ${className}`, text);
    b.type = 'button';
    if (title) b.title = title;
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      onClick(e);
    });
    return b;
  }

  function buildChrome(p) {
    const wrap = p.item ? p.item.el : p.wrapper;
    const panel = el('div', 'panel-wrapper');
    const grip = el('div', 'panel-grip');
    grip.title = 'Drag to move';
    const toolbar = el('div', 'panel-toolbar');
    // Toolbar controls never start a box move.
    toolbar.addEventListener('pointerdown', (e) => {
      if (e.target !== toolbar) e.stopPropagation();
    });
    p.modeBtn = button('panel-btn-mode', 'Run', 'Toggle edit / run. Edit does not emit. Open always lands in run.',
      () => setMode(p, p.mode === 'edit' ? 'run' : 'edit'));
    toolbar.appendChild(p.modeBtn);
    p.scaleBtns = [1, 2, 3].map((n) => {
      const b = button('panel-btn-scale', `${n}×`, '', () => setScale(p, n, true));
      b.dataset.scale = String(n);
      toolbar.appendChild(b);
      return b;
    });
    p.skinSelect = el('select', 'panel-skin');
    p.skinSelect.title = 'Skin (layout and bindings stay put)';
    p.skinSelect.addEventListener('change', () => setSkin(p, p.skinSelect.value));
    toolbar.appendChild(p.skinSelect);
    toolbar.appendChild(button('panel-btn-export', 'Export', 'Write the .panel JSON document', () => exportPanel(p)));
    p.recordBtn = button('panel-btn-record', 'Record', 'Record live channels to a tape, then switch to replay',
      () => tapeCall(p, 'toggleRecord'));
    p.replayBtn = button('panel-btn-replay', 'Replay', 'Toggle last tape / last live provider',
      () => tapeCall(p, 'toggleReplay'));
    toolbar.appendChild(p.recordBtn);
    toolbar.appendChild(p.replayBtn);
    p.statusEl = el('span', 'panel-status');
    toolbar.appendChild(p.statusEl);

    const body = el('div', 'panel-body');
    p.palette = el('div', 'panel-palette');
    p.faceWrap = el('div', 'panel-face-wrap');
    p.face = el('div', 'panel-face');
    p.grid = el('div', 'panel-grid');
    p.errorPlate = el('div', 'panel-error-chrome');
    p.errorPlate.hidden = true;
    p.faceWrap.appendChild(p.face);
    p.faceWrap.appendChild(p.grid);
    p.faceWrap.appendChild(p.errorPlate);
    body.appendChild(p.palette);
    body.appendChild(p.faceWrap);
    panel.appendChild(grip);
    panel.appendChild(toolbar);
    panel.appendChild(body);
    wrap.appendChild(panel);
    p.panelEl = panel;
    p.grip = grip;
    p.toolbar = toolbar;
    fillSkinSelect(p);
  }

  function skinEntries(p) {
    const out = [];
    if (p.skins && typeof p.skins.forEach === 'function' && p.skins.size) {
      p.skins.forEach((skin, id) => out.push({ id, displayName: (skin && skin.displayName) || id }));
      return out;
    }
    return [{ id: 'vintage', displayName: 'vintage' }, { id: 'modern', displayName: 'modern' }];
  }

  function fillSkinSelect(p) {
    const select = p.skinSelect;
    while (select.firstChild) select.removeChild(select.firstChild);
    const none = el('option', '', 'none');
    none.value = '';
    select.appendChild(none);
    const entries = skinEntries(p);
    entries.forEach((s) => {
      const o = el('option', '', s.displayName);
      o.value = s.id;
      select.appendChild(o);
    });
    const current = p.doc && typeof p.doc.skin === 'string' ? p.doc.skin : '';
    select.value = entries.some((s) => s.id === current) ? current : '';
  }

  function setStatus(p, text) {
    p.status = text;
    p.statusEl.textContent = text;
    p.statusEl.dataset.kind = STATUS_KIND[text] || '';
  }

  function runStatus(p) {
    if (p.recording) return 'recording';
    if (p.provider && p.provider.kind === 'replay') return 'replay';
    return 'run';
  }

  function syncStatus(p) {
    if (!p.runtimeOk) return setStatus(p, 'bundle missing');
    if (p.loadError) return setStatus(p, 'error');
    setStatus(p, p.mode === 'edit' ? 'edit — no live data' : runStatus(p));
  }

  function syncStatusLater(p) {
    if (p.destroyed) return;
    if (p.host) {
      try {
        p.host.syncProviderStatus();
      } catch (err) {
        console.warn('[panel] status sync failed', err);
      }
    }
    syncStatus(p);
  }

  function syncModeChrome(p) {
    const edit = p.mode === 'edit';
    p.panelEl.dataset.mode = p.mode;
    p.panelEl.dataset.compact = p.compact ? '1' : '';
    // The button names the mode the panel is in; its title says what a click does.
    p.modeBtn.textContent = edit ? 'Edit' : 'Run';
    p.modeBtn.title = edit ? 'Editing: click to run (widgets show live data)'
      : 'Running: click to edit (place and bind widgets; no live data)';
    p.modeBtn.classList.toggle('is-edit', edit);
    p.palette.hidden = !edit;
    p.grid.hidden = !edit;
    p.toolbar.hidden = p.compact;
    p.scaleBtns.forEach((b) => b.classList.toggle('is-current', Number(b.dataset.scale) === p.scale));
    p.recordBtn.disabled = edit || (!p.recording && Boolean(p.provider && p.provider.kind === 'replay'));
    p.replayBtn.disabled = edit;
    p.recordBtn.textContent = p.recording ? 'Stop' : 'Record';
    p.recordBtn.title = p.recording ? 'Stop recording and play the tape'
      : 'Record live channels to a tape, then switch to replay';
  }

  function showLoadError(p, err) {
    p.loadError = err || new Error('Panel load failed');
    p.errorPlate.textContent = messageOf(p.loadError) || 'Panel load failed';
    p.errorPlate.hidden = false;
    p.panelEl.dataset.loadError = '1';
    setStatus(p, 'error');
  }

  function clearLoadError(p) {
    p.loadError = null;
    p.errorPlate.textContent = '';
    p.errorPlate.hidden = true;
    delete p.panelEl.dataset.loadError;
  }

  function showBundleMissing(p) {
    p.face.textContent = '';
    p.face.appendChild(el('div', 'panel-missing', 'Panel runtime bundle missing.'));
    p.face.appendChild(el('div', 'panel-missing-hint',
      'Developers: rebuild the program so vendor/panel.bundle.js is joined from renderer/vendor/panel-runtime/.'));
    setStatus(p, 'bundle missing');
  }

  function repaint(p) {
    syncModeChrome(p);
    if (editHooks && typeof editHooks.repaint === 'function') editHooks.repaint(p.item);
  }

  // ---------------------------------------------------------------------------------------
  // Host

  function refillMaps(p) {
    const ext = extensions();
    const PR = runtime();
    p.widgets = ext ? ext.widgetMap() : PR.makeStdlibWidgetMap();
    p.skins = ext ? ext.skinMap() : PR.mergeSkinMaps(PR.builtinSkins(), [], console);
  }

  function destroyHost(p) {
    if (!p.host) return;
    try {
      p.host.destroy();
    } catch (err) {
      console.warn('[panel] host destroy failed', err);
    }
    p.host = null;
  }

  // A new host for the live document over the current provider. Answers whether it mounted.
  function attachHost(p, start) {
    destroyHost(p);
    const PR = runtime();
    if (!PR || !p.doc) return false;
    try {
      refillMaps(p);
      if (start && p.mode === 'run' && p.provider && typeof p.provider.start === 'function') p.provider.start();
      p.host = new PR.PanelHost({
        el: p.face, doc: p.doc, widgets: p.widgets, skins: p.skins, provider: p.provider,
        mode: p.mode, scale: p.scale, debug: debugOn,
      });
      p.host.syncProviderStatus();
      clearLoadError(p);
      syncStatus(p);
      return true;
    } catch (err) {
      p.host = null;
      showLoadError(p, err);
      return false;
    } finally {
      if (p.item) repaint(p);
    }
  }

  // The host re-validated against the live document; a failure keeps the document.
  function remount(p) {
    if (!p.host) return attachHost(p, false);
    try {
      p.host.doc = p.doc;
      p.host.reload();
      clearLoadError(p);
      syncStatus(p);
      return true;
    } catch (err) {
      showLoadError(p, err);
      destroyHost(p);
      return false;
    } finally {
      repaint(p);
    }
  }

  function replaceProvider(p, spec) {
    stopProvider(p.provider);
    if (p.parked) stopProvider(p.parked);
    p.parked = null;
    p.parkedCurrent = false;
    p.recording = null;
    p.provider = null;
    destroyHost(p);
    try {
      p.provider = makeProvider(p, spec);
    } catch (err) {
      showLoadError(p, err);
      repaint(p);
      return false;
    }
    return attachHost(p, true);
  }

  // New maps after a scan: widget types a plug-in brings may now mount.
  function applyMaps(p) {
    if (p.destroyed || !runtime() || !p.doc) return;
    refillMaps(p);
    fillSkinSelect(p);
    if (p.host) {
      p.host.widgets = p.widgets;
      p.host.skins = p.skins;
      try {
        p.host.refreshTheme();
      } catch (err) {
        console.warn('[panel] theme refresh failed', err);
      }
      remount(p);
    } else if (p.provider) {
      attachHost(p, true);
    }
    if (editHooks && typeof editHooks.buildPalette === 'function') editHooks.buildPalette(p.item);
    repaint(p);
  }

  function startScans(p) {
    const ext = extensions();
    if (!ext) return;
    p.removeApplier = ext.addApplier(() => applyMaps(p));
    Promise.all([ext.scanWidgets(false), ext.scanSkins(false)])
      .then(() => applyMaps(p))
      .catch((err) => console.error('[panel] widget/skin scan failed', err));
  }

  // ---------------------------------------------------------------------------------------
  // Box geometry

  function resizeBoxToFace(p) {
    const item = p.item;
    if (!item) return;
    const size = boxSize(p.doc ? p.doc.logical : DEFAULT_FACE, p.scale, p.mode, p.compact);
    item.w = size.w;
    item.h = size.h;
    afterBoxChange();
  }

  function afterBoxChange() {
    if (typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
    if (typeof C.updateConnections === 'function') C.updateConnections();
  }

  function markDirty() {
    if (typeof C.markDirty === 'function') C.markDirty();
  }

  // ---------------------------------------------------------------------------------------
  // Modes, scale, skin, compact

  function setMode(p, mode) {
    if (mode !== 'edit' && mode !== 'run') return;
    if (mode === p.mode) return;
    if (editHooks && typeof editHooks.closeLabelEditor === 'function') editHooks.closeLabelEditor(p.item, true);
    if (mode === 'edit') {
      if (p.recording) {
        // Abandoned: the host goes back over the live provider, nothing is kept.
        p.provider = p.recording.live;
        p.recording = null;
        attachHost(p, false);
      }
      if (p.parked) {
        p.provider = p.parked;
        p.parked = null;
        // Still parked: leaving Edit resumes it.
        p.parkedCurrent = true;
        if (p.liveSpec && p.doc) p.doc.provider = clone(p.liveSpec);
        p.mode = 'edit';
        attachHost(p, false);
      } else {
        if (!p.host && p.doc && p.provider) attachHost(p, false);
        if (p.provider && typeof p.provider.stop === 'function') p.provider.stop();
      }
      p.mode = 'edit';
      if (p.host) p.host.setMode('edit');
    } else {
      p.selectedId = null;
      p.armedType = null;
      p.mode = 'run';
      if (p.provider && typeof p.provider.start === 'function') p.provider.start();
      if (p.parkedCurrent && p.provider && typeof p.provider.unparkFromReplay === 'function') {
        p.provider.unparkFromReplay();
      }
      p.parkedCurrent = false;
      if (p.host) {
        p.host.setMode('run');
        p.host.syncProviderStatus();
      }
    }
    const item = p.item;
    if (item) {
      const width = mode === 'edit' ? item.w + PALETTE : Math.max(MIN_W, item.w - PALETTE);
      item.w = width;
      afterBoxChange();
    }
    syncStatus(p);
    if (p.loadError) setStatus(p, 'error');
    repaint(p);
    markDirty();
  }

  function setScale(p, n, resize) {
    const next = clampScale(n);
    p.scale = next;
    if (p.host) p.host.setScale(next);
    if (resize) resizeBoxToFace(p);
    repaint(p);
    markDirty();
  }

  function fitToBox(p) {
    if (!p.item || !p.doc) return;
    const next = fitScale({ w: p.item.w, h: p.item.h }, p.doc.logical, p.mode, p.compact);
    if (next === p.scale) return;
    p.scale = next;
    if (p.host) p.host.setScale(next);
    repaint(p);
    markDirty();
  }

  function setSkin(p, id) {
    const next = typeof id === 'string' ? id : '';
    if (p.doc) {
      if (next) p.doc.skin = next;
      else delete p.doc.skin;
    }
    if (p.host) p.host.setSkin(next);
    fillSkinSelect(p);
    markDirty();
  }

  function setCompact(p, on) {
    const next = Boolean(on);
    if (next === p.compact) return;
    if (next && p.mode === 'edit') setMode(p, 'run');
    p.compact = next;
    const item = p.item;
    if (item) {
      item.h = Math.max(COMPACT_MIN.w, item.h + (next ? -TOOLBAR : TOOLBAR));
      if (next) item.minSize = { w: COMPACT_MIN.w, h: COMPACT_MIN.h };
      else delete item.minSize;
      afterBoxChange();
    }
    repaint(p);
    markDirty();
  }

  function tapeCall(p, name, ...args) {
    const tapes = C.panelTapes;
    if (tapes && typeof tapes[name] === 'function') return tapes[name](p.item, ...args);
    toast('Tapes unavailable', 'error');
    return name === 'applyParsedTape' ? false : undefined;
  }

  // ---------------------------------------------------------------------------------------
  // Document edits

  function pushEdit(p, before) {
    if (!p.doc || JSON.stringify(p.doc) === JSON.stringify(before)) return false;
    if (!(C.state && C.state.isUndoRedoing) && typeof C.pushUndo === 'function') {
      C.pushUndo({ type: UNDO_TYPE, itemId: p.item.id, before, after: clone(p.doc) });
    }
    markDirty();
    return true;
  }

  // change (doc) edits the live document in place; the host remounts, then one record.
  function editDoc(p, change) {
    if (!p.doc) return false;
    const before = clone(p.doc);
    change(p.doc);
    remount(p);
    return pushEdit(p, before);
  }

  function applyDoc(p, value, resize) {
    const PR = runtime();
    if (!PR) return false;
    let parsed;
    try {
      parsed = PR.parsePanelDocument(clone(value));
    } catch (err) {
      showLoadError(p, err);
      return false;
    }
    const oldKey = p.doc ? providerKey(p.doc.provider) : null;
    const oldLogical = p.doc ? JSON.stringify(p.doc.logical) : '';
    if (!p.doc) p.doc = {};
    p.rawDoc = undefined;
    ['panelVersion', 'logical', 'skin', 'provider', 'widgets', '_editor'].forEach((key) => {
      if (parsed[key] === undefined) delete p.doc[key];
      else p.doc[key] = parsed[key];
    });
    if (p.selectedId && !p.doc.widgets.some((w) => w.id === p.selectedId)) p.selectedId = null;
    fillSkinSelect(p);
    if (oldKey !== providerKey(p.doc.provider) || !p.provider) {
      replaceProvider(p, p.doc.provider);
      if (p.mode === 'edit' && p.provider && typeof p.provider.stop === 'function') p.provider.stop();
    } else if (p.host) {
      p.host.skinId = typeof p.doc.skin === 'string' ? p.doc.skin : '';
      remount(p);
    } else {
      attachHost(p, p.mode === 'run');
    }
    repaint(p);
    if (resize || oldLogical !== JSON.stringify(p.doc.logical)) resizeBoxToFace(p);
    return true;
  }

  function reloadCatalog(p) {
    if (!p.host) return attachHost(p, false);
    try {
      p.host.reload();
      clearLoadError(p);
    } catch (err) {
      showLoadError(p, err);
    }
    syncStatusLater(p);
    repaint(p);
    return !p.loadError;
  }

  // ---------------------------------------------------------------------------------------
  // Export and import

  function toast(text, type) {
    if (typeof C.showToast === 'function') C.showToast(text, { type: type || 'info' });
  }

  function dialogPath(picked) {
    if (picked && picked.canceled) return null;
    if (typeof picked === 'string') return picked;
    if (Array.isArray(picked)) return picked[0] || null;
    if (picked && Array.isArray(picked.filePaths)) return picked.filePaths[0] || null;
    if (picked && typeof picked.filePath === 'string') return picked.filePath;
    return null;
  }

  async function exportPanel(p) {
    if (!p.doc) return toast('Nothing to export', 'error');
    const api = C.api || {};
    if (typeof api.showSaveDialog !== 'function' || typeof api.writeFile !== 'function') {
      return toast('Save dialog unavailable', 'error');
    }
    const text = JSON.stringify(p.doc, null, 2);
    try {
      const path = dialogPath(await api.showSaveDialog({
        title: 'Export Panel', defaultPath: 'panel.panel', filters: [{ name: 'Panel', extensions: ['panel'] }],
      }));
      if (!path) return undefined;
      await api.writeFile(path, text, 'utf8');
      toast(`Exported ${fileNameOf(path)}`);
      return path;
    } catch (err) {
      return toast(`Export failed: ${messageOf(err)}`, 'error');
    }
  }

  async function importPanel(p) {
    const api = C.api || {};
    if (typeof api.showOpenDialog !== 'function' || typeof api.readFile !== 'function') {
      return toast('Open dialog unavailable', 'error');
    }
    try {
      const path = dialogPath(await api.showOpenDialog({
        title: 'Import Panel', filters: [{ name: 'Panel', extensions: ['panel'] }], properties: ['openFile'],
      }));
      if (!path) return undefined;
      const value = JSON.parse(String(await api.readFile(path, 'utf8')));
      runtime().parsePanelDocument(clone(value));
      const before = p.doc ? clone(p.doc) : null;
      if (!applyDoc(p, value, true)) throw p.loadError || new Error('Panel load failed');
      if (before) pushEdit(p, before);
      else markDirty();
      toast(`Imported ${fileNameOf(path)}`);
      return path;
    } catch (err) {
      return toast(`Import failed: ${messageOf(err)}`, 'error');
    }
  }

  // ---------------------------------------------------------------------------------------
  // Tear-off

  function tearOffSource(item, widgetId) {
    const p = panels.get(item);
    if (!p || !p.doc || !p.doc.provider || p.doc.provider.kind !== 'vedaved') return null;
    const widget = p.doc.widgets.find((w) => w.id === widgetId);
    return widget && boundChannels(widget).length ? clone(widget) : null;
  }

  function tearOff(item, widget, context) {
    const p = panels.get(item);
    if (!p || !widget) return null;
    const point = context && typeof C.toContentCoords === 'function'
      ? C.toContentCoords(context.clientX, context.clientY) : { x: item.x, y: item.y };
    const next = C.createPanel(point.x + 16, point.y + 16, 0, 0,
      { doc: tearOffDocument(p.doc, widget), compact: true, scale: p.scale });
    if (next) {
      next.title = boundChannels(widget)[0] || '';
      if (C.windowTabs && typeof C.windowTabs.refresh === 'function') C.windowTabs.refresh(next);
    }
    return next;
  }

  C.panelTearOff = { source: tearOffSource, documentFor: tearOffDocument, tearOff };

  // ---------------------------------------------------------------------------------------
  // The item

  function engaged(p) {
    return typeof C.isDuzurIzuEngaged === 'function' && C.isDuzurIzuEngaged(p.item.el);
  }

  function isTyping(target) {
    if (!target || !target.closest) return false;
    return Boolean(target.closest('select, input, textarea, [contenteditable=""], [contenteditable="true"]'));
  }

  function installListeners(p) {
    const item = p.item;
    p.onShieldDown = (e) => {
      const selected = (C.state && C.state.selectedItems && C.state.selectedItems.has(item))
        || item.el.classList.contains('selected');
      if (selected && e.target && e.target.closest && e.target.closest('.duzurizu-shield')) e.stopPropagation();
    };
    item.el.addEventListener('pointerdown', p.onShieldDown, true);
    p.onKey = (e) => {
      if (e.key !== 'Delete' && e.key !== 'Backspace') return;
      if (p.mode !== 'edit' || !p.selectedId || !engaged(p) || isTyping(e.target)) return;
      e.preventDefault();
      e.stopPropagation();
      if (editHooks && typeof editHooks.deleteSelected === 'function') editHooks.deleteSelected(item);
    };
    doc.addEventListener('keydown', p.onKey, true);
    p.face.addEventListener('pointerdown', (e) => {
      if (p.mode !== 'edit') return;
      e.stopPropagation();
      if (editHooks && typeof editHooks.facePointerDown === 'function') editHooks.facePointerDown(item, e);
    });
    installFaceMenu(p);
    p.face.addEventListener('dblclick', (e) => {
      if (p.mode === 'edit' && editHooks && typeof editHooks.faceDoubleClick === 'function') editHooks.faceDoubleClick(item, e);
    });
  }

  function defineRecord(p) {
    const item = p.item;
    Object.assign(item, {
      getDoc: () => clone(p.doc),
      applyDoc: (value) => applyDoc(p, value, false),
      getScale: () => p.scale,
      setScale: (n) => setScale(p, n, true),
      getMode: () => p.mode,
      setMode: (m) => setMode(p, m),
      getSkin: () => (p.doc && typeof p.doc.skin === 'string' ? p.doc.skin : ''),
      setSkin: (id) => setSkin(p, id),
      listSkins: () => skinEntries(p),
      getLogical: () => (p.doc ? clone(p.doc.logical) : clone(DEFAULT_FACE)),
      getWidgetCount: () => (p.doc ? p.doc.widgets.length : 0),
      getFixtureName() {
        if (!p.doc) return '';
        const spec = p.doc.provider || {};
        return spec.kind === 'vedaved' ? String(spec.graphItemId) : spec.fixture || DEFAULT_FIXTURE;
      },
      getProviderSpec: () => clone((p.doc && p.doc.provider) || { kind: 'mock', fixture: DEFAULT_FIXTURE }),
      setProviderSpec(spec) {
        if (!p.doc) return;
        const before = clone(p.doc);
        p.doc.provider = clone(spec);
        replaceProvider(p, p.doc.provider);
        pushEdit(p, before);
      },
      getWebAudioFilePaths: () => Object.assign({}, p.audioPaths),
      setWebAudioFilePath(slot, path) {
        if (SLOTS.indexOf(slot) < 0) return;
        p.audioPaths[slot] = typeof path === 'string' ? path : '';
        const target = (p.recording && p.recording.live) || p.parked || p.provider;
        if (target && typeof target.setFilePath === 'function') target.setFilePath(slot, p.audioPaths[slot]);
        markDirty();
      },
      pickWebAudioFile: (slot) => audioFilePicker(p)(slot),
      reloadCatalog: () => reloadCatalog(p),
      exportTape: () => tapeCall(p, 'exportTape'),
      loadTape: () => tapeCall(p, 'loadTape'),
      applyParsedTape: (tape) => tapeCall(p, 'applyParsedTape', tape),
      exportPanel: () => exportPanel(p),
      importPanel: () => importPanel(p),
      isCompact: () => p.compact,
      setCompact: (on) => setCompact(p, on),
      getPersistedWidth: (width) => persistedWidth(width === undefined ? item.w : width, p.mode),
      getHost: () => p.host,
      getProvider: () => p.provider,
      fitScale: () => fitToBox(p),
      destroy: () => cleanup(p),
    });
    item._beforeUndoRedo = () => {
      if (editHooks && typeof editHooks.beforeUndo === 'function') editHooks.beforeUndo(item);
    };
  }

  C.createPanel = function createPanel(x, y, w, h, opts, id) {
    const o = isPlain(opts) ? opts : {};
    const PR = runtime();
    const p = {
      item: null, doc: null, rawDoc: undefined, host: null, provider: null, parked: null, recording: null,
      liveSpec: null, lastTape: null, mode: 'run', scale: clampScale(o.scale === undefined ? 1 : o.scale),
      compact: Boolean(o.compact), audioPaths: { PHONO: '', AUX: '', TAPE: '' }, widgets: new Map(),
      skins: new Map(), selectedId: null, armedType: null, drag: null, labelEditor: null, loadError: null,
      runtimeOk: Boolean(PR), destroyed: false, status: '',
    };
    // 1. The document; a failed parse is kept as loaded.
    if (PR) {
      if (o.doc !== undefined && o.doc !== null) {
        try {
          p.doc = PR.parsePanelDocument(clone(o.doc));
        } catch (err) {
          p.rawDoc = clone(o.doc);
          p.loadError = err;
        }
      } else {
        p.doc = PR.emptyPanelDocument(o.skin);
      }
    } else if (o.doc !== undefined && o.doc !== null) {
      p.rawDoc = clone(o.doc);
    }
    // 2. Size, paths, scale.
    const src = isPlain(o.webaudioFilePaths) ? o.webaudioFilePaths : {};
    SLOTS.forEach((slot) => {
      if (typeof src[slot] === 'string' && src[slot]) p.audioPaths[slot] = src[slot];
    });
    const size = boxSize(p.doc ? p.doc.logical : DEFAULT_FACE, p.scale, 'run', p.compact);
    const el0 = C.createSelectableWrapper(x, y, Number(w) > 0 ? w : size.w, Number(h) > 0 ? h : size.h);
    el0.classList.add('panel-item');
    p.wrapper = el0;
    // 3. Chrome.
    buildChrome(p);
    if (C.dom && C.dom.fileLayer) C.dom.fileLayer.appendChild(el0);
    // 7 (record first, so the later steps can reach it).
    const item = C.registerSelectable(el0, TYPE, {}, id);
    p.item = item;
    if (p.compact) item.minSize = { w: COMPACT_MIN.w, h: COMPACT_MIN.h };
    panels.set(item, p);
    defineRecord(p);
    if (editHooks && typeof editHooks.decorate === 'function') editHooks.decorate(item);
    // 4. Palette and scans.
    if (PR) refillMaps(p);
    if (editHooks && typeof editHooks.buildPalette === 'function') editHooks.buildPalette(item);
    startScans(p);
    // 5. Host and provider.
    if (!PR) {
      showBundleMissing(p);
    } else if (p.doc) {
      try {
        p.provider = makeProvider(p, p.doc.provider);
        if (p.doc.provider && p.doc.provider.kind !== 'replay') p.liveSpec = clone(p.doc.provider);
        attachHost(p, true);
      } catch (err) {
        showLoadError(p, err);
      }
    } else {
      showLoadError(p, p.loadError);
    }
    repaint(p);
    // 6. Mode.
    if (o.mode === 'edit' && p.doc) setMode(p, 'edit');
    // 7. Engagement.
    if (typeof C.registerDuzurIzu === 'function') {
      const off = C.registerDuzurIzu(el0, { kind: 'panel', interior: ['.panel-face', '.panel-palette'], item });
      p.unregister = typeof off === 'function' ? off : null;
    }
    // 8, 9.
    installListeners(p);
    if (!p.runtimeOk) setStatus(p, 'bundle missing');
    // 10.
    if (!(C.state && C.state.isLoading) && typeof C.pushUndo === 'function' && typeof C.snapshotItem === 'function') {
      C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    }
    markDirty();
    return item;
  };

  function cleanup(p) {
    if (p.destroyed) return;
    p.destroyed = true;
    if (editHooks && typeof editHooks.closeLabelEditor === 'function') editHooks.closeLabelEditor(p.item, false);
    if (p.removeApplier) p.removeApplier();
    stopProvider(p.provider);
    if (p.parked) stopProvider(p.parked);
    p.parked = null;
    p.recording = null;
    destroyHost(p);
    if (p.onKey) doc.removeEventListener('keydown', p.onKey, true);
    if (p.onShieldDown) p.item.el.removeEventListener('pointerdown', p.onShieldDown, true);
    if (p.unregister) p.unregister();
    panels.delete(p.item);
  }

  C.registerItemType(TYPE, {
    freeResize: true,
    minSize: { w: MIN_W, h: MIN_H },
    serialize(item, entry) {
      const p = panels.get(item);
      if (!p) return;
      entry.w = persistedWidth(item.w, p.mode);
      entry.doc = p.doc ? clone(p.doc) : (p.rawDoc === undefined ? null : clone(p.rawDoc));
      entry.scale = p.scale;
      if (p.compact) entry.compact = true;
      entry.webaudioFilePaths = Object.assign({}, p.audioPaths);
    },
    deserialize(entry) {
      if (typeof C.createPanel !== 'function') {
        console.warn('[panel-item] deserialize: C.createPanel missing; dropping item');
        return null;
      }
      return C.createPanel(entry.x, entry.y, entry.w, entry.h, {
        doc: entry.doc, scale: entry.scale === undefined ? 1 : entry.scale, compact: Boolean(entry.compact),
        webaudioFilePaths: entry.webaudioFilePaths,
      }, entry.id);
    },
    cleanup(item) {
      const p = panels.get(item);
      if (p) cleanup(p);
    },
  });

  // ---------------------------------------------------------------------------------------
  // Undo, resize end, context menu, drops

  function replayEdit(record, which) {
    const item = record && typeof C.findItemById === 'function' ? C.findItemById(record.itemId) : null;
    const p = item ? panels.get(item) : null;
    if (p && record[which]) applyDoc(p, record[which], false);
  }
  C.registerUndoType(UNDO_TYPE, {
    undo: async (r) => replayEdit(r, 'before'),
    redo: async (r) => replayEdit(r, 'after'),
  });

  C.hookTable('itemResizeEndCallbacks', () => []).push((item) => {
    const p = item && item.type === TYPE ? panels.get(item) : null;
    if (p) fitToBox(p);
  });

  function panelMenuEntries(context) {
    const wrapper = context && context.clickedWrapper;
    const item = wrapper && typeof C.findItemById === 'function' ? C.findItemById(wrapper.dataset.itemId) : null;
    const p = item && item.type === TYPE ? panels.get(item) : null;
    if (!p) return [];
    const list = [];
    let widgetEl = context.target && context.target.closest ? context.target.closest('.panel-widget') : null;
    // Over a panel that is not engaged the engagement shield is the target: the widget under it.
    if (!widgetEl && typeof doc.elementsFromPoint === 'function' && Number.isFinite(context.clientX)) {
      const under = doc.elementsFromPoint(context.clientX, context.clientY)
        .find((node) => node.closest && node.closest('.panel-widget') && item.el.contains(node));
      widgetEl = under ? under.closest('.panel-widget') : null;
    }
    const widget = widgetEl ? tearOffSource(item, widgetEl.dataset.id) : null;
    if (widget) list.push({ label: 'Tear Off Control', action: () => tearOff(item, widget, context) });
    list.push({ label: 'Compact', checked: p.compact, action: () => setCompact(p, !p.compact) });
    list.push({ separator: true });
    list.push({ label: 'Export .panel…', action: () => exportPanel(p) });
    list.push({ label: 'Import .panel…', action: () => importPanel(p) });
    return list;
  }

  C.registerContextMenuProvider(panelMenuEntries, { first: true });

  // While the panel is engaged the page's menu stands aside; a right-click on the face in Run
  // then shows the panel's own entries (Tear Off Control over a bound widget).
  function installFaceMenu(p) {
    p.face.addEventListener('contextmenu', (e) => {
      if (p.mode !== 'run' || !engaged(p) || typeof C.showMenuAt !== 'function') return;
      const entries = panelMenuEntries({
        clickedWrapper: p.item.el, target: e.target, clientX: e.clientX, clientY: e.clientY,
      });
      if (!entries.length) return;
      e.preventDefault();
      e.stopPropagation();
      C.showMenuAt(entries, e.clientX, e.clientY);
    });
  }

  if (typeof C.importDroppedPaths === 'function') {
    C.wrap('importDroppedPaths', (previous) => async function importDroppedPaths(paths, unused, x, y) {
      const list = Array.isArray(paths) ? paths : [];
      const mine = list.filter((f) => typeof f === 'string' && /\.panel$/i.test(f));
      if (!mine.length) return previous.apply(this, arguments);
      const made = [];
      for (let i = 0; i < mine.length; i += 1) {
        try {
          const text = await C.api.readFile(mine[i], 'utf8');
          const value = JSON.parse(String(text));
          runtime().parsePanelDocument(clone(value));
          made.push(C.createPanel((Number(x) || 0) + 24 * i, (Number(y) || 0) + 24 * i, 0, 0, { doc: value }));
        } catch (err) {
          toast(`Could not open .panel: ${messageOf(err)}`, 'error');
        }
      }
      const rest = list.filter((f) => mine.indexOf(f) < 0);
      if (!rest.length) return made;
      const args = Array.prototype.slice.call(arguments);
      args[0] = rest;
      return made.concat((await previous.apply(this, args)) || []);
    });
  }

  C.refreshPanelsBoundToGraph = function refreshPanelsBoundToGraph(graphItemId) {
    const key = String(graphItemId);
    panels.forEach((p) => {
      const spec = p.doc && p.doc.provider;
      if (spec && spec.kind === 'vedaved' && String(spec.graphItemId) === key && p.provider) reloadCatalog(p);
    });
  };

  // ---------------------------------------------------------------------------------------
  // Console tools

  function hosts() {
    return Array.from(panels.values()).filter((p) => p.host).map((p) => p.host);
  }

  C.panelDivergenceLog = function panelDivergenceLog() {
    return hosts().reduce((all, h) => all.concat(h.divergenceLog || []), []);
  };

  C.panelDebug = function panelDebug(on) {
    debugOn = on === undefined ? !debugOn : Boolean(on);
    hosts().forEach((h) => { h.debug = debugOn; });
    const log = C.panelDivergenceLog();
    console.log(`[panel] debug ${debugOn ? 'on' : 'off'}; ${log.length} divergence record(s); see C.panelDivergenceLog()`);
    return { on: debugOn, log };
  };

  C.panelFps = function panelFps() {
    const out = Array.from(panels.values()).filter((p) => p.host).map((p) => {
      const surface = p.host.surfaceSnapshot();
      return {
        id: p.item.id, fps: p.host.hostFps(), frames: p.host.frameTimes.length,
        canvases: surface.filter((s) => s.hasCanvas).length, animated: surface.filter((s) => s.animated).length,
        extraCanvas: surface.filter((s) => s.hasCanvas && !s.animated).length, surface,
      };
    });
    console.log('[panel] fps', out);
    return out;
  };

  // ---------------------------------------------------------------------------------------
  // The edit-mode seam

  function registerEdit(hooks) {
    if (editHooks) throw new Error('Vantrel: the panel edit mode is already registered');
    if (!isPlain(hooks)) throw new Error('Vantrel: the panel edit mode needs its hooks');
    editHooks = hooks;
    panels.forEach((p) => {
      if (typeof hooks.decorate === 'function') hooks.decorate(p.item);
      if (typeof hooks.buildPalette === 'function') hooks.buildPalette(p.item);
      repaint(p);
    });
  }

  C.panelItem = {
    registerEdit,
    stateOf: (item) => panels.get(item) || null,
    editDoc: (item, change) => { const p = panels.get(item); return p ? editDoc(p, change) : false; },
    pushEdit: (item, before) => { const p = panels.get(item); return p ? pushEdit(p, before) : false; },
    remount: (item) => { const p = panels.get(item); return p ? remount(p) : false; },
    resizeBoxToFace: (item) => { const p = panels.get(item); if (p) resizeBoxToFace(p); },
    panels: () => Array.from(panels.keys()),
    // For the tapes module: the provider and host steps every switch is made of.
    attachHost: (item, start) => { const p = panels.get(item); return p ? attachHost(p, start) : false; },
    destroyHost: (item) => { const p = panels.get(item); if (p) destroyHost(p); },
    makeProvider: (item, spec) => makeProvider(panels.get(item), spec),
    stopProvider,
    showLoadError: (item, err) => { const p = panels.get(item); if (p) showLoadError(p, err); },
    syncChrome: (item) => { const p = panels.get(item); if (p) { syncStatus(p); repaint(p); } },
    boxSize, fitScale, persistedWidth, providerKey, tearOffDocument, clampScale,
    GRIP, TOOLBAR, CHROME, PALETTE, MIN_W, MIN_H, DEFAULT_FACE,
  };
})(window.Vantrel, window);
