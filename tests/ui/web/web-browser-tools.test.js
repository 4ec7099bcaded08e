'use strict';
// The browser box's tools: the find highlighter run inside a page of its own (marks, limit,
// capitals, skipped elements, wrapping, a page left as it was, a query that stays text), the
// find bar's timing and count, the zoom ladder and its keys, bookmarks with the star and the
// menu, and the inspector.

const test = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM } = require('jsdom');
const { withPage, plain } = require('../page-fixtures.js');

// A page of its own where the highlighter's script runs as the view would run it.
function pageWith(html) {
  const dom = new JSDOM(`<!doctype html><html><head><title>apple title</title></head><body>${html}</body></html>`, { runScripts: 'outside-only' });
  return { dom, run: (script) => plain(dom.window.eval(script)) };
}

test('the highlighter: 2000 marks of 5000, capitals kept, skipped elements, wrapping, a clean clear', () => withPage(async ({ C }) => {
  const { findScript } = C.webBrowserTools;
  const words = [];
  for (let i = 0; i < 2500; i += 1) words.push('<p>An apple and an Apple.</p>');
  const html = `${words.join('')}<script>var apple = 1;</script><style>.apple{}</style><textarea>apple</textarea>`;
  const { dom, run } = pageWith(html);
  const doc = dom.window.document;
  const before = doc.body.innerHTML;

  assert.deepEqual(run(findScript('search', 'APPLE')), { current: 1, total: 2000 });
  const marks = [...doc.querySelectorAll('mark[data-vantrel-find]')];
  assert.equal(marks.length, 2000);
  assert.deepEqual(marks.slice(0, 2).map((m) => m.textContent), ['apple', 'Apple']);
  assert.ok(marks[0].hasAttribute('data-vantrel-find-current'));
  assert.equal(doc.querySelectorAll('script mark, style mark, textarea mark, title mark').length, 0);
  assert.equal(doc.title, 'apple title');
  assert.equal(doc.querySelectorAll('#__vantrel-find-style').length, 1);

  assert.deepEqual(run(findScript('step', -1)), { current: 2000, total: 2000 }, 'backward from the first wraps');
  assert.deepEqual(run(findScript('step', 1)), { current: 1, total: 2000 });
  assert.equal(doc.querySelectorAll('[data-vantrel-find-current]').length, 1);

  // Searching again (the script injected again) starts over; the style is added once.
  assert.deepEqual(run(findScript('search', 'an a')), { current: 1, total: 2000 });
  assert.equal(doc.querySelectorAll('#__vantrel-find-style').length, 1);
  assert.deepEqual(run(findScript('clear')), { current: 0, total: 0 });
  assert.equal(doc.querySelectorAll('mark').length, 0);
  assert.equal(doc.body.innerHTML, before);
  assert.ok([...doc.querySelectorAll('p')].every((p) => p.childNodes.length === 1), 'text nodes merged again');

  assert.deepEqual(run(findScript('search', '')), { current: 0, total: 0 });
  assert.deepEqual(run(findScript('step', 1)), { current: 0, total: 0 });
  assert.throws(() => findScript('remove', 'x'));
}));

test('the find query stays a string literal inside the page', () => withPage(async ({ C }) => {
  const { findScript } = C.webBrowserTools;
  const { dom, run } = pageWith('<p>say "hi"); window.hacked = 1; ("</p><p>a&lt;/script&gt;&lt;b&gt;x&lt;/b&gt;</p>');
  const hostile = ['"); window.hacked = 1; ("', '</script><b>x</b>', '\\', '\u2028', '${window.hacked=2}'];
  hostile.forEach((q) => run(findScript('search', q)));
  assert.equal(dom.window.hacked, undefined);
  assert.deepEqual(run(findScript('search', '"); window.hacked = 1; ("')), { current: 1, total: 1 });
  assert.deepEqual(run(findScript('search', '</script><b>x</b>')), { current: 1, total: 1 });
  assert.equal(dom.window.document.querySelectorAll('b').length, 0, 'found as text, never parsed');
}));

