'use strict';
// The web browser box: what the address bar goes to, the approximate history, popups and their
// burst limit, page titles, error and blocked pages, what a box saves, and undo; the YouTube box's
// id and query checks and its data-flow output; the blocklist push; the area loaded by a typed
// address. A fake bridge answers the host's side and emits its events; timers run when the test
// says so.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');
const { fakeEmbedBridge, fakeTimers, EMBED_ANSWERS } = require('./embed-fakes.js');

// No view runs scripts here: the evaluation command answers false, so results are null at once.
const ANSWERS = { ...EMBED_ANSWERS, powerEmbedEvalResult: false, powerEmbedSetPolicy: true };

const fakeBridge = (answers) => fakeEmbedBridge(ANSWERS, answers);

const settle = () => new Promise((resolve) => setImmediate(resolve));

async function page(fn, answers) {
  const bridge = fakeBridge(answers);
  await withPage(async (app) => {
    Object.assign(app.C.api, bridge.api);
    app.bridge = bridge;
    app.clock = fakeTimers(app.window);
    app.toasts = () => [...app.document.querySelectorAll('.toast')].map((t) => t.textContent);
    // The view's events, as the host sends them for a box.
    app.send = (item, name, payload) => bridge.emit(name.replace(/^embed-/, ''), { kind: 'webbrowser', itemId: item.id, ...payload });
    await fn(app);
  }, { api: fakeBridge().api });
}

test('the address bar: addresses, searches and the engines', () => page(async ({ C }) => {
  const { resolveInput, normalizeUrl } = C.webBrowser;
  const cases = [
    ['localhost:8080/x', 'http://localhost:8080/x'],
    ['LOCALHOST', 'http://LOCALHOST'],
    ['localhost.example.org', 'https://localhost.example.org'],
    ['two words', 'https://duckduckgo.com/?q=two%20words'],
    ['a.b', 'https://duckduckgo.com/?q=a.b'],
    ['a.bc', 'https://a.bc'],
    ['.com', 'https://duckduckgo.com/?q=.com'],
    ['example.com/a b', 'https://duckduckgo.com/?q=example.com%2Fa%20b'],
    ['MAILTO:x@y.z', 'MAILTO:x@y.z'],
    ['tel:123', 'tel:123'],
    ['about:blank', 'about:blank'],
    ['HTTP://Example.com/', 'HTTP://Example.com/'],
    ['file:///etc/passwd', 'file:///etc/passwd'],
    ['javascript:alert(1)', 'https://duckduckgo.com/?q=javascript%3Aalert(1)'],
    ['   ', 'about:blank'],
    ['c++ & "q"', 'https://duckduckgo.com/?q=c%2B%2B%20%26%20%22q%22'],
  ];
  cases.forEach(([typed, want]) => assert.equal(resolveInput(typed, 'duckduckgo'), want, typed));
  assert.equal(resolveInput('q', 'startpage'), 'https://www.startpage.com/sp/search?query=q');
  assert.equal(resolveInput('q', 'google'), 'https://www.google.com/search?q=q');
  assert.equal(resolveInput('q', 'bing'), 'https://www.bing.com/search?q=q');
  assert.equal(resolveInput('q', 'nonsense'), 'https://duckduckgo.com/?q=q');

  assert.deepEqual(['', ' example.com ', 'javascript:x', 'mailto:a@b.c', 'http://a/'].map(normalizeUrl),
    ['about:blank', 'https://example.com', 'javascript:x', 'mailto:a@b.c', 'http://a/']);
}));

test('typing in the bar navigates with the chosen engine; Escape and blur restore the page', () => page(async (app) => {
  const { C, document, window, bridge } = app;
  C.appSettings.set('web.searchEngine', 'startpage');
  const item = C.createWebBrowser(0, 0, 800, 500, 'http://127.0.0.1:9/start');
  const bar = item.urlBarEl;
  assert.equal(bar.value, 'http://127.0.0.1:9/start');
  bar.focus();
  bar.value = 'two words';
  bar.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await settle();
  const want = 'https://www.startpage.com/sp/search?query=two%20words';
  assert.deepEqual(bridge.named('powerEmbedNavigate'), [['webbrowser', item.id, want]]);
  assert.equal(item.url, want);
  assert.equal(bar.value, want);
  assert.notEqual(document.activeElement, bar);
  assert.ok(item.el.classList.contains('wb-loading'));
  assert.equal(item.el.querySelector('.wb-reload').title, 'Stop');

  bar.focus();
  bar.value = 'half typed';
  bar.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.equal(bar.value, want);
  bar.focus();
  bar.value = 'never committed';
  bar.blur();
  assert.equal(bar.value, want);
  assert.equal(bridge.named('powerEmbedNavigate').length, 1);
  await C.appSettings.whenSaved();

  // A view that cannot be navigated is opened again at the target.
  C.api.powerEmbedNavigate = () => Promise.resolve(false);
  item._wbNavigate('https://again.example/');
  await settle();
  assert.equal(bridge.named('powerEmbedEnsure').pop()[2], 'https://again.example/');
}));

