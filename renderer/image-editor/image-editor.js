/*
 * The image editor: C.imageEditor {open, close, isOpen, ownsInput, registerTools}. "Edit Image"
 * on a picture (or any caller with a data URL and a callback) opens one undimmed floating tool
 * window inside the main window: up to five layers, zoom and pan, live colour adjustments, its
 * own history, and four ways out (copy, save as PNG, replace the original, place a copy beside
 * it). The page stays usable while it is open; keys go to the editor only while it owns the
 * input (the last pointer press landed in it, or the key's target is inside it), and the
 * page's own shortcuts stand back then.
 *
 * The pointer tools are not here: C.imageEditor.registerTools (installer) keeps installers that
 * run at every open as installer (ed, api), with the open editor record and the window's parts
 * and services (see `toolApi`); an installer fills the tool bar and may answer hooks
 * {pointerDown, pointerMove, pointerUp, doubleClick, escape, enter, deleteKey, modifierKey,
 * settle, refresh, dispose}. Pointer and key hooks answer true when they took the event; settle
 * puts floating pixels back before history, exports and close. Everything on screen is painted
 * each animation frame from the record (image-editor-view.js), so tools only set state.
 *
 * Soundness: the picture's size is read from its bytes before anything is decoded (no picture,
 * or more than 100,000,000 pixels, is refused); a side over 4,096 pixels is decoded straight to
 * the reduced size. The history keeps at most 20 snapshots and 1 GiB of pixels, dropping the
 * oldest and always keeping the newest. "Replace Original" writes back only into the item
 * still on the current page; otherwise it says so and the editor stays open with the edit.
 * Nothing is saved on close.
 *
 * Needs core.js, core-floating.js (C.wireFloatingToolWindow), image-editor-layers.js,
 * image-editor-rules.js (C._imageEditor: the pure rules and the picture reading),
 * image-editor-view.js; uses at the moment of use C.imgToDataUrl, C.imageSniff, C.images
 * (replaceImageData, placeEditedImageBeside, showPictures), C.pdfExtractEditor, C.findItemById,
 * C.modKey, C.SEP, C.showToast and the bridge (readFileAsDataUrl, writeClipboardImage,
 * showSaveDialog, writeFile).
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TAG = '[image-editor]';
  const WIN_ID = 'image-editor';
  const R = C._imageEditor;
  const {
    ZOOM_STEP, NEUTRAL, adjustPixels, pushSnapshot, defaultSavePath, formatValue, titleFor, isDataUrl, dataUrlBytes,
  } = R;
  const SLIDERS = [
    { key: 'brightness', label: 'Brightness', min: -100, max: 100, step: 0.5, unit: '' },
    { key: 'contrast', label: 'Contrast', min: -100, max: 100, step: 0.5, unit: '' },
    { key: 'hue', label: 'Hue', min: -180, max: 180, step: 0.5, unit: '\u00b0' },
    { key: 'saturation', label: 'Saturation', min: 0, max: 200, step: 0.5, unit: '%' },
  ];

  const L = () => C.imageEditorLayers;
  const V = () => C.imageEditorView;
  const messageOf = (err) => (err && err.message ? err.message : String(err));

  function toast(text, type) {
    if (typeof C.showToast === 'function') C.showToast(text, { type: type || 'info' });
  }

  // ---------------------------------------------------------------------------------------
  // The open editor

  let ed = null;
  let openSeq = 0;
  const installers = [];

  function el(tag, cls, text, title) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    if (title) e.title = title;
    return e;
  }

  function button(cls, text, title, onClick) {
    const b = el('button', cls, text, title);
    b.type = 'button';
    b.addEventListener('click', (e) => {
      e.preventDefault();
      onClick(e);
    });
    return b;
  }

  function hooks(name, ...args) {
    if (!ed) return false;
    for (const h of ed.toolHooks) {
      if (h && typeof h[name] === 'function') {
        try {
          if (h[name](...args) === true) return true;
        } catch (err) {
          console.error(`${TAG} tool hook ${name} failed:`, err);
        }
      }
    }
    return false;
  }

  const activeLayer = () => ed.layers[ed.activeLayerIndex];

  // ------ view

  function viewportSize() {
    const vp = ed.ui.viewport;
    return { vw: vp.clientWidth, vh: vp.clientHeight };
  }

  function currentLayout() {
    const { vw, vh } = viewportSize();
    return V().layout(ed, vw, vh, ed.width, ed.height);
  }

  function setView(v) {
    Object.assign(ed, v);
  }

  function zoomBy(factor, px, py) {
    const { vw, vh } = viewportSize();
    if (!vw || !vh) return;
    const x = Number.isFinite(px) ? px : vw / 2;
    const y = Number.isFinite(py) ? py : vh / 2;
    setView(V().zoomAbout(ed, vw, vh, ed.width, ed.height, factor, x, y));
  }

  function fitView() {
    setView({ viewMode: 'fit', viewZoom: 1, viewPanX: 0, viewPanY: 0 });
  }

  function actualSize() {
    const at = currentLayout();
    setView({ viewMode: '100', viewZoom: 1 / at.fit, viewPanX: 0, viewPanY: 0 });
  }

  function zoomToSelection() {
    if (!ed.selection) return;
    const { vw, vh } = viewportSize();
    setView(V().zoomToRect(vw, vh, ed.width, ed.height, ed.selection));
  }

  function clientToViewport(clientX, clientY) {
    const r = ed.ui.viewport.getBoundingClientRect();
    return { x: clientX - r.left, y: clientY - r.top };
  }

  function screenToImage(clientX, clientY) {
    const p = clientToViewport(clientX, clientY);
    const at = currentLayout();
    return { x: (p.x - at.ox) / at.scale, y: (p.y - at.oy) / at.scale };
  }

  // An image rectangle in viewport pixels.
  function imageRectToViewport(r) {
    const at = currentLayout();
    return { x: at.ox + r.x * at.scale, y: at.oy + r.y * at.scale, w: r.w * at.scale, h: r.h * at.scale };
  }

  // ------ rendering

  function frame() {
    if (!ed) return;
    ed.raf = global.requestAnimationFrame(frame);
    render();
  }

  function render() {
    const { vw, vh } = viewportSize();
    if (!vw || !vh) return;
    const canvas = ed.ui.canvas;
    // Backing pixels at the screen's density, so a zoomed picture and its handles stay sharp.
    const dpr = global.devicePixelRatio > 0 ? global.devicePixelRatio : 1;
    const bw = Math.round(vw * dpr);
    const bh = Math.round(vh * dpr);
    if (canvas.width !== bw || canvas.height !== bh) {
      canvas.width = bw;
      canvas.height = bh;
      canvas.style.width = `${vw}px`;
      canvas.style.height = `${vh}px`;
    }
    let painted;
    try {
      painted = V().paint(ed, canvas.getContext('2d'), vw, vh, dpr);
    } catch (err) {
      if (!ed.paintFailed) console.error(`${TAG} paint failed:`, err);
      ed.paintFailed = true;
      return;
    }
    const ui = ed.ui;
    setText(ui.sizeReadout, painted.text);
    setText(ui.zoomReadout, V().readout(painted.layout.scale, painted.layout.fit));
    if (ui.selBtn.disabled !== !ed.selection) ui.selBtn.disabled = !ed.selection;
    if (!ed.rendered) {
      ed.rendered = true;
      ui.sliders.forEach((s) => { s.input.disabled = false; });
      ui.resetBtn.disabled = false;
      ui.tolerance.disabled = ed.tool !== 'wand';
      ui.contiguous.disabled = ed.tool !== 'wand';
      hooks('refresh');
    }
  }

  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  // ------ history

  function settle() {
    hooks('settle');
  }

  function pushHistory() {
    if (!ed) return;
    endAdjustment(true);
    pushSnapshot(ed.undoStack, L().snapshotLayers(ed));
    ed.redoStack.length = 0;
  }

  function swapHistory(from, to) {
    settle();
    endAdjustment(true);
    if (!from.length) return false;
    const snap = from.pop();
    to.push({ width: ed.width, height: ed.height, activeLayerIndex: ed.activeLayerIndex, layers: ed.layers.slice() });
    L().restoreLayers(ed, snap);
    clearSelection();
    ed.cropRect = ed.tool === 'crop' ? { x: 0, y: 0, w: ed.width, h: ed.height } : null;
    refreshLayers();
    hooks('refresh');
    return true;
  }

  const undo = () => swapHistory(ed.undoStack, ed.redoStack);
  const redo = () => swapHistory(ed.redoStack, ed.undoStack);

  function clearSelection() {
    ed.selection = null;
    ed.selectionMask = null;
    ed.tintCache = null;
    ed.selectionMode = 'replace';
  }

  function setSelection(sel) {
    if (!sel) {
      clearSelection();
      return;
    }
    ed.selection = { x: sel.x, y: sel.y, w: sel.w, h: sel.h };
    ed.selectionMask = sel.mask || null;
    ed.tintCache = null;
  }

  // ------ layers panel

  function refreshLayers() {
    if (!ed) return;
    const ui = ed.ui;
    const max = L().MAX_LAYERS;
    ui.layersTitle.textContent = `Layers (${ed.layers.length}/${max})`;
    ui.addLayerBtn.disabled = ed.layers.length >= max;
    ui.delLayerBtn.disabled = ed.layers.length <= 1;
    ui.layerList.textContent = '';
    for (let i = ed.layers.length - 1; i >= 0; i -= 1) {
      const layer = ed.layers[i];
      const row = el('div', `ie-layer-row${i === ed.activeLayerIndex ? ' active' : ''}`);
      const eye = button('ie-layer-eye', layer.visible ? '\u25cf' : '\u25cb', layer.visible ? 'Hide layer' : 'Show layer', () => {
        layer.visible = !layer.visible;
        L().markStale(ed);
        refreshLayers();
      });
      const name = el('span', 'ie-layer-name', `${i === ed.activeLayerIndex ? '* ' : ''}${layer.name}`);
      row.append(eye, name);
      row.addEventListener('click', (e) => {
        if (e.target === eye) return;
        if (ed.activeLayerIndex === i) return;
        endAdjustment(true);
        ed.activeLayerIndex = i;
        refreshLayers();
        hooks('refresh');
      });
      ui.layerList.appendChild(row);
    }
  }

  function addLayer() {
    if (ed.layers.length >= L().MAX_LAYERS) {
      toast(`Maximum ${L().MAX_LAYERS} layers`, 'warn');
      return false;
    }
    settle();
    pushHistory();
    L().addLayer(ed);
    refreshLayers();
    hooks('refresh');
    return true;
  }

  function deleteActiveLayer() {
    if (ed.layers.length <= 1) {
      toast('Cannot delete the only layer', 'error');
      return false;
    }
    settle();
    pushHistory();
    L().deleteLayer(ed, ed.activeLayerIndex);
    refreshLayers();
    hooks('refresh');
    return true;
  }

  // ------ colour adjustments

  // The region an adjustment works on: the selection's rectangle (rounded, clamped, at least
  // 1 x 1) with its mask, or the whole layer.
  function adjustRegion() {
    const sel = ed.selection;
    if (!sel) return { x: 0, y: 0, w: ed.width, h: ed.height, mask: null };
    const x0 = Math.round(sel.x);
    const y0 = Math.round(sel.y);
    const mw = Math.round(sel.w);
    const x = Math.min(ed.width - 1, Math.max(0, x0));
    const y = Math.min(ed.height - 1, Math.max(0, y0));
    const w = Math.max(1, Math.min(ed.width, x0 + mw) - x);
    const h = Math.max(1, Math.min(ed.height, y0 + Math.round(sel.h)) - y);
    let mask = null;
    if (ed.selectionMask) {
      const src = ed.selectionMask;
      mask = new Uint8Array(w * h);
      for (let r = 0; r < h; r += 1) {
        for (let c = 0; c < w; c += 1) {
          const mx = x + c - x0;
          const my = y + r - y0;
          if (mx >= 0 && my >= 0 && mx < mw) mask[r * w + c] = src[my * mw + mx] || 0;
        }
      }
    }
    return { x, y, w, h, mask };
  }

  function applyAdjustment() {
    const base = ed.adjustBase;
    const layer = ed.layers[base.index];
    if (!layer) return;
    const region = adjustRegion();
    const key = `${region.x},${region.y},${region.w},${region.h},${ed.selectionMask ? 'm' : ''}`;
    if (base.key !== key || ed.selectionMask !== base.maskRef) {
      base.key = key;
      base.maskRef = ed.selectionMask;
      base.region = region;
      base.pixels = base.canvas.getContext('2d').getImageData(region.x, region.y, region.w, region.h);
      // The whole layer goes back to the base first, so a region that moved leaves nothing behind.
      const ctx = layer.canvas.getContext('2d');
      ctx.clearRect(0, 0, layer.canvas.width, layer.canvas.height);
      ctx.drawImage(base.canvas, 0, 0);
      base.out = ctx.createImageData(region.w, region.h);
    }
    const r = base.region;
    adjustPixels(base.pixels.data, base.out.data, r.w, r.h, ed.adjustments, r.mask);
    layer.canvas.getContext('2d').putImageData(base.out, r.x, r.y);
    L().markStale(ed);
  }

  function onSlider(spec, input) {
    if (!ed || !ed.rendered) return;
    try {
      if (!ed.adjustBase) {
        settle();
        pushHistory();
        ed.adjustBase = { index: ed.activeLayerIndex, canvas: L().cloneCanvas(activeLayer().canvas) };
      }
      const value = Number(input.value);
      ed.adjustments[spec.key] = value;
      setText(ed.ui.sliders.find((s) => s.spec === spec).readout, formatValue(value, spec.unit));
      applyAdjustment();
    } catch (err) {
      console.error(`${TAG} adjustment preview failed:`, err);
      toast(`Adjustment failed: ${messageOf(err)}`, 'error');
    }
  }

  function setSliders(values) {
    ed.adjustments = Object.assign({}, values);
    ed.ui.sliders.forEach((s) => {
      s.input.value = String(values[s.spec.key]);
      setText(s.readout, formatValue(values[s.spec.key], s.spec.unit));
    });
  }

  // Ends an adjustment series, its result kept; the sliders start again from neutral.
  function endAdjustment(resetSliders) {
    if (!ed || !ed.adjustBase) return;
    ed.adjustBase = null;
    if (resetSliders) setSliders(NEUTRAL);
  }

  function resetAdjustments() {
    const base = ed.adjustBase;
    if (base) {
      const layer = ed.layers[base.index];
      if (layer) {
        const ctx = layer.canvas.getContext('2d');
        ctx.clearRect(0, 0, layer.canvas.width, layer.canvas.height);
        ctx.drawImage(base.canvas, 0, 0);
        L().markStale(ed);
      }
      ed.adjustBase = null;
    }
    setSliders(NEUTRAL);
  }

  // ------ ways out

  function exportDataUrl() {
    settle();
    return L().compositeLayers(ed.layers, ed.width, ed.height).toDataURL('image/png');
  }

  function dataUrlToBlob(url) {
    return new global.Blob([dataUrlBytes(url)], { type: 'image/png' });
  }

  async function copyImage() {
    const url = exportDataUrl();
    const api = C.api;
    let ok = false;
    if (api && typeof api.writeClipboardImage === 'function') {
      try { ok = (await api.writeClipboardImage(url)) !== false; } catch (err) { ok = false; }
    }
    if (!ok) {
      try {
        const clip = global.navigator && global.navigator.clipboard;
        if (!clip || typeof clip.write !== 'function' || typeof global.ClipboardItem !== 'function') throw new Error('no clipboard');
        await clip.write([new global.ClipboardItem({ 'image/png': dataUrlToBlob(url) })]);
        ok = true;
      } catch (err) {
        ok = false;
      }
    }
    toast(ok ? 'Copied image to clipboard' : 'Could not access clipboard', ok ? 'success' : 'error');
    return ok;
  }

  function pickedPath(picked) {
    if (!picked || picked.canceled) return null;
    if (typeof picked === 'string') return picked;
    if (typeof picked.filePath === 'string') return picked.filePath || null;
    if (Array.isArray(picked.filePaths)) return picked.filePaths[0] || null;
    return null;
  }

  async function saveAs() {
    const api = C.api;
    if (!api || typeof api.showSaveDialog !== 'function' || typeof api.writeFile !== 'function') {
      toast('Save API unavailable', 'error');
      return null;
    }
    const editor = ed;
    let target;
    try {
      target = pickedPath(await api.showSaveDialog({
        title: 'Save Edited Image',
        defaultPath: defaultSavePath(editor.sourceItem, C.SEP),
        filters: [{ name: 'PNG', extensions: ['png'] }, { name: 'All Files', extensions: ['*'] }],
      }));
    } catch (err) {
      toast(`Save dialog failed: ${messageOf(err)}`, 'error');
      return null;
    }
    if (!target || ed !== editor) return null;
    try {
      const url = exportDataUrl();
      await api.writeFile(target, url.slice(url.indexOf(',') + 1), 'base64');
    } catch (err) {
      toast(`Save failed: ${messageOf(err)}`, 'error');
      return null;
    }
    toast(`Saved image to ${target}`, 'success');
    return target;
  }

  async function replaceOriginal() {
    const editor = ed;
    try {
      settle();
      endAdjustment(false);
      const url = exportDataUrl();
      const { width, height } = editor;
      if (typeof editor.opts.onReplace === 'function') {
        await editor.opts.onReplace(url, width, height);
      } else {
        const item = editor.sourceItem;
        const images = C.images;
        if (!item || item.type !== 'image' || !images || typeof images.replaceImageData !== 'function') {
          toast('Replace helper unavailable', 'error');
          return false;
        }
        if (typeof C.findItemById !== 'function' || C.findItemById(item.id) !== item) {
          throw new Error('the source image is no longer on the page');
        }
        if (!images.replaceImageData(item, url, width, height)) throw new Error('the picture could not be replaced');
      }
    } catch (err) {
      console.error(`${TAG} replace failed:`, err);
      toast(`Replace failed: ${messageOf(err)}`, 'error');
      return false;
    }
    if (ed === editor) close();
    return true;
  }

  async function saveAsNew() {
    const editor = ed;
    if (!editor.allowSaveAsNew) return false;
    try {
      settle();
      endAdjustment(false);
      const images = C.images;
      if (!images || typeof images.placeEditedImageBeside !== 'function') {
        toast('Save helper unavailable', 'error');
        return false;
      }
      const url = exportDataUrl();
      images.placeEditedImageBeside(editor.sourceItem, url, editor.width, editor.height);
    } catch (err) {
      console.error(`${TAG} save as new failed:`, err);
      toast(`Save as new failed: ${messageOf(err)}`, 'error');
      return false;
    }
    if (ed === editor) close();
    return true;
  }

  // ------ pixels the window itself may remove

  function deleteSelected() {
    if (!ed.selection) {
      toast('Nothing selected to delete', 'warn');
      return false;
    }
    settle();
    pushHistory();
    L().clearSelectionPixels(activeLayer().canvas.getContext('2d'), ed.selection, ed.selectionMask, ed.width, ed.height);
    L().markStale(ed);
    clearSelection();
    hooks('refresh');
    return true;
  }

  // ------ input

  function isTextField(t) {
    if (!t || t.nodeType !== 1) return false;
    if (t.isContentEditable || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT') return true;
    if (t.tagName !== 'INPUT') return false;
    return !/^(range|checkbox|radio|button|submit|reset|color)$/i.test(t.type || 'text');
  }

  function ownsInput(e) {
    if (!ed) return false;
    if (ed.pointerInside) return true;
    const t = e && e.target;
    return Boolean(t && t.nodeType === 1 && ed.win.contains(t));
  }

  const mod = (e) => (typeof C.modKey === 'function' ? C.modKey(e) : e.ctrlKey || e.metaKey);
  const consume = (e) => {
    e.preventDefault();
    e.stopPropagation();
  };

  function onKeyDown(e) {
    if (!ed || !ownsInput(e)) return;
    const key = e.key;
    const typing = isTextField(e.target);
    if ((key === ' ' || e.code === 'Space') && !mod(e) && !typing) {
      ed.spaceHeld = true;
      consume(e);
      return;
    }
    if (key === 'Shift' || key === 'Alt') {
      hooks('modifierKey', e);
      return;
    }
    if (mod(e)) {
      const k = key.length === 1 ? key.toLowerCase() : key;
      if (k === 'z' && !e.shiftKey) { consume(e); undo(); return; }
      if (k === 'y' || (k === 'z' && e.shiftKey)) { consume(e); redo(); return; }
      if (k === 's') { consume(e); saveAs(); return; }
      if (key === 'Enter' && e.shiftKey) { consume(e); if (ed.allowSaveAsNew) saveAsNew(); return; }
      if (key === 'Enter') { consume(e); replaceOriginal(); return; }
      return;
    }
    if (key === 'Escape') {
      consume(e);
      if (hooks('escape', e)) return;
      if (ed.tool === 'crop') {
        ed.tool = 'select';
        ed.cropRect = null;
        hooks('refresh');
      } else if (ed.selection) {
        clearSelection();
        hooks('refresh');
      } else {
        close();
      }
      return;
    }
    if (typing) return;
    if (key === 'Enter' && ed.tool === 'crop') {
      consume(e);
      hooks('enter', e);
      return;
    }
    if (key === 'Delete' || key === 'Backspace') {
      consume(e);
      if (!hooks('deleteKey', e)) deleteSelected();
    }
  }

  function onKeyUp(e) {
    if (!ed) return;
    if (e.key === ' ' || e.code === 'Space') {
      if (ed.spaceHeld) {
        ed.spaceHeld = false;
        if (ownsInput(e)) consume(e);
      }
      return;
    }
    if ((e.key === 'Shift' || e.key === 'Alt') && ownsInput(e)) hooks('modifierKey', e);
  }

  function onWindowPointerDown(e) {
    if (!ed) return;
    ed.pointerInside = ed.win.contains(e.target);
    if (!ed.pointerInside) ed.spaceHeld = false;
  }

  function onViewportPointerDown(e) {
    if (!ed) return;
    if (ed.tool === 'hand' || ed.spaceHeld || e.button === 1) {
      e.preventDefault();
      if (ed.viewMode === 'fit') {
        const at = currentLayout();
        ed.viewMode = 'custom';
        ed.viewZoom = at.scale / at.fit;
      }
      ed.panDrag = { startX: e.clientX, startY: e.clientY, startPanX: ed.viewPanX, startPanY: ed.viewPanY };
      try { ed.ui.viewport.setPointerCapture(e.pointerId); } catch (err) { /* synthetic pointers */ }
      return;
    }
    if (e.button === 0) hooks('pointerDown', e, screenToImage(e.clientX, e.clientY));
  }

  function onViewportPointerMove(e) {
    if (!ed) return;
    if (ed.panDrag) {
      const p = ed.panDrag;
      ed.viewPanX = p.startPanX + (e.clientX - p.startX);
      ed.viewPanY = p.startPanY + (e.clientY - p.startY);
      return;
    }
    hooks('pointerMove', e, screenToImage(e.clientX, e.clientY));
  }

  function onViewportPointerUp(e) {
    if (!ed) return;
    if (ed.panDrag) {
      ed.panDrag = null;
      return;
    }
    hooks('pointerUp', e, screenToImage(e.clientX, e.clientY));
  }

  function onWheel(e) {
    if (!ed) return;
    e.preventDefault();
    if (!e.deltaY) return;
    const p = clientToViewport(e.clientX, e.clientY);
    zoomBy(e.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP, p.x, p.y);
  }

  // ------ the window

  function buildWindow(title, allowSaveAsNew, hasCallback, downscaled) {
    const win = el('div', 'image-editor-window');
    win.id = WIN_ID;
    win.tabIndex = -1;
    const ui = {};
    const bar = el('div', 'ftw-titlebar ie-titlebar');
    ui.title = el('span', 'ie-title', title);
    ui.closeBtn = button('ie-close', '\u00d7', 'Close (Esc)', () => close());
    bar.append(ui.title, ui.closeBtn);

    const work = el('div', 'ie-workspace');
    ui.toolbar = el('div', 'ie-toolbar');
    const main = el('div', 'ie-main');
    ui.viewport = el('div', 'ie-viewport');
    ui.canvas = el('canvas', 'ie-display');
    ui.viewport.appendChild(ui.canvas);
    const zoom = el('div', 'ie-zoombar');
    ui.zoomReadout = el('span', 'ie-zoom-readout', '100%', 'Click to reset to Fit');
    ui.zoomReadout.addEventListener('click', () => fitView());
    ui.selBtn = button('ie-zoom-sel', 'Sel', 'Zoom to selection', () => zoomToSelection());
    ui.selBtn.disabled = true;
    ui.sizeReadout = el('span', 'ie-size-readout', '');
    zoom.append(
      button('ie-zoom-fit', 'Fit', 'Fit the image in the view', () => fitView()),
      button('ie-zoom-100', '100%', 'Actual pixels', () => actualSize()),
      button('ie-zoom-out', '\u2212', 'Zoom out', () => zoomBy(1 / ZOOM_STEP)),
      ui.zoomReadout,
      button('ie-zoom-in', '+', 'Zoom in', () => zoomBy(ZOOM_STEP)),
      ui.selBtn,
      ui.sizeReadout,
    );
    if (downscaled) zoom.appendChild(el('span', 'ie-reduced', 'Editing at reduced resolution'));
    main.append(ui.viewport, zoom);

    const side = el('div', 'ie-side');
    ui.sampledRow = el('div', 'ie-sampled');
    ui.sampledRow.hidden = true;
    ui.sampledSwatch = el('span', 'ie-sampled-swatch');
    ui.sampledValue = el('span', 'ie-sampled-value', '');
    ui.sampledRow.append(el('span', 'ie-sampled-label', 'Sampled'), ui.sampledSwatch, ui.sampledValue);

    const layers = el('div', 'ie-layers');
    const head = el('div', 'ie-layers-head');
    ui.layersTitle = el('span', 'ie-layers-title', '');
    ui.addLayerBtn = button('ie-layer-add', '+', 'Add empty layer', () => addLayer());
    ui.delLayerBtn = button('ie-layer-del', '\u2212', 'Delete active layer', () => deleteActiveLayer());
    head.append(ui.layersTitle, ui.addLayerBtn, ui.delLayerBtn);
    ui.layerList = el('div', 'ie-layer-list');
    layers.append(head, ui.layerList);

    const wand = el('div', 'ie-wand');
    ui.tolerance = el('input', 'ie-tolerance');
    Object.assign(ui.tolerance, { type: 'range', min: '0', max: '64', step: '1', value: '32', disabled: true });
    ui.toleranceReadout = el('span', 'ie-readout', '32');
    ui.tolerance.addEventListener('input', () => setText(ui.toleranceReadout, String(ui.tolerance.value)));
    const contLabel = el('label', 'ie-contiguous', undefined, 'On: flood-fill connected pixels. Off: all pixels matching the sampled color');
    ui.contiguous = el('input');
    Object.assign(ui.contiguous, { type: 'checkbox', checked: true, disabled: true });
    contLabel.append(ui.contiguous, doc.createTextNode('Contiguous'));
    wand.append(el('span', 'ie-slider-label', 'Tolerance'), ui.tolerance, ui.toleranceReadout, contLabel);

    const adjust = el('div', 'ie-adjust');
    ui.sliders = SLIDERS.map((spec) => {
      const row = el('div', `ie-slider ie-slider-${spec.key}`);
      const input = el('input');
      Object.assign(input, { type: 'range', min: String(spec.min), max: String(spec.max), step: String(spec.step),
        value: String(NEUTRAL[spec.key]), disabled: true });
      input.dataset.adjust = spec.key;
      const readout = el('span', 'ie-readout', formatValue(NEUTRAL[spec.key], spec.unit));
      row.append(el('span', 'ie-slider-label', spec.label), input, readout);
      adjust.appendChild(row);
      const entry = { spec, input, readout };
      input.addEventListener('input', () => onSlider(spec, input));
      return entry;
    });
    ui.resetBtn = button('ie-reset', 'Reset adjustments', '', () => resetAdjustments());
    ui.resetBtn.disabled = true;
    side.append(ui.sampledRow, layers, wand, adjust, ui.resetBtn);
    work.append(ui.toolbar, main, side);

    const actions = el('div', 'ie-actions');
    const replaceTip = hasCallback ? 'Write this edit back (Ctrl+Enter)' : 'Update the source image on the canvas (Ctrl+Enter)';
    actions.append(
      button('ie-copy', 'Copy', 'Copy to clipboard', () => copyImage()),
      button('ie-save', 'Save As .png...', 'Save to disk (Ctrl+S)', () => saveAs()),
      el('span', 'ie-spacer'),
      button('ie-replace primary', 'Replace Original', replaceTip, () => replaceOriginal()),
    );
    if (allowSaveAsNew) actions.appendChild(button('ie-save-new', 'Save as New', 'Place edited copy beside the source (Ctrl+Shift+Enter)', () => saveAsNew()));
    actions.appendChild(button('ie-close-btn', 'Close', '', () => close()));
    win.append(bar, work, actions);
    return { win, ui };
  }

  function toolApi() {
    return {
      editor: C.imageEditor,
      win: ed.win,
      toolbar: ed.ui.toolbar,
      viewport: ed.ui.viewport,
      canvas: ed.ui.canvas,
      wand: { tolerance: ed.ui.tolerance, contiguous: ed.ui.contiguous },
      pushHistory,
      refreshLayers,
      clearSelection,
      setSelection,
      deleteSelected,
      screenToImage,
      imageRectToViewport,
      clientToViewport,
      layout: currentLayout,
      handleAt: (rect, clientX, clientY) => {
        const p = clientToViewport(clientX, clientY);
        return V().handleAt(imageRectToViewport(rect), p.x, p.y);
      },
      fitView,
      zoomToSelection,
      showSampled(hex) {
        const ui = ed.ui;
        ui.sampledRow.hidden = false;
        ui.sampledSwatch.style.background = hex;
        setText(ui.sampledValue, hex);
      },
      toast,
      close,
    };
  }

  async function open(sourceItem, options) {
    const opts = options && typeof options === 'object' ? options : {};
    const external = isDataUrl(opts.dataUrl);
    if (!external && !(sourceItem && sourceItem.type === 'image')) {
      toast('Select an image to edit', 'warn');
      return false;
    }
    close();
    const extract = C.pdfExtractEditor;
    if (extract && typeof extract.close === 'function') {
      try { extract.close(); } catch (err) { console.error(`${TAG} extract editor did not close`, err); }
    }
    openSeq += 1;
    const seq = openSeq;
    let picture;
    try {
      picture = await R.readPicture(sourceItem, opts);
    } catch (err) {
      if (seq !== openSeq) return false;
      console.error(`${TAG} open failed:`, err);
      toast(`Could not open image: ${messageOf(err)}`, 'error');
      return false;
    }
    if (seq !== openSeq) return false;
    if (!picture.canvas || !(picture.canvas.width > 0) || !(picture.canvas.height > 0)) {
      toast('Image has no readable pixels', 'error');
      return false;
    }
    try {
      return build(sourceItem || null, opts, picture);
    } catch (err) {
      console.error(`${TAG} open failed:`, err);
      close();
      toast(`Could not open image: ${messageOf(err)}`, 'error');
      return false;
    }
  }

  function build(sourceItem, opts, picture) {
    const hasCallback = typeof opts.onReplace === 'function';
    const allowSaveAsNew = !isDataUrl(opts.dataUrl) && !hasCallback;
    const { win, ui } = buildWindow(titleFor(sourceItem, opts), allowSaveAsNew, hasCallback, picture.downscaled);
    const w = picture.canvas.width;
    const h = picture.canvas.height;
    ed = {
      sourceItem,
      opts,
      downscaled: picture.downscaled,
      allowSaveAsNew,
      layers: [L().createLayer('Background', w, h, picture.canvas)],
      activeLayerIndex: 0,
      layerIdSeq: 1,
      width: w,
      height: h,
      compositeCache: null,
      compositeStale: true,
      selection: null,
      selectionMask: null,
      selectionMode: 'replace',
      cropRect: null,
      tool: 'select',
      wandTolerance: 32,
      wandContiguous: true,
      drag: null,
      moveFloat: null,
      rotateFloat: null,
      panDrag: null,
      undoStack: [],
      redoStack: [],
      adjustBase: null,
      adjustments: Object.assign({}, NEUTRAL),
      antsOffset: 0,
      viewZoom: 1,
      viewPanX: 0,
      viewPanY: 0,
      viewMode: 'fit',
      win,
      ui,
      rendered: false,
      pointerInside: false,
      spaceHeld: false,
      toolHooks: [],
      raf: 0,
    };
    doc.body.appendChild(win);
    const vw = global.innerWidth || 1280;
    const vh = global.innerHeight || 800;
    C.wireFloatingToolWindow(win, {
      persistKey: 'vx-float-image-editor',
      titlebar: '.ie-titlebar',
      closeBtn: ui.closeBtn,
      occluderId: 'image-editor',
      defaultW: Math.min(900, Math.round(vw * 0.7)),
      defaultH: Math.min(640, Math.round(vh * 0.75)),
      minW: 500,
      minH: 320,
    });
    ed.listeners = [
      [global, 'keydown', onKeyDown, true],
      [global, 'keyup', onKeyUp, true],
      [global, 'pointerdown', onWindowPointerDown, true],
      [ui.viewport, 'pointerdown', onViewportPointerDown, false],
      [ui.viewport, 'pointermove', onViewportPointerMove, false],
      [ui.viewport, 'pointerup', onViewportPointerUp, false],
      [ui.viewport, 'pointercancel', onViewportPointerUp, false],
      [ui.viewport, 'dblclick', (e) => hooks('doubleClick', e, screenToImage(e.clientX, e.clientY)), false],
      [ui.viewport, 'wheel', onWheel, { passive: false }],
      [ui.viewport, 'auxclick', (e) => { if (e.button === 1) e.preventDefault(); }, false],
    ];
    ed.listeners.forEach(([target, type, fn, o]) => target.addEventListener(type, fn, o));
    if (typeof global.ResizeObserver === 'function') {
      ed.resizeObserver = new global.ResizeObserver(() => { if (ed) render(); });
      ed.resizeObserver.observe(ui.viewport);
    }
    refreshLayers();
    setSliders(NEUTRAL);
    installers.forEach((install) => {
      try {
        const h = install(ed, toolApi());
        if (h && typeof h === 'object') ed.toolHooks.push(h);
      } catch (err) {
        console.error(`${TAG} tools did not install:`, err);
      }
    });
    // Keys typed right after opening belong to the editor.
    try { win.focus({ preventScroll: true }); } catch (err) { /* not focusable here */ }
    ed.raf = global.requestAnimationFrame(frame);
    return true;
  }

  function close() {
    openSeq += 1;
    if (!ed) return;
    const current = ed;
    hooks('dispose');
    if (current.raf) global.cancelAnimationFrame(current.raf);
    (current.listeners || []).forEach(([target, type, fn, o]) => target.removeEventListener(type, fn, o));
    if (current.resizeObserver) current.resizeObserver.disconnect();
    if (typeof current.win._floatToolDispose === 'function') current.win._floatToolDispose();
    current.win.remove();
    ed = null;
  }

  function registerTools(installer) {
    if (typeof installer !== 'function') throw new Error('Vantrel: image editor tools must be a function');
    if (installers.indexOf(installer) < 0) installers.push(installer);
  }

  C.imageEditor = {
    open,
    close,
    isOpen: () => ed !== null,
    ownsInput,
    registerTools,
    // The open editor's record (null when closed) and its history and ways out, for the tools.
    current: () => ed,
    pushHistory: () => pushHistory(),
    undo: () => (ed ? undo() : false),
    redo: () => (ed ? redo() : false),
    addLayer: () => (ed ? addLayer() : false),
    deleteActiveLayer: () => (ed ? deleteActiveLayer() : false),
    copy: () => (ed ? copyImage() : Promise.resolve(false)),
    saveAs: () => (ed ? saveAs() : Promise.resolve(null)),
    replaceOriginal: () => (ed ? replaceOriginal() : Promise.resolve(false)),
    saveAsNew: () => (ed ? saveAsNew() : Promise.resolve(false)),
  };
})(window.Vantrel, window);
