/*
 * The cloud sync setup dialog #cloud-sync-dialog: connect Google Drive or a folder, automatic
 * sync, the root pages that take part (with each one's sync status), Sync Now, Change Folder
 * and Disconnect. Part of the "web" area, loaded the first time the dialog opens; until then
 * the toolbar button's C.cloudSync.showSetupDialog (cloud-sync-ui.js) loads the area and then
 * calls this one, which replaces it. Works on cloud-sync-ui.js's state and its members
 * (saveState, sync, chooseFolder, connectDrive, disconnect, closeDialog, shortPath,
 * toggledAllowlist). Needs cloud-sync-ui.js, sync-payload.js, folder-sync.js; uses
 * C.googleDrive, C.googleDriveSync, C.api and C.joinPath. Texts from outside (paths, page
 * names) go into the page as text only.
 */
(function (C, global) {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const doc = () => global.document;
  const api = () => C.api || {};
  const P = () => C.syncPayload;
  const CS = () => C.cloudSync;
  const state = C.cloudSync.state;

  async function ensureWeb() {
    if (C.areas && typeof C.areas.ensure === 'function') await C.areas.ensure('web');
  }


  function el(tag, props, children) {
    const node = doc().createElement(tag);
    Object.keys(props || {}).forEach((k) => {
      if (k === 'text') node.textContent = props[k];
      else if (k === 'className') node.className = props[k];
      else if (k === 'onclick') node.addEventListener('click', props[k]);
      else node.setAttribute(k, props[k]);
    });
    (children || []).forEach((c) => c && node.appendChild(c));
    return node;
  }

  const closeDialog = () => CS().closeDialog();

  function logo(kind) {
    const span = el('span', { className: `cloud-sync-logo cloud-sync-logo-${kind}`, 'aria-hidden': 'true' });
    const svg = doc().createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', '16');
    svg.setAttribute('height', '16');
    const parts = kind === 'google'
      ? [['#4285F4', 'M21.6 12.2c0-.7-.1-1.4-.2-2H12v3.8h5.4a4.6 4.6 0 0 1-2 3v2.5h3.2c1.9-1.7 3-4.3 3-7.3z'],
        ['#34A853', 'M12 22c2.7 0 5-.9 6.6-2.4l-3.2-2.5c-.9.6-2 1-3.4 1-2.6 0-4.8-1.8-5.6-4.1H3.1v2.6A10 10 0 0 0 12 22z'],
        ['#FBBC05', 'M6.4 14c-.2-.6-.3-1.3-.3-2s.1-1.4.3-2V7.4H3.1A10 10 0 0 0 2 12c0 1.6.4 3.1 1.1 4.6z'],
        ['#EA4335', 'M12 6c1.5 0 2.8.5 3.8 1.5l2.9-2.9A10 10 0 0 0 3.1 7.4L6.4 10C7.2 7.7 9.4 6 12 6z']]
      : [['currentColor', 'M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z']];
    parts.forEach(([fill, d]) => {
      const p = doc().createElementNS(SVG_NS, 'path');
      p.setAttribute('fill', fill);
      p.setAttribute('d', d);
      svg.appendChild(p);
    });
    span.appendChild(svg);
    return span;
  }

  function dialogShell() {
    closeDialog();
    const panel = el('div', { className: 'cloud-sync-panel', role: 'dialog', 'aria-modal': 'true',
      'aria-label': 'Cloud Sync' }, [el('h2', { className: 'cloud-sync-title', text: 'Cloud Sync' })]);
    const backdrop = el('div', { id: 'cloud-sync-dialog', className: 'cloud-sync-backdrop' }, [panel]);
    backdrop.addEventListener('mousedown', (e) => {
      if (e.target === backdrop) closeDialog();
    });
    backdrop.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Escape') {
        e.preventDefault();
        closeDialog();
      }
    });
    ['keyup', 'keypress'].forEach((t) => backdrop.addEventListener(t, (e) => e.stopPropagation()));
    backdrop.tabIndex = -1;
    doc().body.appendChild(backdrop);
    return { backdrop, panel };
  }

  function showSetupDialog() {
    const { backdrop, panel } = dialogShell();
    if (state.connected) connectedView(panel);
    else notConnectedView(panel);
    const first = panel.querySelector('button');
    (first || backdrop).focus();
    return backdrop;
  }

  function notConnectedView(panel) {
    panel.appendChild(el('p', { className: 'cloud-sync-text', text: [
      'Back up pages, books, and app setup. Sign in with Google Drive',
      '(files this app creates in VantrelMagic) or choose a folder \u2014 including a Google Drive,',
      'Dropbox, iCloud, or OneDrive desktop directory.',
    ].join(' ') }));
    const hint = el('p', { className: 'cloud-sync-hint' });
    const google = el('button', { type: 'button', className: 'cloud-sync-google' },
      [logo('google'), el('span', { text: 'Sign in with Google' })]);
    google.addEventListener('click', () => CS().connectDrive(hint));
    const folder = el('button', { type: 'button', className: 'cloud-sync-folder' },
      [logo('folder'), el('span', { text: 'Choose Sync Folder' })]);
    folder.addEventListener('click', () => CS().chooseFolder());
    panel.appendChild(el('div', { className: 'cloud-sync-actions' }, [google, folder]));
    panel.appendChild(hint);
    panel.appendChild(el('div', { className: 'cloud-sync-footer' },
      [el('button', { type: 'button', text: 'Close', onclick: closeDialog })]));
    driveHint(hint).catch(() => {});
  }

  async function driveHint(hint) {
    await ensureWeb();
    if (!C.googleDrive) return;
    await C.googleDrive.loadClient();
    if (!C.googleDrive.isConfigured()) hint.textContent = C.googleDrive.configError();
  }

  function connectedView(panel) {
    const drive = state.provider === 'googledrive';
    panel.appendChild(el('div', { className: 'cloud-sync-status' },
      [el('span', { className: 'cloud-sync-dot' }), el('span', { text: 'Connected' })]));
    panel.appendChild(el('div', {
      className: 'cloud-sync-provider',
      title: drive ? 'Google Drive' : String(state.syncFolder || ''),
      text: drive ? 'Google Drive (VantrelMagic)' : CS().shortPath(state.syncFolder),
    }));
    const auto = el('input', { type: 'checkbox', className: 'cloud-sync-auto' });
    auto.checked = Boolean(state.autoSync);
    auto.addEventListener('change', () => {
      state.autoSync = auto.checked;
      CS().saveState();
    });
    panel.appendChild(el('label', { className: 'cloud-sync-auto-row' },
      [auto, el('span', { text: 'Auto-sync on save' })]));
    const list = el('div', { className: 'cloud-sync-pages' });
    const setAllow = (value) => {
      state.syncPages = value === null ? null : P().sanitizeSyncPageAllowlist(value);
      CS().saveState();
      fillChecklist(list).catch(() => {});
    };
    panel.appendChild(el('div', { className: 'cloud-sync-pages-head' }, [
      el('h3', { text: 'Root pages' }),
      el('button', { type: 'button', text: 'Select all', onclick: () => setAllow(null) }),
      el('button', { type: 'button', text: 'Select none', onclick: () => setAllow([]) }),
    ]));
    panel.appendChild(list);
    panel.appendChild(el('p', { className: 'cloud-sync-hint',
      text: 'Unchecked pages never push or pull. Books, setup, and overlays always sync.' }));
    const buttons = [
      el('button', { type: 'button', text: 'Sync Now', onclick: () => {
        closeDialog();
        CS().sync().catch((err) => console.error('[sync] sync failed', err));
      } }),
    ];
    if (!drive) buttons.push(el('button', { type: 'button', text: 'Change Folder', onclick: () => CS().chooseFolder() }));
    buttons.push(el('button', { type: 'button', text: 'Disconnect', onclick: () => CS().disconnect() }));
    buttons.push(el('button', { type: 'button', text: 'Close', onclick: closeDialog }));
    panel.appendChild(el('div', { className: 'cloud-sync-footer' }, buttons));
    fillChecklist(list).catch((err) => console.warn('[sync] page list failed', err));
  }

  function currentProvider() {
    const kind = P().resolveProvider(state);
    if (kind === 'googledrive') return C.googleDriveSync || null;
    if (kind === 'folder') return C.folderSync || null;
    return null;
  }

  async function readSyncTimes() {
    try {
      const path = C.joinPath(C.state.vantrelPath, '.sync-metadata-local');
      if (!(await api().fileExists(path))) return {};
      const meta = JSON.parse(await api().readFile(path));
      const pick = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);
      return pick(meta && meta.entrySyncTimes) || pick(meta && meta.pageSyncTimes) || {};
    } catch {
      return {};
    }
  }

  const quietly = async (fn, fallback) => {
    try {
      return await fn();
    } catch {
      return fallback;
    }
  };

  async function fillChecklist(list) {
    list.textContent = '';
    list.appendChild(el('p', { className: 'cloud-sync-loading', text: 'Loading pages\u2026' }));
    await ensureWeb();
    const provider = currentProvider();
    const times = await readSyncTimes();
    const local = await quietly(() => C.folderSync.listPageFoldersIn(C.state.vantrelPath), []);
    const remote = provider ? await quietly(() => provider.listRemotePages(), []) : [];
    const nums = new Set((local || []).map(Number));
    (remote || []).forEach((name) => {
      const n = typeof name === 'number' ? name : P().pageNumFromName(name);
      if (Number.isSafeInteger(n) && n >= 1) nums.add(n);
    });
    const rows = Array.from(nums).filter((n) => Number.isSafeInteger(n) && n >= 1).sort((a, b) => a - b);
    list.textContent = '';
    if (!rows.length) {
      list.appendChild(el('p', { className: 'cloud-sync-empty', text: 'No root pages yet.' }));
      return;
    }
    const statuses = [];
    rows.forEach((n) => {
      const box = el('input', { type: 'checkbox' });
      box.checked = P().isRootPageAllowlisted(n, state.syncPages);
      box.addEventListener('change', () => {
        state.syncPages = CS().toggledAllowlist(state.syncPages, rows, n, box.checked);
        CS().saveState();
        fillChecklist(list).catch(() => {});
      });
      const status = el('span', { className: 'cloud-sync-page-status', text: '\u2026' });
      statuses.push(status);
      list.appendChild(el('label', { className: 'cloud-sync-page', 'data-page': String(n) },
        [box, el('span', { className: 'cloud-sync-page-name', text: `page_${n}` }), status]));
    });
    const labels = [];
    for (const n of rows) {
      const lt = provider ? await quietly(() => provider.getLocalPageModTime(n), 0) : 0;
      const rt = provider ? await quietly(() => provider.getRemotePageModTime(n), 0) : 0;
      labels.push(P().describeRootPageSyncStatus(P().isRootPageAllowlisted(n, state.syncPages),
        times[P().rootPageKey(n)], lt, rt));
    }
    labels.forEach((label, i) => { statuses[i].textContent = label; });
  }

  C.cloudSync.showSetupDialog = showSetupDialog;
})(window.Vantrel, window);
