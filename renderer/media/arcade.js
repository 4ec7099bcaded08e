/*
 * The arcade box: item type `arcade`, made by C.createArcadeBox. It plays the user's own game
 * images in the emulator installed with the program, which runs in the arcade page
 * (simulators/arcade.html) inside the box's own child view of kind "browser": the emulator's
 * loop and its key handlers never meet the canvas. The box reads the file through the bridge and
 * hands its bytes to the page by running one script in the child; the page keeps only the
 * file's path and the chosen core. Registers C.arcade {CORES, EXTENSIONS, guessCore,
 * normalizeCore, injectionScript, createInjector, createBusyWatch, busyWatch}. While the canvas
 * runs a gesture the pages show fewer game frames (the game itself runs on).
 *
 * The page runs the emulator only once per document, so every game after the first reloads the
 * page and goes in on its next load. A file over 64 MB is refused before it is read.
 *
 * Needs power-embed.js (C.powerEmbed); uses C.registerDuzurIzu, C.pushUndo, C.snapshotItem,
 * C.markDirty, C.showToast and the bridge's showOpenDialog, readFileAsync / readFileBase64,
 * getFileSizeAsync / getFileSize and getFileName, each looked up at use.
 */
(function (C, global) {
  'use strict';

  const TYPE = 'arcade';
  const DEFAULT_W = 720;
  const DEFAULT_H = 560;
  const MIN_SIZE = { w: 400, h: 320 };
  const MAX_ROM_BYTES = 64 * 1024 * 1024;
  const GUEST_PAGE = 'simulators/arcade.html';
  const LOG = '[arcade]';

  const CORES = Object.freeze([
    ['', 'Auto core'], ['atari2600', 'Atari 2600'], ['atari5200', 'Atari 5200'],
    ['atari7800', 'Atari 7800'], ['nes', 'NES'], ['snes', 'SNES'],
    ['segaMD', 'Genesis / Mega Drive'], ['gb', 'Game Boy / Color'], ['gba', 'Game Boy Advance'],
    ['arcade', 'Arcade (MAME)'],
  ].map(([value, label]) => Object.freeze({ value, label })));
  // The picker's filter lists the extensions in this order.
  const EXTENSIONS = Object.freeze([
    ['a26', 'atari2600'], ['bin', 'atari2600'], ['a52', 'atari5200'], ['a78', 'atari7800'],
    ['nes', 'nes'], ['sfc', 'snes'], ['smc', 'snes'], ['md', 'segaMD'], ['gen', 'segaMD'],
    ['gb', 'gb'], ['gbc', 'gb'], ['gba', 'gba'], ['zip', 'arcade'],
  ].map(([ext, core]) => Object.freeze({ ext, core })));
  const FALLBACK_CORE = 'atari2600';
  const CONTROLS = [
    ['D-pad', 'Arrow keys'], ['B', 'Z'], ['A', 'X'], ['Start', 'Enter'], ['Select', 'Right Shift'],
    ['Y / X (SNES)', 'A / S'], ['L / R (SNES)', 'Q / E'],
  ];

  const doc = global.document;
  const textOf = (v) => (v === undefined || v === null ? '' : String(v));
  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);

  // ---------------------------------------------------------------------------------------
  // Pure rules

  // A saved or chosen core: one of the listed values, else automatic ('').
  function normalizeCore(core) {
    const value = textOf(core);
    return CORES.some((c) => c.value && c.value === value) ? value : '';
  }

  function extensionOf(path) {
    const name = textOf(path).split(/[\\/]/).pop();
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  }

  // The core a file plays with: the chosen one, else the one its extension names.
  function guessCore(path, chosen) {
    const core = normalizeCore(chosen);
    if (core) return core;
    const ext = extensionOf(path);
    const hit = EXTENSIONS.find((e) => e.ext === ext);
    return hit ? hit.core : FALLBACK_CORE;
  }

  const baseName = (path) => textOf(path).split(/[\\/]/).pop();

  function injectionScript(base64, core, name) {
    return `window.vantrelLoadRom(${[base64, core, name].map((v) => JSON.stringify(textOf(v))).join(',')})`;
  }

  // The hand-over of games to one box's page: `run(script)` runs a script in the child and
  // answers whether it was delivered; `reload()` reloads the child.
  function createInjector(run, reload, onFailed) {
    const st = { ready: false, injected: false, pending: null };
    function inject() {
      if (!st.pending) return;
      const rom = st.pending;
      st.pending = null;
      st.injected = true;
      Promise.resolve(run(injectionScript(rom.base64, rom.core, rom.name)))
        .then((ok) => ok, () => false)
        .then((ok) => { if (!ok && onFailed) onFailed(); });
    }
    return {
      state: () => ({ ready: st.ready, injected: st.injected, pending: st.pending }),
      // A newer game replaces one not yet handed over.
      load(rom) {
        st.pending = rom;
        if (st.injected) {
          st.injected = false;
          st.ready = false;
          reload();
        } else if (st.ready) {
          inject();
        }
      },
      pageLoaded() {
        st.ready = true;
        inject();
      },
    };
  }

  // ---------------------------------------------------------------------------------------
  // The canvas busy with a gesture
  //
  // While the canvas runs a drag, a resize, a pan, a scroll or a zoom, every box's page is told
  // so (it then shows fewer game frames while the game runs on: see arcade-guest.js), again
  // every RENEW_MS while the gesture lasts, and told when it ends: at the pointer's release, or
  // QUIET_MS after the last scroll or zoom.

  const RENEW_MS = 1000;
  const QUIET_MS = 250;
  const busyScript = (on) => `window.vantrelCanvasBusy && window.vantrelCanvasBusy(${on ? 'true' : 'false'})`;

  // Tells every page in `embeds` (a Set of controllers); `clock` gives milliseconds.
  function createBusyWatch(embeds, clock) {
    const st = { on: false, pointer: false, sentAt: 0, quiet: 0 };
    const tell = (on) => {
      const script = busyScript(on);
      embeds.forEach((embed) => {
        Promise.resolve().then(() => embed.eval(script)).then(null, () => false);
      });
    };
    const busy = () => {
      const t = clock();
      if (st.on && t - st.sentAt < RENEW_MS) return;
      st.on = true;
      st.sentAt = t;
      tell(true);
    };
    const idle = () => {
      if (!st.on || st.pointer || st.quiet) return;
      st.on = false;
      tell(false);
    };
    const pointerGesture = () => {
      const pe = C.powerEmbed;
      return Boolean((pe && typeof pe.gestureActive === 'function' && pe.gestureActive()) || (C.state && C.state.isPanning));
    };
    return {
      pointerMoved() {
        if (!embeds.size || !pointerGesture()) return;
        st.pointer = true;
        busy();
      },
      pointerEnded() {
        if (!st.pointer) return;
        st.pointer = false;
        idle();
      },
      // A scroll or zoom step: busy until QUIET_MS pass without another.
      stepped() {
        if (!embeds.size) return;
        busy();
        if (st.quiet) global.clearTimeout(st.quiet);
        st.quiet = global.setTimeout(() => {
          st.quiet = 0;
          idle();
        }, QUIET_MS);
      },
      isBusy: () => st.on,
    };
  }

  const liveEmbeds = new Set();
  const busyWatch = createBusyWatch(liveEmbeds, () => Date.now());
  let busyListening = null;

  function watchGestures(embed) {
    liveEmbeds.add(embed);
    if (busyListening) return;
    const scroller = C.dom && C.dom.canvasScroll;
    const moved = () => busyWatch.pointerMoved();
    const ended = () => busyWatch.pointerEnded();
    const stepped = () => busyWatch.stepped();
    doc.addEventListener('pointermove', moved, true);
    doc.addEventListener('pointerup', ended, true);
    doc.addEventListener('pointercancel', ended, true);
    doc.addEventListener('vantrel:zoomchanged', stepped);
    if (scroller) scroller.addEventListener('scroll', stepped, { passive: true });
    busyListening = () => {
      doc.removeEventListener('pointermove', moved, true);
      doc.removeEventListener('pointerup', ended, true);
      doc.removeEventListener('pointercancel', ended, true);
      doc.removeEventListener('vantrel:zoomchanged', stepped);
      if (scroller) scroller.removeEventListener('scroll', stepped, { passive: true });
    };
  }

  function unwatchGestures(embed) {
    liveEmbeds.delete(embed);
    if (liveEmbeds.size || !busyListening) return;
    busyListening();
    busyListening = null;
  }

  // ---------------------------------------------------------------------------------------
  // The box

  function toast(message) {
    const show = fn('showToast');
    if (show) show(message, { type: 'error' });
  }

  function markDirty() {
    const mark = fn('markDirty');
    if (mark) mark();
  }

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function dialogPath(picked) {
    if (!picked || picked.canceled) return '';
    if (typeof picked === 'string') return picked;
    if (Array.isArray(picked)) return textOf(picked[0]);
    if (Array.isArray(picked.filePaths)) return textOf(picked.filePaths[0]);
    return '';
  }

  function build(x, y, w, h) {
    const wrapper = C.createSelectableWrapper(x, y, w, h);
    wrapper.classList.add('arcade-wrapper');
    const grip = el('div', 'arcade-grip');
    grip.title = 'Arcade - drag to move';
    const toolbar = el('div', 'arcade-toolbar');
    const load = el('button', 'arcade-btn arcade-load', 'Load ROM...');
    load.type = 'button';
    load.title = 'Pick a ROM file from disk';
    const core = el('select', 'arcade-core');
    core.title = 'Emulator core (Auto guesses from the file extension)';
    CORES.forEach((c) => {
      const option = el('option', '', c.label);
      option.value = c.value;
      core.appendChild(option);
    });
    const controls = el('button', 'arcade-btn arcade-controls-btn', 'Controls');
    controls.type = 'button';
    controls.title = 'Show default keyboard controls';
    const name = el('span', 'arcade-rom-name', 'No ROM loaded');
    toolbar.append(load, core, controls, name);
    toolbar.addEventListener('pointerdown', (e) => e.stopPropagation());

    const body = el('div', 'arcade-body');
    const host = el('div', 'pe-embed-host');
    host.appendChild(el('div', 'pe-engage-hint', 'Click to open this arcade'));
    const recovery = el('div', 'arcade-recovery');
    recovery.hidden = true;
    const recoveryMsg = el('div', 'arcade-recovery-msg');
    const recoveryLoad = el('button', 'arcade-btn arcade-recovery-load', 'Load ROM...');
    recoveryLoad.type = 'button';
    recoveryLoad.title = 'Pick a ROM file from disk';
    recovery.append(recoveryMsg, recoveryLoad);
    const panel = el('div', 'arcade-controls');
    panel.hidden = true;
    const close = el('button', 'arcade-controls-close', '\u00d7');
    close.type = 'button';
    close.title = 'Close';
    const rows = el('div', 'arcade-controls-rows');
    CONTROLS.forEach(([what, key]) => rows.append(el('span', 'arcade-controls-what', what), el('span', 'arcade-controls-key', key)));
    panel.append(close, el('div', 'arcade-controls-title', 'Default keyboard controls'), rows,
      el('div', 'arcade-controls-note', 'Click into the game first to engage keyboard input.'),
      el('div', 'arcade-controls-note', 'Open Control Settings from the emulator\u2019s bottom bar to remap keys.'));
    [recovery, panel].forEach((overlay) => overlay.addEventListener('pointerdown', (e) => e.stopPropagation()));
    body.append(host, recovery, panel);
    wrapper.append(grip, toolbar, body);
    return { wrapper, grip, toolbar, load, core, controls, name, host, recovery, recoveryMsg, recoveryLoad, panel, close };
  }

  function createArcadeBox(x, y, w, h, opts, id) {
    const o = opts && typeof opts === 'object' ? opts : {};
    const restoring = Boolean(id);
    const ui = build(Number(x) || 0, Number(y) || 0, Number(w) > 0 ? Number(w) : DEFAULT_W,
      Number(h) > 0 ? Number(h) : DEFAULT_H);
    if (C.dom && C.dom.fileLayer) C.dom.fileLayer.appendChild(ui.wrapper);
    const item = C.registerSelectable(ui.wrapper, TYPE, {
      romPath: textOf(o.romPath), core: normalizeCore(o.core), gripEl: ui.grip,
    }, id);
    ui.core.value = item.core;

    const embed = C.powerEmbed && typeof C.powerEmbed.create === 'function'
      ? C.powerEmbed.create({
        kind: 'browser',
        wrapper: ui.wrapper,
        host: ui.host,
        item,
        initialUrl: C.powerEmbed.appUrl(GUEST_PAGE),
        revealOnCreate: restoring,
        diagExtra: () => ({ romPath: item.romPath }),
      })
      : null;
    item._powerEmbed = embed;

    const injector = createInjector(
      (script) => (embed ? embed.eval(script) : false),
      () => { if (embed) embed.reload(); },
      () => {
        console.error(LOG, 'ROM eval returned false');
        toast('ROM injection failed');
      });
    item._arcadeInjector = injector;
    if (embed) embed.onPageLoad(() => injector.pageLoaded());
    if (embed) watchGestures(embed);

    // The child view paints above the page: it is suspended while an overlay covers it.
    function syncSuspended() {
      if (embed) embed.setSuspended(!ui.recovery.hidden || !ui.panel.hidden);
    }

    function showRecovery(path) {
      ui.recoveryMsg.replaceChildren(doc.createTextNode('ROM file not found:'), el('br'), doc.createTextNode(path));
      ui.recovery.hidden = false;
      syncSuspended();
    }

    function hideRecovery() {
      ui.recovery.hidden = true;
      syncSuspended();
    }

    function fileName(path) {
      const api = C.api;
      try {
        const name = api && typeof api.getFileName === 'function' ? api.getFileName(path) : '';
        if (name) return textOf(name);
      } catch (err) {
        /* the plain name below */
      }
      return baseName(path);
    }

    async function fileSize(api, path) {
      if (typeof api.getFileSizeAsync === 'function') return Number(await api.getFileSizeAsync(path)) || 0;
      if (typeof api.getFileSize === 'function') return Number(api.getFileSize(path)) || 0;
      return 0;
    }

    async function readBase64(api, path) {
      if (typeof api.readFileAsync === 'function') return api.readFileAsync(path, 'base64');
      return api.readFileBase64(path);
    }

    async function loadFromPath(path) {
      const api = C.api;
      if (!api || (typeof api.readFileBase64 !== 'function' && typeof api.readFileAsync !== 'function')) {
        toast('File access unavailable');
        return;
      }
      let base64;
      try {
        const size = await fileSize(api, path);
        if (size > MAX_ROM_BYTES) {
          toast(`ROM file too large (${Math.ceil(size / (1024 * 1024))} MB; the limit is 64 MB)`);
          return;
        }
        base64 = await readBase64(api, path);
        if (typeof base64 !== 'string') throw new Error('no data');
      } catch (err) {
        console.error(LOG, 'ROM read failed:', path, err);
        showRecovery(path);
        return;
      }
      if (item._arcadeGone) return;
      hideRecovery();
      item.romPath = path;
      const name = fileName(path);
      ui.name.textContent = name;
      ui.name.title = path;
      injector.load({ base64, core: guessCore(path, item.core), name });
      markDirty();
    }

    async function chooseRom() {
      const api = C.api;
      if (!api || typeof api.showOpenDialog !== 'function') {
        toast('File pickers unavailable');
        return;
      }
      let path = '';
      try {
        const options = {
          title: 'Load ROM',
          filters: [
            { name: 'ROM files', extensions: EXTENSIONS.map((e) => e.ext) },
            { name: 'All files', extensions: ['*'] },
          ],
          properties: ['openFile'],
        };
        if (item.romPath) options.defaultPath = item.romPath;
        path = dialogPath(await api.showOpenDialog(options));
      } catch (err) {
        console.error(LOG, 'ROM picker threw:', err);
        toast(`Picker failed: ${err && err.message ? err.message : err}`);
        return;
      }
      if (path) await loadFromPath(path);
    }

    function setPanel(shown) {
      ui.panel.hidden = !shown;
      syncSuspended();
    }

    ui.load.addEventListener('click', () => { chooseRom(); });
    ui.recoveryLoad.addEventListener('click', () => { chooseRom(); });
    ui.controls.addEventListener('click', () => setPanel(ui.panel.hidden));
    ui.close.addEventListener('click', () => setPanel(false));
    ui.core.addEventListener('change', () => {
      item.core = normalizeCore(ui.core.value);
      markDirty();
      if (item.romPath) loadFromPath(item.romPath);
    });

    if (item.romPath) {
      ui.name.textContent = fileName(item.romPath);
      ui.name.title = item.romPath;
      loadFromPath(item.romPath);
    }

    const unregister = fn('registerDuzurIzu')
      ? C.registerDuzurIzu(ui.wrapper, { kind: TYPE, item, interior: ['.pe-embed-host'] })
      : null;
    item._unregisterDuzurIzu = typeof unregister === 'function' ? unregister : null;
    if (!restoring && !(C.state && C.state.isUndoRedoing) && fn('pushUndo') && fn('snapshotItem')) {
      C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    }
    markDirty();
    if (embed) embed.prefetch(C.powerEmbed.appUrl(GUEST_PAGE));
    return item;
  }

  C.registerItemType(TYPE, {
    freeResize: true,
    minSize: { w: MIN_SIZE.w, h: MIN_SIZE.h },
    serialize(item, base) {
      base.romPath = textOf(item.romPath);
      base.core = normalizeCore(item.core);
    },
    deserialize(entry) {
      return createArcadeBox(entry.x, entry.y, entry.w, entry.h,
        { romPath: entry.romPath, core: entry.core }, entry.id);
    },
    cleanup(item) {
      item._arcadeGone = true;
      if (item._powerEmbed) {
        unwatchGestures(item._powerEmbed);
        item._powerEmbed.destroy();
      }
      if (typeof item._unregisterDuzurIzu === 'function') item._unregisterDuzurIzu();
      item._unregisterDuzurIzu = null;
    },
  });

  C.createArcadeBox = createArcadeBox;
  const api = { CORES, EXTENSIONS, guessCore, normalizeCore, injectionScript, createInjector, createBusyWatch, busyWatch };
  C.arcade = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(window.Vantrel, window);
