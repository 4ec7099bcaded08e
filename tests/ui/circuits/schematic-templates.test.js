'use strict';
// Schematic templates: applying (offset, rotation and flips as a rigid group, stamps, the
// rows skipped with their texts), the built-ins' nets, the lesson and analysis checks, saving
// a selection and writing it, the two folders with an override, a dropped file; and in the
// box on the real page, a drop as one history record from the Templates menu.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const tools = require('../../../renderer/circuits/schematic-model.js');
const T = require('../../../renderer/circuits/schematic-templates.js');
const { withPage, plain, withStorage } = require('../page-fixtures.js');

const emptyItem = () => ({ id: 'sch1', scene: { components: [], wires: [], labels: [], sheets: [] } });
const at = (c) => [c.x, c.y, c.rotation, c.flip];
const spec = (scene, id) => ({ id: id || 'custom/custom/t', name: 't', scene: Object.assign({ wires: [], labels: [] }, scene) });
const R = (ref, x, y, more) => Object.assign({ ref, kind: 'resistor', x, y }, more || {});

test('the divider applied at (100, 50): four parts, three anchored wires and MID, one group', () => {
  const item = emptyItem();
  const divider = T.BUILTINS.find((b) => b.id === 'builtin/voltage-divider');
  const r = T.applyTemplateToItem(item, divider, { offsetX: 100, offsetY: 50 });
  assert.deepEqual(r.errors, []);
  assert.equal(item.scene.components.length, 4);
  assert.deepEqual(item.scene.components.map((c) => [c.templateRef, c.x, c.y, c.refdes]),
    [['V1', 100, 50, null], ['R1', 100, 90, 'R1'], ['R2', 100, 130, 'R2'], ['G1', 100, 150, null]]);
  assert.equal(new Set(item.scene.components.map((c) => c.lessonGroupId)).size, 1);
  assert.match(item.scene.components[0].lessonGroupId, /^lg_[0-9a-z]+_[0-9a-z]+$/);
  assert.ok(item.scene.components.every((c) => c.fromTemplate === 'builtin/voltage-divider'));
  assert.equal(item.scene.wires.length, 3);
  assert.ok(item.scene.wires.every((w) => w.vertices.every((v) => v.anchor)));
  assert.deepEqual(item.scene.labels.map((l) => [l.text, l.anchor.pinName]), [['MID', '2']]);
  const again = T.applyTemplateToItem(item, divider, {});
  assert.notEqual(again.components[0].lessonGroupId, r.components[0].lessonGroupId, 'each drop its own group');
});

test('rotation turns the group about the mean of its parts; four quarter turns come back', () => {
  const t = spec({ components: [R('a', 20, 50), R('b', 80, 50)], labels: [{ kind: 'floating', text: 'X', x: 50, y: 70 }] });
  const item = emptyItem();
  T.applyTemplateToItem(item, t, { rotation: 90 });
  assert.deepEqual(item.scene.components.map(at), [[50, 20, 90, false], [50, 80, 90, false]]);
  assert.deepEqual([item.scene.labels[0].x, item.scene.labels[0].y], [30, 50]);

  let current = t;
  for (let i = 0; i < 4; i += 1) {
    const step = emptyItem();
    T.applyTemplateToItem(step, current, { rotation: 90 });
    current = spec({ components: step.scene.components.map((c) => R(c.templateRef, c.x, c.y, { rotation: c.rotation })),
      labels: step.scene.labels.map((l) => ({ kind: 'floating', text: l.text, x: l.x, y: l.y })) });
  }
  assert.deepEqual(current.scene.components.map((c) => [c.x, c.y, c.rotation]), [[20, 50, 0], [80, 50, 0]]);
  assert.deepEqual([current.scene.labels[0].x, current.scene.labels[0].y], [50, 70]);
});

test('flips mirror the group and turn each part', () => {
  const t = spec({ components: [R('a', 0, 0, { rotation: 90 }), R('b', 40, 0)] });
  const cases = [
    [{ flipH: true }, [[40, 0, 270, true], [0, 0, 0, true]]],
    [{ flipV: true }, [[0, 0, 90, true], [40, 0, 180, true]]],
    [{ flipH: true, flipV: true }, [[40, 0, 270, false], [0, 0, 180, false]]],
  ];
  for (const [opts, want] of cases) {
    const item = emptyItem();
    T.applyTemplateToItem(item, t, opts);
    assert.deepEqual(item.scene.components.map(at), want, JSON.stringify(opts));
  }
});

