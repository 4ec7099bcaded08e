'use strict';
// Instruments and wizards: the waveforms, the scope's ring and auto-scaled frame, the signal
// source publishing on its net and feeding a wired scope, a named net winning over the wire,
// the DC supply's output, the guitar's chord without a create record, the goniometer's XY
// points, and the wizard chip opening the pedal wizard, whose Create needs the schematic box.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');

test('waveforms and the scope frame', () => withPage(async ({ C }) => {
  const I = C._instruments;
  const base = { frequencyHz: 1, amplitude: 2, offset: 1, dutyCycle: 25 };
  const rows = [
    ['sine', 0.25, 3], ['sine', 0.75, -1], ['square', 0.1, 3], ['square', 0.3, -1],
    ['triangle', 0, -1], ['triangle', 0.5, 3], ['saw', 0.75, 2], ['dc', 0.42, 3],
  ];
  rows.forEach(([waveform, t, want]) => assert.ok(Math.abs(I.waveValue({ ...base, waveform }, t) - want) < 1e-9, `${waveform} at ${t}`));

  const ring = I.createRing(8);
  for (let i = 0; i < 12; i += 1) I.pushRing(ring, i, i * 10);
  assert.equal(ring.count, 8);
  const frame = I.traceFrame(ring, 11, 5, 100, 50);
  assert.equal(frame.n, 6, 'only the samples inside the timebase');
  assert.ok(frame.lo < 60 && frame.hi > 110);
  for (let k = 0; k < frame.n; k += 1) {
    assert.ok(frame.points[k * 2 + 1] >= 0 && frame.points[k * 2 + 1] <= 50);
  }
  assert.ok(frame.points[0] < frame.points[(frame.n - 1) * 2], 'oldest on the left');
  assert.equal(I.traceFrame(I.createRing(4), 0, 5, 100, 50).n, 0);
}));

test('the signal source publishes on its net and feeds a wired scope; a named net wins', () => withPage(async ({ C, window }) => {
  const sig = C.createSignalBox(0, 0, 10, 10, { waveform: 'dc', amplitude: 3, offset: 1, netName: 'bus', flowRateHz: 20 });
  assert.deepEqual([sig.w, sig.h], [240, 150]);
  const scope = C.createScopeBox(400, 0, 0, 0, {});
  assert.deepEqual([scope.w, scope.h], [380, 260]);
  C.connectItems(sig.id, scope.id);
  const heard = [];
  C.namedNets.subscribe('bus', (s) => heard.push(s.value));
  await new Promise((r) => window.setTimeout(r, 200));
  // At 20 Hz two samples take 100 ms; a busy machine may take longer.
  for (let waited = 0; (C._instruments.runtime.get(scope).ring.count < 2 || heard.length < 2) && waited < 5000; waited += 50) {
    await new Promise((r) => window.setTimeout(r, 50));
  }
  const ring = C._instruments.runtime.get(scope).ring;
  assert.ok(ring.count >= 2, `scope samples: ${ring.count}`);
  assert.equal(ring.v[(ring.head - 1 + ring.size) % ring.size], 4);
  assert.ok(heard.length >= 2 && heard.every((v) => v === 4));
  assert.equal(C.dataFlow.getItemOutput(sig), '4');

  // A named net takes precedence over the wire.
  const netScope = C.createScopeBox(400, 300, 0, 0, { netName: 'other' });
  C.connectItems(sig.id, netScope.id);
  C.namedNets.publish('other', 42);
  await new Promise((r) => window.setTimeout(r, 120));
  const ring2 = C._instruments.runtime.get(netScope).ring;
  const vals = Array.from(ring2.v.slice(0, ring2.count));
  assert.deepEqual(vals, [42]);

  // Off: zero.
  const input = sig.el.querySelector('.inst-enabled');
  input.checked = false;
  input.dispatchEvent(new window.Event('change'));
  assert.equal(sig.state.enabled, false);
  await new Promise((r) => window.setTimeout(r, 120));
  assert.equal(C.dataFlow.getItemOutput(sig), '0');
  assert.equal(C.state.undoStack[C.state.undoStack.length - 1].type, 'editDuzurIzu');
  C.deleteSelected();
}));

