/*
 * KiCad and LTspice files of the schematic box: registers C.schematicBoxModules.exchange
 * (exportMenu and importMenu, the toolbar's Export and Import menus; exportKicad,
 * exportLtspice, importKicad, importLtspice and importText). Export asks the host's save dialog
 * and writes the file; an LTspice schematic also writes its symbol files beside it (the dialog
 * grants those names in the chosen folder). Import reads a file of at most 8 MB, checked before
 * reading, and places its parts right of the content as one history record through the
 * placement Open .cir uses. Needs the box's core, sim and cir modules; uses C.api,
 * C.schematicKicadSch and C.schematicLtspice, all looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const M = () => C.schematicBoxModules;
  const doc = global.document;
  const toast = (text, type) => { if (typeof C.showToast === 'function') C.showToast(text, { type: type || 'info' }); };
  const errText = (err) => String(err && err.message ? err.message : err);
  const baseName = (path) => String(path).split(/[\\/]/).pop();
  const folderOf = (path) => {
    const s = String(path);
    const i = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
    return i >= 0 ? s.slice(0, i + 1) : '';
  };

  // The box's papers by their KiCad names.
  const KICAD_PAPERS = {
    ansi_a: 'A', ansi_b: 'B', ansi_c: 'C', ansi_d: 'D', iso_a4: 'A4', iso_a3: 'A3', iso_a2: 'A2', iso_a1: 'A1',
  };

  const FORMATS = {
    kicad: {
      label: 'KiCad schematic (.kicad_sch)', ext: 'kicad_sch', filter: 'KiCad schematic', module: 'schematicKicadSch',
      writer: 'formatKicadSch', reader: 'parseKicadSch', missing: 'KiCad schematic support unavailable.',
    },
    ltspice: {
      label: 'LTspice schematic (.asc)', ext: 'asc', filter: 'LTspice schematic', module: 'schematicLtspice',
      writer: 'formatLtspiceExport', reader: 'parseLtspiceAsc', missing: 'LTspice schematic support unavailable.',
    },
  };

  function fileBase(item) {
    return String(item.title || 'schematic').replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_').trim() || 'schematic';
  }

  async function askSavePath(format, item, companions) {
    const api = C.api;
    const f = FORMATS[format];
    const options = { title: `Export ${f.filter}`, defaultPath: `${fileBase(item)}.${f.ext}`,
      filters: [{ name: f.filter, extensions: [f.ext] }] };
    if (companions && companions.length) options.companionFiles = companions;
    try {
      const answer = await api.showSaveDialog(options);
      return answer && !answer.canceled && answer.filePath ? String(answer.filePath) : null;
    } catch (err) {
      toast('The save dialog could not be shown', 'error');
      return null;
    }
  }

  function writerReady(format) {
    const f = FORMATS[format];
    const mod = C[f.module];
    if (!mod || typeof mod[f.writer] !== 'function') {
      toast(f.missing, 'error');
      return null;
    }
    const api = C.api;
    if (!api || typeof api.showSaveDialog !== 'function' || typeof api.writeFile !== 'function') {
      toast('Saving files is not available', 'error');
      return null;
    }
    return mod;
  }

  // The files of one export: the main text and the symbol files beside it, by name.
  function exportFiles(format, mod, item) {
    const data = M().sim.simItemData(item);
    if (format === 'kicad') {
      // The title block as the box draws it: shown unless switched off, titled by the box.
      const own = item.state.titleBlock && typeof item.state.titleBlock === 'object' ? item.state.titleBlock : {};
      const tb = Object.assign({}, own, { enabled: own.enabled !== false, title: own.title || item.title || 'Schematic' });
      return { text: mod.formatKicadSch(data, { paperSize: KICAD_PAPERS[item.state.paperSize] || 'A4', titleBlock: tb }), beside: {} };
    }
    const r = mod.formatLtspiceExport(data, {});
    return { text: r.asc, beside: r.asyFiles || {} };
  }

  async function exportFile(item, format) {
    const mod = writerReady(format);
    if (!mod) return false;
    let files;
    try {
      files = exportFiles(format, mod, item);
    } catch (err) {
      toast(`Could not write the ${FORMATS[format].filter}: ${errText(err)}`, 'error');
      return false;
    }
    const names = Object.keys(files.beside).sort();
    const path = await askSavePath(format, item, names);
    if (!path) return false;
    const folder = folderOf(path);
    try {
      await C.api.writeFile(path, files.text, 'utf8');
      for (const name of names) await C.api.writeFile(`${folder}${name}`, files.beside[name], 'utf8');
    } catch (err) {
      toast(`Could not save ${baseName(path)}: ${errText(err)}`, 'error');
      return false;
    }
    const n = names.length;
    toast(n ? `Saved ${baseName(path)} and ${n} symbol file${n === 1 ? '' : 's'}.` : `Saved ${baseName(path)}.`, 'info');
    return true;
  }

  function base64Bytes(b64) {
    const bin = global.atob(String(b64 || ''));
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i += 1) out[i] = bin.charCodeAt(i);
    return out;
  }

  // Reads the picked file: LTspice's as bytes (it may be UTF-16 or Latin-1), KiCad's as text.
  async function readPicked(format, path) {
    const api = C.api;
    const name = baseName(path);
    const limit = M().cir.CIR_READ_LIMIT;
    let size = 0;
    try {
      const getSize = typeof api.getFileSizeAsync === 'function' ? api.getFileSizeAsync : api.getFileSize;
      size = typeof getSize === 'function' ? Number(await getSize(path)) || 0 : 0;
    } catch (err) {
      size = 0;
    }
    if (size > limit) {
      toast(`${name} is larger than 8 MB and was not opened.`, 'error');
      return null;
    }
    try {
      if (format === 'ltspice') {
        const b64 = typeof api.readFileAsync === 'function' ? await api.readFileAsync(path, 'base64') : null;
        if (typeof b64 !== 'string') throw new Error('no bytes');
        if (b64.length * 0.75 > limit + 3) throw new Error('too large');
        return C.schematicLtspice.decodeLtspiceBytes(base64Bytes(b64));
      }
      const text = typeof api.readFileAsync === 'function' ? await api.readFileAsync(path, 'utf8') : api.readFile(path, 'utf8');
      if (typeof text !== 'string') throw new Error('no text');
      if (text.length > limit) throw new Error('too large');
      return text;
    } catch (err) {
      toast(`Could not read ${name}.`, 'error');
      return null;
    }
  }

  // A file's text read into a scene and placed right of the content.
  function importText(item, format, text) {
    const f = FORMATS[format];
    const mod = C[f.module];
    if (!mod || typeof mod[f.reader] !== 'function') {
      toast(f.missing, 'error');
      return false;
    }
    let r;
    try {
      r = mod[f.reader](text);
    } catch (err) {
      toast(`Could not read the ${f.filter}: ${errText(err)}`, 'error');
      return false;
    }
    const scene = r && r.scene ? r.scene : { components: [], wires: [], labels: [] };
    const warnings = r && Array.isArray(r.warnings) ? r.warnings : [];
    if (!scene.components.length && !scene.wires.length && !scene.labels.length) {
      toast(warnings[0] || 'Nothing to import.', 'warn');
      return false;
    }
    return M().cir.placeImportedScene(item, scene, warnings.length);
  }

  async function importFile(item, format) {
    const api = C.api;
    const f = FORMATS[format];
    if (!C[f.module]) {
      toast(f.missing, 'error');
      return false;
    }
    if (!api || typeof api.showOpenDialog !== 'function') {
      toast('Opening files is not available', 'error');
      return false;
    }
    let answer;
    try {
      answer = await api.showOpenDialog({ title: `Import ${f.filter}`, properties: ['openFile'],
        filters: [{ name: f.filter, extensions: [f.ext] }] });
    } catch (err) {
      toast('The open dialog could not be shown', 'error');
      return false;
    }
    const path = answer && !answer.canceled && Array.isArray(answer.filePaths) ? answer.filePaths[0] : null;
    if (!path) return false;
    const text = await readPicked(format, path);
    return text === null ? false : importText(item, format, text);
  }

  function menu(item, rt, anchor, kind) {
    M().sim.closeMenu(rt);
    const el = doc.createElement('div');
    el.className = `sch-menu sch-${kind}-menu`;
    Object.keys(FORMATS).forEach((format) => {
      const b = doc.createElement('button');
      b.type = 'button';
      b.dataset[kind] = format;
      b.textContent = FORMATS[format].label;
      b.addEventListener('click', () => {
        M().sim.closeMenu(rt);
        const work = kind === 'export' ? (it) => exportFile(it, format) : (it) => importFile(it, format);
        Promise.resolve().then(() => work(item)).catch((err) => toast(errText(err), 'error'));
      });
      el.appendChild(b);
    });
    el.style.left = `${anchor.offsetLeft}px`;
    rt.host.appendChild(el);
    rt.menu = el;
  }

  const modules = C.schematicBoxModules || (C.schematicBoxModules = {});
  if (modules.exchange) throw new Error('C.schematicBoxModules.exchange is already registered');
  modules.exchange = {
    exportMenu: (item, rt, anchor) => menu(item, rt, anchor, 'export'),
    importMenu: (item, rt, anchor) => menu(item, rt, anchor, 'import'),
    exportKicad: (item) => exportFile(item, 'kicad'),
    exportLtspice: (item) => exportFile(item, 'ltspice'),
    importKicad: (item) => importFile(item, 'kicad'),
    importLtspice: (item) => importFile(item, 'ltspice'),
    importText,
    KICAD_PAPERS,
  };
})(window.Vantrel, window);
