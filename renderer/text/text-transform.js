/*
 * Trigger words become items: C.textTransform gains handleTransform (Ctrl/Cmd+Enter in a text
 * box), runHandler (the palette of boxes), hasHandler, registerHandler,
 * registerInPlaceHandler and getSessionBounds, and one built-in handler per kind, each calling
 * its owner's factory with that kind's size floor. Every factory and size hint is looked up
 * when the handler runs, so a module not built yet costs only its own kind (an error toast
 * naming it, the typed box left open with its text). A kind whose area is not loaded yet
 * (C.areas) loads it first and then goes on, the box kept meanwhile; a handler that fails
 * after the box went puts the text back as a finished box. Dispatches
 * `vantrel:duzurizu-trigger` {word, kind, itemType} on every confirm. The trigger module
 * records no undo: the factory's own `create` record is the one step.
 * The detectors of text-transform-detect.js (C.textTransformDetect) are handed on as members of
 * C.textTransform, each looked up when called. Uses C.itemTypeForDuzurIzuKind, C.textEngine, C.showToast,
 * C.createFinalizedTextBox, C.markDirty, C.api and the factories of the handler table.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const TRIGGER_EVENT = 'vantrel:duzurizu-trigger';
  const EDIT_KINDS = ['math'];
  const LINK_SCHEME = /^(https?|file):\/\//i;
  const VIDEO_ID = /^[A-Za-z0-9_-]+$/;
  const WATCH_URL = 'https://www.youtube.com/watch';
  const PROMPT_EXAMPLE = 'https://www.youtube.com/watch?v=abcDEF12345';

  const tt = C.textTransform && typeof C.textTransform === 'object' ? C.textTransform : {};
  C.textTransform = tt;

  const DETECTORS = ['detectKind', 'looksLikeUrl', 'looksLikeCsv', 'looksLikeTerminal',
    'looksLikeNumberList', 'parseYouTubeRef', 'looksLikeYouTubeId', 'looksLikeCad2dTrigger',
    'cad2dProfileTrigger', 'looksLikeSchematicTrigger', 'looksLikeCaptureTrigger',
    'looksLikeSignalTrigger', 'looksLikeDcPowerTrigger', 'looksLikeChartsTrigger',
    'looksLikeDecisionMatrixTrigger', 'looksLikeThoughtGraphTrigger', 'looksLikeCausalLoopTrigger',
    'looksLikeScopeTrigger', 'looksLikeGoniometerTrigger', 'looksLikeWizardTrigger',
    'looksLikeEfxTrigger', 'looksLikeVantrelPerfectTrigger', 'extractPasteHref'];

  const handlers = Object.create(null);
  const inPlaceHandlers = Object.create(null);
  const builtIn = Object.create(null);

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const detector = (name) => {
    const d = C.textTransformDetect;
    return d && typeof d[name] === 'function' ? d[name] : null;
  };
  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);
  const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
  const messageOf = (err) => (err && err.message ? err.message : String(err));

  function toast(message, type) {
    if (typeof C.showToast === 'function') {
      try { C.showToast(message, { type: type || 'info' }); } catch (err) { console.error(err); }
    }
  }

  // ---------------------------------------------------------------------------------------
  // Registries

  function registerHandler(kind, handler) {
    if (typeof kind !== 'string' || kind === '' || typeof handler !== 'function') return;
    handlers[kind] = handler;
  }

  function registerInPlaceHandler(kind, handler) {
    if (typeof kind !== 'string' || kind === '' || typeof handler !== 'function') return;
    inPlaceHandlers[kind] = handler;
  }

  const hasHandler = (kind) => typeof kind === 'string' && has(handlers, kind);

  // ---------------------------------------------------------------------------------------
  // Sizes: pure rules over the bounds

  // The bounds' value when at least the floor, else the floor.
  const atLeast = (v, floor) => (num(v) >= floor ? num(v) : floor);

  function floored(b, minW, minH) {
    return { x: b.x, y: b.y, w: atLeast(b.w, minW), h: atLeast(b.h, minH) };
  }

  // A size hint of another module (C.guitar.DEFAULT_W ...), read now, else the fallback.
  function hint(owner, key, fallback) {
    const o = C[owner];
    const v = o && typeof o === 'object' ? Number(o[key]) : NaN;
    return Number.isFinite(v) && v > 0 ? v : fallback;
  }

  function bounds(b) {
    const o = b && typeof b === 'object' ? b : {};
    return { x: num(o.x), y: num(o.y), w: num(o.w), h: num(o.h) };
  }

  // Page-filling boxes (CAD, schematic): the docked default size of the owner, CAD taking a
  // larger typed box, the schematic always its default width; centred when the owner can.
  function pageFillRect(kind, b) {
    const owner = kind === 'cad2d' ? C.cad2d : C.schematic;
    const prefReader = kind === 'cad2d' ? fn('getCad2dInspectorDockPref') : fn('getSchematicInspectorDockPref');
    let docked = true;
    if (prefReader) {
      const pref = prefReader();
      docked = pref === 'left' || pref === 'right';
    }
    let def = owner && typeof owner.defaultBoxSize === 'function' ? owner.defaultBoxSize(docked) : null;
    if (!def || !(Number(def.w) > 0) || !(Number(def.h) > 0)) def = { w: docked ? 1070 : 800, h: 662 };
    const w = kind === 'cad2d' ? atLeast(b.w, Number(def.w)) : Number(def.w);
    const h = atLeast(b.h, Number(def.h));
    let at = owner && typeof owner.centeredSpawnPos === 'function' ? owner.centeredSpawnPos(w, h) : null;
    if (!at || !Number.isFinite(Number(at.x)) || !Number.isFinite(Number(at.y))) at = { x: b.x, y: b.y };
    return { x: Number(at.x), y: Number(at.y), w, h };
  }

  const deepCopy = (v) => JSON.parse(JSON.stringify(v));

  // A fixture that may be an object or a function giving one; a deep copy, or null.
  function fixture(owner, key, arg) {
    try {
      const src = owner ? owner[key] : null;
      const value = typeof src === 'function' ? src.call(owner, arg) : src;
      return value && typeof value === 'object' ? deepCopy(value) : null;
    } catch (err) {
      return null;
    }
  }

  // The video service's watch address for a parsed id, the extra parameters re-encoded one by
  // one (any `v` of theirs dropped), so pasted text never shapes the address beyond them.
  function watchAddress(videoId, extraParams) {
    const url = new global.URL(WATCH_URL);
    url.searchParams.set('v', videoId);
    new global.URLSearchParams(String(extraParams || '')).forEach((value, name) => {
      if (name.toLowerCase() !== 'v') url.searchParams.append(name, value);
    });
    return url.toString();
  }

  // ---------------------------------------------------------------------------------------
  // The handler table

  function unavailable(message) {
    toast(message, 'error');
    return null;
  }

  const dataOr = (data) => (data && typeof data === 'object' ? data : {});

  // kind, factory, size floor () -> [w, h], missing-module toast, options from the data.
  const SIMPLE = [
    ['decisionmatrix', 'createDecisionMatrix', () => [560, 280], 'Decision matrix module unavailable', dataOr],
    ['query', 'createQueryBox', () => [380, 320], 'Query box module unavailable', dataOr],
    ['thoughtgraph', 'createThoughtGraph', () => [520, 400], 'Thought graph module unavailable', dataOr],
    ['causalloop', 'createCausalLoop', () => [560, 420], 'Causal loop module unavailable', dataOr],
    ['wrapmenu', 'createWrapMenuEditor', () => [560, 440], 'Menu Editor module unavailable'],
    ['forge', 'createForge', () => [320, 360], 'Forge module unavailable'],
    ['comfy', 'createComfyWorkflow', () => [420, 480], 'ComfyUI module unavailable'],
    ['python', 'createPythonIde', () => [560, 420], 'Python IDE module unavailable'],
    ['fluidsim', 'createFluidSim', () => [720, 540], 'Fluid Sim module unavailable'],
    ['windtunnel', 'createWindTunnel', () => [800, 400], 'Wind Tunnel module unavailable'],
    ['arcade', 'createArcadeBox', () => [720, 560], 'Arcade module unavailable'],
    ['vantrelperfect', 'createVantrelPerfect',
      () => [hint('vantrelperfect', 'DEFAULT_W', 660), hint('vantrelperfect', 'DEFAULT_H', 480)],
      'VantrelPerfect module unavailable'],
    ['vantrelcard', 'createVantrelCard',
      () => [hint('vantrelcard', 'DEFAULT_W', 560), hint('vantrelcard', 'DEFAULT_H', 430)],
      'VantrelCard module unavailable'],
    ['googleworkspace', 'createGoogleWorkspace', () => [900, 600], 'Google Workspace module unavailable', dataOr],
    ['capture', 'createCaptureBox', () => [900, 600], 'Schematic Capture module unavailable'],
    ['vedaved', 'createVedavedGraph', () => [720, 460], 'Vedaved module unavailable'],
    ['guitar', 'createGuitarBox', () => [hint('guitar', 'DEFAULT_W', 156), hint('guitar', 'DEFAULT_H', 96)],
      'Guitar source module unavailable'],
    ['charts', 'createChartsBox', () => [480, 320], 'Charts module unavailable'],
    ['pdfdoc', 'createPdfDoc', () => [460, 560], 'Document/Demo builder module unavailable'],
    ['wizard', 'createWizardBox', () => [hint('wizard', 'DEFAULT_W', 260), hint('wizard', 'DEFAULT_H', 96)],
      'Wizard module unavailable'],
  ];

  // kind -> [factories (any one will do), message]: what a built-in kind needs to make its
  // box. With none of them there, Ctrl+Enter leaves the typed box as it is.
  const NEEDS = Object.create(null);
  const needs = (kind, factories, message) => { NEEDS[kind] = [factories, message]; };

  SIMPLE.forEach(([kind, factory, floor, message, optsOf]) => {
    needs(kind, [factory], message);
    builtIn[kind] = function simpleHandler(data, b) {
      const make = fn(factory);
      if (!make) return unavailable(message);
      const [minW, minH] = floor();
      const r = floored(b, minW, minH);
      return make(r.x, r.y, r.w, r.h, optsOf ? optsOf(data) : {});
    };
  });

  function pageFill(kind, factory, message, optsOf) {
    needs(kind, [factory], message);
    return function pageFillHandler(data, b) {
      const make = fn(factory);
      if (!make) return unavailable(message);
      const r = pageFillRect(kind, b);
      return make(r.x, r.y, r.w, r.h, optsOf(data));
    };
  }

  builtIn.cad2d = pageFill('cad2d', 'createCadBox', 'CAD 2D module unavailable', (data) => {
    const profile = data && typeof data.profile === 'string' ? data.profile : '';
    const profiles = C.cad2dProfiles;
    if (profile && profiles && typeof profiles.optsFor === 'function') return profiles.optsFor(profile) || {};
    return {};
  });

  builtIn.schematic = pageFill('schematic', 'createSchematicBox', 'Schematic module unavailable',
    (data) => (data && data.openTemplatePicker ? { openTemplatePicker: true } : {}));

  builtIn.blurtangle = function blurtangle(data, b) {
    const make = fn('createFinalizedShape');
    if (!make) return unavailable('Shapes module unavailable');
    return make(b.x, b.y, b.w, b.h, 'blurtangle', '#ffffff', 'transparent');
  };

  builtIn.url = function url(data, b) {
    const make = fn('createWebBrowser');
    if (!make) return unavailable('Web browser module unavailable');
    const r = floored(b, 800, 500);
    return make(r.x, r.y, r.w, r.h, typeof data === 'string' && data !== '' ? data : 'about:blank');
  };

  builtIn.stats = function stats(data, b) {
    const d = dataOr(data);
    const numbers = Array.isArray(d.numbers) ? d.numbers : null;
    const raw = typeof d.raw === 'string' ? d.raw : '';
    const make = fn('createStatsBox');
    if (make) {
      const r = floored(b, 420, 320);
      return make(r.x, r.y, r.w, r.h, { numbers, csvSeed: raw });
    }
    const sheet = fn('createSpreadsheet');
    if (sheet) return sheet(b.x, b.y, b.w, b.h, { csv: raw });
    return unavailable('Stats box module unavailable');
  };

  builtIn.centipede = function centipede(data, b) {
    const make = fn('createCentipedeMenu');
    if (!make) return unavailable('Centipede menu module unavailable');
    return make(b.x, b.y, {});
  };

  builtIn.stock = function stock(data, b) {
    const make = fn('createStock');
    if (!make) return unavailable('Stock module unavailable');
    const size = C.STOCK_DEFAULT_SIZE && typeof C.STOCK_DEFAULT_SIZE === 'object' ? C.STOCK_DEFAULT_SIZE : {};
    const w = num(b.w) >= 720 ? b.w : (Number(size.w) > 0 ? Number(size.w) : 720);
    const h = num(b.h) >= 520 ? b.h : (Number(size.h) > 0 ? Number(size.h) : 520);
    return make(b.x, b.y, w, h, {});
  };

  // CircuitPython: the editor in board mode, then one board picked for the user when exactly
  // one is connected; none falls back to the local back-end with a note.
  builtIn.circuitpython = function circuitpython(data, b) {
    const make = fn('createPythonIde');
    if (!make) return unavailable('Python IDE module unavailable');
    const r = floored(b, 560, 420);
    const item = make(r.x, r.y, r.w, r.h, { backendId: 'circuitpython-board' });
    pickBoard(item);
    return item;
  };

  function pickBoard(item) {
    const registry = C.pythonBackends;
    if (!item || !registry || typeof registry.get !== 'function') return;
    let backend = null;
    try { backend = registry.get('circuitpython-board'); } catch (err) { return; }
    if (!backend || typeof backend.listBoards !== 'function') return;
    Promise.resolve().then(() => backend.listBoards()).then((list) => {
      const boards = Array.isArray(list) ? list : [];
      if (boards.length === 1) {
        if (typeof item._selectBoard === 'function') item._selectBoard(boards[0]);
      } else if (boards.length === 0) {
        if (typeof item._selectLocalBackend === 'function') item._selectLocalBackend();
        toast('No CircuitPython board detected - connect one and pick it from the toolbar dropdown.', 'info');
      }
    }).catch(() => {});
  }

  builtIn.signal = function signal(data, b) {
    const make = fn('createSignalBox');
    if (!make) return unavailable('Signal source module unavailable');
    return make(b.x, b.y, hint('signal', 'MIN_W', 240), hint('signal', 'MIN_H', 150), {});
  };

  // The scope spawns at its own size, whatever the size of the typed box.
  builtIn.scope = function scope(data, b) {
    const make = fn('createScopeBox');
    if (!make) return unavailable('Scope module unavailable');
    return make(b.x, b.y, 380, 260, {});
  };

  builtIn.dcpower = function dcpower(data, b) {
    const make = fn('createDcDuzurIzu');
    if (!make) return unavailable('DC power supply module unavailable');
    return make(b.x, b.y, 310, 130, {});
  };

  builtIn.goniometer = function goniometer(data, b) {
    const make = fn('createGoniometerBox');
    if (!make) return unavailable('Goniometer module unavailable');
    const side = Math.max(num(b.w), num(b.h), 260);
    return make(b.x, b.y, side, side, {});
  };

  builtIn.lesson = function lesson(data, b) {
    const make = fn('createLessonBox');
    if (!make) return unavailable('Lesson module unavailable');
    return make(b.x, b.y, num(b.w) >= 280 ? b.w : 360, num(b.h) >= 320 ? b.h : 440, {});
  };

  builtIn.efx = function efx(data, b) {
    const open = fn('openEfxPedalWizard');
    if (!open) return unavailable('EFX Pedal wizard unavailable');
    open(b.x, b.y, b.w, b.h);
    return null;
  };

  builtIn.library = function library() {
    const open = fn('openLibrary');
    if (!open) return unavailable('Library unavailable');
    open();
    return null;
  };

  builtIn.spreadsheet = function spreadsheet(data, b) {
    const make = fn('createSpreadsheet');
    if (!make) return unavailable('Spreadsheet module unavailable');
    const r = floored(b, 700, 400);
    const init = typeof data === 'string' && data.indexOf(',') >= 0 ? { csv: data } : {};
    return make(r.x, r.y, r.w, r.h, init);
  };

  builtIn.terminal = function terminal(data, b) {
    const make = fn('createTerminalCommand');
    if (!make) return unavailable('Terminal command module unavailable');
    return make(typeof data === 'string' ? data : '', b.x, b.y, atLeast(b.w, 280), 36);
  };

  // The folder item on the data folder's parent (the user's Documents by default).
  function documentsFolder() {
    const api = C.api;
    try {
      if (api && typeof api.getVantrelPath === 'function' && typeof api.getDirname === 'function'
        && typeof api.getFileName === 'function') {
        const base = api.getVantrelPath();
        const dir = typeof base === 'string' ? api.getDirname(base) : '';
        if (typeof dir === 'string') {
          const name = api.getFileName(dir);
          return { path: dir, name: typeof name === 'string' && name !== '' ? name : 'Documents' };
        }
      }
    } catch (err) {
      // The folder then shows nothing until it is pointed elsewhere.
    }
    return { path: '', name: 'Documents' };
  }

  builtIn.filebrowser = function filebrowser(data, b) {
    const make = fn('createFolderIcon');
    if (!make) return unavailable('Folder module unavailable');
    const r = floored(b, 360, 180);
    const folder = documentsFolder();
    return make(folder.name, r.x, r.y, r.w, r.h, folder.path);
  };

  // Panels reuse the page's first data-flow graph or make a companion graph, with the panel
  // beside it on its right (the pair is then fitted into the view as one).
  const COMPANION_GAP = 24;
  function firstGraph() {
    return C.state.selectableItems.find((it) => it && it.type === 'vedaved-graph') || null;
  }

  function companionGraph(b, options) {
    return C.createVedavedGraph(b.x, b.y, 720, 460, options);
  }

  const besideGraph = (graph) => ({ x: graph.x + graph.w + COMPANION_GAP, y: graph.y });

  // A panel's face keeps its whole-number scale, so it is the companion graph that gives way:
  // narrowed (and lowered) until the pair fits the visible view side by side, with the panel
  // moved beside it. The fitting of what was made then has nothing to shrink.
  const COMPANION_MIN_W = 320;
  const COMPANION_MIN_H = 240;
  function fitCompanion(graph, panelItem) {
    const pp = C._pastePlacement;
    if (!graph || !panelItem || !pp || typeof pp.viewNow !== 'function' || typeof pp.visibleBounds !== 'function') return panelItem;
    const view = pp.viewNow();
    if (!(view.W > 0 && view.H > 0)) return panelItem;
    const v = pp.visibleBounds(view);
    const w = Math.max(COMPANION_MIN_W, Math.min(graph.w, Math.floor(v.right - v.left - panelItem.w - COMPANION_GAP)));
    const h = Math.max(COMPANION_MIN_H, Math.min(graph.h, Math.floor(v.bottom - v.top)));
    C.placeNewItem(graph, { x: Math.round(graph.x), y: Math.round(graph.y), w, h });
    C.placeNewItem(panelItem, {
      x: Math.round(graph.x) + w + COMPANION_GAP, y: Math.round(graph.y), w: Math.round(panelItem.w), h: Math.round(panelItem.h),
    });
    return panelItem;
  }

  const graphIdOf = (graph) => (graph && graph.id !== undefined && graph.id !== null ? String(graph.id) : '');
  const withProvider = (docu, graphId) => Object.assign(docu, { provider: { kind: 'vedaved', graphItemId: graphId } });

  builtIn.panel = function panel(data, b) {
    const make = fn('createPanel');
    if (!make) return unavailable('Panel module unavailable');
    let graph = firstGraph();
    if (!graph && !fn('createVedavedGraph')) {
      toast('Vedaved module unavailable; Panel using mock provider', 'error');
      return make(b.x, b.y, 0, 0, { mode: 'edit' });
    }
    let companion = null;
    if (!graph) {
      graph = companionGraph(b, {});
      companion = graph;
      b = Object.assign({}, b, besideGraph(graph));
    }
    const graphId = graphIdOf(graph);
    const docu = graphId ? fixture(global.PanelRuntime, 'emptyPanelDocument') : null;
    if (!docu) return fitCompanion(companion, make(b.x, b.y, 0, 0, { mode: 'edit' }));
    return fitCompanion(companion, make(b.x, b.y, 0, 0, { doc: withProvider(docu, graphId), mode: 'edit' }));
  };

  builtIn.stereo = function stereo(data, b) {
    const make = fn('createPanel');
    if (!make) return unavailable('Panel module unavailable');
    const stereoDoc = () => fixture(global.PanelRuntime, 'stereoDemoDocument', 'vintage');
    const mock = () => {
      const docu = stereoDoc();
      return make(b.x, b.y, 0, 0, docu ? { doc: docu } : {});
    };
    let graph = firstGraph();
    let companion = null;
    if (!graph && !fn('createVedavedGraph')) {
      toast('Vedaved module unavailable; stereo using mock provider', 'error');
      return mock();
    }
    if (!graph) {
      const spec = fixture(global.VedavedRete, 'stereoDemoGraphSpec');
      if (spec) {
        graph = companionGraph(b, { spec });
      } else {
        toast('Stereo demo fixture unavailable; Panel using empty Vedaved', 'error');
        graph = companionGraph(b, {});
      }
      companion = graph;
      b = Object.assign({}, b, besideGraph(graph));
    }
    const graphId = graphIdOf(graph);
    const docu = graphId ? stereoDoc() : null;
    if (!docu) return fitCompanion(companion, mock());
    return fitCompanion(companion, make(b.x, b.y, 0, 0, { doc: withProvider(docu, graphId) }));
  };

  // ---------------------------------------------------------------------------------------
  // Video

  function parseVideo(text) {
    const value = String(text || '').trim();
    const parse = detector('parseYouTubeRef');
    const bare = detector('looksLikeYouTubeId');
    return (parse && parse(value)) || (bare && bare(value)) || null;
  }

  function mintVideo(videoId, extraParams, b) {
    const r = floored(b, 720, 420);
    const embed = fn('createYouTubeEmbed');
    if (embed) return embed(r.x, r.y, r.w, r.h, { videoId, extraParams });
    const browser = fn('createWebBrowser');
    if (browser) return browser(r.x, r.y, Math.max(800, r.w), Math.max(500, r.h), watchAddress(videoId, extraParams));
    return unavailable('YouTube embed module unavailable');
  }

  builtIn.youtube = function youtube(data, b) {
    const d = dataOr(data);
    const videoId = typeof d.videoId === 'string' ? d.videoId : '';
    const extraParams = typeof d.extraParams === 'string' ? d.extraParams : '';
    if (videoId === '') {
      openVideoPrompt((value) => {
        if (value === '') {
          toast('YouTube embed needs a URL or video ID', 'error');
          return;
        }
        const found = parseVideo(value);
        if (!found || !VIDEO_ID.test(String(found.videoId || ''))) {
          toast('Could not parse a YouTube video from that', 'error');
          return;
        }
        try {
          mintVideo(found.videoId, typeof found.extraParams === 'string' ? found.extraParams : '', b);
        } catch (err) {
          console.error('[textTransform] handler error:', err);
          toast(`Create failed: ${messageOf(err)}`, 'error');
        }
      });
      return null;
    }
    if (!VIDEO_ID.test(videoId)) throw new Error('not a video id');
    return mintVideo(videoId, extraParams, b);
  };

  let openPrompt = null;

  // The address prompt: a backdrop over the window, a title, an input and Cancel / OK. While
  // open it takes every key first: Escape and Enter act wherever the focus is, keys aimed at
  // the prompt go no further than it, keys aimed elsewhere are stopped.
  function openVideoPrompt(onConfirm) {
    if (openPrompt) openPrompt.close();
    const backdrop = doc.createElement('div');
    backdrop.className = 'video-url-prompt-backdrop';
    const panel = doc.createElement('div');
    panel.className = 'video-url-prompt';
    const title = doc.createElement('div');
    title.className = 'video-url-prompt-title';
    title.textContent = 'YouTube URL or video ID';
    const input = doc.createElement('input');
    input.type = 'text';
    input.className = 'video-url-prompt-input';
    input.placeholder = PROMPT_EXAMPLE;
    input.spellcheck = false;
    const row = doc.createElement('div');
    row.className = 'video-url-prompt-buttons';
    const cancel = doc.createElement('button');
    cancel.type = 'button';
    cancel.textContent = 'Cancel';
    const ok = doc.createElement('button');
    ok.type = 'button';
    ok.textContent = 'OK';
    row.appendChild(cancel);
    row.appendChild(ok);
    panel.appendChild(title);
    panel.appendChild(input);
    panel.appendChild(row);
    backdrop.appendChild(panel);

    const prompt = { backdrop, input };
    const close = () => {
      if (openPrompt !== prompt) return;
      openPrompt = null;
      global.removeEventListener('keydown', onKey, true);
      global.removeEventListener('keyup', onKeyUp, true);
      backdrop.remove();
    };
    const confirm = () => {
      const value = String(input.value || '').trim();
      close();
      onConfirm(value);
    };
    function stop(e) {
      e.stopPropagation();
      if (typeof e.stopImmediatePropagation === 'function') e.stopImmediatePropagation();
    }
    function onKey(e) {
      if (e.key === 'Escape' || e.key === 'Esc') {
        e.preventDefault();
        stop(e);
        close();
        return;
      }
      if (e.key === 'Enter') {
        e.preventDefault();
        stop(e);
        confirm();
        return;
      }
      // Typing in the prompt keeps its default (the character goes in) but no page handler
      // sees it; a key aimed elsewhere does nothing at all.
      if (!(e.target && backdrop.contains(e.target))) e.preventDefault();
      stop(e);
    }
    function onKeyUp(e) {
      if (!(e.target && backdrop.contains(e.target))) e.preventDefault();
      stop(e);
    }
    prompt.close = close;
    cancel.addEventListener('click', close);
    ok.addEventListener('click', confirm);
    backdrop.addEventListener('pointerdown', (e) => {
      e.stopPropagation();
      if (e.target === backdrop) close();
    });
    global.addEventListener('keydown', onKey, true);
    global.addEventListener('keyup', onKeyUp, true);
    doc.body.appendChild(backdrop);
    openPrompt = prompt;
    try { input.focus(); } catch (err) { /* focus is a nicety */ }
    return prompt;
  }

  Object.keys(builtIn).forEach((kind) => registerHandler(kind, builtIn[kind]));

  // ---------------------------------------------------------------------------------------
  // What the hand-written handlers need (the table's kinds registered theirs above)

  [['blurtangle', ['createFinalizedShape'], 'Shapes module unavailable'],
    ['centipede', ['createCentipedeMenu'], 'Centipede menu module unavailable'],
    ['stock', ['createStock'], 'Stock module unavailable'],
    ['circuitpython', ['createPythonIde'], 'Python IDE module unavailable'],
    ['filebrowser', ['createFolderIcon'], 'Folder module unavailable'],
    ['signal', ['createSignalBox'], 'Signal source module unavailable'],
    ['scope', ['createScopeBox'], 'Scope module unavailable'],
    ['dcpower', ['createDcDuzurIzu'], 'DC power supply module unavailable'],
    ['goniometer', ['createGoniometerBox'], 'Goniometer module unavailable'],
    ['lesson', ['createLessonBox'], 'Lesson module unavailable'],
    ['efx', ['openEfxPedalWizard'], 'EFX Pedal wizard unavailable'],
    ['library', ['openLibrary'], 'Library unavailable'],
    ['spreadsheet', ['createSpreadsheet'], 'Spreadsheet module unavailable'],
    ['terminal', ['createTerminalCommand'], 'Terminal command module unavailable'],
    ['url', ['createWebBrowser'], 'Web browser module unavailable'],
    ['stats', ['createStatsBox', 'createSpreadsheet'], 'Stats box module unavailable'],
    ['youtube', ['createYouTubeEmbed', 'createWebBrowser'], 'YouTube embed module unavailable'],
    ['panel', ['createPanel'], 'Panel module unavailable'],
    ['stereo', ['createPanel'], 'Panel module unavailable'],
  ].forEach(([kind, factories, message]) => needs(kind, factories, message));

  // The toast for a built-in kind whose module is missing, or ''. The typed box then stays
  // open with its text: nothing the user wrote is lost to a missing module.
  function missingForText(kind) {
    if (handlers[kind] !== builtIn[kind] || !(kind in NEEDS)) return '';
    const [factories, message] = NEEDS[kind];
    return factories.some((f) => fn(f)) ? '' : message;
  }

  // The area a kind's box comes from, when it is not loaded yet (see C.areas).
  const waitingArea = (kind) => (C.areas && typeof C.areas.pendingForWord === 'function'
    ? C.areas.pendingForWord(kind) : null);

  function stillTyping(session) {
    const engine = C.textEngine;
    return Boolean(engine && typeof engine.getSession === 'function' && engine.getSession() === session);
  }

  // ---------------------------------------------------------------------------------------
  // The Ctrl/Cmd+Enter path

  const visibleText = (el) => String(typeof el.innerText === 'string' ? el.innerText : el.textContent || '');

  // A lone pasted link: exactly one anchor with an http, https or file address whose visible
  // text is the whole box's.
  function pastedHref(el) {
    if (!el || typeof el.querySelectorAll !== 'function') return null;
    const anchors = el.querySelectorAll('a[href]');
    if (anchors.length !== 1) return null;
    const href = String(anchors[0].getAttribute('href') || '').trim();
    if (!href || !LINK_SCHEME.test(href)) return null;
    return visibleText(el).trim() === visibleText(anchors[0]).trim() ? href : null;
  }

  function inputText(el) {
    if (!el) return '';
    const extract = detector('extractPasteHref') || pastedHref;
    const href = extract(el);
    if (typeof href === 'string' && href !== '') return href;
    return visibleText(el).trim();
  }

  // What the box holds; without the detection module everything reads as a note.
  function detect(text) {
    const detectKind = detector('detectKind');
    if (detectKind) {
      const found = detectKind(text);
      if (found && typeof found.kind === 'string') return found;
    }
    return { kind: 'note', data: String(text || '').trim() };
  }

  function itemTypeOf(kind) {
    if (typeof C.itemTypeForDuzurIzuKind === 'function') {
      try { return C.itemTypeForDuzurIzuKind(kind); } catch (err) { return kind; }
    }
    return kind;
  }

  function getSessionBounds(session) {
    const el = session && session.textEl;
    const left = el && el.style ? parseFloat(el.style.left) : NaN;
    const top = el && el.style ? parseFloat(el.style.top) : NaN;
    const w = el ? num(el.offsetWidth) : 0;
    const h = el ? num(el.offsetHeight) : 0;
    return {
      x: Number.isFinite(left) ? left : num(session && session.x),
      y: Number.isFinite(top) ? top : num(session && session.y),
      w: w > 0 ? w : 600,
      h: h > 0 ? h : 300,
    };
  }

  // The typed text back as a finished box, each line set as text.
  function restoreText(text, b, color) {
    const make = fn('createFinalizedTextBox');
    if (!make) return;
    const holder = doc.createElement('div');
    String(text).split('\n').forEach((line, i) => {
      if (i === 0) {
        holder.appendChild(doc.createTextNode(line));
        return;
      }
      const div = doc.createElement('div');
      if (line === '') div.appendChild(doc.createElement('br'));
      else div.textContent = line;
      holder.appendChild(div);
    });
    try {
      make(b.x, b.y, b.w, b.h, holder.innerHTML, color);
      if (typeof C.markDirty === 'function') C.markDirty();
    } catch (err) {
      console.error('[textTransform] could not put the text back:', err);
    }
  }

  // ---------------------------------------------------------------------------------------
  // Where the made boxes land

  // The boxes a handler made (the items that were not there before) are fitted, together, into
  // the visible view: at most its size and centred on the anchor, the point the user clicked.
  // Their `create` records are brought up to the fitted place, so undo and redo agree with the
  // page; then the Select tool is active, so the next click reaches the new box.
  function placeMade(before, anchor) {
    const made = C.state.selectableItems.filter((it) => !before.has(it));
    const pp = C._pastePlacement;
    if (made.length && pp && typeof pp.fitGroup === 'function' && typeof pp.viewNow === 'function') {
      const view = pp.viewNow();
      if (view.W > 0 && view.H > 0) {
        const { rects } = pp.fitGroup(made.map((it) => ({ x: it.x, y: it.y, w: it.w, h: it.h })), view, anchor);
        made.forEach((it, i) => C.placeNewItem(it, rects[i]));
      }
    }
    if (C.state.currentTool !== 'select' && typeof C.setTool === 'function') C.setTool('select');
    return made;
  }

  // Runs a handler and places what it made; the handler's own result is returned.
  function runPlaced(kind, data, b) {
    const before = new Set(C.state.selectableItems);
    const result = handlers[kind](data, b);
    placeMade(before, { x: b.x, y: b.y });
    return result;
  }

  function handleTransform(session) {
    if (!session) return;
    const word = inputText(session.textEl);
    const { kind, data } = detect(word);
    const area = waitingArea(kind);
    if (area) {
      if (session.waitingForArea) return;
      session.waitingForArea = area;
      C.areas.ensure(area).then(() => {
        session.waitingForArea = null;
        // Typed on meanwhile, or left the box: the user's newer action stands.
        if (stillTyping(session) && inputText(session.textEl) === word) handleTransform(session);
      }, () => { session.waitingForArea = null; });
      return;
    }
    try {
      doc.dispatchEvent(new global.CustomEvent(TRIGGER_EVENT, { detail: { word, kind, itemType: itemTypeOf(kind) } }));
    } catch (err) {
      // A failing listener does not stop the transform.
    }
    if (has(inPlaceHandlers, kind)) {
      try {
        inPlaceHandlers[kind](session);
      } catch (err) {
        console.error('[textTransform] in-place handler error:', err);
        toast(`Transform failed: ${messageOf(err)}`, 'error');
      }
      return;
    }
    if (session.kind !== 'new' && EDIT_KINDS.indexOf(kind) < 0) return;
    if (kind === 'note') {
      if ((word === 'n' || word === 'N') && session.textEl) session.textEl.textContent = '';
      return;
    }
    const b = getSessionBounds(session);
    if (!hasHandler(kind)) {
      toast(`${kind} not yet implemented`, 'warn');
      return;
    }
    const missing = missingForText(kind);
    if (missing) {
      toast(missing, 'error');
      return;
    }
    try {
      if (C.textEngine && typeof C.textEngine.end === 'function') C.textEngine.end('transform', { silent: true });
    } catch (err) {
      // The box may already be gone; the transform goes on.
    }
    try {
      runPlaced(kind, data, b);
    } catch (err) {
      console.error('[textTransform] handler error:', err);
      toast(`Transform failed: ${messageOf(err)}`, 'error');
      restoreText(word, b, session.color);
    }
  }

  // The palette path: no session, the handler raises the bounds to its own floor.
  function runHandler(kind, data, b) {
    const area = waitingArea(kind);
    if (area) {
      C.areas.ensure(area).then(() => runHandler(kind, data, b), () => {});
      return true;
    }
    if (!hasHandler(kind)) {
      toast(`${kind} not yet implemented`, 'warn');
      return false;
    }
    try {
      runPlaced(kind, data, bounds(b));
      return true;
    } catch (err) {
      console.error('[textTransform] handler error:', err);
      toast(`Create failed: ${messageOf(err)}`, 'error');
      return false;
    }
  }

  DETECTORS.forEach((name) => {
    if (typeof tt[name] === 'function') return;
    tt[name] = function handedOn(...args) {
      if (name === 'detectKind') return detect(args[0]);
      const f = detector(name);
      if (!f) throw new Error(`${name} is unavailable: the detection module is not loaded`);
      return f(...args);
    };
  });

  Object.assign(tt, {
    handleTransform,
    runHandler,
    hasHandler,
    registerHandler,
    registerInPlaceHandler,
    getSessionBounds,
  });

  C._textTransform = {
    atLeast, floored, pageFillRect, placeMade, watchAddress, pastedHref, inputText, openVideoPrompt,
    builtIn, NEEDS, EDIT_KINDS, missingForText,
  };
})(window.Vantrel, window);
