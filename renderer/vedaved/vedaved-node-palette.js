/*
 * The node palette beside a Vedaved graph editor: registers C.vedavedNodePalette.attach
 * (palette element, editor) -> {destroy, focusFind}. The palette shows a find field, a Rescan
 * button for plug-ins, the instances on the graph that match the query ("On graph"; a click
 * frames one) and the node types grouped by category; a click on a type adds it to the
 * editor, a drag drops it on the editor at the pointer.
 *
 * Needs C.vedavedPaletteFind; reads the manifests from window.VedavedRete.nodeManifests (else
 * C.vedavedStdlibManifests) at each render, and C.vedavedPluginManifests, C.showToast and
 * C.state.zoom at the moment of use. The editor: addNodeFromManifest (type id, position?),
 * getSpec, fitInstance (id), getViewport and revealInstance (id, when present: a clicked type's
 * new node is panned into view). Re-renders on every keystroke and on the window
 * event "vedaved-manifests-updated". Names, ids and descriptions of plug-in manifests come
 * from outside and reach the page only as text.
 */
(function (C, global) {
  'use strict';

  const TAG = '[vedaved-node-palette]';
  const CATEGORY_ORDER = [
    'source', 'phone-dsp', 'process', 'sink', 'channel', 'cad', 'llm', 'misc',
  ];
  const CATEGORY_LABELS = { 'phone-dsp': 'Phone DSP', channel: 'Channel', cad: 'CAD' };
  const DRAG_THRESHOLD = 6;
  const LABEL_OFFSET = 8;
  const DROP_SHIFT = { x: 80, y: 16 };
  const FIND_TIP = 'Filter node types. Matching instances on the graph appear below; click one '
    + 'to frame it. Ctrl+F focuses this field.';
  const RESCAN_TIP = 'Rescan plugin folders for newly-installed or removed plugins. '
    + 'Stop the graph first.';

  const text = (v) => (v === null || v === undefined ? '' : String(v));

  function categoryOf(manifest) {
    const c = manifest && manifest.category;
    return typeof c === 'string' && c.trim() !== '' ? c.trim() : 'misc';
  }

  function categoryLabel(category) {
    return Object.prototype.hasOwnProperty.call(CATEGORY_LABELS, category)
      ? CATEGORY_LABELS[category] : category;
  }

  // A category as a class token: outside text may hold spaces or other characters.
  function categoryClass(category) {
    return category.replace(/[^A-Za-z0-9_-]/g, '-');
  }

  // Types grouped by category: the known order first, then others in first-seen order.
  function groupByCategory(manifests) {
    const groups = new Map(CATEGORY_ORDER.map((c) => [c, []]));
    for (const m of manifests) {
      const c = categoryOf(m);
      if (!groups.has(c)) groups.set(c, []);
      groups.get(c).push(m);
    }
    return [...groups].filter(([, list]) => list.length > 0)
      .map(([category, list]) => ({ category, manifests: list }));
  }

  function manifestList() {
    const lib = global.VedavedRete;
    if (lib && Array.isArray(lib.nodeManifests)) return lib.nodeManifests;
    return Array.isArray(C.vedavedStdlibManifests) ? C.vedavedStdlibManifests : [];
  }

  function toast(message, type) {
    if (typeof C.showToast === 'function') C.showToast(message, { type });
  }

  function typeTooltip(m) {
    return `${text(m.description) || text(m.name)}\n${text(m.id)}\nv${text(m.version)}`;
  }

  // The page scale the element is drawn at: measured from its box, else the page zoom.
  function drawnScale(el) {
    const rect = el.getBoundingClientRect();
    if (el.offsetWidth > 0 && rect.width > 0) return rect.width / el.offsetWidth;
    const z = C.state && C.state.zoom;
    return typeof z === 'number' && z > 0 ? z : 1;
  }

  // The drop point in the editor's content units, moved so the card lands under the pointer.
  function dropPosition(editorEl, editor, clientX, clientY) {
    const rect = editorEl.getBoundingClientRect();
    const scale = drawnScale(editorEl);
    const lx = (clientX - rect.left) / scale;
    const ly = (clientY - rect.top) / scale;
    const vp = typeof editor.getViewport === 'function' ? editor.getViewport() || {} : {};
    const k = typeof vp.k === 'number' && vp.k > 0 ? vp.k : 1;
    const vx = typeof vp.x === 'number' ? vp.x : 0;
    const vy = typeof vp.y === 'number' ? vp.y : 0;
    return { x: (lx - vx) / k - DROP_SHIFT.x, y: (ly - vy) / k - DROP_SHIFT.y };
  }

  function attach(paletteEl, editor) {
    const doc = paletteEl.ownerDocument;
    const win = doc.defaultView || global;
    const find = () => C.vedavedPaletteFind;
    const state = { query: '', rows: [], drag: null, suppressClick: false };
    const el = (tag, className, content) => {
      const e = doc.createElement(tag);
      if (className) e.className = className;
      if (content !== undefined) e.textContent = content;
      return e;
    };

    paletteEl.classList.add('cg-palette');
    paletteEl.textContent = '';
    const head = paletteEl.appendChild(el('div', 'cg-palette-head'));
    const field = head.appendChild(el('input', 'cg-palette-find'));
    field.type = 'search';
    field.placeholder = 'Find\u2026';
    field.title = FIND_TIP;
    field.spellcheck = false;
    const rescanBtn = head.appendChild(el('button', 'cg-palette-rescan', 'Rescan'));
    rescanBtn.prepend(C.icon('refresh'));
    rescanBtn.type = 'button';
    rescanBtn.title = RESCAN_TIP;
    const list = paletteEl.appendChild(el('div', 'cg-palette-list'));

    function currentNodes() {
      let spec = null;
      try {
        spec = typeof editor.getSpec === 'function' ? editor.getSpec() : null;
      } catch (err) {
        console.warn(`${TAG} getSpec failed:`, err);
      }
      return spec && Array.isArray(spec.nodes) ? spec.nodes : [];
    }

    function matches() {
      const f = find();
      const manifests = manifestList();
      const byId = new Map(manifests.filter(Boolean).map((m) => [m.id, m]));
      const types = f.filterManifests(manifests, state.query);
      const instances = f.filterInstances(currentNodes(), byId, state.query);
      return { types, instances, byId };
    }

    function chip(category) {
      const c = el('span', `cg-palette-chip cg-chip-${categoryClass(category)}`);
      c.title = category;
      return c;
    }

    function instanceRow(node, manifest) {
      const row = el('div', 'cg-palette-row cg-palette-instance');
      const config = node.config && typeof node.config === 'object' ? node.config : {};
      const typeName = manifest ? text(manifest.name) : text(node.type);
      row.appendChild(chip(categoryOf(manifest)));
      row.appendChild(el('span', 'cg-palette-inst-id', text(node.id)));
      const sub = text(config.name) || text(config.label) || typeName;
      row.appendChild(el('span', 'cg-palette-inst-sub', sub));
      row.title = `Frame ${text(node.id)}\n${typeName}`;
      row.addEventListener('click', () => frame(node.id));
      return row;
    }

    function typeRow(manifest) {
      const row = el('div', 'cg-palette-row cg-palette-type');
      row.dataset.typeId = text(manifest.id);
      row.appendChild(chip(categoryOf(manifest)));
      row.appendChild(el('span', 'cg-palette-name', text(manifest.name)));
      row.title = typeTooltip(manifest);
      row.addEventListener('click', () => {
        if (state.suppressClick) {
          state.suppressClick = false;
          return;
        }
        add(manifest.id);
      });
      row.addEventListener('pointerdown', (e) => startDrag(e, manifest));
      return row;
    }

    function render() {
      list.textContent = '';
      state.rows = [];
      if (!find()) {
        list.appendChild(el('div', 'cg-palette-empty', 'No node types'));
        return;
      }
      const { types, instances, byId } = matches();
      if (instances.length) {
        list.appendChild(el('div', 'cg-palette-cat cg-palette-on-graph', 'On graph'));
        for (const node of instances) {
          state.rows.push(list.appendChild(instanceRow(node, byId.get(node.type))));
        }
      }
      for (const group of groupByCategory(types)) {
        list.appendChild(el('div', `cg-palette-cat cg-cat-${categoryClass(group.category)}`,
          categoryLabel(group.category)));
        for (const m of group.manifests) state.rows.push(list.appendChild(typeRow(m)));
      }
      if (!instances.length && !types.length) {
        list.appendChild(el('div', 'cg-palette-empty',
          find().queryIsEmpty(state.query) ? 'No node types' : 'No matching nodes'));
      }
    }

    function add(typeId, position) {
      try {
        const result = position
          ? editor.addNodeFromManifest(typeId, position) : editor.addNodeFromManifest(typeId);
        // A new node lands wholly in view: the editor pans to it when its slot lies outside.
        if (result && typeof result.then === 'function') {
          result.then((id) => {
            if (id && typeof editor.revealInstance === 'function') editor.revealInstance(id);
          }).catch((err) => console.warn(`${TAG} adding ${typeId} failed:`, err));
        }
      } catch (err) {
        console.warn(`${TAG} adding ${typeId} failed:`, err);
      }
    }

    function frame(id) {
      try {
        if (typeof editor.fitInstance === 'function') editor.fitInstance(id);
      } catch (err) {
        console.warn(`${TAG} framing ${id} failed:`, err);
      }
    }

    // Dragging a type: a label follows the pointer once it moved past the threshold.
    function startDrag(e, manifest) {
      if (e.button !== 0) return;
      endDrag();
      const drag = { manifest, x0: e.clientX, y0: e.clientY, label: null };
      drag.move = (ev) => {
        if (!drag.label) {
          if (Math.abs(ev.clientX - drag.x0) <= DRAG_THRESHOLD
            && Math.abs(ev.clientY - drag.y0) <= DRAG_THRESHOLD) return;
          drag.label = el('div', 'cg-palette-drag-label', text(manifest.name));
          doc.body.appendChild(drag.label);
        }
        drag.label.style.left = `${ev.clientX + LABEL_OFFSET}px`;
        drag.label.style.top = `${ev.clientY + LABEL_OFFSET}px`;
      };
      drag.up = (ev) => {
        const dragged = Boolean(drag.label);
        endDrag();
        if (!dragged) return;
        // The click that may follow the release is not an add.
        state.suppressClick = true;
        win.setTimeout(() => { state.suppressClick = false; }, 0);
        const target = dropTarget(ev.clientX, ev.clientY);
        if (target) add(manifest.id, dropPosition(target, editor, ev.clientX, ev.clientY));
      };
      drag.cancel = () => endDrag();
      win.addEventListener('pointermove', drag.move, true);
      win.addEventListener('pointerup', drag.up, true);
      win.addEventListener('pointercancel', drag.cancel, true);
      state.drag = drag;
    }

    function endDrag() {
      const drag = state.drag;
      if (!drag) return;
      state.drag = null;
      win.removeEventListener('pointermove', drag.move, true);
      win.removeEventListener('pointerup', drag.up, true);
      win.removeEventListener('pointercancel', drag.cancel, true);
      if (drag.label) drag.label.remove();
    }

    // The editor under the pointer. When the palette shares its item with an editor, only
    // that editor takes the drop, so a type never lands in another item's graph.
    function dropTarget(x, y) {
      const hit = typeof doc.elementFromPoint === 'function' ? doc.elementFromPoint(x, y) : null;
      const target = hit && hit.closest ? hit.closest('.cg-editor') : null;
      if (!target) return null;
      const own = paletteEl.parentElement && paletteEl.parentElement.querySelector('.cg-editor');
      return own && own !== target ? null : target;
    }

    function onKey(e) {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'f' || e.key === 'F')) {
        e.preventDefault();
        field.select();
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        if (field.value !== '') {
          e.stopPropagation();
          field.value = '';
          state.query = '';
          render();
        } else {
          field.blur();
        }
        return;
      }
      if (e.key === 'Enter') {
        e.preventDefault();
        if (!find()) return;
        const { types, instances } = matches();
        const action = find().pickEnterAction(types, instances);
        if (action && action.kind === 'frame') frame(action.id);
        else if (action && action.kind === 'add') add(action.id);
      }
    }

    async function rescan() {
      const manager = C.vedavedPluginManifests;
      if (!manager || typeof manager.refresh !== 'function') {
        toast('Plugin manifest API not available', 'error');
        return;
      }
      rescanBtn.disabled = true;
      let result;
      try {
        result = await manager.refresh();
      } catch (err) {
        toast(`Rescan threw: ${err && err.message ? err.message : err}`, 'error');
        return;
      } finally {
        rescanBtn.disabled = false;
      }
      if (result && result.ok) {
        const added = Array.isArray(result.added) ? result.added.length : 0;
        const removed = Array.isArray(result.removed) ? result.removed.length : 0;
        toast(`Plugins: ${added} added, ${removed} removed`, 'info');
      } else {
        toast((result && result.message) || 'Rescan failed', 'warn');
      }
    }

    const onInput = () => {
      state.query = field.value;
      render();
    };
    const stop = (e) => e.stopPropagation();
    const onUpdated = () => render();

    field.addEventListener('input', onInput);
    field.addEventListener('keydown', onKey);
    field.addEventListener('pointerdown', stop);
    field.addEventListener('mousedown', stop);
    rescanBtn.addEventListener('click', rescan);
    win.addEventListener('vedaved-manifests-updated', onUpdated);
    render();

    return {
      focusFind() {
        field.focus();
        field.select();
      },
      destroy() {
        endDrag();
        win.removeEventListener('vedaved-manifests-updated', onUpdated);
        paletteEl.textContent = '';
        state.rows = [];
      },
    };
  }

  if (C.vedavedNodePalette) throw new Error('C.vedavedNodePalette is already registered');
  C.vedavedNodePalette = {
    attach,
    CATEGORY_ORDER,
    categoryLabel,
    groupByCategory,
    dropPosition,
  };
})(window.Vantrel, window);
