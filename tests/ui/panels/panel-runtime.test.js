'use strict';
// The panel runtime: documents, binding validation, mounting, modes, predictions, the mock
// provider, error faces and the frame clock.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadRuntime, recordingLog, fakeProvider } = require('../panel-runtime-loader');

// Values from the page's realm compared by their JSON form.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const same = (actual, expected, message) => assert.deepStrictEqual(plain(actual), plain(expected), message);

const SAMPLE_CONTROL = { name: 'gain', direction: 'control', portType: 'Sample', range: { min: 0, max: 10 } };
const SAMPLE_PUBLISH = { name: 'level', direction: 'publish', portType: 'Sample' };
const TRIGGER = { name: 'mute', direction: 'control', portType: 'Trigger' };

function setup(t) {
  const rt = loadRuntime();
  t.after(() => rt.close());
  const { PR, document, window } = rt;
  const probe = (id, bindings, extra = {}) => PR.defineWidget(Object.assign({
    id, name: id, version: '1', meta: { parts: ['bezel'], animated: false }, bindings,
    config: PR.z.object({ label: PR.z.string().default('') }),
    render(ctx) { ctx.el.ctx = ctx; ctx.el.shown = ctx.display('value'); },
  }, extra));
  const widgets = new Map([
    ['t/knob', probe('t/knob', { value: { portType: 'Sample', role: 'control' } })],
    ['t/meter', probe('t/meter', { value: { portType: 'Sample', role: 'publish' } })],
    ['t/pair', probe('t/pair', { a: { portType: 'Sample', role: 'publish' }, b: { portType: 'Sample', role: 'publish' } })],
    ['t/switch', probe('t/switch', { value: { portType: 'Trigger', role: 'control' } })],
    ['t/label', probe('t/label', {})],
  ]);
  const doc = (specs) => PR.parsePanelDocument({
    panelVersion: 1, logical: { w: 200, h: 100 }, provider: { kind: 'mock' },
    widgets: specs.map((s, i) => Object.assign({ id: `w${i}`, x: 0, y: 0, w: 40, h: 40 }, s)),
  });
  const mount = (specs, provider, options = {}) => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    const log = recordingLog();
    const host = new PR.PanelHost(Object.assign({ el, doc: doc(specs), widgets, provider, log }, options));
    t.after(() => host.destroy());
    return { host, el, log, widget: (id) => el.querySelector(`[data-id="${id}"]`) };
  };
  let clock = 1000;
  window.Date.now = () => clock;
  return { PR, document, window, widgets, mount, doc, tick: (ms) => { clock += ms; } };
}

test('the parser refuses bad documents and drops unknown keys', (t) => {
  const { PR } = setup(t);
  const base = () => ({
    panelVersion: 1, logical: { w: 10, h: 10 }, provider: { kind: 'mock' },
    widgets: [{ id: 'a', type: 'panel/knob', x: 0, y: 0, w: 5, h: 5 }],
  });
  const refused = [
    ['panelVersion 2', (d) => { d.panelVersion = 2; }],
    ['a widget of width 0', (d) => { d.widgets[0].w = 0; }],
    ['an empty graphItemId', (d) => { d.provider = { kind: 'vedaved', graphItemId: '' }; }],
  ];
  for (const [what, change] of refused) {
    const d = base();
    change(d);
    assert.throws(() => PR.parsePanelDocument(d), /./, what);
    assert.equal(PR.safeParsePanelDocument(d).success, false, what);
  }
  const d = base();
  d.extra = 1;
  d.widgets[0].colour = 'red';
  const parsed = PR.parsePanelDocument(d);
  assert.notEqual(parsed, d);
  assert.equal('extra' in parsed, false);
  assert.equal('colour' in parsed.widgets[0], false);
  same(parsed.widgets[0].bindings, {});
});

test('a binding of the wrong type fails the load with every mismatch', (t) => {
  const { PR, mount } = setup(t);
  const provider = fakeProvider([SAMPLE_PUBLISH]);
  assert.throws(
    () => mount([{ id: 'k1', type: 't/knob', bindings: { value: { channel: 'level' } } }], provider),
    (err) => err.name === 'PanelLoadError' && err instanceof PR.PanelLoadError &&
      err.message === 'Panel load failed: k1.value: expected control/Sample, got publish/Sample' &&
      err.mismatches.length === 1);
  assert.throws(
    () => PR.validateDocument({ widgets: [{ id: 'x', type: 'nope' }] }, new Map(), []),
    { message: 'Panel load failed: x.*: expected widget type nope, got unknown widget type' });
});

