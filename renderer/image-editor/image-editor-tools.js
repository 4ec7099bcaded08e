/*
 * The image editor's tool bar and pointer tools: C.imageEditorTools. Installed into every open
 * editor through C.imageEditor.registerTools; the editor window works without it (plain
 * viewing, panning, zooming and its keys).
 *
 * Tools: rectangle, lasso and wand selections (Shift adds, Alt subtracts, or the armed
 * "Add+"/"Sub-" mode), the Hand, moving selected pixels, the crop rectangle (also turned by its
 * grip). Commands: select all or content, clear, invert, grow, shrink, eat an edge, delete,
 * cut to a new layer, crop, quarter turns and flips. Lifted pixels (`moveFloat`, `rotateFloat`)
 * always go back into the layer before history, exports or another tool see the layers.
 */
(function (C, global) {
  'use strict';

  const S = () => C.imageEditorSelection;
  const L = () => C.imageEditorLayers;
  const MIN_TURN_DEG = 0.05;
  const MAX_SIDE = 4096;

  const TOOLS = [
    { key: 'select', label: 'Select', kind: 'tool', tip: 'Rectangular selection (drag). Shift add, Alt subtract' },
    { key: 'lasso', label: 'Lasso', kind: 'tool', tip: 'Freehand selection (drag). Shift add, Alt subtract' },
    { key: 'hand', label: 'Hand', kind: 'tool', tip: 'Pan the view (or hold Space and drag)' },
    { key: 'wand', label: 'Wand', kind: 'tool', tip: 'Magic wand \u2014 click a color region (uses tolerance; Contiguous off = all matching pixels)' },
    { key: 'crop', label: 'Crop', kind: 'tool', tip: 'Crop rectangle \u2014 drag handles, Enter or Crop to apply. Esc returns to Select' },
    { key: 'all', label: 'All', kind: 'command', tip: 'Select entire image (uses Add+/Sub- if armed)' },
    { key: 'content', label: 'Content', kind: 'command', tip: 'Select non-transparent content bounds (uses Add+/Sub- if armed)' },
    { key: 'none', label: 'None', kind: 'command', tip: 'Clear selection' },
    { key: 'inv', label: 'Inv', kind: 'command', tip: 'Invert selection mask inside marquee' },
    { key: 'add', label: 'Add+', kind: 'mode', tip: 'Add next rect/lasso/wand to current selection (Shift)' },
    { key: 'subtract', label: 'Sub-', kind: 'mode', tip: 'Subtract next rect/lasso/wand from current selection (Alt)' },
    { key: 'grow', label: 'Grow+', kind: 'command', tip: 'Expand masked selection by 1 px' },
    { key: 'shrink', label: 'Shrink', kind: 'command', tip: 'Contract masked selection by 1 px' },
    { key: 'eat', label: 'Eat', kind: 'command', tip: 'Erase 1 px of opaque edge (halo) on the active layer' },
    { key: 'delete', label: 'Delete', kind: 'command', tip: 'Clear selected pixels on active layer (Del)' },
    { key: 'move', label: 'Move', kind: 'tool', tip: 'Drag selected pixels on the active layer' },
    { key: 'cut', label: 'Cut\u2191', kind: 'command', tip: 'Cut selection to a new layer (max 5)' },
    { key: 'crop-apply', label: 'Crop', kind: 'command', tip: 'Crop to selection, or apply Crop tool (Enter)' },
    { key: 'rotate-cw', label: '\u21bb', kind: 'command', tip: 'Rotate 90\u00b0 clockwise' },
    { key: 'rotate-ccw', label: '\u21ba', kind: 'command', tip: 'Rotate 90\u00b0 counter-clockwise' },
    { key: 'flip-h', label: '\u2194', kind: 'command', tip: 'Flip horizontal' },
    { key: 'flip-v', label: '\u2195', kind: 'command', tip: 'Flip vertical' },
  ];

  const HANDLE_CURSORS = {
    rotate: 'grab', n: 'ns-resize', s: 'ns-resize', e: 'ew-resize', w: 'ew-resize',
    nw: 'nwse-resize', se: 'nwse-resize', ne: 'nesw-resize', sw: 'nesw-resize',
  };

  // ------ pure rules

  // The operation of a gesture: Alt subtracts, Shift adds, otherwise the armed mode.
  function gestureOp(mods, armed) {
    if (mods && mods.altKey) return 'subtract';
    if (mods && mods.shiftKey) return 'add';
    return armed === 'add' || armed === 'subtract' ? armed : 'replace';
  }

  // Corners ordered, rounded to whole pixels, clamped to the image; null below 1 x 1.
  function normalizeRect(r, imgW, imgH) {
    if (!r || ![r.x, r.y, r.w, r.h].every(Number.isFinite)) return null;
    const x0 = Math.max(0, Math.round(Math.min(r.x, r.x + r.w)));
    const y0 = Math.max(0, Math.round(Math.min(r.y, r.y + r.h)));
    const x1 = Math.min(imgW, Math.round(Math.max(r.x, r.x + r.w)));
    const y1 = Math.min(imgH, Math.round(Math.max(r.y, r.y + r.h)));
    if (x1 - x0 < 1 || y1 - y0 < 1) return null;
    return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
  }

  function orderRect(x0, y0, x1, y1) {
    return { x: Math.min(x0, x1), y: Math.min(y0, y1), w: Math.abs(x1 - x0), h: Math.abs(y1 - y0) };
  }

  // A rectangle resized from one of its handles to the pointer. With Shift the starting
  // aspect holds: edges grow the other side about its middle, corners stay anchored at the
  // opposite corner and follow the larger relative extent.
  function resizeRect(start, handle, px, py, keepAspect) {
    let left = start.x;
    let top = start.y;
    let right = start.x + start.w;
    let bottom = start.y + start.h;
    const hasW = /[we]/.test(handle);
    const hasN = /[ns]/.test(handle);
    if (!keepAspect || !(start.w >= 1 && start.h >= 1)) {
      if (handle.includes('w')) left = px;
      if (handle.includes('e')) right = px;
      if (handle.includes('n')) top = py;
      if (handle.includes('s')) bottom = py;
      return orderRect(left, top, right, bottom);
    }
    const aspect = start.w / start.h;
    if (hasW && !hasN) {
      if (handle === 'w') left = px; else right = px;
      const h = Math.abs(right - left) / aspect;
      const mid = start.y + start.h / 2;
      return orderRect(left, mid - h / 2, right, mid + h / 2);
    }
    if (hasN && !hasW) {
      if (handle === 'n') top = py; else bottom = py;
      const w = Math.abs(bottom - top) * aspect;
      const mid = start.x + start.w / 2;
      return orderRect(mid - w / 2, top, mid + w / 2, bottom);
    }
    const ax = handle.includes('w') ? right : left;
    const ay = handle.includes('n') ? bottom : top;
    const dx = px - ax;
    const dy = py - ay;
    const rx = Math.abs(dx) / start.w;
    const ry = start.h > 1e-9 ? Math.abs(dy) / start.h : 0;
    const k = Math.max(rx, ry);
    const sx = dx < 0 ? -1 : 1;
    const sy = dy < 0 ? -1 : 1;
    return orderRect(ax, ay, ax + sx * start.w * k, ay + sy * start.h * k);
  }

  // The crop rectangle drawn from a press to the pointer; with Shift a square of the larger
  // side, keeping the drag's direction.
  function cropCreateRect(sx, sy, px, py, square) {
    let w = px - sx;
    let h = py - sy;
    if (square) {
      const side = Math.max(Math.abs(w), Math.abs(h));
      w = (w < 0 ? -1 : 1) * side;
      h = (h < 0 ? -1 : 1) * side;
    }
    return orderRect(sx, sy, sx + w, sy + h);
  }

  // Which tool-bar entries are usable for a record.
  function enabling(ed) {
    const sel = Boolean(ed.selection);
    const masked = sel && Boolean(ed.selectionMask);
    const layers = ed.layers ? ed.layers.length : 0;
    const max = C.imageEditorLayers ? L().MAX_LAYERS : 5;
    let crop;
    if (ed.tool === 'crop') {
      const r = ed.cropRect;
      crop = Boolean(r) && !(Math.round(r.x) <= 0 && Math.round(r.y) <= 0
        && Math.round(r.w) >= ed.width && Math.round(r.h) >= ed.height);
    } else {
      crop = sel;
    }
    return {
      none: sel, inv: sel, delete: sel, grow: masked, shrink: masked,
      cut: sel && layers < max, 'crop-apply': crop, sel,
    };
  }

  // The centre-relative angle change in degrees, in (-180, 180]; Shift snaps to 15.
  function turnDegrees(center, startAngle, px, py, snap) {
    let deg = ((Math.atan2(py - center.y, px - center.x) - startAngle) * 180) / Math.PI;
    while (deg > 180) deg -= 360;
    while (deg <= -180) deg += 360;
    return snap ? Math.round(deg / 15) * 15 : deg;
  }

  // The side lengths of a w x h picture turned by deg about any pivot.
  function turnedSize(w, h, deg) {
    const rad = (deg * Math.PI) / 180;
    const c = Math.abs(Math.cos(rad));
    const s = Math.abs(Math.sin(rad));
    return { w: Math.ceil(w * c + h * s - 1e-6), h: Math.ceil(w * s + h * c - 1e-6) };
  }

  function hex2(n) {
    return n.toString(16).padStart(2, '0').toUpperCase();
  }

  // ------ installer

  function install(ed, api) {
    const buttons = {};
    let lastMods = { shiftKey: false, altKey: false };
    let capturedId = null;

    const W = () => ed.width;
    const H = () => ed.height;
    const active = () => ed.layers[ed.activeLayerIndex];
    const ctxOf = (layer) => layer.canvas.getContext('2d');

    function compositePixels() {
      try {
        const canvas = L().composite(ed);
        return canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      } catch (err) {
        console.error('Vantrel: image editor could not read pixels', err);
        return null;
      }
    }

    // --- selection

    function combine(sel, op) {
      if (!sel) return;
      if (op === 'replace' || !ed.selection) {
        api.setSelection(sel);
        return;
      }
      const fn = op === 'subtract' ? S().subtractSelections : S().unionSelections;
      const out = fn(ed.selection, ed.selectionMask, sel, sel.mask || null, W(), H());
      if (!out) {
        api.clearSelection();
        if (op === 'subtract') api.toast('Selection emptied', 'warn');
        return;
      }
      api.setSelection(out);
    }

    // The selection after a gesture: whole pixels inside the image, or none.
    function normalizeSelection() {
      const sel = ed.selection;
      if (!sel) return;
      const n = normalizeRect(sel, W(), H());
      if (!n) {
        api.clearSelection();
        return;
      }
      if (!ed.selectionMask) {
        api.setSelection(n);
        return;
      }
      const same = n.x === sel.x && n.y === sel.y && n.w === sel.w && n.h === sel.h;
      if (same) return;
      // A moved mask that left the image keeps only its pixels that are still on it.
      const clipped = S().subtractSelections(sel, ed.selectionMask, null, null, W(), H());
      if (clipped) api.setSelection(clipped); else api.clearSelection();
    }

    // --- lifted pixels

    function lift() {
      const sel = ed.selection;
      const layer = active();
      const canvas = L().extractSelection(layer.canvas, sel, ed.selectionMask);
      L().clearSelectionPixels(ctxOf(layer), sel, ed.selectionMask, W(), H());
      L().markStale(ed);
      return { canvas, x: Math.floor(sel.x), y: Math.floor(sel.y), w: canvas.width, h: canvas.height };
    }

    function pasteAt(canvas, x, y) {
      L().pasteSelection(ctxOf(active()), canvas, x, y);
      L().markStale(ed);
    }

    // Floating pixels back into the layer as Escape leaves them; true when there were some.
    function dropFloats() {
      let had = false;
      if (ed.moveFloat) {
        const mf = ed.moveFloat;
        ed.moveFloat = null;
        pasteAt(mf.canvas, mf.x, mf.y);
        had = true;
      }
      if (ed.rotateFloat) {
        const rf = ed.rotateFloat;
        const orig = ed.drag && ed.drag.orig;
        ed.rotateFloat = null;
        pasteAt(rf.canvas, rf.x, rf.y);
        if (orig) api.setSelection(orig);
        had = true;
      }
      if (had) {
        ed.drag = null;
        releaseCapture();
      }
      return had;
    }

    // --- tool bar

    function setTool(key) {
      dropFloats();
      ed.drag = null;
      ed.tool = key;
      ed.cropRect = key === 'crop' ? { x: 0, y: 0, w: W(), h: H() } : null;
      refresh();
    }

    function setArmed(mode) {
      ed.selectionMode = ed.selectionMode === mode ? 'replace' : mode;
      refresh();
    }

    function refresh() {
      const on = enabling(ed);
      TOOLS.forEach((t) => {
        const b = buttons[t.key];
        if (!b) return;
        if (t.kind === 'tool') b.classList.toggle('active', ed.tool === t.key);
        if (t.kind === 'mode') b.classList.toggle('active', ed.selectionMode === t.key);
        if (t.key in on) b.disabled = !on[t.key];
      });
      const wandOn = ed.tool === 'wand';
      if (api.wand.tolerance) api.wand.tolerance.disabled = !wandOn;
      if (api.wand.contiguous) api.wand.contiguous.disabled = !wandOn;
      api.viewport.classList.toggle('cursor-hand', ed.tool === 'hand');
      api.viewport.classList.toggle('cursor-crop', ed.tool === 'crop');
      showOp();
    }

    // The viewport tells which operation a press would make.
    function showOp() {
      const op = ed.tool === 'select' || ed.tool === 'lasso' || ed.tool === 'wand'
        ? gestureOp(lastMods, ed.selectionMode) : 'replace';
      api.viewport.classList.toggle('op-add', op === 'add');
      api.viewport.classList.toggle('op-subtract', op === 'subtract');
    }

    function run(fn) {
      return () => {
        dropFloats();
        try {
          fn();
        } catch (err) {
          console.error('Vantrel: image editor command failed', err);
          api.toast(`Image edit failed: ${err && err.message ? err.message : err}`, 'error');
        }
        refresh();
      };
    }

    // --- commands

    function selectAll() {
      combine({ x: 0, y: 0, w: W(), h: H() }, gestureOp(null, ed.selectionMode));
    }

    function selectContent() {
      const px = compositePixels();
      if (!px) {
        api.toast('Could not read image pixels', 'error');
        return;
      }
      const sel = S().contentBoundsMask(px);
      if (!sel) {
        api.toast('No opaque content found', 'warn');
        return;
      }
      combine(sel, gestureOp(null, ed.selectionMode));
    }

    function invert() {
      if (!ed.selection) return;
      api.setSelection(S().invertSelectionPlane(ed.selection, ed.selectionMask));
    }

    function growShrink(shrink) {
      if (!ed.selection || !ed.selectionMask) return;
      const out = S().growShrinkSelection(ed.selection, ed.selectionMask, W(), H(), 1, shrink);
      if (!out) {
        api.clearSelection();
        api.toast('Selection vanished', 'warn');
        return;
      }
      api.setSelection(out);
    }

    function eat() {
      const ctx = ctxOf(active());
      let img;
      try {
        img = ctx.getImageData(0, 0, W(), H());
      } catch (err) {
        api.toast('Could not read image pixels', 'error');
        return;
      }
      const n = S().erodeOpaqueEdge(img, { sel: ed.selection, mask: ed.selectionMask });
      if (!n) {
        api.toast('No edge to eat', 'warn');
        return;
      }
      api.pushHistory();
      ctx.putImageData(img, 0, 0);
      L().markStale(ed);
      api.toast(`Ate ${n} edge pixels`, 'info');
    }

    function cutToLayer() {
      if (!ed.selection) {
        api.toast('Draw a selection first', 'warn');
        return;
      }
      const max = L().MAX_LAYERS;
      if (ed.layers.length >= max) {
        api.toast(`Maximum ${max} layers`, 'warn');
        return;
      }
      api.pushHistory();
      const from = ed.activeLayerIndex;
      const lifted = lift();
      const layer = L().addLayer(ed, 'Cut');
      ed.layers.pop();
      ed.layers.splice(from + 1, 0, layer);
      ed.activeLayerIndex = from + 1;
      pasteAt(lifted.canvas, lifted.x, lifted.y);
      api.refreshLayers();
    }

    function applyCrop() {
      let rect;
      let mask = null;
      if (ed.tool === 'crop') {
        rect = normalizeRect(ed.cropRect, W(), H());
        if (!rect) {
          api.toast('Draw a crop rectangle to apply', 'warn');
          return;
        }
      } else {
        if (!ed.selection) {
          api.toast('Draw a selection to crop', 'warn');
          return;
        }
        rect = ed.selection;
        mask = ed.selectionMask;
      }
      const nw = Math.max(1, Math.round(rect.w));
      const nh = Math.max(1, Math.round(rect.h));
      if (!mask && Math.round(rect.x) === 0 && Math.round(rect.y) === 0 && nw === W() && nh === H()) return;
      api.pushHistory();
      ed.layers.forEach((layer) => { layer.canvas = L().cropLayerCanvas(layer.canvas, rect, mask, nw, nh); });
      ed.width = nw;
      ed.height = nh;
      L().markStale(ed);
      api.clearSelection();
      api.fitView();
      ed.cropRect = ed.tool === 'crop' ? { x: 0, y: 0, w: nw, h: nh } : null;
    }

    function transformAll(fn, swap) {
      api.pushHistory();
      ed.layers.forEach((layer) => { layer.canvas = fn(layer.canvas); });
      if (swap) {
        const w = ed.width;
        ed.width = ed.height;
        ed.height = w;
      }
      L().markStale(ed);
      api.clearSelection();
      ed.cropRect = ed.tool === 'crop' ? { x: 0, y: 0, w: W(), h: H() } : null;
    }

    const commands = {
      all: selectAll,
      content: selectContent,
      none: () => api.clearSelection(),
      inv: invert,
      grow: () => growShrink(false),
      shrink: () => growShrink(true),
      eat,
      delete: () => api.deleteSelected(),
      cut: cutToLayer,
      'crop-apply': applyCrop,
      'rotate-cw': () => transformAll((c) => L().rotateLayerCanvas(c, true), true),
      'rotate-ccw': () => transformAll((c) => L().rotateLayerCanvas(c, false), true),
      'flip-h': () => transformAll((c) => L().flipLayerCanvas(c, true), false),
      'flip-v': () => transformAll((c) => L().flipLayerCanvas(c, false), false),
    };

    TOOLS.forEach((t) => {
      const b = global.document.createElement('button');
      b.type = 'button';
      b.className = `ie-tool ie-tool-${t.kind}`;
      b.dataset.tool = t.key;
      b.textContent = t.label;
      b.title = t.tip;
      let onClick;
      if (t.kind === 'tool') onClick = () => setTool(t.key);
      else if (t.kind === 'mode') onClick = () => setArmed(t.key);
      else onClick = run(commands[t.key]);
      b.addEventListener('click', (e) => {
        e.preventDefault();
        onClick();
      });
      buttons[t.key] = b;
      api.toolbar.appendChild(b);
    });

    // --- pointer

    function capture(e) {
      try {
        api.viewport.setPointerCapture(e.pointerId);
        capturedId = e.pointerId;
      } catch (err) { /* synthetic pointers cannot be captured */ }
    }

    function releaseCapture() {
      if (capturedId === null) return;
      try { api.viewport.releasePointerCapture(capturedId); } catch (err) { /* already released */ }
      capturedId = null;
    }

    const inside = (r, p) => r && p.x >= r.x && p.y >= r.y && p.x <= r.x + r.w && p.y <= r.y + r.h;
    const centerOf = (r) => ({ x: r.x + r.w / 2, y: r.y + r.h / 2 });
    const angleAt = (c, p) => Math.atan2(p.y - c.y, p.x - c.x);

    function startSelectionTurn(p) {
      const sel = { x: ed.selection.x, y: ed.selection.y, w: ed.selection.w, h: ed.selection.h, mask: ed.selectionMask };
      api.pushHistory();
      const f = lift();
      const center = { x: f.x + f.w / 2, y: f.y + f.h / 2 };
      ed.rotateFloat = { canvas: f.canvas, w: f.w, h: f.h, x: f.x, y: f.y, cx: center.x, cy: center.y, deg: 0 };
      ed.drag = { mode: 'rotate-selection', startAngle: angleAt(center, p), liveDeg: 0, orig: sel, center };
    }

    function pointerDown(e, p) {
      lastMods = { shiftKey: e.shiftKey, altKey: e.altKey };
      dropFloats();
      const op = gestureOp(e, ed.selectionMode);
      const tool = ed.tool;
      const sel = ed.selection;
      const combining = op !== 'replace' && Boolean(sel);
      if (sel && !combining && (tool === 'select' || tool === 'lasso' || tool === 'wand' || tool === 'move')) {
        const h = api.handleAt(sel, e.clientX, e.clientY);
        if (h === 'rotate') {
          startSelectionTurn(p);
          capture(e);
          return true;
        }
        if (h) {
          const start = { x: sel.x, y: sel.y, w: sel.w, h: sel.h };
          api.setSelection(start);
          ed.drag = { mode: `resize-${h}`, handle: h, start };
          capture(e);
          return true;
        }
      }
      if (tool === 'wand') {
        wandPick(p, op);
        refresh();
        return true;
      }
      if (tool === 'move') {
        if (!sel) {
          api.toast('Draw a selection to move', 'warn');
          return true;
        }
        api.pushHistory();
        const f = lift();
        ed.moveFloat = { canvas: f.canvas, w: f.w, h: f.h, x: f.x, y: f.y, dragOffX: p.x - f.x, dragOffY: p.y - f.y };
        capture(e);
        return true;
      }
      if (tool === 'lasso') {
        ed.drag = { mode: 'lasso', op, points: [{ x: p.x, y: p.y }], priorSel: sel ? { ...sel } : null, priorMask: ed.selectionMask };
        capture(e);
        return true;
      }
      if (tool === 'crop') {
        const r = ed.cropRect;
        const h = r ? api.handleAt(r, e.clientX, e.clientY) : null;
        if (h === 'rotate') {
          const center = centerOf(r);
          ed.drag = { mode: 'rotate-crop', startAngle: angleAt(center, p), liveDeg: 0, center };
        } else if (h) {
          ed.drag = { mode: `crop-resize-${h}`, handle: h, start: { ...r } };
        } else if (inside(r, p)) {
          ed.drag = { mode: 'crop-move', start: { ...r }, sx: p.x, sy: p.y };
        } else {
          ed.drag = { mode: 'crop-create', sx: p.x, sy: p.y };
          ed.cropRect = { x: p.x, y: p.y, w: 0, h: 0 };
        }
        capture(e);
        return true;
      }
      if (tool === 'select') {
        if (sel && !combining && inside(sel, p)) {
          ed.drag = { mode: 'move', start: { ...sel }, sx: p.x, sy: p.y };
        } else {
          ed.drag = { mode: 'create', op, sx: p.x, sy: p.y, priorSel: sel ? { ...sel } : null, priorMask: ed.selectionMask, previewRect: null };
          if (combining) ed.drag.previewRect = { x: p.x, y: p.y, w: 0, h: 0 };
          else api.setSelection({ x: p.x, y: p.y, w: 0, h: 0 });
        }
        capture(e);
        return true;
      }
      return false;
    }

    function wandPick(p, op) {
      const px = compositePixels();
      if (!px) {
        api.toast('Could not read image pixels', 'error');
        return;
      }
      const x = Math.floor(p.x);
      const y = Math.floor(p.y);
      const tol = Number(api.wand.tolerance ? api.wand.tolerance.value : 32);
      const contiguous = api.wand.contiguous ? api.wand.contiguous.checked : true;
      const fn = contiguous ? S().floodFillMask : S().colorRangeMask;
      const found = fn(px, x, y, Number.isFinite(tol) ? tol : 32);
      if (!found) {
        api.toast('No matching region at this point', 'warn');
        return;
      }
      const seed = found.seed;
      combine(found, op);
      if (seed) api.showSampled(`#${hex2(seed.r)}${hex2(seed.g)}${hex2(seed.b)}`);
    }

    function hoverCursor(e, p) {
      let cursor = '';
      const tool = ed.tool;
      if (tool === 'crop' && ed.cropRect) {
        const h = api.handleAt(ed.cropRect, e.clientX, e.clientY);
        cursor = h ? HANDLE_CURSORS[h] : (inside(ed.cropRect, p) ? 'move' : '');
      } else if (ed.selection && (tool === 'select' || tool === 'lasso' || tool === 'wand' || tool === 'move')) {
        const combining = gestureOp(e, ed.selectionMode) !== 'replace';
        const h = combining ? null : api.handleAt(ed.selection, e.clientX, e.clientY);
        if (h) cursor = HANDLE_CURSORS[h];
        else if (!combining && (tool === 'select' || tool === 'move') && inside(ed.selection, p)) cursor = 'move';
      }
      if (api.viewport.style.cursor !== cursor) api.viewport.style.cursor = cursor;
    }

    function pointerMove(e, p) {
      const shift = e.shiftKey;
      if (lastMods.shiftKey !== e.shiftKey || lastMods.altKey !== e.altKey) {
        lastMods = { shiftKey: e.shiftKey, altKey: e.altKey };
        showOp();
      }
      if (ed.moveFloat) {
        const mf = ed.moveFloat;
        mf.x = p.x - mf.dragOffX;
        mf.y = p.y - mf.dragOffY;
        return true;
      }
      const d = ed.drag;
      if (!d) {
        hoverCursor(e, p);
        return false;
      }
      const m = d.mode;
      if (m === 'rotate-selection' || m === 'rotate-crop') {
        d.liveDeg = turnDegrees(d.center, d.startAngle, p.x, p.y, shift);
        if (m === 'rotate-selection' && ed.rotateFloat) ed.rotateFloat.deg = d.liveDeg;
      } else if (m === 'crop-create') {
        ed.cropRect = cropCreateRect(d.sx, d.sy, p.x, p.y, shift);
      } else if (m === 'crop-move') {
        ed.cropRect = { x: d.start.x + p.x - d.sx, y: d.start.y + p.y - d.sy, w: d.start.w, h: d.start.h };
      } else if (m.startsWith('crop-resize-')) {
        ed.cropRect = resizeRect(d.start, d.handle, p.x, p.y, shift);
      } else if (m === 'create') {
        const r = orderRect(d.sx, d.sy, p.x, p.y);
        if (d.previewRect) d.previewRect = r; else api.setSelection(r);
      } else if (m === 'lasso') {
        const last = d.points[d.points.length - 1];
        if (Math.hypot(p.x - last.x, p.y - last.y) >= 1) d.points.push({ x: p.x, y: p.y });
      } else if (m === 'move') {
        api.setSelection({ x: d.start.x + p.x - d.sx, y: d.start.y + p.y - d.sy, w: d.start.w, h: d.start.h, mask: ed.selectionMask });
      } else if (m.startsWith('resize-')) {
        api.setSelection(resizeRect(d.start, d.handle, p.x, p.y, shift));
      }
      return true;
    }

    function turnCrop(deg, center) {
      const size = turnedSize(W(), H(), deg);
      if (size.w > MAX_SIDE || size.h > MAX_SIDE) {
        api.toast(`Rotation would exceed ${MAX_SIDE} pixels`, 'error');
        return;
      }
      api.pushHistory();
      let shift = null;
      ed.layers.forEach((layer) => {
        const out = L().rotateLayerCanvasByDeg(layer.canvas, deg, center);
        layer.canvas = out.canvas;
        if (!shift) shift = out;
      });
      ed.width = shift.canvas.width;
      ed.height = shift.canvas.height;
      L().markStale(ed);
      const r = ed.cropRect;
      const nx = center.x + shift.dx;
      const ny = center.y + shift.dy;
      ed.cropRect = { x: nx - r.w / 2, y: ny - r.h / 2, w: r.w, h: r.h };
    }

    function endSelectionTurn(d) {
      const rf = ed.rotateFloat;
      ed.rotateFloat = null;
      if (!rf) return;
      if (Math.abs(d.liveDeg) < MIN_TURN_DEG) {
        pasteAt(rf.canvas, rf.x, rf.y);
        api.setSelection(d.orig);
        return;
      }
      const out = L().rotateLayerCanvasByDeg(rf.canvas, d.liveDeg).canvas;
      const x = Math.round(rf.cx - out.width / 2);
      const y = Math.round(rf.cy - out.height / 2);
      pasteAt(out, x, y);
      api.setSelection({ x, y, w: out.width, h: out.height });
      normalizeSelection();
    }

    function pointerUp(e, p) {
      releaseCapture();
      if (ed.moveFloat) {
        const mf = ed.moveFloat;
        ed.moveFloat = null;
        const x = Math.round(mf.x);
        const y = Math.round(mf.y);
        pasteAt(mf.canvas, x, y);
        api.setSelection({ x, y, w: mf.w, h: mf.h });
        normalizeSelection();
        refresh();
        return true;
      }
      const d = ed.drag;
      if (!d) return false;
      ed.drag = null;
      const m = d.mode;
      if (m === 'rotate-crop') {
        if (Math.abs(d.liveDeg) >= MIN_TURN_DEG && ed.cropRect) turnCrop(d.liveDeg, d.center);
      } else if (m === 'rotate-selection') {
        endSelectionTurn(d);
      } else if (m.startsWith('crop-')) {
        ed.cropRect = normalizeRect(ed.cropRect, W(), H());
      } else if (m === 'lasso') {
        api.setSelection(d.priorSel ? { ...d.priorSel, mask: d.priorMask } : null);
        if (d.points.length >= 3) combine(S().lassoMaskFromPoints(d.points, W(), H()), d.op);
      } else if (m === 'create' && d.previewRect) {
        api.setSelection(d.priorSel ? { ...d.priorSel, mask: d.priorMask } : null);
        combine(normalizeRect(d.previewRect, W(), H()), d.op);
      } else {
        normalizeSelection();
      }
      refresh();
      return true;
    }

    function doubleClick(e, p) {
      if (ed.tool !== 'crop' || !ed.cropRect) return false;
      if (!inside(ed.cropRect, p) && !api.handleAt(ed.cropRect, e.clientX, e.clientY)) return false;
      run(applyCrop)();
      return true;
    }

    function escape() {
      if (dropFloats()) {
        refresh();
        return true;
      }
      return false;
    }

    function enter() {
      if (ed.tool !== 'crop') return false;
      run(applyCrop)();
      return true;
    }

    function modifierKey(e) {
      lastMods = { shiftKey: e.shiftKey, altKey: e.altKey };
      showOp();
      return false;
    }

    refresh();
    return {
      pointerDown: (e, p) => { const r = pointerDown(e, p); refresh(); return r; },
      pointerMove,
      pointerUp,
      doubleClick,
      escape,
      enter,
      modifierKey,
      settle: () => { if (dropFloats()) refresh(); },
      refresh,
      dispose: () => releaseCapture(),
    };
  }

  C.imageEditorTools = {
    TOOLS,
    install,
    gestureOp,
    normalizeRect,
    resizeRect,
    cropCreateRect,
    enabling,
    turnDegrees,
    turnedSize,
  };

  if (C.imageEditor && typeof C.imageEditor.registerTools === 'function') C.imageEditor.registerTools(install);
})(window.Vantrel, window);
