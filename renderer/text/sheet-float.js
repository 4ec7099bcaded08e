/*
 * Spreadsheets float live (kind "sheet"). In the main page it registers the main-side adapter
 * with C.floatLive: the body is the sheet's eleven grid fields and its title, and a float edit
 * becomes one "editSpreadsheet" undo step (none for a body equal to the sheet). In the item
 * float page it registers the float side with C.itemFloat: a sheet built with
 * C.createSpreadsheet that fills the float. Registers only the halves whose registry exists.
 * Uses C.itemTypes.spreadsheet, C.snapshotItem, C.pushUndo and C.markDirty, looked up when used.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const KIND = 'sheet';
  const CHROME_PX = 26;
  const BORDER_PX = 2;
  const GRID_FIELDS = ['cells', 'rows', 'cols', 'cellStyles', 'colWidths', 'rowHeights',
    'conditionalRules', 'merges', 'freezeRows', 'freezeCols', 'namedPorts'];

  function gridOf(source) {
    const out = {};
    const s = source || {};
    GRID_FIELDS.forEach((k) => { if (Object.prototype.hasOwnProperty.call(s, k)) out[k] = s[k]; });
    return out;
  }

  // Whether every grid field the body carries equals the sheet's (cells compared one by one).
  function sameGrid(current, grid) {
    return Object.keys(grid).every((k) => {
      const a = current[k];
      const b = grid[k];
      if (k !== 'cells' || !a || !b || typeof a !== 'object' || typeof b !== 'object') return JSON.stringify(a) === JSON.stringify(b);
      const keys = Object.keys(b);
      return keys.length === Object.keys(a).length && keys.every((ref) => a[ref] === b[ref]);
    });
  }

  // The grid fields as the spreadsheet type writes them into a page file; `peek`: the sheet's
  // own objects, read at once and never kept or changed (a body to send, a comparison).
  function pageGrid(item, peek) {
    if (peek && typeof item.peekGridFields === 'function') return gridOf(item.peekGridFields());
    const type = C.itemTypes && C.itemTypes.spreadsheet;
    const entry = {};
    if (type && typeof type.serialize === 'function') type.serialize(item, entry);
    else if (typeof item.getGridFields === 'function') Object.assign(entry, item.getGridFields());
    return gridOf(entry);
  }

  function focusedIn(el) {
    return Boolean(el && el.contains(doc.activeElement) && (typeof doc.hasFocus !== 'function' || doc.hasFocus()));
  }

  const mainAdapter = {
    canFloat: (item) => Boolean(item && item.type === 'spreadsheet' && typeof item.applySheetSnapshot === 'function'),
    size: (item) => ({
      width: Math.round(item.w) + 2 * BORDER_PX,
      height: Math.round(item.h) + CHROME_PX + 2 * BORDER_PX,
    }),
    capture: (item) => ({ ...pageGrid(item, true), title: item.title || '' }),
    apply(item, body) {
      if (!body || typeof body !== 'object') return true;
      const grid = gridOf(body);
      const current = pageGrid(item, true);
      if (sameGrid(current, grid)) return true;
      const replaying = Boolean(C.state && C.state.isUndoRedoing);
      const oldSnapshot = !replaying && typeof C.snapshotItem === 'function' ? C.snapshotItem(item) : null;
      item.applySheetSnapshot({ ...current, ...grid });
      if (oldSnapshot && typeof C.pushUndo === 'function') {
        // Only the grid changed: the new snapshot is the old one with the sheet's grid now.
        const newSnapshot = { ...oldSnapshot };
        GRID_FIELDS.forEach((k) => { delete newSnapshot[k]; });
        C.pushUndo({ type: 'editSpreadsheet', itemId: item.id, oldSnapshot, newSnapshot: Object.assign(newSnapshot, pageGrid(item)) });
      }
      if (typeof C.markDirty === 'function') C.markDirty();
      return true;
    },
    editing: (item) => focusedIn(item.el),
  };

  const floatAdapter = {
    mount(body, host) {
      const item = C.createSpreadsheet(0, 0, host.clientWidth, host.clientHeight, gridOf(body), 'sheet_float');
      item.el.classList.add('item-float-mounted');
      return item;
    },
    capture: (item) => pageGrid(item, true),
    apply(item, body) {
      const grid = gridOf(body);
      const current = pageGrid(item, true);
      if (!sameGrid(current, grid)) item.applySheetSnapshot({ ...current, ...grid });
      return true;
    },
    editing: (item) => focusedIn(item.el),
    resize(item, host) {
      item.w = host.clientWidth;
      item.h = host.clientHeight;
    },
    title: (item, body) => (body && typeof body.title === 'string' && body.title ? body.title : 'Spreadsheet'),
  };

  if (C.floatLive && typeof C.floatLive.registerKind === 'function') C.floatLive.registerKind(KIND, mainAdapter);
  if (C.itemFloat && typeof C.itemFloat.registerKind === 'function') C.itemFloat.registerKind(KIND, floatAdapter);
  C.sheetFloat = { mainAdapter, floatAdapter, gridOf };
})(window.Vantrel, window);
