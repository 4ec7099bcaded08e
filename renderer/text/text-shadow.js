/*
 * The text wrapper shadow: one global, tunable drop shadow under every text box and snippet
 * (a box shadow on the wrapper). C.textShadow { isEnabled, setEnabled, getSettings,
 * setSettings, resetDefaults, apply, DEFAULTS, CLAMPS }; the setting is `text-shadow.json` at
 * the data-folder root, every field checked on reading. Applied as the body class
 * `text-shadow-on` and four custom properties; the stylesheet draws it on wrappers whose
 * `data-frame-type` is "text" or "snippet". Its controls (checkbox "Shadow", four sliders,
 * "Reset") join the frame picker of a text or snippet item (C.framePicker.open is wrapped)
 * and the Control Panel's Text tab (C._textShadow.buildControls).
 * Needs core.js, item-skins.js (C.framePicker); uses the bridge's file calls.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const FILE = 'text-shadow.json';
  const DEFAULTS = { x: 0, y: 2, blur: 4, opacity: 0.4 };
  const CLAMPS = { x: { min: -20, max: 20 }, y: { min: -20, max: 30 }, blur: { min: 0, max: 40 }, opacity: { min: 0, max: 1 } };
  const NUMBERS = ['x', 'y', 'blur', 'opacity'];
  const LABELS = { x: 'X', y: 'Y', blur: 'Blur', opacity: 'Opacity' };

  const copy = (o) => JSON.parse(JSON.stringify(o));
  const clampTo = (k, v) => Math.min(CLAMPS[k].max, Math.max(CLAMPS[k].min, v));

  const state = Object.assign({ enabled: false }, DEFAULTS);
  let loaded = null; // the load's promise, once started
  const listeners = [];

  // Fields of a parsed file over the defaults, each checked (pure).
  function readRecord(rec) {
    const out = Object.assign({ enabled: false }, DEFAULTS);
    if (!rec || typeof rec !== 'object') return out;
    if (typeof rec.enabled === 'boolean') out.enabled = rec.enabled;
    NUMBERS.forEach((k) => {
      if (typeof rec[k] === 'number' && Number.isFinite(rec[k])) out[k] = clampTo(k, rec[k]);
    });
    return out;
  }

  function filePath() {
    const root = C.state && C.state.vantrelPath;
    return root ? C.joinPath(root, FILE) : '';
  }

  function load() {
    if (loaded) return loaded;
    loaded = (async () => {
      const api = C.api;
      const path = filePath();
      if (!api || !path) {
        loaded = null; // the data folder is not known yet: try again later
        return;
      }
      try {
        if (await api.fileExists(path)) Object.assign(state, readRecord(JSON.parse(await api.readFile(path, 'utf8'))));
      } catch (err) {
        console.warn('text-shadow: failed to read', err);
      }
    })();
    return loaded;
  }

  function save() {
    const api = C.api;
    const path = filePath();
    if (!api || !path) return Promise.resolve(false);
    const rec = { version: 2, enabled: Boolean(state.enabled), x: state.x, y: state.y, blur: state.blur, opacity: state.opacity };
    return Promise.resolve()
      .then(() => api.writeFile(path, JSON.stringify(rec, null, 2), 'utf8'))
      .then(() => true, (err) => {
        console.warn('text-shadow: failed to write', err);
        return false;
      });
  }

  function applyNow() {
    const body = doc.body;
    if (!body) return;
    body.classList.toggle('text-shadow-on', Boolean(state.enabled));
    body.style.setProperty('--text-shadow-x', `${state.x}px`);
    body.style.setProperty('--text-shadow-y', `${state.y}px`);
    body.style.setProperty('--text-shadow-blur', `${state.blur}px`);
    body.style.setProperty('--text-shadow-opacity', String(state.opacity));
    listeners.slice().forEach((cb) => { try { cb(); } catch (err) { /* a closed control */ } });
  }

  function apply() {
    const p = load();
    applyNow();
    if (p) return p.then(applyNow);
    return Promise.resolve();
  }

  function setSettings(partial) {
    if (!partial || typeof partial !== 'object') return Promise.resolve(false);
    return Promise.resolve(load()).then(() => {
      if (typeof partial.enabled === 'boolean') state.enabled = partial.enabled;
      NUMBERS.forEach((k) => {
        const v = partial[k];
        if (typeof v === 'number' && Number.isFinite(v)) state[k] = clampTo(k, v);
      });
      applyNow();
      return save();
    });
  }

  C.textShadow = {
    isEnabled: () => Boolean(state.enabled),
    setEnabled: (value) => setSettings({ enabled: Boolean(value) }),
    getSettings: () => copy(state),
    setSettings,
    resetDefaults: () => setSettings(copy(DEFAULTS)),
    apply,
    get DEFAULTS() { return copy(DEFAULTS); },
    get CLAMPS() { return copy(CLAMPS); },
  };

  // ---------------------------------------------------------------------------------------
  // Controls

  function buildControls(host) {
    const box = doc.createElement('div');
    box.className = 'text-shadow-controls';
    const check = doc.createElement('input');
    check.type = 'checkbox';
    check.className = 'text-shadow-enabled';
    const label = doc.createElement('label');
    label.className = 'text-shadow-row';
    label.append(check, doc.createTextNode(' Shadow'));
    box.appendChild(label);
    check.addEventListener('change', () => C.textShadow.setEnabled(check.checked));
    const sliders = {};
    NUMBERS.forEach((k) => {
      const row = doc.createElement('label');
      row.className = 'text-shadow-row';
      const input = doc.createElement('input');
      input.type = 'range';
      input.className = `text-shadow-${k}`;
      input.min = String(CLAMPS[k].min);
      input.max = String(CLAMPS[k].max);
      input.step = k === 'opacity' ? '0.05' : '1';
      input.addEventListener('input', () => C.textShadow.setSettings({ [k]: Number(input.value) }));
      row.append(doc.createTextNode(`${LABELS[k]} `), input);
      box.appendChild(row);
      sliders[k] = input;
    });
    const reset = doc.createElement('button');
    reset.type = 'button';
    reset.className = 'text-shadow-reset';
    reset.textContent = 'Reset';
    reset.addEventListener('click', () => C.textShadow.resetDefaults());
    box.appendChild(reset);
    const show = () => {
      check.checked = Boolean(state.enabled);
      NUMBERS.forEach((k) => { if (doc.activeElement !== sliders[k]) sliders[k].value = String(state[k]); });
    };
    show();
    listeners.push(show);
    // Stops following the state once the controls leave the page.
    const unlisten = () => {
      if (box.isConnected) return;
      const at = listeners.indexOf(show);
      if (at >= 0) listeners.splice(at, 1);
    };
    listeners.push(unlisten);
    Promise.resolve(load()).then(show);
    host.appendChild(box);
    return box;
  }

  // The frame picker of a text box or snippet carries the shadow controls.
  if (C.framePicker && typeof C.framePicker.open === 'function') {
    const open = C.framePicker.open.bind(C.framePicker);
    C.framePicker.open = async function openWithShadow(options) {
      const root = await open(options);
      const item = options && options.item;
      if (root && item && (item.type === 'text' || item.type === 'snippet')) {
        const foot = root.querySelector('.skin-picker-foot') || root;
        const holder = doc.createElement('div');
        holder.className = 'skin-picker-shadow';
        foot.parentNode.insertBefore(holder, foot);
        buildControls(holder);
      }
      return root;
    };
  }

  C._textShadow = { readRecord, buildControls, FILE };

  // Applied once the data folder is known (the first page load), and at once for the body.
  C.wrap('loadPage', (previous) => function loadPage(...args) {
    const result = previous.apply(this, args);
    if (!loaded) apply();
    return result;
  });
  if (doc.body) applyNow();
  else doc.addEventListener('DOMContentLoaded', applyNow);
})(window.Vantrel, window);
