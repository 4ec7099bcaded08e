'use strict';
// Gestures inside boxes shared by the end-to-end tests: a point of a schematic's sheet on
// screen and a click there, and a click on a type of a graph box's node palette.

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

module.exports = { schematicPoint, clickSchematic, clickPaletteType };
