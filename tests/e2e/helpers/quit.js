'use strict';
// Ending the program the way a user does, with a change not yet saved: the change must be in
// page.json afterwards and the program must have ended by itself with status 0.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const PAGE_JSON = path.join('Documents', 'VantrelFiles', 'page_1', 'page.json');

// session: from useCanvasApp; quit(app): the user's gesture that ends the program.
async function quitKeepsTheChange(session, label, quit) {
  const { app } = session;
  await app.evaluate((text) => window.__addProbe(240, 160, 100, 60, text), label);
  assert.equal(await app.evaluate(() => window.Vantrel.state.isDirty), true, 'a change not saved yet');
  const file = path.join(session.home, PAGE_JSON);
  assert.ok(!fs.existsSync(file) || !fs.readFileSync(file, 'utf8').includes(label));
  await quit(app);
  assert.deepEqual(await app.waitForExit(15000), { code: 0, signal: null });
  const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.deepEqual(saved.items.filter((e) => e.label === label).map((e) => [e.x, e.y, e.w, e.h]), [[240, 160, 100, 60]]);
}

module.exports = { quitKeepsTheChange };