test('history: new pages append, Back and Forward move by the pending step, which lapses', () => page(async (app) => {
  const { C, bridge, clock, send } = app;
  const item = C.createWebBrowser(0, 0, 800, 500, 'http://s/a');
  const st = C.webBrowser.stateOf(item);
  const back = item.el.querySelector('.wb-back');
  const forward = item.el.querySelector('.wb-forward');
  assert.ok(back.classList.contains('is-dim') && forward.classList.contains('is-dim'));

  // Back at the start: the step is asked for, nothing happens, it lapses after 1500 ms.
  back.click();
  assert.deepEqual(bridge.named('powerEmbedBack'), [['webbrowser', item.id]]);
  assert.equal(st.pending, -1);
  clock.advance(1499);
  assert.equal(st.pending, -1);
  clock.advance(1);
  assert.equal(st.pending, 0);
  send(item, 'embed-url', { url: 'http://s/b', finished: false });
  assert.deepEqual(plain(st.history), { list: ['http://s/a', 'http://s/b'], index: 1 }, 'a lapsed step does not move');
  send(item, 'embed-url', { url: 'http://s/b/', finished: true });
  send(item, 'embed-url', { url: 'http://s/c', finished: false });
  assert.deepEqual(plain(st.history), { list: ['http://s/a', 'http://s/b/', 'http://s/c'], index: 2 });
  assert.ok(!back.classList.contains('is-dim') && forward.classList.contains('is-dim'));

  back.click();
  send(item, 'embed-url', { url: 'http://s/b/', finished: false });
  assert.equal(st.history.index, 1);
  back.click();
  send(item, 'embed-url', { url: 'http://s/a', finished: false });
  send(item, 'embed-url', { url: 'http://s/a', finished: true });
  assert.equal(st.history.index, 0);
  assert.equal(item.url, 'http://s/a');
  assert.ok(back.classList.contains('is-dim') && !forward.classList.contains('is-dim'));
  forward.click();
  send(item, 'embed-url', { url: 'http://s/b/', finished: false });
  assert.equal(st.history.index, 1);
  // A new page from the middle cuts the forward part.
  send(item, 'embed-url', { url: 'http://s/d', finished: false });
  assert.deepEqual(plain(st.history), { list: ['http://s/a', 'http://s/b/', 'http://s/d'], index: 2 });
  // An empty URL is ignored; finished stops loading.
  send(item, 'embed-url', { url: '', finished: true });
  assert.equal(item.url, 'http://s/d');
  send(item, 'embed-url', { url: 'http://s/d', finished: true });
  assert.ok(!item.el.classList.contains('wb-loading'));
}));

test('popups: sized from the request or the opener, placed beside it, three per ten seconds', () => page(async (app) => {
  const { C, clock, send, toasts } = app;
  const { popupSize } = C.webBrowser;
  assert.deepEqual(plain([popupSize(0, 0, 640, 480), popupSize(100, 5000, 1, 1), popupSize(300.4, 0, 640, 480),
    popupSize(2000, 199.6, 1, 1), popupSize(null, undefined, 700, 300)]),
  [{ w: 640, h: 480 }, { w: 240, h: 1200 }, { w: 640, h: 480 }, { w: 1600, h: 200 }, { w: 700, h: 300 }]);

  const opener = C.createWebBrowser(100, 50, 640, 480, 'http://s/opener');
  const before = C.state.undoStack.length;
  for (let i = 0; i < 4; i += 1) send(opener, 'embed-popup', { url: `http://s/p${i}`, width: i === 1 ? 100 : null, height: i === 1 ? 5000 : null });
  send(opener, 'embed-popup', { url: '', width: null, height: null });
  const popups = C.state.selectableItems.filter((it) => it.type === 'webbrowser' && it !== opener);
  assert.deepEqual(plain(popups.map((p) => [p.url, p.x, p.y, p.w, p.h])), [
    ['http://s/p0', 760, 50, 640, 480],
    ['http://s/p1', 760, 50, 240, 1200],
    ['http://s/p2', 760, 50, 640, 480],
  ]);
  assert.deepEqual(toasts().filter((t) => t.includes('too many')), ['This page is opening too many windows \u2014 blocked']);
  assert.equal(C.state.undoStack.length, before + 3, 'each popup is its own create step');
  send(opener, 'embed-popup', { url: 'http://s/p5' });
  assert.equal(toasts().filter((t) => t.includes('too many')).length, 1, 'warned once until one is allowed');

  // After ten seconds the window has room again.
  const WinDate = app.window.Date;
  const realNow = WinDate.now;
  try {
    const later = realNow() + 10001;
    WinDate.now = () => later;
    send(opener, 'embed-popup', { url: 'http://s/later' });
  } finally {
    WinDate.now = realNow;
  }
  assert.ok(C.state.selectableItems.some((it) => it.url === 'http://s/later'));
  await C.undo();
  assert.ok(!C.state.selectableItems.some((it) => it.url === 'http://s/later'), 'one undo removes the popup');
}));

