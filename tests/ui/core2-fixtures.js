'use strict';
// Set-up shared by the tests of the second half of the core: the booted page with a fake
// system clipboard on the bridge (synchronous, like the file service's), and layout for jsdom.

const { bootApp } = require('./core-fixtures.js');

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

module.exports = { withPage, fakeClipboard, layOut, plain };