test('unbound widgets get no subscription until reload finds their channel', (t) => {
  const { mount } = setup(t);
  const provider = fakeProvider([SAMPLE_PUBLISH]);
  const { host, widget } = mount([
    { id: 'm', type: 't/meter', bindings: { value: { channel: 'later' } } },
    { id: 'p', type: 't/pair', bindings: { a: { channel: 'level' } } },
  ], provider);
  assert.equal(widget('m').dataset.face, 'unbound');
  assert.equal(widget('p').dataset.face, 'unbound');
  same(provider.active(), [], 'a two-slot widget with one unbound slot subscribes nothing');

  provider.channels = [SAMPLE_PUBLISH, { name: 'later', direction: 'publish', portType: 'Sample' }];
  host.reload();
  assert.equal(host.el.querySelector('[data-id="m"]').dataset.face, 'normal');
  same(provider.active(), ['later']);
});

test('a stopped provider shows disconnected faces and clears values; labels stay normal', (t) => {
  const { mount } = setup(t);
  const provider = fakeProvider([SAMPLE_PUBLISH]);
  provider.values.set('level', 4);
  const { host, widget } = mount([
    { id: 'm', type: 't/meter', bindings: { value: { channel: 'level' } } },
    { id: 'l', type: 't/label' },
  ], provider);
  assert.equal(widget('m').shown, 4);
  provider.stop();
  host.syncProviderStatus();
  assert.equal(widget('m').dataset.face, 'disconnected');
  assert.equal(widget('m').shown, undefined);
  same(provider.active(), []);
  assert.equal(widget('l').dataset.face, 'normal');
});

test('predictions settle, hold within 80 ms and yield otherwise', (t) => {
  const cases = [
    // [what, steps, shown after the confirmation, divergences logged]
    ['5, 5 then 5 settles', [['predict', 5], ['commit', 5], ['wait', 10], ['confirm', 5]], 5, 0],
    ['6 then 7, a 6 within 80 ms holds 7', [['commit', 6], ['wait', 30], ['predict', 7], ['wait', 80], ['confirm', 6]], 7, 1],
    ['6 then 7, a 6 later than 80 ms shows 6', [['commit', 6], ['predict', 7], ['wait', 81], ['confirm', 6]], 6, 1],
    ['6 then 7, a 5 shows 5', [['commit', 6], ['predict', 7], ['confirm', 5]], 5, 1],
    ['6 then 7, a 7 settles', [['commit', 6], ['predict', 7], ['confirm', 7]], 7, 0],
  ];
  for (const [what, steps, shown, divergences] of cases) {
    const { mount, tick } = setup(t);
    const provider = fakeProvider([SAMPLE_CONTROL]);
    const { host, widget } = mount([{ id: 'k', type: 't/knob', bindings: { value: { channel: 'gain' } } }], provider, { debug: true });
    const ctx = widget('k').ctx;
    for (const [step, value] of steps) {
      if (step === 'wait') tick(value);
      else if (step === 'confirm') provider.push('gain', value);
      else ctx[step]('value', value);
    }
    host.renderAll();
    assert.equal(widget('k').shown, shown, what);
    assert.equal(host.divergenceLog.length, divergences, what);
  }
  const { mount, tick } = setup(t);
  const provider = fakeProvider([SAMPLE_CONTROL]);
  const { host, widget, log } = mount([{ id: 'k', type: 't/knob', bindings: { value: { channel: 'gain' } } }], provider, { debug: true });
  widget('k').ctx.commit('value', 6);
  widget('k').ctx.predict('value', 7);
  tick(12);
  provider.push('gain', 6);
  same(host.divergenceLog.map((d) => [d.widgetId, d.slot, d.predicted, d.confirmed, d.age]), [['k', 'value', 7, 6, 12]]);
  assert.ok(log.texts('info').includes('divergence k.value predicted=7 confirmed=6 window=80ms age=12ms'));
  same(provider.commits, [['gain', 6]]);
});