// The box's find bar over a fake view: evalResult answers from the highlighter in a page.
test('the find bar: typing waits 180 ms, Enter searches first then steps, Escape clears', () => withPage(async (app) => {
  const { C, window } = app;
  const { dom, run } = pageWith('<p>pear pear pear</p>');
  const scripts = [];
  const timers = new Map();
  let seq = 0;
  window.setTimeout = (fn, ms) => { seq += 1; timers.set(seq, { fn, ms }); return seq; };
  window.clearTimeout = (id) => timers.delete(id);
  const fire = () => { const due = [...timers.values()]; timers.clear(); due.forEach((t) => t.fn()); };
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  const item = C.createWebBrowser(0, 0, 800, 500, 'http://s/a');
  const st = C.webBrowser.stateOf(item);
  // No bridge here: stand a controller in for the evaluation channel.
  const ctl = { evalResult: (js) => { scripts.push(js); return Promise.resolve(run(js)); }, setPageZoom() {} };
  const tools = C.webBrowserTools.attach(item, { wrapper: item.el, controller: ctl, currentUrl: () => item.url, navigateTo() {}, pageTitle: () => '' });
  item.el.appendChild(tools.findbar);
  const input = tools.findbar.querySelector('.wb-find-input');
  const count = tools.findbar.querySelector('.wb-find-count');
  const key = (k, extra = {}) => input.dispatchEvent(new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }));

  // Mod+F on the box opens the bar.
  item.el.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true, cancelable: true }));
  assert.equal(tools.findbar.style.display, 'flex');
  assert.equal(window.document.activeElement, input);

  input.value = 'pear';
  input.dispatchEvent(new window.Event('input'));
  assert.equal(scripts.length, 0);
  assert.deepEqual([...timers.values()].map((t) => t.ms), [C.webBrowserTools.FIND_DELAY_MS]);
  key('Enter');
  await settle();
  assert.equal(scripts.length, 1, 'Enter ran the waiting search, no step');
  assert.match(scripts[0], /\.search\("pear"\)/);
  assert.equal(count.textContent, '1/3');
  key('Enter');
  await settle();
  assert.equal(count.textContent, '2/3');
  key('Enter', { shiftKey: true });
  key('Enter', { shiftKey: true });
  await settle();
  assert.equal(count.textContent, '3/3');

  input.value = 'plum';
  input.dispatchEvent(new window.Event('input'));
  fire();
  await settle();
  assert.deepEqual([count.textContent, count.classList.contains('is-empty')], ['0/0', true]);
  input.value = '';
  input.dispatchEvent(new window.Event('input'));
  fire();
  await settle();
  assert.deepEqual([count.textContent, count.classList.contains('is-empty')], ['', false]);
  assert.match(scripts[scripts.length - 1], /\.clear\(\)/);

  input.value = 'pear';
  tools.searchNow();
  await settle();
  // Escape closes the bar ahead of the box router: the engaged box stays engaged.
  C.setActiveDuzurIzu(item.el);
  key('Escape');
  await settle();
  assert.equal(tools.findbar.style.display, 'none');
  assert.equal(C.isDuzurIzuEngaged(item.el), true);
  assert.equal(dom.window.document.querySelectorAll('mark').length, 0);
  assert.equal(count.textContent, '');

  // Closing because the page navigates away evaluates nothing.
  tools.openFind();
  await settle();
  const n = scripts.length;
  tools.closeFind(true);
  await settle();
  assert.equal(scripts.length, n);
  assert.ok(st);
  assert.deepEqual(plain(C.webBrowserTools.findCount(null, true)), { text: '0/0', empty: true });
}));

