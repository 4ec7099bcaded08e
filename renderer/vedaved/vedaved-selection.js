/*
 * Selection rules of the Vedaved graph editor: registers C.vedavedSelection (id lists, pointer
 * classification, marquee hit test, align and distribute). Needs nothing.
 *
 * Pure: ids, events and boxes in, new values out; no document or editor access, inputs are
 * never changed. An id list is ordered, without repeats and without null entries. A box is
 * {id, x, y, w, h} in content units (width and height are read in place of w and h); a box
 * with `skip` set takes no part in hit tests. Under node the functions are exported.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const TINY_SLOP = 4;

  function uniqueIds(list) {
    const out = [];
    if (!Array.isArray(list)) return out;
    const seen = new Set();
    for (const id of list) {
      if (id === null || id === undefined || seen.has(id)) continue;
      seen.add(id);
      out.push(id);
    }
    return out;
  }

  function unionIds(current, added) {
    return uniqueIds(uniqueIds(current).concat(uniqueIds(added)));
  }

  // Ids already present leave the list; the others join it at the end.
  function toggleIds(current, ids) {
    const out = uniqueIds(current);
    for (const id of uniqueIds(ids)) {
      const at = out.indexOf(id);
      if (at >= 0) out.splice(at, 1);
      else out.push(id);
    }
    return out;
  }

  function isAccumulateEvent(event) {
    return Boolean(event && (event.shiftKey || event.ctrlKey || event.metaKey));
  }

  function isPanPointer(event, spaceHeld) {
    if (!event) return false;
    return event.button === 1 || (event.button === 0 && Boolean(spaceHeld));
  }

  function isMarqueePointer(event, spaceHeld) {
    return Boolean(event) && event.button === 0 && !spaceHeld;
  }

  function num(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : 0;
  }

  // {x, y, w, h} of a box or rectangle; a negative size (a marquee drawn up or left) is
  // turned around so the rectangle covers the same area.
  function rectOf(box) {
    let x = num(box && box.x);
    let y = num(box && box.y);
    let w = num(box && (box.w !== undefined ? box.w : box.width));
    let h = num(box && (box.h !== undefined ? box.h : box.height));
    if (w < 0) { x += w; w = -w; }
    if (h < 0) { y += h; h = -h; }
    return { x, y, w, h };
  }

  // Strict overlap: rectangles that only touch do not intersect.
  function rectsIntersect(a, b) {
    const p = rectOf(a);
    const q = rectOf(b);
    return p.x < q.x + q.w && q.x < p.x + p.w && p.y < q.y + q.h && q.y < p.y + p.h;
  }

  function isTinyMarquee(w, h, slop) {
    const s = typeof slop === 'number' && Number.isFinite(slop) ? slop : TINY_SLOP;
    return Math.abs(num(w)) < s && Math.abs(num(h)) < s;
  }

  function marqueeHitIds(boxes, marquee) {
    if (!Array.isArray(boxes) || !marquee) return [];
    return uniqueIds(boxes.filter((b) => b && !b.skip && rectsIntersect(b, marquee))
      .map((b) => b.id));
  }

  function nextFromMarquee(current, hits, options) {
    const o = options || {};
    if (o.tiny) return o.accumulate ? uniqueIds(current) : [];
    return o.accumulate ? unionIds(current, hits) : uniqueIds(hits);
  }

  // A node that is already selected keeps the selection as it is, so dragging it moves them all.
  function nextFromNodePick(current, id, options) {
    const o = options || {};
    const now = uniqueIds(current);
    if (id === null || id === undefined) return now;
    if (now.indexOf(id) >= 0) return now;
    return o.accumulate ? unionIds(now, [id]) : [id];
  }

  function applySelectIds(current, ids, options) {
    const o = options || {};
    if (o.toggle) return toggleIds(current, ids);
    if (o.accumulate) return unionIds(current, ids);
    return uniqueIds(ids);
  }

  function othersToTranslate(selected, picked) {
    return uniqueIds(selected).filter((id) => id !== picked);
  }

  const copyBoxes = (boxes) => (Array.isArray(boxes) ? boxes.map((b) => ({ ...b })) : []);

  // Centre modes use the mean of the box centres, not the centre of the union box.
  function alignBoxes(boxes, mode) {
    const out = copyBoxes(boxes);
    if (out.length < 2) return out;
    const rects = out.map(rectOf);
    const minX = Math.min(...rects.map((r) => r.x));
    const minY = Math.min(...rects.map((r) => r.y));
    const maxRight = Math.max(...rects.map((r) => r.x + r.w));
    const maxBottom = Math.max(...rects.map((r) => r.y + r.h));
    const meanX = rects.reduce((s, r) => s + r.x + r.w / 2, 0) / rects.length;
    const meanY = rects.reduce((s, r) => s + r.y + r.h / 2, 0) / rects.length;
    out.forEach((box, i) => {
      const r = rects[i];
      switch (mode) {
        case 'left': box.x = minX; break;
        case 'right': box.x = maxRight - r.w; break;
        case 'top': box.y = minY; break;
        case 'bottom': box.y = maxBottom - r.h; break;
        case 'centerH': box.x = meanX - r.w / 2; break;
        case 'centerV': box.y = meanY - r.h / 2; break;
        default: break;
      }
    });
    return out;
  }

  // Equal gaps between the first start and the last end along one axis ("y" or "v" is
  // vertical); the gap is negative when the boxes overlap. Boxes come back in input order.
  function distributeBoxes(boxes, axis) {
    const out = copyBoxes(boxes);
    if (out.length < 3) return out;
    const vertical = axis === 'y' || axis === 'v';
    const pos = vertical ? 'y' : 'x';
    const size = (r) => (vertical ? r.h : r.w);
    const order = out.map((box, i) => ({ box, r: rectOf(box), i }))
      .sort((a, b) => a.r[pos] - b.r[pos] || a.i - b.i);
    const first = order[0].r[pos];
    const last = order[order.length - 1];
    const end = last.r[pos] + size(last.r);
    const total = order.reduce((s, e) => s + size(e.r), 0);
    const gap = (end - first - total) / (order.length - 1);
    let at = first;
    for (const e of order) {
      e.box[pos] = at;
      at += size(e.r) + gap;
    }
    return out;
  }

  const api = {
    uniqueIds,
    unionIds,
    toggleIds,
    isAccumulateEvent,
    isPanPointer,
    isMarqueePointer,
    rectsIntersect,
    isTinyMarquee,
    marqueeHitIds,
    nextFromMarquee,
    nextFromNodePick,
    applySelectIds,
    othersToTranslate,
    alignBoxes,
    distributeBoxes,
  };

  if (C.vedavedSelection) throw new Error('C.vedavedSelection is already registered');
  C.vedavedSelection = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
