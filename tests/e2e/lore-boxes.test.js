'use strict';
// Lore boxes in the real window: a text box made a lore box from its context menu, its keys
// and order typed into the Info window's Lore section (one Ctrl+Z takes the order back, and
// page.json keeps the fields over a restart); a world-info file of three entries dragged in
// from another program becomes three lore boxes, File > Export World Info writes their keys
// through the save dialog, and one Ctrl+Z removes them; a provider key survives a restart and
// lies nowhere under the home in the clear.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, waitFor, sleep } = require('./helpers/app');
const { useCanvasApp, chord } = require('./helpers/canvas');
const { installProbe } = require('./helpers/probe');
const { dragFiles } = require('./helpers/drag-files');
const { saveThroughDialog } = require('./helpers/dialogs');

const PAGE_JSON = path.join('Documents', 'VantrelFiles', 'page_1', 'page.json');
const KEY = 'AIza-e2e-0123456789-SECRET';

function xdotool(...args) {
  return (spawnSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 5000 }).stdout || '').trim();
}

function rectOf(app, selector) {
  return app.evaluate((sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width, h: r.height };
  }, selector);
}

function menuRow(app, label) {
  return app.evaluate((text) => {
    const el = [...document.querySelectorAll('.context-menu .cm-item')]
      .find((r) => r.querySelector('.cm-label') && r.querySelector('.cm-label').textContent === text);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, ticked: el.getAttribute('aria-checked') };
  }, label);
}

async function restart(s) {
  await s.app.close();
  s.app = await launchApp({ home: s.home });
  await s.app.evaluate(() => window.Vantrel.booting);
  await s.app.evaluate(installProbe);
  return s.app;
}

function filesUnder(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(p));
    else if (entry.isFile()) out.push(p);
  }
  return out;
}

