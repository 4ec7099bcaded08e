'use strict';
// The user's widget plug-ins and skins in the page: scans, module checks, asset URLs, merging
// and the rescan toasts. The host listings are stood in by fakes; modules come from an importer
// the test controls.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness');

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const same = (actual, expected, message) => assert.deepStrictEqual(plain(actual), plain(expected), message);

let app;
test.before(() => {
  app = loadApp();
});
test.after(() => app.close());

function definition(PR, id, extra = {}) {
  return Object.assign({
    id, name: id, version: '1.0.0', meta: { parts: [], animated: false }, bindings: {},
    config: PR.z.object({}), render() {},
  }, extra);
}

function harness(hostWidgets, hostSkins, modules) {
  const { C, window } = app;
  const calls = { widgets: 0, skins: 0, imports: [], reads: [] };
  const log = { lines: [], warn: (...a) => log.lines.push(a.map(String).join(' ')), error: () => {}, info() {}, debug() {} };
  const ext = C.panelExtensions.createExtensions({
    api: () => ({
      panelWidgetPluginList: async () => { calls.widgets += 1; return plain(hostWidgets); },
      panelSkinList: async () => { calls.skins += 1; return plain(hostSkins); },
      readFile: async (p) => { calls.reads.push(p); return `text of ${p}`; },
    }),
    assetUrl: () => (p) => `vantrel://app/local-file${p}`,
    importer: async (url) => {
      calls.imports.push(url);
      const key = url.replace(/\?t=\d+$/, '');
      const mod = modules[key];
      if (mod instanceof Error) throw mod;
      if (mod === undefined) throw new window.Error(`no module ${key}`);
      return mod;
    },
    now: () => 42,
    log,
  });
  return { ext, calls, log };
}

test('the widget scan imports each module once, checks it and turns problems into faults', async () => {
  const PR = app.window.PanelRuntime;
  const cand = (name, path) => ({ name, version: '1', packageDir: `/w/${name}`, widgetsPath: path, fileUrl: path });
  const host = {
    dir: '/w',
    candidates: [
      cand('vantrel-widget-one', '/w/one/index.js'),
      cand('vantrel-widget-list', '/w/list/index.js'),
      { name: 'vantrel-widget-nopath', packageDir: '/w/nopath' },
      cand('vantrel-widget-throws', '/w/throws/index.js'),
      cand('vantrel-widget-shape', '/w/shape/index.js'),
      cand('vantrel-widget-empty', '/w/empty/index.js'),
      cand('vantrel-widget-odd', '/w/odd/index.js'),
      cand('vantrel-widget-knob', '/w/knob/index.js'),
    ],
    faults: [{ code: 'name-prefix', message: 'm', packageDir: '/w/x', packageName: 'x' }],
  };
  const modules = {
    'vantrel://app/local-file/w/one/index.js': { default: definition(PR, 'acme/one') },
    'vantrel://app/local-file/w/list/index.js': { widgets: [definition(PR, 'acme/a'), definition(PR, 'acme/b')] },
    'vantrel://app/local-file/w/throws/index.js': new Error('bad import'),
    'blob:text': new Error('still bad'),
    'vantrel://app/local-file/w/shape/index.js': { default: [definition(PR, 'acme/c'), definition(PR, 'acme/d', { render: undefined })] },
    'vantrel://app/local-file/w/empty/index.js': { widgets: [] },
    'vantrel://app/local-file/w/odd/index.js': { default: 7 },
    'vantrel://app/local-file/w/knob/index.js': { default: definition(PR, 'panel/knob') },
  };
  app.window.URL.createObjectURL = () => 'blob:text';
  app.window.URL.revokeObjectURL = () => {};
  const { ext, calls, log } = harness(host, { dir: '', candidates: [], faults: [] }, modules);
  const [first, again] = await Promise.all([ext.scanWidgets(), ext.scanWidgets()]);
  assert.equal(first, again);
  assert.equal(calls.widgets, 1, 'a second request reuses the running scan');
  assert.ok(calls.imports.includes('vantrel://app/local-file/w/one/index.js?t=42'));
  same(calls.reads, ['/w/throws/index.js'], 'a failed import falls back to the file text');
  same(first.faults.map((f) => [f.code, f.message, f.packageName]), [
    ['name-prefix', 'm', 'x'],
    ['widgets-entry-missing', 'candidate missing widgetsPath', 'vantrel-widget-nopath'],
    ['widgets-entry-import-failed', 'still bad', 'vantrel-widget-throws'],
    ['widget-shape-invalid', 'widget[1] missing id/name/version/meta/bindings/config.parse/render', 'vantrel-widget-shape'],
    ['widgets-entry-empty', 'widgets array is empty', 'vantrel-widget-empty'],
    ['widgets-entry-bad-export', 'must default-export defineWidget(...) or named-export `widgets` array', 'vantrel-widget-odd'],
  ]);
  same(ext.plugins.map((d) => d.id), ['acme/one', 'acme/a', 'acme/b', 'panel/knob']);
  const map = ext.widgetMap();
  assert.equal(map.size, 14);
  assert.equal(map.get('panel/knob').version, '0.0.1');
  same(log.lines.filter((l) => l.includes('collides')), ['[panel] widget plugin id collides; stdlib wins: panel/knob']);
  await ext.scanWidgets(true);
  assert.equal(calls.widgets, 2);
});

