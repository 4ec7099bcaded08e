/*
 * Cloud sync, the user's side: the toolbar button btn-cloud-sync (its look shows whether sync
 * is set up, pending, running, done or broken; a click syncs, Shift-click and right-click open
 * the setup dialog #cloud-sync-dialog, which cloud-sync-dialog.js of the "web" area builds),
 * connecting Google Drive or a folder and disconnecting, the sync state record and its
 * file ".cloud-sync-state", the notifications (cloud-sync-toast), and the wrappers of the page
 * core's C.savePage and C.markDirty that mark changes pending and start automatic syncs.
 *
 * Loaded with the page, so the button and the wrappers are there from the start; the payload
 * rules (sync-payload.js), the engine (cloud-sync.js), the providers (folder-sync.js,
 * google-drive.js) live in the "web" area,
 * loaded the first time a sync or the dialog needs them; the engine adds its members to this
 * C.cloudSync and works on this state. Needs C.api (fileExists, readFile, writeFile,
 * cloudWriteConfig), C.syncPayload, C.areas, C.wrap and C.state.vantrelPath.
 *
 * Nothing here handles a token: the credentials record goes from the Drive module's answer
 * straight to the host, which keeps it sealed. Texts from outside (paths, errors, page names)
 * go into the page as text only.
 */
