'use strict';
// Icons: C.icon gives a decorative span masked by a file of the shared icon set, an unknown
// name an empty placeholder with one warning; every name has its vendor line and file; the
// toolbar's buttons show icons, keep their names, and no button label is a symbol character.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage } = require('../page-fixtures.js');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const PACKAGE = '@tabler/icons';
// Emoji, dingbats, arrows, geometric shapes, technical and other symbols used as pictures.
const SYMBOL = /[\u2190-\u21ff\u2300-\u23ff\u25a0-\u27bf\u2900-\u2bff\u{1f000}-\u{1faff}]/u;

test('C.icon: a masked, hidden span for a known name; an empty one and one warning for another', () => withPage(async ({ C, window }) => {
  const x = C.icon('x');
  assert.equal(x.tagName, 'SPAN');
  assert.equal(x.className, 'icon');
  assert.equal(x.getAttribute('aria-hidden'), 'true');
  assert.equal(x.dataset.icon, 'x');
  assert.equal(C.iconUrl('x'), `vendor/${PACKAGE}/x.svg`);
  assert.notEqual(C.icon('x'), x, 'a new element each call');

  const warnings = [];
  const warn = window.console.warn;
  window.console.warn = (...args) => warnings.push(args.join(' '));
  try {
    for (const name of ['no-such-icon', 'no-such-icon', '', undefined, '../x', 'constructor']) {
      const missing = C.icon(name);
      assert.equal(missing.className, 'icon icon-missing', String(name));
      assert.equal(missing.dataset.icon, undefined);
      assert.equal(C.iconUrl(name), null);
    }
  } finally {
    window.console.warn = warn;
  }
  assert.equal(warnings.filter((w) => w.includes('"no-such-icon"')).length, 1);
}));

test('every icon name has its line in vendor-manifest.json and its file in the package', () => withPage(async ({ C }) => {
  const manifest = JSON.parse(fs.readFileSync(path.join(ROOT, 'vendor-manifest.json'), 'utf8'));
  const pkg = JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8'));
  assert.match(pkg.dependencies[PACKAGE], /^\d+\.\d+\.\d+$/);
  const listed = manifest[PACKAGE];
  assert.deepEqual(Object.keys(listed).sort(), [...C.iconNames].map((n) => `${n}.svg`).sort());
  const dir = path.join(ROOT, 'node_modules', PACKAGE);
  for (const name of C.iconNames) {
    const file = path.join(dir, listed[`${name}.svg`]);
    assert.ok(fs.existsSync(file), `${PACKAGE} has ${listed[`${name}.svg`]}`);
    assert.match(fs.readFileSync(file, 'utf8'), /stroke="currentColor"/, name);
  }
}));

test('toolbar buttons: an icon each (readouts and menus aside), their names kept, no symbol labels', () => withPage(async ({ C, document }) => {
  // Areas that load on first use add their toolbar buttons when they load.
  if (C.areas && typeof C.areas.loadAll === 'function') await C.areas.loadAll();
  const buttons = Array.from(document.querySelectorAll('#toolbar button'))
    .filter((b) => !b.closest('#menu-bar') && b.id !== 'page-indicator' && b.id !== 'btn-page-readout');
  const ids = buttons.map((b) => b.id);
  for (const id of ['btn-prev-page', 'btn-next-page', 'btn-new-page', 'btn-overlay', 'btn-screenshot', 'btn-record',
    'btn-tool-select', 'btn-tool-pen', 'btn-tool-eraser', 'btn-tool-text', 'btn-text-settings', 'btn-shapes',
    'btn-palette', 'btn-eyedropper']) assert.ok(ids.includes(id), id);
  for (const b of buttons) {
    const icons = b.querySelectorAll(':scope > .icon');
    assert.equal(icons.length, 1, `${b.id} holds one icon`);
    assert.ok(icons[0].dataset.icon, `${b.id}: a known icon`);
    assert.equal(b.textContent.trim(), '', `${b.id} shows no text`);
    assert.ok(b.title, `${b.id} keeps its title`);
    assert.ok(b.getAttribute('aria-label'), `${b.id} keeps its accessible name`);
  }
  const labels = Array.from(document.querySelectorAll('button'), (b) => [b.id || b.className, b.textContent]);
  assert.deepEqual(labels.filter(([, text]) => SYMBOL.test(text)), []);
}));
