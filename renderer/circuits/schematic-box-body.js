/*
 * The schematic box's body: registers C.schematicBoxModules.body (build, which makes the
 * toolbar of tools and part kinds with Templates, Simulate, Save .cir, Open .cir, Export, Import (KiCad and
 * LTspice files, loaded on first use as the area "schematic-exchange") and BoM, the drawing canvas,
 * the box's runtime and the listeners that feed the pointer module; and the lesson previews
 * of a tool button). Needs C.schematicTools and the box's core, draw, pointer, sim, results and
 * cir modules; uses C.activeDuzurIzu, all looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const M = () => C.schematicBoxModules;
  const doc = global.document;
  const T = () => C.schematicTools;
  const toast = (text, type) => { if (typeof C.showToast === 'function') C.showToast(text, { type: type || 'info' }); };
  const errText = (err) => String(err && err.message ? err.message : err);
  const KIND_LABELS = {
    resistor: 'R', potentiometer: 'Pot', capacitor: 'C', battery: 'Bat', ground: 'GND', vcc: 'VCC', 555: '555',
    opamp: 'Op', npn: 'NPN', pnp: 'PNP', nmos: 'NMOS', pmos: 'PMOS', njfet: 'NJF', pjfet: 'PJF',
    vregpos: 'Reg+', vregneg: 'Reg-', diode: 'D', inductor: 'L',
  };

  function button(toolbar, className, label, title) {
    const b = doc.createElement('button');
    b.type = 'button';
    if (className) b.className = className;
    b.textContent = label;
    if (title) b.title = title;
    toolbar.appendChild(b);
    return b;
  }

  function toolButton(toolbar, tool, label, title) {
    const b = button(toolbar, '', label, title);
    b.dataset.tool = tool;
    return b;
  }

  // The KiCad and LTspice files load with their own area, the first time they are asked for.
  function exchangeModule() {
    if (M().exchange) return Promise.resolve(M().exchange);
    const areas = C.areas;
    if (!areas || typeof areas.ensure !== 'function') return Promise.reject(new Error('KiCad and LTspice files are unavailable.'));
    return areas.ensure('schematic-exchange').then(() => {
      if (!M().exchange) throw new Error('KiCad and LTspice files are unavailable.');
      return M().exchange;
    });
  }

  function build(item, body) {
    const old = M().core.runtimes.get(item);
    if (old && old.teardown) old.teardown();
    body.classList.add('schematic-body');
    const toolbar = doc.createElement('div');
    toolbar.className = 'sch-toolbar';
    [['select', 'Select', 'Select, move (R turn, F mirror, Delete)'], ['wire', 'Wire', 'Wire: click pins and bends'],
      ['label', 'Label', 'Net label'], ['probe', 'Probe', 'Probe a net or pin']]
      .forEach(([t, l, title]) => toolButton(toolbar, t, l, title));
    T().COMPONENT_KINDS.forEach((k) => toolButton(toolbar, k, KIND_LABELS[k] || k, `Place ${k}`));
    const action = (className, label, title) => button(toolbar, className, label, title);
    const templatesBtn = action('sch-templates', 'Templates', 'Drop a ready-made circuit, or save one');
    const simBtn = action('sch-simulate', 'Simulate');
    const saveBtn = action('sch-save-cir', 'Save .cir', 'Save the SPICE netlist');
    const openBtn = action('sch-open-cir', 'Open .cir', 'Add the parts of a SPICE netlist');
    const exportBtn = action('sch-export', 'Export', 'Export as a KiCad or LTspice schematic');
    const importBtn = action('sch-import', 'Import', 'Add the parts of a KiCad or LTspice schematic');
    const bomBtn = action('sch-bom', 'BoM', 'Bill of materials');
    const host = doc.createElement('div');
    host.className = 'sch-canvas';
    host.tabIndex = 0;
    const s = M().draw.svg('svg', { class: 'sch-svg', preserveAspectRatio: 'xMinYMin meet' });
    const layer = M().draw.svg('g', { class: 'sch-layer' }, s);
    host.appendChild(s);
    body.append(toolbar, host);
    const rt = {
      inFlight: {}, results: {}, cursor: null, plot: null,
      svg: s, layer, host, toolbar, focus: host, tool: 'select', selection: null, draft: null, hover: null,
      drag: null, pan: null, editor: null, menu: null, preview: null,
      view: { x: -20, y: -20, scale: 1 },
      width: () => host.clientWidth || 800,
      height: () => host.clientHeight || 600,
    };
    M().core.runtimes.set(item, rt);
    const dropPlot = M().results.buildPlot(item, rt, body);
    toolbar.addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (!b) return;
      if (b === saveBtn || b === openBtn) {
        M().sim.closeMenu(rt);
        (b === saveBtn ? M().cir.saveCir(item) : M().cir.openCir(item)).catch((err) => toast(errText(err), 'error'));
        return;
      }
      if (b === exportBtn || b === importBtn) {
        const open = rt.menu && rt.menu.dataset.menuOf === b.className;
        if (rt.menu) M().sim.closeMenu(rt);
        if (open) return;
        exchangeModule().then((ex) => {
          if (rt.menu) M().sim.closeMenu(rt);
          (b === exportBtn ? ex.exportMenu : ex.importMenu)(item, rt, b);
          if (rt.menu) rt.menu.dataset.menuOf = b.className;
        }).catch((err) => toast(errText(err), 'error'));
        return;
      }
      if (b === templatesBtn) {
        const open = rt.menu && rt.menu.dataset.menuOf === b.className;
        if (rt.menu) M().sim.closeMenu(rt);
        if (!open && M().templates) M().templates.templatesMenu(item, rt, b);
        return;
      }
      if (b === simBtn || b === bomBtn) {
        const open = rt.menu && rt.menu.dataset.menuOf === b.className;
        if (rt.menu) M().sim.closeMenu(rt);
        if (!open) (b === simBtn ? M().sim.simulateMenu : M().bom.bomMenu)(item, rt, b);
        if (rt.menu) rt.menu.dataset.menuOf = b.className;
        return;
      }
      rt.tool = b.dataset.tool;
      rt.draft = null;
      M().draw.render(item);
      host.focus({ preventScroll: true });
    });
    const down = (e) => M().pointer.onPointerDown(item, rt, e);
    const move = (e) => M().pointer.onPointerMove(item, rt, e);
    const up = () => M().pointer.onPointerUp(item, rt);
    s.addEventListener('pointerdown', down);
    global.addEventListener('pointermove', move);
    global.addEventListener('pointerup', up);
    // The engaged box takes its keys before the page's shortcuts see them.
    const keys = (e) => {
      const active = C.activeDuzurIzu;
      if (!active || active.item !== item) return;
      const t = e.target;
      if (t && (['INPUT', 'TEXTAREA', 'SELECT'].indexOf(t.tagName) >= 0 || t.isContentEditable)) return;
      M().pointer.onKeyDown(item, rt, e);
    };
    doc.addEventListener('keydown', keys, true);
    s.addEventListener('wheel', (e) => M().pointer.onWheel(item, rt, e), { passive: false });
    rt.teardown = () => {
      dropPlot();
      global.removeEventListener('pointermove', move);
      global.removeEventListener('pointerup', up);
      doc.removeEventListener('keydown', keys, true);
    };
    M().draw.render(item);
  }

  // ---------------------------------------------------------------------------------------
  // Lesson previews

  function previewToolChoice(item, toolName) {
    const rt = M().core.runtimes.get(item);
    if (!rt) return () => {};
    dismissPreview(item);
    const name = String(toolName || '').replace(/^place-/, '');
    const b = Array.from(rt.toolbar.querySelectorAll('button[data-tool]')).find((x) => x.dataset.tool === name
      || (name === 'eraser' && x.dataset.tool === 'select'));
    if (!b) return () => {};
    b.classList.add('sch-preview');
    rt.preview = b;
    return () => {
      b.classList.remove('sch-preview');
      if (rt.preview === b) rt.preview = null;
    };
  }

  function dismissPreview(item) {
    const rt = M().core.runtimes.get(item);
    if (rt && rt.preview) {
      rt.preview.classList.remove('sch-preview');
      rt.preview = null;
    }
  }

  const modules = C.schematicBoxModules || (C.schematicBoxModules = {});
  if (modules.body) throw new Error('C.schematicBoxModules.body is already registered');
  modules.body = { build, previewToolChoice, dismissPreview, exchangeModule };
})(window.Vantrel, window);
