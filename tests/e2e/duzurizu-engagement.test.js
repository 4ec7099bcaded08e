'use strict';
// A box holding a tool in the real window, with the real mouse and keys: a second click
// engages it, the page's Delete and Space then leave it alone, Ctrl+Z reaches only the box's
// own history records (a hint otherwise, once), Escape gives the page its keys back, and over
// an unengaged box Ctrl+wheel still zooms the page while a plain wheel does not scroll it.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp, chord, centreOf, idle } = require('./helpers/canvas');

const HINT = 'Nothing to undo in this CAD box - press Esc to undo page actions.';

// Runs in the page: a test item type "testcad" whose wrapper registers as a CAD box.
function installTestCad() {
  const C = window.Vantrel;
  if (C.itemTypes.testcad) return;
  const make = (e) => {
    const el = C.createSelectableWrapper(e.x, e.y, e.w, e.h);
    const body = document.createElement('div');
    body.className = 'cad-body';
    body.style.cssText = 'position:absolute;inset:0;background:rgb(40,60,50)';
    el.appendChild(body);
    C.dom.fileLayer.appendChild(el);
    const item = C.registerSelectable(el, 'testcad', {}, e.id);
    C.registerDuzurIzu(el, { kind: 'cad2d', item, interior: ['.cad-body'] });
    return item;
  };
  C.registerItemType('testcad', { serialize() {}, deserialize: (entry) => make(entry) });
  window.__addTestCad = (x, y, w, h) => make({ x, y, w, h }).id;
  window.__toasts = [];
  C.wrap('showToast', (previous) => function showToast(message, options) {
    window.__toasts.push({ message, type: options && options.type, duration: options && options.duration });
    return previous.apply(this, arguments);
  });
}

const engaged = (app) => app.evaluate(() => {
  const rec = window.Vantrel.activeDuzurIzu;
  return rec ? rec.kind : null;
});

describe('box engagement in the real window', { timeout: 120000 }, () => {
  const s = useCanvasApp();
  let cad;
  let probe;

  it('a second click engages the box; Delete and Space then leave the page alone', async () => {
    const { app } = s;
    await app.evaluate(installTestCad);
    ({ cad, probe } = await app.evaluate(() => {
      window.__addProbe(2400, 2400, 60, 60, 'far');
      const k = window.__addTestCad(100, 100, 240, 160);
      const p = window.__addProbe(420, 100, 120, 80, 'page');
      return { cad: k, probe: p };
    }));
    const c = await centreOf(app, cad);
    const under = () => app.evaluate((p) => document.elementFromPoint(p.x, p.y).className, c);
    assert.equal(await under(), 'duzurizu-shield');

    await app.page.mouse.click(c.x, c.y);
    assert.equal(await engaged(app), null, 'the first click only selects');
    assert.equal(await app.evaluate((id) => window.Vantrel.state.selectedItems.has(window.Vantrel.findItemById(id)), cad), true);
    await app.page.mouse.click(c.x, c.y);
    assert.equal(await engaged(app), 'cad2d');
    assert.equal(await under(), 'cad-body', 'engaged, clicks reach the interior');

    await app.key('Delete');
    assert.ok(await app.evaluate((id) => Boolean(window.Vantrel.findItemById(id)), cad), 'Delete left the box');
    const view = () => app.evaluate(() => {
      const sc = document.getElementById('canvas-scroll');
      return { left: sc.scrollLeft, top: sc.scrollTop, held: window.Vantrel.state.spaceHeld };
    });
    const before = await view();
    await app.page.keyboard.down('Space');
    assert.equal((await view()).held, false, 'Space does not arm the page pan');
    await app.page.mouse.move(c.x, c.y);
    await app.page.mouse.down();
    await app.page.mouse.move(c.x - 80, c.y - 60, { steps: 6 });
    await app.page.mouse.up();
    await app.page.keyboard.up('Space');
    assert.deepEqual(await view(), before, 'no pan');
    assert.equal(await engaged(app), 'cad2d');
  });

  it('Ctrl+Z reaches only the box\'s own records; after Escape it undoes the page action', async () => {
    const { app } = s;
    await chord(app, 'z');
    await chord(app, 'z');
    await idle(app);
    assert.ok(await app.evaluate((id) => Boolean(window.Vantrel.findItemById(id)), probe), 'the page record stays');
    const hints = await app.evaluate(() => window.__toasts.filter((t) => t.message.startsWith('Nothing to')));
    assert.deepEqual(hints, [{ message: HINT, type: 'info', duration: 1600 }]);
    assert.equal(await app.evaluate(() => document.querySelector('#toast-stack .toast-info').textContent), HINT);

    const x = await app.evaluate((id) => {
      const C = window.Vantrel;
      const item = C.findItemById(id);
      C.pushUndo({ type: 'move', items: [{ itemId: id, oldX: item.x, oldY: item.y, newX: item.x + 30, newY: item.y }] });
      item.x += 30;
      return item.x - 30;
    }, cad);
    await chord(app, 'z');
    await idle(app);
    assert.equal(await app.evaluate((id) => window.Vantrel.findItemById(id).x, cad), x, 'the box\'s own record undoes');

    await app.key('Escape');
    assert.equal(await engaged(app), null);
    await chord(app, 'z');
    await idle(app);
    assert.equal(await app.evaluate((id) => window.Vantrel.findItemById(id), probe), null, 'the page action undone');
  });

  it('over an unengaged box a plain wheel does not scroll the page and Ctrl+wheel zooms', async () => {
    const { app } = s;
    const scroll = () => app.evaluate(() => document.getElementById('canvas-scroll').scrollTop);
    const wheelAt = async (p, deltaY) => {
      await app.page.mouse.move(p.x, p.y);
      await app.page.mouse.wheel({ deltaY });
      await new Promise((r) => setTimeout(r, 300));
    };
    await app.evaluate(() => { document.getElementById('canvas-scroll').scrollTop = 0; });
    const c = await centreOf(app, cad);
    const top = await scroll();
    await wheelAt(c, 200);
    assert.equal(await scroll(), top, 'swallowed by the shield');
    // The same wheel beside the box scrolls, so the page could have scrolled.
    await wheelAt({ x: c.x, y: c.y + 200 }, 200);
    assert.ok(await scroll() > top, 'the page scrolls beside the box');
    await app.evaluate(() => { document.getElementById('canvas-scroll').scrollTop = 0; });

    const zoom = await app.evaluate(() => window.Vantrel.state.zoom);
    const at = await centreOf(app, cad);
    await app.page.mouse.move(at.x, at.y);
    await app.page.keyboard.down('Control');
    await app.page.mouse.wheel({ deltaY: -200 });
    await app.page.keyboard.up('Control');
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(await app.evaluate(() => window.Vantrel.state.zoom) > zoom, 'Ctrl+wheel zooms the page');
    assert.equal(await engaged(app), null);
  });
});
