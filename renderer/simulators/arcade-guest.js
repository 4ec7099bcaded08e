/*
 * The arcade page: the emulator's own document inside the arcade box's child view. The box
 * hands it one game image per load through window.vantrelLoadRom(base64, core, romName); the
 * page turns the bytes into an object address, sets the emulator's configuration and starts
 * its loader from the files installed with the program. The page's policy admits nothing but
 * the program's own addresses, blob: and data:, so the emulator's update check and its
 * fallback download of a missing core never leave the machine; the page says plainly what is
 * missing instead.
 */
(function (global) {
  'use strict';

  const doc = global.document;
  const VENDOR = '../vendor/@emulatorjs/';

  // The emulator's core identifiers and the core package each one runs first.
  const CORES = {
    atari2600: { pkg: 'stella2014', label: 'Atari 2600' },
    atari5200: { pkg: 'a5200', label: 'Atari 5200' },
    atari7800: { pkg: 'prosystem', label: 'Atari 7800' },
    nes: { pkg: 'fceumm', label: 'NES' },
    snes: { pkg: 'snes9x', label: 'SNES' },
    segaMD: { pkg: 'genesis_plus_gx', label: 'Genesis / Mega Drive' },
    gb: { pkg: 'gambatte', label: 'Game Boy / Color' },
    gba: { pkg: 'mgba', label: 'Game Boy Advance' },
    arcade: { pkg: 'fbneo', label: 'Arcade (MAME)' },
  };

  const absolute = (rel) => new global.URL(rel, global.location.href).href;
  const dataFolder = () => absolute(`${VENDOR}emulatorjs/data/`);

  // Where the emulator finds each file of a core: by file name, in that core's package.
  function corePaths(core) {
    const entry = CORES[core];
    if (!entry) return {};
    const base = absolute(`${VENDOR}core-${entry.pkg}/`);
    return {
      [`${entry.pkg}-wasm.data`]: `${base}${entry.pkg}-wasm.data`,
      [`${entry.pkg}-legacy-wasm.data`]: `${base}${entry.pkg}-legacy-wasm.data`,
      [`${entry.pkg}.json`]: `${base}reports/${entry.pkg}.json`,
    };
  }

  function decodeBase64(text) {
    const raw = global.atob(String(text));
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  // ---------------------------------------------------------------------------------------
  // The idle screen

  const idle = () => doc.getElementById('idle');

  function showState(title, hint, isError) {
    const screen = idle();
    if (!screen) return;
    screen.hidden = false;
    const t = doc.getElementById('idle-title');
    const h = doc.getElementById('idle-hint');
    t.textContent = title;
    t.classList.toggle('is-error', Boolean(isError));
    h.textContent = hint;
  }

  function focusGame() {
    try {
      global.focus();
    } catch (err) {
      /* a window that cannot take focus still gets its keys once clicked */
    }
    const game = doc.getElementById('game');
    const canvas = game && game.querySelector('canvas');
    const target = canvas || game;
    if (!target) return;
    if (!target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1');
    target.focus();
  }

  // Ahead of the emulator's own handlers, so keys reach it after any press in the page.
  global.addEventListener('pointerdown', focusGame, true);

  // ---------------------------------------------------------------------------------------
  // Starting the emulator

  let started = false;

  function coreInstalled(core) {
    const paths = corePaths(core);
    const report = Object.keys(paths).find((name) => name.endsWith('.json'));
    if (!report) return Promise.resolve(false);
    return global.fetch(paths[report]).then((res) => res.ok, () => false);
  }

  function startLoader() {
    const script = doc.createElement('script');
    script.src = `${dataFolder()}loader.js`;
    script.onload = () => {
      const screen = idle();
      if (screen) screen.hidden = true;
      focusGame();
    };
    script.onerror = () => {
      showState('Could not load the emulator',
        `Its files are missing from this installation (${dataFolder()}). Reinstall Vantrel, then reload the ROM.`, true);
    };
    doc.body.appendChild(script);
  }

  function vantrelLoadRom(base64, core, romName) {
    if (started) return false;
    started = true;
    let bytes;
    try {
      bytes = decodeBase64(base64);
    } catch (err) {
      showState('ROM decode failed', String(err && err.message ? err.message : err), true);
      return false;
    }
    const name = String(romName || '') || 'game';
    const gameUrl = global.URL.createObjectURL(new global.Blob([bytes], { type: 'application/octet-stream' }));
    global.EJS_player = '#game';
    global.EJS_core = String(core);
    global.EJS_gameUrl = gameUrl;
    global.EJS_gameName = name;
    global.EJS_pathtodata = dataFolder();
    global.EJS_startOnLoaded = true;
    // The installed emulator has no minified build: its loader then reads the plain sources.
    global.EJS_DEBUG_XX = true;
    global.EJS_paths = corePaths(core);
    showState('Loading emulator...', name, false);
    coreInstalled(core).then((installed) => {
      if (!installed) {
        const label = CORES[core] ? CORES[core].label : String(core);
        showState('Core not installed', `The ${label} core is not part of this installation. Pick another core from the list.`, true);
        return;
      }
      startLoader();
    });
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // Fewer frames shown while the canvas is busy
  //
  // Where the game and the canvas share one renderer (software GL draws both on the CPU),
  // every game frame shown is a frame the canvas waits behind. While the canvas runs a drag, a
  // pan or a zoom, the box says so through window.vantrelCanvasBusy(true) and the game shows
  // at most BUSY_FPS frames a second; it goes on running at full speed, its sound too, and the
  // frames in between are simply never put on screen. Draws into the page's own picture are
  // dropped on those frames, draws into the emulator's off-screen buffers never are. The box
  // renews the call while the gesture lasts and ends it with vantrelCanvasBusy(false); a
  // call not renewed within BUSY_LEASE_MS lapses, so a lost end never leaves the game slowed.

  const BUSY_FPS = 10;
  const BUSY_LEASE_MS = 3000;
  const DRAWS = ['drawArrays', 'drawElements', 'drawArraysInstanced', 'drawElementsInstanced',
    'drawRangeElements', 'clear', 'clearBufferfv', 'clearBufferiv', 'clearBufferuiv', 'clearBufferfi',
    'blitFramebuffer'];
  const FRAMEBUFFER = 0x8d40;
  const DRAW_FRAMEBUFFER = 0x8ca9;

  // The rule for one document: `busy(on, now)`, `newFrame()` at every animation frame, and
  // `shows(now)`, asked by each draw into the page's picture: one answer per frame.
  function createFrameGate() {
    const interval = 1000 / BUSY_FPS;
    const st = { busyUntil: 0, decided: false, shown: true, lastShown: -Infinity };
    return {
      busy(on, now) {
        st.busyUntil = on ? now + BUSY_LEASE_MS : 0;
        st.decided = false;
      },
      isBusy: (now) => now < st.busyUntil,
      newFrame() { st.decided = false; },
      shows(now) {
        if (now >= st.busyUntil) return true;
        if (!st.decided) {
          st.decided = true;
          // A frame a little early still counts, so 60 frames a second show every sixth.
          st.shown = now - st.lastShown >= interval - 2;
          if (st.shown) st.lastShown = now;
        }
        return st.shown;
      },
    };
  }

  // Wraps the draws of the given WebGL context prototypes: a draw into the page's picture
  // (no framebuffer bound for drawing) goes through only on the frames the gate shows.
  function gateDraws(protos, gate, clock) {
    const drawTarget = new WeakMap();
    protos.forEach((proto) => {
      const bind = proto.bindFramebuffer;
      if (typeof bind === 'function') {
        proto.bindFramebuffer = function bindFramebuffer(target, fb) {
          if (target === FRAMEBUFFER || target === DRAW_FRAMEBUFFER) drawTarget.set(this, fb || null);
          return bind.call(this, target, fb);
        };
      }
      DRAWS.forEach((name) => {
        const draw = proto[name];
        if (typeof draw !== 'function') return;
        proto[name] = function gatedDraw(...args) {
          if (!drawTarget.get(this) && !gate.shows(clock())) return undefined;
          return draw.apply(this, args);
        };
      });
    });
  }

  const frameGate = createFrameGate();
  const clock = () => global.performance.now();
  let ticking = 0;

  function tick() {
    frameGate.newFrame();
    ticking = frameGate.isBusy(clock()) ? global.requestAnimationFrame(tick) : 0;
  }

  function vantrelCanvasBusy(on) {
    frameGate.busy(Boolean(on), clock());
    if (on && !ticking && typeof global.requestAnimationFrame === 'function') ticking = global.requestAnimationFrame(tick);
    return true;
  }

  gateDraws([global.WebGLRenderingContext, global.WebGL2RenderingContext]
    .filter((k) => typeof k === 'function' && k.prototype).map((k) => k.prototype), frameGate, clock);

  global.vantrelLoadRom = vantrelLoadRom;
  global.vantrelCanvasBusy = vantrelCanvasBusy;
  if (typeof module !== 'undefined' && module.exports) {
    module.exports = { CORES, corePaths, decodeBase64, createFrameGate, gateDraws, BUSY_FPS, BUSY_LEASE_MS };
  }
})(window);
