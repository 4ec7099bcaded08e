'use strict';
// Building an instrument panel with the real mouse and keys: "panel" typed on the empty page
// and confirmed with Ctrl+Enter makes a panel; a blank .panel file is imported through the
// panel's context menu and the native dialog; a toggle, a knob and a needle meter are placed
// from the palette and bound with the selects; Ctrl+Z and Ctrl+Y inside the engaged panel
// take back and restore the last placement; in Run the toggle and the knob drive the mock
// channels; after a restart page.json holds the widgets and the panel opens in Run.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchApp, makeHome, layout, waitFor, sleep } = require('./helpers/app');
const { dialogKey, dialogType, waitForDialog } = require('./helpers/dialogs');
const { chord } = require('./helpers/canvas');

const BLANK = { panelVersion: 1, logical: { w: 640, h: 360 }, provider: { kind: 'mock', fixture: 'stereo-demo' }, widgets: [] };

async function start(home) {
  const app = await launchApp({ home });
  await app.evaluate(() => window.Vantrel.booting);
  return app;
}

const panelId = (app) => app.evaluate(() => {
  const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'panel');
  return it ? it.id : null;
});

const panelState = (app, id) => app.evaluate((itemId) => {
  const item = window.Vantrel.findItemById(itemId);
  const doc = item.getDoc();
  return { mode: item.getMode(), widgets: doc.widgets, status: item.el.querySelector('.panel-status').textContent };
}, id);

// The screen point of a logical face point, or of an element of the panel; the panel is
// scrolled into the view first, as the user would (it is placed beside its graph).
const facePoint = (app, id, x, y) => app.evaluate((itemId, lx, ly) => {
  const item = window.Vantrel.findItemById(itemId);
  item.el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  const r = item.el.querySelector('.panel-face').getBoundingClientRect();
  const s = item.getScale();
  return { x: r.left + lx * s, y: r.top + ly * s };
}, id, x, y);

