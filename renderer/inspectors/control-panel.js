/*
 * The Control Panel: a floating tool window (key "control-panel") with one tab per settings
 * area. Registers C.openControlPanel (tabId), the action `openControlPanel` ("Control
 * Panel..."; the View menu names it), and C.controlPanel: `registerTab` (id, {label, build}),
 * where build (body, panel) fills the tab's body each time the tab is shown and may return a
 * function run when it is left; `open`, `close`, `isOpen`, `tabIds`, and `fields`, the labelled
 * controls that save one setting on change and show the value the store kept (a refused value
 * shows the old one again). Its own tabs: Appearance, Images, Behavior and Web (the Web tab
 * calls C.webPolicy.push after every change when that module is loaded).
 * Needs core.js, core-actions.js and core-floating.js; uses C.appSettings, C.showToast and
 * C.webPolicy when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const PERSIST_KEY = 'control-panel';

  // ---------------------------------------------------------------------------------------
  // Tabs

  const tabTable = {};
  const tabRegistry = C.makeRegistry('Control Panel tab', tabTable);
  const tabOrder = [];

  function registerTab(id, spec) {
    const s = spec && typeof spec === 'object' ? spec : {};
    if (typeof s.build !== 'function') {
      throw new Error(`Vantrel: Control Panel tab "${id}" needs a build function`);
    }
    tabRegistry.add(id, { id, label: typeof s.label === 'string' && s.label ? s.label : id, build: s.build });
    tabOrder.push(id);
    if (panel) renderTabs();
    return id;
  }

  // ---------------------------------------------------------------------------------------
  // Fields: one setting each, saved on change

  let fieldCount = 0;
  const nextId = () => {
    fieldCount += 1;
    return `cp-field-${fieldCount}`;
  };

  const store = () => C.appSettings || null;
  const read = (key, fallback) => (store() ? store().get(key, fallback) : fallback);

  // Saves a value, then shows what the store kept; `after` runs either way.
  function save(o, value, show) {
    let ok = false;
    try {
      ok = Boolean(store() && store().set(o.key, value));
    } catch (err) {
      console.error(`Vantrel: setting ${o.key} failed`, err);
    }
    show();
    if (!ok && typeof C.showToast === 'function') {
      C.showToast('That value was not accepted; the previous one is kept.', { type: 'warn', duration: 2500 });
    }
    if (typeof o.after === 'function') {
      try { o.after(ok); } catch (err) { console.error(`Vantrel: after setting ${o.key}`, err); }
    }
    return ok;
  }

  function row(body, o, control, checkFirst) {
    const r = doc.createElement('div');
    r.className = checkFirst ? 'cp-row cp-row-check' : 'cp-row';
    control.id = nextId();
    control.dataset.setting = o.key;
    const label = doc.createElement('label');
    label.className = 'cp-label';
    label.htmlFor = control.id;
    label.textContent = o.label;
    if (checkFirst) r.append(control, label);
    else r.append(label, control);
    if (o.hint) {
      const hint = doc.createElement('div');
      hint.className = 'cp-hint';
      hint.id = `${control.id}-hint`;
      hint.textContent = o.hint;
      control.setAttribute('aria-describedby', hint.id);
      r.appendChild(hint);
    }
    body.appendChild(r);
    return r;
  }

  // o: {key, label, options: [[value, text], ...]}
  function choice(body, o) {
    const select = doc.createElement('select');
    o.options.forEach(([value, text]) => {
      const opt = doc.createElement('option');
      opt.value = value;
      opt.textContent = text;
      select.appendChild(opt);
    });
    const show = () => { select.value = String(read(o.key)); };
    select.addEventListener('change', () => save(o, select.value, show));
    show();
    row(body, o, select, false);
    return select;
  }

  function toggle(body, o) {
    const box = doc.createElement('input');
    box.type = 'checkbox';
    const show = () => { box.checked = Boolean(read(o.key)); };
    box.addEventListener('change', () => save(o, box.checked, show));
    show();
    row(body, o, box, true);
    return box;
  }

  // o: {key, label, min, max, step}; an empty or unreadable entry is refused.
  function number(body, o) {
    const input = doc.createElement('input');
    input.type = 'number';
    if (o.min !== undefined) input.min = String(o.min);
    if (o.max !== undefined) input.max = String(o.max);
    input.step = String(o.step || 1);
    const show = () => { input.value = String(read(o.key)); };
    input.addEventListener('change', () => {
      const text = input.value.trim();
      save(o, text === '' ? null : Number(text), show);
    });
    show();
    row(body, o, input, false);
    return input;
  }

  function text(body, o) {
    const input = doc.createElement('input');
    input.type = 'text';
    input.spellcheck = false;
    if (o.placeholder) input.placeholder = o.placeholder;
    const show = () => {
      const value = read(o.key);
      input.value = value === undefined || value === null ? '' : String(value);
    };
    input.addEventListener('change', () => save(o, input.value, show));
    show();
    row(body, o, input, false);
    return input;
  }

  // A list of words, one per line (commas and spaces also separate them).
  function lines(body, o) {
    const area = doc.createElement('textarea');
    area.rows = o.rows || 5;
    area.spellcheck = false;
    const show = () => {
      const list = read(o.key, []);
      area.value = Array.isArray(list) ? list.join('\n') : '';
    };
    area.addEventListener('change', () => save(o, area.value.split(/[\s,]+/).filter(Boolean), show));
    show();
    row(body, o, area, false);
    return area;
  }

  // o: {key, label, fallback}: a colour, and "Default" to clear it.
  function colour(body, o) {
    const input = doc.createElement('input');
    input.type = 'color';
    const show = () => {
      const value = read(o.key, '');
      input.value = /^#[0-9a-f]{6}$/i.test(value) ? value.toLowerCase() : o.fallback;
    };
    input.addEventListener('change', () => save(o, input.value, show));
    show();
    const r = row(body, o, input, false);
    const reset = doc.createElement('button');
    reset.type = 'button';
    reset.className = 'cp-btn';
    reset.textContent = 'Default';
    reset.setAttribute('aria-label', `${o.label}: default`);
    reset.addEventListener('click', () => save(o, undefined, show));
    r.insertBefore(reset, input.nextSibling);
    return input;
  }

  function heading(body, textContent) {
    const h = doc.createElement('h3');
    h.className = 'cp-heading';
    h.textContent = textContent;
    body.appendChild(h);
    return h;
  }

  const fields = { choice, toggle, number, text, lines, colour, heading };

  // ---------------------------------------------------------------------------------------
  // The window

  let panel = null; // {win, strip, body, current, leave}
  let lastTab = '';

  function build() {
    const win = doc.createElement('div');
    win.className = 'control-panel';
    win.setAttribute('role', 'dialog');
    win.setAttribute('aria-label', 'Control Panel');
    win.hidden = true;

    const bar = doc.createElement('div');
    bar.className = 'ftw-titlebar cp-titlebar';
    const title = doc.createElement('span');
    title.className = 'cp-title';
    title.textContent = 'Control Panel';
    const closeBtn = doc.createElement('button');
    closeBtn.type = 'button';
    closeBtn.className = 'cp-close';
    closeBtn.title = 'Close';
    closeBtn.setAttribute('aria-label', 'Close');
    closeBtn.textContent = '×';
    closeBtn.addEventListener('click', () => close());
    bar.append(title, closeBtn);

    const strip = doc.createElement('div');
    strip.className = 'cp-tabs';
    strip.setAttribute('role', 'tablist');
    strip.addEventListener('keydown', onStripKey);

    const body = doc.createElement('div');
    body.className = 'cp-body';
    body.id = 'cp-body';
    body.setAttribute('role', 'tabpanel');

    win.append(bar, strip, body);
    win.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      close();
    });
    (C.dom.container || doc.body).appendChild(win);
    return { win, strip, body, current: '', leave: null };
  }

  function renderTabs() {
    const strip = panel.strip;
    strip.textContent = '';
    tabOrder.forEach((id) => {
      const tab = doc.createElement('button');
      tab.type = 'button';
      tab.className = 'cp-tab';
      tab.id = `cp-tab-${id}`;
      tab.dataset.tab = id;
      tab.setAttribute('role', 'tab');
      tab.setAttribute('aria-controls', panel.body.id);
      const active = id === panel.current;
      tab.setAttribute('aria-selected', active ? 'true' : 'false');
      tab.tabIndex = active ? 0 : -1;
      if (active) tab.classList.add('cp-tab-active');
      tab.textContent = tabTable[id].label;
      tab.addEventListener('click', () => showTab(id));
      strip.appendChild(tab);
    });
  }

  function onStripKey(e) {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    const at = tabOrder.indexOf(panel.current);
    if (at < 0 || !tabOrder.length) return;
    e.preventDefault();
    const next = tabOrder[(at + (e.key === 'ArrowRight' ? 1 : tabOrder.length - 1)) % tabOrder.length];
    showTab(next);
    const el = doc.getElementById(`cp-tab-${next}`);
    if (el) el.focus();
  }

  function leaveTab() {
    const leave = panel.leave;
    panel.leave = null;
    if (typeof leave === 'function') {
      try { leave(); } catch (err) { console.error('Vantrel: leaving a Control Panel tab failed', err); }
    }
  }

  function showTab(id) {
    if (!panel || !tabTable[id]) return false;
    leaveTab();
    panel.current = id;
    lastTab = id;
    renderTabs();
    const body = panel.body;
    body.textContent = '';
    body.setAttribute('aria-labelledby', `cp-tab-${id}`);
    try {
      const leave = tabTable[id].build(body, api);
      if (typeof leave === 'function') panel.leave = leave;
    } catch (err) {
      console.error(`Vantrel: the Control Panel tab "${id}" failed`, err);
      const note = doc.createElement('p');
      note.className = 'cp-hint';
      note.textContent = 'This tab could not be shown.';
      body.appendChild(note);
    }
    return true;
  }

  function isOpen() {
    return Boolean(panel && !panel.win.hidden);
  }

  function open(tabId) {
    if (!panel) panel = build();
    const win = panel.win;
    const wasOpen = isOpen();
    win.hidden = false;
    if (!wasOpen) {
      C.wireFloatingToolWindow(win, {
        persistKey: PERSIST_KEY,
        occluderId: PERSIST_KEY,
        defaultW: 440,
        defaultH: 480,
        minW: 320,
        minH: 260,
      });
    }
    const pick = [tabId, panel.current, lastTab, tabOrder[0]].find((id) => id && tabTable[id]);
    if (pick && (pick !== panel.current || !wasOpen)) showTab(pick);
    return win;
  }

  function close() {
    if (!isOpen()) return false;
    leaveTab();
    panel.current = '';
    panel.body.textContent = '';
    panel.win.hidden = true;
    if (typeof panel.win._floatToolDispose === 'function') panel.win._floatToolDispose();
    return true;
  }

  const api = {
    registerTab,
    open,
    close,
    isOpen,
    showTab,
    tabIds: () => tabOrder.slice(),
    currentTab: () => (panel && isOpen() ? panel.current : ''),
    fields,
  };
  C.controlPanel = api;
  C.openControlPanel = (tabId) => open(tabId);

  C.registerAction('openControlPanel', {
    label: 'Control Panel...',
    run: () => { C.openControlPanel(); },
  });

  // ---------------------------------------------------------------------------------------
  // Our tabs

  registerTab('appearance', {
    label: 'Appearance',
    build(body) {
      choice(body, { key: 'appearance.windowTabs', label: 'Window title bars',
        options: [['theme', 'Tabs'], ['classic', 'Classic tabs'], ['off', 'Frames']] });
      toggle(body, { key: 'appearance.itemTabs', label: 'Tabs on boxes' });
      colour(body, { key: 'appearance.canvasBg', label: 'Canvas colour of new pages', fallback: '#2a2a2a' });
      colour(body, { key: 'appearance.accent', label: 'Pen colour of new pages', fallback: '#ffffff' });
    },
  });

  registerTab('images', {
    label: 'Images',
    build(body) {
      heading(body, 'Image tabs');
      choice(body, { key: 'images.tabVisibility', label: 'Show the tab',
        options: [['always', 'Always'], ['selected', 'While selected'], ['never', 'Never']] });
      toggle(body, { key: 'images.tabRename', label: 'Rename from the tab' });
      heading(body, 'Image stacks');
      choice(body, { key: 'images.stackColor', label: 'Colour of a new stack',
        options: [['random', 'Random'], ['accent', 'Accent'], ['1', 'Colour 1'], ['2', 'Colour 2'],
          ['3', 'Colour 3'], ['4', 'Colour 4'], ['5', 'Colour 5'], ['6', 'Colour 6']] });
      choice(body, { key: 'images.stackLayout', label: 'Layout of a new stack',
        options: [['front', 'Front'], ['fan', 'Fan'], ['row', 'Row'], ['column', 'Column']] });
      number(body, { key: 'images.fanOffset', label: 'Fan offset (px)', min: 0, max: 200 });
      number(body, { key: 'images.rowGap', label: 'Row gap (px)', min: 0, max: 200 });
      heading(body, 'Size and rotation');
      number(body, { key: 'images.dropMax', label: 'Largest dropped image (px)', min: 50, max: 4000 });
      number(body, { key: 'images.pasteMax', label: 'Largest pasted image (px)', min: 0, max: 4000,
        hint: '0 fits a pasted image into the window.' });
      toggle(body, { key: 'images.iconSwap', label: 'Show small images as file icons' });
      number(body, { key: 'images.iconSwapBelow', label: 'File icon below (px)', min: 24, max: 600 });
      number(body, { key: 'images.rotateStepDeg', label: 'Rotation step (degrees)', min: 1, max: 180 });
    },
  });

  registerTab('behavior', {
    label: 'Behavior',
    build(body) {
      text(body, { key: 'behavior.duetDisplayName', label: 'Duet display name',
        hint: 'The name others see; one line, at most 40 characters.' });
      toggle(body, { key: 'behavior.firstRunHelp', label: 'Offer help at start-up' });
    },
  });

  // The browser boxes take the new policy at their next navigation check.
  function pushWebPolicy(changed) {
    if (!changed) return;
    const policy = C.webPolicy;
    if (!policy || typeof policy.push !== 'function') return;
    try {
      const result = policy.push();
      if (result && typeof result.then === 'function') {
        result.then(null, (err) => console.error('Vantrel: pushing the web policy failed', err));
      }
    } catch (err) {
      console.error('Vantrel: pushing the web policy failed', err);
    }
  }

  registerTab('web', {
    label: 'Web',
    build(body) {
      toggle(body, { key: 'web.blocklistEnabled', label: 'Block the listed sites', after: pushWebPolicy });
      lines(body, { key: 'web.blocklist', label: 'Blocked sites', after: pushWebPolicy,
        hint: 'One host per line, for example example.com.' });
      choice(body, { key: 'web.searchEngine', label: 'Search engine', after: pushWebPolicy,
        options: [['duckduckgo', 'DuckDuckGo'], ['google', 'Google'], ['bing', 'Bing'],
          ['startpage', 'Startpage']] });
      text(body, { key: 'web.homeUrl', label: 'Home page', after: pushWebPolicy,
        placeholder: 'about:blank', hint: 'about:blank, or an address starting with http:// or https://' });
    },
  });
})(window.Vantrel, window);
