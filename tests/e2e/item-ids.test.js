'use strict';
// Item ids in the real window: a paste of 500 items costs at most one write of the id counter
// (counted at the bridge: every file the page writes goes through electronAPI.writeFile, which
// the test wraps to note the path), and after a reload from disk the ids stay unique.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { useCanvasApp, reload, chord, idle } = require('./helpers/canvas');
const { installProbe } = require('./helpers/probe');

// Notes every file the page writes through the bridge from now on, in window.__writes.
const recordWrites = (app) => app.evaluate(() => {
  const api = window.electronAPI;
  const write = api.writeFile;
  window.__writes = [];
  api.writeFile = function writeFile(file, ...rest) {
    window.__writes.push(String(file));
    return write.call(this, file, ...rest);
  };
});
const counterWrites = (app) => app.evaluate(() => window.__writes.filter((f) => f.endsWith('/id-counter.json')).length);
const itemIds = (app) => app.evaluate(() => window.Vantrel.state.selectableItems.map((it) => it.id));

describe('item ids in the real window', { timeout: 240000 }, () => {
  const s = useCanvasApp();

  it('pastes 500 items with one counter write at most; ids stay unique after a reload', async () => {
    const { app } = s;
    await recordWrites(app);
    await app.evaluate(() => {
      for (let i = 0; i < 500; i += 1) window.__addProbe(20 + (i % 25) * 44, 60 + Math.floor(i / 25) * 30, 40, 24, `p${i}`);
    });
    await app.page.mouse.click(1100, 700); // focus the page
    await chord(app, 'a');
    await chord(app, 'c');
    await app.evaluate(() => window.Vantrel.clipboard.whenIdle());
    await chord(app, 'v');
    await app.evaluate(() => window.Vantrel.clipboard.whenIdle());
    await idle(app);
    const ids = await itemIds(app);
    assert.equal(ids.length, 1000);
    assert.equal(new Set(ids).size, 1000);
    assert.equal(await counterWrites(app), 0, 'no write per id');

    await app.evaluate(async () => {
      const C = window.Vantrel;
      await C.savePage(C.state.currentPageNumber);
      await C.waitForSaves();
    });
    assert.equal(await counterWrites(app), 1);

    const counterFile = await app.evaluate(() => window.Vantrel.joinPath(window.Vantrel.state.vantrelPath, 'id-counter.json'));
    const number = (id) => Number(/_(\d+)$/.exec(id)[1]);
    const highest = Math.max(...ids.map(number));
    assert.equal(JSON.parse(fs.readFileSync(counterFile, 'utf8')).counter, highest);

    await reload(app);
    // The probe type comes with the test, after the start: the page is read again with it.
    await app.evaluate(installProbe);
    await app.evaluate(() => window.Vantrel.loadPage(window.Vantrel.state.currentPageNumber));
    const loaded = await itemIds(app);
    assert.deepEqual(loaded, ids, 'the page came back from disk');
    const fresh = await app.evaluate(() => [window.__addProbe(10, 10, 40, 24, 'new'), window.Vantrel.generateId('conn')]);
    // Ids of all kinds share one counter: the numbers must be new, whatever the prefix.
    fresh.forEach((id) => assert.ok(number(id) > highest, `${id} comes after ${highest}`));
  });
});
