'use strict';
// Panels in the real window: the runtime bundle (zod's classic build inside) on Chromium, a
// widget plug-in of two modules with a relative import, a broken plug-in, a skin with a PNG
// face served through the local-file route, a panel host on the page driven by the real mouse,
// and a module edited on disk picked up by Rescan.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, mouseDrag } = require('./helpers/canvas');

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

const manifest = (name) => JSON.stringify({ name, type: 'module', panel: { contractVersion: 1, widgets: 'index.js' } });
const lampModule = (word) => `import { paint } from './paint.js';
const z = globalThis.PanelRuntime.z;
export default {
  id: 'acme/lamp', name: 'Lamp', version: '1.0.0',
  meta: { parts: ['bezel'], animated: false },
  bindings: { value: { portType: 'Sample', role: 'publish' } },
  config: z.object({ label: z.string().default('') }),
  render(ctx) { paint(ctx, '${word}'); },
};
`;

let widgetsDir;
const session = useCanvasApp({
  seed: async (dirs) => {
    widgetsDir = path.join(dirs.appData, 'panel', 'widgets');
    write(path.join(widgetsDir, 'lamp', 'package.json'), manifest('vantrel-widget-lamp'));
    write(path.join(widgetsDir, 'lamp', 'index.js'), lampModule('LAMP'));
    write(path.join(widgetsDir, 'lamp', 'paint.js'),
      "export function paint(ctx, word) { ctx.el.textContent = word + ' ' + Number(ctx.display('value')).toFixed(1); }\n");
    write(path.join(widgetsDir, 'broken', 'package.json'), manifest('vantrel-widget-broken'));
    write(path.join(widgetsDir, 'broken', 'index.js'),
      "export const widgets = [{ id: 'acme/ok', name: 'Ok', version: '1', meta: {}, bindings: {}, config: { parse: (v) => v }, render() {} }, { id: 'acme/half' }];\n");
    write(path.join(dirs.appData, 'outside.js'), 'export default 1;\n');
    fs.symlinkSync(path.join(dirs.appData, 'outside.js'), path.join(widgetsDir, 'lamp', 'out.js'));
    const skins = path.join(dirs.appData, 'panel', 'skins', 'brass');
    write(path.join(skins, 'skin.json'), JSON.stringify({
      id: 'brass', displayName: 'Brass', tokens: { face: '#b08d57' },
      parts: { face: { fill: '#ffe0a0', asset: 'face' }, bezel: { fill: '#604020', asset: 'face' } },
      assets: { face: 'img/face.png' },
    }));
    fs.mkdirSync(path.join(skins, 'img'), { recursive: true });
    fs.writeFileSync(path.join(skins, 'img', 'face.png'), PNG);
  },
});

test('the runtime bundle runs on the window engine without leaking zod', async () => {
  const seen = await session.app.evaluate(() => {
    const PR = window.PanelRuntime;
    const schema = PR.z.object({ n: PR.z.number().default(3) });
    return {
      zodGlobal: typeof window.Zod,
      parsed: schema.parse({ extra: 1 }),
      refused: PR.safeParsePanelDocument({ panelVersion: 2 }).success,
      widgets: PR.makeStdlibWidgetMap().size,
    };
  });
  assert.deepEqual(seen, { zodGlobal: 'undefined', parsed: { n: 3 }, refused: false, widgets: 11 });
});

