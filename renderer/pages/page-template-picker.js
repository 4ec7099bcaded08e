/*
 * The New from Template picker: C.openPageTemplates (opts {bounds}) -> whether a template was
 * applied, C.pickPageTemplate () -> the chosen entry or null, and C.pageTemplatePicker with
 * the pure rules of the sheet families (sheetFamilyFor, pickSheetSpec, partitionCategorySpecs,
 * sheetSpecId). The overlay lists C.pageTemplates by category in the order categories first
 * occur; the blank CAD and schematic sheets of one family collapse into one card with a size
 * menu. Nothing is allocated until a card is chosen, so a cancelled picker costs no page.
 * Texts from template files go into the DOM as text; thumbnails are the catalogue's confined
 * paths, image data URLs, its cached captures, or a mini-map drawn from the layout.
 * Needs page-templates.js; uses C.paperSizes and the bridge's readFileAsDataUrl at use.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const MAP_W = 96;
  const MAP_H = 64;
  const MAP_PAD = 6;
  const MAX_THUMB_BYTES = 4 * 1024 * 1024;
  const KIND_COLORS = {
    text: '#6b7c8a', signal: '#4caa7e', scope: '#5b8fd4', schematic: '#c4a35a', decisionmatrix: '#c47a9a',
    charts: '#8a7cc4', causalloop: '#7a9e6a', thoughtgraph: '#9a8a6a',
  };
  const OTHER_COLOR = '#5a5a6e';
  const WIRE_COLOR = '#5f6b7a';
  const FAMILIES = [
    { key: 'cad', title: 'CAD', boxKind: 'cad2d', prefix: 'cad', category: 'cad' },
    { key: 'schematic', title: 'Schematic', boxKind: 'schematic', prefix: 'sch', category: 'schematic' },
  ];
  const GROUP_LABELS = { ansi: 'ANSI', iso: 'ISO (EU)' };

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  function toast(text, type) {
    if (typeof C.showToast === 'function') C.showToast(text, { type });
  }

  // ---------------------------------------------------------------------------------------
  // Sheet families (pure)

  function familyByKey(key) {
    return FAMILIES.find((f) => f.key === key) || null;
  }

  function sheetFamilyFor(id) {
    if (typeof id !== 'string') return null;
    return FAMILIES.find((f) => id.startsWith(`builtin/${f.prefix}-`)) || null;
  }

  function sheetSpecId(family, paperId) {
    const f = typeof family === 'string' ? familyByKey(family) : family;
    if (!f || typeof paperId !== 'string' || paperId === '') return null;
    return `builtin/${f.prefix}-${paperId.replace(/_/g, '-')}`;
  }

  function paperIdOf(sheetId) {
    const last = String(sheetId || '').split('/').pop();
    const at = last.indexOf('-');
    return at >= 0 ? last.slice(at + 1).replace(/-/g, '_') : '';
  }

  function defaultPaperId() {
    const ps = C.paperSizes;
    return ps && typeof ps.DEFAULT_ID === 'string' && ps.DEFAULT_ID ? ps.DEFAULT_ID : 'ansi_b';
  }

  // The sheet of a family for a paper; the default paper's sheet, else the first, when none.
  function pickSheetSpec(sheets, paperId) {
    const list = Array.isArray(sheets) ? sheets : [];
    if (!list.length) return null;
    const fam = sheetFamilyFor(list[0].id);
    const find = (p) => (fam ? list.find((s) => s.id === sheetSpecId(fam, p)) : null)
      || list.find((s) => paperIdOf(s.id) === p) || null;
    return find(paperId) || find(defaultPaperId()) || list[0];
  }

  // One category's entries: the sheets of the family that belongs to it, and the rest.
  function partitionCategorySpecs(category, specs) {
    const list = Array.isArray(specs) ? specs : [];
    const family = FAMILIES.find((f) => f.category === category) || null;
    const sheets = [];
    const rest = [];
    list.forEach((s) => {
      const f = s && sheetFamilyFor(s.id);
      if (family && f === family) sheets.push(s);
      else rest.push(s);
    });
    return { family: sheets.length ? family : null, sheets, rest };
  }

  // Categories in the order they first occur; a missing one is "other".
  function groupByCategory(specs) {
    const groups = new Map();
    specs.forEach((s) => {
      const cat = typeof s.category === 'string' && s.category !== '' ? s.category : 'other';
      if (!groups.has(cat)) groups.set(cat, []);
      groups.get(cat).push(s);
    });
    return groups;
  }

  // ---------------------------------------------------------------------------------------
  // Thumbnails

  function mapGeometry(layout) {
    const boxes = layout.boxes;
    let minX = Infinity; let minY = Infinity; let maxX = -Infinity; let maxY = -Infinity;
    boxes.forEach((b) => {
      minX = Math.min(minX, b.x); minY = Math.min(minY, b.y);
      maxX = Math.max(maxX, b.x + b.w); maxY = Math.max(maxY, b.y + b.h);
    });
    const w = Math.max(1, maxX - minX);
    const h = Math.max(1, maxY - minY);
    const scale = Math.min((MAP_W - 2 * MAP_PAD) / w, (MAP_H - 2 * MAP_PAD) / h);
    const ox = MAP_PAD + ((MAP_W - 2 * MAP_PAD) - w * scale) / 2 - minX * scale;
    const oy = MAP_PAD + ((MAP_H - 2 * MAP_PAD) - h * scale) / 2 - minY * scale;
    return { scale, ox, oy };
  }

  function drawMiniMap(canvas, layout) {
    const dpr = Math.max(1, Number(global.devicePixelRatio) || 1);
    canvas.width = Math.round(MAP_W * dpr);
    canvas.height = Math.round(MAP_H * dpr);
    canvas.style.width = `${MAP_W}px`;
    canvas.style.height = `${MAP_H}px`;
    let ctx = null;
    try { ctx = canvas.getContext('2d'); } catch (err) { ctx = null; }
    if (!ctx) return false;
    try {
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      const g = mapGeometry(layout);
      const rect = (b) => ({ x: g.ox + b.x * g.scale, y: g.oy + b.y * g.scale, w: b.w * g.scale, h: b.h * g.scale });
      ctx.strokeStyle = WIRE_COLOR;
      ctx.lineWidth = 1.6;
      ctx.lineCap = 'round';
      layout.wires.forEach(([a, b]) => {
        const ra = rect(layout.boxes[a]);
        const rb = rect(layout.boxes[b]);
        ctx.beginPath();
        ctx.moveTo(ra.x + ra.w / 2, ra.y + ra.h / 2);
        ctx.lineTo(rb.x + rb.w / 2, rb.y + rb.h / 2);
        ctx.stroke();
      });
      layout.boxes.forEach((b) => {
        const r = rect(b);
        const rad = Math.max(0, Math.min(10, r.w / 5, r.h / 5));
        ctx.fillStyle = KIND_COLORS[b.kind] || OTHER_COLOR;
        ctx.beginPath();
        ctx.moveTo(r.x + rad, r.y);
        ctx.arcTo(r.x + r.w, r.y, r.x + r.w, r.y + r.h, rad);
        ctx.arcTo(r.x + r.w, r.y + r.h, r.x, r.y + r.h, rad);
        ctx.arcTo(r.x, r.y + r.h, r.x, r.y, rad);
        ctx.arcTo(r.x, r.y, r.x + r.w, r.y, rad);
        ctx.closePath();
        ctx.fill();
      });
      return true;
    } catch (err) {
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      return false;
    }
  }

  function fileDataUrl(path) {
    const a = C.api;
    try {
      if (!path || !a || typeof a.readFileAsDataUrl !== 'function' || !a.fileExists(path)) return null;
      // A picture is read whole: one larger than any thumbnail needs is left out.
      if (typeof a.getFileSize === 'function' && Number(a.getFileSize(path)) > MAX_THUMB_BYTES) return null;
      const url = a.readFileAsDataUrl(path);
      return typeof url === 'string' && url.startsWith('data:image/') ? url : null;
    } catch (err) {
      return null;
    }
  }

  function thumbSlot(spec) {
    const cat = C.pageTemplates;
    const t = spec.thumbnail;
    let url = null;
    if (typeof t === 'string' && /^data:image\//i.test(t)) url = t;
    else if (typeof t === 'string' && t) url = fileDataUrl(t);
    if (!url && cat && typeof cat.thumbCachePath === 'function') url = fileDataUrl(cat.thumbCachePath(spec.id));
    const slot = el('div', 'page-tpl-thumb');
    if (url) {
      const img = el('img');
      img.alt = '';
      img.src = url;
      slot.appendChild(img);
      return slot;
    }
    const layout = cat && typeof cat.previewLayout === 'function' ? cat.previewLayout(spec) : null;
    if (!layout || !layout.boxes.length) return null;
    const canvas = el('canvas', 'page-tpl-map');
    drawMiniMap(canvas, layout);
    slot.appendChild(canvas);
    return slot;
  }

  // ---------------------------------------------------------------------------------------
  // The overlay

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function badges(list) {
    const row = el('div', 'page-tpl-badges');
    list.forEach((b) => row.appendChild(el('span', 'page-tpl-badge', b)));
    return row;
  }

  function card(extraClass) {
    const c = el('div', `page-tpl-btn${extraClass ? ` ${extraClass}` : ''}`);
    c.setAttribute('role', 'button');
    c.tabIndex = 0;
    return c;
  }

  function ordinaryCard(spec, choose) {
    const c = card('');
    c.dataset.id = spec.id;
    const slot = thumbSlot(spec);
    if (slot) c.appendChild(slot);
    c.appendChild(el('div', 'page-tpl-title', spec.name));
    if (spec.description) c.appendChild(el('div', 'page-tpl-copy', spec.description));
    const list = [];
    if (spec._source === 'user') list.push('yours');
    if (spec.replaces) list.push('overrides built-in');
    (spec.boxKinds || []).forEach((k) => list.push(k));
    c.appendChild(badges(list));
    c.addEventListener('click', () => choose(spec));
    return c;
  }

  function familyCard(family, sheets, choose) {
    const c = card('page-tpl-btn-sheet');
    c.dataset.family = family.key;
    const byPaper = new Map(sheets.map((s) => [paperIdOf(s.id), s]));
    let def = defaultPaperId();
    let defSheet = byPaper.get(def);
    if (!defSheet) {
      defSheet = sheets[0];
      def = paperIdOf(defSheet.id);
    }
    const slot = thumbSlot(defSheet);
    if (slot) c.appendChild(slot);
    c.appendChild(el('div', 'page-tpl-title', family.title));
    c.appendChild(el('div', 'page-tpl-copy', 'One blank box at the chosen sheet size.'));
    const kinds = defSheet.boxKinds && defSheet.boxKinds.length ? defSheet.boxKinds : [family.boxKind];
    c.appendChild(badges(kinds));
    const select = el('select', 'page-tpl-size');
    select.setAttribute('aria-label', `${family.title} sheet size`);
    const ps = C.paperSizes;
    const groups = ps && typeof ps.byGroup === 'function' ? ps.byGroup() : {};
    ['ansi', 'iso'].forEach((g) => {
      const papers = (Array.isArray(groups[g]) ? groups[g] : []).filter((p) => byPaper.has(p.id));
      if (!papers.length) return;
      const og = el('optgroup');
      og.label = GROUP_LABELS[g];
      papers.forEach((p) => {
        const o = el('option', '', p.label);
        o.value = p.id;
        og.appendChild(o);
      });
      select.appendChild(og);
    });
    select.value = def;
    ['pointerdown', 'mousedown', 'click', 'keydown'].forEach((type) => {
      select.addEventListener(type, (e) => e.stopPropagation());
    });
    select.addEventListener('change', () => choose(pickSheetSpec(sheets, select.value)));
    c.appendChild(select);
    c.addEventListener('click', () => choose(pickSheetSpec(sheets, select.value || def)));
    return c;
  }

  let openPicker = null; // { backdrop, finish }

  function render(specs, resolve) {
    const { backdrop, popup } = C.pageTemplates._dialogShell({
      prefix: 'page-tpl', label: 'New from Template', heading: 'New from template', headingClass: 'page-tpl-heading',
      copyClass: 'page-tpl-intro', copy: 'Each one lands on its own page. Delete the page when you are done with it.',
    });
    const list = el('div', 'page-tpl-list');
    popup.appendChild(list);

    let done = false;
    function finish(value) {
      if (done) return;
      done = true;
      openPicker = null;
      global.removeEventListener('keydown', onKey, true);
      backdrop.remove();
      resolve(value || null);
    }
    function onKey(e) {
      if (e.key !== 'Escape' && e.key !== 'Esc') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      finish(null);
    }
    const choose = (spec) => finish(spec);

    if (!specs.length) list.appendChild(el('div', 'page-tpl-empty', 'No templates found.'));
    groupByCategory(specs).forEach((entries, category) => {
      list.appendChild(el('div', 'page-tpl-cat', category));
      const part = partitionCategorySpecs(category, entries);
      if (part.family) list.appendChild(familyCard(part.family, part.sheets, choose));
      part.rest.forEach((spec) => list.appendChild(ordinaryCard(spec, choose)));
    });
    list.addEventListener('keydown', (e) => {
      const target = e.target;
      if ((e.key === 'Enter' || e.key === ' ') && target && target.classList && target.classList.contains('page-tpl-btn')) {
        e.preventDefault();
        target.click();
      }
    });
    backdrop.addEventListener('click', (e) => { if (e.target === backdrop) finish(null); });
    popup.addEventListener('click', (e) => e.stopPropagation());
    popup.addEventListener('pointerdown', (e) => e.stopPropagation());
    global.addEventListener('keydown', onKey, true);
    openPicker = { backdrop, finish };
    doc.body.appendChild(backdrop);
    const first = list.querySelector('.page-tpl-btn');
    if (first) first.focus();
  }

  C.pickPageTemplate = async function pickPageTemplate() {
    if (!doc || !doc.body || openPicker) return null;
    const cat = C.pageTemplates;
    if (!cat || typeof cat.getAll !== 'function') {
      toast('Page templates unavailable', 'error');
      return null;
    }
    let specs;
    try {
      specs = (await cat.getAll()).filter((s) => s && s.scope !== 'stamp');
    } catch (err) {
      console.error('[page-templates-picker] catalog read failed:', err);
      toast('Could not read the template catalog', 'error');
      return null;
    }
    if (openPicker) return null;
    return new Promise((resolve) => render(specs, resolve));
  };

  let running = false;
  C.openPageTemplates = async function openPageTemplates(opts) {
    if (running) return false;
    running = true;
    try {
      const spec = await C.pickPageTemplate();
      if (!spec) return false;
      const cat = C.pageTemplates;
      if (!cat || typeof cat.applyTemplate !== 'function') {
        toast('Page templates unavailable', 'error');
        return false;
      }
      const o = isObj(opts) ? opts : {};
      const res = await cat.applyTemplate(spec, { bounds: isObj(o.bounds) ? o.bounds : undefined });
      return Boolean(res && res.applied);
    } catch (err) {
      console.error('[page-templates-picker] open failed:', err);
      toast('That template failed to load', 'error');
      return false;
    } finally {
      running = false;
    }
  };

  C.pageTemplatePicker = { sheetFamilyFor, pickSheetSpec, partitionCategorySpecs, sheetSpecId };
  C._pageTemplatePicker = {
    paperIdOf, groupByCategory, mapGeometry, drawMiniMap, KIND_COLORS, FAMILIES,
    close: () => { if (openPicker) openPicker.finish(null); },
  };
})(window.Vantrel, window);
