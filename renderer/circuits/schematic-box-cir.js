/*
 * SPICE netlist files of the schematic box: registers C.schematicBoxModules.cir (saveCir writes
 * the netlist through the host's save dialog; openCir reads one of at most 8 MB and
 * importCirText places its parts right of the current content as one history record, through
 * placeImportedScene, which the box's other imports share). Needs
 * C.schematicTools and the box's core, rules and sim modules; uses C.api and C.schematicSpice,
 * all looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const M = () => C.schematicBoxModules;
  const T = () => C.schematicTools;
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const toast = (text, type) => { if (typeof C.showToast === 'function') C.showToast(text, { type: type || 'info' }); };
  const errText = (err) => String(err && err.message ? err.message : err);
  const CIR_READ_LIMIT = 8 * 1024 * 1024;

  function fileApi() {
    return C.api || null;
  }

  async function saveCir(item) {
    const spice = C.schematicSpice;
    const api = fileApi();
    if (!spice || typeof spice.formatSpiceNetlist !== 'function') {
      toast('SPICE netlist writer unavailable.', 'error');
      return false;
    }
    if (!api || typeof api.showSaveDialog !== 'function' || typeof api.writeFile !== 'function') {
      toast('Saving files is not available', 'error');
      return false;
    }
    let text;
    try {
      text = spice.formatSpiceNetlist(M().sim.simItemData(item), {
        includeAnalysis: item.state.includeAnalysis !== false, boundPins: M().sim.collectBoundPins(item),
      });
    } catch (err) {
      toast(`Could not write the netlist: ${errText(err)}`, 'error');
      return false;
    }
    const base = String(item.title || 'schematic').replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_').trim() || 'schematic';
    let answer;
    try {
      answer = await api.showSaveDialog({ title: 'Save SPICE netlist', defaultPath: `${base}.cir`,
        filters: [{ name: 'SPICE netlist', extensions: ['cir'] }] });
    } catch (err) {
      toast('The save dialog could not be shown', 'error');
      return false;
    }
    if (!answer || answer.canceled || !answer.filePath) return false;
    try {
      await api.writeFile(answer.filePath, text, 'utf8');
    } catch (err) {
      toast(`Could not save ${String(answer.filePath).split(/[\\/]/).pop()}: ${errText(err)}`, 'error');
      return false;
    }
    toast(`Saved ${String(answer.filePath).split(/[\\/]/).pop()}.`, 'info');
    return true;
  }

  const utf8Bytes = (text) => (typeof global.TextEncoder === 'function' ? new global.TextEncoder().encode(text).length : text.length);

  async function openCir(item) {
    const api = fileApi();
    if (!api || typeof api.showOpenDialog !== 'function' || typeof api.readFile !== 'function') {
      toast('Opening files is not available', 'error');
      return false;
    }
    let answer;
    try {
      answer = await api.showOpenDialog({ title: 'Open SPICE netlist', properties: ['openFile'],
        filters: [{ name: 'SPICE netlist', extensions: ['cir', 'net', 'sp'] }] });
    } catch (err) {
      toast('The open dialog could not be shown', 'error');
      return false;
    }
    const path = answer && !answer.canceled && Array.isArray(answer.filePaths) ? answer.filePaths[0] : null;
    if (!path) return false;
    const name = String(path).split(/[\\/]/).pop();
    if (typeof api.getFileSize === 'function') {
      let size = 0;
      try {
        size = Number(await api.getFileSize(path)) || 0;
      } catch (err) {
        size = 0;
      }
      if (size > CIR_READ_LIMIT) {
        toast(`${name} is larger than 8 MB and was not opened.`, 'error');
        return false;
      }
    }
    let text;
    try {
      text = await api.readFile(path, 'utf8');
      if (typeof text !== 'string') throw new Error('no text');
    } catch (err) {
      toast(`Could not read ${name}.`, 'error');
      return false;
    }
    if (utf8Bytes(text) > CIR_READ_LIMIT) {
      toast(`${name} is larger than 8 MB and was not opened.`, 'error');
      return false;
    }
    return importCirText(item, text);
  }

  // The netlist's scene placed right of the current content, as one undo record.
  function importCirText(item, text) {
    const { GRID } = M().rules;
    const spice = C.schematicSpice;
    if (!spice || typeof spice.spiceNetlistToScene !== 'function') {
      toast('SPICE .cir parser unavailable.', 'error');
      return false;
    }
    let r;
    try {
      r = spice.spiceNetlistToScene(text, { gridSize: GRID });
    } catch (err) {
      toast('SPICE parse failed.', 'error');
      return false;
    }
    if (r && r.reason === 'library-only') {
      toast(r.message, 'info');
      return false;
    }
    const add = r && r.scene ? r.scene : { components: [], wires: [], labels: [] };
    if (!add.components.length) {
      toast((r && r.warnings && r.warnings[0]) || 'No SPICE instances found', 'warn');
      return false;
    }
    return placeImportedScene(item, add, (r.warnings || []).length);
  }

  // An imported scene placed right of the current content, as one undo record, with a toast
  // naming the parts and the warnings. Used by every import of the box.
  function placeImportedScene(item, add, warnings) {
    const { GRID } = M().rules;
    const tools = T();
    const scene = M().core.sceneOf(item);
    let right = 0;
    scene.components.forEach((c) => {
      const b = tools.componentBoundsWorld(c);
      if (b) right = Math.max(right, b.x + b.w);
    });
    scene.wires.forEach((w) => w.vertices.forEach((v) => { right = Math.max(right, v.x); }));
    // The added parts start one gap right of the content, wherever their own drawing starts.
    let left = Infinity;
    (add.components || []).forEach((c) => {
      const b = tools.componentBoundsWorld(c);
      if (b) left = Math.min(left, b.x);
    });
    (add.wires || []).forEach((w) => w.vertices.forEach((v) => { left = Math.min(left, v.x); }));
    const shift = Number.isFinite(left) && left < 0 ? -left : 0;
    const dx = scene.components.length || scene.wires.length ? Math.round((right + 60 + shift) / GRID) * GRID : 0;
    const ok = M().core.commit(item, 'schematicSceneEdit', (sc) => {
      (add.components || []).forEach((c) => {
        const copy = clone(c);
        copy.x += dx;
        sc.components.push(copy);
      });
      (add.wires || []).forEach((w) => {
        const copy = clone(w);
        copy.vertices.forEach((v) => { v.x += dx; });
        sc.wires.push(copy);
      });
      (add.labels || []).forEach((l) => {
        const copy = clone(l);
        copy.x += dx;
        sc.labels.push(copy);
      });
    });
    const n = (add.components || []).length;
    const warned = warnings ? ` (${warnings} warning${warnings === 1 ? '' : 's'})` : '';
    toast(`Opened ${n} part${n === 1 ? '' : 's'}${warned}.`, warnings ? 'warn' : 'info');
    return ok;
  }

  const modules = C.schematicBoxModules || (C.schematicBoxModules = {});
  if (modules.cir) throw new Error('C.schematicBoxModules.cir is already registered');
  modules.cir = { saveCir, openCir, importCirText, placeImportedScene, CIR_READ_LIMIT };
})(window.Vantrel, window);
