'use strict';
// Shared set-up of the page's UI tests: the page booted over the fake bridge, a test item
// type "note" (text kept in the entry, an optional side file), pointer helpers, and the booted
// page with a fake system clipboard on the bridge (synchronous, like the file service's).

const fs = require('node:fs');
const path = require('node:path');
const { loadApp } = require('./harness.js');

// The note type: `text` in the entry; with `file`, its body lives in a side file.
function registerNote(C, window) {
  const created = [];
  C.registerItemType('note', {
    serialize(item, base, assets) {
      base.text = item.text;
      if (item.file) {
        base.file = item.file;
        assets.push({ filename: item.file, data: item.body || '', encoding: 'utf8' });
      }
    },
    deserialize(entry, pageDir) {
      let body;
      if (entry.file) body = require('node:fs').readFileSync(path.join(pageDir, entry.file), 'utf8');
      return makeNote(C, window, entry, body);
    },
    cleanup(item) { item.cleaned = true; },
  });
  return created;
}

function makeNote(C, window, entry, body) {
  const el = C.createSelectableWrapper(entry.x, entry.y, entry.w, entry.h);
  const text = window.document.createElement('div');
  text.className = 'note-text';
  text.textContent = entry.text || '';
  el.appendChild(text);
  C.dom.fileLayer.appendChild(el);
  const extra = { text: entry.text || '' };
  if (entry.file) {
    extra.file = entry.file;
    extra.body = body;
  }
  return C.registerSelectable(el, 'note', extra, entry.id);
}

// A note made by the user: created and recorded as one `create` step.
function addNote(app, x, y, w, h, text) {
  const { C, window } = app;
  const item = makeNote(C, window, { x, y, w, h, text: text || '' });
  C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
  C.markDirty();
  return item;
}

async function bootApp(options = {}) {
  const app = loadApp({
    ...options,
    beforeScripts(window) {
      if (options.seed) options.seed(window.__VANTREL_BASE_PATH__);
      if (options.beforeScripts) options.beforeScripts(window);
    },
  });
  registerNote(app.C, app.window);
  await app.C.booting;
  app.pageFile = (n = 1, root = app.dataDir) => path.join(root, `page_${n}`, 'page.json');
  app.readPage = (n = 1, root = app.dataDir) => JSON.parse(fs.readFileSync(app.pageFile(n, root), 'utf8'));
  return app;
}

function pointer(window, target, type, x, y, extra = {}) {
  const ev = new window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, ...extra });
  target.dispatchEvent(ev);
  return ev;
}

// A press on target at (x1, y1), moves to (x2, y2) in steps, release there.
function drag(window, target, x1, y1, x2, y2, extra = {}) {
  pointer(window, target, 'pointerdown', x1, y1, extra);
  for (let i = 1; i <= 4; i += 1) {
    pointer(window, window.document, 'pointermove', x1 + ((x2 - x1) * i) / 4, y1 + ((y2 - y1) * i) / 4, extra);
  }
  pointer(window, window.document, 'pointerup', x2, y2, extra);
}

function key(window, k, extra = {}) {
  const ev = new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra });
  window.document.body.dispatchEvent(ev);
  return ev;
}

const geometry = (item) => ({ x: item.x, y: item.y, w: item.w, h: item.h });
const ids = (C) => Array.from(C.state.selectableItems, (it) => it.id);
const texts = (C) => Array.from(C.state.selectableItems, (it) => it.text);

// The host's clipboard as the bridge shows it: one transaction per write, a rising sequence.
function fakeClipboard() {
  const board = { text: '', html: '', vantrel: '', hasImage: false, files: [], seq: 1, writes: [] };
  return {
    board,
    api: {
      clipboardWrite(payload) {
        board.writes.push(payload);
        board.text = payload.text || '';
        board.html = payload.html || '';
        board.vantrel = payload.vantrel || '';
        board.hasImage = Boolean(payload.png);
        board.files = [];
        board.seq += 1;
        return board.seq;
      },
      clipboardRead() {
        return { text: board.text, html: board.html, vantrel: board.vantrel, hasImage: board.hasImage, files: board.files.slice(), seq: board.seq };
      },
      clipboardSeq: () => board.seq,
    },
  };
}

async function withPage(fn, options = {}) {
  const clip = fakeClipboard();
  const app = await bootApp({ ...options, api: { ...clip.api, ...(options.api || {}) } });
  app.clip = clip.board;
  try {
    await fn(app);
  } finally {
    app.window.clearInterval(app.C.state.autosaveTimer);
    app.close();
  }
}

// jsdom has no layout: each wrapper's rectangle is the one its style says (zoom 1, no scroll).
function layOut(app) {
  for (const item of app.C.state.selectableItems) {
    item.el.getBoundingClientRect = () => ({ left: item.x, top: item.y, right: item.x + item.w, bottom: item.y + item.h, width: item.w, height: item.h });
  }
}

const plain = (v) => JSON.parse(JSON.stringify(v));

// A storage of our own: the test page has no origin of its own.
const withStorage = {
  beforeScripts(window) {
    const data = new Map();
    const store = {
      getItem: (k) => (data.has(k) ? data.get(k) : null),
      setItem: (k, v) => { data.set(k, String(v)); },
      removeItem: (k) => { data.delete(k); },
    };
    Object.defineProperty(window, 'localStorage', { configurable: true, get: () => store });
  },
};

module.exports = {
  bootApp, addNote, makeNote, pointer, drag, key, geometry, ids, texts, withPage, fakeClipboard, layOut, plain, withStorage,
};