test('page zoom: the ladder, the readout, the keys, dirty only when the user zooms', () => withPage(async (app) => {
  const { C, window } = app;
  const { stepZoom, clampZoom, zoomReadout, nearestStep, ZOOM_LADDER } = C.webBrowserTools;
  assert.deepEqual([stepZoom(0.9, -1), stepZoom(0.3, -1), stepZoom(3, 1), stepZoom(0.25, -1), stepZoom(1, 1), stepZoom(1.05, 1)],
    [0.8, 0.25, 3, 0.25, 1.1, 1.1]);
  assert.equal(ZOOM_LADDER[nearestStep(0.29)], 0.25, 'the first on a tie');
  assert.deepEqual([clampZoom('2'), clampZoom(NaN), clampZoom(9), clampZoom(0.1)], [1, 1, 3, 0.25]);
  assert.equal(zoomReadout(0.33), '33%');

  const item = C.createWebBrowser(0, 0, 800, 500, 'http://s/a');
  const readout = item.el.querySelector('.wb-zoom-readout');
  const cluster = item.el.querySelector('.wb-zoom');
  const zoomIn = item.el.querySelector('.wb-zoom-in');
  const zoomOut = item.el.querySelector('.wb-zoom-out');
  C.state.isDirty = false;
  item._wbSetPageZoom(0.3);
  assert.equal(C.state.isDirty, false, 'restoring does not dirty the page');
  assert.equal(readout.textContent, '30%');
  zoomOut.click();
  assert.deepEqual([item.pageZoom, readout.textContent, zoomOut.classList.contains('is-dim')], [0.25, '25%', true]);
  assert.equal(C.state.isDirty, true);
  const press = (k) => {
    const ev = new window.KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true, cancelable: true });
    item.urlBarEl.dispatchEvent(ev);
    return ev;
  };
  const ev = press('=');
  assert.ok(ev.defaultPrevented);
  assert.equal(item.pageZoom, 0.33);
  press('+');
  press('-');
  assert.equal(item.pageZoom, 0.33);
  press('0');
  assert.deepEqual([item.pageZoom, cluster.classList.contains('is-zoomed')], [1, false]);
  for (let i = 0; i < 20; i += 1) zoomIn.click();
  assert.deepEqual([item.pageZoom, zoomIn.classList.contains('is-dim'), cluster.classList.contains('is-zoomed')], [3, true, true]);
  readout.click();
  assert.equal(item.pageZoom, 1);
  assert.equal(C.snapshotItem(item).pageZoom, undefined);
}));

