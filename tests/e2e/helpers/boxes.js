'use strict';
// Gestures inside boxes shared by the end-to-end tests: a new schematic, a point of its sheet
// on screen and a click there, a click on an element of an item, engaging a schematic, and a
// click on a type of a graph box's node palette.

// A scene point of the schematic box `id` on screen.
const schematicPoint = (app, id, x, y) => app.evaluate(([itemId, sx, sy]) => {
  const svg = window.Vantrel.findItemById(itemId).el.querySelector('.sch-svg');
  const p = svg.createSVGPoint();
  p.x = sx;
  p.y = sy;
  const q = p.matrixTransform(svg.getScreenCTM());
  return { x: q.x, y: q.y };
}, [id, x, y]);

async function clickSchematic(app, id, x, y, options) {
  const p = await schematicPoint(app, id, x, y);
  await app.page.mouse.click(p.x, p.y, options);
}

// Clicks the palette row of the node type named `name` in the graph box `id`.
async function clickPaletteType(app, id, name) {
  const row = await app.evaluate(([i, n]) => {
    const r = Array.from(window.Vantrel.findItemById(i).el.querySelectorAll('.cg-palette-type'))
      .find((e) => e.querySelector('.cg-palette-name').textContent === n);
    r.scrollIntoView({ block: 'nearest' });
    const b = r.getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  }, [id, name]);
  await app.page.mouse.click(row.x, row.y);
}

// Clicks the element `selector` inside the item `id`, scrolled into view first.
async function clickInItem(app, id, selector) {
  const p = await app.evaluate(([itemId, sel]) => {
    const el = window.Vantrel.findItemById(itemId).el.querySelector(sel);
    if (!el) return null;
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, [id, selector]);
  if (!p) throw new Error(`no ${selector} in ${id}`);
  await app.page.mouse.click(p.x, p.y);
}

// Engages the schematic box `id` with clicks on its sheet, as the user does; answers whether
// it is engaged.
async function engageSchematic(app, id) {
  const p = await app.evaluate((itemId) => {
    const r = window.Vantrel.findItemById(itemId).el.querySelector('.sch-canvas').getBoundingClientRect();
    return { x: r.left + Math.min(r.width - 30, 700), y: r.top + 30 };
  }, id);
  for (let i = 0; i < 3 && !(await app.evaluate(() => Boolean(window.Vantrel.activeDuzurIzu))); i += 1) {
    await app.page.mouse.click(p.x, p.y);
    await new Promise((r) => setTimeout(r, 350));
  }
  return app.evaluate((itemId) => Boolean(window.Vantrel.activeDuzurIzu && window.Vantrel.activeDuzurIzu.item.id === itemId), id);
}

// A new schematic box made as the user does, "sch" typed on the page and Ctrl+Enter; answers
// its id.
async function makeSchematic(app, at = { x: 300, y: 260 }) {
  const before = await app.evaluate(() => window.Vantrel.state.selectableItems.map((x) => x.id));
  await app.page.mouse.click(at.x, at.y);
  await app.page.keyboard.type('sch');
  await app.page.keyboard.down('Control');
  await app.page.keyboard.press('Enter');
  await app.page.keyboard.up('Control');
  const until = Date.now() + 20000;
  for (;;) {
    const id = await app.evaluate((old) => {
      const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'schematic' && !old.includes(x.id));
      return it ? it.id : null;
    }, before);
    if (id) return id;
    if (Date.now() > until) throw new Error('timed out waiting for the schematic box');
    await new Promise((r) => setTimeout(r, 100));
  }
}

module.exports = { makeSchematic, schematicPoint, clickSchematic, clickPaletteType, clickInItem, engageSchematic };