// The palette scrolls; the element is brought into its view first, as the user would.
const centreOfSelector = (app, id, selector) => app.evaluate((itemId, sel) => {
  const el = window.Vantrel.findItemById(itemId).el.querySelector(sel);
  el.scrollIntoView({ block: 'nearest' });
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, id, selector);

async function clickAt(app, p) {
  await app.page.mouse.click(p.x, p.y);
}

async function engage(app, id) {
  const p = await facePoint(app, id, 620, 340);
  for (let i = 0; i < 3 && !(await app.evaluate(() => Boolean(window.Vantrel.activeDuzurIzu))); i += 1) {
    await clickAt(app, p);
    await sleep(350);
  }
  assert.equal(await app.evaluate(() => window.Vantrel.activeDuzurIzu.item.id), id);
}

// Places a widget type from the palette at a logical point and binds its value slot.
async function placeAndBind(app, id, type, at, channel) {
  await engage(app, id);
  await clickAt(app, await centreOfSelector(app, id, `.panel-palette-btn[data-type="${type}"]`));
  await clickAt(app, await facePoint(app, id, at.x, at.y));
  await waitFor(async () => (await panelState(app, id)).widgets.some((w) => w.type === type), 5000, `the ${type}`)
    .catch(async (err) => {
      const why = await app.evaluate((itemId) => {
        const C = window.Vantrel;
        const p = C.panelItem.stateOf(C.findItemById(itemId));
        const b = p.palette.querySelector('[data-type="panel/knob"]').getBoundingClientRect();
        const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        return { active: C.activeDuzurIzu && C.activeDuzurIzu.item.id, armed: p.armedType, focus: document.activeElement.className,
          hit: hit && hit.className, b: [b.left, b.top, b.width, b.height], n: p.doc.widgets.length, sel: p.selectedId, mode: p.mode, toasts: Array.from(document.querySelectorAll(".toast")).map((t) => t.textContent) };
      }, id);
      throw new Error(`${err.message} ${JSON.stringify(why)}`);
    });
  // The select's popup opened with the mouse; the channel typed and taken with Enter.
  await clickAt(app, await centreOfSelector(app, id, '.panel-bind-select'));
  await sleep(400);
  await app.page.keyboard.type(channel);
  await app.page.keyboard.press('Enter');
  await waitFor(async () => (await panelState(app, id)).widgets
    .some((w) => w.type === type && w.bindings.value && w.bindings.value.channel === channel), 5000, `${type} bound`);
}

describe('building a panel', { timeout: 240000 }, () => {
  let home;
  let app;
  let id;
  let pageDir;
  let outside;

  before(async () => {
    home = await makeHome();
    pageDir = path.join(layout(home).dataFolder, 'page_1');
    outside = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-panel-'));
    fs.writeFileSync(path.join(outside, 'blank.panel'), JSON.stringify(BLANK));
    app = await start(home);
  });
  after(async () => {
    if (app) await app.close();
    if (home) fs.rmSync(home, { recursive: true, force: true });
    if (outside) fs.rmSync(outside, { recursive: true, force: true });
  });

  it('"panel" + Ctrl+Enter makes a panel; a blank .panel comes in through its menu', async () => {
    await app.page.mouse.click(200, 160);
    await app.page.keyboard.type('panel');
    await chord(app, 'Enter');
    await waitFor(async () => Boolean(await panelId(app)), 10000, 'the panel');
    id = await panelId(app);
    const grip = await centreOfSelector(app, id, '.panel-grip');
    await app.page.mouse.click(grip.x, grip.y, { button: 'right' });
    await app.page.waitForSelector('.context-menu');
    for (const row of await app.page.$$('.context-menu .cm-item')) {
      if ((await row.evaluate((r) => r.textContent)).includes('Import .panel')) {
        await row.click();
        break;
      }
    }
    const dlg = await waitForDialog('^Import Panel$');
    dialogKey(dlg, 'ctrl+a');
    dialogType(dlg, path.join(outside, 'blank.panel'));
    await sleep(300);
    dialogKey(dlg, 'Return');
    const imported = async () => (await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).getLogical().w, id)) === 640;
    if (!(await waitFor(imported, 3000, 'the import').then(() => true, () => false))) dialogKey(dlg, 'Return');
    await waitFor(imported, 10000, 'the imported blank panel');
    assert.deepEqual((await panelState(app, id)).widgets, []);
  });

  it('places and binds three widgets in Edit; Ctrl+Z and Ctrl+Y take back and restore the last', async () => {
    if ((await panelState(app, id)).mode !== 'edit') await clickAt(app, await centreOfSelector(app, id, '.panel-btn-mode'));
    assert.equal((await panelState(app, id)).mode, 'edit');
    await engage(app, id);
    await placeAndBind(app, id, 'panel/toggle', { x: 24, y: 24 }, 'power');
    await placeAndBind(app, id, 'panel/knob', { x: 120, y: 24 }, 'eq.1k');
    await placeAndBind(app, id, 'panel/needle-meter', { x: 240, y: 24 }, 'meter.L');
    assert.equal((await panelState(app, id)).widgets.length, 3);

    // A click on the empty face takes the keyboard off the last select.
    await clickAt(app, await facePoint(app, id, 620, 340));
    await engage(app, id);
    await chord(app, 'z');
    await waitFor(async () => !(await panelState(app, id)).widgets.some((w) => w.bindings.value
      && w.bindings.value.channel === 'meter.L'), 5000, 'the meter binding undone');
    await chord(app, 'z');
    await waitFor(async () => (await panelState(app, id)).widgets.length === 2, 5000, 'the placement undone');
    await chord(app, 'y');
    await chord(app, 'y');
    await waitFor(async () => (await panelState(app, id)).widgets.some((w) => w.bindings.value
      && w.bindings.value.channel === 'meter.L'), 5000, 'the meter back and bound');
  });

  it('in Run the toggle drives the needle and dragging the knob up raises eq.1k', async () => {
    await clickAt(app, await centreOfSelector(app, id, '.panel-btn-mode'));
    await waitFor(async () => (await panelState(app, id)).mode === 'run', 5000, 'Run');
    const value = (name) => app.evaluate((itemId, n) => {
      const provider = window.Vantrel.findItemById(itemId).getProvider();
      return provider.values.get(n);
    }, id, name);
    const meterBefore = await value('meter.L');
    assert.ok(!(meterBefore > -20), `meter at ${meterBefore} before power`);
    await engage(app, id);
    const toggle = await facePoint(app, id, 24 + 24, 24 + 40);
    await clickAt(app, toggle);
    await waitFor(async () => (await value('power')) === true, 5000, 'power on');
    await waitFor(async () => (await value('meter.L')) > -20, 5000, 'the needle leaving -20');

    const eqBefore = await value('eq.1k');
    const knob = await facePoint(app, id, 120 + 36, 24 + 36);
    const m = app.page.mouse;
    await m.move(knob.x, knob.y);
    await m.down();
    await m.move(knob.x, knob.y - 30, { steps: 6 });
    await m.move(knob.x, knob.y - 60, { steps: 6 });
    await m.up();
    await waitFor(async () => (await value('eq.1k')) > eqBefore, 5000, 'eq.1k rising');
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
  });

  it('after a restart page.json holds the widgets and the panel opens in Run', async () => {
    await app.close();
    app = null;
    const entry = JSON.parse(fs.readFileSync(path.join(pageDir, 'page.json'), 'utf8')).items.find((e) => e.type === 'panel');
    const bound = entry.doc.widgets.map((w) => [w.type, w.bindings.value.channel]);
    assert.deepEqual(bound, [['panel/toggle', 'power'], ['panel/knob', 'eq.1k'], ['panel/needle-meter', 'meter.L']]);
    app = await start(home);
    await waitFor(async () => Boolean(await panelId(app)), 10000, 'the panel back');
    const back = await panelState(app, await panelId(app));
    assert.equal(back.mode, 'run');
    assert.deepEqual(back.widgets, entry.doc.widgets);
    assert.equal(await app.evaluate(() => document.querySelectorAll('.panel-face .panel-widget').length), 3);
  });
});