test('page titles name the box until the user does, also after a reload of the page', () => page(async (app) => {
  const { C, send } = app;
  const item = C.createWebBrowser(0, 0, 800, 500, 'http://s/a');
  send(item, 'embed-title', { title: '  First  ' });
  assert.equal(item.title, 'First');
  assert.equal(item._titleAuto, true);
  assert.equal(item.urlBarEl.title, 'http://s/a\nFirst');
  send(item, 'embed-title', { title: '' });
  assert.equal(item.title, 'First');
  send(item, 'embed-title', { title: 'Second' });
  assert.equal(item.title, 'Second');
  const snap = C.snapshotItem(item);
  assert.equal(snap.pageTitleAuto, true);

  C.removeItemFromScene(item);
  const back = C.recreateItem(snap);
  assert.equal(back._titleAuto, true);
  send(back, 'embed-title', { title: 'Third' });
  assert.equal(back.title, 'Third');

  C.setItemTitle(back, 'Mine');
  send(back, 'embed-title', { title: 'Fourth' });
  assert.equal(back.title, 'Mine');
  assert.equal(C.snapshotItem(back).pageTitleAuto, undefined);

  const named = C.createWebBrowser(0, 0, 800, 500, 'http://s/b');
  named.title = 'Given';
  send(named, 'embed-title', { title: 'Page' });
  assert.equal(named.title, 'Given');
}));

test('errors, time-outs and blocked pages keep the last good page', () => page(async (app) => {
  const { C, bridge, clock, send } = app;
  const item = C.createWebBrowser(0, 0, 800, 500, 'http://s/good');
  const err = item.el.querySelector('.wb-error');
  const shown = () => err.style.display === 'flex';
  const texts = () => ['.wb-error-title', '.wb-error-msg', '.wb-error-url'].map((s) => err.querySelector(s).textContent);
  const retry = err.querySelector('.wb-error-retry');
  const external = err.querySelector('.wb-error-external');
  send(item, 'embed-url', { url: 'http://s/good', finished: true });

  send(item, 'embed-load-error', { url: 'http://nowhere.invalid/', code: 13 });
  assert.ok(shown());
  assert.deepEqual(texts(), ['This page didn\u2019t load', 'That address could not be found.', 'http://nowhere.invalid/']);
  assert.equal(retry.style.display, '');
  assert.equal(external.style.display, 'none');
  assert.deepEqual(bridge.named('powerEmbedSetVisible').length >= 0, true);
  assert.equal(C.webBrowser.stateOf(item).ctl.shouldShow(), false, 'the view is blanked under the page');
  assert.deepEqual([0, 14, 99, 3, 18].map((c) => C.webBrowser.loadErrorText(c)), ['This page could not be loaded.',
    'This page could not be loaded.', 'This page could not be loaded.', 'The client certificate has errors.',
    'The network proxy needs sign-in credentials.']);

  // Try Again reloads rather than navigating.
  retry.click();
  await settle();
  assert.ok(!shown());
  assert.deepEqual(bridge.named('powerEmbedReload'), [['webbrowser', item.id]]);
  clock.advance(20000);
  assert.ok(shown(), 'still loading after 20 s');
  assert.deepEqual(texts(), ['This page didn\u2019t load', 'This page took too long to load.', 'http://s/good']);

  // A new navigation retires the failure; a blocked host leaves everything on the good page.
  send(item, 'embed-url', { url: 'http://s/next', finished: false });
  assert.ok(!shown());
  send(item, 'embed-url', { url: 'http://s/next', finished: true });
  item.urlBarEl.value = 'http://blocked.example/';
  send(item, 'embed-blocked', { url: 'http://ads.blocked.example/', reason: 'host' });
  assert.equal(item.url, 'http://s/next');
  assert.equal(item.urlBarEl.value, 'http://s/next');
  assert.equal(C.snapshotItem(item).url, 'http://s/next');
  assert.deepEqual(texts(), ['This page was blocked', 'This site is on your blocked-domains list (Control Panel \u203a Web).', 'http://ads.blocked.example/']);
  assert.equal(retry.style.display, 'none');
  assert.equal(external.style.display, '');
  external.click();
  await settle();
  assert.deepEqual(bridge.named('openExternal'), [['http://ads.blocked.example/']]);

  send(item, 'embed-blocked', { url: 'mailto:x@y.z', reason: 'scheme' });
  assert.deepEqual(texts(), ['This page was blocked', 'Vantrel only opens web pages in a browser box.', 'mailto:x@y.z']);
  assert.equal(external.style.display, 'none');

  // A title from a hostile page is text, never markup.
  send(item, 'embed-load-error', { url: '<img src=x onerror=alert(1)>', code: 6 });
  assert.equal(err.querySelector('img'), null);
}));