(function (C, global) {
  'use strict';

  const STATE_FILE = '.cloud-sync-state';
  const AUTO_SYNC_MS = 5000;
  const NO_LINKS = Object.freeze({ noLinks: true });
  const SVG_NS = 'http://www.w3.org/2000/svg';

  const existing = C.cloudSync && typeof C.cloudSync === 'object' ? C.cloudSync : {};
  const state = existing.state || {
    connected: false,
    autoSync: false,
    pendingChanges: false,
    syncing: false,
    lastSyncTime: null,
    syncFolder: null,
    provider: null,
    error: null,
    driveOk: true,
    syncPages: null,
    skippedLinks: [],
    progress: null,
  };

  const doc = () => global.document;
  const api = () => C.api || {};
  const P = () => C.syncPayload;

  // ---------------------------------------------------------------------------------------
  // Pure rules

  const ICONS = {
    cloud: 'M7 18a4.5 4.5 0 0 1-.6-8.96A6 6 0 0 1 17.8 8.2 4.9 4.9 0 0 1 17 18z',
    alert: 'M7 18a4.5 4.5 0 0 1-.6-8.96A6 6 0 0 1 17.8 8.2 4.9 4.9 0 0 1 17 18z M12 9v4 M12 15.5v.5',
    arrows: 'M20 11a8 8 0 0 0-14.6-4.4L4 8 M4 4v4h4 M4 13a8 8 0 0 0 14.6 4.4L20 16 M20 20v-4h-4',
  };

  function timeOfDay(ms) {
    if (!Number.isFinite(Number(ms)) || ms === null) return 'unknown';
    const d = new Date(Number(ms));
    const two = (n) => String(n).padStart(2, '0');
    return `${two(d.getHours())}:${two(d.getMinutes())}`;
  }

  // The button's look from the state, first matching row winning.
  function buttonLook(s, folderMissing) {
    if (!s.connected) return { icon: 'cloud', cls: null, title: 'Set up Google Drive or folder sync' };
    const drive = s.provider === 'googledrive';
    if ((drive && s.driveOk === false) || (!drive && folderMissing)) {
      return { icon: 'alert', cls: 'sync-yellow',
        title: drive ? 'Drive token invalid \u2014 sign in again' : 'Sync folder not available' };
    }
    if (s.syncing) return { icon: 'arrows', cls: 'sync-spinning-btn', title: 'Syncing...' };
    if (s.pendingChanges) return { icon: 'arrows', cls: 'sync-yellow', title: 'Pending changes -- click to sync' };
    return { icon: 'arrows', cls: 'sync-green',
      title: `Synced (last: ${s.lastSyncTime ? timeOfDay(s.lastSyncTime) : 'unknown'})` };
  }

  function shortPath(path) {
    const text = String(path || '');
    return text.length > 45 ? `...${text.slice(-42)}` : text;
  }

  // The allowlist after a row's box changed; null stands for every page.
  function toggledAllowlist(current, rows, n, checked) {
    let next;
    if (!Array.isArray(current)) next = checked ? null : rows.filter((r) => r !== n);
    else if (checked) next = current.concat([n]);
    else next = current.filter((r) => r !== n);
    return next === null ? null : P().sanitizeSyncPageAllowlist(next);
  }

  // The saved state as loaded: unknown or broken fields fall back. Without a saved record the
  // payload rules (the "web" area) are not needed: nothing is set up.
  function stateFromSaved(saved) {
    const s = saved && typeof saved === 'object' && !Array.isArray(saved) ? saved : null;
    if (!s) {
      return { connected: false, autoSync: false, lastSyncTime: null, syncFolder: null, provider: null, syncPages: null };
    }
    return {
      connected: s.connected === true,
      autoSync: s.autoSync === true,
      lastSyncTime: Number.isFinite(s.lastSyncTime) ? s.lastSyncTime : null,
      syncFolder: typeof s.syncFolder === 'string' && s.syncFolder ? s.syncFolder : null,
      provider: P().resolveProvider(s),
      syncPages: P().sanitizeSyncPageAllowlist(s.syncPages),
    };
  }

  // ---------------------------------------------------------------------------------------
  // The state file

  const statePath = () => C.joinPath(C.state.vantrelPath, STATE_FILE);

  // The file service answers at once in the window and by promise elsewhere; both are awaited.
  async function loadState() {
    let saved = null;
    try {
      if (await api().fileExists(statePath())) saved = JSON.parse(await api().readFile(statePath()));
    } catch (err) {
      console.warn('[sync] sync state file unreadable; ignored', err);
      saved = null;
    }
    // A saved record is read with the payload rules, which come with the engine's area.
    if (saved && typeof saved === 'object') await ensureWeb();
    Object.assign(state, stateFromSaved(saved));
    return state;
  }

  function saveState() {
    const saved = {
      connected: state.connected,
      autoSync: state.autoSync,
      lastSyncTime: state.lastSyncTime,
      syncFolder: state.syncFolder,
      provider: state.provider,
      syncPages: state.syncPages,
    };
    const failed = (err) => {
      console.error('[sync] could not save the sync state', err);
      return false;
    };
    try {
      return Promise.resolve(api().writeFile(statePath(), JSON.stringify(saved), 'utf8', NO_LINKS))
        .then(() => true, failed);
    } catch (err) {
      return Promise.resolve(failed(err));
    }
  }

  // ---------------------------------------------------------------------------------------
  // Notifications

  let shownToast = null;

  function showNotification(text, kind) {
    const d = doc();
    const type = ['info', 'success', 'warning', 'error'].indexOf(kind) >= 0 ? kind : 'info';
    if (shownToast) shownToast.remove();
    const el = d.createElement('div');
    el.className = `toast cloud-sync-toast cloud-sync-toast-${type}`;
    el.setAttribute('role', type === 'error' ? 'alert' : 'status');
    el.textContent = String(text);
    d.body.appendChild(el);
    shownToast = el;
    const raf = global.requestAnimationFrame || ((fn) => global.setTimeout(fn, 16));
    raf(() => el.classList.add('visible'));
    global.setTimeout(() => {
      el.classList.remove('visible');
      global.setTimeout(() => {
        el.remove();
        if (shownToast === el) shownToast = null;
      }, 300);
    }, type === 'error' ? 6000 : 4000);
    return el;
  }

  // Looked up at the moment of use, so the one shown can be swapped as a whole.
  const notify = (text, kind) => C.cloudSync.showNotification(text, kind);

  // ---------------------------------------------------------------------------------------
  // The button

  const button = () => doc().getElementById('btn-cloud-sync');

  function iconSvg(name) {
    const d = doc();
    const svg = d.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('class', 'icon cloud-sync-icon');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '2');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('aria-hidden', 'true');
    svg.dataset.icon = name;
    const path = d.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', ICONS[name]);
    svg.appendChild(path);
    return svg;
  }

  function folderMissing() {
    if (state.provider !== 'folder') return false;
    const F = C.folderSync;
    if (F && typeof F.isSyncFolderAvailable === 'function') {
      try {
        return !F.isSyncFolderAvailable();
      } catch {
        return true;
      }
    }
    return state.error === 'Sync folder not available';
  }

  function updateButton() {
    const btn = button();
    if (!btn) return;
    const look = buttonLook(state, folderMissing());
    ['sync-yellow', 'sync-spinning-btn', 'sync-green'].forEach((c) => btn.classList.remove(c));
    if (look.cls) btn.classList.add(look.cls);
    btn.title = look.title;
    btn.setAttribute('aria-label', look.title);
    const current = btn.querySelector('svg.cloud-sync-icon');
    if (!current || current.dataset.icon !== look.icon) {
      btn.textContent = '';
      btn.appendChild(iconSvg(look.icon));
    }
  }

  async function ensureWeb() {
    if (C.areas && typeof C.areas.ensure === 'function') await C.areas.ensure('web');
  }

  async function sync() {
    await ensureWeb();
    if (typeof C.cloudSync.performSync !== 'function') return false;
    return C.cloudSync.performSync();
  }

  function onButtonClick(e) {
    if (e.shiftKey || !state.connected) showSetupDialog();
    else sync().catch((err) => console.error('[sync] sync failed', err));
  }

  function onButtonContextMenu(e) {
    e.preventDefault();
    e.stopPropagation();
    showSetupDialog();
  }

  // ---------------------------------------------------------------------------------------
  // Pending changes and automatic sync

  let autoTimer = null;

  function markDirty() {
    if (!state.connected) return;
    state.pendingChanges = true;
    updateButton();
  }

  function onPageSaved() {
    if (!state.connected || !state.autoSync) return;
    if (autoTimer) global.clearTimeout(autoTimer);
    autoTimer = global.setTimeout(() => {
      autoTimer = null;
      sync().catch((err) => console.error('[sync] automatic sync failed', err));
    }, AUTO_SYNC_MS);
  }

  // Runs `then` after a call's result, at once or once its promise settles well.
  function afterResult(result, then) {
    if (result && typeof result.then === 'function') {
      return result.then((value) => {
        then();
        return value;
      });
    }
    then();
    return result;
  }

  const isSyncSave = () => typeof C.cloudSync.isSyncSave === 'function' && C.cloudSync.isSyncSave();

  function wrapCore() {
    C.wrap('savePage', (previous) => function savePage(...args) {
      const own = isSyncSave();
      const after = () => {
        if (own) return;
        markDirty();
        onPageSaved();
      };
      return afterResult(previous.apply(this, args), after);
    });
    C.wrap('markDirty', (previous) => function markDirtyAndPending(...args) {
      const result = previous.apply(this, args);
      if (state.connected && !state.pendingChanges) {
        state.pendingChanges = true;
        updateButton();
      }
      return result;
    });
  }

  // ---------------------------------------------------------------------------------------
  // Start

  let started = false;
  let startRun = Promise.resolve();

  // Whether the saved connection still holds: a token for Drive, a folder configuration for
  // a folder (a cleared one disconnects).
  async function checkConnection() {
    if (!state.connected) return;
    await ensureWeb();
    if (state.provider === 'googledrive') {
      let ok = false;
      try {
        ok = Boolean(C.googleDrive && await C.googleDrive.isAvailable());
      } catch (err) {
        console.warn('[sync] Drive token check failed', err);
      }
      if (!ok) {
        state.driveOk = false;
        state.error = 'Drive token invalid';
      }
    } else if (state.provider === 'folder') {
      const folder = C.folderSync && C.folderSync.getSyncFolder();
      if (folder) {
        state.provider = 'folder';
        state.syncFolder = folder;
      } else {
        state.connected = false;
        state.provider = null;
      }
    }
    updateButton();
  }

  function init() {
    startRun = start();
    return startRun;
  }

  async function start() {
    const btn = button();
    if (!started) {
      started = true;
      if (btn) {
        btn.addEventListener('click', onButtonClick);
        btn.addEventListener('contextmenu', onButtonContextMenu);
      }
      wrapCore();
    }
    try {
      await loadState();
      updateButton();
      await checkConnection();
    } catch (err) {
      console.warn('[sync] start-up check failed', err);
    }
    updateButton();
  }

  // ---------------------------------------------------------------------------------------
  // The setup dialog (cloud-sync-dialog.js in the "web" area; it replaces showSetupDialog)

  function closeDialog() {
    const open = doc().getElementById('cloud-sync-dialog');
    if (open) open.remove();
  }

  const showDialogLater = function showSetupDialog() {
    return ensureWeb().then(() => {
      const show = C.cloudSync.showSetupDialog;
      return show !== showDialogLater && typeof show === 'function' ? show() : null;
    }, (err) => {
      console.warn('[sync] the setup dialog could not be loaded', err);
      return null;
    });
  };
  const showSetupDialog = () => C.cloudSync.showSetupDialog();

  // ---------------------------------------------------------------------------------------
  // Connecting and disconnecting

  async function chooseFolder() {
    await ensureWeb();
    const path = await C.folderSync.chooseSyncFolder();
    if (!path) return false;
    C.folderSync.setSyncFolder(path);
    Object.assign(state, { provider: 'folder', syncFolder: path, connected: true,
      pendingChanges: true, error: null, driveOk: true });
    saveState();
    updateButton();
    closeDialog();
    notify('Sync folder connected!', 'success');
    await sync();
    return true;
  }

  async function connectDrive(hint) {
    await ensureWeb();
    const G = C.googleDrive;
    if (!G) {
      notify('Google Drive module missing.', 'error');
      return false;
    }
    await G.loadClient();
    if (!G.isConfigured()) {
      notify(G.configError(), 'error');
      if (hint) hint.textContent = G.configError();
      return false;
    }
    notify('Waiting for Google sign-in\u2026', 'info');
    const answer = await G.authorize();
    if (!answer || !answer.success) {
      notify((answer && answer.error) || 'Google sign-in cancelled.', 'error');
      return false;
    }
    const written = await api().cloudWriteConfig({ provider: 'googledrive',
      accessToken: answer.accessToken, refreshToken: answer.refreshToken, expiresAt: answer.expiresAt });
    G.forget();
    if (written === false) {
      notify('Could not save the Google sign-in.', 'error');
      return false;
    }
    Object.assign(state, { provider: 'googledrive', syncFolder: null, connected: true,
      pendingChanges: true, error: null, driveOk: true });
    saveState();
    updateButton();
    closeDialog();
    notify('Google Drive connected!', 'success');
    await sync();
    return true;
  }

  async function disconnect() {
    await ensureWeb();
    if (state.provider === 'googledrive') {
      await api().cloudWriteConfig({});
      if (C.googleDrive) C.googleDrive.forget();
    }
    if (C.folderSync) C.folderSync.clearSyncFolder();
    if (autoTimer) global.clearTimeout(autoTimer);
    autoTimer = null;
    Object.assign(state, { syncFolder: null, provider: null, connected: false,
      pendingChanges: false, syncing: false, lastSyncTime: null, autoSync: false,
      driveOk: true, error: null });
    saveState();
    updateButton();
    if (doc().getElementById('cloud-sync-dialog')) showSetupDialog();
    notify('Sync disconnected.', 'info');
  }

  C.cloudSync = Object.assign(existing, {
    state,
    STATE_FILE,
    init,
    whenStarted: () => startRun,
    getState: existing.getState || (() => state),
    markDirty,
    onPageSaved,
    showSetupDialog: showDialogLater,
    closeDialog,
    sync,
    updateButton,
    showNotification,
    loadState,
    saveState,
    chooseFolder,
    connectDrive,
    disconnect,
    // Pure rules, for tests.
    buttonLook,
    shortPath,
    toggledAllowlist,
    stateFromSaved,
    timeOfDay,
  });

  // Sync starts right after the page core.
  C.wrap('init', (previous) => function initThenSync(...args) {
    return afterResult(previous.apply(this, args), () => {
      Promise.resolve().then(() => C.cloudSync.init())
        .catch((err) => console.error('[sync] cloud sync start failed', err));
    });
  });
})(window.Vantrel, window);
