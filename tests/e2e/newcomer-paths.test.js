'use strict';
// What a new user does in the first minutes, in the real window with the real mouse and keys,
// one program for the file. "vedaved" + Ctrl+Enter lands the box inside the view with the
// Select tool on; Examples > the first example says which node types it left out and Run names
// the missing plug-in; a node dragged 200 px moves without a page error; Simulated DAQ Source
// -> Publish, Spawn widgets with nothing selected gives a panel in Run beside the graph whose
// meter needle moves and stays on its dial; a schematic of a 9 V battery, a 1k resistor and
// ground lists "9 V" and "9 mA" for its operating point and its transient plot has tick labels;
// the zoom readout keeps one width while Ctrl+wheel zooms; Help > Guide lists the trigger words;
// every trigger word tried lands its boxes inside the view with the Select tool on (the
// statistics box's inspector button clear of its first value), and an engaged box looks
// different from a selected one. The page logs no error and no warning
// throughout. Screenshots of each step are kept in the artifact folder.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { useCanvasApp, chord, mouseDrag } = require('./helpers/canvas');
const { clickSchematic, clickPaletteType } = require('./helpers/boxes');
const { waitFor: waitUntil } = require('./helpers/app');

const ARTIFACTS = path.join(process.env.VANTREL_E2E_ARTIFACTS || path.join(os.tmpdir(), 'vantrel-e2e-artifacts'),
  'newcomer-paths');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The app helper's waiting, with the time-out last as these tests read best.
const waitFor = (fn, what, ms = 20000) => waitUntil(fn, ms, what);

const shot = (app, name) => app.screenshot(path.join(ARTIFACTS, `${name}.png`));
const rectOf = (app, sel) => app.evaluate((s) => {
  const el = document.querySelector(s);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width, h: r.height, left: r.left, top: r.top };
}, sel);
const toasts = (app) => app.evaluate(() => Array.from(document.querySelectorAll('.toast')).map((t) => t.textContent));
const itemsOf = (app, type) => app.evaluate((t) => window.Vantrel.state.selectableItems
  .filter((i) => i.type === t).map((i) => i.id), type);
// The view's rectangle on screen, and every item's.
const viewRect = (app) => app.evaluate(() => {
  const r = window.Vantrel.dom.container.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
});
const screenRect = (app, id) => app.evaluate((i) => {
  const r = window.Vantrel.findItemById(i).el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}, id);
const inside = (r, v) => r.left >= v.left - 1 && r.top >= v.top - 1 && r.right <= v.right + 1 && r.bottom <= v.bottom + 1;
const engaged = (app, id) => app.evaluate((i) => window.Vantrel.isDuzurIzuEngaged(window.Vantrel.findItemById(i).el), id);

// The screen's pixels in a clip, as [r, g, b] triples, decoded by the page itself.
async function pixelsAt(app, clip) {
  const png = await app.page.screenshot({ clip, encoding: 'base64' });
  return app.evaluate(async (data) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    const out = [];
    for (let i = 0; i < d.length; i += 4) out.push([d[i], d[i + 1], d[i + 2]]);
    return out;
  }, png);
}

async function typeWord(app, at, word) {
  await app.page.mouse.click(at.x, at.y);
  await app.page.keyboard.type(word);
  await chord(app, 'Enter');
}

// The accent rule under a box's own toolbar, or null for a box without one.
const BOX_TOOLBARS = '.sch-toolbar, .cad2d-toolbar, .sim-toolbar, .python-ide-toolbar, .panel-toolbar, .cg-toolbar';
const toolbarShadow = (app, id) => app.evaluate((i, sel) => {
  const bar = window.Vantrel.findItemById(i).el.querySelector(sel);
  return bar ? getComputedStyle(bar).boxShadow : null;
}, id, BOX_TOOLBARS);

