/*
 * Empty-page sayings: one line in the middle of an empty page, a tip that names a trigger word
 * or a short quote, with a subtitle pointing at the palette and the Guide ten seconds later.
 * Registers C.showPageSaying, C.hidePageSaying (immediate), C.isFirstRun, C.markFirstRun,
 * C.clearFirstRun and C.pageSayings (the pools and the pure picking rules, for tests). Wraps
 * C.clearPage (hides at once) and C.markDirty (hides with a fade, not while a page loads);
 * listens to `vantrel:pageloaded` (shows, unless the first start is still building its demo,
 * `C.state.firstStartPending`). Needs core.js, core-pages.js and the overlay
 * `welcome-saying-overlay` of index.html; uses C.appSettings (behavior.launchCount,
 * behavior.firstRunHelp), C.isMac, C.showHelpWindow or the `showGuide` action, C.api.openExternal.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;

  const TIPS = [
    'Type sch and press {mod}. That is a schematic, and it simulates',
    'Type scope and press {mod} for a live oscilloscope',
    'Type psu and press {mod} for a bench power supply',
    'Type chart and press {mod} to turn numbers into a picture',
    'Type py and press {mod} for a Python IDE that runs right here',
    'Type vf and press {mod} for a word processor',
    'Type hc and press {mod} to build a stack of cards',
    'Type cad2d and press {mod} to draft something to scale',
    'Type vedaved and press {mod} to wire boxes together',
    'Type library and press {mod} for a shelf to keep your books on',
    'Type fluid and press {mod}, then push the smoke around',
    'Type arcade and press {mod} when you have earned a break',
    'Type wizard and press {mod} if you would rather pick from a list',
    'Type one letter and press {mod}. s is a spreadsheet, u is a browser, t is a terminal',
    'Right-click an empty spot and choose Vozoz Ezuva to see everything you can vantrel',
    'Never mind, just show me: File > Open Demo Page asks which of four pages, then builds one you can pull apart',
  ];

  const QUOTES = [
    'Put your secrets here',
    'Think it. Type it. Build it',
    'Your next big thing starts with a single word',
    'Constraints breed creativity',
    'This page is yours and nobody else\'s',
    'Start small. Start here',
    'Every big idea was once a blank page',
    'Nobody is watching. Try the odd idea',
    'A rough sketch beats a perfect plan',
    'Write it down before it gets away',
    'Make a mess. Tidy up later',
    'The best time to start is now',
    'One box at a time',
    'Curiosity is a good enough reason',
    'Build the thing you wish existed',
    'Ask a better question',
    'Small steps still move you forward',
    'Done is a fine place to begin again',
    'Play is how ideas warm up',
    'An empty page is an open door',
    'Measure twice, then try it anyway',
    'Ideas like company. Put them side by side',
    'What would you make if nobody asked?',
    'Good work starts with showing up',
    'Leave it better than you found it',
  ];

  const FIRST_RUN_LINE = 'Welcome to Vantrel. Move your mouse anywhere and start typing a word, then press {mod} to vantrel it. Try sch, or scope, or hc.';
  const SUBTITLE_LEAD = 'Type a word and press {mod}, right-click for the DuzurIzu palette, or ';
  const TUTORIAL_URL = 'https://vantrel.app/tutorial';

  const TIMING = { subtitleMs: 10000, idleMs: 10000, fadeMs: 600, guideMs: 1500, earlyLaunches: 8 };
  const CLS = {
    visible: 'welcome-saying-visible',
    hidden: 'welcome-saying-hidden',
    fadeout: 'welcome-saying-fadeout',
    subIn: 'welcome-subtitle-fadein',
    subOut: 'welcome-subtitle-fadeout',
  };

  // ---------------------------------------------------------------------------------------
  // Picking (pure)

  // Every 2nd line is a tip while the user is new, every 4th later.
  const tipInterval = (launchCount) => (Number(launchCount) <= TIMING.earlyLaunches ? 2 : 4);

  // An index of the pool, never `last` again unless the pool has one line.
  function drawIndex(size, last, random) {
    if (size <= 1) return 0;
    const r = typeof random === 'function' ? random : Math.random;
    let i = Math.min(size - 1, Math.floor(r() * size));
    if (i === last) i = (i + 1 + Math.min(size - 2, Math.floor(r() * (size - 1)))) % size;
    return i;
  }

  // The next line of a run: state {picked, lastTip, lastQuote} is advanced in place.
  function pickLine(state, launchCount, pools, random) {
    const p = pools || { tips: TIPS, quotes: QUOTES };
    const tipDue = state.picked % tipInterval(launchCount) === 0;
    state.picked += 1;
    if ((tipDue || !p.quotes.length) && p.tips.length) {
      state.lastTip = drawIndex(p.tips.length, state.lastTip, random);
      return { kind: 'tip', index: state.lastTip, text: p.tips[state.lastTip] };
    }
    if (!p.quotes.length) return null;
    state.lastQuote = drawIndex(p.quotes.length, state.lastQuote, random);
    return { kind: 'quote', index: state.lastQuote, text: p.quotes[state.lastQuote] };
  }

  const withMod = (text, mac) => String(text).split('{mod}').join(mac ? 'Cmd+Enter' : 'Ctrl+Enter');

  // ---------------------------------------------------------------------------------------
  // State

  const run = { firstRun: false, picked: 0, lastTip: -1, lastQuote: -1 };
  const timers = { fade: 0, subtitle: 0, idle: 0, guide: 0 };
  // The window's own timer functions, taken at load: a module that stands in for them later
  // (a test's fake clock) keeps its own timers to itself.
  const later = global.setTimeout.bind(global);
  const cancel = global.clearTimeout.bind(global);

  function stop(name) {
    if (timers[name]) cancel(timers[name]);
    timers[name] = 0;
  }

  function setting(path, fallback) {
    const s = C.appSettings;
    if (!s || typeof s.get !== 'function') return fallback;
    try {
      const v = s.get(path);
      return v === undefined || v === null ? fallback : v;
    } catch (err) {
      return fallback;
    }
  }

  const parts = () => {
    const overlay = doc.getElementById('welcome-saying-overlay');
    if (!overlay) return null;
    return {
      overlay,
      text: overlay.querySelector('.welcome-saying-text'),
      subtitle: overlay.querySelector('.welcome-saying-subtitle'),
      lead: doc.getElementById('welcome-subtitle-lead'),
    };
  };

  function pageIsEmpty() {
    const layer = C.dom && C.dom.fileLayer;
    return !(layer && layer.firstElementChild);
  }

  function lineVisible() {
    const p = parts();
    return Boolean(p && p.overlay.classList.contains(CLS.visible) && !p.overlay.classList.contains(CLS.fadeout));
  }

  function setSubtitle(p, shown) {
    if (!p.subtitle) return;
    p.subtitle.classList.toggle(CLS.subIn, shown);
    p.subtitle.classList.toggle(CLS.subOut, !shown);
  }

  // The Guide, loading its area first when needed; without it the tutorial in the browser.
  function openGuide() {
    if (typeof C.showHelpWindow === 'function') return C.showHelpWindow();
    if (typeof C.hasAction === 'function' && C.hasAction('showGuide')) return C.runAction('showGuide', { source: 'saying' });
    const api = C.api;
    if (api && typeof api.openExternal === 'function') return api.openExternal(TUTORIAL_URL);
    return global.open ? global.open(TUTORIAL_URL, '_blank') : null;
  }

  // ---------------------------------------------------------------------------------------
  // Show and hide

  C.showPageSaying = function showPageSaying() {
    const p = parts();
    if (!p || !pageIsEmpty()) return false;
    const mac = Boolean(C.isMac);
    let line;
    if (run.firstRun) {
      run.firstRun = false;
      line = FIRST_RUN_LINE;
      stop('guide');
      if (setting('behavior.firstRunHelp', true) !== false) {
        timers.guide = later(() => {
          timers.guide = 0;
          try { openGuide(); } catch (err) { console.error('Vantrel: the Guide did not open', err); }
        }, TIMING.guideMs);
      }
    } else {
      const picked = pickLine(run, setting('behavior.launchCount', 1));
      if (!picked) return false;
      line = picked.text;
    }
    setSubtitle(p, false);
    if (p.text) p.text.textContent = withMod(line, mac);
    stop('fade');
    p.overlay.classList.remove(CLS.hidden, CLS.fadeout);
    p.overlay.classList.add(CLS.visible);
    stop('subtitle');
    timers.subtitle = later(() => {
      timers.subtitle = 0;
      if (!lineVisible() || !pageIsEmpty()) return;
      if (p.lead) p.lead.textContent = withMod(SUBTITLE_LEAD, Boolean(C.isMac));
      setSubtitle(p, true);
    }, TIMING.subtitleMs);
    return true;
  };

  C.hidePageSaying = function hidePageSaying(immediate) {
    const p = parts();
    stop('fade');
    stop('subtitle');
    if (p) {
      if (immediate) {
        setSubtitle(p, false);
        p.overlay.classList.remove(CLS.visible, CLS.fadeout);
        p.overlay.classList.add(CLS.hidden);
      } else if (p.overlay.classList.contains(CLS.visible)) {
        setSubtitle(p, false);
        p.overlay.classList.add(CLS.fadeout);
        timers.fade = later(() => {
          timers.fade = 0;
          p.overlay.classList.remove(CLS.visible, CLS.fadeout);
          p.overlay.classList.add(CLS.hidden);
        }, TIMING.fadeMs);
      }
    }
    armIdle();
  };

  C.isFirstRun = () => run.firstRun;
  C.markFirstRun = () => { run.firstRun = true; };
  C.clearFirstRun = () => { run.firstRun = false; };

  // ---------------------------------------------------------------------------------------
  // Idle re-show: any press restarts the wait while no line shows.

  function armIdle() {
    stop('idle');
    if (lineVisible()) return;
    timers.idle = later(() => {
      timers.idle = 0;
      if (pageIsEmpty() && !lineVisible() && !(C.state && C.state.isLoading)) C.showPageSaying();
    }, TIMING.idleMs);
  }

  doc.addEventListener('pointerdown', armIdle, true);
  doc.addEventListener('keydown', armIdle, true);

  // ---------------------------------------------------------------------------------------
  // Page hooks

  C.wrap('clearPage', (previous) => function clearPage(...args) {
    C.hidePageSaying(true);
    return previous.apply(this, args);
  });

  C.wrap('markDirty', (previous) => function markDirty(...args) {
    if (!(C.state && C.state.isLoading)) C.hidePageSaying(false);
    return previous.apply(this, args);
  });

  doc.addEventListener('vantrel:pageloaded', () => {
    if (C.state && C.state.firstStartPending) return;
    C.showPageSaying();
  });

  // The first box on the page takes the line away at once, before the box is marked dirty
  // (typing on the page starts a box that is only marked dirty when left).
  function watchLayer() {
    const layer = C.dom && C.dom.fileLayer;
    if (!layer || typeof global.MutationObserver !== 'function') return;
    new global.MutationObserver(() => {
      if (!pageIsEmpty() && lineVisible()) C.hidePageSaying(false);
    }).observe(layer, { childList: true });
  }

  function wireLink() {
    const link = doc.getElementById('welcome-tutorial-link');
    if (!link) return;
    link.addEventListener('click', (e) => {
      e.preventDefault();
      e.stopPropagation();
      try { openGuide(); } catch (err) { console.error('Vantrel: the Guide did not open', err); }
    });
  }

  watchLayer();
  wireLink();

  C.pageSayings = { TIPS, QUOTES, FIRST_RUN_LINE, SUBTITLE_LEAD, TIMING, tipInterval, drawIndex, pickLine, withMod, run };
  if (typeof module !== 'undefined' && module.exports) module.exports = C.pageSayings;
})(window.Vantrel, window);
