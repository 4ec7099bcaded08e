/*
 * The main window's own title bar (#custom-titlebar; the window has no system frame): a drag
 * area that moves the window (a primary press asks the host for a system move, a double-click
 * maximises or restores) and the minimise, maximise / restore and close buttons. Registers the
 * actions windowMinimize, windowToggleMaximize and quit (Ctrl+Q, the File menu, the close
 * button): the window closes through the host's shut-down path, which gives a changed page its
 * bounded save before the program exits. The maximise glyph follows the window: the host is
 * asked again after each resize and each change made here. The style sheet hides the bar in
 * overlay mode. Wraps C.init to ask for the first look. Needs core.js, core-actions.js and
 * core-pages.js (C.init); uses the window members of C.api.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  // The window manager may report the new state a little after the resize that shows it.
  const SETTLE_MS = 250;

  const el = (id) => doc.getElementById(id);

  function api(member) {
    const a = C.api;
    return a && typeof a[member] === 'function' ? a[member].bind(a) : null;
  }

  // ---------------------------------------------------------------------------------------
  // Maximised or not

  const view = { maximized: false, asked: 0, settleTimer: null };

  // The look of the maximise button for a state (pure: tests read it).
  function maximizeLook(maximized) {
    return maximized ? { label: 'Restore', cls: true } : { label: 'Maximise', cls: false };
  }

  function showMaximized(maximized) {
    view.maximized = maximized;
    const btn = el('btn-win-maximize');
    if (!btn) return;
    const look = maximizeLook(maximized);
    btn.classList.toggle('is-maximized', look.cls);
    btn.title = look.label;
    btn.setAttribute('aria-label', look.label);
    doc.documentElement.classList.toggle('window-maximized', maximized);
  }

  // Asks the host; only the newest answer counts.
  function refreshMaximized() {
    const ask = api('windowIsMaximized');
    if (!ask) return Promise.resolve(view.maximized);
    view.asked += 1;
    const n = view.asked;
    return Promise.resolve(ask()).then((value) => {
      if (n === view.asked) showMaximized(Boolean(value));
      return view.maximized;
    }, () => view.maximized);
  }

  function refreshSoon() {
    refreshMaximized();
    if (view.settleTimer !== null) global.clearTimeout(view.settleTimer);
    view.settleTimer = global.setTimeout(() => {
      view.settleTimer = null;
      refreshMaximized();
    }, SETTLE_MS);
  }

  // ---------------------------------------------------------------------------------------
  // Actions

  C.registerAction('windowMinimize', {
    label: 'Minimise',
    enabled: () => Boolean(api('windowMinimize')),
    run: () => api('windowMinimize')(),
  });

  C.registerAction('windowToggleMaximize', {
    label: () => maximizeLook(view.maximized).label,
    enabled: () => Boolean(api('windowMaximize')),
    run: () => {
      api('windowMaximize')();
      refreshSoon();
    },
  });

  C.registerAction('quit', {
    label: 'Quit',
    shortcut: 'Mod+Q',
    enabled: () => Boolean(api('windowClose')),
    run: () => api('windowClose')(),
  });

  // ---------------------------------------------------------------------------------------
  // Gestures

  // Two presses this close in time and place are a double-click. Counted here: once the
  // first press has started a system move, the engine does not always count the second.
  const DOUBLE_MS = 500;
  const DOUBLE_SLOP_PX = 4;
  let lastPress = null;

  // Whether a press completes a double-click with the one before (pure: tests read it).
  function isSecondPress(prev, press) {
    return Boolean(prev) && press.t - prev.t >= 0 && press.t - prev.t <= DOUBLE_MS
      && Math.abs(press.x - prev.x) <= DOUBLE_SLOP_PX && Math.abs(press.y - prev.y) <= DOUBLE_SLOP_PX;
  }

  // A primary press moves the window (the host starts a system move while the button is
  // held); the second press of a double-click maximises or restores instead.
  function onDragPress(e) {
    if (e.button !== 0) return;
    e.preventDefault();
    const press = { t: Date.now(), x: e.screenX, y: e.screenY };
    if (e.detail === 2 || isSecondPress(lastPress, press)) {
      lastPress = null;
      C.runAction('windowToggleMaximize', { source: 'titlebar', event: e });
      return;
    }
    lastPress = press;
    const start = api('windowStartDrag');
    if (start) start();
  }

  function wireButton(id, action) {
    const btn = el(id);
    if (btn) btn.addEventListener('click', (e) => C.runAction(action, { source: 'button', event: e }));
  }

  function wire() {
    const bar = el('custom-titlebar');
    if (!bar) return;
    // Presses on the bar are the window's, never the page's.
    bar.addEventListener('pointerdown', (e) => e.stopPropagation());
    const drag = el('titlebar-drag');
    if (drag) drag.addEventListener('mousedown', onDragPress);
    wireButton('btn-win-minimize', 'windowMinimize');
    wireButton('btn-win-maximize', 'windowToggleMaximize');
    wireButton('btn-win-close', 'quit');
    global.addEventListener('resize', refreshSoon);
    // Coming back from the task bar, the state may have changed without a resize here.
    doc.addEventListener('visibilitychange', () => { if (!doc.hidden) refreshMaximized(); });
  }

  // A window restored maximised starts so: the first look is asked at boot.
  C.wrap('init', (previous) => function init() {
    refreshMaximized();
    return previous.apply(this, arguments);
  });

  wire();

  C.titleBar = { refreshMaximized, isMaximized: () => view.maximized };
  C._titleBar = { maximizeLook, isSecondPress, SETTLE_MS, DOUBLE_MS };
})(window.Vantrel, window);
