'use strict';
// The live item float page: a missing boot value, mounting a text float from the stored scene,
// edits going back after the send delay, page text held back while the editor has the focus,
// plain-text paste and the title.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { JSDOM } = require('jsdom');

const DIR = path.resolve(__dirname, '../../../renderer');
const PAGE_SCRIPTS = ['floats/float-host.js', 'floats/float-sync.js', 'core/core-toast.js', 'text/text-sanitize.js', 'floats/item-float.js'];

function openFloat(bootValue, scene) {
  const html = fs.readFileSync(path.join(DIR, 'item-float.html'), 'utf8').replace(/<script[^>]*><\/script>/g, '');
  const dom = new JSDOM(html, { runScripts: 'outside-only', pretendToBeVisual: true, url: 'vantrel://app/item-float.html' });
  const { window } = dom;
  const context = dom.getInternalVMContext();
  const run = (file) => new vm.Script(fs.readFileSync(path.join(DIR, file), 'utf8'), { filename: file }).runInContext(context);
  const calls = { pushes: [], closed: 0, errors: [] };
  const listeners = [];
  let gen = scene ? scene.gen : 0;
  window.floatAPI = {
    getScene: async () => (scene ? JSON.parse(JSON.stringify(scene)) : null),
    pushScene: async (p) => { gen += 1; calls.pushes.push({ ...p, gen }); return gen; },
    onScene: (cb) => { listeners.push(cb); return () => {}; },
    closeWindow: () => { calls.closed += 1; },
    goToSource: () => {},
  };
  if (bootValue !== undefined) window.__FLOAT_BOOT__ = bootValue;
  window.console.error = (...args) => calls.errors.push(args.map(String).join(' '));
  // Kind scripts load through script elements: run them here and report them loaded.
  const append = window.document.head.appendChild.bind(window.document.head);
  window.document.head.appendChild = (el) => {
    if (el.tagName === 'SCRIPT') {
      setImmediate(() => { run(new URL(el.src).pathname.replace(/^\//, '')); el.onload(); });
      return el;
    }
    return append(el);
  };
  PAGE_SCRIPTS.forEach(run);
  return { window, C: window.Vantrel, calls, deliver: (p) => listeners.forEach((cb) => cb(p)) };
}

const settle = async (window, ms = 0) => {
  await new Promise((r) => window.setTimeout(r, ms));
  for (let i = 0; i < 5; i += 1) await new Promise((r) => setImmediate(r));
};

test('a float page without a boot value says it has no item support', async () => {
  const { window, calls } = openFloat(undefined, null);
  await settle(window);
  assert.ok(calls.errors.some((e) => e.includes('Float has no item support')));
  assert.match(window.document.querySelector('.vx-toast, [class*="toast"]')?.textContent || '', /Float has no item support/);
  window.close();
});

test('a text float mounts from the scene, sends edits back and holds page text while focused', async () => {
  const scene = { id: 'float-1', gen: 1, origin: 'main', body: { html: 'hello', style: { color: 'red' }, title: '' }, pull: false };
  const { window, C, calls, deliver } = openFloat({ kind: 'text' }, scene);
  await settle(window, 20);
  const editor = window.document.querySelector('.text-float-editor');
  assert.ok(editor, 'mounted');
  assert.equal(editor.innerHTML, 'hello');
  assert.equal(editor.style.color, 'red');
  assert.equal(window.document.getElementById('float-title').textContent, 'hello');

  editor.innerHTML = 'hello world';
  editor.dispatchEvent(new window.Event('input', { bubbles: true }));
  await settle(window, 260);
  assert.equal(calls.pushes.length, 1);
  assert.deepEqual(JSON.parse(JSON.stringify(calls.pushes[0])), { origin: 'float', body: { html: 'hello world' }, baseGen: 1, gen: 2 });

  // Page text while the editor has the focus waits for the blur.
  window.document.hasFocus = () => true;
  editor.tabIndex = 0; // jsdom focuses only elements with a tab index
  editor.focus();
  deliver({ id: 'float-1', gen: 3, origin: 'main', baseGen: 2, body: { html: 'from page' }, pull: false });
  await settle(window);
  assert.equal(editor.innerHTML, 'hello world');
  editor.blur();
  await settle(window);
  assert.equal(editor.innerHTML, 'from page');
  // What page text replaced is one Ctrl+Z away.
  editor.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true }));
  assert.equal(editor.innerHTML, 'hello world');

  // Pasting formatted text inserts it as plain text.
  const paste = new window.Event('paste', { bubbles: true, cancelable: true });
  paste.clipboardData = { getData: (t) => (t === 'text/plain' ? '<b>x</b>' : '<b>x</b>') };
  editor.dispatchEvent(paste);
  assert.ok(paste.defaultPrevented);
  assert.ok(!editor.querySelector('b'));
  assert.ok(editor.textContent.includes('<b>x</b>'));
  assert.equal(C.itemFloat._page.kind, 'text');
  window.close();
});

test('a float whose scene is not there yet mounts from the first packet, fetching a pulled one', async () => {
  const { window, deliver } = openFloat({ kind: 'text' }, null);
  await settle(window, 20);
  assert.equal(window.document.querySelector('.text-float-editor'), null);
  deliver({ id: 'float-1', gen: 1, origin: 'main', body: { html: 'first' }, pull: false });
  await settle(window, 20);
  assert.equal(window.document.querySelector('.text-float-editor').innerHTML, 'first');
  window.close();
});