test('bad rows are skipped with their texts and the rest goes in', () => {
  const t = spec({
    components: [R('a', 0, 0), { ref: 'n', x: 0, y: 0 }, { ref: 'q', kind: 'flux', x: 0, y: 0 }, R('b', 40, 0)],
    wires: [{ vertices: [{ ref: 'a', pin: '2' }, { ref: 'zz', pin: '1' }] }, { vertices: [{ ref: 'a', pin: '2' }, { ref: 'b', pin: '1' }] },
      { vertices: [{ ref: 'a', pin: '1' }] }, { vertices: [{ ref: 'a', pin: '9' }, { x: 1, y: 2 }] },
      { vertices: [{ ref: 'a', pin: '1' }, { x: 'x', y: 2 }] }],
    labels: [{ kind: 'wire', text: 'W', wireIdx: 0 }, { kind: 'wire', text: 'OK', wireIdx: 1 }, { kind: 'cloud', text: 'C' }],
  });
  const item = emptyItem();
  const r = T.applyTemplateToItem(item, t, {});
  assert.equal(r.components.length, 2);
  assert.equal(r.wires.length, 1);
  assert.deepEqual(r.labels.map((l) => l.text), ['OK']);
  assert.deepEqual(r.errors.slice(0, 6), [
    'Template component[1]: missing kind, skipped.',
    'Template component[2]: unknown kind "flux", skipped.',
    'Template wire[0] vertex[1]: unknown ref "zz", skipped.',
    'Template wire[2]: needs >= 2 vertices, skipped.',
    'Template wire[3] vertex[0]: resistor has no pin "9", skipped.',
    'Template wire[4] vertex[1]: needs ref+pin OR x/y, skipped.',
  ]);
  assert.equal(r.errors.length, 8);
  assert.deepEqual(T.applyTemplateToItem({}, t, {}).errors, ['Template apply: itemData has no scene.']);
  assert.deepEqual(T.applyTemplateToItem(emptyItem(), { scene: {} }, {}).errors, ['Template apply: spec is malformed (no scene.components).']);
});

test('each built-in joins exactly the pins it means to', () => {
  const want = {
    'builtin/opamp-non-inverting': ['Gnd.1 Rg.2', 'Rf.1 Rg.1 U1.in-', 'Rf.2 U1.out', 'U1.V+ VCC.1', 'U1.V- VEE.1', 'U1.in+'],
    'builtin/555-astable': ['C1.1 R2.2 U1.THR U1.TRIG', 'C1.2 G1.1 U1.GND', 'C2.1 U1.CTRL', 'C2.2 G2.1', 'R1.1 U1.RST U1.VCC VCC.1',
      'R1.2 R2.1 U1.DIS', 'U1.OUT'],
    'builtin/common-emitter-amp': ['G1.1 Rb2.2', 'G2.1 Re.2', 'Q1.B Rb1.2 Rb2.1', 'Q1.C Rc.2', 'Q1.E Re.1', 'Rb1.1 Rc.1 VCC.1'],
  };
  for (const b of T.BUILTINS) {
    const item = emptyItem();
    const r = T.applyTemplateToItem(item, b, {});
    assert.deepEqual(r.errors, [], b.id);
    assert.ok(b.description && b.lesson && T.sanitizeTemplateLesson(b.lesson), `${b.id} has its lesson`);
    if (!want[b.id]) continue;
    const refOf = new Map(item.scene.components.map((c) => [c.id, c.templateRef]));
    const nets = tools.computeNets(item.scene).nets.map((n) => n.pins.map((p) => `${refOf.get(p.componentId)}.${p.pinName}`).sort().join(' ')).sort();
    assert.deepEqual(nets, want[b.id], b.id);
  }
});

