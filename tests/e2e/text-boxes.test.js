'use strict';
// Text boxes in the real window with the real mouse and keys: typing on the page makes a box
// and leaving it makes one text item with its markup on disk; at zoom 1.5 a second click
// puts the caret under the pointer; a box emptied and left goes and Ctrl+Z brings it back; a
// box still being typed when the program is told to quit is there after a restart.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp } = require('./helpers/app');
const { useCanvasApp, chord, idle } = require('./helpers/canvas');

const PAGES = path.join('Documents', 'VantrelFiles');

const textItems = (app) => app.evaluate(() => window.Vantrel.state.selectableItems
  .filter((it) => it.type === 'text').map((it) => ({ id: it.id, html: it.textEl.innerHTML })));

describe('text boxes in the real window', { timeout: 180000 }, () => {
  const s = useCanvasApp();

  it('types "hello", Enter, "world" on the page; a click outside makes one text item', async () => {
    const { app } = s;
    const m = app.page.mouse;
    await m.click(700, 500); // focus the page
    await m.move(300, 250);
    await app.page.keyboard.type('hello');
    await app.page.keyboard.press('Enter');
    await app.page.keyboard.type('world');
    assert.equal(await app.evaluate(() => window.Vantrel.textEngine.getSession().kind), 'new');
    await m.click(900, 650);
    const list = await textItems(app);
    assert.equal(list.length, 1);
    assert.equal(list[0].html, 'hello<div>world</div>');
    assert.equal(await app.evaluate(() => window.Vantrel.textEngine.isEditing()), false);
    await app.evaluate(() => window.Vantrel.savePage(1));
    const entry = JSON.parse(fs.readFileSync(path.join(s.home, PAGES, 'page_1', 'page.json'), 'utf8')).items[0];
    assert.equal(entry.file, `${list[0].id}.html`);
    assert.match(entry.file, /^text_\d+\.html$/);
    assert.equal(fs.readFileSync(path.join(s.home, PAGES, 'page_1', entry.file), 'utf8'), 'hello<div>world</div>');
  });

  it('at zoom 1.5 the second click puts the caret at the character under the pointer', async () => {
    const { app } = s;
    await app.evaluate(() => window.Vantrel.setZoom(1.5));
    // The screen rectangle of "r" in "world".
    const at = await app.evaluate(() => {
      const item = window.Vantrel.state.selectableItems.find((it) => it.type === 'text');
      const node = item.textEl.querySelector('div').firstChild;
      const r = document.createRange();
      r.setStart(node, 2);
      r.setEnd(node, 3);
      const rect = r.getBoundingClientRect();
      return { x: rect.left + rect.width * 0.3, y: rect.top + rect.height / 2 };
    });
    const m = app.page.mouse;
    await m.click(at.x, at.y); // selects
    assert.equal(await app.evaluate(() => window.Vantrel.textEngine.isEditing()), false);
    await m.click(at.x, at.y); // edits
    const caret = await app.evaluate(() => {
      const sel = window.getSelection();
      return { text: sel.anchorNode && sel.anchorNode.nodeValue, offset: sel.anchorOffset, editing: window.Vantrel.textEngine.isEditing() };
    });
    assert.deepEqual(caret, { text: 'world', offset: 2, editing: true });
    // Typing goes in at that place.
    await app.page.keyboard.type('X');
    assert.equal((await textItems(app))[0].html, 'hello<div>woXrld</div>');
    await app.key('Escape');
    await app.evaluate(() => window.Vantrel.setZoom(1));
  });

  it('a box emptied and left goes; Ctrl+Z brings it back', async () => {
    const { app } = s;
    const [{ id }] = await textItems(app);
    await app.evaluate((itemId) => window.Vantrel.startEditingTextBox(window.Vantrel.findItemById(itemId)), id);
    await chord(app, 'a');
    await app.key('Delete');
    await app.page.mouse.click(900, 650);
    assert.deepEqual(await textItems(app), []);
    await chord(app, 'z');
    await idle(app);
    assert.deepEqual(await textItems(app), [{ id, html: 'hello<div>woXrld</div>' }]);
  });

  it('a box still being typed when the program quits is there after a restart', async () => {
    let { app } = s;
    const m = app.page.mouse;
    await m.click(700, 500);
    await m.move(200, 450);
    await app.page.keyboard.type('keep me');
    assert.equal(await app.evaluate(() => window.Vantrel.textEngine.isEditing()), true);
    await app.close(); // a quit request: the close-time save runs
    app = await launchApp({ home: s.home });
    s.app = app;
    await app.evaluate(() => window.Vantrel.booting);
    const htmls = (await textItems(app)).map((t) => t.html).sort();
    assert.deepEqual(htmls, ['hello<div>woXrld</div>', 'keep me']);
  });
});
