/*
 * The schematic box's templates: registers C.schematicBoxModules.templates (templatesMenu, the
 * toolbar's "Templates" menu listing every template and "Save selection as template...";
 * applyAtCentre, which drops a template at the centre of the visible paper as one history
 * record and opens its first lesson; saveSelection; locate, the on-screen rectangle of a
 * dropped copy for its lesson panel; dropTemplates, for .json files dropped on the box),
 * C.schematicTemplates.openPicker (item), and the context-menu entry "Search part models..."
 * (C.schematicKicadSearchModal), whose pick arms that kind's placing tool with the model. Needs the box's core, edits, draw and sim modules;
 * uses C.schematicTemplates, C.schematicTemplateLessons, C.schematicTools and C.showToast at
 * the moment of use.
 */
(function (C, global) {
  'use strict';

  const M = () => C.schematicBoxModules;
  const doc = global.document;
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const toast = (text, type) => { if (typeof C.showToast === 'function') C.showToast(text, { type: type || 'info' }); };

  function centre(rt) {
    const v = rt.view;
    const GRID = M().rules.GRID;
    const snap = (n) => Math.round(n / GRID) * GRID;
    return { x: snap(v.x + rt.width() / (2 * v.scale)), y: snap(v.y + rt.height() / (2 * v.scale)) };
  }

  // The template's own extent, so its middle lands on the point asked for.
  function templateMiddle(spec) {
    const comps = isPlain(spec) && isPlain(spec.scene) && Array.isArray(spec.scene.components)
      ? spec.scene.components.filter((c) => isPlain(c) && Number.isFinite(Number(c.x)) && Number.isFinite(Number(c.y))) : [];
    if (!comps.length) return { x: 0, y: 0 };
    const xs = comps.map((c) => Number(c.x));
    const ys = comps.map((c) => Number(c.y));
    return { x: (Math.min.apply(null, xs) + Math.max.apply(null, xs)) / 2, y: (Math.min.apply(null, ys) + Math.max.apply(null, ys)) / 2 };
  }

  // The on-screen rectangle of a lesson group's parts, for the panel beside them.
  function locate(item, groupId) {
    const rt = M().core.runtimes.get(item);
    const T = C.schematicTools;
    if (!rt || !T || !item.el || !item.el.isConnected) return null;
    const boxes = M().core.sceneOf(item).components.filter((c) => c.lessonGroupId === groupId)
      .map((c) => T.componentBoundsWorld(c)).filter(Boolean);
    if (!boxes.length) return null;
    const r = rt.svg.getBoundingClientRect();
    const k = r.width / (rt.width() / rt.view.scale || 1);
    const sx = (x) => r.left + (x - rt.view.x) * k;
    const sy = (y) => r.top + (y - rt.view.y) * k;
    const left = sx(Math.min.apply(null, boxes.map((b) => b.x)));
    const right = sx(Math.max.apply(null, boxes.map((b) => b.x + b.w)));
    const top = sy(Math.min.apply(null, boxes.map((b) => b.y)));
    const bottom = sy(Math.max.apply(null, boxes.map((b) => b.y + b.h)));
    const visible = r.width > 0 && right > r.left && left < r.right && bottom > r.top && top < r.bottom;
    return { left, top, right, bottom, visible };
  }

  // The hooks the divider's sliders use: a live value without a record, then one record.
  function lessonPartControls(item) {
    return {
      setComponentValueLive(componentId, valueText) {
        const c = M().core.sceneOf(item).components.find((x) => x.id === componentId);
        if (!c) return;
        c.value = valueText;
        M().draw.render(item);
      },
      commitComponentValue(componentId, componentBefore) {
        const scene = M().core.sceneOf(item);
        const c = scene.components.find((x) => x.id === componentId);
        if (!c || !isPlain(componentBefore)) return false;
        const now = c.value;
        c.value = componentBefore.value;
        return M().edits.editComponent(item, componentId, { value: now });
      },
      flushQuietDcOp() {
        const rt = M().core.runtimes.get(item);
        const a = M().sim.ANALYSES.find((x) => x.kind === 'op');
        if (rt && a && item.state.simState && item.state.simState.results && item.state.simState.results.op) {
          M().sim.runAnalysis(item, rt, a, {}).catch(() => {});
        }
      },
    };
  }

  // The item as the lessons read it: its id and its live scene.
  const itemDatas = new WeakMap();
  function itemDataOf(item) {
    if (!itemDatas.has(item)) itemDatas.set(item, { get id() { return item.id; }, get scene() { return M().core.sceneOf(item); } });
    return itemDatas.get(item);
  }

  function lessonOptions(item, groupId) {
    return {
      itemData: itemDataOf(item),
      anchorEl: item.el,
      lessonGroupId: groupId,
      locate: (gid) => locate(item, gid),
      lessonPartControls: lessonPartControls(item),
    };
  }

  // Drops the template with its middle at (x, y); answers the apply result or null.
  function applyAt(item, spec, x, y, opts) {
    const mid = templateMiddle(spec);
    const o = Object.assign({ offsetX: x - mid.x, offsetY: y - mid.y }, isPlain(opts) ? opts : {});
    const res = M().edits.applyTemplate(item, spec, o);
    if (!res || !res.components || !res.components.length) return res || null;
    const lessons = C.schematicTemplateLessons;
    if (lessons && typeof lessons.maybeOpenFirstLesson === 'function' && spec.id) {
      lessons.maybeOpenFirstLesson(spec.id, itemDataOf(item),
        Object.assign(lessonOptions(item, res.components[0].lessonGroupId), { skipAutoLesson: Boolean(o.skipAutoLesson) }));
    }
    return res;
  }

  function applyAtCentre(item, spec, opts) {
    const rt = M().core.runtimes.get(item);
    const p = rt ? centre(rt) : { x: 100, y: 100 };
    const res = applyAt(item, spec, p.x, p.y, opts);
    if (res && res.errors && res.errors.length) console.warn('Vantrel: template', res.errors);
    return res;
  }

  async function saveSelection(item) {
    const tpl = C.schematicTemplates;
    if (!tpl) return null;
    const rt = M().core.runtimes.get(item);
    const name = typeof global.prompt === 'function' ? global.prompt('Template name:', '') : null;
    if (name === null || !String(name).trim()) return null;
    const scene = M().core.sceneOf(item);
    const sel = rt && rt.selection && scene.components.some((c) => c.id === rt.selection) ? [rt.selection] : null;
    const out = tpl.exportSelectionToTemplateSpec({ scene }, sel ? { componentIds: sel, name } : { name });
    if (!out) {
      toast('Nothing to save: the schematic has no parts.', 'error');
      return null;
    }
    let r = await tpl.saveCustomTemplateToDisk(out.spec, {});
    if (!r.saved && r.reason === 'exists') {
      if (typeof global.confirm !== 'function' || !global.confirm(`A template named "${out.spec.name}" exists. Overwrite it?`)) return r;
      r = await tpl.saveCustomTemplateToDisk(out.spec, { overwrite: true });
    }
    if (r.saved) toast(`Saved template "${out.spec.name}".`);
    else toast(`Could not save the template: ${r.reason}`, 'error');
    return r;
  }

  function templatesMenu(item, rt, anchor) {
    M().sim.closeMenu(rt);
    const menu = doc.createElement('div');
    menu.className = 'sch-menu sch-templates-menu';
    menu.dataset.menuOf = anchor ? anchor.className : 'sch-templates';
    const entry = (text, title, run, parent) => {
      const b = doc.createElement('button');
      b.type = 'button';
      b.textContent = text;
      if (title) b.title = title;
      b.addEventListener('click', () => {
        M().sim.closeMenu(rt);
        run();
      });
      (parent || menu).appendChild(b);
      return b;
    };
    const list = doc.createElement('div');
    list.className = 'sch-templates-list';
    menu.appendChild(list);
    entry('Save selection as template...', 'Save the selected part, or the whole schematic, as a template', () => { saveSelection(item); });
    menu.style.left = `${anchor ? anchor.offsetLeft : 0}px`;
    rt.host.appendChild(menu);
    rt.menu = menu;
    const tpl = C.schematicTemplates;
    const fill = (templates) => {
      if (rt.menu !== menu) return;
      templates.forEach((t) => {
        const b = entry(t.name, t.description, () => applyAtCentre(item, t), list);
        b.className = 'sch-template';
        b.dataset.templateId = t.id;
      });
    };
    if (tpl) {
      fill(tpl.getBuiltins());
      tpl.getAll().then((all) => {
        list.textContent = '';
        fill(all);
      }).catch(() => {});
    }
    return menu;
  }

  function openPicker(item) {
    const rt = item ? M().core.runtimes.get(item) : null;
    if (!rt) return null;
    const anchor = rt.toolbar.querySelector('.sch-templates');
    return templatesMenu(item, rt, anchor);
  }

  // Dropped .json files: templates go to the overlay and onto the box; answers the paths that
  // were not templates.
  async function dropTemplates(item, paths) {
    const tpl = C.schematicTemplates;
    const rest = [];
    for (const path of paths) {
      const r = tpl && typeof tpl.importDroppedTemplate === 'function' ? await tpl.importDroppedTemplate(path) : null;
      if (!r || !r.ok) {
        rest.push(path);
        continue;
      }
      applyAtCentre(item, r.template);
      toast(`Added template "${r.template.name}".`);
    }
    return rest;
  }

  if (C.schematicTemplates) C.schematicTemplates.openPicker = openPicker;

  // Right-click on a schematic with no part selected: search the model libraries for any
  // kind; the pick arms that kind's placing tool with the model.
  function searchModelsEntry(ctx) {
    const w = ctx && ctx.clickedWrapper;
    const item = w && w.dataset && typeof C.findItemById === 'function' ? C.findItemById(w.dataset.itemId) : null;
    if (!item || item.type !== 'schematic') return [];
    const rt = M().core.runtimes.get(item);
    if (!rt) return [];
    const selected = rt.selection && M().core.sceneOf(item).components.some((c) => c.id === rt.selection);
    if (selected) return [];
    return [{
      label: 'Search part models...',
      action: () => {
        const modal = C.schematicKicadSearchModal;
        if (!modal) return;
        modal.open({ kind: 'all', currentToken: '', onPicked: (token, kind) => {
          rt.tool = kind;
          rt.draft = null;
          rt.armedModel = { kind, token };
          M().draw.render(item);
          toast(`Place a part: it will use the model ${token}.`);
        } });
      },
    }];
  }
  if (typeof C.registerContextMenuProvider === 'function') C.registerContextMenuProvider(searchModelsEntry);

  const modules = C.schematicBoxModules || (C.schematicBoxModules = {});
  if (modules.templates) throw new Error('C.schematicBoxModules.templates is already registered');
  modules.templates = { searchModelsEntry, itemDataOf, templatesMenu, applyAt, applyAtCentre, saveSelection, locate, dropTemplates, openPicker, lessonOptions };
})(window.Vantrel, window);
