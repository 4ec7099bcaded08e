/*
 * The view of the Vedaved graph editor: registers C.vedavedGraphModules.view, whose attach(ed)
 * gives the editor getViewport, setViewport, fitAll, fitSelected, fitInstance, revealInstance,
 * resizeArea, the
 * minimap (setMinimapVisible, syncMinimap) and onWheel, which zooms about the pointer.
 * Needs the editor's setup; uses C.vedavedMinimap and C.showToast at the moment of use.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel;
  const TAG = '[vedaved-graph]';
  const FIT_PAD = 40;
  const ZOOM_MIN = 0.25;
  // A fit never zooms out past this, where node text stops being readable; a larger graph
  // shows its top left corner and the rest is a scroll away.
  const FIT_MIN = 0.6;
  const ZOOM_MAX = 2;
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  function toast(text) {
    if (typeof C.showToast === 'function') C.showToast(text, { type: 'warning' });
  }

  function getViewport(ed) {
    const t = ed.area.area.transform;
    return { x: t.x, y: t.y, k: t.k };
  }

  async function setViewport(ed, v) {
    const x = v && Number.isFinite(v.x) ? v.x : 0;
    const y = v && Number.isFinite(v.y) ? v.y : 0;
    const k = v && Number.isFinite(v.k) && v.k > 0 ? v.k : 1;
    try {
      await ed.area.area.translate(x, y);
      await ed.area.area.zoom(k, 0, 0);
    } catch (err) {
      console.warn(`${TAG} could not set the viewport`, err);
    }
    syncMinimap(ed);
  }

  function fitBoxes(ed, boxes) {
    const b = C.vedavedMinimap.unionRects(boxes, 0);
    const w = ed.container.clientWidth || 720;
    const h = ed.container.clientHeight || 460;
    const bw = Math.max(1, b.maxX - b.minX);
    const bh = Math.max(1, b.maxY - b.minY);
    const want = Math.min((w - 2 * FIT_PAD) / bw, (h - 2 * FIT_PAD) / bh);
    const k = clamp(want, FIT_MIN, ZOOM_MAX);
    const cx = (b.minX + b.maxX) / 2;
    const cy = (b.minY + b.maxY) / 2;
    // Centred on an axis where it fits, else from its first edge on that axis.
    const x = bw * k <= w - 2 * FIT_PAD ? w / 2 - cx * k : FIT_PAD - b.minX * k;
    const y = bh * k <= h - 2 * FIT_PAD ? h / 2 - cy * k : FIT_PAD - b.minY * k;
    setViewport(ed, { x, y, k });
    ed.scheduleChange();
  }

  function fitAll(ed) {
    const ids = Array.from(ed.instances.keys()).filter((id) => !ed.isHidden(id));
    const boxes = ids.map((id) => ed.boxOf(id)).concat(ed.groups.filter((g) => g.collapsed).map((g) => ({ x: g.x, y: g.y, w: Math.max(ed.geo.COLLAPSED_MIN_W, g.w), h: 60 })));
    if (!boxes.length) {
      toast('Nothing to fit');
      return false;
    }
    fitBoxes(ed, boxes);
    return true;
  }

  function fitSelected(ed) {
    let boxes = ed.selected.map((id) => ed.boxOf(id));
    const g = ed.groups.find((x) => x.id === ed.selectedGroupId);
    if (!boxes.length && g) boxes = [{ x: g.x, y: g.y, w: g.w, h: g.h }];
    if (!boxes.length) {
      toast('Nothing selected');
      return false;
    }
    fitBoxes(ed, boxes);
    return true;
  }

  function fitInstance(ed, id) {
    if (!ed.instances.has(id)) return false;
    ed.setSelection([id]);
    return fitSelected(ed);
  }

  // Pans, at the same zoom, just enough to bring a node wholly into the editor (its top left
  // corner first when it is larger than the editor); false when it was in view already.
  function revealInstance(ed, id) {
    if (!ed.instances.has(id)) return false;
    const b = ed.boxOf(id);
    const t = getViewport(ed);
    const w = ed.container.clientWidth || 720;
    const h = ed.container.clientHeight || 460;
    const pad = 12;
    const shift = (lo, size, span) => {
      if (lo < pad) return pad - lo;
      if (lo + size > span - pad) return Math.max(pad - lo, span - pad - (lo + size));
      return 0;
    };
    const dx = shift(b.x * t.k + t.x, b.w * t.k, w);
    const dy = shift(b.y * t.k + t.y, b.h * t.k, h);
    if (!dx && !dy) return false;
    setViewport(ed, { x: t.x + dx, y: t.y + dy, k: t.k });
    ed.scheduleChange();
    return true;
  }

  function resizeArea(ed) {
    ed.drawWiresOf();
    syncMinimap(ed);
  }

  function syncMinimap(ed) {
    if (!ed.minimapWanted || ed.destroyed) return;
    let ctx = null;
    try { ctx = ed.minimap.getContext('2d'); } catch { ctx = null; }
    if (!ctx) return;
    const mm = C.vedavedMinimap;
    const boxes = Array.from(ed.instances.keys()).filter((id) => !ed.isHidden(id)).map((id) => ed.boxOf(id));
    const t = mm.makeTransform(mm.unionRects(boxes, mm.BOUNDS_PAD), mm.MAP_W, mm.MAP_H);
    ctx.clearRect(0, 0, mm.MAP_W, mm.MAP_H);
    ctx.fillStyle = '#9e9e9e';
    for (const b of boxes) {
      const p = t.toPx(b.x, b.y);
      ctx.fillRect(p.x, p.y, Math.max(2, b.w * t.scale), Math.max(2, b.h * t.scale));
    }
    const view = mm.viewportInGraph(getViewport(ed), ed.container.clientWidth, ed.container.clientHeight);
    const p = t.toPx(view.x, view.y);
    ctx.strokeStyle = '#4fc3f7';
    ctx.strokeRect(p.x, p.y, view.w * t.scale, view.h * t.scale);
  }

  function setMinimapVisible(ed, on0) {
    ed.minimapWanted = Boolean(on0);
    ed.minimap.style.display = ed.minimapWanted ? '' : 'none';
    syncMinimap(ed);
  }

  function onWheel(ed, e) {
    if (!ed.engaged() || ed.destroyed) return;
    e.preventDefault();
    const t = ed.area.area.transform;
    const k2 = clamp(t.k * (e.deltaY < 0 ? 1.1 : 1 / 1.1), ZOOM_MIN, ZOOM_MAX);
    const p = ed.local(e);
    setViewport(ed, { x: p.x - (p.x - t.x) * (k2 / t.k), y: p.y - (p.y - t.y) * (k2 / t.k), k: k2 });
    ed.scheduleChange();
  }

  // What the other modules and the editor's members call: ed.name(...) runs name(ed, ...).
  function attach(ed) {
    C.vedavedGraphModules.setup.expose(ed, {
      getViewport, setViewport, fitAll, fitSelected, fitInstance, revealInstance, resizeArea, syncMinimap,
      setMinimapVisible, onWheel,
    });
  }

  const modules = C.vedavedGraphModules || (C.vedavedGraphModules = {});
  if (modules.view) throw new Error('C.vedavedGraphModules.view is already registered');
  modules.view = { attach };
})(window);
