/*
 * Shapes: the "shapes" tool (toolbar button `btn-shapes`, kind picker `shape-picker-popup`,
 * drawing by dragging on the page), the item type `shape` (rectangles, ovals, frosted
 * blurtangles and sectioned nine-slice rectangles) made by C.createFinalizedShape, and the
 * rotation of shapes and images: a CSS rotation of the wrapper about its centre (never baked
 * into pixels), the rotate handle, step rotation, rotated bounds, the local-axis resize the
 * core asks for (C.resizeRotatedShape) and the `shapeRotate` history record. Registers
 * C.shapeSettings (defaults of new shapes), C.activeShapeType, C.applyShapeRounding,
 * C.renderNinesliceSections and the rotation members. Needs core*.js; uses at the moment of
 * use the Shape window (shape-settings.js), C.refreshInfoWindow, C.positionLiveInfoNear,
 * C.imageSetting, the lock members, C.chipTabs and C.createRidudav.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const MIN_DRAW = 12;
  const KINDS = [
    ['rect', 'Rectangle'], ['nineslice', '9-Slice Rect'], ['oval', 'Oval'],
    ['blurtangle', 'Blurtangle'], ['ridudav', 'Ridudav'],
  ];
  const SHAPE_TYPES = ['rect', 'oval', 'blurtangle', 'nineslice'];
  const BACKGROUND_KEYS = ['canvasScroll', 'zoomSpacer', 'zoomWrapper', 'fileLayer', 'canvas', 'container'];
  const MAX_RADIUS = 500;
  const MAX_BLUR = 100;
  const MAX_LINE = 100;
  const MAX_SECTIONS = 3;
  const MAX_COLOR_LEN = 64;
  const DEG = Math.PI / 180;

  const ignore = (fn) => { try { return fn(); } catch (err) { console.error('Vantrel: shapes', err); return undefined; } };
  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  // ---------------------------------------------------------------------------------------
  // Pure rules

  // Degrees in 0..360 (360 is 0), fractions kept; anything that is not a number is 0.
  function normalizeShapeRotation(deg) {
    const n = typeof deg === 'number' ? deg : (typeof deg === 'string' && deg.trim() !== '' ? Number(deg) : NaN);
    if (!Number.isFinite(n)) return 0;
    let r = n % 360;
    if (r < 0) r += 360;
    if (r >= 360 || Math.abs(r) < 1e-9) r = 0;
    return r;
  }

  // Half a degree per pixel of horizontal movement; Shift snaps to 15 degrees.
  function pointerRotationDeg(startRot, startClientX, clientX, shiftKey) {
    let r = (Number(startRot) || 0) + ((Number(clientX) || 0) - (Number(startClientX) || 0)) * 0.5;
    if (shiftKey) r = Math.round(r / 15) * 15;
    return normalizeShapeRotation(r);
  }

  function rotatedBounds(rect, rotation) {
    const r = normalizeShapeRotation(rotation);
    if (!r) return { x: rect.x, y: rect.y, w: rect.w, h: rect.h };
    const c = Math.abs(Math.cos(r * DEG));
    const s = Math.abs(Math.sin(r * DEG));
    const w = rect.w * c + rect.h * s;
    const h = rect.w * s + rect.h * c;
    const cx = rect.x + rect.w / 2;
    const cy = rect.y + rect.h / 2;
    return { x: cx - w / 2, y: cy - h / 2, w, h };
  }

  // A colour from a page file or the window, reaching only colour properties: a string of
  // bounded length without anything that could open a url; else the fallback.
  function safeColor(value, fallback) {
    if (typeof value !== 'string') return fallback;
    const s = value.trim();
    if (s === '' || s.length > MAX_COLOR_LEN || /[;(]\s*url|url\s*\(|[<>{};\\]/i.test(s)) return fallback;
    return s;
  }

  const isTransparent = (c) => !c || c === 'transparent';
  const num = (v, d) => (Number.isFinite(Number(v)) && v !== null && v !== '' ? Number(v) : d);

  function cleanSections(list) {
    if (!Array.isArray(list)) return null;
    const out = list.slice(0, MAX_SECTIONS).filter((s) => s && typeof s === 'object').map((s) => ({
      height: clamp(num(s.height, 0), 0, 100),
      fillColor: safeColor(s.fillColor, 'transparent'),
    }));
    return out.length ? out : null;
  }

  // The new unrotated box when `handle` of a box rotated by `rotation` is dragged by (dx, dy)
  // page pixels; opts {min: {w, h}, lockAspect (number), free (boolean)}.
  function rotatedResize(start, rotation, handle, dx, dy, opts) {
    const o = opts || {};
    const min = o.min || { w: 12, h: 12 };
    const r = normalizeShapeRotation(rotation) * DEG;
    const cos = Math.cos(r);
    const sin = Math.sin(r);
    const ldx = dx * cos + dy * sin;
    const ldy = -dx * sin + dy * cos;
    const e = handle.indexOf('e') >= 0;
    const w_ = handle.indexOf('w') >= 0;
    const s = handle.indexOf('s') >= 0;
    const n = handle.indexOf('n') >= 0;
    const scaleX = e ? (start.w + ldx) / start.w : w_ ? (start.w - ldx) / start.w : 1;
    const scaleY = s ? (start.h + ldy) / start.h : n ? (start.h - ldy) / start.h : 1;
    const scale = Math.abs(scaleX - 1) > Math.abs(scaleY - 1) ? scaleX : scaleY;
    let w;
    let h;
    if (Number(o.lockAspect) > 0) {
      const aspect = Number(o.lockAspect);
      w = Math.max(min.w, Math.round(start.w * scale));
      h = Math.round(w / aspect);
      if (h < min.h) {
        h = min.h;
        w = Math.max(min.w, Math.round(min.h * aspect));
      }
    } else if (o.free) {
      w = Math.max(min.w, e ? start.w + ldx : w_ ? start.w - ldx : start.w);
      h = Math.max(min.h, s ? start.h + ldy : n ? start.h - ldy : start.h);
    } else {
      const aspect = start.w / start.h;
      w = Math.max(min.w, Math.round(start.w * scale));
      h = Math.max(min.h, Math.round(start.h * scale));
      if (Math.abs(w / h - aspect) > 1e-6) {
        if (w === min.w && start.w * scale < min.w) h = Math.max(min.h, Math.round(min.w / aspect));
        else if (h === min.h && start.h * scale < min.h) w = Math.max(min.w, Math.round(min.h * aspect));
      }
    }
    // The point opposite the handle stays where it is on the page.
    const fx = e ? 0 : w_ ? start.w : start.w / 2;
    const fy = s ? 0 : n ? start.h : start.h / 2;
    const rot = (px, py) => ({ x: px * cos - py * sin, y: px * sin + py * cos });
    const oldOff = rot(fx - start.w / 2, fy - start.h / 2);
    const fixed = { x: start.x + start.w / 2 + oldOff.x, y: start.y + start.h / 2 + oldOff.y };
    const nfx = e ? 0 : w_ ? w : w / 2;
    const nfy = s ? 0 : n ? h : h / 2;
    const newOff = rot(nfx - w / 2, nfy - h / 2);
    const cx = fixed.x - newOff.x;
    const cy = fixed.y - newOff.y;
    return { x: cx - w / 2, y: cy - h / 2, w, h };
  }

  // ---------------------------------------------------------------------------------------
  // Defaults and the active kind

  C.shapeSettings = C.shapeSettings || {
    strokeColor: '#ffffff', strokeAlpha: 100, fillColor: 'transparent', fillAlpha: 100, lineWidth: 2,
  };
  if (!C.state.activeShapeType) C.state.activeShapeType = 'rect';
  Object.defineProperty(C, 'activeShapeType', {
    configurable: true,
    enumerable: true,
    get() { return C.state.activeShapeType || 'rect'; },
    set(v) { C.state.activeShapeType = KINDS.some((k) => k[0] === v) ? v : 'rect'; },
  });

  C.normalizeShapeRotation = normalizeShapeRotation;
  C.pointerRotationDeg = pointerRotationDeg;

  // ---------------------------------------------------------------------------------------
  // Drawing a shape's look

  const radiusPx = (v) => `${clamp(num(v, 0), 0, MAX_RADIUS)}px`;

  function strokeWidthOf(item) {
    const stroke = item.strokeEnabled !== false && !isTransparent(item.strokeColor);
    const lw = num(item.lineWidth, 0);
    if (item.lineWidthEnabled !== false && lw > 0) return { stroke, width: clamp(lw, 0, MAX_LINE) };
    return { stroke, width: stroke ? 2 : 0 };
  }

  function paintBorder(el, item) {
    const { stroke, width } = strokeWidthOf(item);
    if (stroke && width > 0) {
      el.style.borderStyle = 'solid';
      el.style.borderWidth = `${width}px`;
      el.style.borderColor = item.strokeColor;
    } else {
      el.style.borderStyle = 'none';
      el.style.borderWidth = '0px';
      el.style.borderColor = '';
    }
  }
  // The Shape window paints borders through this too.
  C.applyShapeBorder = function applyShapeBorder(el, item) {
    if (el && item) paintBorder(el, item);
  };

  function paintFill(item) {
    const el = item.shapeEl;
    const on = item.fillEnabled !== false && !isTransparent(item.fillColor);
    el.style.backgroundColor = on ? item.fillColor : 'transparent';
  }

  function frostOf(item) {
    return item.el ? item.el.querySelector(':scope > .shape-blurtangle-frost') : null;
  }

  function setRadius(item, value, wrapperToo) {
    item.shapeEl.style.borderRadius = value;
    if (wrapperToo) item.el.style.borderRadius = value;
    const frost = frostOf(item);
    if (frost) frost.style.borderRadius = value;
    const ring = item.el.querySelector(':scope > .shape-ring');
    if (ring) ring.style.borderRadius = item.el.style.borderRadius;
  }

  C.applyShapeRounding = function applyShapeRounding(item) {
    if (!item || !item.shapeEl) return;
    const kind = item.shapeType;
    if (kind === 'oval') {
      setRadius(item, '50%', true);
      return;
    }
    let value;
    if (item.roundingEnabled) value = radiusPx(item.borderRadius);
    else if (kind === 'blurtangle') value = radiusPx(num(item.borderRadius, 0) || 12);
    else value = '0px';
    setRadius(item, value, kind === 'blurtangle');
  };

  C.renderNinesliceSections = function renderNinesliceSections(shapeEl, sections, dividerShow, dividerColor) {
    if (!shapeEl) return;
    shapeEl.querySelectorAll(':scope > .ns-section-overlay, :scope > .ns-divider-line').forEach((n) => n.remove());
    const list = cleanSections(sections);
    if (!list || list.length < 2) return;
    const even = 100 / list.length;
    const lineColor = safeColor(dividerColor, '#ffffff');
    let offset = 0;
    list.forEach((sec, i) => {
      const height = sec.height > 0 ? sec.height : even;
      if (i > 0 && dividerShow) {
        const line = doc.createElement('div');
        line.className = 'ns-divider-line';
        line.style.top = `${offset}%`;
        line.style.backgroundColor = lineColor;
        shapeEl.appendChild(line);
      }
      if (!isTransparent(sec.fillColor)) {
        const o = doc.createElement('div');
        o.className = 'ns-section-overlay';
        o.style.top = `${offset}%`;
        o.style.height = `${height}%`;
        o.style.backgroundColor = sec.fillColor;
        shapeEl.appendChild(o);
      }
      offset += height;
    });
  };

  // ---------------------------------------------------------------------------------------
  // Rotation

  const isRotatable = (item) => Boolean(item && item.el && (item.type === 'shape' || item.type === 'image'));
  // Per element: whether it wears the turned class and its parts were set up for turning.
  const turnState = new WeakMap();

  // A shape's inner box and fill layer turn with the wrapper, never on their own; set once
  // per element and again whenever it goes from upright to turned or back. The wrapper turns
  // about its centre, the initial transform origin, left unwritten: inline, it would be one
  // more declaration to cascade for every turned item on every turn.
  function settleParts(item) {
    const el = item.el;
    if (item.type !== 'shape') return;
    if (item.shapeEl) setStyle(item.shapeEl, 'transform', '');
    const skin = el.querySelector(':scope > .fill-skin');
    if (skin) setStyle(skin, 'transform', '');
  }

  // Writes the turn as the wrapper's transform alone: no layout read, and on a repeated turn
  // no class change and nothing else restyled, so a large selection turned on every frame
  // costs one style write per item.
  C.applyShapeRotation = function applyShapeRotation(item) {
    if (!isRotatable(item)) return;
    const rot = normalizeShapeRotation(item.rotation);
    if (rot) item.rotation = rot;
    else delete item.rotation;
    const el = item.el;
    const on = Boolean(rot);
    const state = turnState.get(el);
    if (!state || state.on !== on) {
      el.classList.toggle(item.type === 'shape' ? 'shape-rotated' : 'item-rotated', on);
      settleParts(item);
      turnState.set(el, { on });
    }
    setStyle(el, 'transform', on ? `rotate(${rot}deg)` : '');
    if (handleShown(item)) turnHandle(item);
  };

  // The rotate handle stands upright on a turned item. It shows only on a lone selected item,
  // so a large selection turned on every frame skips it; the selection's sync turns it when it
  // shows.
  function turnHandle(item) {
    const handle = item.el.querySelector(':scope > .rotate-handle');
    const rot = normalizeShapeRotation(item.rotation);
    if (handle) setStyle(handle, 'transform', `translate(-50%, -100%) rotate(${-rot}deg)`);
  }

  function handleShown(item) {
    const selected = C.state.selectedItems;
    if (selected && selected.size > 1) return false;
    const layer = C.dom && C.dom.fileLayer;
    return item.el.classList.contains('selected') && !(layer && layer.classList.contains('multi-selection'));
  }

  C.wrap('syncSelectionBbox', (previous) => function syncSelectionBbox(...args) {
    const out = previous.apply(this, args);
    const selected = C.state.selectedItems;
    if (selected && selected.size === 1) {
      const item = selected.values().next().value;
      if (isRotatable(item)) turnHandle(item);
    }
    return out;
  });

  function setStyle(node, prop, value) {
    if (node.style[prop] !== value) node.style[prop] = value;
  }

  function locked(item) {
    const itemLock = fn('isItemLayoutLocked');
    const pageLock = fn('isLayoutLocked');
    return Boolean((itemLock && itemLock(item)) || (pageLock && pageLock()) || (item && item.layoutLocked));
  }

  function afterRotationChange() {
    ignore(() => { if (fn('refreshInfoWindow')) C.refreshInfoWindow(); });
    ignore(() => { if (fn('syncShapeSettingsFromSelection')) C.syncShapeSettingsFromSelection(); });
  }

  C.commitShapeRotationUndo = function commitShapeRotationUndo(item, startRot) {
    const from = normalizeShapeRotation(startRot);
    const to = normalizeShapeRotation(item && item.rotation);
    if (item && from !== to && !C.state.isUndoRedoing) {
      C.pushUndo({ type: 'shapeRotate', items: [{ itemId: item.id, oldRotation: from, newRotation: to }] });
      C.markDirty();
    }
    afterRotationChange();
  };

  C.bindRotateHandle = function bindRotateHandle(item, wrapper) {
    const host = wrapper || (item && item.el);
    const handle = host ? host.querySelector(':scope > .rotate-handle') : null;
    if (!handle) return;
    handle.addEventListener('pointerdown', (e) => {
      e.stopPropagation();
      e.preventDefault();
      if (e.button !== 0 || locked(item) || C.state.selectedItems.size > 1) return;
      const startRot = normalizeShapeRotation(item.rotation);
      const startX = e.clientX;
      ignore(() => { if (handle.setPointerCapture && e.pointerId !== undefined) handle.setPointerCapture(e.pointerId); });
      handle.classList.add('dragging');
      const move = (ev) => {
        item.rotation = pointerRotationDeg(startRot, startX, ev.clientX, ev.shiftKey);
        C.applyShapeRotation(item);
      };
      const finish = (ev, cancelled) => {
        doc.removeEventListener('pointermove', move);
        doc.removeEventListener('pointerup', up);
        doc.removeEventListener('pointercancel', cancel);
        ignore(() => { if (handle.releasePointerCapture && ev.pointerId !== undefined) handle.releasePointerCapture(ev.pointerId); });
        handle.classList.remove('dragging');
        if (cancelled) {
          // A cancelled turn goes back to where it started and leaves no record.
          item.rotation = startRot;
          C.applyShapeRotation(item);
          afterRotationChange();
          return;
        }
        C.commitShapeRotationUndo(item, startRot);
        if (typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
      };
      const up = (ev) => finish(ev, false);
      const cancel = (ev) => finish(ev, true);
      doc.addEventListener('pointermove', move);
      doc.addEventListener('pointerup', up);
      doc.addEventListener('pointercancel', cancel);
    });
  };

  C.getRotateStepDeg = function getRotateStepDeg() {
    const read = fn('imageSetting');
    const v = read ? Number(ignore(() => read('rotateStepDeg'))) : NaN;
    return Number.isFinite(v) && v > 0 && v <= 180 ? v : 10;
  };

  C.rotateItemByStep = function rotateItemByStep(item, direction) {
    if (!isRotatable(item) || locked(item)) return false;
    const start = normalizeShapeRotation(item.rotation);
    const next = normalizeShapeRotation(start + (Number(direction) < 0 ? -1 : 1) * C.getRotateStepDeg());
    if (next === start) return false;
    item.rotation = next;
    C.applyShapeRotation(item);
    C.commitShapeRotationUndo(item, start);
    ignore(() => { if (C.chipTabs && typeof C.chipTabs.refresh === 'function') C.chipTabs.refresh(item); });
    return true;
  };

  C.itemRotatedAabb = function itemRotatedAabb(item) {
    if (!item) return null;
    return rotatedBounds({ x: item.x, y: item.y, w: item.w, h: item.h }, item.rotation);
  };

  C.resizeRotatedShape = function resizeRotatedShape(item, handle, dx, dy, startRect, minW, minH, event) {
    if (!isRotatable(item) || !normalizeShapeRotation(item.rotation) || !startRect || !handle) return null;
    const handler = C.itemTypes[item.type] || {};
    const lockAspect = Number(item.lockAspect || handler.lockAspect) > 0 ? Number(item.lockAspect || handler.lockAspect) : 0;
    return rotatedResize(startRect, item.rotation, String(handle), Number(dx) || 0, Number(dy) || 0, {
      min: { w: Number(minW) || 12, h: Number(minH) || 12 },
      lockAspect,
      free: Boolean((event && event.shiftKey) || handler.freeResize),
    });
  };

  // shapeRotate: each listed shape or image back to (or on to) its angle.
  function replayRotation(field) {
    return (record) => {
      (record.items || []).forEach((m) => {
        const item = C.findItemById(m.itemId);
        if (!isRotatable(item)) return;
        item.rotation = normalizeShapeRotation(m[field]);
        C.applyShapeRotation(item);
      });
      afterRotationChange();
    };
  }
  C.hookTable('undoExtensions', () => ({ undo: {}, redo: {} }));
  C.registerUndoType('shapeRotate', { undo: replayRotation('oldRotation'), redo: replayRotation('newRotation') });

  // ---------------------------------------------------------------------------------------
  // Creating

  function kindOf(v) {
    return SHAPE_TYPES.indexOf(v) >= 0 ? v : 'rect';
  }

  C.createFinalizedShape = function createFinalizedShape(x, y, w, h, shapeType, strokeColor, fillColor,
    borderRadius, blurAmount, id, extra) {
    const ex = extra && typeof extra === 'object' ? extra : {};
    const kind = kindOf(shapeType);
    const stroke = strokeColor === undefined || strokeColor === null ? '#ffffff' : safeColor(strokeColor, 'transparent');
    const fill = safeColor(fillColor, 'transparent');
    const radius = clamp(num(borderRadius, kind === 'blurtangle' ? 12 : 0), 0, MAX_RADIUS);
    const blur = clamp(num(blurAmount, kind === 'blurtangle' ? 8 : 0), 0, MAX_BLUR);
    const lineWidth = clamp(num(ex.lineWidth, num(C.shapeSettings.lineWidth, 2)), 0, MAX_LINE);
    const data = {
      shapeType: kind,
      strokeColor: stroke,
      fillColor: fill,
      borderRadius: radius,
      blurAmount: blur,
      lineWidth,
      fillEnabled: typeof ex.fillEnabled === 'boolean' ? ex.fillEnabled : !isTransparent(fill),
      strokeEnabled: typeof ex.strokeEnabled === 'boolean' ? ex.strokeEnabled : !isTransparent(stroke),
      lineWidthEnabled: typeof ex.lineWidthEnabled === 'boolean' ? ex.lineWidthEnabled : true,
      roundingEnabled: typeof ex.roundingEnabled === 'boolean' ? ex.roundingEnabled : radius > 0,
      showTitle: Boolean(ex.showTitle),
      nsSections: kind === 'nineslice' ? cleanSections(ex.nsSections) : null,
      nsDividerShow: Boolean(ex.nsDividerShow),
      nsDividerColor: safeColor(ex.nsDividerColor, '#ffffff'),
    };

    const wrapper = C.createSelectableWrapper(x, y, Math.max(1, num(w, 0)), Math.max(1, num(h, 0)));
    // Transparent through .shape-wrapper: the same written inline would cost a dozen
    // declarations in the style of every shape turned on every frame.
    wrapper.classList.add('shape-wrapper', `shape-${kind}`);
    const inner = doc.createElement('div');
    inner.className = `shape-inner shape-${kind}`;
    data.shapeEl = inner;
    const probe = Object.assign({ el: wrapper }, data);
    paintBorder(inner, probe);
    if (data.fillEnabled && !isTransparent(fill)) inner.style.backgroundColor = fill;
    if (kind === 'oval') {
      // Its inner box holds nothing, so nothing to clip: a clip under a turning box would be
      // drawn again on every turn.
      wrapper.style.borderRadius = '50%';
      inner.style.borderRadius = '50%';
    } else if (kind === 'blurtangle') {
      const r = data.roundingEnabled ? radiusPx(radius) : '12px';
      wrapper.style.borderRadius = r;
      inner.style.borderRadius = r;
      const frost = doc.createElement('div');
      frost.className = 'shape-blurtangle-frost';
      frost.style.borderRadius = r;
      frost.style.backdropFilter = `blur(${blur}px)`;
      wrapper.insertBefore(frost, wrapper.firstChild);
    } else if (kind === 'nineslice') {
      inner.style.borderRadius = data.roundingEnabled ? radiusPx(radius) : '0px';
      inner.style.overflow = 'hidden';
      inner.style.position = 'absolute';
    } else {
      inner.style.borderRadius = data.roundingEnabled ? radiusPx(radius) : '0px';
    }
    wrapper.insertBefore(inner, wrapper.firstChild && wrapper.firstChild.classList
      && wrapper.firstChild.classList.contains('shape-blurtangle-frost') ? wrapper.firstChild.nextSibling : wrapper.firstChild);
    if (kind === 'nineslice' && data.nsSections && data.nsSections.length >= 2) {
      C.renderNinesliceSections(inner, data.nsSections, data.nsDividerShow, data.nsDividerColor);
    }
    // The selection ring: the wrapper's size and corners, first in its drawing order, where
    // the wrapper's own outline would be. A turn redraws an outline of the turning box itself
    // but not one of a child that does not change (see .shape-ring in the style sheet).
    const ring = doc.createElement('div');
    ring.className = 'shape-ring';
    ring.setAttribute('aria-hidden', 'true');
    ring.style.borderRadius = wrapper.style.borderRadius;
    wrapper.insertBefore(ring, wrapper.firstChild);
    const handle = doc.createElement('div');
    handle.className = 'rotate-handle';
    handle.title = 'Rotate';
    wrapper.appendChild(handle);
    C.dom.fileLayer.appendChild(wrapper);

    const item = C.registerSelectable(wrapper, 'shape', data, id);
    const rot = normalizeShapeRotation(ex.rotation);
    if (rot) item.rotation = rot;
    if (typeof ex.title === 'string' && ex.title !== '') item.title = ex.title;
    ignore(() => { if (fn('updateShapeTitleLabel')) C.updateShapeTitleLabel(item); });
    C.applyShapeRotation(item);
    C.bindRotateHandle(item, wrapper);
    wrapper.addEventListener('dblclick', (e) => {
      if (e.target && e.target.closest && e.target.closest('.rotate-handle, .resize-handle')) return;
      ignore(() => {
        if (fn('showShapeSettings')) C.showShapeSettings();
        if (fn('positionShapeSettings')) C.positionShapeSettings(wrapper);
      });
    });
    if (!C.state.isUndoRedoing) C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    C.markDirty();
    return item;
  };

  function serialize(item, entry) {
    entry.shapeType = kindOf(item.shapeType);
    entry.strokeColor = item.strokeColor || 'transparent';
    entry.fillColor = item.fillColor || 'transparent';
    entry.borderRadius = item.borderRadius || 0;
    entry.blurAmount = item.blurAmount || 0;
    entry.lineWidth = item.lineWidth === undefined ? 2 : item.lineWidth;
    entry.fillEnabled = item.fillEnabled === undefined ? true : Boolean(item.fillEnabled);
    entry.strokeEnabled = item.strokeEnabled === undefined ? true : Boolean(item.strokeEnabled);
    entry.lineWidthEnabled = item.lineWidthEnabled === undefined ? true : Boolean(item.lineWidthEnabled);
    entry.roundingEnabled = Boolean(item.roundingEnabled);
    entry.showTitle = Boolean(item.showTitle);
    const rot = normalizeShapeRotation(item.rotation);
    if (rot) entry.rotation = rot;
    if (entry.shapeType === 'nineslice') {
      entry.nsSections = item.nsSections ? JSON.parse(JSON.stringify(item.nsSections)) : null;
      entry.nsDividerShow = Boolean(item.nsDividerShow);
      entry.nsDividerColor = item.nsDividerColor || '#ffffff';
    }
  }

  function deserialize(entry) {
    const extra = {
      lineWidth: entry.lineWidth === undefined ? 2 : entry.lineWidth,
      fillEnabled: entry.fillEnabled === undefined ? true : Boolean(entry.fillEnabled),
      strokeEnabled: entry.strokeEnabled === undefined ? true : Boolean(entry.strokeEnabled),
      lineWidthEnabled: entry.lineWidthEnabled === undefined ? true : Boolean(entry.lineWidthEnabled),
      roundingEnabled: Boolean(entry.roundingEnabled),
      showTitle: Boolean(entry.showTitle),
      title: typeof entry.title === 'string' ? entry.title : undefined,
      nsSections: entry.nsSections,
      nsDividerShow: entry.nsDividerShow,
      nsDividerColor: entry.nsDividerColor,
      rotation: entry.rotation,
    };
    return C.createFinalizedShape(entry.x, entry.y, entry.w, entry.h, entry.shapeType,
      entry.strokeColor === undefined ? 'transparent' : entry.strokeColor,
      entry.fillColor, num(entry.borderRadius, 0), num(entry.blurAmount, 0), entry.id, extra);
  }

  C.registerItemType('shape', { serialize, deserialize, freeResize: true, minSize: { w: 12, h: 12 } });

  // ---------------------------------------------------------------------------------------
  // The tool, the button and the picker

  let picker = null;
  let drawing = null;

  function toolButton() {
    let btn = doc.getElementById('btn-shapes');
    if (btn) return btn;
    const bar = C.dom.toolbar;
    if (!bar) return null;
    btn = doc.createElement('button');
    btn.type = 'button';
    btn.id = 'btn-shapes';
    btn.title = 'Shapes';
    btn.setAttribute('aria-label', 'Shapes');
    btn.appendChild(C.icon('shape'));
    const after = doc.getElementById('btn-tool-text');
    if (after && after.parentNode === bar) bar.insertBefore(btn, after.nextSibling);
    else bar.appendChild(btn);
    return btn;
  }

  function kindIcon(id) {
    const i = doc.createElement('span');
    i.className = `shape-picker-icon shape-picker-icon-${id}`;
    return i;
  }

  function buildPicker() {
    if (picker) return picker;
    picker = doc.createElement('div');
    picker.id = 'shape-picker-popup';
    picker.hidden = true;
    KINDS.forEach(([id, label]) => {
      const b = doc.createElement('button');
      b.type = 'button';
      b.className = 'shape-picker-item';
      b.dataset.shape = id;
      b.appendChild(kindIcon(id));
      const t = doc.createElement('span');
      t.className = 'shape-picker-label';
      t.textContent = label;
      b.appendChild(t);
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        chooseKind(id);
      });
      picker.appendChild(b);
    });
    picker.addEventListener('pointerdown', (e) => e.stopPropagation());
    doc.body.appendChild(picker);
    return picker;
  }

  function markActiveKind() {
    if (!picker) return;
    picker.querySelectorAll('.shape-picker-item').forEach((b) => b.classList.toggle('active', b.dataset.shape === C.activeShapeType));
  }

  function showPicker() {
    const p = buildPicker();
    const btn = toolButton();
    markActiveKind();
    p.hidden = false;
    if (btn) {
      const r = btn.getBoundingClientRect();
      p.style.left = `${Math.round(r.left)}px`;
      p.style.top = `${Math.round(r.bottom + 4)}px`;
    }
  }

  function hidePicker() {
    if (picker) picker.hidden = true;
  }

  function chooseKind(id) {
    C.activeShapeType = id;
    markActiveKind();
    hidePicker();
    ignore(() => {
      if (id === 'ridudav') {
        if (fn('hideShapeSettings')) C.hideShapeSettings();
        // The Ridudav lives in an area of its own, loaded while the user draws its box.
        if (!fn('createRidudav') && C.areas) C.areas.ensure('ridudav').catch(() => {});
      } else if (fn('showShapeSettings')) C.showShapeSettings();
    });
  }

  function previewLook(el, kind) {
    const s = C.shapeSettings;
    const line = isTransparent(s.strokeColor) ? 'rgba(255,255,255,0.5)' : safeColor(s.strokeColor, '#ffffff');
    const fill = isTransparent(s.fillColor) ? '' : safeColor(s.fillColor, '');
    el.style.borderStyle = 'solid';
    el.style.borderWidth = '2px';
    el.style.borderColor = line;
    if (kind === 'ridudav') {
      el.classList.add('shape-drag-preview-ridudav');
      el.style.borderStyle = 'dashed';
      el.style.backgroundColor = 'rgba(90,96,112,0.28)';
    } else if (kind === 'oval') {
      el.style.borderRadius = '50%';
      if (fill) el.style.backgroundColor = fill;
    } else if (kind === 'blurtangle') {
      el.style.borderRadius = '12px';
      el.style.backgroundColor = fill || 'rgba(160,168,180,0.32)';
      el.style.backdropFilter = 'blur(8px)';
    } else {
      el.style.borderRadius = '0px';
      if (fill) el.style.backgroundColor = fill;
    }
  }

  function placePreview(d, p) {
    const x = Math.min(d.start.x, p.x);
    const y = Math.min(d.start.y, p.y);
    d.rect = { x, y, w: Math.abs(p.x - d.start.x), h: Math.abs(p.y - d.start.y) };
    const el = d.preview;
    el.style.left = `${x}px`;
    el.style.top = `${y}px`;
    el.style.width = `${d.rect.w}px`;
    el.style.height = `${d.rect.h}px`;
  }

  function endDrawing() {
    if (!drawing) return null;
    const d = drawing;
    drawing = null;
    d.off();
    if (d.preview.parentNode) d.preview.parentNode.removeChild(d.preview);
    return d;
  }

  function isBackground(target) {
    return BACKGROUND_KEYS.some((key) => C.dom[key] && C.dom[key] === target);
  }

  function startDrawing(e) {
    const kind = C.activeShapeType || 'rect';
    const start = C.toContentCoords(e.clientX, e.clientY);
    const preview = doc.createElement('div');
    preview.className = 'shape-drag-preview';
    preview.style.zIndex = String(C.state.topZIndex + 5);
    previewLook(preview, kind);
    (C.dom.fileLayer || C.dom.container).appendChild(preview);
    const move = (ev) => { if (drawing) placePreview(drawing, C.toContentCoords(ev.clientX, ev.clientY)); };
    const up = (ev) => {
      if (!drawing) return;
      placePreview(drawing, C.toContentCoords(ev.clientX, ev.clientY));
      const d = endDrawing();
      finishDrawing(d);
    };
    const cancel = () => endDrawing();
    doc.addEventListener('pointermove', move);
    doc.addEventListener('pointerup', up);
    doc.addEventListener('pointercancel', cancel);
    drawing = {
      kind, start, preview, rect: { x: start.x, y: start.y, w: 0, h: 0 },
      off() {
        doc.removeEventListener('pointermove', move);
        doc.removeEventListener('pointerup', up);
        doc.removeEventListener('pointercancel', cancel);
      },
    };
  }

  function finishDrawing(d) {
    const r = d.rect;
    if (r.w < MIN_DRAW || r.h < MIN_DRAW) return null;
    let item = null;
    if (d.kind === 'ridudav') {
      const make = fn('createRidudav');
      if (!make) {
        C.showToast('Ridudav tool is not loaded', { type: 'error' });
        return null;
      }
      item = make(r.x, r.y, r.w, r.h);
    } else {
      const s = C.shapeSettings;
      item = C.createFinalizedShape(r.x, r.y, r.w, r.h, d.kind, s.strokeColor, s.fillColor);
    }
    if (!item) return null;
    C.deselectAll();
    C.selectItem(item, false);
    ignore(() => { if (fn('refreshInfoWindow')) C.refreshInfoWindow(); });
    let settingsEl = null;
    if (item.type === 'shape') {
      ignore(() => {
        if (fn('showShapeSettings')) C.showShapeSettings();
        if (fn('positionShapeSettings')) C.positionShapeSettings(item.el);
        settingsEl = fn('getShapeSettingsEl') ? C.getShapeSettingsEl() : null;
      });
    }
    ignore(() => {
      if (!fn('positionLiveInfoNear') || !item.el) return;
      const occupied = settingsEl && !settingsEl.hidden ? [settingsEl] : [];
      C.positionLiveInfoNear(item.el, { occupied });
    });
    return item;
  }

  function wireTool() {
    const btn = toolButton();
    C.registerCustomTool('shapes', {
      canvasClass: 'shapes-mode',
      containerClass: 'shapes-mode',
      onActivate() {
        if (btn) btn.classList.add('active');
        ignore(() => { if (C.activeShapeType !== 'ridudav' && fn('showShapeSettings')) C.showShapeSettings(); });
      },
      onDeactivate() {
        if (btn) btn.classList.remove('active');
        hidePicker();
        ignore(() => { if (fn('hideShapeSettings')) C.hideShapeSettings(); });
        endDrawing();
      },
    });
    if (btn) {
      btn.addEventListener('click', (e) => {
        e.stopPropagation();
        if (C.state.currentTool === 'shapes') {
          if (picker && !picker.hidden) hidePicker();
          else showPicker();
          return;
        }
        C.setTool('shapes');
        showPicker();
      });
    }
    doc.addEventListener('click', (e) => {
      if (!picker || picker.hidden) return;
      if (picker.contains(e.target) || (btn && btn.contains(e.target))) return;
      hidePicker();
    });
    doc.addEventListener('pointerdown', (e) => {
      if (!picker || picker.hidden) return;
      if (picker.contains(e.target) || (btn && btn.contains(e.target))) return;
      hidePicker();
    }, true);
    const scroll = C.dom.canvasScroll || C.dom.container;
    if (scroll) {
      scroll.addEventListener('pointerdown', (e) => {
        if (C.state.currentTool !== 'shapes' || e.button !== 0 || drawing) return;
        if (C.pageInputBlocked() || C.state.spaceHeld || !isBackground(e.target)) return;
        e.preventDefault();
        startDrawing(e);
      });
    }
  }

  wireTool();

  C._shapes = {
    normalizeShapeRotation, pointerRotationDeg, rotatedBounds, rotatedResize, safeColor, cleanSections,
    KINDS, showPicker, hidePicker, chooseKind, finishDrawing,
  };
})(window.Vantrel, window);
