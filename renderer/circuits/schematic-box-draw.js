/*
 * Drawing of the schematic box: registers C.schematicBoxModules.draw (svg, svgText and render,
 * which redraws the paper, title block, wires, junctions, parts, labels, probes, the wire being
 * drawn and the simulation read-outs, marks the active tool and refreshes the inspector).
 * Needs C.schematicTools and the box's core, rules, results and inspector modules, looked up at
 * the moment of use.
 */
(function (C, global) {
  'use strict';

  const M = () => C.schematicBoxModules;
  const doc = global.document;
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const T = () => C.schematicTools;
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);

  function svg(tag, attrs, parent) {
    const el = doc.createElementNS(SVG_NS, tag);
    Object.keys(attrs || {}).forEach((k) => el.setAttribute(k, String(attrs[k])));
    if (parent) parent.appendChild(el);
    return el;
  }

  function svgText(parent, x, y, text, attrs) {
    const t = svg('text', Object.assign({ x, y }, attrs || {}), parent);
    t.textContent = text;
    return t;
  }

  // A simple body per kind, drawn in local units.
  function drawBody(g, kind) {
    const line = (pts) => svg('polyline', { points: pts.map((p) => p.join(',')).join(' '), class: 'sch-stroke' }, g);
    switch (kind) {
      case 'resistor':
      case 'potentiometer':
        svg('rect', { x: -12, y: -4, width: 24, height: 8, class: 'sch-stroke' }, g);
        line([[-20, 0], [-12, 0]]);
        line([[12, 0], [20, 0]]);
        if (kind === 'potentiometer') line([[0, 20], [0, 6], [-3, 9], [0, 6], [3, 9]]);
        break;
      case 'capacitor':
        line([[-20, 0], [-3, 0]]); line([[3, 0], [20, 0]]); line([[-3, -8], [-3, 8]]); line([[3, -8], [3, 8]]);
        break;
      case 'battery':
        line([[-20, 0], [-3, 0]]); line([[3, 0], [20, 0]]); line([[-3, -10], [-3, 10]]); line([[3, -5], [3, 5]]);
        break;
      case 'inductor':
        line([[-20, 0], [-12, 0]]); line([[12, 0], [20, 0]]);
        svg('path', { d: 'M-12 0 a3 3 0 0 1 6 0 a3 3 0 0 1 6 0 a3 3 0 0 1 6 0 a3 3 0 0 1 6 0', class: 'sch-stroke' }, g);
        break;
      case 'diode':
        line([[-20, 0], [20, 0]]); svg('polygon', { points: '-6,-6 -6,6 6,0', class: 'sch-stroke' }, g); line([[6, -6], [6, 6]]);
        break;
      case 'ground':
        line([[0, 0], [0, 6]]); line([[-8, 6], [8, 6]]); line([[-5, 9], [5, 9]]); line([[-2, 12], [2, 12]]);
        break;
      case 'vcc':
        line([[0, 0], [0, -8]]); line([[-7, -8], [7, -8]]);
        break;
      case 'opamp':
        svg('polygon', { points: '-18,-18 -18,18 18,0', class: 'sch-stroke' }, g);
        line([[-25, -10], [-18, -10]]); line([[-25, 10], [-18, 10]]); line([[18, 0], [25, 0]]);
        line([[0, -9], [0, -22]]); line([[0, 9], [0, 22]]);
        break;
      case '555':
        svg('rect', { x: -28, y: -22, width: 56, height: 44, class: 'sch-stroke' }, g);
        [-15, -5, 5, 15].forEach((y) => { line([[-35, y], [-28, y]]); line([[28, y], [35, y]]); });
        break;
      case 'vregpos':
      case 'vregneg':
        svg('rect', { x: -14, y: -8, width: 28, height: 18, class: 'sch-stroke' }, g);
        line([[-20, 0], [-14, 0]]); line([[14, 0], [20, 0]]); line([[0, 10], [0, 18]]);
        break;
      default:
        svg('circle', { cx: 0, cy: 0, r: 12, class: 'sch-stroke' }, g);
        line([[10, -20], [10, -10], [-4, -4]]); line([[10, 20], [10, 10], [-4, 4]]); line([[-20, 0], [-4, 0]]);
        line([[-4, -8], [-4, 8]]);
    }
  }

  function render(item) {
    const rt = M().core.runtimes.get(item);
    if (!rt) return;
    const tools = T();
    const scene = M().core.sceneOf(item);
    const { layer, view } = rt;
    layer.textContent = '';
    const paper = M().rules.paperUnits(item.state.paperSize);
    rt.svg.setAttribute('viewBox', `${view.x} ${view.y} ${rt.width() / view.scale} ${rt.height() / view.scale}`);
    svg('rect', { x: 0, y: 0, width: paper.w, height: paper.h, class: 'sch-paper' }, layer);
    const tb = isPlain(item.state.titleBlock) ? item.state.titleBlock : {};
    if (tb.enabled !== false) {
      const g = svg('g', { class: 'sch-title-block' }, layer);
      const bx = paper.w - 420;
      const by = paper.h - 100;
      svg('rect', { x: bx, y: by, width: 400, height: 80, class: 'sch-stroke' }, g);
      svgText(g, bx + 10, by + 30, String(tb.title || item.title || 'Schematic'), { class: 'sch-tb-title' });
      svgText(g, bx + 10, by + 60, `Rev ${tb.rev || '-'}   ${tb.date || ''}   ${tb.author || ''}`, { class: 'sch-tb-text' });
    }
    const nets = tools.computeNets(scene, { crossSheet: Boolean(item.state.netsCrossSheet) });
    const sel = rt.selection;
    scene.wires.forEach((w) => {
      svg('polyline', {
        points: w.vertices.map((v) => `${v.x},${v.y}`).join(' '),
        class: `sch-wire${sel === w.id ? ' sch-selected' : ''}${w.valueSlide ? ' sch-value-slide' : ''}`,
        'data-wire-id': w.id,
      }, layer);
    });
    tools.computeJunctionPoints(scene.wires).forEach((p) => svg('circle', { cx: p.x, cy: p.y, r: 2, class: 'sch-junction' }, layer));
    scene.components.forEach((c) => {
      const g = svg('g', {
        class: `sch-part${sel === c.id ? ' sch-selected' : ''}`,
        'data-component-id': c.id,
        transform: `translate(${c.x} ${c.y}) rotate(${c.rotation}) scale(${c.flip ? -1 : 1} 1)`,
      }, layer);
      const b = tools.getKindDef(c.kind).bounds;
      svg('rect', { x: b.x, y: b.y, width: b.w, height: b.h, class: 'sch-hit' }, g);
      drawBody(g, c.kind);
      const wb = tools.componentBoundsWorld(c);
      const t = svg('g', { class: 'sch-part-text', 'data-component-id': c.id }, layer);
      // A ground symbol is the reference itself: it shows no designator.
      if (c.kind !== 'ground') svgText(t, wb.x + wb.w + 3 + c.refdesOffsetX, wb.y + 8 + c.refdesOffsetY, c.refdes || '', { class: 'sch-refdes' });
      if (c.value) svgText(t, wb.x + wb.w + 3 + c.valueOffsetX, wb.y + 18 + c.valueOffsetY, c.value, { class: 'sch-value' });
    });
    scene.labels.forEach((l) => {
      let at = { x: l.x, y: l.y };
      if (l.kind === 'wire' && l.anchor) {
        const w = scene.wires.find((x) => x.id === l.anchor.wireId);
        at = w ? tools.pointOnWireAtT01(w, l.anchor.t01) : at;
      } else if (l.kind === 'pin' && l.anchor) {
        const c = scene.components.find((x) => x.id === l.anchor.componentId);
        const p = c ? tools.componentPinsWorld(c).find((q) => q.name === l.anchor.pinName) : null;
        if (p) at = p;
      }
      svgText(layer, at.x + l.offsetX + 2, at.y + l.offsetY - 3, l.text,
        { class: `sch-label${sel === l.id ? ' sch-selected' : ''}`, 'data-label-id': l.id });
    });
    const probeAt = new Map();
    (item.state.probes || []).forEach((p) => {
      let at = null;
      if (p.kind === 'pin') {
        const c = scene.components.find((x) => x.id === p.componentId);
        at = c ? tools.componentPinsWorld(c).find((q) => q.name === p.pinName) : null;
      } else {
        const net = nets.nets.find((n) => n.id === p.netId);
        const w = net && net.wireIds.length ? scene.wires.find((x) => x.id === net.wireIds[0]) : null;
        at = w ? tools.pointOnWireAtT01(w, 0.5) : null;
      }
      if (at) {
        svg('circle', { cx: at.x, cy: at.y, r: 4, class: 'sch-probe', 'data-probe-id': p.id }, layer);
        probeAt.set(p.id, at);
      }
    });
    M().results.paintResults(item, rt, layer, nets, probeAt);
    if (rt.draft && rt.draft.length) {
      const pts = rt.draft.concat(rt.hover ? [rt.hover] : []);
      svg('polyline', { points: pts.map((v) => `${v.x},${v.y}`).join(' '), class: 'sch-wire sch-draft' }, layer);
    }
    rt.toolbar.querySelectorAll('button[data-tool]').forEach((b) => b.classList.toggle('active', b.dataset.tool === rt.tool));
    M().inspector.syncInspector(item);
  }

  const modules = C.schematicBoxModules || (C.schematicBoxModules = {});
  if (modules.draw) throw new Error('C.schematicBoxModules.draw is already registered');
  modules.draw = { svg, svgText, render };
})(window.Vantrel, window);