test('a trigger pulse predicts the opposite of the confirmed value and reaches the provider as given', (t) => {
  const { mount } = setup(t);
  const provider = fakeProvider([TRIGGER]);
  provider.values.set('mute', true);
  const { widget } = mount([{ id: 's', type: 't/switch', bindings: { value: { channel: 'mute' } } }], provider);
  const pulse = { timestamp: 123 };
  widget('s').ctx.commit('value', pulse);
  assert.equal(widget('s').shown, false);
  assert.equal(provider.commits[0][1], pulse);
});

test('predict, commit and input are refused in edit mode and while disconnected', (t) => {
  const { mount } = setup(t);
  const provider = fakeProvider([SAMPLE_CONTROL]);
  const { host, widget, log } = mount([{ id: 'k1', type: 't/knob', bindings: { value: { channel: 'gain' } } }], provider, { mode: 'edit' });
  assert.equal(host.el.dataset.mode, 'edit');
  widget('k1').ctx.predict('value', 3);
  widget('k1').ctx.commit('value', 3);
  same(log.texts('warn'), ['predict refused in edit mode (k1.value)', 'commit refused in edit mode (k1.value)']);
  same(provider.commits, []);
  host.setMode('run');
  provider.stop();
  host.syncProviderStatus();
  widget('k1').ctx.commit('value', 3);
  assert.equal(log.texts('warn').at(-1), 'commit refused while disconnected (k1.value)');
  same(provider.commits, []);
});

test('widgets mount in ascending z with their layout, canvas and theme variables', (t) => {
  const { PR, mount, widgets } = setup(t);
  widgets.set('t/anim', PR.defineWidget({
    id: 't/anim', name: 'a', version: '1', meta: { parts: ['face'], animated: true },
    bindings: {}, config: PR.z.object({}), render() {},
  }));
  const skin = PR.parseSkin({
    id: 'test', displayName: 'Test', tokens: { ink: '#123' },
    parts: { face: { fill: '#abc', asset: 'img' }, needle: { fill: '#000' } },
    assets: { img: '/a "b"\\c.png' },
  });
  const provider = fakeProvider([]);
  const { host, el, log } = mount([
    { id: 'top', type: 't/label', z: 2, x: 3, y: 4 },
    { id: 'anim', type: 't/anim', w: 10.4, h: 5 },
    { id: 'low', type: 't/label', z: -1 },
  ], provider, { scale: 2.4, skins: new Map([['test', skin]]) });
  host.setSkin('test');
  same([...el.children].map((c) => c.dataset.id), ['low', 'anim', 'top']);
  assert.equal(el.style.width, '400px');
  const top = el.querySelector('[data-id="top"]');
  same([top.style.left, top.style.top, top.style.zIndex, top.tabIndex], ['6px', '8px', '2', 0]);
  const canvas = el.querySelector('[data-id="anim"] canvas.panel-widget-canvas');
  same([canvas.width, canvas.height], [21, 10]);
  same(host.surfaceSnapshot().map((s) => [s.id, s.hasCanvas]), [['low', false], ['anim', true], ['top', false]]);
  const anim = el.querySelector('[data-id="anim"]').style;
  assert.equal(anim.getPropertyValue('--panel-token-ink'), '#123');
  assert.equal(anim.getPropertyValue('--panel-part-face-fill'), '#abc');
  assert.equal(anim.getPropertyValue('--panel-part-face-asset'), 'url("/a \\"b\\"\\\\c.png")');
  assert.equal(host.doc.skin, 'test');
  host.refreshTheme();
  const warnings = log.texts('warn').filter((l) => l.includes('addresses part'));
  // A skin styles many widgets: "face" is another widget's part, so the labels skip it
  // quietly; "needle" belongs to no widget of the panel and warns once.
  same(warnings, ['Skin "test" addresses part "needle" which no widget of this panel declares; ignored.']);
});

test('a config that fails its schema falls back to defaults with a warning', (t) => {
  const { mount } = setup(t);
  const { widget, log } = mount([{ id: 'l', type: 't/label', config: { label: 5 } }], fakeProvider([]));
  assert.equal(widget('l').ctx.config.label, '');
  assert.ok(log.texts('warn').includes('Widget l config failed; using defaults.'));
});

