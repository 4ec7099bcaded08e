/*
 * The panel's inspector in the Info window: registers C.registerInspector('panel') with its
 * rows (type, lock, logical size and rack units, widgets, provider and its fixture, audio
 * files, graph or tape, mode, skin, item frame and fill, scale, Edit / Run, export), and
 * C.panelInspector (the provider-switch rule, for tests). Needs, at the moment of use: the
 * panel item's methods, C.state.selectableItems, C.setItemLayoutLocked, C.RACK_UNIT_PX,
 * C.framePicker, C.fillPicker, C.frameSkins and C.fillSkins.
 *
 * The periodic sync leaves alone every field that has the keyboard focus, so typing survives.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const KINDS = ['mock', 'vedaved', 'replay', 'webaudio'];
  const FIXTURE_KINDS = ['mock', 'replay', 'webaudio'];
  const DEFAULT_FIXTURE = 'stereo-demo';
  const SLOTS = ['PHONO', 'AUX', 'TAPE'];
  const NONE = '__none__';
  const NO_GRAPH = '-';
  const parts = new WeakMap();

  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const rackUnit = () => (Number(C.RACK_UNIT_PX) > 0 ? Number(C.RACK_UNIT_PX) : 44);
  const baseName = (p) => (p ? String(p).split(/[\\/]/).pop() : '(none)');

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function btn(text, title, onClick) {
    const b = el('button', 'iw-btn pinsp-btn', text);
    b.type = 'button';
    if (title) b.title = title;
    b.addEventListener('click', onClick);
    return b;
  }

  function row(body, label, ...children) {
    const r = el('div', 'ts-row pinsp-row');
    r.dataset.row = label;
    r.appendChild(el('span', 'ts-label', label));
    children.forEach((c) => r.appendChild(c));
    body.appendChild(r);
    return r;
  }

  function graphsOnPage() {
    const items = C.state && Array.isArray(C.state.selectableItems) ? C.state.selectableItems : [];
    return items.filter((it) => it && it.type === 'vedaved-graph');
  }

  // The provider settings a switch to `kind` sets, from the panel's current ones.
  function specFor(kind, current, graphs) {
    const cur = current && typeof current === 'object' ? current : { kind: 'mock', fixture: DEFAULT_FIXTURE };
    const list = Array.isArray(graphs) ? graphs : [];
    if (kind === 'vedaved') {
      const keep = cur.kind === 'vedaved' && list.some((g) => g.id === cur.graphItemId);
      const id = keep ? cur.graphItemId : (list[0] && list[0].id) || NO_GRAPH;
      return { kind: 'vedaved', graphItemId: String(id) };
    }
    const fixture = FIXTURE_KINDS.indexOf(cur.kind) >= 0 ? cur.fixture || DEFAULT_FIXTURE : DEFAULT_FIXTURE;
    if (kind === 'replay') {
      const spec = { kind: 'replay', fixture, events: cur.kind === 'replay' && Array.isArray(cur.events) ? clone(cur.events) : [] };
      if (cur.kind === 'replay' && Array.isArray(cur.catalog) && cur.catalog.length) spec.catalog = clone(cur.catalog);
      return spec;
    }
    if (kind === 'webaudio') return { kind: 'webaudio', fixture };
    return { kind: 'mock', fixture: DEFAULT_FIXTURE };
  }

  function overrideText(value) {
    if (value === '' || value === NONE) return '(none)';
    return typeof value === 'string' ? value : 'inherit';
  }

  function fill(select, entries, value) {
    while (select.firstChild) select.removeChild(select.firstChild);
    entries.forEach((e) => {
      const o = el('option', '', e.text);
      o.value = e.value;
      if (e.disabled) o.disabled = true;
      select.appendChild(o);
    });
    select.value = value;
  }

  function buildBody(ctx, body) {
    const item = ctx.item;
    const f = { rows: {} };
    // Presses stay in the inspector.
    ['pointerdown', 'mousedown'].forEach((type) => {
      body.addEventListener(type, (e) => e.stopPropagation());
    });

    f.type = el('span', 'pinsp-value', 'panel');
    f.rows.type = row(body, 'Type', f.type);

    f.lock = el('input', 'pinsp-lock');
    f.lock.type = 'checkbox';
    f.lock.addEventListener('change', () => {
      if (typeof C.setItemLayoutLocked === 'function') C.setItemLayoutLocked(item, f.lock.checked);
    });
    f.rows.lock = row(body, 'Lock item', f.lock);

    const logicalInput = (title) => {
      const input = el('input', 'pinsp-logical');
      input.type = 'number';
      input.min = '1';
      input.step = '1';
      input.style.width = '5em';
      input.title = title;
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          input.blur();
        }
      });
      input.addEventListener('change', () => {
        if (typeof item.setLogical === 'function') item.setLogical(Number(f.logicalW.value), Number(f.logicalH.value));
      });
      return input;
    };
    f.logicalW = logicalInput('Logical canvas width');
    f.logicalH = logicalInput('Logical canvas height');
    f.rows.logical = row(body, 'Logical', f.logicalW, f.logicalH);

    const units = [];
    for (let n = 1; n <= 8; n += 1) {
      units.push(btn(`${n}U`, `Set logical height to ${n} × 44px`, () => {
        const l = item.getLogical();
        if (typeof item.setLogical === 'function') item.setLogical(l.w, n * rackUnit());
      }));
    }
    f.rows.units = row(body, 'Logical U', ...units);

    f.widgets = el('span', 'pinsp-value');
    f.rows.widgets = row(body, 'Widgets', f.widgets);

    f.provider = el('select', 'pinsp-provider');
    fill(f.provider, KINDS.map((k) => ({ value: k, text: k })), 'mock');
    f.provider.addEventListener('change', () => {
      item.setProviderSpec(specFor(f.provider.value, item.getProviderSpec(), graphsOnPage()));
      sync(ctx, body);
    });
    f.rows.provider = row(body, 'Provider', f.provider);

    f.fixture = el('span', 'pinsp-value');
    f.rows.fixture = row(body, 'Fixture', f.fixture);

    f.slots = {};
    SLOTS.forEach((slot) => {
      const name = el('span', 'pinsp-value pinsp-file');
      const open = btn('Open…', `Choose an audio file for ${slot}`, async () => {
        const path = await item.pickWebAudioFile(slot);
        if (typeof path === 'string' && path) item.setWebAudioFilePath(slot, path);
        sync(ctx, body);
      });
      f.slots[slot] = name;
      f.rows[slot] = row(body, slot, name, open);
    });

    f.graph = el('select', 'pinsp-graph');
    f.graph.addEventListener('change', () => {
      if (!f.graph.value) return;
      item.setProviderSpec({ kind: 'vedaved', graphItemId: f.graph.value });
      sync(ctx, body);
    });
    f.rows.graph = row(body, 'Graph', f.graph);

    f.events = el('span', 'pinsp-value');
    f.rows.events = row(body, 'Events', f.events);

    f.rows.tape = row(body, 'Tape',
      btn('Load tape…', 'Parse panelTapeVersion JSON into replay events', () => item.loadTape()),
      btn('Export tape…', 'Write panelTapeVersion JSON (default panel.tape.json)', () => item.exportTape()));

    f.mode = el('span', 'pinsp-value');
    f.rows.mode = row(body, 'Mode', f.mode);

    f.skin = el('select', 'pinsp-skin');
    f.skin.addEventListener('change', () => item.setSkin(f.skin.value));
    f.rows.skin = row(body, 'Skin', f.skin);

    const pickerButton = (label, name) => btn(label, '', () => {
      const picker = C[name];
      if (picker && typeof picker.open === 'function') picker.open({ item });
    });
    f.frame = el('span', 'pinsp-value');
    f.rows.frame = row(body, 'Item frame', f.frame, pickerButton('Frame…', 'framePicker'),
      btn('Clear override', '', () => {
        if (C.frameSkins && typeof C.frameSkins.setItemFrameSkin === 'function') C.frameSkins.setItemFrameSkin(item, undefined);
        sync(ctx, body);
      }));
    f.fill = el('span', 'pinsp-value');
    f.rows.fill = row(body, 'Item fill', f.fill, pickerButton('Fill…', 'fillPicker'),
      btn('Clear override', '', () => {
        if (C.fillSkins && typeof C.fillSkins.setItemFillSkin === 'function') C.fillSkins.setItemFillSkin(item, undefined);
        sync(ctx, body);
      }));

    f.scale = el('select', 'pinsp-scale');
    fill(f.scale, [1, 2, 3].map((n) => ({ value: String(n), text: `${n}×` })), '1');
    f.scale.addEventListener('change', () => item.setScale(Number(f.scale.value)));
    f.rows.scale = row(body, 'Scale', f.scale);

    f.modeBtn = btn('Switch to Edit', '', () => {
      item.setMode(item.getMode() === 'edit' ? 'run' : 'edit');
      sync(ctx, body);
    });
    f.rows.editRun = row(body, 'Edit / Run', f.modeBtn);

    f.rows.file = row(body, 'File', btn('Export .panel', 'Write the .panel JSON document', () => item.exportPanel()));

    parts.set(body, f);
    sync(ctx, body, true);
  }

  function sync(ctx, body, first) {
    const f = parts.get(body);
    const item = ctx && ctx.item;
    if (!f || !item || typeof item.getProviderSpec !== 'function') return;
    const focused = (node) => !first && doc.activeElement === node;
    const spec = item.getProviderSpec();
    const kind = KINDS.indexOf(spec.kind) >= 0 ? spec.kind : 'mock';

    f.rows.lock.hidden = typeof C.setItemLayoutLocked !== 'function';
    f.lock.checked = Boolean(item.layoutLocked);
    const logical = item.getLogical() || {};
    if (!focused(f.logicalW)) f.logicalW.value = String(logical.w);
    if (!focused(f.logicalH)) f.logicalH.value = String(logical.h);
    f.widgets.textContent = String(item.getWidgetCount());
    if (!focused(f.provider)) f.provider.value = kind;

    f.rows.fixture.hidden = FIXTURE_KINDS.indexOf(kind) < 0;
    f.fixture.textContent = FIXTURE_KINDS.indexOf(kind) >= 0 ? spec.fixture || DEFAULT_FIXTURE : item.getFixtureName();
    const paths = typeof item.getWebAudioFilePaths === 'function' ? item.getWebAudioFilePaths() : {};
    SLOTS.forEach((slot) => {
      f.rows[slot].hidden = kind !== 'webaudio';
      f.slots[slot].textContent = baseName(paths[slot]);
    });

    f.rows.graph.hidden = kind !== 'vedaved';
    if (!focused(f.graph)) {
      const graphs = graphsOnPage();
      const bound = kind === 'vedaved' ? String(spec.graphItemId) : '';
      const entries = graphs.map((g) => ({ value: String(g.id), text: g.id ? String(g.id) : '(graph)' }));
      if (!graphs.length) {
        fill(f.graph, [{ value: '', text: 'No Vedaved graph on this page', disabled: true }], '');
      } else {
        if (!graphs.some((g) => String(g.id) === bound)) entries.unshift({ value: '', text: 'Select a graph…' });
        fill(f.graph, entries, graphs.some((g) => String(g.id) === bound) ? bound : '');
      }
    }

    f.rows.events.hidden = kind !== 'replay';
    f.rows.tape.hidden = kind !== 'replay';
    f.events.textContent = String(Array.isArray(spec.events) ? spec.events.length : 0);

    const mode = item.getMode();
    f.mode.textContent = mode === 'edit' ? 'edit' : 'run';
    f.modeBtn.textContent = mode === 'edit' ? 'Switch to Run' : 'Switch to Edit';

    if (!focused(f.skin)) {
      let skins = typeof item.listSkins === 'function' ? item.listSkins() : null;
      if (!Array.isArray(skins) || !skins.length) skins = [{ id: 'vintage', displayName: 'vintage' }, { id: 'modern', displayName: 'modern' }];
      const current = item.getSkin();
      const entries = [{ value: '', text: 'none' }].concat(skins.map((s) => ({ value: s.id, text: s.displayName || s.id })));
      fill(f.skin, entries, entries.some((e) => e.value === current) ? current : '');
    }
    f.frame.textContent = overrideText(item.frameSkin);
    f.fill.textContent = overrideText(item.fillSkin);
    if (!focused(f.scale)) f.scale.value = String(item.getScale());
  }

  if (typeof C.registerInspector === 'function') {
    C.registerInspector('panel', { buildBody, syncBody: (ctx, body) => sync(ctx, body, false) });
  }

  C.panelInspector = { specFor, overrideText, NO_GRAPH };
})(window.Vantrel, window);
