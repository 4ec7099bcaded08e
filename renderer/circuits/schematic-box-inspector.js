/*
 * The schematic box's inspector: registers C.schematicBoxModules.inspector (the sections Part,
 * Probes and Simulation, selectedComponent, and the inspector body's build, sync and teardown
 * that the box's core registers for the `schematic` type). Needs the box's core, draw and edits
 * modules; uses C.schematicPartsLibrary, C.schematicSim and C.duzurizuBox at the moment of use.
 */
(function (C, global) {
  'use strict';

  const M = () => C.schematicBoxModules;
  const doc = global.document;

  function field(body, label, value, onChange) {
    const row = doc.createElement('label');
    row.className = 'sch-insp-row';
    const span = doc.createElement('span');
    span.textContent = label;
    const input = doc.createElement('input');
    input.type = 'text';
    input.value = value == null ? '' : value;
    input.addEventListener('change', () => onChange(input.value));
    row.append(span, input);
    body.appendChild(row);
    return input;
  }

  function selectedComponent(item) {
    const rt = M().core.runtimes.get(item);
    return rt && rt.selection ? M().core.sceneOf(item).components.find((c) => c.id === rt.selection) || null : null;
  }

  const SECTIONS = [
    {
      id: 'part',
      label: 'Part',
      build(item, body) { this.sync(item, body); },
      sync(item, body) {
        body.textContent = '';
        const c = selectedComponent(item);
        if (!c) {
          const p = doc.createElement('p');
          p.className = 'sch-insp-empty';
          p.textContent = 'Select a part.';
          body.appendChild(p);
          return;
        }
        field(body, 'Designator', c.refdes, (v) => M().edits.editComponent(item, c.id, { refdes: v }));
        field(body, 'Value', c.value, (v) => M().edits.editComponent(item, c.id, { value: v }));
        const lib = C.schematicPartsLibrary;
        if (lib && lib.isModelableKind(c.kind)) {
          const row = doc.createElement('label');
          row.className = 'sch-insp-row';
          const span = doc.createElement('span');
          span.textContent = 'Model';
          const sel = doc.createElement('select');
          sel.className = 'sch-model-select';
          const none = doc.createElement('option');
          none.value = '';
          none.textContent = '(generic)';
          sel.appendChild(none);
          lib.byKind(c.kind).forEach((e) => {
            const o = doc.createElement('option');
            o.value = e.token;
            o.textContent = e.name === e.token ? e.token : `${e.name} (${e.token})`;
            o.title = e.description || '';
            sel.appendChild(o);
          });
          sel.value = c.modelToken || '';
          sel.addEventListener('change', () => M().edits.editComponent(item, c.id, { modelToken: sel.value }));
          const search = doc.createElement('button');
          search.type = 'button';
          search.className = 'sch-model-search';
          search.textContent = 'Search...';
          search.title = 'Find a model locally or in the KiCad SPICE library';
          search.addEventListener('click', (e) => {
            e.preventDefault();
            const modal = C.schematicKicadSearchModal;
            if (!modal) return;
            modal.open({ kind: c.kind, currentToken: c.modelToken || '',
              onPicked: (token) => M().edits.editComponent(item, c.id, { modelToken: token }) });
          });
          row.append(span, sel, search);
          body.appendChild(row);
        }
      },
    },
    {
      id: 'probes',
      label: 'Probes',
      build(item, body) { this.sync(item, body); },
      sync(item, body) {
        body.textContent = '';
        const probes = item.state.probes || [];
        if (!probes.length) {
          const p = doc.createElement('p');
          p.className = 'sch-insp-empty';
          p.textContent = 'No probes.';
          body.appendChild(p);
        }
        probes.forEach((p) => {
          const row = doc.createElement('div');
          row.className = 'sch-insp-probe';
          const span = doc.createElement('span');
          span.textContent = p.label || (p.kind === 'net' ? `net ${p.netId}` : `${p.componentId}:${p.pinName}`);
          const x = doc.createElement('button');
          x.type = 'button';
          x.textContent = 'Remove';
          x.addEventListener('click', () => M().edits.removeProbe(item, p.id));
          row.append(span, x);
          body.appendChild(row);
        });
      },
    },
    {
      id: 'simulation',
      label: 'Simulation',
      build(item, body) { this.sync(item, body); },
      sync(item, body) {
        body.textContent = '';
        const row = doc.createElement('label');
        row.className = 'sch-insp-row';
        const box = doc.createElement('input');
        box.type = 'checkbox';
        box.checked = Boolean(item.state.netsCrossSheet);
        box.addEventListener('change', () => {
          if (C.duzurizuBox.edit(item, { netsCrossSheet: box.checked })) M().draw.render(item);
        });
        const span = doc.createElement('span');
        span.textContent = 'Join equal labels across sheets';
        row.append(box, span);
        body.appendChild(row);
        const p = doc.createElement('p');
        p.className = 'sch-insp-empty';
        p.textContent = C.schematicSim ? 'Run from the Simulate menu.' : 'Simulation module not loaded.';
        body.appendChild(p);
      },
    },
  ];

  const inspectorBodies = new Map(); // item -> [{section, el}]

  function buildInspector(ctx, body) {
    const item = ctx && ctx.item;
    if (!item) return;
    const parts = SECTIONS.map((section) => {
      const head = doc.createElement('div');
      head.className = 'sch-insp-head';
      head.textContent = section.label;
      const el = doc.createElement('div');
      el.className = `sch-insp-section sch-insp-${section.id}`;
      body.append(head, el);
      section.build(item, el);
      return { section, el };
    });
    const list = inspectorBodies.get(item) || [];
    list.push({ body, parts });
    inspectorBodies.set(item, list);
  }

  function syncInspector(item) {
    const list = inspectorBodies.get(item);
    if (!list) return;
    list.forEach((entry) => {
      if (!entry.body.isConnected) return;
      const active = doc.activeElement;
      entry.parts.forEach(({ section, el }) => {
        if (active && el.contains(active)) return;
        section.sync(item, el);
      });
    });
  }

  function teardownInspector(ctx, body) {
    const item = ctx && ctx.item;
    const list = item ? inspectorBodies.get(item) : null;
    if (!list) return;
    const rest = list.filter((e) => e.body !== body);
    if (rest.length) inspectorBodies.set(item, rest);
    else inspectorBodies.delete(item);
  }

  const modules = C.schematicBoxModules || (C.schematicBoxModules = {});
  if (modules.inspector) throw new Error('C.schematicBoxModules.inspector is already registered');
  modules.inspector = {
    SECTIONS, selectedComponent, buildInspector, syncInspector, teardownInspector,
    forgetItem: (item) => inspectorBodies.delete(item),
  };
})(window.Vantrel, window);
