/*
 * Overlay mode: the main window becomes a transparent, full-screen, always-on-top sheet for
 * drawing over other programs. The host does the window part (enterOverlayMode /
 * exitOverlayMode of C.api); this module makes the page transparent through the
 * `overlay-mode` class (the saved page settings are never touched), keeps floating tool
 * windows below the toolbar band, and hides the toolbar until the pointer nears the top edge.
 * Registers C.enterOverlayMode, C.exitOverlayMode, C.toggleOverlayMode and the action
 * `overlayMode` (Alt+O, the View menu, ticked while on); the keyboard's dispatcher leaves the
 * key alone while typing or while a DuzurIzu is engaged. The title bar hides with the
 * `overlay-mode` class. Needs core.js and core-actions.js; uses C.getMinFloatingTop and
 * C.applyBackground when present.
 */
(function (C, global) {
  'use strict';

  const HIDE_DELAY_MS = 2000;
  const REVEAL_BAND_PX = 60;
  const FALLBACK_MIN_TOP = 48;
  // Floating tool windows inside the page that must stay reachable below the toolbar band.
  const FLOATING_IDS = ['drawing-palette', 'text-settings-panel', 'screenshot-window', 'camera-window',
    'measure-info'];

  const doc = global.document;
  let hideTimer = null;
  let hoverZone = null;

  function toolbar() {
    return (C.dom && C.dom.toolbar) || doc.getElementById('toolbar');
  }

  function button() {
    return doc.getElementById('btn-overlay');
  }

  // Which key presses toggle the mode: the ones the registry gives to the action.
  function isToggleKey(e) {
    return C.actionForKey(e) === 'overlayMode';
  }

  function cancelHide() {
    if (hideTimer !== null) {
      global.clearTimeout(hideTimer);
      hideTimer = null;
    }
  }

  function showToolbar() {
    cancelHide();
    const bar = toolbar();
    if (bar) bar.classList.add('toolbar-visible');
  }

  function hideToolbar() {
    cancelHide();
    const bar = toolbar();
    if (bar) bar.classList.remove('toolbar-visible');
  }

  function scheduleHide() {
    cancelHide();
    hideTimer = global.setTimeout(() => {
      hideTimer = null;
      if (C.state.overlayMode) hideToolbar();
    }, HIDE_DELAY_MS);
  }

  function repaintBackground() {
    if (typeof C.applyBackground === 'function') C.applyBackground();
  }

  function pushFloatingWindowsDown() {
    const minTop = typeof C.getMinFloatingTop === 'function' ? C.getMinFloatingTop() : FALLBACK_MIN_TOP;
    const seen = new Set();
    const windows = FLOATING_IDS.map((id) => doc.getElementById(id))
      .concat(Array.from(doc.querySelectorAll('.floating-tool-window')));
    windows.forEach((el) => {
      if (!el || seen.has(el) || el.hidden) return;
      seen.add(el);
      const top = parseFloat(el.style.top);
      if (Number.isFinite(top) && top < minTop) el.style.top = minTop + 'px';
    });
  }

  function setPageClasses(on) {
    doc.documentElement.classList.toggle('overlay-mode', on);
    if (doc.body) doc.body.classList.toggle('overlay-mode', on);
    const btn = button();
    if (btn) btn.classList.toggle('active', on);
  }

  function askHost(on) {
    const api = C.api;
    const member = api && api[on ? 'enterOverlayMode' : 'exitOverlayMode'];
    if (typeof member !== 'function') return;
    Promise.resolve(member.call(api)).catch(() => {});
  }

  C.enterOverlayMode = function enterOverlayMode() {
    if (C.state.overlayMode) return;
    C.state.overlayMode = true;
    askHost(true);
    setPageClasses(true);
    repaintBackground();
    pushFloatingWindowsDown();
    hideToolbar();
  };

  C.exitOverlayMode = function exitOverlayMode() {
    if (!C.state.overlayMode) return;
    C.state.overlayMode = false;
    askHost(false);
    setPageClasses(false);
    repaintBackground();
    // Outside overlay mode the toolbar is always shown.
    hideToolbar();
  };

  C.toggleOverlayMode = function toggleOverlayMode() {
    if (C.state.overlayMode) C.exitOverlayMode();
    else C.enterOverlayMode();
  };

  function onMouseMove(e) {
    if (!C.state.overlayMode) return;
    if (e.clientY < REVEAL_BAND_PX) {
      showToolbar();
    } else {
      const bar = toolbar();
      if (bar && bar.classList.contains('toolbar-visible') && !bar.contains(e.target)) scheduleHide();
    }
  }

  function wire() {
    if (C.state.overlayMode === undefined) C.state.overlayMode = false;
    hoverZone = doc.getElementById('overlay-hover-zone');
    if (!hoverZone && doc.body) {
      hoverZone = doc.createElement('div');
      hoverZone.id = 'overlay-hover-zone';
      doc.body.appendChild(hoverZone);
    }
    if (hoverZone) hoverZone.addEventListener('mouseenter', () => { if (C.state.overlayMode) showToolbar(); });
    const bar = toolbar();
    if (bar) {
      bar.addEventListener('mouseenter', () => { if (C.state.overlayMode) showToolbar(); });
      bar.addEventListener('mouseleave', () => { if (C.state.overlayMode) scheduleHide(); });
    }
    const btn = button();
    if (btn) {
      btn.addEventListener('click', (e) => {
        e.preventDefault();
        e.stopPropagation();
        C.runAction('overlayMode', { source: 'button', event: e });
      });
    }
    doc.addEventListener('mousemove', onMouseMove);
  }

  C.registerAction('overlayMode', {
    label: 'Overlay Mode',
    shortcut: 'Alt+O',
    checked: () => Boolean(C.state.overlayMode),
    run: () => C.toggleOverlayMode(),
  });

  wire();

  C.overlayModeRules = { isToggleKey, HIDE_DELAY_MS, REVEAL_BAND_PX };
})(window.Vantrel, window);
