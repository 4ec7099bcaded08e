/*
 * Nodes of the Vedaved graph editor: registers C.vedavedGraphModules.nodes (SOCKETS, one Rete
 * socket per port type, ERROR_PORT_NAME, and attach). attach(ed) mounts a card (built by
 * C.vedavedGraphCards) for each node the area renders, and gives the editor placeNode,
 * addNodeFromManifest (on the next free slot of the node's category), removeInstance,
 * removeSelectedNodes, setConfigField, instanceIdFromElement and the run-time display: status
 * dots, scope traces and the flash of a tunable field changed from outside.
 * Needs the editor's setup; uses C.vedavedSubgraph and C.vedavedCategoryStyle at the moment of
 * use.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel;
  const TAG = '[vedaved-graph]';
  const ERROR_PORT_NAME = 'error';
  const PORT_TYPES = ['Sample', 'Block', 'Vector', 'Message', 'Trigger'];
  const plainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const deepCopy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  const SOCKETS = {};
  let socketsMade = false;
  function socketFor(lib, portType) {
    if (!socketsMade) {
      PORT_TYPES.forEach((t) => { SOCKETS[t] = new lib.ClassicPreset.Socket(t); });
      socketsMade = true;
    }
    return SOCKETS[portType] || SOCKETS.Message;
  }

  function portTypeOf(p) {
    const t = p && p.type;
    return PORT_TYPES.indexOf(t) >= 0 ? t : 'Message';
  }

  function manifestOf(ed, type) {
    return (ed.lib.nodeManifests || []).find((m) => m && m.id === type) || null;
  }

  function mountCard(ed, inst, holderEl) {
    if (ed.views.has(inst.id)) return;
    const view = ed.cards.buildCard(ed.doc, inst, {
      onEdit: (field, value, present) => onFieldEdit(ed, inst, field, value, present),
    });
    ed.views.set(inst.id, view);
    holderEl.appendChild(view.card);
    view.card.classList.toggle('cg-node-selected', ed.selected.indexOf(inst.id) >= 0);
    view.card.addEventListener('pointerdown', (e) => ed.onCardPointerDown(e, inst.id));
    ed.drawWiresSoon(inst.id);
  }

  function onFieldEdit(ed, inst, field, value, present) {
    if (!present) delete inst.config[field.name];
    else inst.config[field.name] = value;
    ed.scheduleChange();
    if (!present || !field.tunable || typeof ed.tunableSink !== 'function') return;
    if (field.type === 'string-list' && (!Array.isArray(value) || !value.length)) return;
    try { ed.tunableSink(inst.id, field.name, value); } catch (err) { console.error(`${TAG} tunable sink`, err); }
  }

  function defaultsOf(manifest) {
    const out = {};
    for (const f of manifest.configFields || []) {
      if (f && f.default !== undefined) out[f.name] = deepCopy(f.default);
    }
    return out;
  }

  function allIds(ed) {
    return Array.from(ed.instances.keys()).concat(ed.keptNodes.map((n) => n.id));
  }

  async function placeNode(ed, id, manifest, config, at) {
    const node = new ed.lib.ClassicPreset.Node(manifest.name || manifest.id);
    node.id = id;
    const inputs = Object.keys(manifest.inputs || {}).map((k) => [k, { portType: portTypeOf(manifest.inputs[k]) }]);
    const outputs = Object.keys(manifest.outputs || {}).map((k) => [k, { portType: portTypeOf(manifest.outputs[k]) }]);
    if (!outputs.some((p) => p[0] === ERROR_PORT_NAME)) {
      outputs.push([ERROR_PORT_NAME, { portType: 'Message', isError: true }]);
    }
    inputs.forEach(([k, p]) => node.addInput(k, new ed.lib.ClassicPreset.Input(socketFor(ed.lib, p.portType), k)));
    outputs.forEach(([k, p]) => node.addOutput(k, new ed.lib.ClassicPreset.Output(socketFor(ed.lib, p.portType), k)));
    const inst = { id, node, manifestId: manifest.id, manifest, config, selected: false, inputs, outputs };
    ed.instances.set(id, inst);
    await ed.editor.addNode(node);
    const view = ed.area.nodeViews.get(id);
    if (view) mountCard(ed, inst, view.element);
    ed.moveTo(id, at.x, at.y);
    return inst;
  }

  async function addNodeFromManifest(ed, type, position, config) {
    const manifest = manifestOf(ed, type);
    if (!manifest) {
      console.warn(`${TAG} unknown node type ${type}`);
      return null;
    }
    const id = C.vedavedSubgraph.nextInstanceId(type, allIds(ed));
    const at = position && Number.isFinite(position.x) && Number.isFinite(position.y)
      ? position
      : C.vedavedCategoryStyle.nextCategorySlot(Array.from(ed.instances.keys()).map(ed.posOf), manifest.category);
    await placeNode(ed, id, manifest, plainObject(config) ? deepCopy(config) : defaultsOf(manifest), at);
    ed.scheduleChange();
    return id;
  }

  async function removeInstance(ed, id) {
    const inst = ed.instances.get(id);
    if (!inst) return false;
    for (const c of Array.from(ed.conns.values())) {
      if (c.source === id || c.target === id) await ed.removeConnection(c.id);
    }
    const view = ed.views.get(id);
    if (view) view.card.remove();
    ed.views.delete(id);
    ed.instances.delete(id);
    await ed.editor.removeNode(id);
    ed.selected = ed.selected.filter((s) => s !== id);
    const g = ed.groupOf.get(id);
    if (g) {
      ed.groupOf.delete(id);
      g.memberIds = g.memberIds.filter((m) => m !== id);
      if (g.memberIds.length === 0) ed.dissolveGroup(g.id);
      else ed.renderGroup(g);
    }
    ed.scheduleChange();
    return true;
  }

  async function removeSelectedNodes(ed) {
    const ids = ed.selected.slice();
    for (const id of ids) await removeInstance(ed, id);
    if (ids.length) ed.afterSelectionChange();
    return ids.length;
  }

  function setConfigField(ed, id, name, value) {
    const inst = ed.instances.get(id);
    if (!inst) return;
    if (value === undefined) delete inst.config[name];
    else inst.config[name] = value;
    remountCard(ed, inst);
    ed.scheduleChange();
  }

  // A card built anew shows a value changed from outside it; its status dot stays.
  function remountCard(ed, inst) {
    const old = ed.views.get(inst.id);
    const holder = old && old.card.parentNode;
    if (!holder) return;
    const dot = { className: old.dot.className, title: old.dot.title };
    const scope = old.scope;
    old.card.remove();
    ed.views.delete(inst.id);
    mountCard(ed, inst, holder);
    const view = ed.views.get(inst.id);
    if (!view) return;
    view.dot.className = dot.className;
    view.dot.title = dot.title;
    if (scope && view.scope) {
      view.scope.traces = scope.traces;
      ed.cards.drawScope(view.scope.canvas, view.scope.traces, inst.config);
    }
  }

  function instanceIdFromElement(ed, element) {
    const card = element && element.closest ? element.closest('.cg-node') : null;
    const id = card && card.dataset.instanceId;
    return id && ed.instances.has(id) ? id : null;
  }

  function setDot(ed, id, state, text) {
    const v = ed.views.get(id);
    if (!v) return;
    v.dot.className = `cg-node-status-dot cg-status-state-${state || 'idle'}`;
    if (text !== undefined) v.dot.title = String(text);
    const g = ed.groupOf.get(id);
    if (g && g.collapsed) ed.renderGroup(g);
  }

  function highlightStatus(ed, id, s) {
    setDot(ed, id, (s && s.state) || 'idle', s && s.text);
  }

  function highlightError(ed, id, e) {
    setDot(ed, id, 'error', e && e.message);
  }

  function resetAllStatus(ed) {
    for (const [id, v] of ed.views) {
      setDot(ed, id, 'idle', '');
      if (v.scope) {
        v.scope.traces = [];
        ed.cards.drawScope(v.scope.canvas, [], ed.instances.get(id).config);
      }
    }
  }

  function pushData(ed, id, frame) {
    const v = ed.views.get(id);
    if (!v || !v.scope || !frame || !Array.isArray(frame.values)) return;
    const config = ed.instances.get(id).config;
    v.scope.traces = ed.cards.pushScopeFrame(v.scope.traces, frame.values, config);
    ed.cards.drawScope(v.scope.canvas, v.scope.traces, config);
  }

  // Flashes a field row. A flash still running starts over through its animation, so a field
  // changed many times a second never makes the page lay itself out in between.
  function flash(rowEl) {
    const running = rowEl.classList.contains('cg-tunable-flash') && typeof rowEl.getAnimations === 'function'
      ? rowEl.getAnimations() : [];
    if (running.length) {
      running.forEach((a) => { a.currentTime = 0; });
      return;
    }
    rowEl.classList.remove('cg-tunable-flash');
    void rowEl.offsetWidth;
    rowEl.classList.add('cg-tunable-flash');
  }

  function flashConfigEvent(ed, id, keys, values) {
    const v = ed.views.get(id);
    const inst = ed.instances.get(id);
    if (!v || !inst) return;
    for (const key of Array.isArray(keys) ? keys : []) {
      const row = v.tunableRows.get(key);
      if (!row) continue;
      if (values && Object.prototype.hasOwnProperty.call(values, key)) {
        inst.config[key] = values[key];
        row.set(values[key]);
      }
      flash(row.row);
    }
  }

  // What the other modules and the editor's members call: ed.name(...) runs name(ed, ...).
  function attach(ed) {
    C.vedavedGraphModules.setup.expose(ed, {
      manifestOf, allIds, placeNode, addNodeFromManifest, removeInstance, removeSelectedNodes, setConfigField,
      instanceIdFromElement, highlightStatus, highlightError, resetAllStatus, pushData, flashConfigEvent,
    });
    ed.area.addPipe((ctx) => {
      if (ctx && ctx.type === 'render' && ctx.data && ctx.data.type === 'node') {
        const inst = ed.instances.get(ctx.data.payload.id);
        if (inst) mountCard(ed, inst, ctx.data.element);
      }
      if (ctx && ctx.type === 'nodetranslated') ed.drawWiresSoon(ctx.data.id);
      return ctx;
    });
  }

  const modules = C.vedavedGraphModules || (C.vedavedGraphModules = {});
  if (modules.nodes) throw new Error('C.vedavedGraphModules.nodes is already registered');
  modules.nodes = { SOCKETS, ERROR_PORT_NAME, attach };
})(window);
