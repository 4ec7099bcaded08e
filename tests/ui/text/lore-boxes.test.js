'use strict';
// Lore boxes on a real page: the fields change through one normalising door with one history
// record, the badge follows them, the context menu and the Info window's Lore section change
// them, and world-info files come in as lore boxes and go out again.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, plain } = require('../page-fixtures.js');

const toasts = (app) => Array.from(app.document.querySelectorAll('.toast'), (t) => t.textContent);
const textBox = (C, html = 'Queen of hearts', x = 40, y = 40) => C.createFinalizedTextBox(x, y, 200, 100, html, null, null);
const loreOf = (item) => plain(item.window ? {} : Object.fromEntries(Object.keys(item).filter((k) => /^lore/.test(k)).map((k) => [k, item[k]])));

test('the fields: normalised, one record per change and none without one, undo and redo', async () => {
  await withPage(async (app) => {
    const { C } = app;
    const item = textBox(C);
    const depth = C.state.undoStack.length;
    assert.equal(C.setItemLoreFields(item, 'yes', 7, {
      loreOrder: 'x', loreProbability: 140, loreSticky: 2.6, loreCooldown: -1, lorePosition: 'sideways',
      loreRegex: 1, loreKeysSecondary: null, notALoreField: 1,
    }), true);
    assert.deepEqual(loreOf(item), {
      lore: true, loreKeys: '7', loreOrder: 100, loreProbability: 100, loreSticky: 2, loreCooldown: 0,
      lorePosition: 'before', loreRegex: true, loreKeysSecondary: '',
    });
    assert.equal(item.notALoreField, undefined);
    assert.ok(item.el.classList.contains('item-lore'));
    assert.equal(item.el.querySelector('.item-lore-badge').textContent, 'Lore');
    assert.equal(C.setItemLoreFields(item, true, '7', { loreOrder: 100 }), false, 'no change, no record');
    assert.equal(C.state.undoStack.length, depth + 1);
    assert.equal(C.setItemLoreFields(item, undefined, undefined, { loreOrder: '50' }), true);
    assert.equal(item.loreOrder, 50);

    await C.undo();
    assert.equal(item.loreOrder, 100);
    await C.undo();
    assert.deepEqual(loreOf(item), {});
    assert.equal(item.el.querySelector('.item-lore-badge'), null);
    await C.redo();
    assert.equal(item.lore, true);
    assert.ok(item.el.querySelector('.item-lore-badge'));

    // The fields travel in the item's entry, and a re-created item wears the badge.
    const snap = C.snapshotItem(item);
    assert.equal(snap.lore, true);
    assert.equal(snap.loreKeys, '7');
  });
});

test('ways in: the context menu entry on text boxes and snippets, and the Info window section', async () => {
  await withPage(async (app) => {
    const { C, document } = app;
    const item = textBox(C);
    const menuFor = (it) => C.buildContextMenu({ clickedWrapper: it.el, target: it.el })
      .filter((e) => e.label === 'Lore box');
    let [entry] = menuFor(item);
    assert.equal(entry.checked, false);
    entry.action();
    assert.equal(item.lore, true);
    [entry] = menuFor(item);
    assert.equal(entry.checked, true);
    const snippet = C.createTextSnippet('A snippet', 300, 40);
    assert.equal(menuFor(snippet).length, 1);
    const other = C.registerSelectable(C.createSelectableWrapper(10, 300, 50, 50), 'probe', {});
    assert.equal(menuFor(other).length, 0);

    C.selectItem(item, false);
    C.showInfoWindow({});
    const field = (name) => document.querySelector(`.info-window [data-lore-field="${name}"]`);
    assert.ok(document.querySelector('.info-window input.ts-title-input'), 'the generic body stays');
    assert.equal(field('lore').checked, true);
    const set = (name, value) => {
      const el = field(name);
      if (el.type === 'checkbox') el.checked = value;
      else el.value = value;
      el.dispatchEvent(new app.window.Event('change'));
    };
    set('loreKeys', 'Alice, Queen');
    set('loreOrder', '50');
    set('lorePreventRecursion', true);
    set('lorePosition', 'after');
    set('loreProbability', '250');
    assert.deepEqual([item.loreKeys, item.loreOrder, item.lorePreventRecursion, item.lorePosition, item.loreProbability],
      ['Alice, Queen', 50, true, 'after', 100]);
    C.refreshInfoWindow();
    assert.equal(field('loreProbability').value, '100');
    const depth = C.state.undoStack.length;
    await C.undo();
    assert.equal(item.loreProbability, undefined);
    assert.equal(C.state.undoStack.length, depth - 1);
  });
});