test('a widget whose render throws alone shows the red error face', (t) => {
  const { PR, mount, widgets } = setup(t);
  widgets.set('t/bad', PR.defineWidget({
    id: 't/bad', name: 'b', version: '1', meta: { parts: [], animated: false }, bindings: {},
    config: PR.z.object({}), render() { throw new Error('boom <b>'); },
  }));
  const { widget, log } = mount([{ id: 'bad', type: 't/bad' }, { id: 'ok', type: 't/label' }], fakeProvider([]));
  assert.equal(widget('bad').dataset.face, 'error');
  assert.equal(widget('bad').dataset.error, 'boom <b>');
  assert.equal(widget('bad').querySelector('.panel-error-face').textContent, 'boom <b>');
  assert.equal(widget('bad').querySelector('b'), null);
  assert.equal(widget('ok').dataset.face, 'normal');
  assert.ok(log.texts('error').includes('Widget bad render failed Error: boom <b>'));
});

test('hostFps needs two frames with time between them', (t) => {
  const { mount } = setup(t);
  const { host } = mount([], fakeProvider([]));
  assert.equal(host.hostFps(), 0);
  host.frame(100);
  assert.equal(host.hostFps(), 0);
  host.frame(100);
  assert.equal(host.hostFps(), 0);
  host.frame(150);
  assert.equal(host.hostFps(), 40);
  for (let i = 0; i < 100; i++) host.frame(200 + i);
  assert.equal(host.frameTimes.length, 64);
});

test('the mock provider: defaults, commits, rates and coalescing', (t) => {
  const { PR } = setup(t);
  assert.throws(() => PR.mockCatalogFor('nope'), { message: 'Unknown mock fixture "nope". Known: stereo-demo' });
  same(PR.mockCatalogFor().map((c) => c.name).slice(0, 3), ['power', 'source', 'eq.31']);
  let now = 0;
  const mock = new PR.MockProvider({ internalHz: 0, now: () => now });
  same(['power', 'source', 'eq.31', 'meter.L'].map((n) => mock.getValue(n)), [false, 'MIC', 0, -8.5]);
  const seen = [];
  mock.subscribe('eq.31', 0, (v) => seen.push(v));
  mock.flush();
  same(seen, [0], 'the first flush delivers at once');
  mock.set('eq.31', 1);
  mock.set('eq.31', 2);
  now = 999;
  mock.flush();
  same(seen, [0], 'maxHz 0 is 1 Hz');
  now = 1000;
  mock.flush();
  same(seen, [0, 2], 'only the later value');
  const commits = [
    ['eq.31', '30', 12], ['eq.31', 'x', 12], ['eq.31', -3.5, -3.5], ['source', 'TAPE', 'TAPE'],
    ['source', 'RADIO', 'TAPE'], ['power', false, true], ['meter.L', 5, -8.5], ['nope', 1, undefined],
  ];
  for (const [name, value, after] of commits) {
    mock.commit(name, value);
    assert.equal(mock.getValue(name), after, `${name} <- ${value}`);
  }
  mock.subscribe('readout', 30, () => { throw new Error('ignored'); });
  mock.start();
  now = 2000;
  mock.tick();
  assert.equal(mock.status, 'running');
  assert.ok(mock.getValue('readout') > -60);
  mock.stop();
  assert.equal(mock.status, 'stopped');
});

test('the built-in documents mount against the mock provider', (t) => {
  const { PR, document } = setup(t);
  const cases = [
    ['stereo demo', PR.stereoDemoDocument(), 15, 'vintage'],
    ['twenty needles', PR.twentyNeedlesDocument('modern'), 22, 'modern'],
    ['empty', PR.emptyPanelDocument(), 0, undefined],
  ];
  for (const [what, doc, count, skin] of cases) {
    const mock = new PR.MockProvider({ internalHz: 0 });
    const el = document.createElement('div');
    const host = new PR.PanelHost({ el, doc: PR.parsePanelDocument(doc), widgets: PR.makeStdlibWidgetMap(),
      skins: PR.builtinSkins(), provider: mock, log: recordingLog() });
    assert.equal(host.surfaceSnapshot().length, count, what);
    assert.equal(doc.skin, skin, what);
    host.destroy();
    assert.equal(el.children.length, 0);
  }
  const needles = PR.twentyNeedlesDocument();
  same(needles.widgets[6], { id: 'vu-6', type: 'panel/needle-meter', x: 164, y: 124, w: 140, h: 100, z: 1,
    bindings: { value: { channel: 'meter.L' } }, config: { ballistics: 'vu', label: '7' } });
});
