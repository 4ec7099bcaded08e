/*
 * Menus: the one dispatcher of menu actions (C.registerMenuAction, C.handleMenuAction), the
 * canvas context menu (C.registerContextMenuProvider with `first` and entries, separators,
 * headers, submenus, checked, disabled and shortcut labels; a list marked `exclusive` claims
 * the whole menu) and the in-page menu bar of the frameless main window. Every entry runs
 * through the same dispatcher, from the bar, the context menu and the keys alike. Menus are
 * built whole as data first, then rendered; labels are set as text. Actions nobody registered
 * show as disabled. Needs core.js, core-undo.js, core-selection.js and core-camera.js; uses
 * C.powerEmbed when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const NO_DELETE_OVER = '.cg-node, .cg-group';

  // ---------------------------------------------------------------------------------------
  // Menu actions

  C.menuActions = C.hookTable('menuActions', () => ({}));
  const actionRegistry = C.makeRegistry('menu action', C.menuActions);
  C.registerMenuAction = function registerMenuAction(id, fn) {
    if (typeof fn !== 'function') throw new Error(`Vantrel: menu action "${id}" needs a function`);
    return actionRegistry.add(id, fn);
  };

  // Actions owned by other modules, reached through the members their owners name. Each
  // answers the function to call, or null while its module is absent.
  const member = (path) => () => {
    const parts = path.split('.');
    let owner = C;
    for (let i = 0; i < parts.length - 1; i += 1) {
      owner = owner && owner[parts[i]];
    }
    const fn = owner && owner[parts[parts.length - 1]];
    return typeof fn === 'function' ? fn.bind(owner) : null;
  };
  const ROUTES = {
    newPage: member('createNewPage'),
    fitAll: member('fitAll'),
    fitSelected: member('fitSelected'),
    exportPage: member('exportCurrentPage'),
    importPage: member('importPage'),
    newFromTemplate: member('openPageTemplates'),
    savePageAsTemplate: member('saveCurrentPageAsTemplate'),
    openDemoPage: () => (typeof C.openDemoPage === 'function' ? () => C.openDemoPage() : null),
    pageOverview: member('openPageOverview'),
    togglePageMinimap: member('togglePageMinimap'),
    newBookFromPage: () => {
      const fn = member('pageToBook.createBookFromPages')();
      return fn ? () => fn([C.state.currentPageNumber], { openAfter: true }) : null;
    },
    addPageToBook: () => {
      const pick = member('pageToBook.pickBook')();
      const add = member('pageToBook.addPagesToBook')();
      return pick && add ? () => pick((bookId) => add(bookId, [C.state.currentPageNumber])) : null;
    },
    toggleLayoutLock: member('toggleLayoutLock'),
    toggleOperateMode: member('toggleOperateMode'),
    focusLayout: member('toggleFocusLayout'),
    groupSelection: member('groupSelection'),
    ungroupSelection: member('ungroupSelection'),
    joinImages: member('joinSelectedImages'),
    openDuet: member('openDuetCard'),
    floatSelection: member('floatSelectedItem'),
    openVideoStarter: () => (typeof C.openVideoStarter === 'function' ? () => C.openVideoStarter() : null),
  };
  ['undo', 'redo', 'copy', 'cut', 'paste', 'selectAll', 'delete'].forEach((cmd) => {
    ROUTES[cmd] = () => () => C.handleEditCommand(cmd);
  });

  function resolveAction(id) {
    if (Object.prototype.hasOwnProperty.call(C.menuActions, id)) return C.menuActions[id];
    if (Object.prototype.hasOwnProperty.call(ROUTES, id)) return ROUTES[id]();
    return null;
  }

  C.menuActionAvailable = (id) => typeof resolveAction(id) === 'function';

  // Runs a menu action; false when nobody offers it. A failure is logged and shown.
  C.handleMenuAction = function handleMenuAction(id) {
    const fn = resolveAction(id);
    if (typeof fn !== 'function') {
      console.warn(`Vantrel: no menu action "${id}"`);
      return false;
    }
    try {
      const result = fn();
      if (result && typeof result.then === 'function') {
        result.catch((err) => {
          console.error(`Vantrel: menu action ${id} failed`, err);
          C.showToast('That command failed.', { type: 'error' });
        });
      }
    } catch (err) {
      console.error(`Vantrel: menu action ${id} failed`, err);
      C.showToast('That command failed.', { type: 'error' });
    }
    return true;
  };

  // ---------------------------------------------------------------------------------------
  // Entries (pure)

  function kindOf(entry) {
    if (!entry || typeof entry !== 'object') return null;
    if (entry.separator) return 'separator';
    if (typeof entry.header === 'string') return 'header';
    if (Array.isArray(entry.items)) return 'submenu';
    if (typeof entry.label === 'string') return 'entry';
    return null;
  }

  // Drops what is not an entry, empty submenus and doubled, leading or trailing separators.
  function normalizeEntries(list) {
    const out = [];
    (Array.isArray(list) ? list : []).forEach((raw) => {
      const kind = kindOf(raw);
      if (!kind) return;
      if (kind === 'separator') {
        if (out.length && kindOf(out[out.length - 1]) !== 'separator') out.push({ separator: true });
        return;
      }
      if (kind === 'submenu') {
        const items = normalizeEntries(raw.items);
        if (items.length) out.push(Object.assign({}, raw, { items }));
        return;
      }
      out.push(raw);
    });
    while (out.length && kindOf(out[out.length - 1]) === 'separator') out.pop();
    return out;
  }

  // The menu of one click: providers marked `first` in order, then the others in order, each
  // block apart; the first list marked `exclusive` is the whole menu.
  function composeMenu(providers, context) {
    const ordered = providers.filter((p) => p.first).concat(providers.filter((p) => !p.first));
    const blocks = [];
    for (const p of ordered) {
      let list;
      try {
        list = p.fn(context);
      } catch (err) {
        console.error('Vantrel: a context-menu provider failed', err);
        continue;
      }
      if (!Array.isArray(list) || !list.length) continue;
      if (list.exclusive) return normalizeEntries(list);
      blocks.push(list);
    }
    const all = [];
    blocks.forEach((b) => {
      if (all.length) all.push({ separator: true });
      b.forEach((e) => all.push(e));
    });
    return normalizeEntries(all);
  }

  // ---------------------------------------------------------------------------------------
  // Providers

  const providers = [];
  C.registerContextMenuProvider = function registerContextMenuProvider(fn, options) {
    if (typeof fn !== 'function') throw new Error('Vantrel: a context-menu provider must be a function');
    const o = options && typeof options === 'object' ? options : {};
    const record = { fn, first: Boolean(o.first) };
    providers.push(record);
    return () => {
      const at = providers.indexOf(record);
      if (at >= 0) providers.splice(at, 1);
    };
  };

  const shortcut = (key) => `${C.isMac ? 'Cmd' : 'Ctrl'}+${key}`;

  // The page's own edit entries; a box drawn inside an item (.cg-node, .cg-group) has its own
  // delete, so the whole-box "Delete" is left out over one.
  function coreEntries(context) {
    const st = C.state;
    const hasSelection = st.selectedItems.size > 0;
    const overInner = Boolean(context.target && context.target.closest && context.target.closest(NO_DELETE_OVER));
    const list = [
      { label: 'Undo', shortcut: shortcut('Z'), action: 'undo', disabled: !st.undoStack.length },
      { label: 'Redo', shortcut: shortcut('Y'), action: 'redo', disabled: !st.redoStack.length },
      { separator: true },
      { label: 'Cut', shortcut: shortcut('X'), action: 'cut', disabled: !hasSelection },
      { label: 'Copy', shortcut: shortcut('C'), action: 'copy', disabled: !hasSelection },
      { label: 'Paste', shortcut: shortcut('V'), action: 'paste' },
    ];
    if (hasSelection && !overInner) list.push({ label: 'Delete', shortcut: 'Del', action: 'delete' });
    list.push({ label: 'Select All', shortcut: shortcut('A'), action: 'selectAll' });
    return list;
  }
  C.registerContextMenuProvider(coreEntries);

  C.buildContextMenu = (context) => composeMenu(providers, context || {});

  // ---------------------------------------------------------------------------------------
  // Rendering

  let openMenu = null;

  function runEntry(entry) {
    C.closeContextMenu();
    if (entry.disabled) return;
    if (typeof entry.action === 'function') {
      try { entry.action(); } catch (err) { console.error('Vantrel: menu entry failed', err); }
    } else if (typeof entry.action === 'string') {
      C.handleMenuAction(entry.action);
    }
  }

  function renderList(entries, onChoose) {
    const list = doc.createElement('div');
    list.className = 'context-menu';
    list.setAttribute('role', 'menu');
    entries.forEach((entry) => {
      const kind = kindOf(entry);
      if (kind === 'separator') {
        const sep = doc.createElement('div');
        sep.className = 'cm-separator';
        sep.setAttribute('role', 'separator');
        list.appendChild(sep);
        return;
      }
      if (kind === 'header') {
        const head = doc.createElement('div');
        head.className = 'cm-header';
        head.textContent = entry.header;
        list.appendChild(head);
        return;
      }
      const row = doc.createElement('button');
      row.type = 'button';
      row.className = 'cm-item';
      row.setAttribute('role', entry.checked !== undefined ? 'menuitemcheckbox' : 'menuitem');
      if (entry.id) row.id = String(entry.id);
      const tick = doc.createElement('span');
      tick.className = 'cm-check';
      tick.textContent = entry.checked ? '✓' : '';
      if (entry.checked !== undefined) row.setAttribute('aria-checked', entry.checked ? 'true' : 'false');
      const label = doc.createElement('span');
      label.className = 'cm-label';
      label.textContent = entry.label;
      const keys = doc.createElement('span');
      keys.className = 'cm-shortcut';
      keys.textContent = kind === 'submenu' ? '›' : (entry.shortcut ? String(entry.shortcut) : '');
      row.append(tick, label, keys);
      if (entry.disabled) {
        row.disabled = true;
        row.setAttribute('aria-disabled', 'true');
      }
      if (kind === 'submenu') {
        row.classList.add('cm-has-submenu');
        const wrap = doc.createElement('div');
        wrap.className = 'cm-submenu-host';
        const sub = renderList(entry.items, onChoose);
        sub.classList.add('cm-submenu');
        wrap.append(row, sub);
        list.appendChild(wrap);
        return;
      }
      row.addEventListener('click', (e) => {
        e.stopPropagation();
        onChoose(entry);
      });
      list.appendChild(row);
    });
    return list;
  }

  function clamp(v, lo, hi) {
    return Math.max(lo, Math.min(v, hi));
  }

  function onOutsidePointer(e) {
    if (openMenu && !openMenu.contains(e.target)) C.closeContextMenu();
  }

  function onMenuKey(e) {
    if (openMenu && e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      C.closeContextMenu();
    }
  }

  C.closeContextMenu = function closeContextMenu() {
    if (!openMenu) return;
    const el = openMenu;
    openMenu = null;
    el.remove();
    doc.removeEventListener('pointerdown', onOutsidePointer, true);
    doc.removeEventListener('keydown', onMenuKey, true);
    global.removeEventListener('blur', C.closeContextMenu);
    if (C.powerEmbed && typeof C.powerEmbed.setOverlayHidden === 'function') C.powerEmbed.setOverlayHidden(false);
  };

  C.isContextMenuOpen = () => Boolean(openMenu);

  // Opens a menu of the given entries at a client point; answers its element, or null when
  // there is nothing to show.
  C.showMenuAt = function showMenuAt(entries, clientX, clientY, onChoose) {
    C.closeContextMenu();
    const list = normalizeEntries(entries);
    if (!list.length) return null;
    const el = renderList(list, onChoose || runEntry);
    el.classList.add('cm-root');
    el.style.left = `${clientX}px`;
    el.style.top = `${clientY}px`;
    doc.body.appendChild(el);
    const r = el.getBoundingClientRect();
    const vw = global.innerWidth || 0;
    const vh = global.innerHeight || 0;
    if (vw && r.width) el.style.left = `${clamp(clientX, 4, Math.max(4, vw - r.width - 4))}px`;
    if (vh && r.height) el.style.top = `${clamp(clientY, 4, Math.max(4, vh - r.height - 4))}px`;
    openMenu = el;
    if (C.powerEmbed && typeof C.powerEmbed.setOverlayHidden === 'function') C.powerEmbed.setOverlayHidden(true);
    doc.addEventListener('pointerdown', onOutsidePointer, true);
    doc.addEventListener('keydown', onMenuKey, true);
    global.addEventListener('blur', C.closeContextMenu);
    return el;
  };

  function wrapperAt(target) {
    const el = target && target.closest ? target.closest('.selectable-item') : null;
    return el && C.dom.fileLayer && C.dom.fileLayer.contains(el) ? el : null;
  }

  // Right-click on the page: the item under the pointer joins the selection first.
  C.openContextMenu = function openContextMenu(e) {
    const clickedWrapper = wrapperAt(e.target);
    if (clickedWrapper) {
      const item = C.findItemById(clickedWrapper.dataset.itemId);
      if (item && !C.state.selectedItems.has(item)) C.selectItem(item, false);
    }
    const context = { clientX: e.clientX, clientY: e.clientY, target: e.target, clickedWrapper };
    return C.showMenuAt(C.buildContextMenu(context), e.clientX, e.clientY);
  };

  // ---------------------------------------------------------------------------------------
  // The menu bar

  const MENU_BAR = [
    { label: 'File', items: [
      { label: 'New Page', action: 'newPage' },
      { separator: true },
      { label: 'Export Page...', action: 'exportPage' },
      { label: 'Import Page...', action: 'importPage' },
      { separator: true },
      { label: 'New from Template...', action: 'newFromTemplate' },
      { label: 'Save Page as Template...', action: 'savePageAsTemplate' },
      { label: 'Demo Page...', action: 'openDemoPage' },
    ] },
    { label: 'Edit', items: [
      { label: 'Undo', shortcut: 'Z', action: 'undo' },
      { label: 'Redo', shortcut: 'Y', action: 'redo' },
      { separator: true },
      { label: 'Cut', shortcut: 'X', action: 'cut' },
      { label: 'Copy', shortcut: 'C', action: 'copy' },
      { label: 'Paste', shortcut: 'V', action: 'paste' },
      { label: 'Delete', action: 'delete' },
      { label: 'Select All', shortcut: 'A', action: 'selectAll' },
    ] },
    { label: 'View', items: [
      { label: 'Fit All', action: 'fitAll' },
      { label: 'Fit Selected', action: 'fitSelected' },
      { separator: true },
      { label: 'Page Minimap', id: 'menu-page-minimap', action: 'togglePageMinimap',
        checked: () => Boolean(typeof C.isPageMinimapOn === 'function' && C.isPageMinimapOn()) },
      { label: 'Focus Layout', shortcut: 'Alt+F', action: 'focusLayout',
        checked: () => Boolean(typeof C.isFocusLayoutOn === 'function' && C.isFocusLayoutOn()) },
      { label: 'Overlay Mode', shortcut: 'Alt+O', action: 'overlayMode', checked: () => Boolean(C.state.overlayMode) },
      { label: 'Duet...', action: 'openDuet' },
    ] },
    { label: 'Page', items: [
      { label: 'Overview', action: 'pageOverview' },
      { separator: true },
      { label: () => (C.state.pageSettings && (C.state.pageSettings.layoutLocked || C.state.pageSettings.operateMode)
        ? 'Unlock Layout' : 'Lock Layout'), id: 'menu-lock-layout', action: 'toggleLayoutLock' },
      { label: () => (C.state.pageSettings && C.state.pageSettings.operateMode ? 'Exit Operate' : 'Operate'),
        id: 'menu-operate', action: 'toggleOperateMode' },
      { separator: true },
      { label: 'New Book from Page', action: 'newBookFromPage' },
      { label: 'Add Page to Book...', action: 'addPageToBook' },
    ] },
    { label: 'Object', items: [
      { label: 'Group', shortcut: 'G', action: 'groupSelection' },
      { label: 'Ungroup', action: 'ungroupSelection' },
      { label: 'Join Images', action: 'joinImages' },
    ] },
  ];

  // A bar menu as entries at this moment: dynamic labels and ticks read now, actions nobody
  // offers disabled.
  function barEntries(menu) {
    return menu.items.map((e) => {
      if (e.separator) return e;
      const label = typeof e.label === 'function' ? e.label() : e.label;
      const out = { label, action: e.action, id: e.id, disabled: !C.menuActionAvailable(e.action) };
      if (e.shortcut) out.shortcut = e.shortcut.length === 1 ? shortcut(e.shortcut) : e.shortcut;
      if (typeof e.checked === 'function') out.checked = e.checked();
      return out;
    });
  }

  function buildMenuBar() {
    const bar = doc.createElement('div');
    bar.id = 'menu-bar';
    bar.setAttribute('role', 'menubar');
    MENU_BAR.forEach((menu) => {
      const btn = doc.createElement('button');
      btn.type = 'button';
      btn.className = 'menu-bar-item';
      btn.textContent = menu.label;
      btn.dataset.menu = menu.label;
      btn.addEventListener('pointerdown', (e) => e.stopPropagation());
      btn.addEventListener('click', (e) => {
        e.stopPropagation();
        const wasOpen = openMenu && openMenu.dataset.menu === menu.label;
        C.closeContextMenu();
        if (wasOpen) return;
        const r = btn.getBoundingClientRect();
        const el = C.showMenuAt(barEntries(menu), Math.max(8, r.left), r.bottom + 4);
        if (el) el.dataset.menu = menu.label;
      });
      bar.appendChild(btn);
    });
    return bar;
  }

  function wire() {
    const toolbar = C.dom.toolbar;
    if (toolbar && !doc.getElementById('menu-bar')) toolbar.insertBefore(buildMenuBar(), toolbar.firstChild);
    const scroll = C.dom.canvasScroll;
    if (scroll) {
      scroll.addEventListener('contextmenu', (e) => {
        if (e.defaultPrevented || C.pageInputBlocked()) return;
        e.preventDefault();
        C.openContextMenu(e);
      });
    }
    global.addEventListener('resize', () => C.closeContextMenu());
  }

  wire();

  C._menus = { normalizeEntries, composeMenu, coreEntries, barEntries, MENU_BAR, ROUTES };
})(window.Vantrel, window);