test('normalizeWidgetPluginModule refuses what is not a module of definitions', () => {
  const PR = app.window.PanelRuntime;
  same(PR.normalizeWidgetPluginModule(null), { code: 'widgets-entry-bad-export', message: 'module is not an object' });
  same(PR.normalizeWidgetPluginModule({ default: definition(PR, 'x') }).length, 1);
});

test('the skin scan parses skins, resolves host assets and refuses extra keys', async () => {
  const skin = (id, extra = {}) => JSON.stringify(Object.assign({
    id, displayName: id.toUpperCase(),
    parts: { face: { fill: '#fff', asset: 'face' }, cap: { asset: 'escaped' }, bezel: { fill: 'url(http://x/)' } },
    assets: { face: 'ignored.png' },
  }, extra));
  const host = {
    dir: '/s',
    candidates: [
      { packageDir: '/s/a', skinJson: skin('brass'), assets: { face: '/s/a/face.png' } },
      { packageDir: '/s/b', skinJson: skin('desc', { description: 'x' }), assets: {} },
      { packageDir: '/s/c', skinJson: skin('code', { render: 'x' }), assets: {} },
      { packageDir: '/s/d', assets: {} },
      { packageDir: '/s/e', skinJson: skin('vintage'), assets: {} },
    ],
    faults: [],
  };
  const { ext, log } = harness({}, host, {});
  const result = await ext.scanSkins(true);
  same(result.faults.map((f) => [f.code, f.packageDir]), [['skin-parse', '/s/b'], ['skin-parse', '/s/c'], ['skin-json-missing', '/s/d']]);
  assert.match(result.faults[1].message, /^Skin package at \(inline\) declares executable key "render"/);
  const brass = ext.skins[0];
  same(brass.assets, { face: 'vantrel://app/local-file/s/a/face.png?t=42' });
  same(brass.parts.face, { fill: '#fff', asset: 'face' });
  same(brass.parts.cap, {}, 'an asset the host did not resolve is dropped');
  same(brass.parts.bezel, {}, 'values that load resources are dropped');
  const skins = ext.skinMap();
  same([...skins.keys()], ['vintage', 'modern', 'brass']);
  assert.ok(log.lines.includes('[panel] skin id collides; builtin/first wins: vintage'));
});

test('rescan applies the new maps to live panels and reports both scans in toasts', async () => {
  const PR = app.window.PanelRuntime;
  const host = {
    dir: '/w',
    candidates: [
      { name: 'vantrel-widget-a', packageDir: '/w/a', widgetsPath: '/w/a/i.js' },
      { name: 'vantrel-widget-b', packageDir: '/w/b', widgetsPath: '/w/b/i.js' },
    ],
    faults: [],
  };
  const modules = {
    'vantrel://app/local-file/w/a/i.js': { default: definition(PR, 'acme/a') },
    'vantrel://app/local-file/w/b/i.js': { widgets: [] },
  };
  const { ext } = harness(host, { dir: '', candidates: [], faults: [] }, modules);
  const toasts = [];
  const keep = app.C.showToast;
  app.C.showToast = (text, options) => toasts.push([text, options && options.type]);
  try {
    const applied = [];
    const remove = ext.addApplier((maps) => applied.push(maps.widgets.has('acme/a')));
    await ext.rescan();
    remove();
    await ext.rescan();
    same(applied, [true]);
    same(toasts.slice(0, 2), [
      ['Widget plugins: 1 loaded from 2 package(s) (/w); 1 fault(s)', 'warn'],
      ['Skins: 0 loaded from 0 folder(s)', 'info'],
    ]);
  } finally {
    app.C.showToast = keep;
  }
});
