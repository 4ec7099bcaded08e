/*
 * The Google Workspace box: item type `googleworkspace`, made by C.createGoogleWorkspace. A
 * toolbar of app buttons (Gmail, Docs, Sheets, Slides, Drive, Calendar) over one embedded child
 * view of kind "google", which shares the Google profile with every other Google view, so one
 * sign-in serves every box on every page. Drive refuses to run inside an embedded view: on
 * Drive the box shows a card and the host opens Drive in a window of its own. Google refuses
 * sign-in inside an embedded view too, so the key button (or a view that stays on the accounts
 * page) starts the host's sign-in window.
 * Registers C.googleWorkspace {APPS, detectAppFromUrl}.
 *
 * Needs power-embed.js (C.powerEmbed); uses C.registerDuzurIzu, C.isDuzurIzuEngaged,
 * C.pushUndo, C.snapshotItem, C.markDirty, C.showToast, C.icon and the bridge's
 * googleWorkspaceOpenDrive, googleWorkspaceSignIn and openExternal, each looked up at use.
 */
(function (C, global) {
  'use strict';

  const TYPE = 'googleworkspace';
  const DEFAULT_W = 900;
  const DEFAULT_H = 600;
  const MIN_SIZE = { w: 360, h: 260 };
  const SIGNIN_DELAY_MS = 1200;
  const ACCOUNTS_HOST = 'accounts.google.com';
  const DOCS_HOST = 'docs.google.com';
  const DEVTOOLS = 'Embed DevTools needs a dev build and an open embed';

  const APPS = Object.freeze([
    { id: 'gmail', label: 'Gmail', icon: 'mail', url: 'https://mail.google.com/', host: 'mail.google.com' },
    { id: 'docs', label: 'Docs', icon: 'file-text', url: 'https://docs.google.com/document/', host: DOCS_HOST, path: '/document' },
    { id: 'sheets', label: 'Sheets', icon: 'chart-bar', url: 'https://docs.google.com/spreadsheets/', host: DOCS_HOST, path: '/spreadsheets' },
    { id: 'slides', label: 'Slides', icon: 'presentation', url: 'https://docs.google.com/presentation/', host: DOCS_HOST, path: '/presentation' },
    { id: 'drive', label: 'Drive', icon: 'folder', url: 'https://drive.google.com/drive/my-drive', host: 'drive.google.com' },
    { id: 'calendar', label: 'Calendar', icon: 'calendar', url: 'https://calendar.google.com/', host: 'calendar.google.com' },
  ].map(Object.freeze));
  const DEFAULT_APP = 'gmail';

  const doc = global.document;
  const textOf = (v) => (v === undefined || v === null ? '' : String(v));
  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);
  const appOf = (id) => APPS.find((a) => a.id === id) || null;

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function parse(url) {
    try {
      return new global.URL(textOf(url));
    } catch (err) {
      return null;
    }
  }

  const hostOf = (url) => {
    const u = parse(url);
    return u ? u.hostname.toLowerCase() : '';
  };

  // The id of the app an address belongs to, or '' (also for an address that does not parse).
  function detectAppFromUrl(url) {
    const u = parse(url);
    if (!u) return '';
    const host = u.hostname.toLowerCase();
    const app = APPS.find((a) => a.host === host && (!a.path || u.pathname.startsWith(a.path)));
    return app ? app.id : '';
  }

  // ---------------------------------------------------------------------------------------
  // Shared helpers

  function toast(message, type) {
    const show = fn('showToast');
    if (show) show(message, type ? { type } : undefined);
  }

  function markDirty() {
    const mark = fn('markDirty');
    if (mark) mark();
  }

  // A bridge member, or null when this build has none.
  function bridgeCall(name) {
    const api = C.api;
    return api && typeof api[name] === 'function' ? api[name].bind(api) : null;
  }

  function el(tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function iconOf(name) {
    return typeof C.icon === 'function' ? C.icon(name) : el('span', 'icon');
  }

  // A toolbar button; pressing it never starts a move of the box.
  function button(className, icon, title, label) {
    const b = el('button', className);
    b.type = 'button';
    b.title = title;
    b.setAttribute('aria-label', title);
    b.appendChild(iconOf(icon));
    if (label) b.appendChild(el('span', 'gw-btn-label', label));
    b.addEventListener('pointerdown', (e) => e.stopPropagation());
    return b;
  }

  // ---------------------------------------------------------------------------------------
  // The box

  function build(x, y, w, h) {
    const wrapper = C.createSelectableWrapper(x, y, w, h);
    wrapper.classList.add('gw-wrapper');
    const toolbar = el('div', 'gw-toolbar');
    const appButtons = new Map();
    APPS.forEach((a) => {
      const b = button('gw-app-btn', a.icon, `Open ${a.label}`, a.label);
      b.dataset.app = a.id;
      appButtons.set(a.id, b);
      toolbar.appendChild(b);
    });
    const spacer = el('div', 'gw-spacer');
    spacer.title = 'Drag to move';
    const back = button('gw-nav-btn gw-back', 'arrow-left', 'Back');
    const forward = button('gw-nav-btn gw-forward', 'arrow-right', 'Forward');
    const reload = button('gw-nav-btn gw-reload', 'refresh', 'Reload');
    const signin = button('gw-nav-btn gw-signin', 'key', 'Sign in to Google');
    const external = button('gw-nav-btn gw-external', 'external-link', 'Open in system browser');
    toolbar.append(spacer, back, forward, reload, signin, external);

    const content = el('div', 'gw-content');
    const host = el('div', 'pe-embed-host');
    const hint = el('div', 'pe-engage-hint');
    host.appendChild(hint);
    const placeholder = el('div', 'gw-drive-placeholder');
    const bigIcon = el('div', 'gw-drive-icon');
    bigIcon.appendChild(iconOf('folder'));
    const open = el('button', 'gw-drive-open', 'Open / Focus');
    open.type = 'button';
    placeholder.append(bigIcon, el('div', 'gw-drive-title', 'Drive'),
      el('div', 'gw-drive-msg', 'Google Drive opens in its own window \u2014 Google blocks Drive inside embedded views.'),
      open);
    content.append(host, placeholder);
    wrapper.append(toolbar, content);
    return { wrapper, toolbar, appButtons, spacer, back, forward, reload, signin, external, host, hint, placeholder, open };
  }

  function createGoogleWorkspace(x, y, w, h, opts, id) {
    const o = opts && typeof opts === 'object' ? opts : {};
    const restoring = Boolean(id);
    const first = appOf(textOf(o.app)) || appOf(DEFAULT_APP);
    const initialUrl = textOf(o.url).trim() || first.url;
    const ui = build(Number(x) || 0, Number(y) || 0, Number(w) > 0 ? Number(w) : DEFAULT_W,
      Number(h) > 0 ? Number(h) : DEFAULT_H);
    if (C.dom && C.dom.fileLayer) C.dom.fileLayer.appendChild(ui.wrapper);
    const item = C.registerSelectable(ui.wrapper, TYPE, { app: first.id, url: initialUrl }, id);
    const st = { signingIn: false, signinTimer: 0 };

    const ctl = C.powerEmbed && typeof C.powerEmbed.create === 'function'
      ? C.powerEmbed.create({
        kind: 'google',
        wrapper: ui.wrapper,
        host: ui.host,
        item,
        initialUrl,
        revealOnCreate: restoring && first.id !== 'drive',
        shouldShow: () => item.app !== 'drive',
      })
      : null;
    item._powerEmbed = ctl;

    const unregister = fn('registerDuzurIzu')
      ? C.registerDuzurIzu(ui.wrapper, { kind: TYPE, item, interior: ['.pe-embed-host', '.gw-drive-placeholder'] })
      : null;
    item._unregisterDuzurIzu = typeof unregister === 'function' ? unregister : null;

    function highlight() {
      ui.appButtons.forEach((b, appId) => b.classList.toggle('is-active', appId === item.app));
      const a = appOf(item.app);
      ui.hint.textContent = `Click to open ${a ? a.label : ''}`;
    }

    function showDrivePlaceholder(onDrive) {
      ui.placeholder.style.display = onDrive ? '' : 'none';
      ui.host.style.display = onDrive ? 'none' : '';
    }

    function openDrive() {
      const call = bridgeCall('googleWorkspaceOpenDrive');
      if (!call) return Promise.resolve(false);
      return Promise.resolve().then(() => call())
        .then((r) => Boolean(r && r.opened), () => false)
        .then((opened) => {
          if (!opened) toast('Could not open Drive window', 'error');
          return opened;
        });
    }

    // Asks for the view at `url` when the host has none (a closed or never made child).
    function ensureIfMissing(done, url) {
      if (!ctl) return;
      Promise.resolve(done).then((ok) => {
        if (ok || ctl.isDestroyed() || !ctl.shouldShow()) return;
        ctl.ensure(url).then((r) => { if (r && r.opened) ctl.forceShow(); });
      });
    }

    function showCurrent() {
      if (!ctl || ctl.isDestroyed() || ctl.isVisible()) return;
      const engaged = fn('isDuzurIzuEngaged') && C.isDuzurIzuEngaged(ui.wrapper);
      if (!engaged) return;
      if (ctl.isRevealed()) ctl.forceShow();
      else ctl.ensure(item.url || initialUrl).then((r) => { if (r && r.opened) ctl.forceShow(); });
    }

    function switchApp(appId) {
      const a = appOf(appId);
      if (!a) return;
      if (a.id === item.app && a.id !== 'drive') {
        highlight();
        showCurrent();
        return;
      }
      item.app = a.id;
      item.url = a.url;
      highlight();
      if (a.id === 'drive') {
        if (ctl) ctl.setSuspended(true);
        showDrivePlaceholder(true);
        openDrive();
        markDirty();
        return;
      }
      showDrivePlaceholder(false);
      if (ctl) {
        ctl.setSuspended(false);
        ensureIfMissing(ctl.navigate(a.url), a.url);
      }
      markDirty();
    }

    function signIn() {
      const call = bridgeCall('googleWorkspaceSignIn');
      if (!call || st.signingIn) return;
      st.signingIn = true;
      Promise.resolve().then(() => call())
        .then((r) => Boolean(r && r.signedIn), () => false)
        .then((signedIn) => {
          st.signingIn = false;
          if (!signedIn || (ctl && ctl.isDestroyed())) return;
          toast('Signed in to Google', 'success');
          if (item.app === 'drive') openDrive();
          else if (ctl) ensureIfMissing(ctl.reload(), item.url || initialUrl);
        });
    }

    function clearSigninTimer() {
      if (st.signinTimer) global.clearTimeout(st.signinTimer);
      st.signinTimer = 0;
    }

    function onUrl(url) {
      const next = textOf(url);
      if (!next) return;
      const same = next === item.url;
      item.url = next;
      const a = detectAppFromUrl(next);
      if (a && a !== item.app) {
        item.app = a;
        highlight();
        showDrivePlaceholder(a === 'drive');
      }
      // The same address heard again (the load finishing) leaves a pending sign-in timer alone.
      if (!(same && st.signinTimer)) {
        clearSigninTimer();
        if (hostOf(next) === ACCOUNTS_HOST) {
          st.signinTimer = global.setTimeout(() => {
            st.signinTimer = 0;
            if (hostOf(item.url) === ACCOUNTS_HOST) signIn();
          }, SIGNIN_DELAY_MS);
        }
      }
      markDirty();
    }

    ui.appButtons.forEach((b, appId) => b.addEventListener('click', () => switchApp(appId)));
    ui.open.addEventListener('click', () => openDrive());
    ui.open.addEventListener('pointerdown', (e) => e.stopPropagation());
    ui.back.addEventListener('click', () => { if (ctl) ctl.back(); });
    ui.forward.addEventListener('click', () => { if (ctl) ctl.forward(); });
    ui.reload.addEventListener('click', (e) => {
      if (e.ctrlKey && e.shiftKey) {
        if (!ctl) toast(DEVTOOLS, 'error');
        else ctl.devtools().then((ok) => { if (!ok) toast(DEVTOOLS, 'error'); });
        return;
      }
      if (item.app === 'drive') {
        openDrive();
        return;
      }
      if (ctl) ensureIfMissing(ctl.reload(), item.url || initialUrl);
    });
    ui.signin.addEventListener('click', () => signIn());
    ui.external.addEventListener('click', () => {
      const call = bridgeCall('openExternal');
      const url = item.url || initialUrl;
      if (call && url) Promise.resolve().then(() => call(url)).then(null, () => {});
    });
    if (ctl) ctl.onUrl(onUrl);
    item._gwClearTimers = clearSigninTimer;

    highlight();
    if (!restoring && !C.state.isUndoRedoing && fn('pushUndo') && fn('snapshotItem')) {
      C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    }
    markDirty();
    if (first.id === 'drive') {
      showDrivePlaceholder(true);
      if (!restoring) openDrive();
    } else {
      showDrivePlaceholder(false);
      if (ctl) ctl.prefetch(initialUrl);
    }
    return item;
  }

  C.registerItemType(TYPE, {
    freeResize: true,
    minSize: { w: MIN_SIZE.w, h: MIN_SIZE.h },
    serialize(item, base) {
      base.app = appOf(item.app) ? item.app : DEFAULT_APP;
      base.url = textOf(item.url);
    },
    deserialize(entry) {
      return createGoogleWorkspace(entry.x, entry.y, entry.w, entry.h,
        { app: entry.app, url: entry.url }, entry.id);
    },
    cleanup(item) {
      if (typeof item._gwClearTimers === 'function') item._gwClearTimers();
      if (item._powerEmbed) item._powerEmbed.destroy();
      if (typeof item._unregisterDuzurIzu === 'function') item._unregisterDuzurIzu();
      item._unregisterDuzurIzu = null;
    },
  });

  if (fn('registerItemOutput')) C.registerItemOutput(TYPE, (item) => textOf(item && item.url));

  C.createGoogleWorkspace = createGoogleWorkspace;
  const api = { APPS, detectAppFromUrl };
  C.googleWorkspace = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(window.Vantrel, window);
