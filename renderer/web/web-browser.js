/*
 * The web browser box: item type `webbrowser`, made by C.createWebBrowser. A toolbar (grip,
 * Back, Forward, Reload/Stop, Home, an address bar that falls back to the chosen search engine,
 * the bookmark, find and zoom tools, "Open in system browser") over a live page in an embedded
 * child view of kind "webbrowser". The box keeps its own approximate history for Back and
 * Forward (the host cannot be asked for the engine's), shows its own error and blocked pages,
 * turns a page's new windows into new boxes beside it (at most three per ten seconds), and
 * adopts the page's title unless the user named the box. Also registers C.webPolicy.push,
 * which hands the user's blocklist to the host.
 *
 * Everything that comes from a page (titles, addresses) reaches the DOM as text only. The
 * address bar keeps "scheme:" text as typed; the host's scheme rule refuses what may not load
 * and the blocked page says so.
 *
 * Needs power-embed.js (C.powerEmbed); uses C.webBrowserTools (find, zoom, bookmarks),
 * C.appSettings, C.registerDuzurIzu, C.pushUndo, C.snapshotItem, C.markDirty, C.showToast,
 * C.setItemTitle and C.api.openExternal / powerEmbedSetPolicy, each looked up at use.
 */
(function (C, global) {
  'use strict';

  const TYPE = 'webbrowser';
  const DEFAULT_W = 800;
  const DEFAULT_H = 500;
  const MIN_SIZE = { w: 240, h: 180 };
  const LOAD_TIMEOUT_MS = 20000;
  const POPUP_GAP = 20;
  const POPUP_BURST = 3;
  const POPUP_WINDOW_MS = 10000;
  const POPUP_LIMITS = { minW: 240, maxW: 1600, minH: 180, maxH: 1200 };
  const PENDING_STEP_MS = 1500;
  const BLANK = 'about:blank';
  const LOG = '[web-browser]';

  const SEARCH_ENGINES = {
    duckduckgo: 'https://duckduckgo.com/?q=',
    google: 'https://www.google.com/search?q=',
    bing: 'https://www.bing.com/search?q=',
    startpage: 'https://www.startpage.com/sp/search?query=',
  };
  const DEFAULT_ENGINE = 'duckduckgo';

  const LOAD_ERRORS = {
    1: 'The site\u2019s security certificate does not match its address.',
    2: 'The site\u2019s security certificate has expired.',
    3: 'The client certificate has errors.',
    4: 'The site\u2019s security certificate was revoked.',
    5: 'The site\u2019s security certificate is invalid.',
    6: 'The server could not be reached.',
    7: 'The connection timed out.',
    8: 'The server sent a response this browser could not read.',
    9: 'The connection was aborted.',
    10: 'The connection was reset.',
    11: 'You appear to be offline.',
    12: 'Could not connect to the server.',
    13: 'That address could not be found.',
    15: 'The site redirected in a way that could not be followed.',
    16: 'An unexpected error stopped this page from loading.',
    17: 'This page needs sign-in credentials.',
    18: 'The network proxy needs sign-in credentials.',
  };
  const LOAD_ERROR_OTHER = 'This page could not be loaded.';
  const TEXT = {
    errorTitle: 'This page didn\u2019t load',
    blockedTitle: 'This page was blocked',
    blockedHost: 'This site is on your blocked-domains list (Control Panel \u203a Web).',
    blockedScheme: 'Vantrel only opens web pages in a browser box.',
    timeout: 'This page took too long to load.',
    tooManyPopups: 'This page is opening too many windows \u2014 blocked',
    devtools: 'Embed DevTools needs a dev build and an open embed',
    hint: 'Click to open this page',
  };

  const doc = global.document;
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const textOf = (v) => (v === undefined || v === null ? '' : String(v));
  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);

  // ---------------------------------------------------------------------------------------
  // Pure rules

  const SCHEME_COLON = /^[A-Za-z][A-Za-z0-9+.-]*:/;
  const SCHEME_SLASHES = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
  const PASSED_ON = /^(about|mailto|tel):/i;
  const LOCALHOST = /^localhost(:\d+)?($|[/?#])/i;

  // The address a box starts at: "scheme:" text as it is, anything else over https.
  function normalizeUrl(text) {
    const t = textOf(text).trim();
    if (t === '') return BLANK;
    return SCHEME_COLON.test(t) ? t : `https://${t}`;
  }

  function engineOf(id) {
    return has(SEARCH_ENGINES, id) ? id : DEFAULT_ENGINE;
  }

  function searchUrl(text, engine) {
    return SEARCH_ENGINES[engineOf(engine)] + encodeURIComponent(text);
  }

  // What the address bar goes to for the typed text.
  function resolveInput(text, engine) {
    const t = textOf(text).trim();
    if (t === '') return BLANK;
    if (SCHEME_SLASHES.test(t) || PASSED_ON.test(t)) return t;
    if (LOCALHOST.test(t)) return `http://${t}`;
    if (/\s/.test(t)) return searchUrl(t, engine);
    const hostPart = t.split(/[/?#]/)[0];
    const dot = hostPart.indexOf('.');
    if (dot >= 1 && hostPart.length - dot - 1 >= 2) return `https://${t}`;
    return searchUrl(t, engine);
  }

  function loadErrorText(code) {
    return has(LOAD_ERRORS, code) ? LOAD_ERRORS[code] : LOAD_ERROR_OTHER;
  }

  // The approximate history: a list of addresses and the index shown.
  function newHistory(url) {
    return { list: [textOf(url)], index: 0 };
  }

  // A navigation started. With a pending Back/Forward step the index moves by it when it
  // stays inside the list; otherwise a new address cuts the forward part and is appended.
  function historyStarted(h, url, pending) {
    if (pending) {
      const next = h.index + pending;
      if (next >= 0 && next < h.list.length) h.index = next;
      return h;
    }
    if (h.list[h.index] !== url) {
      h.list.length = h.index + 1;
      h.list.push(url);
      h.index = h.list.length - 1;
    }
    return h;
  }

  // A load finished: the entry takes the settled address (after redirects).
  function historyFinished(h, url) {
    h.list[h.index] = url;
    return h;
  }

  // The popup size: the request rounded and clamped; no size asked for is the opener's.
  function popupSize(reqW, reqH, openerW, openerH) {
    const w = Math.round(Number(reqW) || 0);
    const h = Math.round(Number(reqH) || 0);
    if (!(w >= 1) || !(h >= 1)) return { w: Math.round(openerW), h: Math.round(openerH) };
    const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
    return { w: clamp(w, POPUP_LIMITS.minW, POPUP_LIMITS.maxW), h: clamp(h, POPUP_LIMITS.minH, POPUP_LIMITS.maxH) };
  }

  // The burst limit of one opener: at most three popups within ten seconds. `times` is the
  // opener's list of allowed popup times, kept up to date here.
  function popupAllowed(times, now) {
    const recent = times.filter((t) => now - t < POPUP_WINDOW_MS);
    times.length = 0;
    times.push(...recent);
    if (times.length >= POPUP_BURST) return false;
    times.push(now);
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // Shared helpers

  function toast(message, type) {
    const show = fn('showToast');
    if (!show) return;
    try {
      show(message, type ? { type } : undefined);
    } catch (err) {
      console.error(LOG, 'toast failed', err);
    }
  }

  function markDirty() {
    const mark = fn('markDirty');
    if (mark) mark();
  }

  function setting(key, fallback) {
    const s = C.appSettings;
    if (!s || typeof s.get !== 'function') return fallback;
    try {
      const v = s.get(key, fallback);
      return v === undefined ? fallback : v;
    } catch (err) {
      return fallback;
    }
  }

  function openExternal(url) {
    const api = C.api;
    if (!url || !api || typeof api.openExternal !== 'function') return;
    Promise.resolve().then(() => api.openExternal(url)).then(null, () => {});
  }

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function setIcon(b, name, title) {
    b.replaceChildren(C.icon(name));
    b.setAttribute('aria-label', title);
  }

  const stopPress = (node) => node.addEventListener('pointerdown', (e) => e.stopPropagation());

  // A button of the box: pressing it never starts a move of the box.
  // `label` is a text or an icon name (shown as the icon, the title naming the button).
  function button(className, label, title, asIcon) {
    const b = el('button', className, asIcon ? undefined : label);
    if (asIcon) setIcon(b, label, title);
    b.type = 'button';
    b.title = title;
    stopPress(b);
    return b;
  }

  // ---------------------------------------------------------------------------------------
  // The box

  const states = new WeakMap();

  function build(x, y, w, h) {
    const wrapper = C.createSelectableWrapper(x, y, w, h);
    wrapper.classList.add('web-browser-wrapper');
    const toolbar = el('div', 'wb-toolbar');
    const grip = el('div', 'wb-grip', '\u2059');
    grip.title = 'Drag to move this browser';
    const back = button('wb-btn wb-back', 'arrow-left', 'Back', true);
    const forward = button('wb-btn wb-forward', 'arrow-right', 'Forward', true);
    const reload = button('wb-btn wb-reload', 'refresh', 'Reload', true);
    const input = el('input', 'wb-url-input');
    input.type = 'text';
    input.placeholder = 'Search or enter address';
    input.spellcheck = false;
    input.setAttribute('autocapitalize', 'off');
    input.setAttribute('autocomplete', 'off');
    input.setAttribute('autocorrect', 'off');
    const external = button('wb-btn wb-external', 'external-link', 'Open in system browser', true);
    const progress = el('div', 'wb-progress');
    const content = el('div', 'wb-content');
    const host = el('div', 'pe-embed-host');
    host.appendChild(el('div', 'pe-engage-hint', TEXT.hint));
    const error = el('div', 'wb-error');
    error.style.display = 'none';
    const errorTitle = el('div', 'wb-error-title');
    const errorMsg = el('div', 'wb-error-msg');
    const errorUrl = el('div', 'wb-error-url');
    const retry = button('wb-error-retry', 'Try Again', 'Reload this page');
    const errorExternal = button('wb-error-retry wb-error-external', 'Open in system browser',
      'Open this address outside Vantrel');
    errorExternal.style.display = 'none';
    const errorButtons = el('div', 'wb-error-buttons');
    errorButtons.append(retry, errorExternal);
    error.append(errorTitle, errorMsg, errorUrl, errorButtons);
    content.append(host, error);
    wrapper.append(toolbar, content);
    return {
      wrapper, toolbar, grip, back, forward, reload, input, external, progress, content, host,
      error, errorTitle, errorMsg, errorUrl, retry, errorExternal,
    };
  }

  function createWebBrowser(x, y, w, h, url, id) {
    const restoring = Boolean(id);
    const initialUrl = normalizeUrl(url);
    const ui = build(Number(x) || 0, Number(y) || 0, Number(w) > 0 ? Number(w) : DEFAULT_W,
      Number(h) > 0 ? Number(h) : DEFAULT_H);
    if (C.dom && C.dom.fileLayer) C.dom.fileLayer.appendChild(ui.wrapper);
    const item = C.registerSelectable(ui.wrapper, TYPE, { url: initialUrl, pageZoom: 1 }, id);
    item.urlBarEl = ui.input;
    item._titleAuto = false;
    item._embedTitle = '';
    const st = {
      ui,
      initialUrl,
      history: newHistory(initialUrl),
      pending: 0,
      pendingTimer: 0,
      loading: false,
      loadTimer: 0,
      errorShown: false,
      blockedUrl: '',
      lastGoodUrl: initialUrl,
      popupTimes: [],
      popupWarned: false,
      tools: null,
      ctl: null,
    };
    states.set(item, st);

    const currentUrl = () => item.url || st.initialUrl;

    const ctl = C.powerEmbed && typeof C.powerEmbed.create === 'function'
      ? C.powerEmbed.create({
        kind: TYPE,
        wrapper: ui.wrapper,
        host: ui.host,
        item,
        initialUrl,
        revealOnCreate: restoring,
        pageZoom: 1,
        diagExtra: () => ({ url: currentUrl() }),
      })
      : null;
    st.ctl = ctl;
    item._powerEmbed = ctl;

    // -- address bar
    function setUrlBar(u) {
      const text = textOf(u);
      ui.input.title = item._embedTitle ? `${text}\n${item._embedTitle}` : text;
      if (doc.activeElement === ui.input) return;
      ui.input.value = text;
    }

    // -- loading
    function setLoading(on) {
      const next = Boolean(on);
      if (next === st.loading) return;
      st.loading = next;
      ui.wrapper.classList.toggle('wb-loading', next);
      ui.reload.title = next ? 'Stop' : 'Reload';
      setIcon(ui.reload, next ? 'x' : 'refresh', ui.reload.title);
      global.clearTimeout(st.loadTimer);
      st.loadTimer = 0;
      if (next) {
        st.loadTimer = global.setTimeout(() => {
          st.loadTimer = 0;
          if (!st.loading) return;
          setLoading(false);
          showError(TEXT.timeout, currentUrl());
        }, LOAD_TIMEOUT_MS);
      }
    }

    // -- error and blocked pages
    function showPage(title, message, u, retry, externalShown) {
      ui.errorTitle.textContent = title;
      ui.errorMsg.textContent = message;
      ui.errorUrl.textContent = textOf(u);
      ui.retry.style.display = retry ? '' : 'none';
      ui.errorExternal.style.display = externalShown ? '' : 'none';
      ui.error.style.display = 'flex';
      st.errorShown = true;
      if (ctl) ctl.setBlanked(true);
    }

    function showError(message, u) {
      st.blockedUrl = '';
      showPage(TEXT.errorTitle, message, u, true, false);
    }

    function showBlocked(u, reason) {
      st.blockedUrl = textOf(u);
      const host = reason === 'host';
      showPage(TEXT.blockedTitle, host ? TEXT.blockedHost : TEXT.blockedScheme, u, false, host);
    }

    function hideError() {
      if (!st.errorShown) return;
      st.errorShown = false;
      st.blockedUrl = '';
      ui.error.style.display = 'none';
      if (ctl) ctl.setBlanked(false);
    }

    // -- history buttons
    function setButtons() {
      ui.back.classList.toggle('is-dim', st.history.index <= 0);
      ui.forward.classList.toggle('is-dim', st.history.index >= st.history.list.length - 1);
    }

    function step(dir) {
      global.clearTimeout(st.pendingTimer);
      st.pending = dir;
      st.pendingTimer = global.setTimeout(() => {
        st.pendingTimer = 0;
        st.pending = 0;
      }, PENDING_STEP_MS);
      if (ctl) (dir < 0 ? ctl.back() : ctl.forward());
    }

    // -- navigation
    function navigateTo(target) {
      const to = textOf(target);
      hideError();
      item.url = to;
      setUrlBar(to);
      setLoading(true);
      if (ctl) {
        ctl.navigate(to).then((ok) => {
          if (!ok && !ctl.isDestroyed()) ctl.ensure(to);
        });
      }
      markDirty();
    }

    function reloadPage() {
      setLoading(true);
      if (!ctl) return;
      ctl.reload().then((ok) => {
        if (!ok && !ctl.isDestroyed()) ctl.ensure(currentUrl());
      });
    }

    function askDevtools() {
      if (!ctl) {
        toast(TEXT.devtools, 'error');
        return;
      }
      ctl.devtools().then((ok) => { if (!ok) toast(TEXT.devtools, 'error'); });
    }

    // -- view events
    function onUrl(u, finished) {
      if (!u) return;
      item.url = u;
      st.lastGoodUrl = u;
      setUrlBar(u);
      if (finished) {
        setLoading(false);
        historyFinished(st.history, u);
      } else {
        hideError();
        setLoading(true);
        if (st.tools) st.tools.closeFind(true);
        historyStarted(st.history, u, st.pending);
        if (st.pending) {
          st.pending = 0;
          global.clearTimeout(st.pendingTimer);
          st.pendingTimer = 0;
        }
      }
      setButtons();
      if (st.tools) st.tools.urlChanged();
      markDirty();
    }

    function onLoadError(info) {
      setLoading(false);
      showError(loadErrorText(info.code), info.url || currentUrl());
    }

    function onBlocked(info) {
      setLoading(false);
      item.url = st.lastGoodUrl;
      showBlocked(info.url, info.reason);
      setUrlBar(st.lastGoodUrl);
      if (st.tools) st.tools.urlChanged();
    }

    function onPopup(info) {
      if (!info.url) return;
      if (!popupAllowed(st.popupTimes, Date.now())) {
        if (!st.popupWarned) {
          st.popupWarned = true;
          toast(TEXT.tooManyPopups, 'error');
        }
        return;
      }
      st.popupWarned = false;
      const size = popupSize(info.width, info.height, item.w, item.h);
      createWebBrowser(item.x + item.w + POPUP_GAP, item.y, size.w, size.h, info.url);
    }

    function onTitle(title) {
      item._embedTitle = textOf(title).trim();
      setUrlBar(currentUrl());
      const own = typeof item.title === 'string' ? item.title : '';
      if (!item._embedTitle || (own !== '' && !item._titleAuto)) return;
      if (own === item._embedTitle && item._titleAuto) return;
      const name = fn('setItemTitle');
      if (name) name(item, item._embedTitle);
      else item.title = item._embedTitle;
      item._titleAuto = true;
      markDirty();
    }

    if (ctl) {
      ctl.onUrl(onUrl);
      ctl.onLoadError(onLoadError);
      ctl.onBlocked(onBlocked);
      ctl.onPopup(onPopup);
      ctl.onTitle(onTitle);
    }

    // -- the tools (find, zoom, bookmarks, home), when their module is there
    const tools = C.webBrowserTools && typeof C.webBrowserTools.attach === 'function'
      ? C.webBrowserTools.attach(item, {
        wrapper: ui.wrapper,
        controller: ctl,
        currentUrl,
        navigateTo,
        pageTitle: () => item._embedTitle,
        restoring,
      })
      : null;
    st.tools = tools;

    ui.toolbar.append(ui.grip, ui.back, ui.forward, ui.reload);
    if (tools && tools.home) ui.toolbar.append(tools.home);
    ui.toolbar.append(ui.input);
    if (tools) (tools.toolbarParts || []).forEach((part) => ui.toolbar.append(part));
    ui.toolbar.append(ui.external, ui.progress);
    if (tools && tools.findbar) ui.wrapper.insertBefore(tools.findbar, ui.content);

    const unregister = fn('registerDuzurIzu')
      ? C.registerDuzurIzu(ui.wrapper, {
        kind: TYPE,
        item,
        interior: ['.pe-embed-host', '.wb-url-input', '.wb-find-input', '.wb-error'],
      })
      : null;
    item._unregisterDuzurIzu = typeof unregister === 'function' ? unregister : null;

    // -- wiring
    ui.back.addEventListener('click', () => step(-1));
    ui.forward.addEventListener('click', () => step(1));
    ui.reload.addEventListener('click', (e) => {
      if (e.ctrlKey && e.shiftKey) {
        askDevtools();
        return;
      }
      if (st.loading) {
        if (ctl) ctl.eval('window.stop()');
        setLoading(false);
        return;
      }
      reloadPage();
    });
    ui.external.addEventListener('click', () => openExternal(currentUrl()));
    ui.retry.addEventListener('click', () => {
      hideError();
      reloadPage();
    });
    ui.errorExternal.addEventListener('click', () => openExternal(st.blockedUrl || currentUrl()));

    stopPress(ui.input);
    ui.input.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.isComposing) return;
      e.preventDefault();
      const target = resolveInput(ui.input.value, setting('web.searchEngine', DEFAULT_ENGINE));
      ui.input.blur();
      navigateTo(target);
    });
    // Escape leaves the bar (restoring the page's address); heard ahead of the box router,
    // which would take it to release the engaged box.
    const onEscape = (e) => {
      if (e.key !== 'Escape' || e.target !== ui.input) return;
      e.preventDefault();
      e.stopPropagation();
      ui.input.blur();
    };
    global.addEventListener('keydown', onEscape, true);
    // A typed address is never committed by leaving the bar.
    ui.input.addEventListener('blur', () => {
      ui.input.value = currentUrl();
    });

    setUrlBar(initialUrl);
    setButtons();
    st.removeKeys = () => global.removeEventListener('keydown', onEscape, true);
    item._wbClearTimers = () => {
      global.clearTimeout(st.loadTimer);
      global.clearTimeout(st.pendingTimer);
      st.loadTimer = 0;
      st.pendingTimer = 0;
      if (tools) tools.clearTimers();
    };
    item._wbNavigate = navigateTo;

    if (!restoring && fn('pushUndo') && fn('snapshotItem')) {
      C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    }
    markDirty();
    if (ctl) ctl.prefetch(initialUrl);
    return item;
  }

  // ---------------------------------------------------------------------------------------
  // The item type

  C.registerItemType(TYPE, {
    freeResize: true,
    minSize: { w: MIN_SIZE.w, h: MIN_SIZE.h },
    serialize(item, base) {
      base.url = item.url || BLANK;
      if (item._titleAuto) base.pageTitleAuto = true;
      const z = Number(item.pageZoom);
      if (Number.isFinite(z) && z !== 1) base.pageZoom = z;
    },
    deserialize(entry) {
      const item = createWebBrowser(entry.x, entry.y, entry.w, entry.h, entry.url, entry.id);
      item._titleAuto = entry.pageTitleAuto === true;
      if (has(entry, 'pageZoom') && typeof item._wbSetPageZoom === 'function') item._wbSetPageZoom(entry.pageZoom);
      return item;
    },
    cleanup(item) {
      const st = states.get(item);
      if (typeof item._wbClearTimers === 'function') item._wbClearTimers();
      if (st && st.tools) st.tools.dispose();
      if (st && st.removeKeys) st.removeKeys();
      if (item._powerEmbed) item._powerEmbed.destroy();
      if (typeof item._unregisterDuzurIzu === 'function') item._unregisterDuzurIzu();
      item._unregisterDuzurIzu = null;
    },
  });

  C.registerItemOutput(TYPE, (item) => textOf(item && item.url));

  C.createWebBrowser = createWebBrowser;

  // ---------------------------------------------------------------------------------------
  // The blocklist, handed to the host (the settings store announces no changes, so the
  // Control Panel calls this after each one).

  function pushPolicy() {
    const api = C.api;
    if (!api || typeof api.powerEmbedSetPolicy !== 'function' || !C.appSettings) return Promise.resolve(false);
    const enabled = setting('web.blocklistEnabled', false) === true;
    const list = setting('web.blocklist', []);
    const hosts = Array.isArray(list) ? list.filter((h) => typeof h === 'string') : [];
    return Promise.resolve()
      .then(() => api.powerEmbedSetPolicy(enabled, hosts))
      .then((ok) => ok === true, () => false);
  }

  C.webPolicy = { push: pushPolicy };
  pushPolicy().then(null, () => {});

  const api = {
    normalizeUrl,
    resolveInput,
    searchUrl,
    loadErrorText,
    newHistory,
    historyStarted,
    historyFinished,
    popupSize,
    popupAllowed,
    stateOf: (item) => states.get(item) || null,
    // The box's small DOM and settings helpers, shared with its tools.
    helpers: { setting, toast, markDirty, el, button },
    SEARCH_ENGINES,
    LOAD_ERRORS,
    TEXT,
    POPUP_BURST,
    POPUP_WINDOW_MS,
    PENDING_STEP_MS,
    LOAD_TIMEOUT_MS,
  };
  C.webBrowser = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(window.Vantrel, window);