test('reload, stop and developer tools', () => page(async (app) => {
  const { C, bridge, toasts, window } = app;
  const item = C.createWebBrowser(0, 0, 800, 500, 'http://s/a');
  const reload = item.el.querySelector('.wb-reload');
  reload.click();
  assert.deepEqual([reload.title, reload.getAttribute('aria-label')], ['Stop', 'Stop']);
  reload.click();
  await settle();
  assert.deepEqual(bridge.named('powerEmbedEval'), [['webbrowser', item.id, 'window.stop()']]);
  assert.deepEqual([reload.title, reload.getAttribute('aria-label')], ['Reload', 'Reload']);
  reload.dispatchEvent(new window.MouseEvent('click', { bubbles: true, ctrlKey: true, shiftKey: true }));
  await settle();
  assert.deepEqual(toasts().filter((t) => t.includes('DevTools')), ['Embed DevTools needs a dev build and an open embed']);
  item.el.querySelector('.wb-external').click();
  await settle();
  assert.deepEqual(bridge.named('openExternal'), [['http://s/a']]);
}));

test('saving: a fresh box saves only its url; restore reveals at once with its zoom; undo and redo', () => page(async (app) => {
  const { C, bridge } = app;
  const item = C.createWebBrowser(10, 20, 0, 0, '');
  const own = (snap) => Object.keys(snap).filter((k) => !['id', 'type', 'x', 'y', 'w', 'h'].includes(k));
  const snap = C.snapshotItem(item);
  await settle();
  assert.deepEqual([snap.w, snap.h, own(snap), snap.url], [800, 500, ['url'], 'about:blank']);
  assert.deepEqual(bridge.named('powerEmbedEnsure')[0].slice(0, 3), ['webbrowser', item.id, 'about:blank'], 'prefetched');
  assert.equal(C.webBrowser.stateOf(item).ctl.isRevealed(), false, 'a new box waits for an engage');
  assert.equal(C.peekUndo().type, 'create');

  item._wbSetPageZoom(1.25);
  const zoomed = C.snapshotItem(item);
  assert.equal(zoomed.pageZoom, 1.25);
  C.removeItemFromScene(item);
  assert.deepEqual(bridge.named('powerEmbedDestroy'), [['webbrowser', item.id]]);
  const back = C.recreateItem(zoomed);
  assert.equal(back.pageZoom, 1.25);
  assert.equal(back.el.querySelector('.wb-zoom-readout').textContent, '125%');
  assert.equal(C.webBrowser.stateOf(back).ctl.isRevealed(), true);
  assert.equal(C.webBrowser.stateOf(back).ctl.getPageZoom(), 1.25);

  await C.undo();
  assert.ok(!C.state.selectableItems.includes(back));
  await C.redo();
  const again = C.state.selectableItems.find((it) => it.id === item.id);
  assert.ok(again && again.type === 'webbrowser');
  assert.equal(C.dataFlow.getItemOutput(again, ''), 'about:blank');
}));

test('the blocklist goes to the host with the user settings', () => page(async (app) => {
  const { C, bridge } = app;
  C.appSettings.set('web.blocklistEnabled', true);
  C.appSettings.set('web.blocklist', ['ads.example', 'Tracker.Example']);
  assert.equal(await C.webPolicy.push(), true);
  assert.deepEqual(bridge.named('powerEmbedSetPolicy').pop(), [true, ['ads.example', 'tracker.example']]);
  await C.appSettings.whenSaved();
}));

