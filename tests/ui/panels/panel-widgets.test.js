'use strict';
// The standard widgets: input rules against the mock provider, read-out text, meter ballistics
// and the lit counts of lamps and bars.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadRuntime, recordingLog, fakeProvider } = require('../panel-runtime-loader');

function setup(t) {
  const rt = loadRuntime();
  t.after(() => rt.close());
  const { PR, document, window } = rt;
  const mount = (specs, provider, logical = { w: 400, h: 300 }) => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    const host = new PR.PanelHost({
      el, provider, log: recordingLog(), widgets: PR.makeStdlibWidgetMap(), skins: PR.builtinSkins(),
      doc: PR.parsePanelDocument({ panelVersion: 1, logical, provider: { kind: 'mock' }, widgets: specs }),
    });
    t.after(() => host.destroy());
    const widget = (id) => {
      const w = el.querySelector(`[data-id="${id}"]`);
      const spec = specs.find((s) => s.id === id);
      // jsdom has no layout: the element's box is its spec at scale 1.
      w.getBoundingClientRect = () => ({ left: spec.x, top: spec.y, width: spec.w, height: spec.h, right: spec.x + spec.w, bottom: spec.y + spec.h });
      return w;
    };
    return { host, el, widget };
  };
  const fire = (el, type, init = {}) => {
    const Ctor = type.startsWith('key') ? window.KeyboardEvent : window.MouseEvent;
    el.dispatchEvent(new Ctor(type, Object.assign({ bubbles: true, cancelable: true }, init)));
  };
  const mock = () => {
    const m = new PR.MockProvider({ internalHz: 0 });
    m.start();
    t.after(() => m.stop());
    return m;
  };
  return { PR, window, mount, fire, mock };
}

const spec = (id, type, channel, extra = {}) => Object.assign(
  { id, type, x: 0, y: 0, w: 24, h: 140, bindings: channel ? { value: { channel } } : {} }, extra);

test('a fader press at 30 % of -12..12 commits -5, and Shift moves ten times slower', (t) => {
  const { mount, fire, mock } = setup(t);
  const m = mock();
  const { widget } = mount([spec('f', 'panel/fader', 'eq.31')], m);
  const f = widget('f');
  fire(f, 'pointerdown', { clientX: 12, clientY: 140 * 0.7 });
  assert.equal(m.getValue('eq.31'), -5);
  fire(f, 'pointermove', { clientX: 12, clientY: 0, shiftKey: true });
  assert.equal(m.getValue('eq.31'), -3.5, 'from -5 a tenth of the way to 12, snapped');
  fire(f, 'pointerup', { clientX: 12, clientY: 0 });
  fire(f, 'pointermove', { clientX: 12, clientY: 0 });
  assert.equal(m.getValue('eq.31'), -3.5, 'no drag after release');
  fire(f, 'keydown', { key: 'End' });
  assert.equal(m.getValue('eq.31'), 12);
  fire(f, 'keydown', { key: 'ArrowDown' });
  assert.equal(m.getValue('eq.31'), 11.5);
});

test('a fader without a range works over 0..1; a knob drags slower with Shift and stays in range', (t) => {
  const { mount, fire } = setup(t);
  const p = fakeProvider([
    { name: 'u', direction: 'control', portType: 'Sample' },
    { name: 'k', direction: 'control', portType: 'Sample', range: { min: 0, max: 100 } },
  ]);
  p.values.set('k', 50);
  const { widget } = mount([spec('f', 'panel/fader', 'u', { h: 100 }), spec('k', 'panel/knob', 'k', { x: 100, w: 80, h: 100 })], p);
  fire(widget('f'), 'pointerdown', { clientX: 5, clientY: 25 });
  assert.deepEqual(p.commits.at(-1), ['u', 0.75]);
  const k = widget('k');
  fire(k, 'pointerdown', { clientX: 140, clientY: 50 });
  fire(k, 'pointermove', { clientX: 140, clientY: 40 });
  assert.deepEqual(p.commits.at(-1), ['k', 60]);
  fire(k, 'pointermove', { clientX: 140, clientY: 30, shiftKey: true });
  assert.deepEqual(p.commits.at(-1), ['k', 61]);
  fire(k, 'pointermove', { clientX: 140, clientY: -900 });
  assert.deepEqual(p.commits.at(-1), ['k', 100]);
});

