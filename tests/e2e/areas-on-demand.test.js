'use strict';
// Areas the page loads when first used, in the real window with the real keys: the start-up
// loads none of them; the recorder button loads the audio notes and opens the recorder; the shapes
// picker and the "Info" entry load the Shape and Info windows; "python" + Ctrl+Enter loads the Python editor's area with the areas it
// needs and makes the editor; "schematic" + Ctrl+Enter loads the circuit area once and places the
// box, whose Export menu loads the schematic files' area; a reload of the page holding it loads that area alone before the box is read; a script
// that cannot be loaded names its module in a toast.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp, reload, chord, menuClick } = require('./helpers/canvas');

const states = (app) => app.evaluate(() => Object.fromEntries(window.Vantrel.areas.list().map((a) => [a.name, a.state])));
const areaScripts = (app) => app.evaluate(() => [...document.querySelectorAll('script[data-area]')].map((s) => s.getAttribute('src')));
const toastTexts = (app) => app.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => t.textContent));
const session = (app) => app.evaluate(() => {
  const s = window.Vantrel.textEngine.getSession();
  return s ? s.textEl.innerText : null;
});
const schematics = (app) => app.evaluate(() => window.Vantrel.state.selectableItems
  .filter((it) => it.type === 'schematic').map((it) => it.id));

