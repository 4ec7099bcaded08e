/*
 * Pointer gestures and keys of the Vedaved graph editor: registers C.vedavedGraphModules.events,
 * whose attach(ed) listens on the editor and its window: a press on a card picks and drags the
 * selection, on a socket draws a wire, on a group header moves (or, selected, renames) the
 * group, on empty ground pans or draws a marquee; Space held pans, the wheel zooms. Only an
 * engaged editor takes them. Rete's own drag and zoom are off because they measure the pointer
 * without the page zoom, so every screen offset here is divided by C.state.zoom.
 * Needs C.vedavedSelection (as ed.sel), C.vedavedGraphWires (as ed.wires) and the editor's other
 * modules; uses C.vedavedCategoryStyle and C.showToast at the moment of use.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel;
  const TAG = '[vedaved-graph]';
  const pageZoom = () => {
    const z = C.state && C.state.zoom;
    return typeof z === 'number' && z > 0 ? z : 1;
  };
  const typingIn = (t) => t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable);

  function toast(text) {
    if (typeof C.showToast === 'function') C.showToast(text, { type: 'warning' });
  }

  function local(ed, e) {
    const r = ed.container.getBoundingClientRect();
    const z = pageZoom();
    return { x: (e.clientX - r.left) / z, y: (e.clientY - r.top) / z };
  }

  function toContent(ed, p) {
    const t = ed.area.area.transform;
    return { x: (p.x - t.x) / t.k, y: (p.y - t.y) / t.k };
  }

  function onCardPointerDown(ed, e, id) {
    if (!ed.engaged() || e.button !== 0 || ed.spaceHeld) return;
    const socket = e.target.closest('.cg-socket');
    e.stopPropagation();
    if (socket) {
      startWire(ed, e, socket);
      return;
    }
    if (e.target.closest('.cg-node-controls')) return;
    const accumulate = ed.sel.isAccumulateEvent(e);
    const was = ed.selected.indexOf(id) >= 0;
    ed.setSelection(ed.sel.nextFromNodePick(ed.selected, id, { accumulate }));
    const start = local(ed, e);
    const origin = new Map(ed.selected.map((s) => [s, ed.posOf(s)]));
    ed.gesture = { kind: 'drag', id, start, origin, moved: false, toggle: was && accumulate };
    e.preventDefault();
  }

  function onGroupPointerDown(ed, e, g) {
    if (!ed.engaged() || e.button !== 0 || ed.spaceHeld) return;
    if (e.target.closest('.cg-socket')) {
      e.stopPropagation();
      startWire(ed, e, e.target.closest('.cg-socket'));
      return;
    }
    if (!g.collapsed && !e.target.closest('.cg-group-header')) return;
    e.stopPropagation();
    e.preventDefault();
    const wasSelected = ed.selectedGroupId === g.id;
    if (!wasSelected) ed.selectGroup(g.id);
    const origin = new Map(g.memberIds.map((m) => [m, ed.posOf(m)]));
    ed.gesture = { kind: 'group', g, start: local(ed, e), origin, gx: g.x, gy: g.y, moved: false, rename: wasSelected && !g.collapsed && e.target.closest('.cg-group-title') };
  }

  function startWire(ed, e, socket) {
    e.preventDefault();
    const from = ed.socketCentre(socket);
    ed.svg.appendChild(ed.preview);
    ed.gesture = { kind: 'wire', socket, from };
    ed.preview.setAttribute('d', ed.wires.wirePath(from, from));
  }

  function endOf(ed, s) {
    const inst = ed.instances.get(s.dataset.nodeId);
    return {
      nodeId: s.dataset.nodeId, side: s.dataset.side, port: s.dataset.port,
      portType: s.dataset.portType,
      phone: Boolean(inst && C.vedavedCategoryStyle.normalizeCategory(inst.manifest.category) === 'phone-dsp'),
    };
  }

  function socketAt(ed, e) {
    const hit = typeof ed.doc.elementFromPoint === 'function' ? ed.doc.elementFromPoint(e.clientX, e.clientY) : null;
    const direct = hit && hit.closest ? hit.closest('.cg-socket') : null;
    if (direct && direct.offsetParent !== null) return direct;
    const z = pageZoom();
    const candidates = Array.from(ed.container.querySelectorAll('.cg-socket')).filter((s) => s.offsetParent !== null).map((s) => {
      const r = s.getBoundingClientRect();
      return { x: (r.left + r.width / 2) / z, y: (r.top + r.height / 2) / z, r: r.width / 2 / z, s };
    });
    const best = ed.wires.nearestSocket(candidates, e.clientX / z, e.clientY / z);
    return best ? best.s : null;
  }

  function finishWire(ed, e) {
    ed.preview.remove();
    const target = socketAt(ed, e);
    if (!target || target === ed.gesture.socket) return;
    const ends = ed.wires.orientEnds(endOf(ed, ed.gesture.socket), endOf(ed, target));
    if (!ends || ends.source.nodeId === ends.target.nodeId) return;
    const refusal = ed.wires.connectRefusal(ends.source, ends.target);
    if (refusal) {
      toast(refusal);
      return;
    }
    ed.addConnection(ends.source.nodeId, ends.source.port, ends.target.nodeId, ends.target.port)
      .then((c) => { if (c) ed.scheduleChange(); })
      .catch((err) => console.warn(`${TAG} could not wire`, err));
  }

  function onPointerDown(ed, e) {
    if (!ed.engaged() || ed.destroyed) return;
    if (e.target.closest('.cg-align-strip, .cg-minimap')) return;
    if (ed.sel.isPanPointer(e, ed.spaceHeld)) {
      e.preventDefault();
      e.stopPropagation();
      const t = ed.area.area.transform;
      ed.gesture = { kind: 'pan', start: local(ed, e), x: t.x, y: t.y };
      ed.container.classList.add('cg-grabbing');
      return;
    }
    if (!ed.sel.isMarqueePointer(e, ed.spaceHeld)) return;
    if (e.target.closest('.cg-node, .cg-group, .cg-socket')) return;
    e.preventDefault();
    ed.gesture = { kind: 'marquee', start: local(ed, e), accumulate: ed.sel.isAccumulateEvent(e) };
    if (ed.selectedGroupId) {
      ed.selectedGroupId = null;
      ed.groups.forEach((g) => ed.renderGroup(g));
    }
  }

  function onPointerMove(ed, e) {
    const { gesture } = ed;
    if (!gesture) return;
    const p = local(ed, e);
    // A wire follows the pointer from its socket; it has no start point to measure from.
    if (gesture.kind === 'wire') {
      ed.preview.setAttribute('d', ed.wires.wirePath(gesture.from, toContent(ed, p)));
      return;
    }
    const dx = p.x - gesture.start.x;
    const dy = p.y - gesture.start.y;
    const k = ed.area.area.transform.k;
    if (gesture.kind === 'pan') {
      ed.area.area.transform.x = gesture.x + dx;
      ed.area.area.transform.y = gesture.y + dy;
      ed.area.area.update();
      ed.syncMinimap();
    } else if (gesture.kind === 'drag' || gesture.kind === 'group') {
      if (Math.abs(dx) + Math.abs(dy) > 0) gesture.moved = true;
      const ids = Array.from(gesture.origin.keys());
      // Measured before the first step writes anything; the steps only write.
      if (!gesture.ends) {
        gesture.ends = ed.wireEndsOf(ids);
        gesture.sizes = new Map();
        for (const id of ids) {
          const g = ed.groupOf.get(id);
          if (g) g.memberIds.forEach((m) => gesture.sizes.set(m, ed.sizeOf(m)));
        }
      }
      for (const [id, o] of gesture.origin) ed.moveTo(id, o.x + dx / k, o.y + dy / k, true);
      if (gesture.kind === 'group') {
        gesture.g.x = gesture.gx + dx / k;
        gesture.g.y = gesture.gy + dy / k;
        ed.renderGroup(gesture.g, true);
      } else {
        ed.refitGroupsOf(ids, gesture.sizes);
      }
      ed.shiftWires(gesture.ends, dx / k, dy / k);
    } else if (gesture.kind === 'marquee') {
      Object.assign(ed.marquee.style, {
        display: '', left: `${Math.min(p.x, gesture.start.x)}px`, top: `${Math.min(p.y, gesture.start.y)}px`,
        width: `${Math.abs(dx)}px`, height: `${Math.abs(dy)}px`,
      });
    }
  }

  function onPointerUp(ed, e) {
    const g0 = ed.gesture;
    if (!g0) return;
    ed.gesture = null;
    ed.container.classList.remove('cg-grabbing');
    if (g0.kind === 'wire') {
      ed.gesture = g0;
      finishWire(ed, e);
      ed.gesture = null;
    } else if (g0.kind === 'marquee') {
      ed.marquee.style.display = 'none';
      const p = local(ed, e);
      const w = p.x - g0.start.x;
      const h = p.y - g0.start.y;
      const a = toContent(ed, g0.start);
      const b = toContent(ed, p);
      const hits = ed.sel.marqueeHitIds(Array.from(ed.instances.keys()).map((id) => ed.boxOf(id)), { x: a.x, y: a.y, w: b.x - a.x, h: b.y - a.y });
      ed.setSelection(ed.sel.nextFromMarquee(ed.selected, hits, { accumulate: g0.accumulate, tiny: ed.sel.isTinyMarquee(w, h) }));
    } else if (g0.kind === 'drag') {
      if (!g0.moved && g0.toggle) ed.setSelection(ed.sel.toggleIds(ed.selected, [g0.id]));
      if (g0.moved) commitMove(ed, g0.origin);
    } else if (g0.kind === 'group') {
      if (g0.moved) {
        ed.renderGroup(g0.g);
        commitMove(ed, g0.origin);
      }
      else if (g0.rename) ed.startRename(g0.g);
    } else if (g0.kind === 'pan') {
      ed.scheduleChange();
    }
  }

  // A finished drag changes the graph without an undo step, as wiring and adding do.
  function commitMove(ed, origin) {
    for (const id of origin.keys()) {
      const p = ed.posOf(id);
      ed.moveTo(id, p.x, p.y);
    }
    ed.refitGroupsOf(Array.from(origin.keys()));
    ed.drawWiresOf(Array.from(origin.keys()));
    ed.scheduleChange();
  }

  function onKey(ed, e) {
    if (e.code !== 'Space' || typingIn(e.target)) return;
    ed.spaceHeld = e.type === 'keydown';
    ed.container.classList.toggle('cg-grab', ed.spaceHeld && ed.engaged());
  }

  // What the other modules and the editor's members call: ed.name(...) runs name(ed, ...).
  function attach(ed) {
    C.vedavedGraphModules.setup.expose(ed, {
      local, onCardPointerDown, onGroupPointerDown,
    });
    ed.spaceHeld = false;
    ed.gesture = null;
    ed.on(ed.container, 'pointerdown', (e) => onPointerDown(ed, e));
    ed.on(ed.win, 'pointermove', (e) => onPointerMove(ed, e));
    ed.on(ed.win, 'pointerup', (e) => onPointerUp(ed, e));
    ed.on(ed.container, 'wheel', (e) => ed.onWheel(e));
    ed.on(ed.win, 'keydown', (e) => onKey(ed, e));
    ed.on(ed.win, 'keyup', (e) => onKey(ed, e));
    if (typeof ed.win.ResizeObserver === 'function') {
      const ro = new ed.win.ResizeObserver(() => ed.resizeArea());
      ro.observe(ed.container);
      ed.cleanups.push(() => ro.disconnect());
    }
  }

  const modules = C.vedavedGraphModules || (C.vedavedGraphModules = {});
  if (modules.events) throw new Error('C.vedavedGraphModules.events is already registered');
  modules.events = { attach };
})(window);
