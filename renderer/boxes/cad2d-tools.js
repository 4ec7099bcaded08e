/*
 * The CAD box's tools and interface: the toolbar (Select, Line, Rect, Circle, Polyline, Text,
 * Eraser, Fit, Build/Sandbox, and Run/Stop in the sandbox), the pointer gestures of each tool,
 * move, Delete, snap, wheel zoom and middle-button pan while the box is engaged, and the
 * docked pane (paper, title block, layers, the selection's geometry and colours); also the
 * box's lesson tool previews (previewToolChoice, dismissLessonToolPreview). Registers
 * C.cad2dUi (install, uninstall, refresh, setTool, TOOLS) and C.cad2dSimStage
 * (decorateItemTab). Needs cad2d-core.js; uses C.isDuzurIzuEngaged, C.cad2dPhysics and
 * C.cad2dFluid, looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TOOLS = [
    ['select', 'Select'], ['line', 'Line'], ['rect', 'Rect'], ['circle', 'Circle'],
    ['polyline', 'Polyline'], ['text', 'Text'], ['eraser', 'Eraser'],
  ];
  const HIT_PX = 6;
  const installed = new WeakMap();

  const cad = () => C.cad2d;
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const engaged = (item) => typeof C.isDuzurIzuEngaged === 'function' && C.isDuzurIzuEngaged(item.el);

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function button(label, cls, onClick) {
    const b = el('button', `cad2d-btn ${cls || ''}`.trim(), label);
    b.type = 'button';
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      onClick(e);
    });
    return b;
  }

  // An inner edit of the box's settings: one record, then the sheet and pane redrawn.
  function editCad(item, change) {
    const changed = C.duzurizuBox.edit(item, change);
    if (changed) {
      cad().sanitize(item.state);
      cad().render(item);
    }
    return changed;
  }

  function snapPoint(item, p) {
    const g = item.state.grid;
    if (!g.snap) return p;
    return { x: C.cad2dTools.snapValue(p.x, g.size), y: C.cad2dTools.snapValue(p.y, g.size) };
  }

  // ---------------------------------------------------------------------------------------
  // Toolbar

  function setTool(item, tool) {
    const v = cad().viewParts(item);
    if (!v) return;
    v.tool = TOOLS.some(([id]) => id === tool) ? tool : 'select';
    v.draft = null;
    refresh(item);
  }

  function simsRunning(item) {
    const ph = C.cad2dPhysics;
    const fl = C.cad2dFluid;
    return Boolean((ph && ph.isRunning(item)) || (fl && fl.isRunning(item)));
  }

  function runSims(item) {
    const s = item.state;
    if (s.fluid && (s.profile === 'airflow' || s.fluid.enabled === true)) {
      const fl = C.cad2dFluid;
      if (fl) fl.start(item, s.fluid);
      return;
    }
    const ph = C.cad2dPhysics;
    if (!ph) return;
    const p = s.physics;
    Promise.resolve(ph.start(item, { gx: 0, gy: Number(p.gravity) || 0, drag: p.drag, bounce: p.bounce,
      bounds: p.bounds, collide: p.collide !== false })).catch((err) => {
      if (typeof C.showToast === 'function') C.showToast(err.message || 'Physics unavailable', { type: 'error' });
    });
  }

  function stopSims(item) {
    ['cad2dPhysics', 'cad2dFluid'].forEach((n) => {
      if (C[n]) C[n].stop(item);
    });
  }

  function setStage(item, stage) {
    if (item.state.stage === stage) return;
    stopSims(item);
    editCad(item, { stage });
  }

  function buildToolbar(item, v) {
    const bar = v.toolbar;
    bar.textContent = '';
    TOOLS.forEach(([id, label]) => {
      const b = button(label, `cad2d-tool cad2d-tool-${id}`, () => setTool(item, id));
      b.dataset.tool = id;
      bar.appendChild(b);
    });
    bar.appendChild(button('Fit', 'cad2d-fit', () => cad().setView(item, { cx: 0, cy: 0, zoom: 0 })));
    const stage = button('', 'cad2d-stage', () => setStage(item, item.state.stage === 'build' ? 'sandbox' : 'build'));
    bar.appendChild(stage);
    const run = button('Run', 'cad2d-run', () => {
      if (simsRunning(item)) stopSims(item);
      else runSims(item);
      refresh(item);
    });
    bar.appendChild(run);
  }

  // Lesson playback shows which tool a step uses: the tool's button is shown active (and
  // enabled) until the returned function ends the preview. A tool without a button ("wall",
  // "dimension") shows nothing.
  const previews = new WeakMap(); // item -> the function that ends its preview

  function dismissPreview(item) {
    const end = previews.get(item);
    if (end) end();
  }

  function previewToolChoice(item, toolName) {
    dismissPreview(item);
    const v = cad().viewParts(item);
    const b = v && v.toolbar
      ? Array.from(v.toolbar.querySelectorAll('.cad2d-tool')).find((x) => x.dataset.tool === String(toolName))
      : null;
    if (!b) return () => {};
    const wasDisabled = b.disabled;
    b.disabled = false;
    b.classList.add('active', 'cad2d-preview');
    const end = () => {
      if (previews.get(item) !== end) return;
      previews.delete(item);
      b.classList.remove('cad2d-preview');
      b.classList.toggle('active', b.dataset.tool === v.tool);
      b.disabled = wasDisabled;
    };
    previews.set(item, end);
    return end;
  }

  // ---------------------------------------------------------------------------------------
  // The pane

  function row(label, input) {
    const r = el('label', 'cad2d-row');
    r.appendChild(el('span', 'cad2d-row-label', label));
    r.appendChild(input);
    return r;
  }

  function input(type, value, onChange) {
    const i = el('input', 'cad2d-input');
    i.type = type;
    if (type === 'checkbox') i.checked = Boolean(value);
    else i.value = String(value);
    i.addEventListener('change', () => onChange(type === 'checkbox' ? i.checked : i.value));
    return i;
  }

  function buildPane(item, v) {
    const pane = v.pane;
    pane.textContent = '';
    const s = item.state;
    pane.appendChild(el('div', 'cad2d-pane-title', 'Sheet'));
    const paper = el('select', 'cad2d-paper');
    const groups = C.paperSizes.byGroup();
    [['ANSI', groups.ansi], ['ISO (EU)', groups.iso]].forEach(([label, list]) => {
      const og = el('optgroup');
      og.label = label;
      list.forEach((p) => {
        const o = el('option', '', p.label);
        o.value = p.id;
        og.appendChild(o);
      });
      paper.appendChild(og);
    });
    paper.value = s.paperSize;
    paper.addEventListener('change', () => editCad(item, { paperSize: paper.value }));
    pane.appendChild(row('Paper', paper));
    pane.appendChild(row('Frame', input('checkbox', s.titleBlock.frame, (on) => editCad(item, (st) => {
      st.titleBlock.frame = on;
      return st;
    }))));
    pane.appendChild(row('Title block', input('checkbox', s.titleBlock.enabled, (on) => editCad(item, (st) => {
      st.titleBlock.enabled = on;
      return st;
    }))));
    if (s.titleBlock.enabled) {
      ['title', 'number', 'rev', 'drawnBy', 'date', 'scale', 'sheet'].forEach((k) => {
        pane.appendChild(row(k, input('text', s.titleBlock.fields[k] || '', (val) => editCad(item, (st) => {
          st.titleBlock.fields[k] = val;
          return st;
        }))));
      });
    }
    pane.appendChild(row('Snap', input('checkbox', s.grid.snap, (on) => editCad(item, (st) => {
      st.grid.snap = on;
      return st;
    }))));

    pane.appendChild(el('div', 'cad2d-pane-title', 'Layers'));
    s.layers.forEach((layer) => {
      const r = el('div', `cad2d-layer${layer.id === s.activeLayerId ? ' cad2d-layer-active' : ''}`);
      const name = el('span', 'cad2d-layer-name', layer.name);
      name.addEventListener('click', () => editCad(item, { activeLayerId: layer.id }));
      r.appendChild(name);
      const flag = (key, label) => {
        const b = input('checkbox', key === 'visible' ? layer.visible : layer.locked, (on) => editCad(item, (st) => {
          const l = st.layers.find((it) => it.id === layer.id);
          if (l) l[key] = on;
          return st;
        }));
        b.title = label;
        r.appendChild(b);
      };
      flag('visible', 'Visible');
      flag('locked', 'Locked');
      pane.appendChild(r);
    });
    pane.appendChild(button('Add layer', 'cad2d-add-layer', () => editCad(item, (st) => {
      const n = st.layers.length + 1;
      const id = `layer-${Date.now().toString(36)}`;
      st.layers.push({ id, name: `Layer ${n}`, color: '#1f2937', visible: true, locked: false });
      st.activeLayerId = id;
      return st;
    })));

    const sel = cad().selection(item);
    const obj = sel.length === 1 ? s.objects.find((o) => o.id === sel[0]) : null;
    if (obj) {
      pane.appendChild(el('div', 'cad2d-pane-title', `Selection: ${obj.kind}`));
      const keys = { line: ['x1', 'y1', 'x2', 'y2'], rect: ['x', 'y', 'w', 'h'], circle: ['cx', 'cy', 'r'], text: ['x', 'y', 'size'] }[obj.kind] || [];
      keys.forEach((k) => {
        pane.appendChild(row(k, input('number', Math.round(Number(obj[k]) * 100) / 100, (val) => {
          const n = Number(val);
          if (!Number.isFinite(n)) return;
          cad().editObjects(item, [Object.assign({}, obj, { [k]: n })]);
        })));
      });
      if (obj.kind === 'text') {
        pane.appendChild(row('text', input('text', obj.text, (val) => cad().editObjects(item, [Object.assign({}, obj, { text: val })]))));
      }
      ['stroke', 'fill'].forEach((k) => {
        const cur = typeof obj[k] === 'string' && /^#[0-9a-f]{6}$/i.test(obj[k]) ? obj[k] : (k === 'fill' ? '#ffffff' : '#1f2937');
        pane.appendChild(row(k, input('color', cur, (val) => cad().editObjects(item, [Object.assign({}, obj, { [k]: val })]))));
      });
    }
  }

  function refresh(item) {
    const v = cad().viewParts(item);
    if (!v || !installed.has(item)) return;
    v.toolbar.querySelectorAll('.cad2d-tool').forEach((b) => b.classList.toggle('active', b.dataset.tool === v.tool));
    const stage = v.toolbar.querySelector('.cad2d-stage');
    if (stage) stage.textContent = item.state.stage === 'build' ? 'Build' : 'Sandbox';
    const run = v.toolbar.querySelector('.cad2d-run');
    if (run) {
      run.hidden = item.state.stage !== 'sandbox';
      run.textContent = simsRunning(item) ? 'Stop' : 'Run';
    }
    const active = doc.activeElement;
    if (!(active && v.pane.contains(active))) buildPane(item, v);
  }

  // ---------------------------------------------------------------------------------------
  // Pointer gestures

  function tolerance(item) {
    return HIT_PX / cad().viewOf(item).zoom;
  }

  function drawDraft(item, v) {
    const o = v.overlay;
    o.textContent = '';
    const vw = cad().viewOf(item);
    o.setAttribute('transform', `translate(${vw.w / 2 - vw.cx * vw.zoom} ${vw.h / 2 - vw.cy * vw.zoom}) scale(${vw.zoom})`);
    if (!v.draft || !v.draft.shape) return;
    const shape = v.draft.shape;
    const ns = 'http://www.w3.org/2000/svg';
    let e;
    if (shape.kind === 'rect') {
      e = doc.createElementNS(ns, 'rect');
      ['x', 'y'].forEach((k) => e.setAttribute(k, shape[k]));
      e.setAttribute('width', shape.w);
      e.setAttribute('height', shape.h);
    } else if (shape.kind === 'line') {
      e = doc.createElementNS(ns, 'line');
      ['x1', 'y1', 'x2', 'y2'].forEach((k) => e.setAttribute(k, shape[k]));
    } else if (shape.kind === 'circle') {
      e = doc.createElementNS(ns, 'circle');
      ['cx', 'cy', 'r'].forEach((k) => e.setAttribute(k, shape[k]));
    } else if (shape.kind === 'polyline') {
      e = doc.createElementNS(ns, 'polyline');
      e.setAttribute('points', shape.points.map((p) => `${p.x},${p.y}`).join(' '));
    }
    if (!e) return;
    e.setAttribute('class', 'cad2d-draft');
    e.setAttribute('fill', 'none');
    e.setAttribute('stroke', '#2563eb');
    e.setAttribute('vector-effect', 'non-scaling-stroke');
    o.appendChild(e);
  }

  function style(item) {
    const art = item.state.profile === 'art';
    const layer = item.state.layers.find((l) => l.id === item.state.activeLayerId);
    return { layerId: item.state.activeLayerId, stroke: layer ? layer.color : '#1f2937', fill: art ? '#93c5fd' : 'none' };
  }

  function shapeFrom(item, tool, a, b) {
    const st = style(item);
    if (tool === 'rect') return C.cad2dTools.makeRect(a, b, st);
    if (tool === 'line') return { kind: 'line', layerId: st.layerId, stroke: st.stroke, fill: 'none', strokeWidth: 0.5, x1: a.x, y1: a.y, x2: b.x, y2: b.y };
    if (tool === 'circle') return { kind: 'circle', layerId: st.layerId, stroke: st.stroke, fill: st.fill, strokeWidth: 0.5, cx: a.x, cy: a.y, r: Math.hypot(b.x - a.x, b.y - a.y) };
    return null;
  }

  function finishPolyline(item, v, closed) {
    const d = v.draft;
    v.draft = null;
    drawDraft(item, v);
    if (!d || !d.shape || d.shape.points.length < 2) return;
    const st = style(item);
    const pts = d.shape.points.slice(0, closed ? d.shape.points.length : d.shape.points.length);
    cad().addObject(item, { kind: 'polyline', layerId: st.layerId, stroke: st.stroke, fill: closed ? st.fill : 'none', strokeWidth: 0.5, points: pts, closed: Boolean(closed), role: '' });
  }

  function onPointerDown(item, v, e) {
    if (!engaged(item)) return;
    if (e.button === 1) {
      e.preventDefault();
      v.pan = { x: e.clientX, y: e.clientY, view: cad().viewOf(item) };
      return;
    }
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const p = snapPoint(item, cad().toScene(item, e.clientX, e.clientY));
    const tool = v.tool || 'select';
    if (tool === 'select') {
      const hit = cad().objectAt(item, p.x, p.y, tolerance(item));
      if (!hit) {
        cad().setSelection(item, []);
        return;
      }
      const sel = cad().selection(item);
      const next = e.shiftKey ? (sel.indexOf(hit.id) >= 0 ? sel.filter((id) => id !== hit.id) : sel.concat(hit.id))
        : (sel.indexOf(hit.id) >= 0 ? sel : [hit.id]);
      cad().setSelection(item, next);
      v.draft = { tool, start: p, moving: next.slice() };
    } else if (tool === 'eraser') {
      const hit = cad().objectAt(item, p.x, p.y, tolerance(item));
      if (hit) cad().deleteObjects(item, [hit.id]);
    } else if (tool === 'text') {
      const st = style(item);
      cad().addObject(item, { kind: 'text', layerId: st.layerId, stroke: st.stroke, fill: 'none', x: p.x, y: p.y, text: 'Text', size: 5 });
    } else if (tool === 'polyline') {
      if (!v.draft) v.draft = { tool, shape: { kind: 'polyline', points: [p, p] } };
      else if (e.detail >= 2) finishPolyline(item, v, false);
      else v.draft.shape.points.push(p);
      drawDraft(item, v);
    } else {
      v.draft = { tool, start: p, shape: shapeFrom(item, tool, p, p) };
      drawDraft(item, v);
    }
  }

  function onPointerMove(item, v, e) {
    if (v.pan) {
      const r = v.svg.getBoundingClientRect();
      const scale = r.width > 0 && v.pan.view.w > 0 ? r.width / v.pan.view.w : 1;
      const z = v.pan.view.zoom * scale;
      cad().setView(item, { cx: v.pan.view.cx - (e.clientX - v.pan.x) / z, cy: v.pan.view.cy - (e.clientY - v.pan.y) / z, zoom: v.pan.view.zoom });
      return;
    }
    const d = v.draft;
    if (!d) return;
    const p = snapPoint(item, cad().toScene(item, e.clientX, e.clientY));
    if (d.tool === 'polyline') {
      d.shape.points[d.shape.points.length - 1] = p;
      drawDraft(item, v);
    } else if (d.tool === 'select') {
      d.last = p;
      const pose = {};
      d.moving.forEach((id) => { pose[id] = { dx: p.x - d.start.x, dy: p.y - d.start.y, angle: 0, ox: 0, oy: 0 }; });
      cad().setPose(item, pose);
    } else {
      d.shape = shapeFrom(item, d.tool, d.start, p);
      drawDraft(item, v);
    }
  }

  function onPointerUp(item, v, e) {
    if (v.pan) {
      v.pan = null;
      return;
    }
    const d = v.draft;
    if (!d || d.tool === 'polyline') return;
    v.draft = null;
    drawDraft(item, v);
    if (d.tool === 'select') {
      cad().setPose(item, null);
      if (!d.last) return;
      const dx = d.last.x - d.start.x;
      const dy = d.last.y - d.start.y;
      if (dx === 0 && dy === 0) return;
      const list = item.state.objects.filter((o) => d.moving.indexOf(o.id) >= 0).map((o) => C.cad2dTools.moved(o, dx, dy));
      cad().editObjects(item, list);
      return;
    }
    const p = snapPoint(item, cad().toScene(item, e.clientX, e.clientY));
    const shape = shapeFrom(item, d.tool, d.start, p);
    const big = shape && ((shape.kind === 'rect' && shape.w > 0 && shape.h > 0) || (shape.kind === 'line' && (shape.x1 !== shape.x2 || shape.y1 !== shape.y2))
      || (shape.kind === 'circle' && shape.r > 0));
    if (big) cad().addObject(item, shape);
  }

  function onWheel(item, v, e) {
    if (!engaged(item)) return;
    e.preventDefault();
    e.stopPropagation();
    const vw = cad().viewOf(item);
    const at = cad().toScene(item, e.clientX, e.clientY);
    const factor = e.deltaY < 0 ? 1.15 : 1 / 1.15;
    const zoom = Math.max(0.05, Math.min(200, vw.zoom * factor));
    const k = vw.zoom / zoom;
    cad().setView(item, { zoom, cx: at.x + (vw.cx - at.x) * k, cy: at.y + (vw.cy - at.y) * k });
  }

  function onKeyDown(item, v, e) {
    if (!engaged(item) || e.defaultPrevented) return;
    const t = e.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
    if ((e.key === 'Delete' || e.key === 'Backspace') && !e.ctrlKey && !e.metaKey) {
      const sel = cad().selection(item);
      if (sel.length) cad().deleteObjects(item, sel);
      e.preventDefault();
      e.stopPropagation();
    } else if (e.key === 'Enter' && v.draft && v.draft.tool === 'polyline') {
      finishPolyline(item, v, e.shiftKey);
      e.preventDefault();
      e.stopPropagation();
    }
  }

  // ---------------------------------------------------------------------------------------
  // Wiring

  function install(item, v) {
    const prev = installed.get(item);
    if (prev) prev.off();
    previews.delete(item);
    buildToolbar(item, v);
    item.previewToolChoice = (toolName) => previewToolChoice(item, toolName);
    item.dismissLessonToolPreview = () => dismissPreview(item);
    const canvas = v.canvasEl;
    const down = (e) => onPointerDown(item, v, e);
    const move = (e) => onPointerMove(item, v, e);
    const up = (e) => onPointerUp(item, v, e);
    const wheel = (e) => onWheel(item, v, e);
    const key = (e) => onKeyDown(item, v, e);
    const dbl = (e) => {
      if (v.draft && v.draft.tool === 'polyline') finishPolyline(item, v, false);
      e.stopPropagation();
    };
    canvas.addEventListener('pointerdown', down);
    canvas.addEventListener('dblclick', dbl);
    canvas.addEventListener('wheel', wheel, { passive: false });
    doc.addEventListener('pointermove', move);
    doc.addEventListener('pointerup', up);
    doc.addEventListener('keydown', key);
    const releaseDraft = () => {
      if (!engaged(item) && v.draft) {
        v.draft = null;
        drawDraft(item, v);
      }
    };
    global.addEventListener('vantrel-active-duzurizu-change', releaseDraft);
    installed.set(item, {
      off() {
        canvas.removeEventListener('pointerdown', down);
        canvas.removeEventListener('dblclick', dbl);
        canvas.removeEventListener('wheel', wheel);
        doc.removeEventListener('pointermove', move);
        doc.removeEventListener('pointerup', up);
        doc.removeEventListener('keydown', key);
        global.removeEventListener('vantrel-active-duzurizu-change', releaseDraft);
      },
    });
  }

  function uninstall(item) {
    const rec = installed.get(item);
    if (rec) rec.off();
    installed.delete(item);
    dismissPreview(item);
  }

  C.cad2dUi = { install, uninstall, refresh, setTool, previewToolChoice, dismissPreview, TOOLS: TOOLS.map(([id]) => id) };

  // The item tab of a CAD box carries its Build/Sandbox switch.
  C.cad2dSimStage = {
    decorateItemTab(record) {
      if (!isPlain(record)) return record;
      const item = record.item || (typeof C.findItemById === 'function' ? C.findItemById(record.itemId) : null);
      if (!item || item.type !== 'cad2d') return record;
      const tab = record.tab && typeof record.tab.appendChild === 'function' ? record.tab : null;
      const control = el('button', 'cad2d-stage-tab', item.state.stage === 'build' ? 'Build' : 'Sandbox');
      control.type = 'button';
      control.addEventListener('click', (e) => {
        e.stopPropagation();
        setStage(item, item.state.stage === 'build' ? 'sandbox' : 'build');
        control.textContent = item.state.stage === 'build' ? 'Build' : 'Sandbox';
      });
      if (tab) tab.appendChild(control);
      record.stageControl = control;
      return record;
    },
  };
})(window.Vantrel, window);
