'use strict';
// What the tray's windows send back to the main page: a new page, a quick note (always text,
// never markup) at the next paste position, a recording at the centre of the visible page.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

async function boot() {
  const listeners = {};
  const app = await loadApp({
    api: { onTrayNewPage: (cb) => { listeners.newPage = cb; } },
  });
  if (app.C.booting) await app.C.booting;
  return { app, C: app.C, doc: app.document, listeners };
}

test('note text becomes escaped markup with line breaks', async () => {
  const { app, C } = await boot();
  try {
    const table = [
      ['a < b', 'a &lt; b'],
      ['x & y > z', 'x &amp; y &gt; z'],
      ['<b>one</b>\ntwo\r\nthree', '&lt;b&gt;one&lt;/b&gt;<br>two<br>three'],
      ['&lt;', '&amp;lt;'],
    ];
    for (const [text, html] of table) assert.equal(C.trayListeners.noteToHtml(text), html, text);
  } finally {
    app.close();
  }
});

test('a note becomes a text box showing its text; an empty one is not placed', async () => {
  const { app, C, doc } = await boot();
  try {
    const before = C.state.selectableItems.length;
    assert.equal(await C.childResults.deliver({ kind: 'note', text: '   ' }), true);
    assert.equal(C.state.selectableItems.length, before);
    C.state.isDirty = false;
    assert.equal(await C.childResults.deliver({ kind: 'note', text: 'a < b\n<i>x</i>' }), true);
    assert.equal(C.state.selectableItems.length, before + 1);
    const box = C.state.selectableItems.at(-1).el;
    assert.equal(box.querySelector('i'), null, 'markup in a note stays text');
    assert.match(box.textContent, /a < b/);
    assert.match(box.textContent, /<i>x<\/i>/);
    assert.equal(C.state.isDirty, true);
    assert.equal(doc.querySelectorAll('#toast-stack .toast').length, 0);
  } finally {
    app.close();
  }
});

test('a recording lands at the centre of the visible page; without audio items it is kept', async () => {
  const { app, C } = await boot();
  try {
    delete C.createAudioNote; // as without the audio notes module
    assert.equal(await C.childResults.deliver({ kind: 'audio', audioDataUrl: 'data:audio/webm;base64,AA', durationSec: 2 }), false,
      'no audio items: the keeper has it');
    const made = [];
    C.createAudioNote = (...args) => { made.push(args); return {}; };
    const scroll = C.dom.canvasScroll;
    Object.defineProperty(scroll, 'clientWidth', { value: 801 });
    Object.defineProperty(scroll, 'clientHeight', { value: 600 });
    scroll.scrollLeft = 0;
    scroll.scrollTop = 0;
    C.state.zoom = 2;
    await C.childResults.deliver({ kind: 'audio', audioDataUrl: '', durationSec: 1 });
    assert.equal(made.length, 0);
    C.state.isDirty = false;
    await C.childResults.deliver({ kind: 'audio', audioDataUrl: 'data:audio/webm;base64,AA', durationSec: 1.5 });
    assert.deepEqual(made, [['data:audio/webm;base64,AA', 1.5, 200, 150]]);
    assert.deepEqual({ ...C.trayListeners.visibleCentre({ scrollLeft: 100, scrollTop: 40, clientWidth: 801, clientHeight: 600 }, 2) },
      { x: 250, y: 170 });
    assert.equal(C.state.isDirty, true);
  } finally {
    app.close();
  }
});

test('a recording that comes before the audio area loads it and is placed, not kept', async () => {
  const app = await loadApp({ areas: 'lazy', api: { onTrayNewPage: () => {} } });
  const { C } = app;
  try {
    if (C.booting) await C.booting;
    assert.equal(C.areas.isLoaded('audio'), false);
    assert.equal(typeof C.createAudioNote, 'undefined');
    const before = C.state.selectableItems.length;
    assert.equal(await C.childResults.deliver({ kind: 'audio', audioDataUrl: 'data:audio/webm;base64,AA', durationSec: 2 }), true);
    assert.equal(C.areas.isLoaded('audio'), true);
    assert.equal(C.state.selectableItems.length, before + 1);
    assert.equal(C.state.selectableItems.at(-1).type, 'audio');
  } finally {
    app.close();
  }
});

test('the tray\'s New Page runs the newPage action', async () => {
  const { app, C, listeners } = await boot();
  try {
    const actions = [];
    C.handleMenuAction = (id) => actions.push(id);
    listeners.newPage();
    assert.deepEqual(actions, ['newPage']);
  } finally {
    app.close();
  }
});
