/*
 * The web browser box's tools: find in page, page zoom, bookmarks and Home. Registers
 * C.webBrowserTools.attach(item, ctx), which web-browser.js calls while it builds a box; it
 * answers the tool elements for the toolbar, the find bar row and the hooks the box calls
 * (URL changed, close find, timers, disposal), and gives the item `_wbSetPageZoom`.
 *
 * Find works by running a small highlighter inside the page through the controller's
 * evaluation-with-result channel: the script text is made by findScript(operation, argument)
 * alone, the typed query entering it only as a JSON string literal, and the marks are built
 * with createElement and text nodes, so nothing typed is ever parsed as page markup or code.
 * Page zoom rides on the controller's setPageZoom, which multiplies it with the canvas zoom.
 * Bookmarks and the home address are application settings, read when used; the bookmarks menu
 * lives on the document body (the native view would paint over anything inside the box) and
 * punches a hole through every view while it is open. Titles and addresses reach the DOM as
 * text only.
 *
 * Needs web-browser.js (its box calls this, and its helpers are used here); uses
 * C.appSettings, C.powerEmbed.setOccluder and C.modKey, each looked up at use.
 */
(function (C, global) {
  'use strict';

  const ZOOM_LADDER = [0.25, 0.33, 0.5, 0.67, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3];
  const ZOOM_MIN = 0.25;
  const ZOOM_MAX = 3;
  const FIND_DELAY_MS = 180;
  const FIND_LIMIT = 2000;
  const MENU_MARGIN = 6;
  const MENU_GAP = 4;
  const FIND_OPS = ['search', 'step', 'clear'];

  const doc = global.document;
  const textOf = (v) => (v === undefined || v === null ? '' : String(v));

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function clampZoom(z) {
    const n = typeof z === 'number' && Number.isFinite(z) ? z : 1;
    return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, n));
  }

  // The ladder entry nearest to z (the first one on a tie).
  function nearestStep(z) {
    let best = 0;
    ZOOM_LADDER.forEach((v, i) => {
      if (Math.abs(v - z) < Math.abs(ZOOM_LADDER[best] - z)) best = i;
    });
    return best;
  }

  function stepZoom(z, dir) {
    const at = nearestStep(clampZoom(z)) + (dir < 0 ? -1 : 1);
    return ZOOM_LADDER[Math.min(ZOOM_LADDER.length - 1, Math.max(0, at))];
  }

  const zoomReadout = (z) => `${Math.round(z * 100)}%`;

  // The highlighter that lives in the page as window.__vantrelFind; defined only when missing.
  const HIGHLIGHTER = `if (!window.__vantrelFind) {
    var SKIP = { SCRIPT: 1, STYLE: 1, NOSCRIPT: 1, TEXTAREA: 1, TITLE: 1 };
    var LIMIT = ${FIND_LIMIT};
    var f = { marks: [], index: -1 };
    var none = function () { return { current: 0, total: 0 }; };
    var addStyle = function () {
      if (document.getElementById('__vantrel-find-style')) return;
      var s = document.createElement('style');
      s.id = '__vantrel-find-style';
      s.textContent = 'mark[data-vantrel-find]{background:#ffe066;color:#000}'
        + 'mark[data-vantrel-find][data-vantrel-find-current]{background:#ff8f1f;color:#000}';
      (document.head || document.documentElement).appendChild(s);
    };
    f.clear = function () {
      var parents = new Set();
      for (var i = 0; i < f.marks.length; i++) {
        var m = f.marks[i];
        var p = m.parentNode;
        if (!p) continue;
        p.replaceChild(document.createTextNode(m.textContent), m);
        parents.add(p);
      }
      parents.forEach(function (p) { p.normalize(); });
      f.marks = [];
      f.index = -1;
      return none();
    };
    f.step = function (dir) {
      var n = f.marks.length;
      if (!n) return none();
      var cur = f.marks[f.index];
      if (cur) cur.removeAttribute('data-vantrel-find-current');
      if (f.index < 0) f.index = dir < 0 ? n - 1 : 0;
      else f.index = (f.index + (dir < 0 ? -1 : 1) + n) % n;
      var m = f.marks[f.index];
      m.setAttribute('data-vantrel-find-current', '');
      try { m.scrollIntoView({ block: 'center', inline: 'nearest' }); } catch (e) {
        try { m.scrollIntoView(); } catch (e2) { /* nothing to scroll */ }
      }
      return { current: f.index + 1, total: n };
    };
    f.search = function (query) {
      f.clear();
      var q = String(query).toLowerCase();
      if (!q || !document.body) return none();
      addStyle();
      var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, null);
      var found = [];
      var node;
      while ((node = walker.nextNode())) {
        var t = node.nodeValue;
        var parent = node.parentNode;
        if (!t || !parent || SKIP[String(parent.nodeName).toUpperCase()]) continue;
        var lower = t.toLowerCase();
        if (lower.length !== t.length || lower.indexOf(q) < 0) continue;
        found.push(node);
      }
      for (var k = 0; k < found.length && f.marks.length < LIMIT; k++) {
        var text = found[k].nodeValue;
        var low = text.toLowerCase();
        var frag = document.createDocumentFragment();
        var pos = 0;
        var at;
        while (f.marks.length < LIMIT && (at = low.indexOf(q, pos)) >= 0) {
          if (at > pos) frag.appendChild(document.createTextNode(text.slice(pos, at)));
          var mark = document.createElement('mark');
          mark.setAttribute('data-vantrel-find', '');
          mark.appendChild(document.createTextNode(text.slice(at, at + q.length)));
          frag.appendChild(mark);
          f.marks.push(mark);
          pos = at + q.length;
        }
        if (pos < text.length) frag.appendChild(document.createTextNode(text.slice(pos)));
        found[k].parentNode.replaceChild(frag, found[k]);
      }
      f.index = -1;
      return f.step(1);
    };
    window.__vantrelFind = f;
  }`;

  // The one script run in the page for a find operation; its completion value is the answer.
  function findScript(op, arg) {
    if (FIND_OPS.indexOf(op) < 0) throw new Error(`unknown find operation "${op}"`);
    let literal = '';
    if (op === 'search') literal = JSON.stringify(textOf(arg));
    else if (op === 'step') literal = Number(arg) < 0 ? '-1' : '1';
    return `(function () {\n${HIGHLIGHTER}\nreturn window.__vantrelFind.${op}(${literal});\n})()`;
  }

  // What the count shows for an answer, given whether the input holds text.
  function findCount(answer, hasText) {
    const total = answer && Number(answer.total) > 0 ? Math.round(Number(answer.total)) : 0;
    if (!total) return hasText ? { text: '0/0', empty: true } : { text: '', empty: false };
    return { text: `${Math.round(Number(answer.current) || 0)}/${total}`, empty: false };
  }

  const isWebAddress = (url) => /^https?:\/\//i.test(textOf(url));

  function isBookmarked(list, url) {
    return Array.isArray(list) && list.some((b) => b && b.url === url);
  }

  // The list after the star is pressed on url: removed when saved, appended when not.
  function toggleBookmark(list, url, title) {
    const marks = Array.isArray(list) ? list.filter((b) => b && typeof b.url === 'string') : [];
    if (isBookmarked(marks, url)) return marks.filter((b) => b.url !== url);
    return marks.concat([{ title: textOf(title) || url, url }]);
  }

  // Where the bookmarks menu stands: under its button, or above it near the window's bottom.
  function menuPlacement(btn, menuW, menuH, winW, winH) {
    const left = Math.max(MENU_MARGIN, Math.min(btn.left, winW - menuW - MENU_MARGIN));
    let top = btn.bottom + MENU_GAP;
    if (top + menuH > winH - MENU_MARGIN) top = Math.max(MENU_MARGIN, btn.top - menuH - MENU_GAP);
    return { left, top };
  }

  // ---------------------------------------------------------------------------------------
  // Helpers (the box's own, from web-browser.js, which loads first)

  const H = () => C.webBrowser.helpers;
  const setting = (key, fallback) => H().setting(key, fallback);
  const toast = (message, type) => H().toast(message, type);
  const markDirty = () => H().markDirty();
  const el = (tag, className, text) => H().el(tag, className, text);
  const button = (className, text, title, asIcon) => H().button(className, text, title, asIcon);

  function writeSetting(key, value) {
    const s = C.appSettings;
    if (!s || typeof s.set !== 'function') return;
    try {
      s.set(key, value);
    } catch (err) {
      console.error('[web-browser] saving the setting failed', err);
    }
  }

  function setOccluder(id, rect) {
    const pe = C.powerEmbed;
    if (pe && typeof pe.setOccluder === 'function') pe.setOccluder(id, rect);
  }

  // ---------------------------------------------------------------------------------------
  // Per box

  function attach(item, ctx) {
    const ctl = ctx.controller;
    const t = { findTimer: 0, findSeq: 0, findOpen: false, menu: null, menuCleanup: null };

    // -- toolbar parts
    const home = button('wb-btn wb-home', 'home', 'Home', true);
    const star = button('wb-btn wb-star', 'star', 'Bookmark this page', true);
    const marksBtn = button('wb-btn wb-marks', 'chevron-down', 'Bookmarks', true);
    const findBtn = button('wb-btn wb-find', 'search', 'Find in page (Ctrl+F)', true);
    const zoom = el('div', 'wb-zoom');
    const zoomOut = button('wb-btn wb-zoom-out', '\u2212', 'Zoom out (Ctrl+-)');
    const readout = button('wb-btn wb-zoom-readout', '100%', 'Reset page zoom (Ctrl+0)');
    const zoomIn = button('wb-btn wb-zoom-in', '+', 'Zoom in (Ctrl+=)');
    zoom.append(zoomOut, readout, zoomIn);

    // -- find bar
    const findbar = el('div', 'wb-findbar');
    findbar.style.display = 'none';
    const findInput = el('input', 'wb-find-input');
    findInput.type = 'text';
    findInput.placeholder = 'Find in page';
    findInput.spellcheck = false;
    findInput.setAttribute('autocomplete', 'off');
    findInput.setAttribute('autocapitalize', 'off');
    findInput.setAttribute('autocorrect', 'off');
    findInput.addEventListener('pointerdown', (e) => e.stopPropagation());
    const count = el('span', 'wb-find-count');
    const prev = button('wb-btn wb-find-prev', 'arrow-up', 'Previous match (Shift+Enter)', true);
    const next = button('wb-btn wb-find-next', 'arrow-down', 'Next match (Enter)', true);
    const close = button('wb-btn wb-find-close', 'x', 'Close find bar (Esc)', true);
    findbar.append(findInput, count, prev, next, close);

    // -- zoom
    function applyZoom(z, restoring) {
      const value = clampZoom(z);
      item.pageZoom = value;
      if (ctl) ctl.setPageZoom(value);
      readout.textContent = zoomReadout(value);
      zoom.classList.toggle('is-zoomed', zoomReadout(value) !== '100%');
      zoomOut.classList.toggle('is-dim', value <= ZOOM_MIN);
      zoomIn.classList.toggle('is-dim', value >= ZOOM_MAX);
      if (!restoring) markDirty();
      if (typeof C.refreshInfoWindow === 'function' && !restoring) {
        try { C.refreshInfoWindow(); } catch (err) { /* the inspector may be closed */ }
      }
    }
    const zoomBy = (dir) => applyZoom(stepZoom(item.pageZoom, dir), false);
    item._wbSetPageZoom = (z) => applyZoom(z, true);
    zoomOut.addEventListener('click', () => zoomBy(-1));
    zoomIn.addEventListener('click', () => zoomBy(1));
    readout.addEventListener('click', () => applyZoom(1, false));
    applyZoom(typeof item.pageZoom === 'number' ? item.pageZoom : 1, true);

    // -- find
    function showAnswer(answer) {
      const shown = findCount(answer, findInput.value !== '');
      count.textContent = shown.text;
      count.classList.toggle('is-empty', shown.empty);
    }

    function runFind(op, arg) {
      t.findSeq += 1;
      const seq = t.findSeq;
      if (!ctl) {
        showAnswer(null);
        return Promise.resolve(null);
      }
      return ctl.evalResult(findScript(op, arg)).then((answer) => {
        if (seq === t.findSeq && t.findOpen) showAnswer(answer);
        return answer;
      });
    }

    function cancelSearch() {
      global.clearTimeout(t.findTimer);
      t.findTimer = 0;
    }

    function searchNow() {
      cancelSearch();
      if (findInput.value === '') return runFind('clear');
      return runFind('search', findInput.value);
    }

    function openFind() {
      if (t.findOpen) {
        findInput.select();
        return;
      }
      t.findOpen = true;
      findbar.style.display = 'flex';
      findInput.focus();
      findInput.select();
      if (findInput.value !== '') searchNow();
    }

    // quiet: the page is going away and takes its marks with it.
    function closeFind(quiet) {
      if (!t.findOpen) return;
      t.findOpen = false;
      findbar.style.display = 'none';
      cancelSearch();
      count.textContent = '';
      count.classList.remove('is-empty');
      t.findSeq += 1;
      if (!quiet && ctl) ctl.evalResult(findScript('clear'));
    }

    function stepFind(dir) {
      if (findInput.value === '') return;
      runFind('step', dir);
    }

    findBtn.addEventListener('click', () => (t.findOpen ? closeFind(false) : openFind()));
    prev.addEventListener('click', () => stepFind(-1));
    next.addEventListener('click', () => stepFind(1));
    close.addEventListener('click', () => closeFind(false));
    findInput.addEventListener('input', () => {
      cancelSearch();
      t.findTimer = global.setTimeout(() => {
        t.findTimer = 0;
        searchNow();
      }, FIND_DELAY_MS);
    });
    findInput.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.isComposing) return;
      e.preventDefault();
      e.stopPropagation();
      if (t.findTimer) searchNow();
      else stepFind(e.shiftKey ? -1 : 1);
    });

    // -- bookmarks
    const currentUrl = () => textOf(ctx.currentUrl());
    function drawStar() {
      const on = isBookmarked(setting('web.bookmarks', []), currentUrl());
      star.title = on ? 'Remove bookmark' : 'Bookmark this page';
      star.setAttribute('aria-label', star.title);
      star.classList.toggle('is-on', on);
    }
    star.addEventListener('click', () => {
      const url = currentUrl();
      if (!isWebAddress(url)) {
        toast('Only web pages can be bookmarked', 'error');
        return;
      }
      const title = textOf(ctx.pageTitle()).trim();
      writeSetting('web.bookmarks', toggleBookmark(setting('web.bookmarks', []), url, title));
      drawStar();
    });

    const occluderId = () => `wb-marks-${item.id}`;
    function closeMenu() {
      if (!t.menu) return;
      if (t.menu.parentNode) t.menu.parentNode.removeChild(t.menu);
      t.menu = null;
      if (t.menuCleanup) t.menuCleanup();
      t.menuCleanup = null;
      setOccluder(occluderId(), null);
    }

    function openMenu() {
      const menu = el('div', 'wb-marks-menu');
      menu.style.position = 'fixed';
      const list = setting('web.bookmarks', []);
      const marks = Array.isArray(list) ? list.filter((b) => b && typeof b.url === 'string') : [];
      if (!marks.length) {
        menu.appendChild(el('div', 'wb-marks-empty', 'No bookmarks yet \u2014 use \u2606 to add one'));
      }
      marks.forEach((b) => {
        const row = el('button', 'wb-marks-row');
        row.type = 'button';
        row.title = b.url;
        row.append(el('span', 'wb-marks-title', textOf(b.title) || b.url), el('span', 'wb-marks-url', b.url));
        row.addEventListener('click', () => {
          closeMenu();
          ctx.navigateTo(b.url);
        });
        menu.appendChild(row);
      });
      menu.style.left = '0px';
      menu.style.top = '0px';
      doc.body.appendChild(menu);
      t.menu = menu;
      const r = menu.getBoundingClientRect();
      const at = menuPlacement(marksBtn.getBoundingClientRect(), r.width, r.height,
        global.innerWidth || 0, global.innerHeight || 0);
      menu.style.left = `${Math.round(at.left)}px`;
      menu.style.top = `${Math.round(at.top)}px`;
      setOccluder(occluderId(), { x: at.left, y: at.top, w: r.width, h: r.height });

      const onPress = (e) => {
        if (t.menu && !t.menu.contains(e.target) && e.target !== marksBtn) closeMenu();
      };
      const onScroll = () => closeMenu();
      const onResize = () => closeMenu();
      doc.addEventListener('pointerdown', onPress, true);
      doc.addEventListener('scroll', onScroll, true);
      global.addEventListener('resize', onResize);
      t.menuCleanup = () => {
        doc.removeEventListener('pointerdown', onPress, true);
        doc.removeEventListener('scroll', onScroll, true);
        global.removeEventListener('resize', onResize);
      };
    }
    marksBtn.addEventListener('click', () => (t.menu ? closeMenu() : openMenu()));

    home.addEventListener('click', () => ctx.navigateTo(textOf(setting('web.homeUrl', 'about:blank')) || 'about:blank'));

    // -- keys, while the box or its address bar has the focus
    ctx.wrapper.addEventListener('keydown', (e) => {
      if (typeof C.modKey !== 'function' || !C.modKey(e) || e.altKey) return;
      const key = String(e.key || '');
      let act = null;
      if (key === 'f' || key === 'F') act = openFind;
      else if (key === '=' || key === '+') act = () => zoomBy(1);
      else if (key === '-') act = () => zoomBy(-1);
      else if (key === '0') act = () => applyZoom(1, false);
      if (!act) return;
      e.preventDefault();
      e.stopPropagation();
      act();
    });

    // Escape closes the open menu, or the find bar when typing there. Heard on the window in
    // the capture phase, ahead of the box router, which would otherwise take Escape to release
    // the engaged box.
    const onEscape = (e) => {
      if (e.key !== 'Escape' || (!t.menu && e.target !== findInput)) return;
      e.preventDefault();
      e.stopPropagation();
      if (t.menu) closeMenu();
      else closeFind(false);
    };
    global.addEventListener('keydown', onEscape, true);

    drawStar();
    return {
      home,
      toolbarParts: [star, marksBtn, findBtn, zoom],
      findbar,
      closeFind,
      urlChanged: drawStar,
      clearTimers: cancelSearch,
      dispose() {
        cancelSearch();
        closeMenu();
        global.removeEventListener('keydown', onEscape, true);
      },
      // For tests and the inspector.
      openFind,
      searchNow,
      isFindOpen: () => t.findOpen,
      isMenuOpen: () => Boolean(t.menu),
    };
  }

  const api = {
    attach,
    clampZoom,
    nearestStep,
    stepZoom,
    zoomReadout,
    findScript,
    findCount,
    isBookmarked,
    toggleBookmark,
    menuPlacement,
    ZOOM_LADDER,
    FIND_DELAY_MS,
  };
  C.webBrowserTools = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(window.Vantrel, window);