test('lessons and analysis presets are checked', () => {
  const lesson = (sim) => ({ what: 'w', tryThis: 't', parts: [{ ref: 'R1', text: 'r' }, { ref: '' }], sim });
  const read = { quantity: 'voltage', ref: 'R1', pin: '2' };
  const cases = [
    ['no sim keeps the text', lesson(undefined), true],
    ['wave with op', lesson({ kind: 'op', figure: 'wave', read }), false],
    ['bar needs a supply', lesson({ kind: 'op', figure: 'bar', read }), false],
    ['bars needs read2', lesson({ kind: 'op', figure: 'bars', read, supplyRef: 'V1' }), false],
    ['number forbids read2', lesson({ kind: 'op', figure: 'number', read, read2: read }), false],
    ['tran needs stop > step', lesson({ kind: 'tran', figure: 'wave', read, tStep: 1, tStop: 1 }), false],
    ['voltage needs a pin', lesson({ kind: 'op', figure: 'number', read: { quantity: 'voltage', ref: 'R1' } }), false],
    ['bad stimulus', lesson({ kind: 'op', figure: 'number', read, stimulus: { ref: 'U1', pin: 'in+', waveform: 'dc' } }), false],
    ['pulse', lesson({ kind: 'tran', figure: 'wave', read, tStep: 1e-6, tStop: 1e-3,
      stimulus: { ref: 'R1', pin: '1', waveform: 'pulse', low: 0, highFromRef: 'V1', frequencyHz: 100, dutyCycle: 140 } }), true],
    ['no parts', { what: 'w', tryThis: 't', parts: [{ ref: 'x' }] }, false],
  ];
  for (const [what, raw, kept] of cases) assert.equal(Boolean(T.sanitizeTemplateLesson(raw)), kept, what);
  assert.equal(T.sanitizeTemplateLesson(cases[0][1]).parts.length, 1, 'incomplete parts dropped');
  assert.equal(T.sanitizeTemplateLesson(cases[8][1]).sim.stimulus.dutyCycle, 100, 'duty clamped');
  assert.equal(T.sanitizeTemplateLesson(cases[8][1]).sim.read.unit, 'V');
  assert.deepEqual(T.sanitizeTemplateAnalysis({ kind: 'tran', tStep: 1e-3, tStop: 1e-3 }), null);
  assert.deepEqual(T.sanitizeTemplateAnalysis({ kind: 'tran', tStep: 1e-6, tStop: 1e-3, x: 1 }), { kind: 'tran', tStep: 1e-6, tStop: 1e-3 });
  assert.deepEqual(T.sanitizeTemplateAnalysis({ kind: 'ac' }), null);
});

test('a selection exports from (0, 0) and a wire to an unselected part is skipped', () => {
  const item = emptyItem();
  const r = T.applyTemplateToItem(item, T.BUILTINS.find((b) => b.id === 'builtin/voltage-divider'), { offsetX: 100, offsetY: 50 });
  const [v1, r1, r2] = r.components;
  const out = T.exportSelectionToTemplateSpec(item, { componentIds: [r1.id, r2.id], name: '  Half  ' });
  assert.equal(out.spec.name, 'Half');
  assert.deepEqual(out.spec.scene.components.map((c) => [c.ref, c.x, c.y, c.rotation, c.refdes, c.value]),
    [['c1', 0, 0, 90, 'R1', '10k'], ['c2', 0, 40, 90, 'R2', '10k']]);
  assert.ok(out.spec.scene.components.every((c) => !('fromTemplate' in c) && !('lessonGroupId' in c) && !('color' in c)));
  assert.deepEqual(out.spec.scene.wires, [{ vertices: [{ ref: 'c1', pin: '2' }, { ref: 'c2', pin: '1' }] }]);
  assert.deepEqual(out.skipped.map((s) => s.reason), ['wire anchored to component outside selection', 'wire anchored to component outside selection']);
  assert.deepEqual(out.spec.scene.labels, [{ kind: 'pin', text: 'MID', componentRef: 'c1', pinName: '2' }]);
  assert.equal(T.exportSelectionToTemplateSpec(item, { componentIds: ['nope'] }), null);
  assert.ok(v1);
  // the file form round-trips through apply
  const back = JSON.parse(T.specToJson(out.spec));
  assert.deepEqual(Object.keys(back), ['name', 'scene'], 'no description when there is none');
  assert.ok(T.specToJson(out.spec).endsWith('}\n'));
  assert.equal(T.applyTemplateToItem(emptyItem(), back, {}).wires.length, 1);
});

// A bridge over a temporary folder: the art root and the data folder.
function fakeBridge() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-tpl-'));
  const art = path.join(root, 'art');
  const data = path.join(root, 'data');
  fs.mkdirSync(art);
  fs.mkdirSync(data);
  return {
    root, art, data,
    api: {
      getArtPath: () => art, getVantrelPath: () => data, getPathSep: () => path.sep,
      readDir: async (p) => fs.readdirSync(p, { withFileTypes: true }).map((e) => ({ name: e.name, isDir: e.isDirectory() })),
      readFile: async (p) => fs.readFileSync(p, 'utf8'),
      writeFile: async (p, text) => { fs.writeFileSync(p, text); return true; },
      fileExists: async (p) => fs.existsSync(p),
      ensureDir: async (p) => { fs.mkdirSync(p, { recursive: true }); return true; },
      copyFile: async (a, b) => { fs.copyFileSync(a, b); return true; },
    },
  };
}