test('bookmarks: the star as typed, web pages only, the menu on the body with its hole', () => withPage(async (app) => {
  const { C, window, document } = app;
  const T = C.webBrowserTools;
  assert.deepEqual(plain(T.menuPlacement({ left: 700, top: 600, bottom: 624 }, 200, 150, 800, 760)), { left: 594, top: 446 });
  assert.deepEqual(plain(T.menuPlacement({ left: 2, top: 10, bottom: 34 }, 200, 150, 800, 760)), { left: 6, top: 38 });
  assert.deepEqual(plain(T.menuPlacement({ left: 2, top: 10, bottom: 34 }, 200, 900, 800, 760)), { left: 6, top: 6 });

  C.appSettings.set('web.bookmarks', [{ title: 'Slash', url: 'http://s/a/' }]);
  const item = C.createWebBrowser(0, 0, 800, 500, 'http://s/a');
  const star = item.el.querySelector('.wb-star');
  assert.deepEqual([star.classList.contains('is-on'), star.title], [false, 'Bookmark this page'], 'no light for the address without its slash');
  item._embedTitle = '<b>Start</b>';
  star.click();
  assert.deepEqual(plain(C.appSettings.get('web.bookmarks')), [{ title: 'Slash', url: 'http://s/a/' }, { title: '<b>Start</b>', url: 'http://s/a' }]);
  assert.deepEqual([star.title, star.getAttribute('aria-label'), star.classList.contains('is-on')], ['Remove bookmark', 'Remove bookmark', true]);

  const marksBtn = item.el.querySelector('.wb-marks');
  marksBtn.getBoundingClientRect = () => ({ left: 100, top: 40, bottom: 64, right: 124, width: 24, height: 24 });
  const occluders = [];
  const realSet = C.powerEmbed.setOccluder;
  C.powerEmbed.setOccluder = (id, rect) => { occluders.push([id, rect && plain(rect)]); realSet(id, rect); };
  try {
    marksBtn.click();
    const menu = document.body.querySelector(':scope > .wb-marks-menu');
    assert.ok(menu, 'a body-level menu');
    assert.deepEqual([...menu.querySelectorAll('.wb-marks-row')].map((r) => [r.title, r.querySelector('.wb-marks-title').textContent]),
      [['http://s/a/', 'Slash'], ['http://s/a', '<b>Start</b>']]);
    assert.equal(menu.querySelector('b'), null);
    assert.deepEqual(occluders[0][0], `wb-marks-${item.id}`);
    document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    assert.equal(document.querySelector('.wb-marks-menu'), null);
    assert.deepEqual(occluders[occluders.length - 1], [`wb-marks-${item.id}`, null]);

    // A row navigates; a press outside closes.
    const went = [];
    item._wbNavigate = (u) => went.push(u);
    marksBtn.click();
    document.body.dispatchEvent(new window.MouseEvent('pointerdown', { bubbles: true }));
    assert.equal(document.querySelector('.wb-marks-menu'), null);
  } finally {
    C.powerEmbed.setOccluder = realSet;
  }

  star.click();
  assert.deepEqual(plain(C.appSettings.get('web.bookmarks')), [{ title: 'Slash', url: 'http://s/a/' }]);
  C.appSettings.set('web.bookmarks', []);
  marksBtn.click();
  assert.equal(document.querySelector('.wb-marks-empty').textContent, 'No bookmarks yet \u2014 use \u2606 to add one');
  C.removeItemFromScene(item);
  assert.equal(document.querySelector('.wb-marks-menu'), null, 'cleanup closes the menu');

  const blank = C.createWebBrowser(0, 0, 800, 500, 'about:blank');
  blank.el.querySelector('.wb-star').click();
  assert.ok([...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Only web pages can be bookmarked'));
  assert.deepEqual(plain(C.appSettings.get('web.bookmarks')), []);
  await C.appSettings.whenSaved();
}));

test('Home and the bookmark rows navigate the box; the inspector edits the URL and the zoom', () => withPage(async (app) => {
  const { C, window, document } = app;
  C.appSettings.set('web.homeUrl', 'https://home.example/');
  C.appSettings.set('web.bookmarks', [{ title: 'B', url: 'https://b.example/' }]);
  const item = C.createWebBrowser(0, 0, 800, 500, 'http://s/a');
  item.el.querySelector('.wb-home').click();
  assert.equal(item.url, 'https://home.example/');
  assert.equal(item.urlBarEl.value, 'https://home.example/');
  item.el.querySelector('.wb-marks').click();
  document.querySelector('.wb-marks-row').click();
  assert.equal(item.url, 'https://b.example/');
  assert.equal(document.querySelector('.wb-marks-menu'), null);

  const { inspectorUrl } = C.inspectorWebBrowser;
  assert.deepEqual(['', ' x.org ', 'about:config', 'ftp://a', 'javascript:alert(1)'].map(inspectorUrl),
    ['', 'https://x.org', 'about:config', 'ftp://a', 'https://javascript:alert(1)']);
  const insp = C.getInspector('webbrowser');
  const body = document.createElement('div');
  document.body.appendChild(body);
  item._wbSetPageZoom(1.5);
  insp.buildBody({ item, items: [item] }, body);
  const input = body.querySelector('.wb-insp-url');
  assert.equal(input.value, 'https://b.example/');
  assert.equal(body.querySelector('.wb-insp-zoom').textContent, '150%');
  input.focus();
  input.value = 'c.example';
  input.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  assert.equal(item.url, 'https://c.example');
  assert.equal(item.urlBarEl.value, 'https://c.example');
  [...body.querySelectorAll('button')].find((b) => b.textContent === 'Reset').click();
  assert.equal(item.pageZoom, 1);
  assert.equal(body.querySelector('.wb-insp-zoom').textContent, '100%');
  await C.appSettings.whenSaved();
}));
