/*
 * The stock box: a length of bar stock (plate, bar, round, tube or angle) in a material, made
 * as a solid by the vendored manifold engine (loaded with a dynamic import, its WebAssembly
 * handed over as an ArrayBuffer) and drawn in three views with its volume and mass, which it
 * also gives on the ports "volume" (mm3) and "mass" (kg). Registers the item type "stock",
 * C.createStock, C.STOCK_DEFAULT_SIZE and C.stock (PROFILES, MATERIALS, solidOf, loadEngine,
 * setEngineLoader). Without the engine the box says "Solid engine unavailable" and still
 * saves. Needs duzurizu-box.js; uses C.registerItemOutput and C.dataFlow when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const ENGINE_JS = 'vendor/manifold-3d/manifold.js';
  const ENGINE_WASM = 'vendor/manifold-3d/manifold.wasm';
  const SEGMENTS = 128;
  const UNAVAILABLE = 'Solid engine unavailable';

  const MATERIALS = { steel: 7850, aluminium: 2700, brass: 8500, oak: 750 };
  const PROFILES = {
    plate: { label: 'Plate', dims: { width: 50, thickness: 10 } },
    bar: { label: 'Bar', dims: { width: 25, height: 25 } },
    round: { label: 'Round', dims: { diameter: 25 } },
    tube: { label: 'Tube', dims: { outside: 40, wall: 2 } },
    angle: { label: 'Angle', dims: { leg1: 40, leg2: 40, thickness: 4 } },
  };
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const pos = (v, def) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : def);

  // ---------------------------------------------------------------------------------------
  // The engine

  let engine = null;
  let loading = null;
  let loader = async function defaultLoader() {
    const mod = await import(new global.URL(ENGINE_JS, global.location.href).href);
    const res = await global.fetch(ENGINE_WASM);
    if (!res.ok) throw new Error(UNAVAILABLE);
    const wasmBinary = await res.arrayBuffer();
    const m = await mod.default({ wasmBinary });
    m.setup();
    return m;
  };

  function loadEngine() {
    if (engine) return Promise.resolve(engine);
    if (!loading) {
      loading = Promise.resolve().then(() => loader()).then((m) => {
        engine = m;
        return m;
      }, (err) => {
        loading = null;
        throw err;
      });
    }
    return loading;
  }

  // Vectors as the engine's plain records, the same in any realm.
  const vec3 = (x, y, z) => ({ x, y, z });

  // The solid of a state: {manifold, volume (mm3), mass (kg)}; the length runs along z.
  function solidOf(m, state) {
    const { Manifold } = m;
    const d = Object.assign({}, PROFILES[state.profile] ? PROFILES[state.profile].dims : {}, state.dims);
    const L = pos(state.length, 100);
    let solid;
    switch (state.profile) {
      case 'bar': solid = Manifold.cube(vec3(pos(d.width, 25), pos(d.height, 25), L)); break;
      case 'round': solid = Manifold.cylinder(L, pos(d.diameter, 25) / 2, pos(d.diameter, 25) / 2, SEGMENTS); break;
      case 'tube': {
        const ro = pos(d.outside, 40) / 2;
        const ri = Math.max(0, ro - pos(d.wall, 2));
        solid = Manifold.cylinder(L, ro, ro, SEGMENTS);
        if (ri > 0) solid = solid.subtract(Manifold.cylinder(L, ri, ri, SEGMENTS));
        break;
      }
      case 'angle': {
        const t = pos(d.thickness, 4);
        solid = Manifold.cube(vec3(pos(d.leg1, 40), t, L)).add(Manifold.cube(vec3(t, pos(d.leg2, 40), L)));
        break;
      }
      default: solid = Manifold.cube(vec3(pos(d.width, 50), pos(d.thickness, 10), L)); break;
    }
    const volume = solid.volume();
    const density = MATERIALS[state.material] || MATERIALS.steel;
    return { manifold: solid, volume, mass: (volume * 1e-9) * density };
  }

  const formatVolume = (v) => `${Math.round(v)} mm3`;
  const formatMass = (kg) => `${Number(kg.toFixed(4))} kg`;

  // ---------------------------------------------------------------------------------------
  // Views

  function svgEl(name, attrs) {
    const e = doc.createElementNS(SVG_NS, name);
    Object.keys(attrs).forEach((k) => e.setAttribute(k, String(attrs[k])));
    return e;
  }

  // One orthographic view: the mesh's triangles projected on two axes, fitted in the cell.
  function drawView(mesh, ax, ay, label) {
    const svg = svgEl('svg', { class: 'stock-view', viewBox: '0 0 100 100' });
    const np = Number(mesh.numProp) >= 3 ? Number(mesh.numProp) : 3;
    const vp = mesh.vertProperties;
    let minX = Infinity; let minY = Infinity; let maxX = -Infinity; let maxY = -Infinity;
    for (let i = 0; i < vp.length; i += np) {
      minX = Math.min(minX, vp[i + ax]); maxX = Math.max(maxX, vp[i + ax]);
      minY = Math.min(minY, vp[i + ay]); maxY = Math.max(maxY, vp[i + ay]);
    }
    const s = 84 / Math.max(maxX - minX, maxY - minY, 1e-9);
    const ox = 50 - ((minX + maxX) / 2) * s;
    const oy = 50 + ((minY + maxY) / 2) * s;
    const tri = mesh.triVerts;
    let d = '';
    for (let t = 0; t < tri.length; t += 3) {
      const pts = [tri[t], tri[t + 1], tri[t + 2]].map((v) => [ox + vp[v * np + ax] * s, oy - vp[v * np + ay] * s]);
      d += `M${pts[0][0].toFixed(2)} ${pts[0][1].toFixed(2)}L${pts[1][0].toFixed(2)} ${pts[1][1].toFixed(2)}L${pts[2][0].toFixed(2)} ${pts[2][1].toFixed(2)}Z`;
    }
    svg.appendChild(svgEl('path', { d, fill: '#cbd5e1', stroke: '#475569', 'stroke-width': 0.05 }));
    const t = svgEl('text', { x: 2, y: 8, 'font-size': 7, fill: '#334155' });
    t.textContent = label;
    svg.appendChild(t);
    return svg;
  }

  // ---------------------------------------------------------------------------------------
  // The box

  function field(label, control) {
    const r = doc.createElement('label');
    r.className = 'stock-row';
    const span = doc.createElement('span');
    span.textContent = label;
    r.appendChild(span);
    r.appendChild(control);
    return r;
  }

  function select(options, value, onChange) {
    const s = doc.createElement('select');
    options.forEach(([v, label]) => {
      const o = doc.createElement('option');
      o.value = v;
      o.textContent = label;
      s.appendChild(o);
    });
    s.value = value;
    s.addEventListener('change', () => onChange(s.value));
    return s;
  }

  function numberInput(value, onChange) {
    const i = doc.createElement('input');
    i.type = 'number';
    i.min = '0';
    i.value = String(value);
    i.addEventListener('change', () => {
      const n = Number(i.value);
      if (Number.isFinite(n) && n > 0) onChange(n);
    });
    return i;
  }

  function showSolid(item, body) {
    const views = body.querySelector('.stock-views');
    const readout = body.querySelector('.stock-readout');
    if (!views || !readout) return;
    const stamp = {};
    item._stockStamp = stamp;
    loadEngine().then((m) => {
      if (item._stockStamp !== stamp) return;
      const solid = solidOf(m, item.state);
      const mesh = solid.manifold.getMesh();
      views.textContent = '';
      views.appendChild(drawView(mesh, 0, 1, 'End'));
      views.appendChild(drawView(mesh, 2, 1, 'Side'));
      views.appendChild(drawView(mesh, 2, 0, 'Top'));
      item.solidVolume = solid.volume;
      item.solidMass = solid.mass;
      readout.textContent = `Volume ${formatVolume(solid.volume)}  Mass ${formatMass(solid.mass)}`;
      if (typeof solid.manifold.delete === 'function') solid.manifold.delete();
      if (C.dataFlow && typeof C.dataFlow.notifyChanged === 'function') C.dataFlow.notifyChanged(item);
      body.dispatchEvent(new global.CustomEvent('stock-solid', { bubbles: true }));
    }).catch((err) => {
      if (item._stockStamp !== stamp) return;
      console.warn('Vantrel: no solid for the stock box', err);
      item.solidVolume = null;
      item.solidMass = null;
      views.textContent = '';
      readout.textContent = UNAVAILABLE;
      body.dispatchEvent(new global.CustomEvent('stock-solid', { bubbles: true }));
    });
  }

  // An inner edit: one record, then the body built anew from the new state.
  function editBox(item, change) {
    const changed = C.duzurizuBox.edit(item, change);
    const body = changed ? item.el.querySelector('.stock-body') : null;
    if (body) {
      body.textContent = '';
      build(item, body, sanitize(item.state));
    }
    return changed;
  }

  function build(item, body, state) {
    body.classList.add('stock-body');
    const controls = doc.createElement('div');
    controls.className = 'stock-controls';
    const edit = (change) => editBox(item, change);
    controls.appendChild(field('Profile', select(Object.keys(PROFILES).map((k) => [k, PROFILES[k].label]), state.profile,
      (v) => edit({ profile: v, dims: Object.assign({}, PROFILES[v].dims) }))));
    const dims = Object.assign({}, PROFILES[state.profile].dims, state.dims);
    Object.keys(PROFILES[state.profile].dims).forEach((k) => {
      controls.appendChild(field(`${k} (mm)`, numberInput(dims[k], (n) => edit((st) => {
        st.dims = Object.assign({}, st.dims, { [k]: n });
        return st;
      }))));
    });
    controls.appendChild(field('length (mm)', numberInput(state.length, (n) => edit({ length: n }))));
    controls.appendChild(field('Material', select(Object.keys(MATERIALS).map((k) => [k, `${k} (${MATERIALS[k]} kg/m3)`]), state.material,
      (v) => edit({ material: v }))));
    const views = doc.createElement('div');
    views.className = 'stock-views';
    const readout = doc.createElement('div');
    readout.className = 'stock-readout';
    readout.textContent = 'Computing...';
    body.appendChild(controls);
    body.appendChild(views);
    body.appendChild(readout);
    showSolid(item, body);
  }

  const FIELDS = [
    { key: 'profile', def: 'plate' },
    { key: 'dims', def: Object.assign({}, PROFILES.plate.dims) },
    { key: 'length', def: 100, min: 0.001 },
    { key: 'material', def: 'steel' },
  ];

  function sanitize(state) {
    if (!PROFILES[state.profile]) state.profile = 'plate';
    if (!Object.prototype.hasOwnProperty.call(MATERIALS, state.material)) state.material = 'steel';
    return state;
  }

  const api = C.duzurizuBox.defineType('stock', {
    fields: FIELDS,
    minSize: { w: 320, h: 240 },
    create(p) {
      return C.duzurizuBox.mount({
        type: 'stock', x: p.x, y: p.y, w: p.w, h: p.h, id: p.id, state: sanitize(p.state), restoring: p.restoring,
        interior: ['.stock-body'],
        build(item, body, state) { build(item, body, sanitize(state)); },
      });
    },
    cleanup(item) { item._stockStamp = null; },
  });

  if (typeof C.registerItemOutput === 'function') {
    C.registerItemOutput('stock', (item, port) => {
      if (port === 'mass') return item.solidMass;
      return item.solidVolume;
    }, { portAware: true });
  }

  C.STOCK_DEFAULT_SIZE = { w: 720, h: 520 };
  C.createStock = (x, y, w, h, opts, id) => api.make(x, y, w, h, sanitize(Object.assign(api.normalize({}), isPlain(opts) ? opts : {})), id);
  C.stock = {
    PROFILES, MATERIALS, UNAVAILABLE, solidOf, loadEngine, formatVolume, formatMass,
    // Tests and other hosts hand in their own loader (a function giving the set-up module).
    setEngineLoader(fn) {
      if (typeof fn !== 'function') return;
      loader = fn;
      engine = null;
      loading = null;
    },
  };
})(window.Vantrel, window);
