/*
 * Panel tapes: Record and Stop, the switch to replay with the live provider parked, back to
 * live, the Replay button, Load tape, applying a parsed tape, Export tape, and tapes dropped on
 * the page. Registers C.panelTapes (the panel item's toolbar and item methods call it),
 * C.parsePanelTapeFile, C.tryImportPanelTapeDrop, and wraps C.importDroppedPaths so a tape is
 * offered before the graph and other JSON importers. Needs, at the moment of use:
 * window.PanelRuntime (TapeRecorder, ReplayProvider, parsePanelTape, stereoDemoDocument),
 * C.panelItem (the item's provider and host steps), C.api (dialogs and files), C.showToast,
 * C.createPanel and C.isDuzurIzuEngaged.
 *
 * A recording ends by itself at MAX_EVENTS events, as if Stop were pressed.
 */
(function (C, global) {
  'use strict';

  const LIVE_KINDS = ['mock', 'vedaved', 'webaudio'];
  const DEFAULT_FIXTURE = 'stereo-demo';
  const DEFAULT_NAME = 'panel.tape.json';
  const DROP_SHIFT = 45;
  const MAX_EVENTS = 1000000;
  const NOT_A_TAPE = 'Not a panelTapeVersion: 1 file';

  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const runtime = () => global.PanelRuntime || null;
  const seam = () => C.panelItem;
  const fileNameOf = (p) => String(p).split(/[\\/]/).pop();
  const isLive = (provider) => Boolean(provider) && LIVE_KINDS.indexOf(provider.kind) >= 0;
  const isLiveSpec = (spec) => isPlain(spec) && LIVE_KINDS.indexOf(spec.kind) >= 0;

  function toast(text, type) {
    if (typeof C.showToast === 'function') C.showToast(text, { type: type || 'info' });
  }

  // A schema failure as one readable line.
  function messageOf(err) {
    if (err && Array.isArray(err.issues) && err.issues.length) {
      return err.issues.map((i) => {
        const where = Array.isArray(i.path) && i.path.length ? `${i.path.join('.')}: ` : '';
        return where + i.message;
      }).join('; ');
    }
    return err && err.message ? String(err.message) : String(err);
  }

  function dialogPath(picked) {
    if (picked && picked.canceled) return null;
    if (typeof picked === 'string') return picked;
    if (Array.isArray(picked)) return picked[0] || null;
    if (picked && Array.isArray(picked.filePaths)) return picked.filePaths[0] || null;
    if (picked && typeof picked.filePath === 'string') return picked.filePath;
    return null;
  }

  function stateOf(item) {
    const s = seam();
    return s && typeof s.stateOf === 'function' ? s.stateOf(item) : null;
  }

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function replaySpec(tape) {
    const spec = { kind: 'replay', events: clone(tape.events || []) };
    const hasCatalog = Array.isArray(tape.catalog) && tape.catalog.length > 0;
    if (typeof tape.fixture === 'string' && tape.fixture) spec.fixture = tape.fixture;
    else if (!hasCatalog) spec.fixture = DEFAULT_FIXTURE;
    if (hasCatalog) spec.catalog = clone(tape.catalog);
    return spec;
  }

  function tapeFile(source) {
    const out = { panelTapeVersion: 1, events: clone(source.events) };
    if (typeof source.fixture === 'string' && source.fixture) out.fixture = source.fixture;
    if (Array.isArray(source.catalog) && source.catalog.length) out.catalog = clone(source.catalog);
    return out;
  }

  // The fixture and catalogue a recording of `spec` keeps.
  function recordedShape(spec, catalog) {
    const kind = isPlain(spec) ? spec.kind : 'mock';
    const fixture = kind === 'mock' || kind === 'webaudio' ? spec.fixture || DEFAULT_FIXTURE : undefined;
    const out = { fixture };
    if (kind === 'vedaved' || !fixture) out.catalog = catalog();
    return out;
  }

  function parsePanelTapeFile(text) {
    let value;
    try {
      value = JSON.parse(String(text));
    } catch (err) {
      return { miss: true };
    }
    if (!isPlain(value) || value.panelTapeVersion !== 1) return { miss: true };
    const PR = runtime();
    let tape;
    try {
      if (!PR || typeof PR.parsePanelTape !== 'function') throw new Error('Panel runtime missing');
      tape = PR.parsePanelTape(value);
    } catch (err) {
      return { error: messageOf(err) };
    }
    if (!tape || tape.panelTapeVersion !== 1 || !Array.isArray(tape.events)) return { error: NOT_A_TAPE };
    return { tape };
  }

  // ---------------------------------------------------------------------------------------
  // Flows

  function unpark(provider) {
    if (provider && typeof provider.unparkFromReplay === 'function') {
      try {
        provider.unparkFromReplay();
      } catch (err) {
        console.warn('[panel-tapes] unpark failed', err);
      }
    }
  }

  function park(provider) {
    if (provider && typeof provider.parkForReplay === 'function') provider.parkForReplay();
  }

  function startRecording(item, p) {
    const PR = runtime();
    if (p.mode !== 'run') return toast('Record is run-mode only', 'error');
    if (!p.provider || !PR || typeof PR.TapeRecorder !== 'function') {
      return toast('Cannot record: runtime missing', 'error');
    }
    if (!isLive(p.provider)) return toast('Record needs a live mock, vedaved, or webaudio provider', 'error');
    if (p.provider.status !== 'running') return toast('Record needs a running provider', 'error');
    const began = Date.now();
    const recorder = new PR.TapeRecorder({ now: () => Date.now() - began });
    const live = p.provider;
    const record = { recorder, live, provider: null, full: false };
    const push = recorder.push;
    recorder.push = function pushCapped(name, value) {
      if (record.full) return;
      push.call(recorder, name, value);
      if (recorder.list.length < MAX_EVENTS) return;
      record.full = true;
      // Out of the delivery that filled it.
      setTimeout(() => {
        if (p.recording !== record) return;
        toast(`Recording stopped at ${MAX_EVENTS} events`, 'warn');
        stopRecording(item, p);
      }, 0);
    };
    seam().destroyHost(item);
    record.provider = recorder.wrap(live);
    p.recording = record;
    p.provider = record.provider;
    if (!seam().attachHost(item, false)) {
      p.recording = null;
      p.provider = live;
      seam().attachHost(item, false);
    }
    seam().syncChrome(item);
    return undefined;
  }

  function stopRecording(item, p) {
    const record = p.recording;
    const events = record.recorder.events();
    const liveSpec = clone((p.doc && p.doc.provider) || { kind: 'mock', fixture: DEFAULT_FIXTURE });
    p.liveSpec = liveSpec;
    const shape = recordedShape(liveSpec, () => record.provider.catalog());
    p.lastTape = { fixture: shape.fixture, events, catalog: shape.catalog };
    p.recording = null;
    p.provider = record.live;
    switchToReplay(item, p, record.live);
  }

  function switchToReplay(item, p, live) {
    if (!p.doc || !p.lastTape) return false;
    if (isLive(live)) {
      p.parked = live;
      park(live);
    } else if (p.parked) {
      park(p.parked);
    }
    const fallback = isLive(live) ? live : p.parked;
    // A replay provider being replaced by the new tape.
    if (p.provider && !isLive(p.provider) && p.provider !== p.parked) seam().stopProvider(p.provider);
    const before = clone(p.doc);
    let ok = false;
    try {
      p.doc.provider = replaySpec(p.lastTape);
      seam().destroyHost(item);
      p.provider = seam().makeProvider(item, p.doc.provider);
      ok = seam().attachHost(item, p.mode === 'run');
    } catch (err) {
      seam().showLoadError(item, err);
    }
    if (!ok) {
      p.doc.provider = before.provider;
      p.provider = fallback || p.provider;
      p.parked = null;
      seam().attachHost(item, false);
      unpark(fallback);
      seam().syncChrome(item);
      return false;
    }
    seam().pushEdit(item, before);
    seam().syncChrome(item);
    return true;
  }

  function backToLive(item, p, unparkIt) {
    if (!p.doc || !p.liveSpec) return false;
    if (!p.parked) {
      item.setProviderSpec(clone(p.liveSpec));
      return true;
    }
    const before = clone(p.doc);
    p.doc.provider = clone(p.liveSpec);
    const parked = p.parked;
    if (p.provider !== parked) seam().stopProvider(p.provider);
    seam().destroyHost(item);
    p.provider = parked;
    p.parked = null;
    seam().attachHost(item, false);
    if (unparkIt) unpark(parked);
    seam().pushEdit(item, before);
    seam().syncChrome(item);
    return true;
  }

  function toggleRecord(item) {
    const p = stateOf(item);
    if (!p) return undefined;
    if (p.recording) return stopRecording(item, p);
    return startRecording(item, p);
  }

  function toggleReplay(item) {
    const p = stateOf(item);
    if (!p) return undefined;
    if (p.mode !== 'run') return toast('Replay is run-mode only', 'error');
    const spec = p.doc && p.doc.provider;
    if (spec && spec.kind === 'replay') {
      if (p.liveSpec) return backToLive(item, p, true);
      if (p.provider) {
        p.provider.stop();
        p.provider.start();
        if (p.host) p.host.syncProviderStatus();
      }
      seam().syncChrome(item);
      return true;
    }
    if (p.lastTape) {
      if (!p.liveSpec && isLiveSpec(spec)) p.liveSpec = clone(spec);
      return switchToReplay(item, p, isLive(p.provider) ? p.provider : null);
    }
    return toast('Nothing to replay — Record first, or Load tape', 'error');
  }

  function applyParsedTape(item, tape) {
    const p = stateOf(item);
    if (!p) return false;
    if (p.recording) {
      toast('Stop recording first', 'error');
      return false;
    }
    if (!isPlain(tape) || tape.panelTapeVersion !== 1 || !Array.isArray(tape.events)) {
      toast(`Load tape failed: ${NOT_A_TAPE}`, 'error');
      return false;
    }
    const spec = p.doc && p.doc.provider;
    if (!p.liveSpec && isLiveSpec(spec)) p.liveSpec = clone(spec);
    p.lastTape = {
      fixture: tape.fixture, events: clone(tape.events),
      catalog: Array.isArray(tape.catalog) && tape.catalog.length ? clone(tape.catalog) : undefined,
    };
    if (!switchToReplay(item, p, isLive(p.provider) ? p.provider : null)) return false;
    toast(`Loaded tape (${tape.events.length} events)`);
    return true;
  }

  async function loadTape(item) {
    const api = C.api || {};
    if (typeof api.showOpenDialog !== 'function' || typeof api.readFile !== 'function') {
      return toast('Open dialog unavailable', 'error');
    }
    try {
      const path = dialogPath(await api.showOpenDialog({
        title: 'Load tape',
        filters: [{ name: 'Panel tape', extensions: ['json', 'tape.json'] }, { name: 'JSON', extensions: ['json'] }],
        properties: ['openFile'],
      }));
      if (!path) return undefined;
      const value = JSON.parse(String(await api.readFile(path, 'utf8')));
      const PR = runtime();
      if (!PR || typeof PR.parsePanelTape !== 'function') throw new Error('Panel runtime missing');
      applyParsedTape(item, PR.parsePanelTape(value));
      return path;
    } catch (err) {
      return toast(`Load tape failed: ${messageOf(err)}`, 'error');
    }
  }

  function exportSource(p) {
    if (p.recording) {
      const spec = (p.doc && p.doc.provider) || { kind: 'mock', fixture: DEFAULT_FIXTURE };
      const shape = recordedShape(spec, () => p.recording.provider.catalog());
      return { events: p.recording.recorder.events(), fixture: shape.fixture, catalog: shape.catalog };
    }
    const spec = p.doc && p.doc.provider;
    if (spec && spec.kind === 'replay') return { events: spec.events, fixture: spec.fixture, catalog: spec.catalog };
    return p.lastTape;
  }

  async function exportTape(item) {
    const p = stateOf(item);
    if (!p) return undefined;
    const api = C.api || {};
    if (typeof api.showSaveDialog !== 'function' || typeof api.writeFile !== 'function') {
      return toast('Save dialog unavailable', 'error');
    }
    const source = exportSource(p);
    if (!source || !Array.isArray(source.events) || !source.events.length) {
      return toast('Nothing to export — Record or Load a tape first', 'error');
    }
    const text = JSON.stringify(tapeFile(source), null, 2);
    try {
      const path = dialogPath(await api.showSaveDialog({
        title: 'Export tape', defaultPath: DEFAULT_NAME, filters: [{ name: 'Panel tape', extensions: ['json'] }],
      }));
      if (!path) return undefined;
      await api.writeFile(path, text, 'utf8');
      toast(`Exported ${fileNameOf(path)}`);
      return path;
    } catch (err) {
      return toast(`Export tape failed: ${messageOf(err)}`, 'error');
    }
  }

  // ---------------------------------------------------------------------------------------
  // Drops

  function contains(item, point) {
    return point.x >= item.x && point.x <= item.x + item.w && point.y >= item.y && point.y <= item.y + item.h;
  }

  function pageItems() {
    return (C.state && Array.isArray(C.state.selectableItems)) ? C.state.selectableItems : [];
  }

  async function tryImportPanelTapeDrop(path, extension, name, x, y) {
    if (String(extension || '').toLowerCase() !== '.json') return false;
    let text;
    try {
      text = await C.api.readFile(path, 'utf8');
    } catch (err) {
      return false;
    }
    const result = parsePanelTapeFile(text);
    if (result.miss) return false;
    if (result.error) {
      toast(result.error, 'error');
      return true;
    }
    const tape = result.tape;
    const hit = { x: (Number(x) || 0) + DROP_SHIFT, y: (Number(y) || 0) + DROP_SHIFT };
    const items = pageItems();
    if (items.some((it) => it.type === 'vedaved-graph' && contains(it, hit))) {
      toast('That file is a Panel tape — drop it on a Panel', 'error');
      return true;
    }
    const panels = items.filter((it) => it.type === 'panel');
    let target = null;
    panels.forEach((it) => { if (contains(it, hit)) target = it; });
    if (!target) {
      target = panels.find((it) => typeof C.isDuzurIzuEngaged === 'function' && C.isDuzurIzuEngaged(it.el)) || null;
    }
    if (target) {
      target.applyParsedTape(tape);
      return true;
    }
    const stereo = !tape.fixture || tape.fixture === DEFAULT_FIXTURE;
    if (stereo && !items.length) {
      const PR = runtime();
      if (!PR || typeof PR.stereoDemoDocument !== 'function' || typeof C.createPanel !== 'function') {
        toast('Could not open Panel tape', 'error');
        return true;
      }
      const docValue = PR.stereoDemoDocument();
      docValue.provider = replaySpec(tape);
      const made = C.createPanel(Number(x) || 0, Number(y) || 0, 0, 0, { doc: docValue });
      if (!made) toast('Could not open Panel tape', 'error');
      else toast(`Loaded ${name || fileNameOf(path)}`);
      return true;
    }
    toast(stereo ? 'Drop onto a Panel' : 'Drop onto a Panel with bindings for this tape', 'error');
    return true;
  }

  function splitExt(path) {
    const name = fileNameOf(path);
    const dot = name.lastIndexOf('.');
    return { name, ext: dot > 0 ? name.slice(dot) : '' };
  }

  if (typeof C.importDroppedPaths === 'function' && typeof C.wrap === 'function') {
    C.wrap('importDroppedPaths', (previous) => async function importDroppedPaths(paths, unused, x, y) {
      const list = Array.isArray(paths) ? paths : [];
      const rest = [];
      for (const path of list) {
        let taken = false;
        if (typeof path === 'string') {
          const { name, ext } = splitExt(path);
          try {
            taken = await C.tryImportPanelTapeDrop(path, ext, name, x, y);
          } catch (err) {
            console.error('[panel-tapes] drop failed', err);
          }
        }
        if (!taken) rest.push(path);
      }
      if (!rest.length) return [];
      const args = Array.prototype.slice.call(arguments);
      args[0] = rest;
      return previous.apply(this, args);
    });
  }

  C.parsePanelTapeFile = parsePanelTapeFile;
  C.tryImportPanelTapeDrop = tryImportPanelTapeDrop;
  C.panelTapes = {
    toggleRecord, toggleReplay, applyParsedTape, loadTape, exportTape,
    replaySpec, tapeFile, recordedShape, MAX_EVENTS,
  };
})(window.Vantrel, window);
