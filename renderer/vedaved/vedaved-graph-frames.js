/*
 * Group frames of the Vedaved graph editor: registers C.vedavedGraphModules.frames, whose
 * attach(ed) gives the editor renderGroup (a frame round its members, or collapsed to one box
 * with the group's boundary ports and a tint of its members' states), refitGroupsOf,
 * groupSelected, dissolveGroup, ungroupSelected, toggleGroupCollapsed, selectGroup,
 * groupIdFromElement and startRename (the title edited in place).
 * Needs C.vedavedGraphGroups (as ed.geo) and the editor's setup; uses C.showToast when present.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel;

  function toast(text) {
    if (typeof C.showToast === 'function') C.showToast(text, { type: 'warning' });
  }

  // sizes: card sizes measured earlier, by a drag whose steps read no layout and draw their
  // own wires.
  function refitGroupsOf(ed, ids, sizes) {
    const touched = new Set(ids.map((id) => ed.groupOf.get(id)).filter(Boolean));
    for (const g of touched) {
      if (g.collapsed) continue;
      Object.assign(g, ed.geo.frameAround(g.memberIds.map((m) => ed.boxOf(m, sizes))));
      renderGroup(ed, g, Boolean(sizes));
    }
  }

  function memberStates(ed, g) {
    return g.memberIds.map((m) => {
      const v = ed.views.get(m);
      const cls = v ? Array.from(v.dot.classList).find((c) => c.startsWith('cg-status-state-')) : '';
      return cls ? cls.slice('cg-status-state-'.length) : 'idle';
    });
  }

  // inDrag: a drag step, which draws the wires itself without reading layout.
  function renderGroup(ed, g, inDrag) {
    if (!g.element) {
      g.element = ed.el('div', 'cg-group');
      g.element.dataset.groupId = g.id;
      g.element.addEventListener('pointerdown', (e) => ed.onGroupPointerDown(e, g));
      ed.groupLayer.appendChild(g.element);
    }
    const e = g.element;
    e.replaceChildren();
    e.classList.toggle('cg-group-collapsed', g.collapsed);
    e.classList.toggle('cg-group-selected', ed.selectedGroupId === g.id);
    const header = ed.el('div', 'cg-group-header');
    const chevron = ed.el('button', 'cg-group-chevron');
    chevron.type = 'button';
    chevron.title = g.collapsed ? 'Expand' : 'Collapse';
    chevron.setAttribute('aria-label', chevron.title);
    if (typeof C.icon === 'function') chevron.appendChild(C.icon(g.collapsed ? 'chevron-right' : 'chevron-down'));
    chevron.addEventListener('click', (ev) => { ev.stopPropagation(); ed.runUserEdit(() => toggleGroupCollapsed(ed, g.id)); });
    const title = ed.el('span', 'cg-group-title', g.title);
    title.addEventListener('dblclick', (ev) => { ev.stopPropagation(); ed.runUserEdit(() => toggleGroupCollapsed(ed, g.id)); });
    header.append(chevron, title);
    e.appendChild(header);
    let w = g.w;
    let h = g.h;
    if (g.collapsed) {
      const ports = ed.geo.boundaryPorts(g.memberIds, Array.from(ed.conns.values()).map((c) => ({
        from: { node: c.source, port: c.sourceOutput }, to: { node: c.target, port: c.targetInput },
      })));
      const rows = Math.max(ports.inputs.length, ports.outputs.length);
      for (let i = 0; i < Math.max(1, rows); i += 1) {
        const row = ed.el('div', 'cg-group-port-row');
        const left = ed.el('span', 'cg-port cg-port-in');
        const right = ed.el('span', 'cg-port cg-port-out');
        const boundary = (p, side) => {
          const inst = ed.instances.get(p.node);
          const list = inst ? (side === 'input' ? inst.inputs : inst.outputs) : [];
          const port = (list.find((q) => q[0] === p.port) || [p.port, { portType: 'Message' }])[1];
          const s = ed.el('span', `cg-socket cg-socket-${side} cg-port-type-${port.portType}`);
          Object.assign(s.dataset, { nodeId: p.node, side, port: p.port, portType: port.portType });
          return s;
        };
        if (ports.inputs[i]) left.append(boundary(ports.inputs[i], 'input'), ed.el('span', 'cg-port-label', `${ports.inputs[i].node}.${ports.inputs[i].port}`));
        if (ports.outputs[i]) right.append(ed.el('span', 'cg-port-label', `${ports.outputs[i].node}.${ports.outputs[i].port}`), boundary(ports.outputs[i], 'output'));
        row.append(left, right);
        e.appendChild(row);
      }
      w = Math.max(ed.geo.COLLAPSED_MIN_W, g.w);
      h = ed.geo.collapsedHeight(rows);
      const tint = ed.geo.statusTint(memberStates(ed, g));
      e.dataset.tint = tint || '';
    }
    Object.assign(e.style, { left: `${g.x}px`, top: `${g.y}px`, width: `${w}px`, height: `${h}px` });
    for (const m of g.memberIds) {
      const v = ed.area.nodeViews.get(m);
      if (v) v.element.style.display = g.collapsed ? 'none' : '';
    }
    if (!inDrag) ed.drawWiresOf(g.memberIds);
  }

  function groupSelected(ed) {
    if (ed.selected.length < 2) return null;
    if (ed.selected.some((id) => ed.groupOf.has(id))) {
      toast('A selected node is already in a group');
      return null;
    }
    const g = {
      id: ed.geo.nextGroupId(ed.groups.map((x) => x.id)), title: 'Group', collapsed: false,
      memberIds: ed.selected.slice(), ...ed.geo.frameAround(ed.selected.map((id) => ed.boxOf(id))), element: null,
    };
    ed.groups.push(g);
    g.memberIds.forEach((m) => ed.groupOf.set(m, g));
    renderGroup(ed, g);
    selectGroup(ed, g.id);
    ed.scheduleChange();
    return g.id;
  }

  function dissolveGroup(ed, id) {
    const g = ed.groups.find((x) => x.id === id);
    if (!g) return false;
    ed.groups = ed.groups.filter((x) => x !== g);
    g.memberIds.forEach((m) => {
      ed.groupOf.delete(m);
      const v = ed.area.nodeViews.get(m);
      if (v) v.element.style.display = '';
    });
    if (g.element) g.element.remove();
    if (ed.selectedGroupId === id) ed.selectedGroupId = null;
    ed.drawWiresOf(g.memberIds);
    ed.scheduleChange();
    return true;
  }

  function ungroupSelected(ed) {
    if (ed.selectedGroupId) return dissolveGroup(ed, ed.selectedGroupId);
    const ids = new Set(ed.selected.map((s) => ed.groupOf.get(s)).filter(Boolean).map((g) => g.id));
    ids.forEach((id) => dissolveGroup(ed, id));
    return ids.size > 0;
  }

  function toggleGroupCollapsed(ed, id) {
    const g = ed.groups.find((x) => x.id === id);
    if (!g) return;
    if (!g.collapsed) Object.assign(g, ed.geo.frameAround(g.memberIds.map((id) => ed.boxOf(id))));
    g.collapsed = !g.collapsed;
    if (g.collapsed) ed.setSelection(ed.selected.filter((s) => !g.memberIds.includes(s)));
    renderGroup(ed, g);
    ed.scheduleChange();
  }

  function groupIdFromElement(ed, element) {
    const e = element && element.closest ? element.closest('.cg-group') : null;
    return e ? e.dataset.groupId : null;
  }

  function selectGroup(ed, id) {
    ed.selectedGroupId = ed.groups.some((g) => g.id === id) ? id : null;
    ed.selected = [];
    ed.afterSelectionChange();
    ed.groups.forEach((g) => renderGroup(ed, g));
  }

  function startRename(ed, g) {
    const title = g.element.querySelector('.cg-group-title');
    if (!title) return;
    const input = ed.el('input', 'cg-group-rename');
    input.value = g.title;
    let done = false;
    const finish = (commit) => {
      if (done) return;
      done = true;
      const text = input.value.trim() || 'Group';
      if (commit && text !== g.title) {
        ed.runUserEdit(() => {
          g.title = text;
          renderGroup(ed, g);
          ed.scheduleChange();
        });
      } else renderGroup(ed, g);
    };
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') finish(true);
      else if (e.key === 'Escape') finish(false);
    });
    input.addEventListener('blur', () => finish(true));
    title.replaceWith(input);
    input.focus();
    input.select();
  }

  // What the other modules and the editor's members call: ed.name(...) runs name(ed, ...).
  function attach(ed) {
    C.vedavedGraphModules.setup.expose(ed, {
      refitGroupsOf, renderGroup, groupSelected, dissolveGroup, ungroupSelected, toggleGroupCollapsed,
      groupIdFromElement, selectGroup, startRename,
    });
  }

  const modules = C.vedavedGraphModules || (C.vedavedGraphModules = {});
  if (modules.frames) throw new Error('C.vedavedGraphModules.frames is already registered');
  modules.frames = { attach };
})(window);