test('plug-ins and skins load, a host shows both, and the real mouse drives a fader', async () => {
  const { app } = session;
  const scans = await app.evaluate(async () => {
    const ext = window.Vantrel.panelExtensions;
    const maps = await ext.ready();
    const brass = maps.skins.get('brass');
    const img = new Image();
    const loaded = await new Promise((resolve) => {
      img.onload = () => resolve(img.naturalWidth);
      img.onerror = () => resolve(-1);
      img.src = brass.assets.face;
    });
    return {
      plugins: ext.plugins.map((d) => d.id),
      faults: ext.widgetResult.faults.map((f) => [f.code, f.message, f.packageName]),
      skinFaults: ext.skinResult.faults.length,
      face: brass.assets.face,
      loaded,
      widgets: maps.widgets.has('acme/lamp'),
    };
  });
  assert.deepEqual(scans.plugins, ['acme/lamp']);
  assert.deepEqual(scans.faults, [['widget-shape-invalid',
    'widget[1] missing id/name/version/meta/bindings/config.parse/render', 'vantrel-widget-broken']]);
  assert.equal(scans.skinFaults, 0);
  assert.match(scans.face, /^vantrel:\/\/app\/local-file\/.*\/panel\/skins\/brass\/img\/face\.png$/);
  assert.equal(scans.loaded, 1, 'the PNG face is served through the local-file route');

  await app.evaluate(async () => {
    const PR = window.PanelRuntime;
    const ext = window.Vantrel.panelExtensions;
    const maps = await ext.ready();
    const el = document.createElement('div');
    el.id = 'panel-under-test';
    Object.assign(el.style, { position: 'fixed', left: '40px', top: '80px', zIndex: '100000' });
    document.body.appendChild(el);
    // A clock that moves in whole periods of the synthesised sine keeps the meter at its
    // equaliser offset while deliveries still advance.
    const period = 1000 / 0.7;
    const provider = new PR.MockProvider({ now: () => Math.floor(performance.now() / period) * period });
    provider.set('power', true);
    const doc = PR.parsePanelDocument({
      panelVersion: 1, logical: { w: 400, h: 220 }, skin: 'brass', provider: { kind: 'mock' },
      widgets: [
        { id: 'fader', type: 'panel/fader', x: 16, y: 16, w: 32, h: 180, bindings: { value: { channel: 'eq.31' } } },
        { id: 'meter', type: 'panel/needle-meter', x: 80, y: 16, w: 140, h: 100, config: { ballistics: 'linear' },
          bindings: { value: { channel: 'meter.L' } } },
        { id: 'lamp', type: 'acme/lamp', x: 240, y: 16, w: 120, h: 40, bindings: { value: { channel: 'meter.L' } } },
      ],
    });
    const host = new PR.PanelHost({ el, doc, widgets: maps.widgets, skins: maps.skins, provider });
    provider.start();
    host.syncProviderStatus();
    window.__panelTest = { host, provider };
    ext.addApplier((next) => {
      host.widgets = next.widgets;
      host.skins = next.skins;
      host.reload();
    });
  });
  // Under load the first deliveries and frames may take a while.
  await app.page.waitForFunction(() => window.__panelTest.host.hostFps() > 0 &&
    document.querySelector('#panel-under-test [data-id="lamp"]').textContent === 'LAMP -8.0' &&
    Math.abs(Number(document.querySelector('#panel-under-test [data-id="meter"] canvas').dataset.shown) + 8) < 1e-6,
  { timeout: 10000 });
  const mounted = await app.evaluate(() => {
    const { host } = window.__panelTest;
    const el = host.el;
    const lamp = el.querySelector('[data-id="lamp"]');
    return {
      lamp: lamp.textContent,
      bezel: lamp.style.getPropertyValue('--panel-part-bezel-asset'),
      meter: Number(el.querySelector('[data-id="meter"] canvas').dataset.shown),
      fps: host.hostFps() > 0,
    };
  });
  assert.equal(mounted.lamp, 'LAMP -8.0');
  assert.match(mounted.bezel, /^url\("vantrel:\/\/app\/local-file\/.*face\.png"\)$/);
  assert.ok(Math.abs(mounted.meter + 8) < 1e-6, String(mounted.meter));
  assert.equal(mounted.fps, true);

  const cap = await app.evaluate(() => {
    const r = document.querySelector('#panel-under-test [data-id="fader"] .pw-cap').getBoundingClientRect();
    const track = document.querySelector('#panel-under-test [data-id="fader"]').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, top: track.top };
  });
  await mouseDrag(app, cap, { x: cap.x, y: cap.top - 20 });
  await app.page.waitForFunction(() => {
    const el = document.querySelector('#panel-under-test [data-id="meter"] canvas');
    const lamp = document.querySelector('#panel-under-test [data-id="lamp"]');
    return Math.abs(Number(el.dataset.shown) + 7) < 1e-6 && lamp.textContent === 'LAMP -7.0';
  }, { timeout: 10000 });
  const after = await app.evaluate(() => ({
    eq: window.__panelTest.provider.getValue('eq.31'),
    lamp: document.querySelector('#panel-under-test [data-id="lamp"]').textContent,
    readout: document.querySelector('#panel-under-test [data-id="fader"] .pw-value').textContent,
  }));
  assert.deepEqual(after, { eq: 12, lamp: 'LAMP -7.0', readout: '12.0 dB' });
});

test('the local-file route serves nothing outside the plug-in and skin folders', async () => {
  const outcomes = await session.app.evaluate(async (dir) => {
    const url = (p) => window.__VANTREL_SHELL__.assetUrl(p);
    const tryImport = (u) => import(u).then(() => 'served', () => 'refused');
    return {
      inside: await tryImport(url(`${dir}/lamp/paint.js`)),
      passwd: await tryImport(url('/etc/passwd')),
      dots: await tryImport(`${url(`${dir}/lamp`)}/%2e%2e/%2e%2e/%2e%2e/outside.js`),
      link: await tryImport(url(`${dir}/lamp/out.js`)),
    };
  }, widgetsDir);
  assert.deepEqual(outcomes, { inside: 'served', passwd: 'refused', dots: 'refused', link: 'refused' });
});

test('Rescan picks up the module edited on disk and reports both scans', async () => {
  const { app } = session;
  write(path.join(widgetsDir, 'lamp', 'index.js'), lampModule('GLOW'));
  await app.evaluate(() => window.Vantrel.panelExtensions.rescan());
  await app.page.waitForFunction(
    () => /^GLOW /.test(document.querySelector('#panel-under-test [data-id="lamp"]').textContent),
    { timeout: 5000 });
  const toasts = await app.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => [t.textContent, t.className]));
  const widgetsToast = toasts.find(([text]) => text.startsWith('Widget plugins:'));
  assert.ok(widgetsToast, JSON.stringify(toasts));
  assert.equal(widgetsToast[0], `Widget plugins: 1 loaded from 2 package(s) (${widgetsDir}); 1 fault(s)`);
  assert.match(widgetsToast[1], /toast-warn/);
  assert.ok(toasts.some(([text]) => text.startsWith('Skins: 1 loaded from 1 folder(s) (')));
});
