'use strict';
// A Vedaved graph driving a CAD box in the real window over the real sidecar, with the real
// mouse and keys: the CAD box dragged onto a graph holding the CAD example links them (the
// Info window's "CAD target" names the box, which stays a box of the page); Run draws the
// rectangle on the layer "Graph"; "true" typed into the physicsRun control's card starts the
// bodies falling and channel "ke" reads above 0; Stop ends the simulation; after a restart the
// graph's entry holds the link, and "(none)" chosen in the Info window removes it.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, restart, chord, menuClick } = require('./helpers/canvas');
const { waitFor } = require('./helpers/app');

const EXAMPLE = path.join(__dirname, '..', '..', 'renderer', 'vedaved', 'examples', 'cad-demo.json');

const rectOf = (app, sel) => app.evaluate((s) => {
  const el = document.querySelector(s);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, left: r.left, top: r.top, w: r.width, h: r.height };
}, sel);
const engaged = (app, id) => app.evaluate((i) => window.Vantrel.isDuzurIzuEngaged(window.Vantrel.findItemById(i).el), id);
const status = (app, id) => app.evaluate((i) => window.Vantrel.findItemById(i).el.querySelector('.cg-status').textContent, id);

function pageEntries(home) {
  const found = [];
  const walk = (d) => fs.readdirSync(d, { withFileTypes: true }).forEach((e) => {
    const p = path.join(d, e.name);
    if (e.isDirectory()) walk(p);
    else if (e.name === 'page.json') found.push(...JSON.parse(fs.readFileSync(p, 'utf8')).items);
  });
  walk(home);
  return found;
}

async function engage(app, id) {
  for (let i = 0; i < 4 && !(await engaged(app, id)); i += 1) {
    const box = await rectOf(app, `[data-item-id="${id}"] .cg-editor`);
    await app.page.mouse.click(box.left + box.w - 30, box.top + box.h - 30);
    await new Promise((r) => setTimeout(r, 300));
  }
  assert.equal(await engaged(app, id), true, 'the graph is engaged');
}

async function openInfo(app, id) {
  const grip = await rectOf(app, `[data-item-id="${id}"] .cg-grip`);
  await app.page.mouse.click(grip.x, grip.y, { button: 'right' });
  await menuClick(app, 'Info');
  await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.info-window .vinsp-cad'))), 5000, 'the graph inspector');
}

const cadTarget = (app) => app.evaluate(() => {
  const s = document.querySelector('.info-window .vinsp-cad');
  return s ? { value: s.value, options: [...s.options].map((o) => o.textContent) } : null;
});