test('the rotary selector wraps from MIC to PHONO; the toggle flips the mock with a pulse', (t) => {
  const { mount, fire, mock } = setup(t);
  const m = mock();
  const { widget } = mount([spec('s', 'panel/rotary-selector', 'source', { w: 80, h: 96 }), spec('p', 'panel/toggle', 'power', { x: 100, w: 48, h: 80 })], m);
  fire(widget('s'), 'pointerdown', { clientX: 10, clientY: 10 });
  assert.equal(m.getValue('source'), 'PHONO');
  fire(widget('s'), 'keydown', { key: 'ArrowLeft' });
  assert.equal(m.getValue('source'), 'MIC');
  fire(widget('p'), 'click', { clientX: 110, clientY: 10 });
  assert.equal(m.getValue('power'), true);
  fire(widget('p'), 'keydown', { key: 'Enter' });
  assert.equal(m.getValue('power'), false);
});

test('buttons: a pushbutton released outside does not fire; an illuminated button fires on click', (t) => {
  const { mount, fire } = setup(t);
  const p = fakeProvider([{ name: 'go', direction: 'control', portType: 'Trigger' }]);
  const { widget } = mount([
    spec('push', 'panel/pushbutton', 'go', { w: 40, h: 40 }),
    spec('lit', 'panel/illuminated-button', 'go', { x: 100, w: 40, h: 40 }),
  ], p);
  const push = widget('push');
  fire(push, 'pointerdown', { clientX: 10, clientY: 10 });
  fire(push, 'pointerup', { clientX: 60, clientY: 10 });
  fire(push, 'click', { clientX: 10, clientY: 10 });
  assert.equal(p.commits.length, 0);
  fire(push, 'pointerdown', { clientX: 10, clientY: 10 });
  fire(push, 'pointerup', { clientX: 20, clientY: 20 });
  assert.equal(p.commits.length, 1);
  assert.equal(typeof p.commits[0][1].timestamp, 'number');
  fire(widget('lit'), 'click', { clientX: 110, clientY: 10 });
  assert.equal(p.commits.length, 2);
  fire(widget('lit'), 'keydown', { key: ' ' });
  fire(widget('lit'), 'keyup', { key: ' ' });
  assert.equal(p.commits.length, 3);
});

test('the segment readout text and its lit segments', (t) => {
  const { PR, mount } = setup(t);
  const cases = [[-12.5, 5, ' -125'], [3.14159, 5, '   31'], [123456, 5, '12345'], [undefined, 3, '   '], ['x', 4, '    '], [true, 3, ' 10']];
  for (const [value, digits, text] of cases) assert.equal(PR.readoutText(value, digits), text, String(value));
  const p = fakeProvider([{ name: 'r', direction: 'publish', portType: 'Sample', unit: 'dB' }]);
  p.values.set('r', -12.5);
  const { widget } = mount([spec('r', 'panel/segment-readout', 'r', { w: 200, h: 50 })], p);
  const digits = [...widget('r').querySelectorAll('.pw-digit')];
  assert.equal(digits.length, 5);
  const lit = digits.map((d) => [...d.querySelectorAll('.pw-seg.on')]
    .map((s) => [...s.classList].find((c) => c.startsWith('pw-seg-')).slice(-1)).sort().join(''));
  assert.deepEqual(lit, ['', 'g', 'bc', 'abdeg', 'acdfg']);
  assert.equal(widget('r').querySelector('.pw-unit').textContent, 'dB');
});

