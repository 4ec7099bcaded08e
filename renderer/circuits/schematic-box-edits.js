/*
 * Edits of the schematic box's scene, each one history record: registers
 * C.schematicBoxModules.edits (placeComponent, addWire, addLabel, addProbe, removeProbe,
 * editComponent, deleteIds, applyTemplate and followPins, which keeps anchored wire ends on
 * their pins). What the tools call; also used by tests and lessons. Needs C.schematicTools and
 * the box's core and rules modules, looked up at the moment of use; uses C.peekUndo and
 * C.schematicTemplates and C.schematicTemplateLessons when present.
 */
(function (C, global) {
  'use strict';

  const M = () => C.schematicBoxModules;
  const T = () => C.schematicTools;
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);

  // Anchored wire ends follow their pins.
  function followPins(scene) {
    const tools = T();
    const byId = new Map(scene.components.map((c) => [c.id, c]));
    scene.wires.forEach((w) => {
      w.vertices.forEach((v, i) => {
        if (!v.anchor) return;
        const c = byId.get(v.anchor.componentId);
        const p = c ? tools.componentPinsWorld(c).find((q) => q.name === v.anchor.pinName) : null;
        if (!p) {
          v.anchor = null;
          return;
        }
        const dx = p.x - v.x;
        const dy = p.y - v.y;
        if (!dx && !dy) return;
        // keep the neighbouring segment straight when it was
        const nb = w.vertices[i === 0 ? 1 : i - 1];
        if (nb && !nb.anchor && w.vertices.length > 2) {
          if (nb.x === v.x) nb.x = p.x;
          else if (nb.y === v.y) nb.y = p.y;
        }
        v.x = p.x;
        v.y = p.y;
      });
    });
  }

  // --- actions (what the tools call; also used by tests and lessons)

  function placeComponent(item, kind, x, y, opts) {
    const tools = T();
    const { GRID } = M().rules;
    let made = null;
    // A model picked from the search window rides on the next part of its kind.
    const rt = M().core.runtimes.get(item);
    const armed = rt && rt.armedModel && rt.armedModel.kind === kind ? rt.armedModel : null;
    const extra = armed && !(opts && opts.modelToken) ? { modelToken: armed.token } : {};
    M().core.commit(item, 'schematicAddComponent', (scene) => {
      const snap = (v) => Math.round(v / GRID) * GRID;
      made = tools.makeComponent(kind, snap(x), snap(y), Object.assign({ refdes: M().rules.nextRefdes(scene, kind) }, extra, opts || {}));
      if (!made) return false;
      scene.components.push(made);
      return true;
    }, {});
    if (made && armed) rt.armedModel = null;
    if (made) {
      const top = typeof C.peekUndo === 'function' ? C.peekUndo() : null;
      if (top && top.type === 'schematicAddComponent' && top.itemId === item.id) top.component = clone(made);
    }
    return made;
  }

  function addWire(item, vertices) {
    const w = T().makeWire(vertices);
    if (!w) return null;
    return M().core.commit(item, 'schematicAddWire', (scene) => { scene.wires.push(w); }, { wire: clone(w) }) ? w : null;
  }

  function addLabel(item, kind, text, anchor, opts) {
    const l = T().makeLabel(kind, text, anchor, opts);
    if (!l) return null;
    return M().core.commit(item, 'schematicAddLabel', (scene) => { scene.labels.push(l); }, { label: clone(l) }) ? l : null;
  }

  function addProbe(item, probe) {
    const p = isPlain(probe) ? clone(probe) : null;
    if (!p || !((p.kind === 'net' && p.netId) || (p.kind === 'pin' && p.componentId && p.pinName))) return null;
    p.id = p.id || `p_${Date.now().toString(36)}_${(item.state.probes || []).length}`;
    const key = (q) => (q.kind === 'net' ? `net:${q.netId}` : `pin:${q.componentId}:${q.pinName}`);
    return M().core.commit(item, 'schematicProbeEdit', (scene, state) => {
      state.probes = Array.isArray(state.probes) ? state.probes : [];
      if (state.probes.some((q) => key(q) === key(p))) return false;
      state.probes.push(p);
      return true;
    }) ? p : null;
  }

  function removeProbe(item, id) {
    return M().core.commit(item, 'schematicProbeEdit', (scene, state) => {
      state.probes = (state.probes || []).filter((q) => q.id !== id);
    });
  }

  function editComponent(item, id, changes) {
    const { GRID } = M().rules;
    const changed = M().core.commit(item, 'schematicSceneEdit', (scene) => {
      const c = scene.components.find((x) => x.id === id);
      if (!c) return false;
      const ch = isPlain(changes) ? changes : {};
      if (typeof ch.refdes === 'string' && ch.refdes.trim()) c.refdes = ch.refdes.trim();
      if (Object.prototype.hasOwnProperty.call(ch, 'value')) c.value = ch.value === null ? null : String(ch.value).trim();
      if (Object.prototype.hasOwnProperty.call(ch, 'modelToken')) {
        const t = typeof ch.modelToken === 'string' ? ch.modelToken.trim() : '';
        if (t) c.modelToken = t;
        else delete c.modelToken;
      }
      if (Number.isFinite(ch.x)) c.x = Math.round(ch.x / GRID) * GRID;
      if (Number.isFinite(ch.y)) c.y = Math.round(ch.y / GRID) * GRID;
      if (ch.rotate) c.rotation = T().normalizeRotation(c.rotation + ch.rotate);
      if (ch.flip) c.flip = !c.flip;
      followPins(scene);
      return true;
    }, { componentId: id });
    if (changed && isPlain(changes) && Object.prototype.hasOwnProperty.call(changes, 'value')) lessonFollows(item, [id]);
    return changed;
  }

  function deleteIds(item, ids) {
    const set = new Set(ids || []);
    const scene = M().core.sceneOf(item);
    const comps = scene.components.filter((c) => set.has(c.id));
    const wires = scene.wires.filter((w) => set.has(w.id));
    const labels = scene.labels.filter((l) => set.has(l.id));
    const kinds = [comps.length, wires.length, labels.length].filter(Boolean).length;
    if (!kinds) return false;
    let type = 'schematicMixedDelete';
    if (kinds === 1) type = comps.length ? 'schematicDeleteComponents' : wires.length ? 'schematicDeleteWires' : 'schematicDeleteLabels';
    return M().core.commit(item, type, (sc) => {
      sc.components = sc.components.filter((c) => !set.has(c.id));
      sc.wires = sc.wires.filter((w) => !set.has(w.id));
      sc.labels = sc.labels.filter((l) => !set.has(l.id)
        && !(l.anchor && (set.has(l.anchor.componentId) || set.has(l.anchor.wireId))));
      followPins(sc);
    }, { ids: Array.from(set) });
  }

  // A template dropped into the scene as one record; answers what was added (and the rows
  // skipped), or null when nothing was.
  function applyTemplate(item, spec, options) {
    const tpl = C.schematicTemplates;
    if (!tpl || typeof tpl.applyTemplateToItem !== 'function') return null;
    let res = null;
    M().core.commit(item, 'schematicSceneEdit', (sc) => {
      const work = { scene: clone(sc) };
      res = tpl.applyTemplateToItem(work, spec, options);
      if (!res.components.length && !res.wires.length && !res.labels.length) return false;
      sc.components = work.scene.components;
      sc.wires = work.scene.wires;
      sc.labels = work.scene.labels;
      return true;
    });
    return res && (res.components.length || res.wires.length || res.labels.length) ? res : null;
  }

  // An open lesson panel of an edited part's dropped copy follows the edit.
  function lessonFollows(item, ids) {
    const lessons = C.schematicTemplateLessons;
    if (!lessons || typeof lessons.scheduleGroupSim !== 'function' || !M().templates) return;
    const scene = M().core.sceneOf(item);
    const groups = new Set(scene.components.filter((c) => c.lessonGroupId && (!ids || ids.indexOf(c.id) >= 0))
      .map((c) => c.lessonGroupId));
    groups.forEach((g) => lessons.scheduleGroupSim(M().templates.itemDataOf(item), g));
  }

  const modules = C.schematicBoxModules || (C.schematicBoxModules = {});
  if (modules.edits) throw new Error('C.schematicBoxModules.edits is already registered');
  modules.edits = {
    followPins, placeComponent, addWire, addLabel, addProbe, removeProbe, editComponent, deleteIds, applyTemplate, lessonFollows,
  };
})(window.Vantrel, window);