async function waitFor(fn, what) {
  const until = Date.now() + 15000;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('areas loaded on first use', { timeout: 180000 }, () => {
  const s = useCanvasApp({ lazyAreas: true });

  it('start-up loads no area', async () => {
    const { app } = s;
    const all = await states(app);
    assert.deepEqual(Object.keys(all).sort(), ['arcade', 'audio', 'boxes', 'cad', 'camera', 'causal-loop', 'centipede', 'circuits', 'comfy', 'demo', 'duet', 'fonts', 'forge', 'google-workspace', 'help', 'image-editor', 'info', 'join-images', 'lesson', 'llm', 'llm-chat', 'media-deck', 'ocr', 'panels', 'python', 'python-editor', 'ridudav', 'schematic-exchange', 'screenshot', 'shape-window', 'sheets', 'templates', 'terminal', 'vedaved', 'video', 'web', 'web-boxes', 'writer-share']);
    assert.ok(Object.values(all).every((st) => st === 'declared'), JSON.stringify(all));
    assert.deepEqual(await areaScripts(app), []);
    assert.equal(await app.evaluate(() => typeof window.Vantrel.createSchematicBox), 'undefined');
  });

  it('the AI button of the toolbar loads the chat panels and opens panel A', async () => {
    const { app } = s;
    const r = await app.evaluate(() => {
      const b = document.getElementById('btn-ai').getBoundingClientRect();
      return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
    });
    await app.page.mouse.click(r.x, r.y);
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.llm-window-a:not([hidden])'))), 'panel A');
    const st = await states(app);
    assert.deepEqual([st['llm-chat'], st.llm, st.web], ['loaded', 'loaded', 'loaded']);
    await app.page.mouse.click(r.x, r.y);
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.llm-window-a[hidden]'))), 'panel A hidden');
  });

  it('the recorder button of the toolbar loads the audio notes and opens the recorder', async () => {
    const { app } = s;
    assert.equal(await app.evaluate(() => typeof window.Vantrel.createAudioNote), 'undefined');
    const r = await app.evaluate(() => {
      const b = document.getElementById('btn-record').getBoundingClientRect();
      return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
    });
    await app.page.mouse.click(r.x, r.y);
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.an-recorder'))), 'the recorder');
    assert.equal((await states(app)).audio, 'loaded');
    assert.equal(await app.evaluate(() => typeof window.Vantrel.createAudioNote), 'function');
    await app.page.mouse.click(r.x, r.y);
    await waitFor(() => app.evaluate(() => !document.querySelector('.an-recorder')), 'the recorder closed');
  });

  it('"python" + Ctrl+Enter loads the editor\'s area and what it needs, then makes the editor', async () => {
    const { app } = s;
    await app.page.mouse.click(300, 260);
    await app.page.keyboard.type('python');
    await chord(app, 'Enter');
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.python-ide .CodeMirror'))), 'the editor');
    const all = await states(app);
    assert.deepEqual([all['python-editor'], all.python, all.boxes], ['loaded', 'loaded', 'loaded']);
    assert.equal(await session(app), null);
    // Taken off again, so the page below holds the schematic alone.
    await app.evaluate(() => {
      const C = window.Vantrel;
      C.state.selectableItems.filter((it) => it.type === 'python-ide').forEach((it) => C.removeItemFromScene(it));
    });
  });

  it('"schematic" + Ctrl+Enter loads the circuit area on first use and places the box', async () => {
    const { app } = s;
    await app.page.mouse.click(700, 500);
    await app.page.keyboard.type('schematic');
    await chord(app, 'Enter');
    const ids = await waitFor(async () => {
      const list = await schematics(app);
      return list.length ? list : null;
    }, 'the schematic box');
    assert.equal(ids.length, 1);
    assert.equal(await session(app), null);
    const all = await states(app);
    assert.equal(all.circuits, 'loaded');
    assert.equal(all.vedaved, 'declared');
    const scripts = await areaScripts(app);
    const want = await app.evaluate(() => window.Vantrel.areas.list().find((a) => a.name === 'circuits').scripts);
    assert.deepEqual(scripts.filter((src) => src.startsWith('circuits/')), want, 'each script once, in order');
    // The box works: a part placed through it lands in its scene.
    const parts = await app.evaluate((id) => {
      const box = window.Vantrel.findItemById(id);
      box.schematic.placeComponent('resistor', 101, 99);
      return box.scene.components.length;
    }, ids[0]);
    assert.equal(parts, 1);
    // Its Export menu loads the KiCad and LTspice files the first time it opens.
    assert.equal(all['schematic-exchange'], 'declared');
    await app.evaluate((id) => window.Vantrel.findItemById(id).el.querySelector('.sch-export').click(), ids[0]);
    const entries = await waitFor(() => app.evaluate((id) => {
      const menu = window.Vantrel.findItemById(id).el.querySelector('.sch-menu');
      return menu ? [...menu.querySelectorAll('button')].map((b) => b.textContent) : null;
    }, ids[0]), 'the Export menu');
    assert.deepEqual(entries, ['KiCad schematic (.kicad_sch)', 'LTspice schematic (.asc)']);
    assert.equal((await states(app))['schematic-exchange'], 'loaded');
  });

  it('choosing a shape in the shapes picker loads the Shape window; "Info" in a context menu loads the Info window', async () => {
    const { app } = s;
    const before = await states(app);
    assert.deepEqual([before['shape-window'], before.info], ['declared', 'declared']);
    const centre = (sel) => app.evaluate((q) => {
      const r = document.querySelector(q).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, sel);
    const btn = await centre('#btn-shapes');
    await app.page.mouse.click(btn.x, btn.y);
    if (await app.evaluate(() => document.getElementById('shape-picker-popup').hidden)) await app.page.mouse.click(btn.x, btn.y);
    const row = await centre('#shape-picker-popup [data-shape="rect"]');
    await app.page.mouse.click(row.x, row.y);
    await waitFor(() => app.evaluate(() => {
      const w = document.getElementById('shape-settings-window');
      return Boolean(w && !w.hidden && w.getClientRects().length);
    }), 'the Shape window');
    assert.equal((await states(app))['shape-window'], 'loaded');
    const select = await centre('#btn-tool-select');
    await app.page.mouse.click(select.x, select.y);

    const at = await app.evaluate(() => {
      const C = window.Vantrel;
      const shape = C.createFinalizedShape(700, 260, 160, 100, 'rectangle', '#ffffff', '#3366cc');
      C.deselectAll();
      const r = shape.el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await app.page.mouse.click(at.x, at.y, { button: 'right' });
    await menuClick(app, 'Info');
    await waitFor(() => app.evaluate(() => {
      const w = document.querySelector('.info-window');
      return Boolean(w && !w.hidden && w.getClientRects().length);
    }), 'the Info window');
    assert.equal((await states(app)).info, 'loaded');
    assert.equal(await app.evaluate(() => window.Vantrel._infoWindow.view.current.ctx.type), 'shape');
    await app.evaluate(() => {
      const C = window.Vantrel;
      C.hideInfoWindow();
      C.hideShapeSettings();
      C.state.selectableItems.filter((it) => it.type === 'shape').forEach((it) => C.removeItemFromScene(it));
    });
  });

  it('"Join Images" in the context menu loads its area and joins the two selected pictures', async () => {
    const { app } = s;
    assert.equal((await states(app))['join-images'], 'declared');
    const at = await app.evaluate(() => {
      const C = window.Vantrel;
      const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
      const a = C.createPastedImage(png, 1, 1, 700, 500, 80, 40);
      const b = C.createPastedImage(png, 1, 1, 780, 500, 80, 40);
      C.selectItem(a);
      C.selectItem(b, true);
      const r = a.el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await app.page.mouse.click(at.x, at.y, { button: 'right' });
    await menuClick(app, 'Join Images');
    await waitFor(() => app.evaluate(() => window.Vantrel.state.selectableItems.filter((it) => it.type === 'image').length === 1), 'the joined picture');
    assert.equal((await states(app))['join-images'], 'loaded');
    await app.evaluate(() => {
      const C = window.Vantrel;
      C.state.selectableItems.filter((it) => it.type === 'image').forEach((it) => C.removeItemFromScene(it));
    });
  });

  it('a reload of the page holding the box loads the circuit area alone, before the box is read', async () => {
    const { app } = s;
    const [id] = await schematics(app);
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await reload(app);
    assert.deepEqual(await schematics(app), [id]);
    const all = await states(app);
    assert.equal(all.circuits, 'loaded');
    assert.equal(all.python, 'declared');
    assert.equal(all.vedaved, 'declared');
    assert.equal(await app.evaluate(() => window.Vantrel.state.keptEntries.length), 0);
  });

  it('a script that cannot be loaded names its module in a toast', async () => {
    const { app } = s;
    const result = await app.evaluate(async () => {
      window.Vantrel.areas.register({ name: 'test-missing', label: 'Test Gauge', scripts: ['test-missing/nothing.js'] });
      try {
        await window.Vantrel.areas.ensure('test-missing');
        return 'loaded';
      } catch (err) {
        return String(err.message);
      }
    });
    assert.match(result, /test-missing\/nothing\.js could not be loaded/);
    assert.ok((await toastTexts(app)).includes('The Test Gauge module could not be loaded.'));
  });
});
