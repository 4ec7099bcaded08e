/*
 * Page sessions of the Python editor: C.pythonSession. While a local or Pyodide run is alive
 * the script sends one JSON message a line ({id, op, name, kind, text|append|spec|png|label})
 * and gets one reply a message through the bridge's pythonSessionWrite for that run. Items
 * are bound to the editor by name (its `_sessionBinds`): the first call for a name makes the
 * item to the right of the editor, later calls (in this run or a later one) update it where
 * it stands, and a deleted item is made again. `wait` answers with the next click of a
 * session button or change of a wired input; one undelivered event is kept, the newest.
 * Board runs get a read-only serial viewer instead.
 *
 * Everything from a script is data: texts go into the page as text, names become titles as
 * text, a picture's type comes from its own bytes and an SVG is only shown through an image
 * element. Over-long lines and over-large pictures are refused before any work.
 * Needs python-ide.js and button-item.js; uses C.createFinalizedTextBox, C.createChartsBox,
 * C.createPastedImage, C.images, C.imageSniff, C.connectItems, C.dataFlow and C.api at the
 * moment of use.
 */
(function (C, global) {
  'use strict';

  const MAX_LINE = 64 * 1024 * 1024;
  const MAX_IMAGE_BYTES = 32 * 1024 * 1024;
  const GAP = 40;
  const STACK_GAP = 16;
  const SIZES = { text: [300, 160], chart: [480, 0], image: [360, 240], button: [140, 40], serial: [300, 160] };
  const KINDS = ['text', 'chart', 'image', 'button', 'serial'];
  const CHART_WORDS = ['chart', 'plot', 'figure'];

  // editor -> {waiting, waitId, queued}
  const states = new WeakMap();
  const stateOf = (editor) => {
    let s = states.get(editor);
    if (!s) {
      s = { waiting: false, waitId: null, queued: null };
      states.set(editor, s);
    }
    return s;
  };

  const str = (v) => (v === undefined || v === null ? '' : String(v));

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function planAction(binds, message, exists) {
    const m = message || {};
    if (m.op === 'wait') return { op: 'wait' };
    if (m.op === 'read') return { op: 'read', name: str(m.name) };
    const name = str(m.name);
    const bind = (Array.isArray(binds) ? binds : []).find((b) => b && b.name === name) || null;
    const kind = (typeof m.kind === 'string' && m.kind) || (bind && bind.kind) || 'text';
    if (bind && typeof exists === 'function' && exists(bind.id)) return { op: 'update', name, kind, id: bind.id };
    return { op: 'create', name, kind, replaced: Boolean(bind) };
  }

  function figureName(binds, slot) {
    const n = Math.max(0, Math.trunc(Number(slot)) || 0);
    const charts = (Array.isArray(binds) ? binds : []).filter((b) => b && b.kind === 'chart');
    if (charts[n]) return charts[n].name;
    return n === 0 ? 'plot' : `plot${n + 1}`;
  }

  function dropAction(target) {
    const type = target && typeof target === 'object' ? target.type : target;
    return type === 'python-ide' ? 'wire' : 'stack';
  }

  function wireName(item) {
    if (!item) return 'input';
    const title = typeof item.title === 'string' ? item.title.trim() : '';
    return title || (typeof item.type === 'string' && item.type) || 'input';
  }

  function replyFor(message, action, value) {
    const id = message ? message.id : undefined;
    if (action && action.op === 'wait') return null;
    if (action && action.op === 'read') return { id, op: 'value', value: str(value) };
    return { id, op: 'ack' };
  }

  // The picture's type from its first bytes (given as Base64).
  function sniffMime(b64) {
    let head = '';
    try {
      head = global.atob(String(b64).replace(/\s+/g, '').slice(0, 24));
    } catch (err) {
      return 'image/png';
    }
    const code = (i) => head.charCodeAt(i);
    if (head.startsWith('\x89PNG')) return 'image/png';
    if (code(0) === 0xff && code(1) === 0xd8) return 'image/jpeg';
    if (head.startsWith('GIF8')) return 'image/gif';
    const lead = head.replace(/^\uFEFF|^\xEF\xBB\xBF/, '').trimStart();
    if (lead.startsWith('<svg') || lead.startsWith('<?xml')) return 'image/svg+xml';
    return 'image/png';
  }

  // Decoded size of Base64 text, without decoding it.
  function base64Bytes(b64) {
    const s = String(b64).replace(/\s+/g, '');
    const pad = s.endsWith('==') ? 2 : s.endsWith('=') ? 1 : 0;
    return Math.max(0, Math.floor((s.length * 3) / 4) - pad);
  }

  // The event for a change of the editor's wired inputs.
  function changeEvent(values) {
    const named = {};
    const names = [];
    (Array.isArray(values) ? values : []).forEach((v) => {
      if (!v || typeof v.name !== 'string' || v.name === '') return;
      if (names.indexOf(v.name) < 0) names.push(v.name);
      named[v.name] = v.value === null || v.value === undefined ? '' : v.value;
    });
    return { kind: 'change', name: names[0] || '', value: names.length === 1 ? named[names[0]] : named };
  }

  const escapeHtml = (text) => str(text).replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  }[c]));

  // ---------------------------------------------------------------------------------------
  // Page side

  const find = (id) => (typeof C.findItemById === 'function' ? C.findItemById(id) : null);
  const exists = (id) => {
    const item = find(id);
    return Boolean(item && item.el && item.el.isConnected);
  };
  const markDirty = () => { if (typeof C.markDirty === 'function') C.markDirty(); };
  const isBoard = (editor) => editor && editor._backendId === 'circuitpython-board';
  const runIdOf = (editor) => (editor && editor._runHandle && editor._runHandle.id) || null;

  function send(editor, reply) {
    const runId = runIdOf(editor);
    const api = C.api;
    if (!runId || !reply || !api || typeof api.pythonSessionWrite !== 'function') return;
    try {
      Promise.resolve(api.pythonSessionWrite(runId, JSON.stringify(reply))).catch(() => {});
    } catch (err) {
      console.error('[python-session] reply failed', err);
    }
  }

  // Runs fn with the page's history closed: a session's own chart and image items and its
  // live writes leave no records.
  const withoutHistory = (fn) => C.withoutHistory(fn);

  function placeFor(editor, kind) {
    const size = SIZES[kind] || SIZES.text;
    const h = kind === 'chart' ? ((C.charts && C.charts.DEFAULT_H) || 320) : size[1];
    const n = (editor._sessionBinds || []).length;
    return { x: editor.x + (Number(editor.w) || 560) + GAP, y: editor.y + n * (h + STACK_GAP), w: size[0], h };
  }

  function setTitle(item, name) {
    item.title = str(name);
    if (C.windowTabs && typeof C.windowTabs.refreshItemTab === 'function') C.windowTabs.refreshItemTab(item);
  }

  function textItem(editor, name, text, place, readOnly) {
    if (typeof C.createFinalizedTextBox !== 'function') return null;
    const item = C.createFinalizedTextBox(place.x, place.y, place.w, place.h, escapeHtml(text), '#ffffff');
    if (!item) return null;
    if (item.textEl) {
      item.textEl.style.whiteSpace = 'pre-wrap';
      item.textEl.textContent = str(text);
    }
    if (readOnly) item.sessionReadOnly = true;
    setTitle(item, name);
    fitScroll(item);
    if (typeof C.pushUndo === 'function' && typeof C.snapshotItem === 'function' && !(C.state && C.state.isUndoRedoing)) {
      C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    }
    return item;
  }

  function fitScroll(item) {
    const t = item && item.textEl;
    if (!t) return;
    const boxes = C.textBoxes;
    if (boxes && typeof boxes.updateScrollable === 'function') boxes.updateScrollable(t);
    else t.classList.toggle('scrollable', t.scrollHeight - t.clientHeight > 2);
  }

  function imageData(png) {
    const b64 = String(png === undefined || png === null ? '' : png).replace(/\s+/g, '');
    if (base64Bytes(b64) > MAX_IMAGE_BYTES) throw new Error('image too large');
    const mime = sniffMime(b64);
    let w = SIZES.image[0];
    let h = SIZES.image[1];
    const sniff = C.imageSniff;
    if (sniff && typeof sniff.sniff === 'function' && mime !== 'image/svg+xml') {
      try {
        const head = global.atob(b64.slice(0, 4096 - (4096 % 4)));
        const bytes = new Uint8Array(head.length);
        for (let i = 0; i < head.length; i += 1) bytes[i] = head.charCodeAt(i);
        const got = sniff.sniff(bytes);
        if (got && got.w > 0 && got.h > 0) { w = got.w; h = got.h; }
      } catch (err) { /* the box size stands in */ }
    }
    return { url: `data:${mime};base64,${b64}`, w, h };
  }

  function createItem(editor, name, kind, message) {
    const place = placeFor(editor, kind);
    if (kind === 'chart') {
      if (typeof C.createChartsBox !== 'function') return null;
      const chart = withoutHistory(() => C.createChartsBox(place.x, place.y, place.w, place.h, { sourceDriven: true, title: name }));
      if (chart) setTitle(chart, name);
      return chart;
    }
    if (kind === 'image') {
      if (typeof C.createPastedImage !== 'function' || message.png === undefined) return null;
      const pic = imageData(message.png);
      const item = withoutHistory(() => C.createPastedImage(pic.url, pic.w, pic.h, place.x, place.y, place.w, place.h));
      if (item) setTitle(item, name);
      return item;
    }
    if (kind === 'button') {
      if (typeof C.createButtonItem !== 'function') return null;
      const label = str(message.label) || name || 'Go';
      const item = C.createButtonItem(place.x, place.y, place.w, place.h, { label, title: label });
      if (item) {
        item._sessionIdeId = editor.id;
        item._sessionName = name;
      }
      return item;
    }
    if (kind === 'serial') return textItem(editor, 'Serial', '', place, true);
    return textItem(editor, name, str(message.text), place, false);
  }

  function bind(editor, name, kind, id) {
    const binds = editor._sessionBinds || (editor._sessionBinds = []);
    const old = binds.find((b) => b.name === name);
    if (old) {
      old.kind = kind;
      old.id = id;
    } else binds.push({ name, kind, id });
    markDirty();
  }

  // The message's fields onto the item; texts stay text.
  function apply(item, kind, message, created) {
    if (kind === 'text' || kind === 'serial') {
      const t = item.textEl;
      if (!t) return;
      if (message.append !== undefined && message.append !== null) t.appendChild(global.document.createTextNode(str(message.append)));
      else if (message.text !== undefined && message.text !== null && !created) t.textContent = str(message.text);
      fitScroll(item);
      markDirty();
    } else if (kind === 'chart') {
      if (message.spec !== undefined && message.spec !== null && typeof item.setSessionPayload === 'function') {
        const spec = typeof message.spec === 'object' ? JSON.stringify(message.spec) : str(message.spec);
        withoutHistory(() => item.setSessionPayload(spec));
      }
    } else if (kind === 'image') {
      if (created || message.png === undefined || message.png === null) return;
      const pic = imageData(message.png);
      if (C.images && typeof C.images.replaceImageData === 'function') {
        withoutHistory(() => C.images.replaceImageData(item, pic.url, pic.w, pic.h));
      }
      markDirty();
    } else if (kind === 'button') {
      if (message.label !== undefined && message.label !== null && typeof C.setButtonLabel === 'function') {
        C.setButtonLabel(item, str(message.label));
      }
    }
  }

  function readValue(editor, name) {
    const values = C.dataFlow && typeof C.dataFlow.getInboundValues === 'function'
      ? C.dataFlow.getInboundValues(editor.id) : [];
    for (let i = values.length - 1; i >= 0; i -= 1) {
      if (values[i].name === name) return values[i].value === null || values[i].value === undefined ? '' : values[i].value;
    }
    return '';
  }

  function onLine(editor, line) {
    if (!editor || isBoard(editor) || !runIdOf(editor)) return;
    if (typeof line !== 'string' || line.length > MAX_LINE) return;
    let message;
    try { message = JSON.parse(line); } catch (err) { return; }
    if (!message || typeof message !== 'object' || Array.isArray(message)) return;
    const action = planAction(editor._sessionBinds, message, exists);
    const state = stateOf(editor);
    if (action.op === 'wait') {
      if (state.queued) {
        const ev = state.queued;
        state.queued = null;
        send(editor, { id: message.id, op: 'event', kind: ev.kind, name: ev.name || '', value: ev.value });
      } else {
        state.waiting = true;
        state.waitId = message.id;
      }
      return;
    }
    if (action.op === 'read') {
      send(editor, replyFor(message, action, readValue(editor, action.name)));
      return;
    }
    try {
      const kind = KINDS.indexOf(action.kind) >= 0 ? action.kind : 'text';
      let item = action.op === 'update' ? find(action.id) : null;
      let created = false;
      if (item && kind === 'button') {
        item._sessionIdeId = editor.id;
        item._sessionName = action.name;
      }
      if (!item) {
        item = createItem(editor, action.name, kind, message);
        created = true;
        if (item) bind(editor, action.name, kind, item.id);
      }
      if (item) apply(item, kind, message, created);
      send(editor, replyFor(message, action));
    } catch (err) {
      send(editor, { id: message.id, op: 'ack', error: err && err.message ? err.message : String(err) });
    }
  }

  function deliver(editor, event) {
    if (!runIdOf(editor)) return;
    const state = stateOf(editor);
    if (state.waiting) {
      const id = state.waitId;
      state.waiting = false;
      state.waitId = null;
      send(editor, { id, op: 'event', kind: event.kind, name: event.name || '', value: event.value });
    } else {
      state.queued = event;
    }
  }

  function onUpstreamChanged(editor) {
    const values = C.dataFlow && typeof C.dataFlow.getInboundValues === 'function'
      ? C.dataFlow.getInboundValues(editor.id) : [];
    deliver(editor, changeEvent(values));
  }

  function onButton(button) {
    const editor = button && button._sessionIdeId ? find(button._sessionIdeId) : null;
    if (!editor || !editor._running) return;
    const name = button._sessionName || (typeof button.title === 'string' && button.title) || 'button';
    deliver(editor, { kind: 'click', name, value: button._clicks });
  }

  function applyFigure(editor, slot, text) {
    if (!editor || isBoard(editor)) return false;
    const n = Math.max(0, Math.trunc(Number(slot)) || 0);
    const name = figureName(editor._sessionBinds, n);
    const word = (w) => (n === 0 ? w : `${w}${n + 1}`);
    const bound = (editor._sessionBinds || []).find((b) => b.name === name) || null;
    const wires = typeof C.getConnectionsFromItem === 'function' ? C.getConnectionsFromItem(editor.id) : [];
    const wired = wires.find((v) => v.targetItem && v.targetItem.type === 'charts'
      && CHART_WORDS.map(word).indexOf(str(v.conn.name).trim().toLowerCase()) >= 0);
    if (wired && (!bound || bound.id === wired.targetItem.id)) {
      if (!bound) bind(editor, name, 'chart', wired.targetItem.id);
      return true;
    }
    let chart = bound && exists(bound.id) ? find(bound.id) : null;
    if (!chart) {
      chart = createItem(editor, name, 'chart', {});
      if (chart) bind(editor, name, 'chart', chart.id);
    }
    if (!chart) return false;
    if (typeof chart.setSessionPayload === 'function') withoutHistory(() => chart.setSessionPayload(text));
    return true;
  }

  function prepareSerial(editor) {
    const binds = editor._sessionBinds || (editor._sessionBinds = []);
    const b = binds.find((x) => x.kind === 'serial');
    let item = b && exists(b.id) ? find(b.id) : null;
    if (!item) {
      item = createItem(editor, 'Serial', 'serial', {});
      if (!item) return null;
      bind(editor, 'serial', 'serial', item.id);
    }
    if (item.textEl) item.textEl.textContent = '';
    return item;
  }

  function appendSerial(editor, text) {
    if (!text) return;
    const b = (editor._sessionBinds || []).find((x) => x.kind === 'serial');
    const item = b && exists(b.id) ? find(b.id) : null;
    if (item) apply(item, 'serial', { append: text }, false);
  }

  function wireDropped(editor, dropped) {
    if (!editor || !dropped) return false;
    const name = wireName(dropped);
    const existing = typeof C.getConnectionsToItem === 'function' ? C.getConnectionsToItem(editor.id) : [];
    if (existing.some((v) => v.sourceItem && v.sourceItem.id === dropped.id && v.conn.name === name)) return true;
    const opts = { name, showName: true };
    if (typeof C.connectItems === 'function') C.connectItems(dropped.id, editor.id, opts);
    else if (typeof C.addConnection === 'function') C.addConnection(dropped.id, editor.id, null, opts);
    if (typeof C.showToast === 'function') C.showToast(`Wired ${name} into the Python IDE`, { type: 'info' });
    return true;
  }

  function detach(editor) {
    if (editor) states.delete(editor);
  }

  C.pythonSession = {
    planAction,
    figureName,
    dropAction,
    wireName,
    replyFor,
    onLine,
    applyFigure,
    prepareSerial,
    appendSerial,
    onUpstreamChanged,
    onButton,
    wireDropped,
    detach,
    deliver,
  };
  C._pythonSession = { sniffMime, base64Bytes, changeEvent, escapeHtml, MAX_LINE, MAX_IMAGE_BYTES, states };
})(window.Vantrel, window);