test('files: two roots, categories, an override, saving, and a dropped template', async () => {
  const b = fakeBridge();
  globalThis.Vantrel.api = b.api;
  try {
    const artRoot = path.join(b.art, 'templates', 'schematic');
    fs.mkdirSync(path.join(artRoot, 'power', 'deeper'), { recursive: true });
    const file = (extra) => JSON.stringify(Object.assign({ scene: { components: [R('a', 0, 0)] } }, extra));
    fs.writeFileSync(path.join(artRoot, 'my-divider.json'), file({ name: 'Better divider', replaces: 'builtin/voltage-divider',
      lesson: { what: 'w', tryThis: 't', parts: [{ ref: 'a', text: 'x' }], sim: { kind: 'op', figure: 'wave', read: { quantity: 'voltage', ref: 'a', pin: '1' } } } }));
    fs.writeFileSync(path.join(artRoot, 'power', 'buck.json'), file({}));
    fs.writeFileSync(path.join(artRoot, 'power', 'deeper', 'hidden.json'), file({}));
    fs.writeFileSync(path.join(artRoot, 'notes.json'), '{"scene": {}}');
    fs.writeFileSync(path.join(artRoot, 'broken.json'), '{');
    const lib = T.create();
    const all = await lib.getAll();
    assert.deepEqual(all.map((t) => t.id), ['builtin/rc-lowpass', 'builtin/led-resistor', 'builtin/opamp-non-inverting',
      'builtin/common-emitter-amp', 'builtin/555-astable', 'custom/custom/my-divider', 'custom/power/buck']);
    assert.equal(lib.byId('builtin/voltage-divider').name, 'Better divider');
    assert.equal(lib.byId('builtin/voltage-divider').lesson, undefined, 'an invalid sim drops the lesson');
    assert.deepEqual([all[6].category, all[6].name, all[6]._source, all[6].scene.wires], ['power', 'buck', 'bundled', []]);

    const spec1 = { name: 'My Amp!', scene: { components: [R('c1', 0, 0)], wires: [], labels: [] } };
    const first = await lib.saveCustomTemplateToDisk(spec1, {});
    assert.deepEqual([first.saved, first.reason, path.basename(first.path)], [true, 'ok', 'my-amp.json']);
    assert.equal(path.dirname(first.path), path.join(b.data, 'art', 'templates', 'schematic'));
    assert.deepEqual(await lib.saveCustomTemplateToDisk(spec1, {}), { saved: false, reason: 'exists', path: first.path });
    assert.equal((await lib.saveCustomTemplateToDisk(spec1, { overwrite: true, category: 'Power Stuff' })).path,
      path.join(b.data, 'art', 'templates', 'schematic', 'power-stuff', 'my-amp.json'));
    assert.deepEqual(await lib.saveCustomTemplateToDisk(null), { saved: false, reason: 'no spec', path: null });
    await lib.scanCustom(true);
    assert.ok((await lib.getAll()).some((t) => t.id === 'user/custom/my-amp' && t._source === 'user'));

    const outside = path.join(b.root, 'drop');
    fs.mkdirSync(outside);
    fs.writeFileSync(path.join(outside, 'my-amp.json'), file({ name: 'Dropped' }));
    fs.writeFileSync(path.join(outside, 'data.json'), '[1, 2]');
    assert.equal((await lib.importDroppedTemplate(path.join(outside, 'x.lib'))).reason, 'not-json');
    assert.equal((await lib.importDroppedTemplate(path.join(outside, 'data.json'))).reason, 'not-a-template');
    const dropped = await lib.importDroppedTemplate(path.join(outside, 'my-amp.json'));
    assert.equal(dropped.reason, 'ok');
    assert.equal(dropped.template.name, 'Dropped');
    assert.match(path.basename(dropped.copiedPath), /^my-amp-\d+\.json$/, 'an existing name gets a stamp');
    assert.ok(fs.existsSync(dropped.copiedPath));
    // a file over 1 MiB is not read
    fs.writeFileSync(path.join(outside, 'big.json'), `{"scene":{"components":[]},"pad":"${'x'.repeat(1024 * 1024)}"}`);
    assert.equal((await lib.importDroppedTemplate(path.join(outside, 'big.json'))).reason, 'not-a-template');
  } finally {
    delete globalThis.Vantrel.api;
    fs.rmSync(b.root, { recursive: true, force: true });
  }
});