test('DC supply, guitar, goniometer: outputs, records and saved fields', () => withPage(async (app) => {
  const { C, window } = app;
  const dc = C.createDcDuzurIzu(0, 0, 0, 0, { volts: 12, netName: 'rail' });
  assert.equal(C.dataFlow.getItemOutput(dc), '0');
  dc.el.querySelector('.dc-toggle').click();
  assert.equal(C.dataFlow.getItemOutput(dc), '12');
  assert.equal(C.namedNets.getLast('rail').value, 12);
  await C.undo();
  assert.equal(C.dataFlow.getItemOutput(dc), '0');
  assert.equal(dc.el.querySelector('.dc-readout').textContent, '0 V');

  const depth = C.state.undoStack.length;
  const guitar = C.createGuitarBox(0, 200, 0, 0, { chord: 'Am' });
  assert.deepEqual([guitar.w, guitar.h], [156, 96]);
  assert.equal(C.state.undoStack.length, depth, 'no create record');
  assert.equal(C.dataFlow.getItemOutput(guitar), 'Am');
  assert.deepEqual(plain(C._instruments.chordFrequencies('E').length), 6);

  const gonio = C.createGoniometerBox(300, 200, 0, 0, {});
  C.registerItemOutput('note', (item) => item.text);
  const { addNote } = require('../page-fixtures.js');
  const l = addNote(app, 700, 0, 40, 40, '0.5');
  const r = addNote(app, 700, 60, 40, 40, '-0.25');
  C.addConnection(l.id, gonio.id);
  C.addConnection(r.id, gonio.id);
  await new Promise((res) => window.setTimeout(res, 50));
  assert.deepEqual(plain(C._instruments.runtime.get(gonio).points.slice(-1)), [[0.5, -0.25]]);

  await C.savePage(1);
  const page = app.readPage(1);
  const entry = (id) => page.items.find((e) => e.id === id);
  assert.deepEqual([entry(dc.id).volts, entry(dc.id).on, entry(dc.id).netName], [12, false, 'rail']);
  assert.equal(entry(guitar.id).chord, 'Am');
  assert.deepEqual([entry(gonio.id).netL, entry(gonio.id).netR], ['', '']);
}));

