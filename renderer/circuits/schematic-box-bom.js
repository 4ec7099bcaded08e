/*
 * The schematic box's bill of materials: registers C.schematicBoxModules.bom (the BoM menu of
 * the toolbar; createBomSheet puts the BoM as a spreadsheet right of the box, with the
 * schematic's own row styles, else the global ones, laid over it; exportCsv writes it through
 * the save dialog; useSheetStyles keeps a sheet's rows 2 and 3 as the row styles of this
 * schematic's BoMs or of every new one) and adds the same style entries to a spreadsheet's
 * context menu. Needs C.schematicBom and C.bomLayoutDefaults; uses C.createSpreadsheet,
 * C.schematicPartsLibrary, C.duzurizuBox, C.api and C.state at the moment of use.
 */
(function (C, global) {
  'use strict';

  const M = () => C.schematicBoxModules;
  const B = () => C.schematicBom;
  const L = () => C.bomLayoutDefaults;
  const doc = global.document;
  const toast = (text, type) => { if (typeof C.showToast === 'function') C.showToast(text, { type: type || 'info' }); };
  const errText = (err) => String(err && err.message ? err.message : err);
  const fileName = (path) => String(path).split(/[\\/]/).pop();
  const GAP = 24;
  const ROW_H = 24;

  function sanitizeOwnTemplate(raw) {
    const layout = L();
    return raw && layout ? layout.sanitizeTemplate(raw) : null;
  }

  function bomResult(item) {
    const scene = M().core.sceneOf(item);
    // The box has no active sheet yet: every sheet's parts are listed.
    return B().buildBomRows({ scene, activeSheetId: item.state.activeSheetId, sheets: scene.sheets },
      { activeSheetIdOverride: null, partsLibrary: C.schematicPartsLibrary });
  }

  function seedFor(item, result) {
    const seed = B().bomRowsToSpreadsheetSeed(result);
    const template = item.state.bomLayoutDefault || (L() ? L().getGlobal() : null);
    return template ? B().applyDataRowTemplate(seed, template) : seed;
  }

  async function createBomSheet(item) {
    if (C.areas && typeof C.areas.ensure === 'function') await C.areas.ensure('sheets');
    if (typeof C.createSpreadsheet !== 'function') {
      toast('Spreadsheets are not available.', 'error');
      return null;
    }
    const result = bomResult(item);
    const seed = seedFor(item, result);
    const width = B().BOM_COL_WIDTHS.reduce((sum, w) => sum + w, 0) + 140;
    let height = ROW_H * 2;
    for (let r = 1; r <= seed.rows; r += 1) height += (seed.rowHeights && seed.rowHeights[String(r)]) || ROW_H;
    const sheet = C.createSpreadsheet(item.x + item.w + GAP, item.y, width, Math.min(height, Math.max(item.h, 300)), seed);
    if (!result.rows.length) toast('No parts for a bill of materials.', 'info');
    return sheet;
  }

  async function exportCsv(item) {
    const api = C.api;
    if (!api || typeof api.showSaveDialog !== 'function' || typeof api.writeFile !== 'function') {
      toast('Saving files is not available', 'error');
      return false;
    }
    const csv = B().formatBomCsv(bomResult(item).rows);
    const base = String(item.title || 'schematic').replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_').trim() || 'schematic';
    let answer;
    try {
      answer = await api.showSaveDialog({ title: 'Export bill of materials', defaultPath: `${base}-bom.csv`,
        filters: [{ name: 'CSV', extensions: ['csv'] }] });
    } catch (err) {
      toast('The save dialog could not be shown', 'error');
      return false;
    }
    if (!answer || answer.canceled || !answer.filePath) return false;
    try {
      await api.writeFile(answer.filePath, csv, 'utf8');
    } catch (err) {
      toast(`Could not save ${fileName(answer.filePath)}: ${errText(err)}`, 'error');
      return false;
    }
    toast(`Saved ${fileName(answer.filePath)}.`, 'info');
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // Row styles

  function selectedSheet() {
    const selected = C.state && C.state.selectedItems ? Array.from(C.state.selectedItems) : [];
    const sheets = selected.filter((it) => it && it.type === 'spreadsheet');
    return sheets.length === 1 ? sheets[0] : null;
  }

  // Reaching a schematic's BoM button moves the selection to the schematic (a press engages
  // it, the next one opens the menu): the sheet that was selected before the presses went into
  // the schematic is the one the menu's entries mean. A press anywhere else forgets it.
  let sheetBefore = null;
  function insideSchematic(target) {
    const el = target && target.closest ? target.closest('.selectable-item') : null;
    const item = el && el.dataset && typeof C.findItemById === 'function' ? C.findItemById(el.dataset.itemId) : null;
    return Boolean(item && item.type === 'schematic');
  }
  global.addEventListener('pointerdown', (e) => {
    const now = selectedSheet();
    const t = e.target;
    if (now) sheetBefore = now;
    else if (!insideSchematic(t)) sheetBefore = null;
  }, true);

  function chosenSheet() {
    const now = selectedSheet();
    if (now) return now;
    const kept = sheetBefore;
    return kept && C.findItemById && C.findItemById(kept.id) === kept ? kept : null;
  }

  // The sheet's rows 2 and 3 as the styles of this schematic's BoMs (item) or of every new BoM.
  function useSheetStyles(item, sheet, everyBom) {
    if (!sheet || typeof sheet.getCellStyle !== 'function') {
      toast('Select one spreadsheet first.', 'info');
      return false;
    }
    const template = L().sanitizeTemplate(B().extractDataRowTemplate(sheet, { rows: [2, 3] }));
    if (everyBom) {
      L().setGlobal(template);
      toast(template ? 'New BoMs will use these row styles.' : 'The sheet has no row styles: new BoMs will have none.', 'info');
      return true;
    }
    C.duzurizuBox.edit(item, { bomLayoutDefault: template });
    toast(template ? 'This schematic\'s BoMs will use these row styles.' : 'The sheet has no row styles: this schematic\'s BoMs will have none.', 'info');
    return true;
  }

  function clearStyles(item, everyBom) {
    if (everyBom) L().clearGlobal();
    else C.duzurizuBox.edit(item, { bomLayoutDefault: null });
    toast(everyBom ? 'New BoMs have no default row styles.' : 'This schematic\'s BoMs use the default row styles.', 'info');
  }

  // ---------------------------------------------------------------------------------------
  // The menu

  function bomMenu(item, rt, anchor) {
    M().sim.closeMenu(rt);
    const sheet = chosenSheet();
    const run = (work) => () => {
      M().sim.closeMenu(rt);
      Promise.resolve().then(work).catch((err) => toast(errText(err), 'error'));
    };
    const entries = [
      ['bom', 'Bill of materials', run(() => createBomSheet(item)), true],
      ['csv', 'Export BoM as CSV...', run(() => exportCsv(item)), true],
      ['use', 'Use selected sheet\'s row styles', run(() => useSheetStyles(item, sheet, false)), Boolean(sheet)],
      ['use-default', 'Use selected sheet\'s row styles as the default for new BoMs', run(() => useSheetStyles(item, sheet, true)), Boolean(sheet)],
      ['clear', 'Clear BoM layout', run(() => clearStyles(item, false)), Boolean(item.state.bomLayoutDefault)],
      ['clear-default', 'Clear default BoM layout', run(() => clearStyles(item, true)), true],
    ];
    const menu = doc.createElement('div');
    menu.className = 'sch-menu sch-bom-menu';
    entries.forEach(([id, label, action, enabled]) => {
      const b = doc.createElement('button');
      b.type = 'button';
      b.dataset.bom = id;
      b.textContent = label;
      b.disabled = !enabled;
      if (!enabled && (id === 'use' || id === 'use-default')) b.title = 'Select one spreadsheet first';
      b.addEventListener('click', action);
      menu.appendChild(b);
    });
    menu.style.left = `${anchor.offsetLeft}px`;
    rt.host.appendChild(menu);
    rt.menu = menu;
  }

  // A spreadsheet's context menu: its row styles for the page's schematic (when there is one
  // to mean) and for every new BoM.
  function sheetMenuEntries(ctx) {
    const w = ctx && ctx.clickedWrapper;
    const sheet = w && w.dataset && typeof C.findItemById === 'function' ? C.findItemById(w.dataset.itemId) : null;
    if (!sheet || sheet.type !== 'spreadsheet') return [];
    const schematics = C.state.selectableItems.filter((it) => it && it.type === 'schematic');
    const selected = schematics.filter((it) => C.state.selectedItems.has(it));
    const owner = selected.length === 1 ? selected[0] : (schematics.length === 1 ? schematics[0] : null);
    const list = [];
    if (owner) list.push({ label: 'Use row styles for this schematic\'s BoMs', action: () => useSheetStyles(owner, sheet, false) });
    list.push({ label: 'Use row styles as the default for new BoMs', action: () => useSheetStyles(null, sheet, true) });
    return list;
  }
  if (typeof C.registerContextMenuProvider === 'function') C.registerContextMenuProvider(sheetMenuEntries);

  const modules = C.schematicBoxModules;
  if (modules.bom) throw new Error('C.schematicBoxModules.bom is already registered');
  modules.bom = { chosenSheet, sanitizeOwnTemplate, createBomSheet, exportCsv, useSheetStyles, clearStyles, bomMenu, sheetMenuEntries };
})(window.Vantrel, window);
