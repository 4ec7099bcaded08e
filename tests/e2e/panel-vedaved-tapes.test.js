'use strict';
// A stereo panel bound to its companion graph over the real sidecar, with the real mouse and
// keys: "stereo" on the empty page, Run on the graph, POWER clicked: the needles leave -20;
// "Tear Off Control" on the eq.1k fader gives a compact panel whose fader moves the original;
// Record, move a fader, Stop: status "replay"; Export tape through the native dialog writes a
// version 1 tape with eq.1k events.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, chord } = require('./helpers/canvas');
const { waitFor, sleep } = require('./helpers/app');
const { dialogKey, dialogType, waitForDialog } = require('./helpers/dialogs');

describe('panels on a running graph', { timeout: 240000 }, () => {
  const session = useCanvasApp();
  const ids = { panel: null, graph: null, torn: null };

  const ev = (fn, ...args) => session.app.evaluate(fn, ...args);
  const value = (itemId, name) => ev((i, n) => {
    const item = window.Vantrel.findItemById(i);
    const p = item && item.getProvider();
    return p ? p.getValue(n) : undefined;
  }, itemId, name);
  const status = (itemId) => ev((i) => window.Vantrel.findItemById(i).el.querySelector('.panel-status').textContent, itemId);
  const centre = (itemId, selector) => ev((i, sel) => {
    const el = (i ? window.Vantrel.findItemById(i).el : document).querySelector(sel);
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, h: r.height };
  }, itemId, selector);
  const click = async (p, options) => session.app.page.mouse.click(p.x, p.y, options);

  async function engage(itemId, at) {
    for (let i = 0; i < 4; i += 1) {
      const engaged = await ev((id) => {
        const a = window.Vantrel.activeDuzurIzu;
        return Boolean(a && a.item && a.item.id === id);
      }, itemId);
      if (engaged) return;
      await click(await at());
      await sleep(350);
    }
    throw new Error(`${itemId} did not engage`);
  }
  // The panel is scrolled into the view first, as the user would (it is placed beside its graph).
  const facePoint = (itemId, fx, fy) => async () => ev((i, x, y) => {
    const el = window.Vantrel.findItemById(i).el;
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    // The part of the face the box shows (a face larger than its box scrolls inside it).
    const f = el.querySelector('.panel-face').getBoundingClientRect();
    const b = el.getBoundingClientRect();
    const left = Math.max(f.left, b.left);
    const top = Math.max(f.top, b.top);
    const w = Math.min(f.right, b.right) - left;
    const h = Math.min(f.bottom, b.bottom) - top;
    return { x: left + w * x, y: top + h * y };
  }, itemId, fx, fy);

  async function dragFader(itemId, widgetId, fraction) {
    const r = await ev((i, w) => {
      const el = window.Vantrel.findItemById(i).el.querySelector(`.panel-widget[data-id="${w}"] .pw-track`)
        || window.Vantrel.findItemById(i).el.querySelector(`.panel-widget[data-id="${w}"]`);
      const b = el.getBoundingClientRect();
      return { x: b.left + b.width / 2, top: b.top, h: b.height };
    }, itemId, widgetId);
    const m = session.app.page.mouse;
    await m.move(r.x, r.top + r.h / 2);
    await m.down();
    await m.move(r.x, r.top + r.h * fraction, { steps: 8 });
    await m.up();
  }

  it('"stereo" makes a bound panel; Run and POWER move the needles off -20', async () => {
    const { app } = session;
    await app.page.mouse.click(300, 200);
    await app.page.keyboard.type('stereo');
    await chord(app, 'Enter');
    await waitFor(() => ev(() => window.Vantrel.state.selectableItems.some((x) => x.type === 'panel')), 15000, 'the panel');
    Object.assign(ids, await ev(() => {
      const items = window.Vantrel.state.selectableItems;
      return { panel: items.find((x) => x.type === 'panel').id, graph: items.find((x) => x.type === 'vedaved-graph').id };
    }));
    assert.equal(await ev((i) => window.Vantrel.findItemById(i).getProviderSpec().kind, ids.panel), 'vedaved');

    const running = () => ev((g) => {
      const item = window.Vantrel.findItemById(g);
      return Boolean(item.bridgeHandle && item.bridgeHandle.isRunning());
    }, ids.graph);
    const runButton = await ev((g) => {
      const buttons = Array.from(window.Vantrel.findItemById(g).el.querySelectorAll('button'));
      const b = buttons.find((x) => /Run/.test(x.textContent));
      const r = b.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, ids.graph);
    for (let i = 0; i < 4 && !(await running()); i += 1) {
      await click(runButton);
      await sleep(1500);
    }
    await waitFor(running, 20000, 'the graph running');
    await waitFor(async () => (await status(ids.panel)) === 'run', 10000, 'the panel status');
    await waitFor(() => ev((i) => window.Vantrel.findItemById(i).getProvider().status === 'running', ids.panel),
      15000, 'the provider running');
    assert.equal(await value(ids.panel, 'meter.L'), -20);

    await engage(ids.panel, facePoint(ids.panel, 0.52, 0.9));
    await click(await centre(ids.panel, '.panel-widget[data-id="power"]'));
    await waitFor(async () => (await value(ids.panel, 'power')) === true, 10000, 'power on');
    await waitFor(async () => (await value(ids.panel, 'meter.L')) > -20, 15000, 'the needle leaving -20');
  });

  it('Tear Off Control on eq.1k gives a compact panel whose fader moves the original', async () => {
    const { app } = session;
    const before = new Set(await ev(() => window.Vantrel.state.selectableItems.map((x) => x.id)));
    // Engaged in Run, a right-click on the face shows the panel's own entries.
    await engage(ids.panel, facePoint(ids.panel, 0.52, 0.9));
    const fader = await centre(ids.panel, '.panel-widget[data-id="eq-1k"]');
    let menu = false;
    for (let i = 0; i < 3 && !menu; i += 1) {
      await click(fader, { button: 'right' });
      menu = await app.page.waitForSelector('.context-menu', { timeout: 3000 }).then(() => true, () => false);
    }
    if (!menu) {
      const hit = await ev((p) => {
        const el = document.elementFromPoint(p.x, p.y);
        return el ? `${el.tagName}.${el.className}` : 'nothing';
      }, fader);
      throw new Error(`no context menu over the fader (${hit})`);
    }
    for (const row of await app.page.$$('.context-menu .cm-item')) {
      if ((await row.evaluate((r) => r.textContent)).includes('Tear Off Control')) {
        await row.click();
        break;
      }
    }
    await waitFor(async () => (await ev(() => window.Vantrel.state.selectableItems.length)) > before.size, 10000, 'the torn panel');
    ids.torn = await ev((known) => window.Vantrel.state.selectableItems.find((x) => !known.includes(x.id)).id, Array.from(before));
    const torn = await ev((i) => {
      const item = window.Vantrel.findItemById(i);
      return { compact: item.isCompact(), widgets: item.getDoc().widgets.map((w) => w.bindings.value.channel) };
    }, ids.torn);
    assert.deepEqual(torn, { compact: true, widgets: ['eq.1k'] });
    await waitFor(() => ev((i) => window.Vantrel.findItemById(i).getProvider().status === 'running', ids.torn), 10000,
      'the torn panel live');

    const start = await value(ids.panel, 'eq.1k');
    await engage(ids.torn, facePoint(ids.torn, 0.1, 0.05));
    await dragFader(ids.torn, 'eq-1k', 0.1);
    await waitFor(async () => {
      const v = await value(ids.panel, 'eq.1k');
      return typeof v === 'number' && v > start + 3;
    }, 10000, 'the original eq.1k following the torn fader');
  });

  it('Record, a fader move and Stop end in "replay"; Export tape writes eq.1k events', async () => {
    // The torn panel sits over the middle of the original: its free corner and its toolbar.
    await engage(ids.panel, facePoint(ids.panel, 0.05, 0.92));
    await click(await centre(ids.panel, '.panel-btn-record'));
    await waitFor(async () => (await status(ids.panel)) === 'recording', 5000, 'recording');
    await engage(ids.torn, facePoint(ids.torn, 0.1, 0.05));
    await dragFader(ids.torn, 'eq-1k', 0.85);
    await sleep(800);
    await engage(ids.panel, facePoint(ids.panel, 0.05, 0.92));
    await click(await centre(ids.panel, '.panel-btn-record'));
    await waitFor(async () => (await status(ids.panel)) === 'replay', 5000, 'replay');

    // Export tape from the panel's inspector, through the native dialog.
    await click(await centre(ids.panel, '.panel-grip'));
    await ev(() => window.Vantrel.showInfoWindow());
    await waitFor(() => ev(() => {
      const row = Array.from(document.querySelectorAll('.info-window .pinsp-row')).find((r) => r.dataset.row === 'Tape');
      return Boolean(row && !row.hidden);
    }), 10000, 'the Tape row');
    const exportBtn = await ev(() => {
      const row = Array.from(document.querySelectorAll('.info-window .pinsp-row')).find((r) => r.dataset.row === 'Tape');
      const b = Array.from(row.querySelectorAll('button')).find((x) => x.textContent === 'Export tape…');
      const r = b.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await click(exportBtn);
    const target = path.join(session.home, 'stereo.tape.json');
    const dlg = await waitForDialog('^Export tape$');
    dialogKey(dlg, 'ctrl+a');
    dialogType(dlg, target);
    await sleep(300);
    dialogKey(dlg, 'Return');
    const written = async () => fs.existsSync(target);
    if (!(await waitFor(written, 3000, 'the tape').then(() => true, () => false))) dialogKey(dlg, 'Return');
    await waitFor(written, 10000, 'the exported tape');
    await sleep(200);
    const text = fs.readFileSync(target, 'utf8');
    assert.match(text, /"panelTapeVersion": 1/);
    const tape = JSON.parse(text);
    assert.ok(tape.events.filter((e) => e.name === 'eq.1k').length >= 2, 'eq.1k events');
    assert.equal(tape.fixture, undefined);
    assert.ok(tape.catalog.some((c) => c.name === 'eq.1k'));
    assert.ok(await ev(() => Array.from(document.querySelectorAll('.toast')).some((t) => t.textContent === 'Exported stereo.tape.json')));
  });
});
