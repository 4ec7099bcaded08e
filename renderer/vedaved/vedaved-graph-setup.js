/*
 * Set-up of the Vedaved graph editor: registers C.vedavedGraphModules.setup. createEditor
 * makes the editor's shared record `ed`: the Rete NodeEditor and AreaPlugin (their own drag and
 * zoom handlers off), the DOM layers over the area (group frames, the wires' SVG, the wire
 * preview, the marquee, the align strip and the minimap) and the state the other modules read
 * and write. expose(ed, fns) gives the record a module's members, bound to it, refusing a name
 * taken twice. attach(ed) adds the change notice (scheduleChange), node places and boxes,
 * engaged, runUserEdit and destroy.
 * Needs C.vedavedGraphCards, C.vedavedGraphWires, C.vedavedGraphGroups, C.vedavedSelection and
 * C.vedavedMinimap when an editor is made; uses C.isDuzurIzuEngaged at the moment of use.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel;
  const TAG = '[vedaved-graph]';
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const CARD_W = 160;
  const CARD_H = 80;

  // Binds each function to the editor as ed[name]; a name taken twice is refused.
  function expose(ed, fns) {
    Object.keys(fns).forEach((name) => {
      if (name in ed) throw new Error(`${TAG} editor member ${name} is already defined`);
      ed[name] = fns[name].bind(null, ed);
    });
  }

  function createEditor(lib, container, opts) {
    const doc = container.ownerDocument;
    const win = doc.defaultView || global;
    const cards = C.vedavedGraphCards;
    const wires = C.vedavedGraphWires;
    const geo = C.vedavedGraphGroups;
    const sel = C.vedavedSelection;

    const editor = new lib.NodeEditor();
    const area = new lib.AreaPlugin(container);
    editor.use(area);
    area.area.setDragHandler(null);
    area.area.setZoomHandler(null);
    const holder = area.area.content.holder;

    const el = (tag, cls, text) => {
      const e = doc.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined) e.textContent = String(text);
      return e;
    };
    const groupLayer = holder.insertBefore(el('div', 'cg-group-layer'), holder.firstChild);
    const svg = doc.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'cg-wires');
    holder.insertBefore(svg, groupLayer.nextSibling);
    const preview = doc.createElementNS(SVG_NS, 'path');
    preview.setAttribute('class', 'cg-wire-preview');
    const marquee = container.appendChild(el('div', 'cg-marquee'));
    marquee.style.display = 'none';
    const alignStrip = container.appendChild(el('div', 'cg-align-strip'));
    alignStrip.style.display = 'none';
    const minimap = container.appendChild(el('canvas', 'cg-minimap'));
    minimap.width = C.vedavedMinimap.MAP_W;
    minimap.height = C.vedavedMinimap.MAP_H;
    minimap.style.display = 'none';

    return {
      lib, container, opts, doc, win, cards, wires, geo, sel, editor, area, holder,
      el, groupLayer, svg, preview, marquee, alignStrip, minimap,
      instances: new Map(),
      views: new Map(),
      conns: new Map(),
      groups: [],
      groupOf: new Map(),
      keptNodes: [],
      keptEdges: [],
      selected: [],
      selectedGroupId: null,
      tunableSink: null,
      editSink: null,
      listeners: new Set(),
      changeTimer: null,
      // True while a load adds wires that it draws all at once when done.
      wiresHeld: false,
      minimapWanted: false,
      destroyed: false,
      cleanups: [],
    };
  }

  function on(ed, target, type, fn, capture) {
    target.addEventListener(type, fn, capture);
    ed.cleanups.push(() => target.removeEventListener(type, fn, capture));
  }

  function scheduleChange(ed) {
    if (ed.changeTimer !== null || ed.destroyed) return;
    ed.changeTimer = ed.win.setTimeout(() => {
      ed.changeTimer = null;
      if (ed.destroyed) return;
      const spec = ed.getSpec();
      for (const fn of Array.from(ed.listeners)) {
        try { fn(spec); } catch (err) { console.error(`${TAG} spec listener failed`, err); }
      }
      ed.syncMinimap();
    }, 0);
  }

  function posOf(ed, id) {
    const v = ed.area.nodeViews.get(id);
    return v ? { x: v.position.x, y: v.position.y } : { x: 0, y: 0 };
  }

  function sizeOf(ed, id) {
    const v = ed.area.nodeViews.get(id);
    const e = v && v.element;
    return { w: (e && e.offsetWidth) || CARD_W, h: (e && e.offsetHeight) || CARD_H };
  }

  function isHidden(ed, id) {
    const g = ed.groupOf.get(id);
    return Boolean(g && g.collapsed);
  }

  function boxOf(ed, id, sizes) {
    const p = posOf(ed, id);
    const s = (sizes && sizes.get(id)) || sizeOf(ed, id);
    return { id, x: p.x, y: p.y, w: s.w, h: s.h, skip: isHidden(ed, id) };
  }

  // live: a step of a pointer drag, which redraws its own wires; the area hears of the move
  // once, when the drag ends (its events cost more than the move itself on large selections).
  function moveTo(ed, id, x, y, live) {
    const v = ed.area.nodeViews.get(id);
    if (!v) return;
    // The view moves at once so wires and frames read the new place in the same frame.
    v.position = { x, y };
    v.element.style.transform = `translate(${x}px, ${y}px)`;
    if (!live) ed.area.translate(id, { x, y }).catch((err) => console.warn(`${TAG} translate`, err));
  }

  function runUserEdit(ed, mutator) {
    if (typeof ed.editSink === 'function') return Promise.resolve(ed.editSink(mutator));
    return Promise.resolve().then(() => mutator());
  }

  function engaged(ed) {
    if (typeof C.isDuzurIzuEngaged !== 'function') return false;
    return Boolean(C.isDuzurIzuEngaged(ed.opts.wrapperEl || ed.container));
  }

  function destroy(ed) {
    if (ed.destroyed) return;
    ed.destroyed = true;
    if (ed.changeTimer !== null) ed.win.clearTimeout(ed.changeTimer);
    ed.cleanups.forEach((fn) => fn());
    ed.listeners.clear();
    ed.instances.clear();
    ed.views.clear();
    ed.conns.clear();
    ed.groups = [];
    ed.groupOf.clear();
    try { ed.area.destroy(); } catch (err) { console.warn(`${TAG} area teardown`, err); }
    [ed.marquee, ed.alignStrip, ed.minimap, ed.svg, ed.groupLayer].forEach((x) => x.remove());
  }

  // What the other modules and the editor's members call: ed.name(...) runs name(ed, ...).
  function attach(ed) {
    expose(ed, {
      on, scheduleChange, posOf, sizeOf, isHidden, boxOf, moveTo, runUserEdit, engaged, destroy,
    });
  }

  const modules = C.vedavedGraphModules || (C.vedavedGraphModules = {});
  if (modules.setup) throw new Error('C.vedavedGraphModules.setup is already registered');
  modules.setup = { createEditor, expose, attach };
})(window);
