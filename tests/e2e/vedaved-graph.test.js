'use strict';
// The Vedaved graph item in the real window with the real sidecar, mouse and keys: "vedaved"
// + Ctrl+Enter makes the box; three palette clicks add a source, a logger and a field output;
// two wires from the source's `out`, a refused wire to a Message input; rateHz typed; Run
// streams logger rows and changes the "Result" output; a tuned amplitude is logged; Stop ends
// idle; after a restart page.json holds the graph and Run works again; toolbar buttons answer
// while the box is not engaged, Spawn widgets fills a new panel, full screen ends on Escape.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, chord, mouseDrag } = require('./helpers/canvas');
const { launchApp } = require('./helpers/app');
const { installProbe } = require('./helpers/probe');
const { clickPaletteType } = require('./helpers/boxes');

async function waitFor(fn, what, ms = 15000) {
  const until = Date.now() + ms;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const rectOf = (app, sel) => app.evaluate((s) => {
  const el = document.querySelector(s);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width, h: r.height };
}, sel);
const graphId = (app) => app.evaluate(() => {
  const it = window.Vantrel.state.selectableItems.find((i) => i.type === 'vedaved-graph');
  return it ? it.id : null;
});
const engaged = (app, id) => app.evaluate((i) => window.Vantrel.isDuzurIzuEngaged(window.Vantrel.findItemById(i).el), id);
const status = (app, id) => app.evaluate((i) => window.Vantrel.findItemById(i).el.querySelector('.cg-status').textContent, id);
const logRows = (app, id) => app.evaluate((i) => Array.from(window.Vantrel.findItemById(i).el.querySelectorAll('.cg-log-list > *')).map((r) => r.textContent), id);
const toasts = (app) => app.evaluate(() => Array.from(document.querySelectorAll('.toast')).map((t) => t.textContent));

async function engage(app, id) {
  for (let i = 0; i < 3 && !(await engaged(app, id)); i += 1) {
    const box = await rectOf(app, `[data-item-id="${id}"] .cg-editor`);
    // An empty spot low in the editor: a click there selects, a second engages.
    await app.page.mouse.click(box.x, Math.min(box.y + box.h / 3, 880));
  }
  assert.equal(await engaged(app, id), true, 'the box is engaged');
}
async function typeInto(app, id, node, field, text) {
  await engage(app, id);
  const sel = `[data-item-id="${id}"] .cg-node[data-instance-id="${node}"] .cg-field-row[data-field="${field}"] input`;
  const at = await rectOf(app, sel);
  await app.page.mouse.click(at.x, at.y);
  await chord(app, 'a');
  await app.page.keyboard.type(text);
  await app.page.keyboard.press('Enter');
}
// The sidecar starts beside the window; a Run before it answers reports it unavailable.
const sidecarUp = (app) => waitFor(() => app.evaluate(() => window.electronAPI.sidecarPing()).catch(() => false),
  'the sidecar', 60000);
const socket = (id, node, side, port) => `[data-item-id="${id}"] .cg-node[data-instance-id="${node}"] .cg-socket[data-side="${side}"][data-port="${port}"]`;

