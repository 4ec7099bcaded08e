/*
 * The causal-loop box `causalloop` (C.createCausalLoop (x, y, w, h, {scene}, id)): a small
 * stock-and-flow model drawn as SVG. Its saved state is `scene` {nodes, links}: stocks
 * (`name`, `initial`) and flows (`name`, `expression`), and links {from, to}. The bar adds a
 * stock or a flow; dragging from one node onto another links them (onto empty space moves
 * the node); a selected node's fields are edited in place. Run integrates with Euler steps of
 * 0.1 time unit, ten a second: a flow linked into a stock adds its rate to it, a link from a
 * stock into a flow lets the flow drain it. Flow expressions are math.js expressions with the
 * stocks' names (and t) as variables, evaluated by the calculator's hardened instance in a
 * scope of their own, never through eval; one longer than 500 characters, or one that fails or
 * gives no finite number, stops the run and marks its node with the error. Values of a run are
 * not saved. C.causalLoopTools has makeNode, makeLink, starterScene and the pure step. Needs core.js and
 * duzurizu-box.js; uses C.calcEngine.loadMath at the moment of use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const TYPE = 'causalloop';
  const DT = 0.1;
  const TICK_MS = 100;
  const MAX_EXPR = 500;
  const MAX_NODES = 200;
  const MAX_LINKS = 400;
  const STOCK = { w: 96, h: 44 };
  const FLOW_R = 24;

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const fin = (v) => typeof v === 'number' && Number.isFinite(v);

  // ---------------------------------------------------------------------------------------
  // Pure rules

  let seq = 0;
  function newId(prefix) {
    seq += 1;
    return `${prefix}${Date.now().toString(36)}${seq.toString(36)}`;
  }

  function makeNode(kind, x, y, fields) {
    const f = isObj(fields) ? fields : {};
    const stock = kind === 'stock';
    const node = {
      id: typeof f.id === 'string' && f.id ? f.id : newId('n'),
      kind: stock ? 'stock' : 'flow',
      x: fin(Number(x)) ? Number(x) : 0,
      y: fin(Number(y)) ? Number(y) : 0,
      name: typeof f.name === 'string' ? f.name : (stock ? 'Stock' : 'Flow'),
    };
    if (stock) node.initial = typeof f.initial === 'string' ? f.initial : String(fin(f.initial) ? f.initial : 0);
    else node.expression = typeof f.expression === 'string' ? f.expression : '0';
    return node;
  }

  function makeLink(from, to) {
    return { id: newId('l'), from: String(from), to: String(to) };
  }

  // A scene from a file: known node kinds with their fields, links between existing nodes.
  function normalizeScene(raw) {
    const src = isObj(raw) ? raw : {};
    const nodes = [];
    const ids = new Set();
    (Array.isArray(src.nodes) ? src.nodes : []).slice(0, MAX_NODES).forEach((n) => {
      if (!isObj(n) || (n.kind !== 'stock' && n.kind !== 'flow') || typeof n.id !== 'string' || ids.has(n.id)) return;
      ids.add(n.id);
      nodes.push(Object.assign({}, n, makeNode(n.kind, n.x, n.y, Object.assign({}, n, { id: n.id }))));
    });
    const links = [];
    (Array.isArray(src.links) ? src.links : []).slice(0, MAX_LINKS).forEach((l) => {
      if (!isObj(l) || !ids.has(String(l.from)) || !ids.has(String(l.to)) || l.from === l.to) return;
      links.push(Object.assign({}, l, { from: String(l.from), to: String(l.to) }));
    });
    return { nodes, links };
  }

  const isIdentifier = (name) => typeof name === 'string' && /^[A-Za-z_][A-Za-z0-9_]*$/.test(name);

  // The start values of the stocks: a number, else the evaluated start expression.
  function initialValues(scene, evaluate) {
    const values = {};
    scene.nodes.forEach((n) => {
      if (n.kind !== 'stock') return;
      const text = String(n.initial === undefined ? '0' : n.initial).trim();
      const num = Number(text === '' ? 0 : text);
      if (Number.isFinite(num)) values[n.id] = num;
      else {
        const v = evaluate(text, {});
        if (!fin(v)) throw Object.assign(new Error('start value is not a number'), { nodeId: n.id });
        values[n.id] = v;
      }
    });
    return values;
  }

  // One Euler step: every flow's rate from the stocks as they stand, then each link applies
  // it (flow -> stock fills, stock -> flow drains). Throws an error carrying the node's id.
  function stepScene(scene, values, t, dt, evaluate) {
    const vars = { t };
    scene.nodes.forEach((n) => {
      if (n.kind === 'stock' && isIdentifier(n.name)) vars[n.name] = values[n.id];
    });
    const rates = {};
    scene.nodes.forEach((n) => {
      if (n.kind !== 'flow') return;
      const expr = String(n.expression === undefined ? '' : n.expression);
      if (expr.length > MAX_EXPR) throw Object.assign(new Error(`Expression longer than ${MAX_EXPR} characters`), { nodeId: n.id });
      let v;
      try {
        v = evaluate(expr.trim() === '' ? '0' : expr, Object.assign({}, vars));
      } catch (err) {
        throw Object.assign(new Error(err && err.message ? err.message : String(err)), { nodeId: n.id });
      }
      if (!fin(v)) throw Object.assign(new Error('The expression gave no number'), { nodeId: n.id });
      rates[n.id] = v;
    });
    const next = Object.assign({}, values);
    scene.links.forEach((l) => {
      if (Object.prototype.hasOwnProperty.call(rates, l.from) && Object.prototype.hasOwnProperty.call(next, l.to)) {
        next[l.to] += rates[l.from] * dt;
      } else if (Object.prototype.hasOwnProperty.call(next, l.from) && Object.prototype.hasOwnProperty.call(rates, l.to)) {
        next[l.from] -= rates[l.to] * dt;
      }
    });
    return next;
  }

  // ---------------------------------------------------------------------------------------
  // Running

  const runs = new WeakMap(); // item -> { t, values, timer, error: {nodeId, message} }
  const views = new WeakMap(); // item -> { svg, time, editor, selected }

  function runOf(item) {
    if (!runs.has(item)) runs.set(item, { t: 0, values: null, timer: null, error: null });
    return runs.get(item);
  }

  function mathEvaluator(engine) {
    return (expr, vars) => {
      const scope = engine.newScope();
      Object.keys(vars).forEach((k) => scope.set(k, vars[k]));
      const v = engine.evaluate(expr, scope);
      return typeof v === 'number' ? v : Number(v);
    };
  }

  function stop(item) {
    const run = runOf(item);
    if (run.timer) global.clearInterval(run.timer);
    run.timer = null;
    render(item);
  }

  function fail(item, err) {
    const run = runOf(item);
    run.error = { nodeId: err && err.nodeId ? err.nodeId : null, message: err && err.message ? err.message : String(err) };
    stop(item);
  }

  async function start(item) {
    const run = runOf(item);
    if (run.timer) return;
    const calc = C.calcEngine;
    let engine;
    try {
      if (!calc || typeof calc.loadMath !== 'function') throw new Error('math.js is not available');
      engine = await calc.loadMath();
    } catch (err) {
      fail(item, err);
      return;
    }
    if (run.timer || !item.el || !item.el.isConnected) return;
    const evaluate = mathEvaluator(engine);
    const scene = () => normalizeScene(item.state.scene);
    run.error = null;
    try {
      if (!run.values) {
        run.values = initialValues(scene(), evaluate);
        run.t = 0;
      }
    } catch (err) {
      fail(item, err);
      return;
    }
    run.timer = global.setInterval(() => {
      if (!item.el || !item.el.isConnected) {
        global.clearInterval(run.timer);
        run.timer = null;
        return;
      }
      try {
        const s = scene();
        s.nodes.forEach((n) => {
          if (n.kind === 'stock' && !Object.prototype.hasOwnProperty.call(run.values, n.id)) {
            Object.assign(run.values, initialValues({ nodes: [n] }, evaluate));
          }
        });
        run.values = stepScene(s, run.values, run.t, DT, evaluate);
        run.t = Math.round((run.t + DT) * 1e9) / 1e9;
        render(item);
      } catch (err) {
        fail(item, err);
      }
    }, TICK_MS);
    render(item);
  }

  function reset(item) {
    const run = runOf(item);
    if (run.timer) global.clearInterval(run.timer);
    runs.set(item, { t: 0, values: null, timer: null, error: null });
    render(item);
  }

  // ---------------------------------------------------------------------------------------
  // Drawing

  function svg(tag, attrs) {
    const e = doc.createElementNS(SVG_NS, tag);
    Object.keys(attrs || {}).forEach((k) => e.setAttribute(k, String(attrs[k])));
    return e;
  }

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  const centre = (n) => (n.kind === 'stock' ? { x: n.x + STOCK.w / 2, y: n.y + STOCK.h / 2 } : { x: n.x + FLOW_R, y: n.y + FLOW_R });

  function formatValue(v) {
    return fin(v) ? String(Math.round(v * 100) / 100) : '?';
  }

  function render(item) {
    const v = views.get(item);
    if (!v) return;
    const scene = normalizeScene(item.state.scene);
    const run = runOf(item);
    v.time.textContent = `t = ${run.t.toFixed(1)}`;
    v.runBtn.disabled = Boolean(run.timer);
    v.stopBtn.disabled = !run.timer;
    v.status.textContent = run.error ? run.error.message : '';
    const root = v.svg;
    while (root.lastChild) root.removeChild(root.lastChild);
    const defs = svg('defs');
    const marker = svg('marker', { id: `cl-arrow-${item.id}`, viewBox: '0 0 10 10', refX: 9, refY: 5, markerWidth: 7, markerHeight: 7, orient: 'auto' });
    marker.appendChild(svg('path', { d: 'M0,0 L10,5 L0,10 z', fill: '#c8d0da' }));
    defs.appendChild(marker);
    root.appendChild(defs);
    const byId = new Map(scene.nodes.map((n) => [n.id, n]));
    scene.links.forEach((l) => {
      const a = centre(byId.get(l.from));
      const b = centre(byId.get(l.to));
      const dx = b.x - a.x;
      const dy = b.y - a.y;
      const len = Math.max(1, Math.hypot(dx, dy));
      const cut = 30;
      const line = svg('line', {
        class: 'cl-link', x1: a.x + (dx / len) * cut, y1: a.y + (dy / len) * cut,
        x2: b.x - (dx / len) * cut, y2: b.y - (dy / len) * cut,
        stroke: '#c8d0da', 'stroke-width': 2, 'marker-end': `url(#cl-arrow-${item.id})`,
      });
      line.dataset.from = l.from;
      line.dataset.to = l.to;
      root.appendChild(line);
    });
    scene.nodes.forEach((n) => {
      const g = svg('g', { class: `cl-node cl-${n.kind}`, transform: `translate(${n.x},${n.y})` });
      g.dataset.nodeId = n.id;
      g.dataset.name = n.name;
      const erred = run.error && run.error.nodeId === n.id;
      const selected = v.selected === n.id;
      const stroke = erred ? '#e05a5a' : (selected ? '#ffd166' : '#9fb3c8');
      if (n.kind === 'stock') {
        g.appendChild(svg('rect', { width: STOCK.w, height: STOCK.h, rx: 4, fill: '#2e3d33', stroke, 'stroke-width': 2 }));
        const value = run.values && Object.prototype.hasOwnProperty.call(run.values, n.id) ? run.values[n.id] : null;
        const label = svg('text', { x: STOCK.w / 2, y: 18, 'text-anchor': 'middle', fill: '#e8e8e8', 'font-size': 12 });
        label.textContent = n.name;
        const val = svg('text', { class: 'cl-value', x: STOCK.w / 2, y: 35, 'text-anchor': 'middle', fill: '#b8e0c0', 'font-size': 12 });
        val.textContent = value === null ? String(n.initial) : formatValue(value);
        g.dataset.value = value === null ? '' : String(value);
        g.append(label, val);
      } else {
        g.appendChild(svg('circle', { cx: FLOW_R, cy: FLOW_R, r: FLOW_R, fill: '#2d3646', stroke, 'stroke-width': 2 }));
        const label = svg('text', { x: FLOW_R, y: FLOW_R + 4, 'text-anchor': 'middle', fill: '#e8e8e8', 'font-size': 12 });
        label.textContent = n.name;
        g.appendChild(label);
      }
      if (erred) {
        g.dataset.error = run.error.message;
        const title = svg('title');
        title.textContent = run.error.message;
        g.appendChild(title);
      }
      root.appendChild(g);
    });
    renderEditor(item, scene);
  }

  function renderEditor(item, scene) {
    const v = views.get(item);
    v.editor.textContent = '';
    const node = scene.nodes.find((n) => n.id === v.selected);
    if (!node) return;
    const field = (label, key) => {
      const row = el('label', 'cl-field');
      row.appendChild(el('span', '', label));
      const input = el('input', `cl-input cl-input-${key}`);
      input.type = 'text';
      input.value = String(node[key] === undefined ? '' : node[key]);
      input.addEventListener('change', () => {
        const value = input.value;
        C.duzurizuBox.edit(item, (s) => {
          const next = normalizeScene(s.scene);
          const target = next.nodes.find((n) => n.id === node.id);
          if (target) target[key] = value;
          return Object.assign(s, { scene: next });
        });
        const run = runOf(item);
        if (run.error && run.error.nodeId === node.id) run.error = null;
        render(item);
      });
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          input.dispatchEvent(new global.Event('change'));
        }
      });
      row.appendChild(input);
      v.editor.appendChild(row);
    };
    field('Name', 'name');
    if (node.kind === 'stock') field('Start', 'initial');
    else field('Rate', 'expression');
  }

  // A point of the pointer in the scene's coordinates (the SVG's own, zoom included).
  function scenePoint(v, e) {
    const r = v.svg.getBoundingClientRect();
    const sx = r.width ? (v.svg.clientWidth || r.width) / r.width : 1;
    const sy = r.height ? (v.svg.clientHeight || r.height) / r.height : 1;
    return { x: (e.clientX - r.left) * sx, y: (e.clientY - r.top) * sy };
  }

  function nodeAt(target) {
    const g = target && typeof target.closest === 'function' ? target.closest('.cl-node') : null;
    return g ? g.dataset.nodeId : null;
  }

  function addNode(item, kind) {
    const scene = normalizeScene(item.state.scene);
    if (scene.nodes.length >= MAX_NODES) return;
    const k = scene.nodes.filter((n) => n.kind === kind).length + 1;
    const node = makeNode(kind, 30 + (scene.nodes.length % 5) * 110, 150 + Math.floor(scene.nodes.length / 5) * 70,
      kind === 'stock' ? { name: `Stock${k}`, initial: '0' } : { name: `Flow${k}`, expression: '1' });
    C.duzurizuBox.edit(item, (s) => Object.assign(s, { scene: { nodes: scene.nodes.concat([node]), links: scene.links } }));
    views.get(item).selected = node.id;
    render(item);
  }

  function wirePointer(item, v) {
    let drag = null;
    v.svg.addEventListener('pointerdown', (e) => {
      const id = nodeAt(e.target);
      v.selected = id;
      render(item);
      if (!id) return;
      e.preventDefault();
      drag = { id, from: scenePoint(v, e) };
      try { v.svg.setPointerCapture(e.pointerId); } catch (err) { /* not capturable */ }
    });
    v.svg.addEventListener('pointerup', (e) => {
      if (!drag) return;
      const d = drag;
      drag = null;
      const to = scenePoint(v, e);
      const hit = doc.elementFromPoint ? doc.elementFromPoint(e.clientX, e.clientY) : null;
      const target = nodeAt(hit);
      if (target && target !== d.id) {
        C.duzurizuBox.edit(item, (s) => {
          const scene = normalizeScene(s.scene);
          if (!scene.links.some((l) => l.from === d.id && l.to === target) && scene.links.length < MAX_LINKS) {
            scene.links.push(makeLink(d.id, target));
          }
          return Object.assign(s, { scene });
        });
      } else if (!target && Math.hypot(to.x - d.from.x, to.y - d.from.y) > 4) {
        C.duzurizuBox.edit(item, (s) => {
          const scene = normalizeScene(s.scene);
          const n = scene.nodes.find((x) => x.id === d.id);
          if (n) {
            n.x = Math.max(0, Math.round(n.x + to.x - d.from.x));
            n.y = Math.max(0, Math.round(n.y + to.y - d.from.y));
          }
          return Object.assign(s, { scene });
        });
      }
      render(item);
    });
  }

  function build(item, body) {
    const bar = el('div', 'cl-bar');
    const button = (label, cls, onClick) => {
      const b = el('button', `cl-btn ${cls}`, label);
      b.type = 'button';
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        onClick();
      });
      bar.appendChild(b);
      return b;
    };
    button('Add stock', 'cl-add-stock', () => addNode(item, 'stock'));
    button('Add flow', 'cl-add-flow', () => addNode(item, 'flow'));
    const runBtn = button('Run', 'cl-run', () => start(item));
    const stopBtn = button('Stop', 'cl-stop', () => stop(item));
    button('Reset', 'cl-reset', () => reset(item));
    const time = el('span', 'cl-time', 't = 0.0');
    bar.appendChild(time);
    const stage = el('div', 'cl-stage');
    const root = svg('svg', { class: 'cl-svg' });
    stage.appendChild(root);
    const editor = el('div', 'cl-editor');
    const status = el('div', 'cl-status');
    body.append(bar, stage, editor, status);
    const old = views.get(item);
    views.set(item, { svg: root, time, editor, status, runBtn, stopBtn, selected: old ? old.selected : null });
    wirePointer(item, views.get(item));
    render(item);
  }

  const spec = C.duzurizuBox.defineType(TYPE, {
    fields: [{ key: 'scene', def: { nodes: [], links: [] } }],
    create(p) {
      const state = Object.assign({}, p.state, { scene: normalizeScene(p.state && p.state.scene) });
      const item = C.duzurizuBox.mount({
        type: TYPE, x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state, restoring: p.restoring,
        build: (it, body) => build(it, body),
        apply: (it) => render(it),
      });
      item.causalRun = () => {
        const run = runOf(item);
        return { t: run.t, running: Boolean(run.timer), values: run.values ? Object.assign({}, run.values) : null, error: run.error };
      };
      return item;
    },
    cleanup(item) {
      const run = runs.get(item);
      if (run && run.timer) global.clearInterval(run.timer);
      runs.delete(item);
      views.delete(item);
    },
  });

  C.createCausalLoop = function createCausalLoop(x, y, w, h, options, id) {
    const o = isObj(options) ? options : {};
    const scene = normalizeScene(isObj(o.scene) ? clone(o.scene) : { nodes: [], links: [] });
    return spec.make(x, y, Number(w) > 0 ? w : 560, Number(h) > 0 ? h : 420, { scene }, id);
  };
  // The smallest runnable model: the stock Water (starts at 0) fed by the constant inflow In.
  function starterScene() {
    const water = makeNode('stock', 80, 80, { name: 'Water', initial: '0' });
    const inflow = makeNode('flow', 220, 80, { name: 'In', expression: '1' });
    return { nodes: [water, inflow], links: [makeLink(inflow.id, water.id)] };
  }

  C.causalLoopTools = { makeNode, makeLink, normalizeScene, stepScene, initialValues, starterScene, DT, MAX_EXPR };
})(window.Vantrel, window);