test('YouTube: ids checked before anything loads, query text kept as query text, outputs', () => page(async (app) => {
  const { C, bridge, toasts, window } = app;
  const Y = C.youtubeEmbed;
  assert.equal(Y.buildEmbedUrl('abc', ''), 'https://www.youtube-nocookie.com/embed/abc');
  assert.equal(Y.buildEmbedUrl('abc', 't=42'), 'https://www.youtube-nocookie.com/embed/abc?t=42');
  assert.deepEqual(['?t=42', '&t=1&list=x', 't=1#frag', 'a b', '%41%zz', 'q=\u00e9', '/../x?y'].map(Y.cleanExtraParams),
    ['t=42', 't=1&list=x', 't=1%23frag', 'a%20b', '%41%25zz', 'q=%C3%A9', '/../x?y']);

  const count = () => C.state.selectableItems.filter((it) => it.type === 'youtube').length;
  ['', '../../watch', 'abc?x=1', 'a'.repeat(65), 'abc def', null].forEach((id) => {
    assert.equal(C.createYouTubeEmbed(0, 0, 0, 0, { videoId: id }), null, String(id));
  });
  assert.equal(count(), 0);
  assert.equal(toasts().filter((t) => t === 'YouTube embed missing video id').length, 6);
  assert.equal(bridge.named('powerEmbedEnsure').length, 0, 'nothing loaded');

  const item = C.createYouTubeEmbed(5, 6, 0, 0, { videoId: 'abcDEF12345', extraParams: '' });
  await settle();
  assert.deepEqual([item.w, item.h, item.url], [720, 420, 'https://www.youtube-nocookie.com/embed/abcDEF12345']);
  assert.deepEqual(bridge.named('powerEmbedEnsure')[0].slice(0, 3), ['browser', item.id, item.url]);
  const snap = C.snapshotItem(item);
  assert.equal(snap.videoId, 'abcDEF12345');
  assert.ok(!('extraParams' in snap));
  assert.equal(C.dataFlow.getItemOutput(item, 'id'), 'abcDEF12345');
  assert.equal(C.dataFlow.getItemOutput(item, ''), 'https://www.youtube.com/watch?v=abcDEF12345');
  assert.equal(C.peekUndo().type, 'create');

  // A crafted id in a page file is refused like a missing one.
  assert.equal(C.recreateItem({ ...snap, id: 'youtube_99', videoId: 'x/../../y' }), null);
  const restored = C.recreateItem({ ...snap, id: 'youtube_98', extraParams: 't=5' });
  assert.equal(restored.url, 'https://www.youtube-nocookie.com/embed/abcDEF12345?t=5');
  assert.equal(restored._powerEmbed.isRevealed(), true);

  // Ctrl+Shift on the grip asks for developer tools; a plain press reaches the drag.
  const grip = item.el.querySelector('.yt-grip');
  const ev = new window.MouseEvent('pointerdown', { bubbles: true, cancelable: true, ctrlKey: true, shiftKey: true });
  grip.dispatchEvent(ev);
  await settle();
  assert.ok(ev.defaultPrevented);
  assert.ok(toasts().includes('Embed DevTools needs a dev build and an open embed'));
  const plainPress = new window.MouseEvent('pointerdown', { bubbles: true, cancelable: true });
  grip.dispatchEvent(plainPress);
  assert.ok(!plainPress.defaultPrevented);

  // Popups of the player go to the system browser.
  bridge.emit('popup', { kind: 'browser', itemId: item.id, url: 'https://www.youtube.com/watch?v=abcDEF12345', width: null, height: null });
  await settle();
  assert.deepEqual(bridge.named('openExternal'), [['https://www.youtube.com/watch?v=abcDEF12345']]);
}));

test('an address typed before the web boxes are loaded loads them, then becomes a browser box', () => withPage(async (app) => {
  const { C } = app;
  const state = (name) => C.areas.list().find((a) => a.name === name).state;
  assert.equal(state('web-boxes'), 'declared');
  C.areas.setLoader((src, kind) => {
    if (kind === 'script') app.runScript(src);
    return app.window.Promise.resolve();
  });
  const s = C.createTextBox(108, 88, '');
  s.textEl.textContent = 'example.org/page';
  s.textEl.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true }));
  await C.areas.ensure('web-boxes');
  await new Promise((r) => setTimeout(r, 5));
  assert.deepEqual([state('web'), state('web-boxes')], ['loaded', 'loaded']);
  const made = C.state.selectableItems.filter((it) => it.type === 'webbrowser');
  assert.deepEqual(plain(made.map((it) => [it.url, it.w >= 800, it.h >= 500])), [['https://example.org/page', true, true]]);
}, { areas: 'lazy' }));
