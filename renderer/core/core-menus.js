/*
 * Menus: the canvas context menu (C.registerContextMenuProvider with `first` and entries,
 * separators, headers, submenus, checked, disabled and shortcut labels; a list marked
 * `exclusive` claims the whole menu) and the in-page menu bar of the frameless main window.
 * Menu entries name registered actions (core-actions.js): an entry `{action: id}` takes its
 * label, shortcut, enabled state and tick from the registry, so it always shows the key that
 * runs it and is available exactly when the key is; choosing it runs the action through
 * C.runAction. The older C.registerMenuAction / C.handleMenuAction / C.menuActions stay as a
 * thin layer over the registry. Also registers the actions whose work belongs to modules that
 * name a member on C (fitAll, focusLayout, groupSelection ...), available while the member
 * exists. Menus are built whole as data first, then rendered; labels are set as text.
 * Needs core.js, core-actions.js, core-undo.js, core-selection.js and core-camera.js; uses
 * C.powerEmbed when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const NO_DELETE_OVER = '.cg-node, .cg-group';

  // ---------------------------------------------------------------------------------------
  // Menu actions, the older form

  // C.menuActions (filled by C.registerAction) maps every action id to a function that runs
  // it through the dispatcher, for the callers that read the table.
  const hasOwn = (table, id) => Object.prototype.hasOwnProperty.call(table, id);

  // The older form: an action from a bare function, named by its id unless spec gives a
  // label (and perhaps a shortcut and an enabled test).
  C.registerMenuAction = function registerMenuAction(id, fn, spec) {
    if (typeof fn !== 'function') throw new Error(`Vantrel: menu action "${id}" needs a function`);
    return C.registerAction(id, Object.assign({}, spec, { run: fn }));
  };

  // Actions owned by other modules, reached through the members their owners name: each is
  // available while its member exists and calls it at that moment.
  const member = (path) => () => {
    const parts = path.split('.');
    let owner = C;
    for (let i = 0; i < parts.length - 1; i += 1) {
      owner = owner && owner[parts[i]];
    }
    const fn = owner && owner[parts[parts.length - 1]];
    return typeof fn === 'function' ? fn.bind(owner) : null;
  };
  const layoutLocked = () => Boolean(C.state.pageSettings
    && (C.state.pageSettings.layoutLocked || C.state.pageSettings.operateMode));
  const operating = () => Boolean(C.state.pageSettings && C.state.pageSettings.operateMode);
  const isOn = (name) => () => Boolean(typeof C[name] === 'function' && C[name]());
  const ROUTES = [
    ['newPage', 'New Page', member('createNewPage')],
    ['exportPage', 'Export Page...', member('exportCurrentPage')],
    ['importPage', 'Import Page...', member('importPage')],
    ['newFromTemplate', 'New from Template...', member('openPageTemplates')],
    ['savePageAsTemplate', 'Save Page as Template...', member('saveCurrentPageAsTemplate')],
    ['openDemoPage', 'Open Demo Page...', () => (typeof C.openDemoPage === 'function' ? () => C.openDemoPage() : null)],
    ['openVideoStarter', 'Open Video Starter...',
      () => (typeof C.openVideoStarter === 'function' ? () => C.openVideoStarter() : null)],
    ['fitAll', 'Fit All', member('fitAll')],
    ['fitSelected', 'Fit Selected', member('fitSelected')],
    ['togglePageMinimap', 'Page Minimap', member('togglePageMinimap'), {
      shortcut: 'Alt+M',
      checked: isOn('isPageMinimapOn'),
      // A held key toggles once, not on every repeat.
      run: (ctx) => (ctx && ctx.event && ctx.event.repeat ? true : member('togglePageMinimap')()()),
    }],
    ['focusLayout', 'Focus Layout', member('toggleFocusLayout'),
      { shortcut: 'Alt+F', checked: isOn('isFocusLayoutOn') }],
    ['toggleVideoMode', 'Video Mode', member('toggleVideoMode'), {
      shortcut: 'Alt+V',
      checked: () => Boolean(C.videoMode && C.videoMode.isActive()),
    }],
    ['openDuet', 'Duet...', member('openDuetCard')],
    ['shareWriter', 'Share Writer…', member('writerRemote.toggle')],
    ['pageOverview', 'Overview', member('openPageOverview'), { shortcut: 'Mod+0' }],
    ['toggleLayoutLock', () => (layoutLocked() ? 'Unlock Layout' : 'Lock Layout'), member('toggleLayoutLock')],
    ['toggleOperateMode', () => (operating() ? 'Exit Operate' : 'Operate'), member('toggleOperateMode')],
    ['newBookFromPage', 'New Book from Page', () => {
      const fn = member('pageToBook.createBookFromPages')();
      return fn ? () => fn([C.state.currentPageNumber], { openAfter: true }) : null;
    }],
    ['addPageToBook', 'Add Page to Book...', () => {
      const pick = member('pageToBook.pickBook')();
      const add = member('pageToBook.addPagesToBook')();
      return pick && add ? () => pick((bookId) => add(bookId, [C.state.currentPageNumber])) : null;
    }],
    ['groupSelection', 'Group', member('groupSelection'), { shortcut: 'Mod+G' }],
    ['ungroupSelection', 'Ungroup', member('ungroupSelection'), { shortcut: 'Mod+Shift+G' }],
    ['joinImages', 'Join Images', member('joinSelectedImages')],
    ['floatSelection', 'Float', member('floatSelectedItem'), {
      enabled: () => typeof C.floatSelectedItem === 'function'
        && Boolean(C.floatWindows && C.floatWindows.canFloatSelection()),
    }],
    ['showGuide', 'Guide', member('showHelpWindow')],
    ['toggleAI', 'AI Assistant', member('toggleLLMWindow')],
  ];
  ROUTES.forEach(([id, label, resolve, extra]) => {
    C.registerAction(id, Object.assign({
      label,
      enabled: () => typeof resolve() === 'function',
      run: () => resolve()(),
    }, extra));
  });

  // The toolbar's AI button opens and hides the first AI panel (its area loads on first use).
  const aiButton = document.getElementById('btn-ai');
  if (aiButton) aiButton.addEventListener('click', () => C.runAction('toggleAI', { source: 'toolbar' }));
  // The toolbar's Terminal button shows and hides the terminal panel (its area loads on first use).
  const terminalButton = document.getElementById('btn-terminal');
  if (terminalButton) terminalButton.addEventListener('click', () => C.runAction('toggleTerminal', { source: 'toolbar' }));
  // The toolbar's Camera button opens and closes the camera window (its area loads on first use).
  const cameraButton = document.getElementById('btn-camera');
  if (cameraButton) cameraButton.addEventListener('click', () => C.runAction('toggleCamera', { source: 'toolbar' }));
  // The toolbar's media button shows and hides the media deck (its area loads on first use).
  const mediaButton = document.getElementById('btn-media');
  if (mediaButton) mediaButton.addEventListener('click', () => C.runAction('toggleMediaDeck', { source: 'toolbar' }));
  // The toolbar's recorder button opens and closes the audio recorder (its area loads on first use).
  const recordButton = document.getElementById('btn-record');
  if (recordButton) recordButton.addEventListener('click', () => C.runAction('toggleAudioRecorder', { source: 'toolbar' }));
  // The toolbar's screenshot button opens and closes the screenshot tool (its area loads on first use).
  const screenshotButton = document.getElementById('btn-screenshot');
  if (screenshotButton) screenshotButton.addEventListener('click', () => C.runAction('toggleScreenshotTool', { source: 'toolbar' }));

  // A table entry that some module filled by hand (older code) still runs.
  function looseMenuAction(id) {
    if (C.hasAction(id) || !hasOwn(C.menuActions, id)) return null;
    return typeof C.menuActions[id] === 'function' ? C.menuActions[id] : null;
  }

  // An action whose area is not loaded yet counts as offered: running it loads the area.
  const offered = (id) => C.hasAction(id) || Boolean(C.areas && C.areas.pendingForAction(id));

  C.menuActionAvailable = (id) => (offered(id) ? C.actionEnabled(id) : Boolean(looseMenuAction(id)));

  // Runs a menu action through the dispatcher; false when nobody offers it or it is not
  // available now.
  C.handleMenuAction = function handleMenuAction(id, context) {
    if (offered(id)) return C.runAction(id, Object.assign({ source: 'menu' }, context));
    const fn = looseMenuAction(id);
    if (!fn) {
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

  // An entry that names a registered action, completed from the registry: its own label is
  // kept when it has one; the shortcut and the enabled state are always the action's, and the
  // tick too unless the entry sets one. Other entries pass as they are, except that a string
  // action nobody offers is shown disabled.
  function withAction(entry) {
    if (!entry || typeof entry !== 'object' || typeof entry.action !== 'string') {
      if (entry && Array.isArray(entry.items)) return Object.assign({}, entry, { items: entry.items.map(withAction) });
      return entry;
    }
    const known = C.actionEntry(entry.action);
    if (!known) {
      return C.menuActionAvailable(entry.action) ? entry
        : Object.assign({ why: 'Not available: the part of the program that does this is not loaded' }, entry, { disabled: true });
    }
    const out = Object.assign({}, entry);
    out.label = typeof entry.label === 'string' ? entry.label : known.label;
    delete out.shortcut;
    if (known.shortcut) out.shortcut = known.shortcut;
    out.disabled = Boolean(entry.disabled) || known.disabled;
    if (out.disabled && !out.why && known.why) out.why = known.why;
    if (entry.checked === undefined && known.checked !== undefined) out.checked = known.checked;
    return out;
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
      if (list.exclusive) return normalizeEntries(list.map(withAction));
      blocks.push(list.map(withAction));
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

  // The page's own edit entries; a box drawn inside an item (.cg-node, .cg-group) has its own
  // delete, so the whole-box "Delete" is left out over one.
  function coreEntries(context) {
    const hasSelection = C.state.selectedItems.size > 0;
    const overInner = Boolean(context.target && context.target.closest && context.target.closest(NO_DELETE_OVER));
    const list = [{ action: 'undo' }, { action: 'redo' }, { separator: true },
      { action: 'cut' }, { action: 'copy' }, { action: 'paste' }];
    if (hasSelection && !overInner) list.push({ action: 'delete' });
    list.push({ action: 'selectAll' });
    return list;
  }
  C.registerContextMenuProvider(coreEntries);

  // A right-click on the bare canvas offers a worked example.
  C.registerContextMenuProvider((context) => (context && !context.clickedWrapper && !C.state.selectedItems.size
    ? [{ action: 'openDemoPage' }] : []));

  C.buildContextMenu = (context) => composeMenu(providers, context || {});

  // ---------------------------------------------------------------------------------------
  // Rendering

  let openMenu = null;

  function runEntry(entry, source) {
    C.closeContextMenu();
    if (entry.disabled) return;
    if (typeof entry.action === 'function') {
      try { entry.action(); } catch (err) { console.error('Vantrel: menu entry failed', err); }
    } else if (typeof entry.action === 'string') {
      C.handleMenuAction(entry.action, { source: source || 'context' });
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
        if (entry.why) row.title = String(entry.why);
      }
      if (kind === 'submenu') {
        row.classList.add('cm-has-submenu');
        const wrap = doc.createElement('div');
        wrap.className = 'cm-submenu-host';
        wrap.append(row);
        // A submenu is drawn the first time its row is pointed at or focused, so a long
        // cascade (a folder tree, every page of every book) costs nothing until it is opened.
        let drawn = false;
        const draw = () => {
          if (drawn) return;
          drawn = true;
          const sub = renderList(entry.items, onChoose);
          sub.classList.add('cm-submenu');
          wrap.appendChild(sub);
        };
        wrap.addEventListener('pointerenter', draw);
        wrap.addEventListener('mouseenter', draw);
        wrap.addEventListener('focusin', draw);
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
    const list = normalizeEntries((Array.isArray(entries) ? entries : []).map(withAction));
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
    let el = target && target.closest ? target.closest('.selectable-item') : null;
    // An image's chip tab sits beside its wrapper and stands for it.
    const chip = !el && target && target.closest ? target.closest('.vx-chip-tab') : null;
    if (chip && C.chipTabs && typeof C.chipTabs.recForTab === 'function') {
      const rec = C.chipTabs.recForTab(chip);
      el = rec ? rec.wrapper : null;
    }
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

  // The bar's menus name actions only; labels, shortcuts, ticks and availability come from
  // the registry when a menu opens. `id` names the row's element.
  const MENU_BAR = [
    { label: 'File', items: [
      { action: 'newPage' },
      { separator: true },
      { action: 'exportPage' },
      { action: 'importPage' },
      { action: 'exportWorldInfo' },
      { separator: true },
      { action: 'newFromTemplate' },
      { action: 'savePageAsTemplate' },
      { action: 'openDemoPage' },
      { action: 'openVideoStarter' },
      { separator: true },
      { action: 'quit', id: 'menu-quit' },
    ] },
    { label: 'Edit', items: [
      { action: 'undo' },
      { action: 'redo' },
      { separator: true },
      { action: 'cut' },
      { action: 'copy' },
      { action: 'paste' },
      { action: 'delete' },
      { action: 'selectAll' },
    ] },
    { label: 'View', items: [
      { action: 'fitAll' },
      { action: 'fitSelected' },
      { separator: true },
      { action: 'togglePageMinimap', id: 'menu-page-minimap' },
      { action: 'focusLayout' },
      { action: 'overlayMode' },
      { action: 'toggleVideoMode' },
      { action: 'openDuet' },
      { action: 'shareWriter' },
      { action: 'toggleAI' },
      { separator: true },
      { action: 'openControlPanel', id: 'menu-control-panel' },
    ] },
    { label: 'Page', items: [
      { action: 'pageOverview' },
      { action: 'toggleLibrary' },
      { separator: true },
      { action: 'toggleLayoutLock', id: 'menu-lock-layout' },
      { action: 'toggleOperateMode', id: 'menu-operate' },
      { separator: true },
      { action: 'newBookFromPage' },
      { action: 'addPageToBook' },
    ] },
    { label: 'Object', items: [
      { action: 'groupSelection' },
      { action: 'ungroupSelection' },
      { action: 'joinImages' },
      { action: 'floatSelection' },
    ] },
    { label: 'Help', items: [
      { action: 'showGuide' },
    ] },
  ];

  // A bar menu as entries at this moment, completed from the registry; an action that no
  // loaded module registered is left out.
  function barEntries(menu) {
    return normalizeEntries(menu.items.map((e) => {
      if (e.separator) return e;
      const known = C.actionEntry(e.action);
      if (known && e.id) known.id = e.id;
      return known;
    }));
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
        const el = C.showMenuAt(barEntries(menu), Math.max(8, r.left), r.bottom + 4,
          (entry) => runEntry(entry, 'menu'));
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

  // "Join Images" for two or more selected images; its area loads when chosen.
  C.registerContextMenuProvider(() => {
    const images = Array.from(C.state.selectedItems || []).filter((it) => it && it.type === 'image');
    return images.length < 2 ? [] : [{ label: 'Join Images', action: () => C.runAction('joinImages') }];
  });

  // "Generate Terminal Command" on one selected text item; the terminal area loads when chosen.
  C.registerContextMenuProvider(() => {
    const sel = C.state.selectedItems;
    if (!sel || sel.size !== 1 || Array.from(sel)[0].type !== 'text') return [];
    return [{ label: 'Generate Terminal Command', action: () => C.runAction('generateTerminalCommand', { source: 'context' }) }];
  });

  C._menus = { normalizeEntries, composeMenu, coreEntries, barEntries, MENU_BAR, ROUTES };
})(window.Vantrel, window);