test('the wizard chip opens the pedal wizard; Create lays a booster into a schematic box', () => withPage(async ({ C, window }) => {
  const chip = C.createWizardBox(0, 0, 0, 0, {});
  assert.deepEqual([chip.w, chip.h, chip.state.wizardKind], [260, 96, 'efx']);
  chip.el.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  const win = window.document.getElementById('wizard-window');
  assert.equal(win.hidden, false);
  assert.equal(win.querySelector('.wizard-title').textContent, 'EFX Pedal wizard');

  // Without the schematic module: a message, the wizard stays open.
  const real = { createSchematicBox: C.createSchematicBox, schematicTools: C.schematicTools };
  delete C.createSchematicBox;
  delete C.schematicTools;
  win.querySelector('.wizard-create').click();
  assert.equal(win.querySelector('.wizard-status').textContent, 'Schematic module unavailable');
  assert.equal(win.hidden, false);

  // With a schematic module: the box at (x, y) gets components and anchored wires.
  const made = [];
  let seq = 0;
  C.schematicTools = {
    makeComponent: (kind, x, y, opts) => ({ id: `c${seq += 1}`, kind, x, y, ...opts }),
    makeWire: (vertices) => ({ id: `w${seq += 1}`, vertices }),
    componentPinsWorld: (c) => (c.kind === 'npn' ? [{ name: 'C', x: c.x, y: c.y - 20 }, { name: 'B', x: c.x - 20, y: c.y }, { name: 'E', x: c.x, y: c.y + 20 }]
      : [{ name: '1', x: c.x, y: c.y - 10 }, { name: '2', x: c.x, y: c.y + 10 }]),
  };
  C.createSchematicBox = (x, y, w, h) => {
    const box = { x, y, w, h, _applySceneSnapshot: (scene) => { box.scene = scene; } };
    made.push(box);
    return box;
  };
  C.openEfxPedalWizard(120, 80, 0, 0);
  win.querySelector('.efx-gain').value = '80';
  win.querySelector('.wizard-create').click();
  assert.equal(win.hidden, true);
  assert.equal(made.length, 1);
  assert.deepEqual([made[0].x, made[0].y], [120, 80]);
  const kinds = made[0].scene.components.map((c) => c.kind).sort();
  assert.ok(kinds.includes('npn') && kinds.includes('potentiometer') && kinds.includes('vcc'));
  const q = made[0].scene.components.find((c) => c.kind === 'npn');
  const toBase = made[0].scene.wires.filter((w) => w.vertices.some((v) => v.anchor.componentId === q.id && v.anchor.pinName === 'B'));
  assert.equal(toBase.length, 2);

  // With the real schematic box: every wire end names a pin the part really has.
  Object.assign(C, real);
  C.openEfxPedalWizard(300, 200, 0, 0);
  win.querySelector('.wizard-create').click();
  assert.equal(win.hidden, true);
  const box = C.state.selectableItems.find((i) => i.type === 'schematic');
  assert.ok(box, 'a schematic box');
  const scene = box.state.scene;
  const parts = new Map(scene.components.map((c) => [c.id, c]));
  assert.ok(scene.components.some((c) => c.kind === 'npn'));
  const ends = scene.wires.flatMap((w) => w.vertices.filter((v) => v.anchor && v.anchor.componentId));
  assert.ok(ends.length > 0);
  for (const v of ends) {
    const names = real.schematicTools.componentPinsWorld(parts.get(v.anchor.componentId)).map((q) => q.name);
    assert.ok(names.includes(v.anchor.pinName), `${v.anchor.componentId} has pin ${v.anchor.pinName}`);
  }
  assert.throws(() => C.wizard.register({ id: 'efx', build() {} }), /already registered/);

  // A wish in words turns the knobs, says what it aims at, and Create lays the booster with
  // the new gain; Listen renders two seconds through the pedal the knobs describe.
  C.openEfxPedalWizard(300, 900, 0, 0);
  win.querySelector('.efx-describe').value = 'darker and gainy';
  win.querySelector('.efx-apply').click();
  assert.deepEqual(['.efx-gain', '.efx-tone', '.efx-lowcut', '.efx-volume'].map((c) => win.querySelector(c).value), ['75', '1500', '720', '50']);
  assert.match(win.querySelector('.efx-explain').textContent, /^Targeting: less high-frequency content/);
  win.querySelector('.efx-describe').value = 'extremely extremely bright';
  win.querySelector('.efx-apply').click();
  assert.equal(win.querySelector('.efx-tone').value, '7500', 'inside the knob\'s range');
  win.querySelector('.efx-describe').value = 'darker';
  win.querySelector('.efx-apply').click();
  const samples = C._wizard.listen({ gain: 75, tone: 1500, lowCut: 720, level: 50 });
  assert.equal(samples.length, 88200);
  assert.ok(samples.every((v) => Math.abs(v) <= 1));
  win.querySelector('.wizard-create').click();
  const boxes = C.state.selectableItems.filter((i) => i.type === 'schematic');
  const r3 = boxes[boxes.length - 1].state.scene.components.find((c) => c.refdes === 'R3');
  assert.equal(r3.value, '625');
}));

test('the guitar strums its chord\'s strings 20 ms apart with fixed seeds', () => withPage(async ({ C, window }) => {
  const notes = C._instruments.strumNotes('E');
  assert.deepEqual(plain(notes.map((n) => [n.start, n.seed])), [[0, 1], [0.02, 2], [0.04, 3], [0.06, 4], [0.08, 5], [0.1, 6]]);
  assert.ok(Math.abs(notes[0].freq - 82.41) < 1e-9);
  const rendered = window.SpiceMNA.audio.strum(notes, { sampleRate: 48000, duration: 2 });
  assert.equal(rendered.length, 96000);
}));