test('world info: a drop makes lore boxes in one step; export writes them back; the limits hold', async () => {
  await withPage(async (app) => {
    const { C } = app;
    const dir = path.join(app.dataDir, 'in');
    fs.mkdirSync(dir);
    const wi = path.join(dir, 'book.json');
    fs.writeFileSync(wi, JSON.stringify({ entries: [
      { keys: ['Alice'], content: '<img src=x onerror=alert(1)>\nline two', comment: 'Alice', insertion_order: 5 },
      { keys: ['Hatter', 'tea'], content: 'Tea time.', comment: 'Hatter', position: 'after_char', sticky: 2 },
      { keys: ['Cat'], content: 'Grins.', comment: 'Cat', keysecondary: ['grin'], probability: 40 },
    ] }));
    let saved = null;
    app.api.getFileSize = async (p) => fs.statSync(p).size;
    app.api.showSaveDialog = async () => ({ canceled: false, filePath: path.join(dir, 'out.json') });
    const before = C.state.selectableItems.length;
    const made = await C.importDroppedPaths([wi], null, 100, 200);
    assert.equal(made.length, 0);
    const boxes = C.state.selectableItems.slice(before);
    assert.equal(boxes.length, 3);
    assert.deepEqual(plain(boxes.map((b) => [b.type, b.title, b.lore, b.loreKeys, b.x, b.y])),
      [['text', 'Alice', true, 'Alice', 100, 200], ['text', 'Hatter', true, 'Hatter, tea', 380, 200], ['text', 'Cat', true, 'Cat', 660, 200]]);
    assert.equal(boxes[0].textEl.querySelector('img'), null, 'entry text comes in as text');
    assert.equal(boxes[0].textEl.textContent, '<img src=x onerror=alert(1)>line two');
    assert.deepEqual(toasts(app).pop(), 'Imported 3 lore boxes');

    saved = await C.exportWorldInfo();
    const out = JSON.parse(fs.readFileSync(saved, 'utf8'));
    assert.ok(fs.readFileSync(saved, 'utf8').includes('\n  "entries": ['), 'two-space indentation');
    assert.deepEqual(plain(out.entries).map((e) => [e.comment, e.keys, e.insertion_order, e.position, e.sticky, e.probability, e.keysecondary]), [
      ['Alice', ['Alice'], 5, 'before_char', 0, 100, []],
      ['Hatter', ['Hatter', 'tea'], 100, 'after_char', 2, 100, []],
      ['Cat', ['Cat'], 100, 'before_char', 0, 40, ['grin']],
    ]);

    await C.undo();
    assert.equal(C.state.selectableItems.length, before, 'one step removes all three');

    assert.equal(await C.exportWorldInfo(), null);
    assert.equal(toasts(app).pop(), 'No lore boxes on this page');

    // Not world info, or too large to read: left to the other handlers.
    const graph = path.join(dir, 'graph.json');
    fs.writeFileSync(graph, JSON.stringify({ vedavedGraphVersion: 1, entries: [{ keys: ['a'], content: 'x' }] }));
    assert.equal(await C.tryImportWorldInfoDrop(graph, '.json', 'graph.json', 0, 0), false);
    let readBig = false;
    const readFile = app.api.readFile;
    app.api.readFile = (p, e) => { if (p === wi) readBig = true; return readFile(p, e); };
    app.api.getFileSize = async () => 8 * 1024 * 1024 + 1;
    assert.equal(await C.tryImportWorldInfoDrop(wi, '.json', 'book.json', 0, 0), false);
    assert.equal(readBig, false, 'refused unread');
  });
});

test('an import stops at 80 boxes', async () => {
  await withPage(async (app) => {
    const { C } = app;
    const file = path.join(app.dataDir, 'many.json');
    fs.writeFileSync(file, JSON.stringify({ entries: Array.from({ length: 85 }, (_, i) => ({ keys: [`k${i}`], content: `c${i}` })) }));
    app.api.getFileSize = async (p) => fs.statSync(p).size;
    assert.equal(await C.tryImportWorldInfoDrop(file, '.JSON', 'many.json', 0, 0), true);
    assert.equal(C.state.selectableItems.filter((it) => it.lore).length, 80);
    assert.deepEqual(toasts(app).slice(-2), ['Imported 80 lore boxes', '5 more entries were left out.']);
  });
});