async function engageAt(app, id, sel, dy = 0.75) {
  const before = (await engaged(app, id)) ? null : await toolbarShadow(app, id);
  for (let i = 0; i < 4 && !(await engaged(app, id)); i += 1) {
    const r = await rectOf(app, `[data-item-id="${id}"] ${sel}`);
    await app.page.mouse.click(r.left + r.w * 0.5, r.top + r.h * dy);
    await sleep(300);
  }
  assert.equal(await engaged(app, id), true, 'the box is engaged');
  if (before !== null) {
    assert.doesNotMatch(before, /rgb\(52, 211, 153\)/, 'the toolbar looked idle before');
    assert.match(await toolbarShadow(app, id), /rgb\(52, 211, 153\)/, 'the engaged box\'s toolbar shows it');
  }
}

const removeAll = (app) => app.evaluate(() => {
  const C = window.Vantrel;
  if (C.activeDuzurIzu && C.clearActiveDuzurIzu) C.clearActiveDuzurIzu('test');
  C.state.selectableItems.slice().forEach((it) => C.removeItemFromScene(it));
});

describe('a newcomer\'s first paths', { timeout: 420000 }, () => {
  const s = useCanvasApp();
  const problems = [];
  let graph;

  before(() => {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    s.app.page.on('console', (m) => {
      if (m.type() === 'error' || m.type() === 'warning' || m.type() === 'warn') problems.push(`${m.type()}: ${m.text()}`);
    });
    s.app.page.on('pageerror', (e) => problems.push(`page error: ${e.message} ${String(e.stack).split('\n').slice(0, 3).join(' / ')}`));
  });
  after(() => {
    assert.deepEqual(problems, [], 'the page logged no error and no warning');
  });

  it('"vedaved" lands inside the view; the first example names what it left out and Run names the plug-in', async () => {
    const { app } = s;
    await typeWord(app, { x: 1100, y: 760 }, 'vedaved');
    await waitFor(async () => (await itemsOf(app, 'vedaved-graph')).length === 1, 'the graph box');
    [graph] = await itemsOf(app, 'vedaved-graph');
    assert.ok(inside(await screenRect(app, graph), await viewRect(app)), 'the box lies inside the view');
    assert.equal(await app.evaluate(() => window.Vantrel.state.currentTool), 'select');

    // The Examples list, with the keys: focus it and step to the first example.
    const select = `[data-item-id="${graph}"] .cg-examples`;
    const labels = await app.evaluate((sel) => Array.from(document.querySelector(sel).options).map((o) => o.textContent), select);
    assert.equal(labels[1], 'Feather + IDE (Board Session) (needs vedaved-plugin-board)');
    await app.page.focus(select);
    await app.page.keyboard.press('ArrowDown');
    await waitFor(async () => (await toasts(app)).some((t) => t.includes('left out')), 'the load toast');
    const told = (await toasts(app)).find((t) => t.includes('left out'));
    assert.equal(told, 'Feather + IDE (Board Session) \u2014 firmware examples/board-daq-code.py: 2 nodes of unknown types '
      + 'were left out: vedaved-plugin-board/board-source, vedaved-plugin-board/board-sink');
    assert.ok(!(await toasts(app)).some((t) => t.startsWith('Loaded Feather')), 'no "Loaded" for a partial load');
    // The graph has room and reads: half the box or more, never fitted below 60 %.
    const room = await app.evaluate((i) => {
      const it = window.Vantrel.findItemById(i);
      return { editor: it.el.querySelector('.cg-editor').getBoundingClientRect().width,
        box: it.el.getBoundingClientRect().width, k: it.vedavedEditor.getViewport().k };
    }, graph);
    assert.ok(room.editor >= room.box / 2, `the graph is ${room.editor} of ${room.box} px`);
    assert.ok(room.k >= 0.6, `the example shows at ${room.k}`);
    const run = await rectOf(app, `[data-item-id="${graph}"] .cg-tb-run`);
    await app.page.mouse.click(run.x, run.y);
    await waitFor(() => app.evaluate((i) => window.Vantrel.findItemById(i).el.querySelector('.cg-status').textContent
      === 'missing plug-in: vedaved-plugin-board', graph), 'the status naming the plug-in');
    await shot(app, '1-example-run');
  });

  it('drags a node 200 px with the mouse without a page error', async () => {
    const { app } = s;
    await engageAt(app, graph, '.cg-editor', 0.9);
    const before0 = await app.evaluate((i) => window.Vantrel.findItemById(i).getSpec().nodes.find((n) => n.id === 'temp')._editor, graph);
    const head = await rectOf(app, `[data-item-id="${graph}"] .cg-node[data-instance-id="temp"] .cg-node-header`);
    const k = await app.evaluate((i) => window.Vantrel.findItemById(i).vedavedEditor.getViewport().k, graph);
    await mouseDrag(app, { x: head.left + 6, y: head.y }, { x: head.left + 206, y: head.y });
    await waitFor(() => app.evaluate(([i, x]) => window.Vantrel.findItemById(i).getSpec().nodes
      .find((n) => n.id === 'temp')._editor.x !== x, [graph, before0.x]), 'the node to move');
    const after0 = await app.evaluate((i) => window.Vantrel.findItemById(i).getSpec().nodes.find((n) => n.id === 'temp')._editor, graph);
    assert.ok(Math.abs((after0.x - before0.x) * k - 200) < 12, `moved ${(after0.x - before0.x) * k} px on screen`);
    assert.deepEqual(problems.filter((p) => p.startsWith('page error')), []);
    await shot(app, '2-node-dragged');
  });

  it('from a source and a Publish node to a moving meter: Spawn widgets, Run', async () => {
    const { app } = s;
    await removeAll(app);
    await typeWord(app, { x: 400, y: 300 }, 'vedaved');
    await waitFor(async () => (await itemsOf(app, 'vedaved-graph')).length === 1, 'a fresh graph box');
    [graph] = await itemsOf(app, 'vedaved-graph');
    await engageAt(app, graph, '.cg-editor', 0.9);
    await clickPaletteType(app, graph, 'Simulated DAQ Source');
    await clickPaletteType(app, graph, 'Publish');
    await waitFor(() => app.evaluate((i) => window.Vantrel.findItemById(i).getSpec().nodes.length === 2, graph), 'two nodes');
    // The node just added lies wholly inside the editor.
    await waitFor(() => app.evaluate((i) => {
      const el = window.Vantrel.findItemById(i).el;
      const e = el.querySelector('.cg-editor').getBoundingClientRect();
      const n = el.querySelector('.cg-node[data-instance-id="channel-publish-1"]').getBoundingClientRect();
      return n.left >= e.left && n.top >= e.top && n.right <= e.right && n.bottom <= e.bottom;
    }, graph), 'the new node in view', 5000);
    // Two category columns apart do not fit the box at a readable zoom: the full-screen
    // editor shows both.
    const full = await rectOf(app, `[data-item-id="${graph}"] .cg-tb-fullscreen`);
    await app.page.mouse.click(full.x, full.y);
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.cg-fs-overlay .cg-editor'))), 'the full-screen editor');
    const fit = await rectOf(app, '.cg-fs-overlay .cg-tb-fitAll');
    await app.page.mouse.click(fit.x, fit.y);
    await sleep(300);
    const sock = (node, side, port) => `.cg-fs-overlay .cg-node[data-instance-id="${node}"] .cg-socket[data-side="${side}"][data-port="${port}"]`;
    await mouseDrag(app, await rectOf(app, sock('sim-daq-1', 'output', 'out')), await rectOf(app, sock('channel-publish-1', 'input', 'sample')));
    // The wire is seen to reach both sockets: its colour just outside each one.
    await waitFor(() => app.evaluate((i) => window.Vantrel.findItemById(i).getSpec().edges.length === 1, graph), 'the wire');
    await sleep(200);
    for (const [node, side, port, dx] of [['sim-daq-1', 'output', 'out', 1], ['channel-publish-1', 'input', 'sample', -1]]) {
      const r = await rectOf(app, sock(node, side, port));
      const x0 = dx > 0 ? r.left + r.w + 1 : r.left - 5;
      const px = await pixelsAt(app, { x: Math.round(x0), y: Math.round(r.y) - 1, width: 4, height: 3 });
      assert.ok(px.some(([red, , blue]) => blue > 180 && red < 150), `the wire meets the ${side} socket of ${node}: ${JSON.stringify(px)}`);
    }
    const nameField = await rectOf(app, '.cg-fs-overlay .cg-node[data-instance-id="channel-publish-1"] .cg-field-row[data-field="name"] input');
    await app.page.mouse.click(nameField.x, nameField.y);
    await app.page.keyboard.type('level');
    await app.page.keyboard.press('Enter');
    await waitFor(() => app.evaluate((i) => window.Vantrel.findItemById(i).getSpec().nodes
      .some((n) => n.config && n.config.name === 'level') && window.Vantrel.findItemById(i).getSpec().edges.length === 1, graph),
    'the named, wired Publish node');
    await app.page.mouse.click(5, 300);
    await app.page.keyboard.press('Escape');
    await waitFor(() => app.evaluate(() => !document.querySelector('.cg-fs-overlay')), 'the full screen to close');
    // A click on empty editor ground clears the selection: the spawn takes every channel.
    const ed = await rectOf(app, `[data-item-id="${graph}"] .cg-editor`);
    await app.page.mouse.click(ed.left + 8, ed.top + ed.h - 8);
    assert.deepEqual(await app.evaluate((i) => window.Vantrel.findItemById(i).vedavedEditor.getSelectedInstanceIds(), graph), []);
    const spawn = await rectOf(app, `[data-item-id="${graph}"] .cg-tb-spawn`);
    await app.page.mouse.click(spawn.x, spawn.y);
    await waitFor(async () => (await toasts(app)).includes('Spawned 1 widget'), 'the spawn toast');
    const [panel] = await itemsOf(app, 'panel');
    const view = await viewRect(app);
    const pr = await screenRect(app, panel);
    const gr = await screenRect(app, graph);
    assert.ok(inside(pr, view), `the panel ${JSON.stringify(pr)} lies in the view ${JSON.stringify(view)}`);
    assert.ok(pr.left >= gr.right || pr.right <= gr.left || pr.top >= gr.bottom || pr.bottom <= gr.top, 'the panel is beside the graph, not on it');
    const mode = await rectOf(app, `[data-item-id="${panel}"] .panel-btn-mode`);
    assert.equal(await app.evaluate((i) => window.Vantrel.findItemById(i).getMode(), panel), 'run');
    assert.match(await app.evaluate((sel) => document.querySelector(sel).title, `[data-item-id="${panel}"] .panel-btn-mode`), /click to edit/);
    assert.ok(mode);

    await waitFor(() => app.evaluate(() => window.electronAPI.sidecarPing()).catch(() => false), 'the sidecar', 60000);
    const run = await rectOf(app, `[data-item-id="${graph}"] .cg-tb-run`);
    await app.page.mouse.click(run.x, run.y);
    await waitFor(() => app.evaluate((i) => /^running/.test(window.Vantrel.findItemById(i).el.querySelector('.cg-status').textContent), graph), 'running');
    const meter = `[data-item-id="${panel}"] .panel-widget[data-type="panel/needle-meter"] canvas`;
    await waitFor(() => app.evaluate((sel) => Boolean(document.querySelector(sel) && document.querySelector(sel).dataset.needle), meter), 'the meter');
    const tips = new Set();
    const box = await rectOf(app, meter);
    const frames = [];
    for (let t = 0; t < 10; t += 1) {
      const read = await app.evaluate((sel) => {
        const c = document.querySelector(sel);
        const k = c.width / c.getBoundingClientRect().width;
        return { tip: c.dataset.needle, w: c.width / k, h: c.height / k };
      }, meter);
      const [x, y] = read.tip.split(',').map(Number);
      assert.ok(x >= 0 && x <= read.w && y >= 0 && y <= read.h, `the needle tip ${read.tip} stays on the ${read.w}x${read.h} dial`);
      tips.add(read.tip);
      frames.push((await app.page.screenshot({ clip: { x: box.left, y: box.top, width: box.w, height: box.h }, encoding: 'base64' })));
      await sleep(200);
    }
    assert.ok(tips.size >= 3, `the needle moves (${tips.size} places over 2 s)`);
    assert.ok(new Set(frames).size >= 3, 'the meter\'s pixels change as it moves');
    await shot(app, '3-meter-running');
    const stop = await rectOf(app, `[data-item-id="${graph}"] .cg-tb-stop`);
    await app.page.mouse.click(stop.x, stop.y);
    await waitFor(() => app.evaluate((i) => /^idle/.test(window.Vantrel.findItemById(i).el.querySelector('.cg-status').textContent), graph), 'stopped');
  });

  it('a battery, a 1k resistor and ground: the operating point reads 9 V and 9 mA, the transient plot has tick labels', async () => {
    const { app } = s;
    await removeAll(app);
    await typeWord(app, { x: 300, y: 260 }, 'schematic');
    await waitFor(async () => (await itemsOf(app, 'schematic')).length === 1, 'the schematic box');
    const [id] = await itemsOf(app, 'schematic');
    assert.ok(inside(await screenRect(app, id), await viewRect(app)), 'the schematic lies inside the view');
    for (let i = 0; i < 3 && !(await app.evaluate(() => Boolean(window.Vantrel.activeDuzurIzu))); i += 1) {
      const c = await rectOf(app, `[data-item-id="${id}"] .sch-canvas`);
      await app.page.mouse.click(c.left + Math.min(c.w - 30, 700), c.top + 30);
      await sleep(350);
    }
    const scene = (x, y, options) => clickSchematic(app, id, x, y, options);
    const tool = async (name) => {
      const r = await rectOf(app, `[data-item-id="${id}"] button[data-tool="${name}"]`);
      await app.page.mouse.click(r.x, r.y);
    };
    const editor = async (text) => {
      await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.sch-editor'))), 'the editor');
      await app.page.keyboard.type(text);
      await app.page.keyboard.press('Enter');
      await waitFor(() => app.evaluate(() => !document.querySelector('.sch-editor')), 'the editor to close');
    };
    for (const [kind, x] of [['battery', 100], ['resistor', 160]]) {
      await tool(kind);
      await scene(x, 100);
      await app.page.keyboard.press('r');
    }
    await tool('ground');
    await scene(100, 160);
    await tool('wire');
    for (const [a, b] of [[[100, 80], [160, 80]], [[100, 120], [160, 120]], [[100, 120], [100, 160]]]) {
      await scene(a[0], a[1]);
      await scene(b[0], b[1]);
    }
    await tool('select');
    await scene(164, 100, { count: 2 });
    await editor('1k');
    await tool('probe');
    await scene(130, 80);
    await tool('select');
    const parts = await app.evaluate((i) => window.Vantrel.findItemById(i).scene.components.map((c) => `${c.kind}:${c.value}`).sort(), id);
    assert.deepEqual(parts, ['battery:9V', 'ground:GND', 'resistor:1k']);

    const simulate = async (analysis) => {
      const b = await rectOf(app, `[data-item-id="${id}"] .sch-simulate`);
      await app.page.mouse.click(b.x, b.y);
      const m = await rectOf(app, `.sch-menu button[data-analysis="${analysis}"]`);
      await app.page.mouse.click(m.x, m.y);
    };
    await simulate('op');
    const table = `[data-item-id="${id}"] .sch-op-table`;
    await waitFor(() => app.evaluate((sel) => {
      const t = document.querySelector(sel);
      return t && !t.hidden && t.textContent.includes('mA');
    }, table), 'the operating-point table', 120000);
    const values = await app.evaluate((sel) => Array.from(document.querySelectorAll(`${sel} .sch-op-value`), (r) => r.textContent), table);
    assert.ok(values.some((v) => /^-?9 V$/.test(v)), `a node at 9 V in ${JSON.stringify(values)}`);
    assert.ok(values.some((v) => /^-?9 mA$/.test(v)), `9 mA in ${JSON.stringify(values)}`);
    const label = await app.evaluate((i) => {
      const t = window.Vantrel.findItemById(i).el.querySelector('.sch-net-volts');
      return t ? { size: parseFloat(getComputedStyle(t).fontSize), k: t.getScreenCTM().a } : null;
    }, id);
    assert.ok(label && label.size * label.k >= 11, `net labels read at ${label && label.size * label.k} px`);
    assert.equal(await app.evaluate((i) => Array.from(window.Vantrel.findItemById(i).el.querySelectorAll('.sch-refdes'))
      .some((t) => /^(GND|#)/.test(t.textContent)), id), false, 'the ground shows no designator');
    await shot(app, '4-operating-point');

    await simulate('tran');
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.sch-sim-form'))), 'the Transient form');
    await app.page.keyboard.type('1e-5');
    await app.page.keyboard.press('Tab');
    await app.page.keyboard.type('1e-3');
    await app.page.keyboard.press('Enter');
    await waitFor(() => app.evaluate((sel) => {
      const c = document.querySelector(sel);
      return c && !c.hidden && c.clientWidth > 0;
    }, `[data-item-id="${id}"] .sch-plot-canvas`), 'the transient plot', 120000);
    await sleep(300);
    // Tick labels are dark text in the plot's left margin and under its axis.
    const ink = await app.evaluate((sel) => {
      const c = document.querySelector(sel);
      const g = c.getContext('2d');
      const dark = (x, y, w, h) => {
        const d = g.getImageData(x, y, w, h).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] < 120 && d[i + 1] < 120 && d[i + 2] < 120) n += 1;
        return n;
      };
      return { left: dark(0, 0, 50, c.height - 18), bottom: dark(60, c.height - 14, c.width - 64, 14) };
    }, `[data-item-id="${id}"] .sch-plot-canvas`);
    assert.ok(ink.left > 20 && ink.bottom > 20, `tick labels drawn: ${JSON.stringify(ink)}`);
    await shot(app, '5-transient-plot');
  });

  it('the zoom readout keeps its width as the zoom changes; the Guide lists the trigger words', async () => {
    const { app } = s;
    await removeAll(app);
    const place = () => app.evaluate(() => {
      const r = document.getElementById('btn-page-readout').getBoundingClientRect();
      const next = document.getElementById('btn-page-readout').nextElementSibling;
      return { w: Math.round(r.width), next: next ? Math.round(next.getBoundingClientRect().left) : null,
        text: document.getElementById('btn-page-readout').textContent };
    });
    const first = await place();
    // Ctrl + wheel over the page zooms about the pointer.
    await app.page.mouse.move(700, 500);
    await app.page.keyboard.down('Control');
    for (let i = 0; i < 3; i += 1) {
      await app.page.mouse.wheel({ deltaY: -240 });
      await sleep(120);
    }
    await app.page.keyboard.up('Control');
    await waitFor(async () => (await place()).text !== first.text, 'the readout to change');
    const later = await place();
    assert.deepEqual([later.w, later.next], [first.w, first.next], `"${first.text}" and "${later.text}" take one width`);
    await app.evaluate(() => window.Vantrel.pageCamera.set({ zoom: 1 }));

    const help = await rectOf(app, '.menu-bar-item[data-menu="Help"]');
    await app.page.mouse.click(help.x, help.y);
    const guide = await app.evaluate(() => {
      const label = Array.from(document.querySelectorAll('.cm-label')).find((el) => el.textContent === 'Guide');
      const r = label.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await app.page.mouse.click(guide.x, guide.y);
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.help-guide-body'))), 'the Guide');
    const text = await app.evaluate(() => document.querySelector('.help-guide-body').textContent);
    for (const line of ['"vedaved" makes vedaved', '"schematic" makes schematic', '"panel" makes panel']) assert.ok(text.includes(line), line);
    await shot(app, '6-guide');
    await app.evaluate(() => document.querySelector('.help-guide-close').click());
  });

  it('every trigger word tried lands inside the view with the Select tool on; engaged differs from selected', async () => {
    const { app } = s;
    const words = ['vedaved', 'panel', 'stereo', 'schematic', 'cad 2d', 'fluid', 'tunnel', 'wizard', 'guitar',
      'chart', '1, 2, 3, 4', 'wp', 'stack', 'scope', 'matrix'];
    const spots = [{ x: 1250, y: 820 }, { x: 120, y: 140 }, { x: 700, y: 450 }];
    for (const [n, word] of words.entries()) {
      await removeAll(app);
      await typeWord(app, spots[n % spots.length], word);
      await waitFor(() => app.evaluate(() => window.Vantrel.state.selectableItems.some((i) => i.type !== 'text')), `the box of "${word}"`);
      await sleep(300);
      const view = await viewRect(app);
      const placed = await app.evaluate(() => window.Vantrel.state.selectableItems.map((i) => {
        const r = i.el.getBoundingClientRect();
        return { type: i.type, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      }));
      for (const r of placed) assert.ok(inside(r, view), `"${word}" ${r.type} ${JSON.stringify(r)} inside ${JSON.stringify(view)}`);
      assert.equal(await app.evaluate(() => window.Vantrel.state.currentTool), 'select', `the Select tool after "${word}"`);
      if (word === 'panel' || word === 'stereo') {
        // The panel's face keeps its scale and lies wholly inside its box; the graph gave way.
        const face = await app.evaluate(() => {
          const el = window.Vantrel.state.selectableItems.find((i) => i.type === 'panel').el;
          const b = el.getBoundingClientRect();
          const f = el.querySelector('.panel-face').getBoundingClientRect();
          return { inside: f.left >= b.left - 1 && f.right <= b.right + 1 && f.top >= b.top - 1 && f.bottom <= b.bottom + 1, f: [f.left, f.top, f.right, f.bottom], b: [b.left, b.top, b.right, b.bottom] };
        });
        assert.ok(face.inside, `the ${word} panel's face inside its box: ${JSON.stringify(face)}`);
      }
      if (word === 'wizard' || word === 'guitar') {
        // The box opens at a size that shows its content: every control lies inside it.
        const out = await app.evaluate((type) => {
          const el = window.Vantrel.state.selectableItems.find((i) => i.type === type).el;
          const b = el.getBoundingClientRect();
          return Array.from(el.querySelectorAll('button, select, input, canvas, textarea'))
            .filter((c) => c.offsetWidth > 0 && !c.closest('.text-toolbar, .vx-item-tab, .compact-insp-toggle'))
            .map((c) => c.getBoundingClientRect())
            .filter((r) => r.left < b.left - 1 || r.right > b.right + 1 || r.top < b.top - 1 || r.bottom > b.bottom + 1)
            .map((r) => [r.left, r.top, r.right, r.bottom].map(Math.round));
        }, word);
        assert.deepEqual(out, [], `every control of the ${word} box shows`);
      }
      if (word === '1, 2, 3, 4') {
        // The statistics box's inspector button sits clear of its first value.
        const clear = await app.evaluate(() => {
          const el = window.Vantrel.state.selectableItems.find((i) => i.type === 'stats').el;
          const a = el.querySelector('.compact-insp-toggle').getBoundingClientRect();
          const b = el.querySelector('.stats-data-row').getBoundingClientRect();
          return a.bottom <= b.top || a.top >= b.bottom || a.right <= b.left || a.left >= b.right;
        });
        assert.equal(clear, true, 'the inspector button does not cover the first value');
      }
    }
    await shot(app, '7-last-trigger-word');

    // The last box: once selected, once engaged; the outline beside its edge differs.
    const [id] = await app.evaluate(() => window.Vantrel.state.selectableItems.filter((i) => i.type !== 'text').map((i) => i.id));
    const r = await screenRect(app, id);
    const edge = async () => app.page.screenshot({ clip: { x: r.left - 6, y: r.top + 40, width: 10, height: 10 }, encoding: 'base64' });
    await app.evaluate((i) => {
      const C = window.Vantrel;
      if (C.activeDuzurIzu && C.clearActiveDuzurIzu) C.clearActiveDuzurIzu('test');
      C.selectItem(C.findItemById(i));
    }, id);
    await sleep(200);
    const selected = await edge();
    await shot(app, '8-selected');
    for (let i = 0; i < 4 && !(await engaged(app, id)); i += 1) {
      await app.page.mouse.click((r.left + r.right) / 2, r.top + (r.bottom - r.top) * 0.6);
      await sleep(300);
    }
    assert.equal(await engaged(app, id), true);
    await sleep(200);
    assert.notEqual(await edge(), selected, 'engaged and selected look different');
    await shot(app, '9-engaged');
  });
});
