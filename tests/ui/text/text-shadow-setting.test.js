'use strict';
// The text wrapper shadow: the file read field by field, the body class and properties, the
// clamped updates and the reset that keeps it on.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bootApp } = require('../page-fixtures.js');

async function withBooted(fn, seed) {
  const app = await bootApp({ seed });
  try {
    await app.C.textShadow.apply();
    await fn(app);
  } finally {
    app.window.clearInterval(app.C.state.autosaveTimer);
    app.close();
  }
}

const props = (body) => ['x', 'y', 'blur', 'opacity'].map((k) => body.style.getPropertyValue(`--text-shadow-${k}`));
const seedWith = (obj) => (dir) => fs.writeFileSync(path.join(dir, 'text-shadow.json'), typeof obj === 'string' ? obj : JSON.stringify(obj));

test('the file, read field by field', async () => {
  const rows = [
    [null, false, ['0px', '2px', '4px', '0.4']],
    [{ version: 1, enabled: true }, true, ['0px', '2px', '4px', '0.4']],
    [{ version: 2, enabled: 'yes', blur: 99, x: '5', y: -50, opacity: 0.25 }, false, ['0px', '-20px', '40px', '0.25']],
    ['{"enabled": tru', false, ['0px', '2px', '4px', '0.4']],
  ];
  for (const [file, on, want] of rows) {
    await withBooted(async ({ C, document }) => {
      assert.equal(C.textShadow.isEnabled(), on, JSON.stringify(file));
      assert.equal(document.body.classList.contains('text-shadow-on'), on);
      assert.deepEqual(props(document.body), want, JSON.stringify(file));
    }, file === null ? undefined : seedWith(file));
  }
});

test('updates are clamped and saved; reset keeps the shadow on', () => withBooted(async ({ C, document, dataDir }) => {
  await C.textShadow.setEnabled(true);
  await C.textShadow.setSettings({ y: -50, blur: Infinity, opacity: 2 });
  assert.deepEqual(JSON.parse(JSON.stringify(C.textShadow.getSettings())), { enabled: true, x: 0, y: -20, blur: 4, opacity: 1 });
  const saved = fs.readFileSync(path.join(dataDir, 'text-shadow.json'), 'utf8');
  assert.equal(saved, JSON.stringify({ version: 2, enabled: true, x: 0, y: -20, blur: 4, opacity: 1 }, null, 2));
  await C.textShadow.resetDefaults();
  assert.equal(C.textShadow.isEnabled(), true);
  assert.deepEqual(props(document.body), ['0px', '2px', '4px', '0.4']);
  assert.deepEqual(JSON.parse(JSON.stringify(C.textShadow.CLAMPS.blur)), { min: 0, max: 40 });
  // The controls follow the state and drive it.
  const box = C._textShadow.buildControls(document.body);
  const check = box.querySelector('.text-shadow-enabled');
  assert.equal(check.checked, true);
  assert.equal(box.querySelector('.text-shadow-y').min, '-20');
  check.checked = false;
  check.dispatchEvent(new document.defaultView.Event('change'));
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(document.body.classList.contains('text-shadow-on'), false);
}));