test('slugs', () => {
  for (const [text, slug] of [['My Amp!', 'my-amp'], ['  --Über 5V--  ', 'ber-5v'], ['!!!', ''], ['a_b c', 'a-b-c']]) {
    assert.equal(T.slugifyTemplateName(text), slug);
  }
});

test('the box: Templates lists every template and a drop is one record at the paper centre', () => withPage(async ({ C, window }) => {
  window.localStorage.setItem('vx.schematicLessonSeen', JSON.stringify(['builtin/led-resistor']));
  const box = C.createSchematicBox(20, 20, 900, 700, {});
  const depth = C.state.undoStack.length;
  box.el.querySelector('.sch-templates').click();
  await new Promise((r) => setTimeout(r, 20));
  const entries = Array.from(box.el.querySelectorAll('.sch-templates-menu button'), (b) => [b.textContent, b.title]);
  assert.ok(entries.some(([name, title]) => name === 'LED + current-limit resistor' && /330ohm/.test(title)), JSON.stringify(entries));
  assert.ok(entries.some(([name]) => name === 'Save selection as template...'));
  box.el.querySelector('.sch-templates-menu [data-template-id="builtin/led-resistor"]').click();
  assert.equal(box.scene.components.length, 4);
  assert.equal(C.state.undoStack.length, depth + 1);
  assert.equal(C.state.undoStack[C.state.undoStack.length - 1].type, 'schematicSceneEdit');
  const xs = box.scene.components.map((c) => c.x);
  const rt = C.schematicBoxModules.core.runtimes.get(box);
  assert.equal(xs[0], Math.round((rt.view.x + rt.width() / (2 * rt.view.scale)) / 5) * 5);
  assert.equal(document(window).querySelector('.sch-lesson-panel'), null, 'a seen lesson stays shut');
  await C.undo();
  assert.deepEqual(plain(box.scene.components), []);
}, withStorage));

function document(window) { return window.document; }

test('the box: a dropped template file lands on it, other JSON falls through; a selection is saved', () => withPage(async ({ C, window }) => {
  const fsPath = require('node:path');
  const data = window.__VANTREL_BASE_PATH__;
  C.api.getVantrelPath = () => data;
  C.api.getPathSep = () => '/';
  const tplFile = fsPath.join(data, 'incoming', 'pair.json');
  fs.mkdirSync(fsPath.dirname(tplFile), { recursive: true });
  fs.writeFileSync(tplFile, JSON.stringify({ name: 'Pair', scene: { components: [R('a', 0, 0), R('b', 40, 0)] } }));
  fs.writeFileSync(fsPath.join(data, 'incoming', 'data.json'), '{"rows": []}');
  const box = C.createSchematicBox(20, 20, 900, 700, {});
  C.selectItem(box, false);
  assert.equal(C.setActiveDuzurIzu(box.el), true);
  await C.importDroppedPaths([tplFile, fsPath.join(data, 'incoming', 'data.json')], null, 10, 10);
  assert.equal(box.scene.components.length, 2);
  assert.ok(box.scene.components.every((c) => c.fromTemplate === 'user/custom/pair'));
  assert.ok(fs.existsSync(fsPath.join(data, 'art', 'templates', 'schematic', 'pair.json')), 'copied into the overlay');
  assert.ok(C.state.selectableItems.some((it) => it.type !== 'schematic'), 'the other JSON is placed by the page');

  const asked = [];
  window.prompt = () => 'My Amp!';
  window.confirm = (text) => { asked.push(text); return true; };
  const first = await C.schematicBoxModules.templates.saveSelection(box);
  assert.equal(first.saved, true);
  assert.equal(fsPath.basename(first.path), 'my-amp.json');
  const again = await C.schematicBoxModules.templates.saveSelection(box);
  assert.equal(again.saved, true);
  assert.deepEqual(asked, ['A template named "My Amp!" exists. Overwrite it?']);
  const saved = JSON.parse(fs.readFileSync(first.path, 'utf8'));
  assert.equal(saved.scene.components.length, 2);
}));