describe('the Vedaved graph item', { timeout: 240000 }, () => {
  const s = useCanvasApp();
  let id;

  it('builds, wires, runs, tunes and stops a graph with the mouse and keys', async () => {
    const { app } = s;
    await app.page.mouse.click(300, 500);
    await app.page.keyboard.type('vedaved');
    await chord(app, 'Enter');
    await waitFor(async () => Boolean(await graphId(app)), 'the graph box');
    id = await graphId(app);
    assert.equal(await status(app, id), 'idle');
    await engage(app, id);
    for (const name of ['Simulated DAQ Source', 'Console Logger', 'VantrelCard Out']) await clickPaletteType(app, id, name);
    await waitFor(() => app.evaluate((i) => window.Vantrel.findItemById(i).getSpec().nodes.length === 3, id), 'three nodes');
    const fit = await rectOf(app, `[data-item-id="${id}"] .cg-tb-fitAll`);
    await app.page.mouse.click(fit.x, fit.y);
    await engage(app, id);

    const out = await rectOf(app, socket(id, 'sim-daq-1', 'output', 'out'));
    for (const [node, port] of [['logger-1', 'sample'], ['vantrel-field-out-1', 'sample']]) {
      const to = await rectOf(app, socket(id, node, 'input', port));
      await mouseDrag(app, out, { x: to.x + 3, y: to.y });
    }
    const message = await rectOf(app, socket(id, 'logger-1', 'input', 'message'));
    await mouseDrag(app, out, message);
    const spec = await app.evaluate((i) => window.Vantrel.findItemById(i).getSpec(), id);
    assert.deepEqual(spec.edges.map((e) => `${e.from.node}.${e.from.port}>${e.to.node}.${e.to.port}`).sort(),
      ['sim-daq-1.out>logger-1.sample', 'sim-daq-1.out>vantrel-field-out-1.sample']);
    assert.ok((await toasts(app)).includes('Port types incompatible: Sample vs Message'));

    await typeInto(app, id, 'sim-daq-1', 'rateHz', '5');
    await waitFor(() => app.evaluate((i) => window.Vantrel.findItemById(i).vedavedEditor.getInstance('sim-daq-1').config.rateHz === 5, id), 'rateHz 5');

    await sidecarUp(app);
    const run = await rectOf(app, `[data-item-id="${id}"] .cg-tb-run`);
    await app.page.mouse.click(run.x, run.y);
    try {
      await waitFor(async () => /^running vg-/.test(await status(app, id)), 'running');
    } catch (err) {
      const hit = await app.evaluate((r) => { const e = document.elementFromPoint(r.x, r.y); return e && e.className; }, run);
      throw new Error(`${err.message}: ${await status(app, id)} ${JSON.stringify(await toasts(app))} ${hit} ${JSON.stringify(await logRows(app, id))}`);
    }
    try {
      await waitFor(async () => (await logRows(app, id)).filter((t) => /\[info\] logger#logger-1 \[log\] Sample t=.* value=/.test(t)).length >= 3, 'logger rows');
    } catch (err) {
      throw new Error(`${err.message}: ${JSON.stringify((await logRows(app, id)).slice(0, 8))} ${await status(app, id)}`);
    }
    const values = new Set((await logRows(app, id)).map((t) => (/value=(\S+)/.exec(t) || [])[1]).filter(Boolean));
    assert.ok(values.size >= 2, 'values change');
    const outputs = new Set();
    await waitFor(async () => {
      outputs.add(await app.evaluate((i) => window.Vantrel.dataFlow.getItemOutput(window.Vantrel.findItemById(i), 'Result'), id));
      return outputs.size >= 2 && !outputs.has(undefined);
    }, 'the Result output changing');

    await typeInto(app, id, 'sim-daq-1', 'amplitude', '3');
    await waitFor(async () => (await logRows(app, id)).some((t) => t.includes('[config] sim-daq#sim-daq-1 { amplitude }')), 'the config row');

    const stop = await rectOf(app, `[data-item-id="${id}"] .cg-tb-stop`);
    await app.page.mouse.click(stop.x, stop.y);
    await waitFor(async () => (await status(app, id)) === 'idle (user)', 'idle (user)');
  });

  it('comes back after a restart with its nodes, wires and places, and runs again', async () => {
    let { app } = s;
    const before = await app.evaluate((i) => window.Vantrel.findItemById(i).getSpec(), id);
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await app.close();
    app = await launchApp({ home: s.home });
    s.app = app;
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(installProbe);
    const files = [];
    const walk = (d) => fs.readdirSync(d, { withFileTypes: true }).forEach((e) => {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name === 'page.json') files.push(p);
    });
    walk(s.home);
    const text = files.map((f) => fs.readFileSync(f, 'utf8')).find((t) => t.includes('"vedaved-graph"'));
    assert.ok(text, 'a page.json with the graph');
    const entry = JSON.parse(text).items.find((e) => e.type === 'vedaved-graph');
    assert.equal(entry.spec.nodes.length, 3);
    assert.equal(entry.spec.edges.length, 2);
    assert.deepEqual(entry.spec.nodes.map((n) => n._editor), before.nodes.map((n) => n._editor));
    await waitFor(() => app.evaluate((i) => {
      const it = window.Vantrel.findItemById(i);
      return Boolean(it && it.getSpec() && it.getSpec().nodes.length === 3);
    }, id), 'the reloaded graph');
    // The box is not selected after the restart: a first click on it selects it.
    await engage(app, id);
    await sidecarUp(app);
    const run = await rectOf(app, `[data-item-id="${id}"] .cg-tb-run`);
    await app.page.mouse.click(run.x, run.y);
    try {
      await waitFor(async () => /^running vg-/.test(await status(app, id)), 'running again');
    } catch (err) {
      throw new Error(`${err.message}: ${await status(app, id)} ${JSON.stringify(await toasts(app))} ${JSON.stringify(run)} ${await app.evaluate((r) => { const e = document.elementFromPoint(r.x, r.y); return `${e && e.className} ${document.querySelector('.cg-tb-run').disabled}`; }, run)}`);
    }
    const stop = await rectOf(app, `[data-item-id="${id}"] .cg-tb-stop`);
    await app.page.mouse.click(stop.x, stop.y);
    await waitFor(async () => (await status(app, id)) === 'idle (user)', 'idle again');
  });

  it('answers toolbar clicks while not engaged, spawns widgets onto a panel and leaves full screen on Escape', async () => {
    const { app } = s;
    for (let i = 0; i < 3 && (await engaged(app, id)); i += 1) await app.page.keyboard.press('Escape');
    assert.equal(await engaged(app, id), false);
    await app.evaluate((i) => window.Vantrel.findItemById(i).vedavedEditor.setViewport({ x: 4000, y: 4000, k: 1 }), id);
    const fit = await rectOf(app, `[data-item-id="${id}"] .cg-tb-fitAll`);
    await app.page.mouse.click(fit.x, fit.y);
    await waitFor(() => app.evaluate((i) => window.Vantrel.findItemById(i).vedavedEditor.getViewport().x !== 4000, id), 'Fit All to act');
    assert.equal(await engaged(app, id), false, 'a toolbar click does not engage the box');

    await app.evaluate(async (i) => {
      const editor = window.Vantrel.findItemById(i).vedavedEditor;
      const STD = '@vedaved/nodes-stdlib/';
      const a = await editor.addNodeFromManifest(`${STD}channel-control`, undefined, { name: 'gain', portType: 'Sample' });
      const b = await editor.addNodeFromManifest(`${STD}channel-publish`, undefined, { name: 'meter', portType: 'Sample' });
      editor.selectIds([a, b]);
    }, id);
    const spawn = await rectOf(app, `[data-item-id="${id}"] .cg-tb-spawn`);
    await app.page.mouse.click(spawn.x, spawn.y);
    await waitFor(async () => (await toasts(app)).includes('Spawned 2 widgets'), 'the spawn toast');
    const panel = await app.evaluate((i) => {
      const p = window.Vantrel.state.selectableItems.find((it) => it.type === 'panel');
      return p && { provider: p.getProviderSpec(), channels: p.getDoc().widgets.map((w) => w.bindings.value.channel), mode: p.getMode() };
    }, id);
    assert.deepEqual(panel, { provider: { kind: 'vedaved', graphItemId: id }, channels: ['gain', 'meter'], mode: 'run' });

    const full = await rectOf(app, `[data-item-id="${id}"] .cg-tb-fullscreen`);
    await app.page.mouse.click(full.x, full.y);
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.cg-fs-overlay .cg-editor'))), 'the overlay');
    assert.equal(await engaged(app, id), true, 'the overlay editor is live');
    await app.page.keyboard.press('Escape');
    await waitFor(() => app.evaluate(() => !document.querySelector('.cg-fs-overlay')), 'the overlay to close');
    assert.equal(await app.evaluate((i) => Boolean(window.Vantrel.findItemById(i).el.querySelector('.cg-toolbar')), id), true);
    assert.equal(await engaged(app, id), true, 'the first Escape only leaves the full screen');
    await app.page.keyboard.press('Escape');
    await waitFor(async () => !(await engaged(app, id)), 'the box released');
  });
});