describe('lore boxes, world info and provider keys in the real window', { timeout: 240000 }, () => {
  const s = useCanvasApp();

  it('"Lore box" from the context menu, keys and order typed in the Info window, kept over a restart', async () => {
    let { app } = s;
    const id = await app.evaluate(() => {
      const item = window.Vantrel.createFinalizedTextBox(160, 140, 220, 90, 'Alice rules the cards.', null, null);
      window.Vantrel.pushUndo({ type: 'create', itemSnapshot: window.Vantrel.snapshotItem(item) });
      return item.id;
    });
    const box = await rectOf(app, `[data-item-id="${id}"]`);
    await app.page.mouse.click(box.x, box.y, { button: 'right' });
    const entry = await menuRow(app, 'Lore box');
    assert.ok(entry, 'the context menu offers "Lore box"');
    assert.equal(entry.ticked, 'false');
    await app.page.mouse.click(entry.x, entry.y);
    assert.equal(await app.evaluate((i) => document.querySelector(`[data-item-id="${i}"] .item-lore-badge`).textContent, id), 'Lore');

    await app.page.mouse.click(box.x, box.y, { button: 'right' });
    assert.equal((await menuRow(app, 'Lore box')).ticked, 'true');
    const info = await menuRow(app, 'Info');
    assert.ok(info, await app.evaluate(() => [...document.querySelectorAll('.context-menu .cm-label')].map((l) => l.textContent).join('|')));
    await app.page.mouse.click(info.x, info.y);
    await waitFor(() => rectOf(app, '.info-window [data-lore-field="loreKeys"]'), 5000, 'the Lore section');
    // The Lore section sits below the generic rows, scrolled into view as the user would.
    await app.evaluate(() => document.querySelector('.info-window [data-lore-field="loreKeys"]').scrollIntoView({ block: 'center' }));
    await sleep(200);
    const keys = await rectOf(app, '.info-window [data-lore-field="loreKeys"]');
    await app.page.mouse.click(keys.x, keys.y);
    await app.page.keyboard.type('Alice, Queen', { delay: 15 });
    const order = await rectOf(app, '.info-window [data-lore-field="loreOrder"]');
    await app.page.mouse.click(order.x, order.y, { clickCount: 3 });
    await chord(app, 'a');
    await app.page.keyboard.type('50', { delay: 15 });
    await app.page.keyboard.press('Enter');
    const fields = (i) => app.evaluate((itemId) => {
      const it = window.Vantrel.findItemById(itemId);
      return { lore: it.lore, loreKeys: it.loreKeys, loreOrder: it.loreOrder };
    }, i);
    assert.deepEqual(await fields(id), { lore: true, loreKeys: 'Alice, Queen', loreOrder: 50 });

    await chord(app, 'z');
    await waitFor(async () => (await fields(id)).loreOrder === undefined, 5000, 'the order taken back');
    assert.deepEqual(await fields(id), { lore: true, loreKeys: 'Alice, Queen' }, 'the keys stay');
    await chord(app, 'y');
    await waitFor(async () => (await fields(id)).loreOrder === 50, 5000, 'the order again');

    await app.evaluate(() => window.Vantrel.savePage(1));
    app = await restart(s);
    const entryOnDisk = JSON.parse(fs.readFileSync(path.join(s.home, PAGE_JSON), 'utf8')).items.find((e) => e.id === id);
    assert.deepEqual([entryOnDisk.lore, entryOnDisk.loreKeys, entryOnDisk.loreOrder], [true, 'Alice, Queen', 50]);
    assert.ok(fs.readFileSync(path.join(s.home, PAGE_JSON), 'utf8').includes('"loreOrder": 50'));
    await waitFor(() => app.evaluate((i) => Boolean(document.querySelector(`[data-item-id="${i}"] .item-lore-badge`)), id),
      10000, 'the badge after the restart');
  });

  it('a world-info file dragged in gives three lore boxes; Export World Info writes their keys; one Ctrl+Z removes them', async () => {
    const { app } = s;
    const dir = fs.mkdtempSync(path.join(s.home, 'wi-'));
    const file = path.join(dir, 'wonderland.json');
    fs.writeFileSync(file, JSON.stringify({ entries: [
      { keys: ['Hatter'], content: 'Always tea time.', comment: 'Hatter' },
      { keys: ['Cheshire', 'Cat'], content: 'Grins and fades.', comment: 'Cat', position: 'after_char' },
      { keys: ['Dodo'], content: 'Runs the caucus race.', comment: 'Dodo', insertion_order: 7 },
    ] }, null, 2));
    const count = () => app.evaluate(() => window.Vantrel.state.selectableItems.filter((it) => it.lore).length);
    const before = await count();
    const depth = await app.evaluate(() => window.Vantrel.state.undoStack.length);
    const win = xdotool('search', '--onlyvisible', '--name', '^Vantrel$').split('\n')[0];
    const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
    await dragFiles([file], { x: 1790, y: 990 }, { x: Number(g.X) + 300, y: Number(g.Y) + 420 });
    await waitFor(async () => (await count()) === before + 3, 20000, 'three lore boxes');
    const made = await app.evaluate(() => window.Vantrel.state.selectableItems.filter((it) => it.lore).slice(-3)
      .map((it) => [it.title, it.loreKeys, Boolean(it.el.querySelector('.item-lore-badge'))]));
    assert.deepEqual(made, [['Hatter', 'Hatter', true], ['Cat', 'Cheshire, Cat', true], ['Dodo', 'Dodo', true]]);
    assert.equal(await app.evaluate(() => window.Vantrel.state.undoStack.length), depth + 1, 'one step');

    await app.page.mouse.click(5, 300); // nothing selected: the whole page's lore goes out
    await app.page.keyboard.press('Escape');
    const target = path.join(dir, 'exported.json');
    await app.page.click('.menu-bar-item[data-menu="File"]');
    const row = await menuRow(app, 'Export World Info…');
    assert.ok(row, 'File offers Export World Info…');
    await app.page.mouse.click(row.x, row.y);
    await saveThroughDialog('^Export World Info$', target, waitFor);
    const exported = JSON.parse(fs.readFileSync(target, 'utf8'));
    const byComment = Object.fromEntries(exported.entries.map((e) => [e.comment, e]));
    assert.deepEqual(byComment.Hatter.keys, ['Hatter']);
    assert.deepEqual([byComment.Cat.keys, byComment.Cat.position], [['Cheshire', 'Cat'], 'after_char']);
    assert.deepEqual([byComment.Dodo.keys, byComment.Dodo.insertion_order], [['Dodo'], 7]);

    await app.page.mouse.click(5, 300);
    await chord(app, 'z');
    await waitFor(async () => (await count()) === before, 5000, 'the drop taken back');
  });

  it('a provider key set, then a restart: it is there, and no file under the home holds it in the clear', async () => {
    let { app } = s;
    const saved = await app.evaluate(async (key) => {
      await window.Vantrel.areas.ensure('llm');
      return window.Vantrel.llmSecrets.set({ geminiKey: key });
    }, KEY);
    assert.equal(saved, true);
    app = await restart(s);
    const keys = await app.evaluate(async () => {
      await window.Vantrel.areas.ensure('llm');
      return window.Vantrel.llmSecrets.get();
    });
    assert.deepEqual(keys, { openaiKey: '', geminiKey: KEY, anthropicKey: '' });
    const clear = filesUnder(s.home).filter((f) => {
      try {
        return fs.statSync(f).size < 64 * 1024 * 1024 && fs.readFileSync(f).includes(KEY);
      } catch (err) {
        return false;
      }
    });
    assert.deepEqual(clear, []);
    const secretsFile = filesUnder(s.home).find((f) => path.basename(f) === 'llm-secrets.json');
    assert.ok(secretsFile, 'the keys file exists');
    assert.equal(fs.statSync(secretsFile).mode & 0o777, 0o600);
    const refused = await app.evaluate((p) => {
      try {
        window.Vantrel.api.readFile(p);
        return false;
      } catch (err) {
        return true;
      }
    }, secretsFile);
    assert.equal(refused, true, 'the file service does not hand the file out');
  });
  it('expression keys are matched in the lore worker, and a hostile one cannot hold the window', async () => {
    const { app } = s;
    const out = await app.evaluate(async () => {
      const C = window.Vantrel;
      await C.areas.ensure('llm');
      const box = (keys, text) => ({ id: `w_${keys.length}`, type: 'text', lore: true, title: keys, loreKeys: keys, text });
      const good = await C.llmWriter.matchLoreGuarded([box('/queen|king/i', 'Royal lore.')], [{ text: 'The Queen spoke.' }]);
      const scan = { turn: 0, byId: {} };
      let ticks = 0;
      const timer = setInterval(() => { ticks += 1; }, 100);
      const started = Date.now();
      const bad = await C.llmWriter.matchLoreGuarded([box('/(a+)+$/', 'never')], [{ text: `${'a'.repeat(40)}!` }], { scan });
      clearInterval(timer);
      const toast = [...document.querySelectorAll('.toast')].map((t) => t.textContent).pop();
      return { good: good.parts.map((p) => p.text), bad: bad.parts.length, ms: Date.now() - started, ticks, scan, toast };
    });
    assert.deepEqual(out.good, ['Royal lore.']);
    assert.equal(out.bad, 0);
    assert.ok(out.ms >= 1900 && out.ms < 6000, String(out.ms));
    assert.ok(out.ticks >= 10, `the page kept running (${out.ticks} ticks)`);
    assert.deepEqual(out.scan, { turn: 0, byId: {} });
    assert.equal(out.toast, 'Lore matching took too long; sent without lore.');
  });
});