test('needle ballistics: VU rise and fall, PPM fall, peak hold', (t) => {
  const { PR } = setup(t);
  const B = PR.ballistics;
  const vu = B.createEnvelope('vu', 0);
  vu.value = 0.5;
  const first = B.envelopeStep(vu, 1, 0, 0);
  assert.equal(first, 1.015, 'jumps to 1.015 x input at once');
  const falling = B.createEnvelope('vu', 0);
  falling.value = 1;
  assert.ok(Math.abs(B.envelopeStep(falling, 0, 300, 300) - 0.01) < 1e-9, 'VU falls 99 % in 300 ms');
  const ppm = B.createEnvelope('ppm-din', 0);
  ppm.value = 1;
  assert.ok(Math.abs(B.envelopeStep(ppm, 0, 1700, 1700) - 0.01) < 1e-9, 'PPM DIN falls 99 % in 1.7 s');
  const hold = B.createEnvelope('peak-hold', 0);
  B.envelopeStep(hold, 1, 0, 0);
  assert.equal(B.envelopeStep(hold, 0, 100, 1499), 1, 'held for 1.5 s');
  assert.ok(B.envelopeStep(hold, 0, 100, 1600) < 1, 'released after');
  const unknown = B.createEnvelope('nope', 0);
  assert.equal(B.envelopeStep(unknown, 0.3, 16, 16), 0.3, 'unknown ids are linear');
});

test('lamps and bars: the peak lamp above 92 %, half scale lights 5 of 10, LED thresholds', (t) => {
  const { mount } = setup(t);
  const p = fakeProvider([
    { name: 'm', direction: 'publish', portType: 'Sample', range: { min: -20, max: 3 } },
    { name: 'b', direction: 'publish', portType: 'Sample', range: { min: 0, max: 10 } },
  ]);
  p.values.set('m', -20 + 0.93 * 23);
  p.values.set('b', 5);
  const { host, widget } = mount([
    spec('m', 'panel/needle-meter', 'm', { w: 140, h: 100, config: { ballistics: 'linear' } }),
    spec('b', 'panel/bargraph', 'b', { x: 200, w: 30, h: 100 }),
    spec('l', 'panel/led', 'b', { x: 300, w: 30, h: 30, config: { threshold: 5 } }),
    spec('l2', 'panel/led', 'b', { x: 340, w: 30, h: 30, config: { threshold: 4, when: 'below' } }),
  ], p);
  host.frame(1000);
  const canvas = widget('m').querySelector('canvas');
  assert.equal(canvas.getAttribute('data-peak'), 'on');
  p.push('m', -20 + 0.9 * 23);
  host.frame(1100);
  assert.equal(canvas.getAttribute('data-peak'), 'off');
  assert.equal(widget('b').querySelectorAll('.pw-seg.on').length, 5);
  assert.ok(widget('b').querySelector('.pw-seg:last-child').classList.contains('pw-peak'));
  assert.equal(widget('l').querySelector('.pw-lamp').classList.contains('on'), true);
  assert.equal(widget('l2').querySelector('.pw-lamp').classList.contains('on'), false);
});

test('the standard map holds eleven widgets in table order, each version 0.0.1', (t) => {
  const { PR } = setup(t);
  const map = PR.makeStdlibWidgetMap();
  assert.deepEqual([...map.keys()], ['panel/toggle', 'panel/rotary-selector', 'panel/fader', 'panel/knob',
    'panel/needle-meter', 'panel/segment-readout', 'panel/label', 'panel/led', 'panel/bargraph',
    'panel/illuminated-button', 'panel/pushbutton']);
  for (const def of map.values()) {
    assert.equal(def.version, '0.0.1');
    assert.equal(typeof def.config.parse, 'function');
  }
  assert.equal(map.get('panel/segment-readout').config.parse({}).digits, 5);
  assert.throws(() => map.get('panel/segment-readout').config.parse({ digits: 9 }));
  assert.deepEqual([...PR.builtinSkins().keys()], ['vintage', 'modern']);
  assert.equal(PR.skins.modern.parts.cap.stroke, '#3DFFCF');
});