describe('a Vedaved graph driving a CAD box', { timeout: 240000 }, () => {
  const s = useCanvasApp();
  const ids = { cad: null, graph: null };

  it('dragging the CAD box onto the graph links them; Run draws, physics falls, Stop ends it', async () => {
    const { app } = s;
    await waitFor(() => app.evaluate(() => window.electronAPI.sidecarPing()).catch(() => false), 15000, 'the sidecar');
    await app.evaluate(() => window.Vantrel.vedavedPluginManifests.ready);
    const spec = JSON.parse(fs.readFileSync(EXAMPLE, 'utf8'));
    Object.assign(ids, await app.evaluate(async (sp) => {
      const C = window.Vantrel;
      const cad = C.createCadBox(40, 80, 520, 380, {});
      const graph = C.createVedavedGraph(620, 60, 760, 560, { spec: sp });
      await graph.specReady;
      return { cad: cad.id, graph: graph.id };
    }, spec));
    assert.equal(await app.evaluate((i) => window.Vantrel.findItemById(i).getSpec().nodes.length, ids.graph), 10,
      'the four CAD nodes are known');

    // Drag the CAD box by its top edge onto the graph.
    const box = await rectOf(app, `[data-item-id="${ids.cad}"]`);
    const graphBox = await rectOf(app, `[data-item-id="${ids.graph}"]`);
    const from = { x: box.left + 60, y: box.top + 6 };
    const to = { x: graphBox.left + 200, y: graphBox.top + 200 };
    const m = app.page.mouse;
    await m.move(from.x, from.y);
    await m.down();
    await m.move(from.x + 20, from.y + 10, { steps: 3 });
    await m.move(to.x, to.y, { steps: 12 });
    await m.up();
    const after = await app.evaluate((i) => {
      const C = window.Vantrel;
      const it = C.findItemById(i.cad);
      return { x: it.x, y: it.y, onPage: C.state.selectableItems.includes(it), link: C.findItemById(i.graph).cadItemId || null };
    }, ids);
    assert.ok(after.x > 300, `the box moved: ${JSON.stringify(after)}`);
    assert.equal(after.onPage, true, 'still a box of the page');
    assert.equal(after.link, ids.cad);
    // Put the box back beside the graph (its drop spot covers the graph).
    await app.evaluate((i) => {
      const it = window.Vantrel.findItemById(i);
      it.x = 40;
      it.y = 80;
    }, ids.cad);

    await openInfo(app, ids.graph);
    assert.deepEqual(await cadTarget(app), { value: ids.cad, options: ['(none)', ids.cad] });

    // Run: the rectangle appears on the layer "Graph".
    const run = await rectOf(app, `[data-item-id="${ids.graph}"] .cg-tb-run`);
    await m.click(run.x, run.y);
    await waitFor(async () => /^running vg-/.test(await status(app, ids.graph)), 15000, 'running');
    const rect = await waitFor(() => app.evaluate((i) => {
      const it = window.Vantrel.findItemById(i);
      const layer = it.state.layers.find((l) => l.name === 'Graph');
      const o = it.state.objects.find((x) => x.graphNodeId === 'cad-rect-1');
      return layer && o && o.layerId === layer.id ? { x: o.x, y: o.y, w: o.w, h: o.h, drawn: Boolean(it.el.querySelector(`[data-id="${o.id}"]`)) } : null;
    }, ids.cad), 10000, 'the rectangle');
    assert.deepEqual(rect, { x: -80, y: -40, w: 160, h: 80, drawn: true });

    // "true" typed into the physicsRun control's value on its card, the graph fitted first.
    await engage(app, ids.graph);
    const fit = await rectOf(app, `[data-item-id="${ids.graph}"] .cg-tb-fitAll`);
    await m.click(fit.x, fit.y);
    await new Promise((r) => setTimeout(r, 300));
    const field = await rectOf(app, `[data-item-id="${ids.graph}"] .cg-node[data-instance-id="physicsRun"] .cg-field-row[data-field="value"] input`);
    assert.ok(field, 'the card shows its value field');
    await m.click(field.x, field.y);
    await chord(app, 'a');
    await app.page.keyboard.type('true');
    await app.page.keyboard.press('Enter');
    const t0 = Date.now();
    await waitFor(() => app.evaluate((i) => window.Vantrel.cad2dPhysics.isRunning(window.Vantrel.findItemById(i)), ids.cad), 5000, 'physics')
      .catch(async (err) => {
        const seen = await app.evaluate((g) => {
          const it = window.Vantrel.findItemById(g);
          return {
            config: it.vedavedEditor.getInstance('physicsRun').config,
            log: Array.from(it.el.querySelectorAll('.cg-log-list > *')).map((r) => r.textContent).slice(-12),
          };
        }, ids.graph);
        throw new Error(`${err.message}: ${JSON.stringify(seen)}`);
      });
    await waitFor(() => app.evaluate((g) => {
      const v = window.Vantrel.findItemById(g).bridgeHandle.getBridgeValue('ke');
      return typeof v === 'number' && v > 0;
    }, ids.graph), 3000, 'ke above 0');
    const took = Date.now() - t0;
    assert.ok(took < 1500, `ke read above 0 after ${took} ms`);
    const fell = await app.evaluate((i) => {
      const bodies = window.Vantrel.cad2dPhysics.getBodyState(window.Vantrel.findItemById(i));
      return bodies.length === 1 && bodies[0].vy > 0;
    }, ids.cad);
    assert.equal(fell, true, 'the body falls');

    const stop = await rectOf(app, `[data-item-id="${ids.graph}"] .cg-tb-stop`);
    await m.click(stop.x, stop.y);
    await waitFor(async () => /^idle/.test(await status(app, ids.graph)), 10000, 'idle');
    await waitFor(() => app.evaluate((i) => !window.Vantrel.cad2dPhysics.isRunning(window.Vantrel.findItemById(i)), ids.cad), 5000, 'physics stopped');
    await app.page.keyboard.press('Escape');
  });

  it('the link survives a restart; "(none)" in the Info window removes it from the saved entry', async () => {
    const app = await restart(s);
    const entry = pageEntries(s.home).find((e) => e.type === 'vedaved-graph');
    assert.equal(entry.cadItemId, ids.cad);
    await waitFor(() => app.evaluate((i) => {
      const it = window.Vantrel.findItemById(i);
      return Boolean(it && it.cadItemId);
    }, ids.graph), 15000, 'the reloaded graph');

    await openInfo(app, ids.graph);
    assert.equal((await cadTarget(app)).value, ids.cad);
    const select = await rectOf(app, '.info-window .vinsp-cad');
    await app.page.mouse.click(select.x, select.y);
    await app.page.keyboard.press('ArrowUp');
    await app.page.keyboard.press('Enter');
    await waitFor(async () => (await cadTarget(app)).value === '', 5000, '"(none)" chosen');
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    const saved = pageEntries(s.home).find((e) => e.type === 'vedaved-graph');
    assert.equal('cadItemId' in saved, false);
  });
});
