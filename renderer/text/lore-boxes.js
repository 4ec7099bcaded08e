/*
 * Lore boxes on the page: text boxes and snippets marked as lore (story-world facts with
 * trigger keys that the writer tools inject around a passage). Registers
 * C.setItemLoreFields (the one way the lore fields change: normalised, one `itemLore` history
 * record per change, none when nothing changed), the "Lore" look (class `item-lore` and a
 * badge, in a wrap of C.decorateItem), the context-menu entry "Lore box", a Lore section in
 * the Info window for text boxes and snippets, C.tryImportWorldInfoDrop (world-info files
 * dropped on the page become lore boxes, in a wrap of C.importDroppedPaths) and
 * C.exportWorldInfo behind the action `exportWorldInfo`.
 *
 * World-info files come from outside: one over 8 MiB is refused unread, and entry texts go
 * into their boxes as text, never as markup. Matching and the file format live in the "llm"
 * area (web/llm-writer.js), loaded at the first import or export. Needs core.js,
 * core-items.js, core-undo.js, core-menus.js, inspector-registry.js, info-window.js and
 * text-boxes.js.
 */
(function (C) {
  'use strict';

  const WI_MAX_BYTES = 8 * 1024 * 1024;
  const BOX_W = 260;
  const BOX_H = 180;
  const GAP = 20;
  const COLUMNS = 4;
  const LORE_TYPES = ['text', 'snippet'];
  const BOOL_FIELDS = ['loreRegex', 'loreAlways', 'lorePreventRecursion', 'loreExcludeRecursion', 'loreDelayRecursion'];
  const fields = () => (C._items && C._items.LORE_FIELDS) || [];
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  // ---------------------------------------------------------------------------------------
  // The fields (pure)

  const numberOr = (v, fallback) => {
    if (v === null || v === undefined || (typeof v === 'string' && v.trim() === '') || typeof v === 'boolean') return fallback;
    const n = Number(v);
    return Number.isFinite(n) ? n : fallback;
  };
  const wholeAtLeast0 = (v) => Math.max(0, Math.floor(numberOr(v, 0)));

  // One lore field's stored value from whatever a caller or a file gave.
  function normalizeLoreField(key, v) {
    if (key === 'lore' || BOOL_FIELDS.includes(key)) return Boolean(v);
    if (key === 'loreKeys' || key === 'loreKeysSecondary') return v === null || v === undefined ? '' : String(v);
    if (key === 'loreOrder') return numberOr(v, 100);
    if (key === 'loreProbability') return Math.min(100, Math.max(0, numberOr(v, 100)));
    if (key === 'loreSticky' || key === 'loreCooldown') return wholeAtLeast0(v);
    if (key === 'lorePosition') return v === 'after' ? 'after' : 'before';
    return v;
  }

  // The item's lore fields as stored (absent ones left out).
  function loreState(item) {
    const out = {};
    fields().forEach((k) => { if (item[k] !== undefined && item[k] !== null) out[k] = item[k]; });
    return out;
  }

  function applyLoreState(item, values) {
    fields().forEach((k) => {
      if (has(values, k)) item[k] = values[k];
      else delete item[k];
    });
    C.decorateItem(item);
  }

  // ---------------------------------------------------------------------------------------
  // Changing them

  C.registerUndoType('itemLore', {
    undo(r) {
      const item = C.findItemById(r.itemId);
      if (item) applyLoreState(item, r.before || {});
    },
    redo(r) {
      const item = C.findItemById(r.itemId);
      if (item) applyLoreState(item, r.after || {});
    },
  });

  // `lore` and `loreKeys` change when given (not undefined or null); `opts` may carry any
  // lore field. Answers whether anything changed.
  C.setItemLoreFields = function setItemLoreFields(item, lore, loreKeys, opts) {
    if (!item) return false;
    const given = Object.assign({}, opts && typeof opts === 'object' ? opts : {});
    if (lore !== undefined && lore !== null) given.lore = lore;
    if (loreKeys !== undefined && loreKeys !== null) given.loreKeys = loreKeys;
    const before = loreState(item);
    const after = Object.assign({}, before);
    fields().forEach((k) => { if (has(given, k) && given[k] !== undefined) after[k] = normalizeLoreField(k, given[k]); });
    const changed = fields().some((k) => before[k] !== after[k]);
    if (!changed) return false;
    applyLoreState(item, after);
    if (!C.state.isUndoRedoing) C.pushUndo({ type: 'itemLore', itemId: item.id, before, after });
    C.markDirty();
    if (typeof C.refreshInfoWindow === 'function') C.refreshInfoWindow();
    return true;
  };

  // ---------------------------------------------------------------------------------------
  // The look

  C.wrap('decorateItem', (previous) => function decorateItem(item) {
    const out = previous.apply(this, arguments);
    if (!item || !item.el) return out;
    const on = Boolean(item.lore) && LORE_TYPES.includes(item.type);
    item.el.classList.toggle('item-lore', on);
    let badge = item.el.querySelector(':scope > .item-lore-badge');
    if (on && !badge) {
      make(item.el.ownerDocument, 'span', 'item-lore-badge', 'Lore', item.el);
    } else if (!on && badge) {
      badge.remove();
    }
    return out;
  });

  // ---------------------------------------------------------------------------------------
  // Ways in: the context menu and the Info window

  C.registerContextMenuProvider((ctx) => {
    const wrapper = ctx && ctx.clickedWrapper;
    const item = wrapper && C.findItemById(wrapper.dataset.itemId);
    if (!item || !LORE_TYPES.includes(item.type)) return [];
    return [{ label: 'Lore box', checked: Boolean(item.lore), action: () => C.setItemLoreFields(item, !item.lore) }];
  });

  const parts = new WeakMap();

  function make(doc, tag, className, text, parent) {
    const el = doc.createElement(tag);
    if (className) el.className = className;
    if (text) el.textContent = text;
    if (parent) parent.appendChild(el);
    return el;
  }

  // A row of the section: its name, then the controls put into it.
  function row(doc, body, label, tag = 'label') {
    const r = make(doc, tag, 'ts-row lore-row', '', body);
    make(doc, 'span', 'ts-label', label, r);
    return r;
  }

  function input(doc, r, type, field, aria) {
    const el = doc.createElement('input');
    el.type = type;
    el.dataset.loreField = field;
    el.spellcheck = false;
    el.setAttribute('aria-label', aria);
    r.appendChild(el);
    return el;
  }

  function buildLoreSection(ctx, body) {
    const doc = body.ownerDocument;
    const item = ctx.item;
    const section = make(doc, 'div', 'lore-section', '', body);
    make(doc, 'div', 'lore-section-head', 'Lore', section);

    const controls = {};
    const text = (label, field, type = 'text') => { controls[field] = input(doc, row(doc, section, label), type, field, label); };
    const check = (r, label, field, caption) => {
      let holder = r;
      if (caption) {
        holder = make(doc, 'label', 'lore-check', '', r);
        make(doc, 'span', '', label, holder);
      }
      controls[field] = input(doc, holder, 'checkbox', field, label);
    };
    check(row(doc, section, 'Lore box'), 'Lore box', 'lore');
    text('Keys', 'loreKeys');
    text('Order', 'loreOrder', 'number');
    check(row(doc, section, 'Regex'), 'Regex', 'loreRegex');
    check(row(doc, section, 'Always'), 'Always', 'loreAlways');
    const rec = row(doc, section, 'Recursion', 'div'); // three boxes: no one label for them
    check(rec, 'Prevent', 'lorePreventRecursion', true);
    check(rec, 'Exclude', 'loreExcludeRecursion', true);
    check(rec, 'Delay', 'loreDelayRecursion', true);
    text('Secondary', 'loreKeysSecondary');
    text('Probability', 'loreProbability', 'number');
    text('Sticky', 'loreSticky', 'number');
    text('Cooldown', 'loreCooldown', 'number');
    const pos = make(doc, 'select', 'iw-select', '', row(doc, section, 'Position'));
    pos.dataset.loreField = 'lorePosition';
    pos.setAttribute('aria-label', 'Position');
    [['before', 'Before'], ['after', 'After']].forEach(([v, label]) => { make(doc, 'option', '', label, pos).value = v; });
    controls.lorePosition = pos;

    const offs = [];
    Object.keys(controls).forEach((field) => {
      const el = controls[field];
      const commit = () => {
        const value = el.type === 'checkbox' ? el.checked : el.value;
        if (field === 'lore') C.setItemLoreFields(item, value);
        else C.setItemLoreFields(item, undefined, undefined, { [field]: value });
      };
      const onKey = (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          el.blur();
        }
      };
      el.addEventListener('change', commit);
      if (el.tagName === 'INPUT' && el.type !== 'checkbox') el.addEventListener('keydown', onKey);
      offs.push(() => {
        el.removeEventListener('change', commit);
        el.removeEventListener('keydown', onKey);
      });
    });
    parts.set(body, { item, controls, off: () => offs.forEach((f) => f()) });
  }

  function syncLoreSection(ctx, body) {
    const p = parts.get(body);
    if (!p) return;
    const item = ctx.item || p.item;
    const W = C.llmWriter;
    const values = {
      lore: Boolean(item.lore),
      loreKeys: typeof item.loreKeys === 'string' ? item.loreKeys : '',
      loreKeysSecondary: typeof item.loreKeysSecondary === 'string' ? item.loreKeysSecondary : '',
      loreOrder: String(normalizeLoreField('loreOrder', item.loreOrder)),
      loreProbability: String(normalizeLoreField('loreProbability', item.loreProbability)),
      loreSticky: String(normalizeLoreField('loreSticky', item.loreSticky)),
      loreCooldown: String(normalizeLoreField('loreCooldown', item.loreCooldown)),
      lorePosition: W ? W.lorePositionOf(item) : normalizeLoreField('lorePosition', item.lorePosition),
    };
    BOOL_FIELDS.forEach((k) => { values[k] = Boolean(item[k]); });
    Object.keys(p.controls).forEach((field) => {
      const el = p.controls[field];
      if (el.ownerDocument.activeElement === el) return; // the user is typing there
      if (el.type === 'checkbox') el.checked = values[field];
      else if (el.value !== values[field]) el.value = values[field];
    });
  }

  const loreInspector = {
    buildBody(ctx, body) {
      const generic = C.getInspector('generic');
      if (generic) generic.buildBody(ctx, body);
      if (ctx.item) buildLoreSection(ctx, body);
      syncLoreSection(ctx, body);
    },
    syncBody(ctx, body) {
      const generic = C.getInspector('generic');
      if (generic && typeof generic.syncBody === 'function') generic.syncBody(ctx, body);
      syncLoreSection(ctx, body);
    },
    teardownBody(ctx, body) {
      const generic = C.getInspector('generic');
      if (generic && typeof generic.teardownBody === 'function') generic.teardownBody(ctx, body);
      const p = parts.get(body);
      if (p) p.off();
      parts.delete(body);
    },
  };
  LORE_TYPES.forEach((type) => C.registerInspector(type, loreInspector));

  // ---------------------------------------------------------------------------------------
  // World info in and out

  async function writer() {
    if (!C.llmWriter && C.areas) await C.areas.ensure('llm');
    return C.llmWriter;
  }

  const escapeHtml = (s) => String(s).replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[c]).replace(/\r?\n/g, '<br>');

  async function fileSize(path) {
    try {
      return Number(await C.api.getFileSize(path)) || 0;
    } catch (err) {
      return 0;
    }
  }

  // A world-info file dropped at (x, y): one lore box per entry (at most WI_IMPORT_CAP), in a
  // grid from the drop point, as one history step. False when the file is not world info.
  C.tryImportWorldInfoDrop = async function tryImportWorldInfoDrop(path, ext, name, x, y) {
    if (String(ext || '').toLowerCase() !== '.json' || !C.api) return false;
    if ((await fileSize(path)) > WI_MAX_BYTES) return false;
    const W = await writer();
    if (!W) return false;
    let text;
    try {
      text = await C.api.readFile(path, 'utf8');
    } catch (err) {
      return false;
    }
    if (typeof text !== 'string' || text.length > WI_MAX_BYTES) return false;
    const parsed = W.parseWorldInfoJson(text);
    if (!parsed.ok) return false;
    const entries = parsed.entries.slice(0, W.WI_IMPORT_CAP);
    const x0 = Number(x) || 0;
    const y0 = Number(y) || 0;
    const records = [];
    entries.forEach((entry, i) => {
      const col = i % COLUMNS;
      const line = Math.floor(i / COLUMNS);
      const item = C.createFinalizedTextBox(x0 + col * (BOX_W + GAP), y0 + line * (BOX_H + GAP), BOX_W, BOX_H,
        escapeHtml(entry.content), null, null);
      if (!item) return;
      if (entry.title) item.title = entry.title;
      fields().forEach((k) => {
        if (k === 'lore') item.lore = true;
        else if (has(entry, k)) item[k] = normalizeLoreField(k, entry[k]);
      });
      C.decorateItem(item);
      records.push({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    });
    if (!records.length) return false;
    C.pushUndo(records.length === 1 ? records[0] : { type: 'llmBatch', records });
    C.markDirty();
    C.updateContentBounds();
    C.showToast(`Imported ${records.length} lore boxes`, { type: 'success' });
    if (parsed.entries.length > entries.length) {
      C.showToast(`${parsed.entries.length - entries.length} more entries were left out.`, { type: 'warn' });
    }
    return true;
  };

  C.wrap('importDroppedPaths', (previous) => async function importDroppedPaths(paths, ...rest) {
    const list = Array.isArray(paths) ? paths : [];
    const others = [];
    for (const path of list) {
      let taken = false;
      if (typeof path === 'string') {
        const file = path.split(/[\\/]/).pop();
        const dot = file.lastIndexOf('.');
        try {
          taken = await C.tryImportWorldInfoDrop(path, dot > 0 ? file.slice(dot) : '', file, rest[1], rest[2]);
        } catch (err) {
          console.error('Vantrel: world-info import failed', err);
        }
      }
      if (!taken) others.push(path);
    }
    if (!others.length) return [];
    return previous.call(this, others, ...rest);
  });

  function dialogPath(picked) {
    if (!picked || picked.canceled) return null;
    if (typeof picked === 'string') return picked;
    if (typeof picked.filePath === 'string' && picked.filePath !== '') return picked.filePath;
    if (Array.isArray(picked.filePaths)) return picked.filePaths[0] || null;
    return null;
  }

  // The page's lore boxes (the selected ones, when any is selected) as a world-info file.
  C.exportWorldInfo = async function exportWorldInfo() {
    const W = await writer();
    if (!W) return null;
    const doc = W.buildWorldInfoJson(C.state.selectableItems, [...C.state.selectedItems]);
    if (!doc.entries.length) {
      C.showToast('No lore boxes on this page', { type: 'warn' });
      return null;
    }
    try {
      const path = dialogPath(await C.api.showSaveDialog({
        title: 'Export World Info', defaultPath: 'world-info.json', filters: [{ name: 'World info', extensions: ['json'] }],
      }));
      if (!path) return null;
      await C.api.writeFile(path, JSON.stringify(doc, null, 2), 'utf8');
      C.showToast(`Exported ${doc.entries.length} lore entries`, { type: 'success' });
      return path;
    } catch (err) {
      console.error('Vantrel: world-info export failed', err);
      C.showToast('Could not export the world info.', { type: 'error' });
      return null;
    }
  };

  C.registerAction('exportWorldInfo', {
    label: 'Export World Info…',
    run: () => { C.exportWorldInfo(); },
  });

  C._loreBoxes = { normalizeLoreField, loreState, escapeHtml, WI_MAX_BYTES };
})(window.Vantrel);
