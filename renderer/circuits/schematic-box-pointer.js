/*
 * Pointer and keys of the schematic box: registers C.schematicBoxModules.pointer (the pointer
 * handlers of the tools Select, Wire, Label, Probe and part placement, panning and wheel zoom,
 * the keys R, F, Delete, Enter and Escape, and the in-box form of text fields, openEditor and
 * closeEditor). A gesture's edits go through the edits module. Needs C.schematicTools and the
 * box's core, rules, draw and edits modules, looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const M = () => C.schematicBoxModules;
  const doc = global.document;
  const PIN_SNAP = 6;
  const T = () => C.schematicTools;
  const clone = (v) => JSON.parse(JSON.stringify(v));

  function scenePoint(rt, e) {
    const ctm = typeof rt.svg.getScreenCTM === 'function' ? rt.svg.getScreenCTM() : null;
    if (ctm && typeof rt.svg.createSVGPoint === 'function') {
      const p = rt.svg.createSVGPoint();
      p.x = e.clientX;
      p.y = e.clientY;
      const q = p.matrixTransform(ctm.inverse());
      return { x: q.x, y: q.y };
    }
    const r = rt.svg.getBoundingClientRect();
    return { x: rt.view.x + (e.clientX - r.left) / rt.view.scale, y: rt.view.y + (e.clientY - r.top) / rt.view.scale };
  }

  function nearestPin(scene, p, radius) {
    let best = null;
    scene.components.forEach((c) => {
      T().componentPinsWorld(c).forEach((q) => {
        const d = Math.hypot(q.x - p.x, q.y - p.y);
        if (d <= radius && (!best || d < best.d)) best = { d, x: q.x, y: q.y, anchor: { componentId: c.id, pinName: q.name } };
      });
    });
    return best;
  }

  function nearestWire(scene, p, radius) {
    let best = null;
    scene.wires.forEach((w) => {
      for (let i = 1; i < w.vertices.length; i += 1) {
        const a = w.vertices[i - 1];
        const b = w.vertices[i];
        const dx = b.x - a.x;
        const dy = b.y - a.y;
        const len2 = dx * dx + dy * dy || 1;
        const t = Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2));
        const d = Math.hypot(a.x + t * dx - p.x, a.y + t * dy - p.y);
        if (d <= radius && (!best || d < best.d)) best = { d, wire: w };
      }
    });
    return best;
  }

  const snapPt = (p) => {
    const { GRID } = M().rules;
    return { x: Math.round(p.x / GRID) * GRID, y: Math.round(p.y / GRID) * GRID };
  };

  function hitId(e, attr) {
    const el = e.target && e.target.closest ? e.target.closest(`[${attr}]`) : null;
    return el ? el.getAttribute(attr) : null;
  }

  function finishWire(item, rt) {
    const pts = rt.draft || [];
    rt.draft = null;
    rt.hover = null;
    if (pts.length >= 2) M().edits.addWire(item, pts);
    else M().draw.render(item);
  }

  function onPointerDown(item, rt, e) {
    if (e.button === 1 || (e.button === 0 && rt.tool === 'select' && !hitId(e, 'data-component-id')
      && !hitId(e, 'data-wire-id') && !hitId(e, 'data-label-id'))) {
      rt.selection = null;
      rt.pan = { x: e.clientX, y: e.clientY, vx: rt.view.x, vy: rt.view.y };
      M().draw.render(item);
      return;
    }
    if (e.button !== 0) return;
    rt.focus.focus({ preventScroll: true });
    // A second press close in time and place is a double-click (the layer is redrawn under
    // the pointer, so the browser's own dblclick has no target left).
    const now = Date.now();
    const last = rt.lastDown;
    const double = Boolean(last && now - last.t < 450 && Math.abs(e.clientX - last.x) < 5 && Math.abs(e.clientY - last.y) < 5);
    rt.lastDown = double ? null : { t: now, x: e.clientX, y: e.clientY };
    if (double && rt.tool === 'select' && hitId(e, 'data-component-id')) {
      onDoubleClick(item, rt, e);
      return;
    }
    const scene = M().core.sceneOf(item);
    const p = scenePoint(rt, e);
    const tool = rt.tool;
    if (tool === 'select') {
      const id = hitId(e, 'data-component-id') || hitId(e, 'data-wire-id') || hitId(e, 'data-label-id');
      rt.selection = id;
      const c = scene.components.find((x) => x.id === id);
      if (c) rt.drag = { id, start: p, x: c.x, y: c.y, before: { scene: clone(scene), probes: clone(item.state.probes || []) } };
      M().draw.render(item);
    } else if (tool === 'wire') {
      const pin = nearestPin(scene, p, PIN_SNAP);
      const at = pin ? { x: pin.x, y: pin.y, anchor: pin.anchor } : Object.assign(snapPt(p), { anchor: null });
      if (!rt.draft) rt.draft = [at];
      else {
        const last = rt.draft[rt.draft.length - 1];
        if (last.x !== at.x || last.y !== at.y) rt.draft.push(at);
        if (pin || double) {
          finishWire(item, rt);
          return;
        }
      }
      M().draw.render(item);
    } else if (tool === 'label') {
      const pin = nearestPin(scene, p, PIN_SNAP);
      const wire = pin ? null : nearestWire(scene, p, PIN_SNAP);
      openEditor(item, rt, e, [['Label', '']], ([text]) => {
        if (pin) M().edits.addLabel(item, 'pin', text, pin.anchor);
        else if (wire) {
          const w = wire.wire;
          const lens = [];
          let total = 0;
          for (let i = 1; i < w.vertices.length; i += 1) {
            const l = Math.hypot(w.vertices[i].x - w.vertices[i - 1].x, w.vertices[i].y - w.vertices[i - 1].y);
            lens.push(total);
            total += l;
          }
          let t = 0.5;
          if (total > 0) {
            let best = Infinity;
            for (let i = 1; i < w.vertices.length; i += 1) {
              const a = w.vertices[i - 1];
              const b = w.vertices[i];
              const l = Math.hypot(b.x - a.x, b.y - a.y) || 1;
              const u = Math.max(0, Math.min(1, ((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / (l * l)));
              const d = Math.hypot(a.x + u * (b.x - a.x) - p.x, a.y + u * (b.y - a.y) - p.y);
              if (d < best) {
                best = d;
                t = (lens[i - 1] + u * l) / total;
              }
            }
          }
          M().edits.addLabel(item, 'wire', text, { wireId: w.id, t01: t });
        } else {
          const s = snapPt(p);
          M().edits.addLabel(item, 'floating', text, null, { x: s.x, y: s.y });
        }
      });
    } else if (tool === 'probe') {
      const pin = nearestPin(scene, p, PIN_SNAP);
      if (pin) M().edits.addProbe(item, { kind: 'pin', componentId: pin.anchor.componentId, pinName: pin.anchor.pinName });
      else {
        const wire = nearestWire(scene, p, PIN_SNAP);
        if (wire) {
          const nets = T().computeNets(scene, { crossSheet: Boolean(item.state.netsCrossSheet) });
          const netId = nets.netByWireId[wire.wire.id];
          if (netId) M().edits.addProbe(item, { kind: 'net', netId });
        }
      }
    } else if (T().COMPONENT_KINDS.indexOf(tool) >= 0) {
      const c = M().edits.placeComponent(item, tool, p.x, p.y);
      if (c) rt.selection = c.id;
      M().draw.render(item);
    }
  }

  function onPointerMove(item, rt, e) {
    if (rt.pan) {
      rt.view.x = rt.pan.vx - (e.clientX - rt.pan.x) / rt.view.scale;
      rt.view.y = rt.pan.vy - (e.clientY - rt.pan.y) / rt.view.scale;
      M().draw.render(item);
      return;
    }
    const p = scenePoint(rt, e);
    if (rt.drag) {
      const scene = M().core.sceneOf(item);
      const c = scene.components.find((x) => x.id === rt.drag.id);
      if (!c) return;
      const { GRID } = M().rules;
      const nx = Math.round((rt.drag.x + p.x - rt.drag.start.x) / GRID) * GRID;
      const ny = Math.round((rt.drag.y + p.y - rt.drag.start.y) / GRID) * GRID;
      if (nx !== c.x || ny !== c.y) {
        c.x = nx;
        c.y = ny;
        M().edits.followPins(scene);
        rt.drag.moved = true;
        M().draw.render(item);
      }
    } else if (rt.draft) {
      const pin = nearestPin(M().core.sceneOf(item), p, PIN_SNAP);
      rt.hover = pin ? { x: pin.x, y: pin.y } : snapPt(p);
      M().draw.render(item);
    }
  }

  function onPointerUp(item, rt) {
    rt.pan = null;
    const drag = rt.drag;
    rt.drag = null;
    if (drag && drag.moved) {
      const after = { scene: clone(M().core.sceneOf(item)), probes: clone(item.state.probes || []) };
      if (typeof C.pushUndo === 'function') {
        C.pushUndo({ type: 'schematicSceneEdit', itemId: item.id, before: drag.before, after, componentId: drag.id });
      }
      M().core.markDirty();
    }
  }

  function onKeyDown(item, rt, e) {
    if (rt.editor) return;
    const key = e.key;
    const sel = rt.selection;
    const isComp = sel && M().core.sceneOf(item).components.some((c) => c.id === sel);
    if (key === 'Escape' && (rt.draft || rt.tool !== 'select')) {
      rt.draft = null;
      rt.tool = 'select';
      M().draw.render(item);
    } else if (key === 'Enter' && rt.draft) finishWire(item, rt);
    else if ((key === 'r' || key === 'R') && !e.ctrlKey && !e.metaKey && isComp) M().edits.editComponent(item, sel, { rotate: 90 });
    else if ((key === 'f' || key === 'F') && !e.ctrlKey && !e.metaKey && isComp) M().edits.editComponent(item, sel, { flip: true });
    else if ((key === 'Delete' || key === 'Backspace') && sel) {
      M().edits.deleteIds(item, [sel]);
      rt.selection = null;
    } else return;
    e.preventDefault();
    e.stopPropagation();
  }

  function onWheel(item, rt, e) {
    e.preventDefault();
    const p = scenePoint(rt, e);
    const f = e.deltaY < 0 ? 1.15 : 1 / 1.15;
    const scale = Math.max(0.1, Math.min(20, rt.view.scale * f));
    rt.view.x = p.x - (p.x - rt.view.x) * (rt.view.scale / scale);
    rt.view.y = p.y - (p.y - rt.view.y) * (rt.view.scale / scale);
    rt.view.scale = scale;
    M().draw.render(item);
  }

  // An in-box form of text fields; Enter applies, Escape or a click away cancels.
  function openEditor(item, rt, e, fields, apply) {
    closeEditor(rt);
    const form = doc.createElement('form');
    form.className = 'sch-editor';
    const r = rt.host.getBoundingClientRect();
    const zoom = r.width && rt.host.offsetWidth ? r.width / rt.host.offsetWidth : 1;
    form.style.left = `${Math.max(0, (e.clientX - r.left) / zoom)}px`;
    form.style.top = `${Math.max(0, (e.clientY - r.top) / zoom)}px`;
    const inputs = fields.map(([label, value]) => {
      const l = doc.createElement('label');
      l.textContent = label;
      const input = doc.createElement('input');
      input.type = 'text';
      input.value = value == null ? '' : String(value);
      input.dataset.field = label.toLowerCase();
      l.appendChild(input);
      form.appendChild(l);
      return input;
    });
    const submit = () => {
      const values = inputs.map((i) => i.value);
      closeEditor(rt);
      apply(values);
      rt.focus.focus({ preventScroll: true });
    };
    form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      submit();
    });
    // Enter applies from any field (a form of several fields has no implicit submission).
    form.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        ev.stopPropagation();
        submit();
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
        closeEditor(rt);
        rt.focus.focus({ preventScroll: true });
      }
    });
    rt.host.appendChild(form);
    rt.editor = form;
    // Focus after the press that opened it has settled, so it stays in the field.
    const field = inputs[inputs.length - 1];
    field.focus();
    field.select();
    global.setTimeout(() => {
      if (rt.editor !== form) return;
      field.focus();
      field.select();
    }, 0);
  }

  function closeEditor(rt) {
    if (rt.editor) rt.editor.remove();
    rt.editor = null;
  }

  function onDoubleClick(item, rt, e) {
    if (rt.tool !== 'select') return;
    const id = hitId(e, 'data-component-id');
    const c = id ? M().core.sceneOf(item).components.find((x) => x.id === id) : null;
    if (!c) return;
    e.preventDefault();
    openEditor(item, rt, e, [['Designator', c.refdes], ['Value', c.value]], ([refdes, value]) => {
      M().edits.editComponent(item, c.id, { refdes, value });
    });
  }

  const modules = C.schematicBoxModules || (C.schematicBoxModules = {});
  if (modules.pointer) throw new Error('C.schematicBoxModules.pointer is already registered');
  modules.pointer = { onPointerDown, onPointerMove, onPointerUp, onKeyDown, onWheel, closeEditor };
})(window.Vantrel, window);
