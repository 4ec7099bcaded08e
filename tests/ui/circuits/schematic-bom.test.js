'use strict';
// The bill of materials: grouping, natural designator order, CSV bytes, the spreadsheet seed,
// row style capture and laying a pattern over data rows; the global row style file with both
// style sanitisers and damaged files; and on the real page, a BoM sheet made from a schematic.

const test = require('node:test');
const assert = require('node:assert/strict');
const bom = require('../../../renderer/circuits/schematic-bom.js');
const layout = require('../../../renderer/circuits/bom-layout-defaults.js');
const { create: createLibrary } = require('../../../renderer/circuits/schematic-parts-library.js');
const { withPage, plain } = require('../page-fixtures.js');

let n = 0;
const part = (kind, refdes, extra) => Object.assign({ id: `c${(n += 1)}`, kind, refdes }, extra);
const rowsOf = (components, opts) => bom.buildBomRows({ scene: { components } }, opts);
const library = createLibrary({ api: null, builtins: require('../../../renderer/circuits/spice-parts-builtin.js') });

test('rows: grouping, exclusions, tapers, library answers and sheets', () => {
  const resistors = [part('resistor', 'R5', { value: '1k' }), part('resistor', 'R1', { value: '1k' }),
    part('resistor', 'R3', { value: '1k' }), part('resistor', 'R2', { value: '10k' })];
  const r = rowsOf(resistors.concat([part('vcc', 'VCC1'), part('ground', '#PWR01'), part('ground', '#PWR02')]));
  assert.deepEqual(r.rows.map((x) => [x.refdesList, x.quantity, x.key]), [
    ['R2', 1, 'resistor|10k|'], ['R1, R3, R5', 3, 'resistor|1k|']]);
  assert.deepEqual(r.rows[1].componentIds, [resistors[1].id, resistors[2].id, resistors[0].id]);
  assert.deepEqual([r.totalComponents, r.excludedCount, plain(r.kindCounts)], [4, 3, { resistor: 4 }]);
  assert.equal(bom.formatBomCsv(r.rows),
    'Refdes,Quantity,Kind,Value,Part Number,Description,Datasheet\r\n'
    + 'R2,1,Resistor,10k,,Resistor,\r\n'
    + '"R1, R3, R5",3,Resistor,1k,,Resistor,\r\n');

  const pots = rowsOf([part('potentiometer', 'RV1', { value: '10k', taper: 'lin' }), part('potentiometer', 'RV2', { value: '10k', taper: 'audio' })]);
  assert.deepEqual(pots.rows.map((x) => [x.key, x.description]), [
    ['potentiometer|10k||lin', 'Potentiometer, linear'], ['potentiometer|10k||audio', 'Potentiometer, audio']]);

  const q = rowsOf([part('npn', 'Q1', { modelToken: ' Q2N3904 ' }), part('npn', 'Q2', { modelToken: 'QNOPE' }), part('mystery', 'X1')],
    { partsLibrary: library });
  const known = q.rows.find((x) => x.modelToken === 'Q2N3904');
  assert.equal(known.partNumber, '2N3904');
  assert.match(known.description, /General-purpose NPN/);
  assert.match(known.datasheetUrl, /^https:\/\//);
  const unknown = q.rows.find((x) => x.modelToken === 'QNOPE');
  assert.deepEqual([unknown.partNumber, unknown.description, unknown.kindLabel], ['QNOPE', 'NPN BJT', 'NPN BJT']);
  const odd = q.rows.find((x) => x.kind === 'mystery');
  assert.deepEqual([odd.kindLabel, odd.description], ['mystery', '']);

  const unnamed = part('capacitor', '', { sheetId: 's1' });
  const sheets = { scene: { components: [part('resistor', 'R1', { sheetId: 's1' }), part('resistor', 'R2', { sheetId: 's2' }),
    { kind: 'resistor', refdes: 'R9' }, part('', 'R8'), unnamed], sheets: [{ id: 's1', name: 'Main' }] },
  activeSheetId: 's1' };
  const one = bom.buildBomRows(sheets);
  assert.deepEqual([one.sheetId, one.sheetName, one.rows.map((x) => x.refdesList)], ['s1', 'Main', [unnamed.id, 'R1']],
    'the active sheet only; a designator-less part is listed by its id');
  assert.equal(bom.buildBomRows(sheets, { activeSheetIdOverride: null }).totalComponents, 3,
    'null for every sheet; parts without an id or a kind are skipped');
  assert.deepEqual(plain(bom.buildBomRows({})), { rows: [], totalComponents: 0, kindCounts: {}, excludedCount: 0, sheetId: null, sheetName: '' });
});

test('natural order and CSV escaping', () => {
  const sort = (list) => list.slice().sort(bom.compareRefdesNatural);
  assert.deepEqual(sort(['R10', 'R2', 'R1', 'R20', 'R3']), ['R1', 'R2', 'R3', 'R10', 'R20']);
  assert.deepEqual(sort(['C2', 'R1', 'C10', 'R2', 'U1']), ['C2', 'C10', 'R1', 'R2', 'U1']);
  assert.deepEqual(sort(['R2a', 'R2', '7', 'R']), ['7', 'R', 'R2', 'R2a']);
  const cases = [
    [null, ''], [undefined, ''], [42, '42'], ['R1, R3, R5, R10', '"R1, R3, R5, R10"'], ['a "b"', '"a ""b"""'],
    ['two\nlines', '"two\nlines"'], ['=HYPERLINK("x")', '"\'=HYPERLINK(""x"")"'], ['+1', "'+1"], ['@cmd', "'@cmd"], ['-9V', '-9V'],
  ];
  for (const [value, want] of cases) assert.equal(bom.csvEscape(value), want, String(value));
});

test('seed: titles, values, wrapped descriptions, links only for web addresses, formulas kept as text', () => {
  const rows = [
    { refdesList: 'R1', quantity: 1, kindLabel: 'Resistor', value: '=1+1', partNumber: '', description: 'd', datasheetUrl: 'HTTPS://example.com/a.pdf' },
    { refdesList: 'Q1', quantity: 2, kindLabel: 'NPN BJT', value: '', partNumber: 'X', description: 'e', datasheetUrl: 'javascript:alert(1)' },
  ];
  const seed = bom.bomRowsToSpreadsheetSeed({ rows });
  assert.deepEqual([seed.rows, seed.cols], [5, 8]);
  assert.deepEqual(['A1', 'G1', 'A2', 'B3', 'D2', 'G3'].map((r) => seed.cells[r]),
    ['Refdes', 'Datasheet', 'R1', '2', ' =1+1', 'javascript:alert(1)']);
  assert.deepEqual(plain(seed.cellStyles), { A1: { bold: true }, B1: { bold: true }, C1: { bold: true }, D1: { bold: true },
    E1: { bold: true }, F1: { bold: true }, G1: { bold: true }, F2: { wrap: true }, G2: { linkUrl: 'HTTPS://example.com/a.pdf' }, F3: { wrap: true } });
  assert.deepEqual(plain(seed.colWidths), { A: 110, B: 60, C: 110, D: 80, E: 110, F: 260, G: 200 });
  assert.deepEqual(plain(seed.rowHeights), { 2: 44, 3: 44 });
  assert.equal(bom.bomRowsToSpreadsheetSeed({ rows: [] }).rows, 3, 'an empty BoM is the header');
});

test('row styles: capture rows 3, 2, 2, 1 as two bands; two bands over five rows alternate; links survive', () => {
  const styles = { A2: { bold: true, linkUrl: 'https://x' }, B3: { background: '#eeeeff' } };
  const sheet = { getCellStyle: (ref) => Object.assign({}, styles[ref]) };
  const t = bom.extractDataRowTemplate(sheet, { rows: [3, 2, 2, 1, 'x'] });
  assert.deepEqual(plain(t), { rowBands: [{ A: { bold: true } }, { B: { background: '#eeeeff' } }], dataRowStyles: { A: { bold: true } } });
  assert.deepEqual(plain(bom.extractRow2Template(sheet).rowBands), [{ A: { bold: true } }]);
  assert.equal(bom.extractDataRowTemplate(sheet, { rows: [1, 0] }).rowBands.length, 1, 'nothing left: row 2');
  assert.equal(bom.extractDataRowTemplate(sheet, { rows: [2, 3, 4, 5, 6, 7, 8, 9, 10, 11] }).rowBands.length, 8);

  const seed = bom.bomRowsToSpreadsheetSeed({ rows: [1, 2, 3, 4, 5].map((i) => ({ refdesList: `R${i}`, datasheetUrl: 'https://d' })) });
  const out = bom.applyDataRowTemplate(seed, { rowBands: [{ A: { bold: true }, G: { italic: true } }, { A: { background: '#eeeeff' } }] });
  assert.deepEqual([2, 3, 4, 5, 6].map((r) => out.cellStyles[`A${r}`]),
    [{ bold: true }, { background: '#eeeeff' }, { bold: true }, { background: '#eeeeff' }, { bold: true }]);
  assert.deepEqual(out.cellStyles.G2, { italic: true, linkUrl: 'https://d' });
  assert.deepEqual(bom.applyDataRowTemplate(seed, null), seed);
  const empty = bom.bomRowsToSpreadsheetSeed({ rows: [] });
  assert.deepEqual(bom.applyDataRowTemplate(empty, { rowBands: [{ A: { bold: true } }] }), empty);
});

function memoryApi(files) {
  const writes = [];
  return {
    writes,
    getVantrelPath: () => '/data',
    fileExists: (p) => Object.prototype.hasOwnProperty.call(files, p),
    getFileSize: (p) => files[p].length,
    readFile: (p) => files[p],
    writeFile: (p, text) => { files[p] = text; writes.push(p); },
  };
}
const FILE = '/data/bom-layout-default.json';

test('the global pattern: sanitising with either style list, limits, the file on disk', async (t) => {
  const sheetStyles = (raw) => (raw && raw.bold === true ? { bold: true, linkUrl: 'https://x' } : null);
  const cases = [
    ['twelve bands keep eight', { rowBands: Array.from({ length: 12 }, () => ({ A: { bold: true } })) }, (r) => r.rowBands.length === 8],
    ['trailing empty bands go', { rowBands: [{ A: { bold: true } }, {}, {}, {}] }, (r) => r.rowBands.length === 1],
    ['an empty band between stays', { rowBands: [{ A: { bold: true } }, null, { B: { italic: true } }] }, (r) => r.rowBands.length === 3 && !Object.keys(r.rowBands[1]).length],
    ['texts, numbers and lists are skipped', { rowBands: [{ A: { bold: true } }, 'x', 3, [], { B: { italic: true } }] }, (r) => r.rowBands.length === 2],
    ['column keys upper-case letters only', { rowBands: [{ a: { bold: true }, A1: { bold: true }, AB: { bold: true } }] }, (r) => Object.keys(r.rowBands[0]).join() === 'AB'],
    ['a version 1 file is one band', { version: 1, dataRowStyles: { A: { bold: true } } }, (r) => r.rowBands.length === 1 && r.dataRowStyles.A.bold],
  ];
  const own = layout.create({ api: null, sanitizeStyle: undefined });
  for (const [what, raw, check] of cases) assert.ok(check(own.sanitizeTemplate(raw)), what);
  assert.deepEqual(plain(own.sanitizeTemplate({ rowBands: [{ A: { fontSize: 100, align: 'justify', bg: ' #eee ', linkUrl: 'https://x', underline: true } }] }).rowBands),
    [{ A: { underline: true, bg: '#eee', fontSize: 48 } }]);
  for (const bad of [{ rowBands: [{ A: { align: 'justify' } }] }, { rowBands: [{ A: { fontSize: 'big' } }] }, { rowBands: [{ 1: { bold: true }, a: { bold: true } }] }, [], 'x', null]) {
    assert.equal(own.sanitizeTemplate(bad), null, JSON.stringify(bad));
  }
  const viaSheet = layout.create({ api: null, sanitizeStyle: sheetStyles });
  assert.deepEqual(plain(viaSheet.sanitizeTemplate({ rowBands: [{ A: { bold: true }, B: { italic: true } }] }).rowBands), [{ A: { bold: true } }],
    'the sheet\'s own sanitiser decides, and the link is dropped');

  await t.test('file round trip, clear, damaged files', () => {
    const files = { [FILE]: JSON.stringify({ version: 1, dataRowStyles: { A: { bold: true } } }) };
    const api = memoryApi(files);
    const store = layout.create({ api, sep: '/' });
    assert.deepEqual(plain(store.getGlobal()), { dataRowStyles: { A: { bold: true } }, rowBands: [{ A: { bold: true } }] });
    store.setGlobal({ rowBands: [{ A: { bold: true } }, { B: { color: 'red', linkUrl: 'https://x' } }] });
    const written = JSON.parse(files[FILE]);
    assert.deepEqual(written, { version: 2, dataRowStyles: { A: { bold: true } }, rowBands: [{ A: { bold: true } }, { B: { color: 'red' } }] });
    assert.match(files[FILE], /^\{\n {2}"version": 2,/);
    store.clearGlobal();
    assert.deepEqual(JSON.parse(files[FILE]), { version: 2, dataRowStyles: {}, rowBands: [] });
    assert.equal(store.getGlobal(), null);

    const warnings = [];
    const warn = console.warn;
    console.warn = (...a) => warnings.push(a.join(' '));
    try {
      for (const text of ['not json', '[1, 2]', `{"rowBands": [${'{"A": {"bold": true}},'.repeat(60000)}{}]}`]) {
        const s = layout.create({ api: memoryApi({ [FILE]: text }) });
        assert.equal(s.getGlobal(), null);
      }
      const failing = Object.assign(memoryApi({}), { writeFile: () => { throw new Error('disk full'); } });
      layout.create({ api: failing }).setGlobal({ rowBands: [{ A: { bold: true } }] });
    } finally {
      console.warn = warn;
    }
    assert.equal(warnings.filter((w) => w.includes('bom-layout-defaults: failed to read')).length, 2, 'not JSON, and over 1 MiB');
    assert.ok(warnings.some((w) => w.includes('bom-layout-defaults: failed to write')));
  });
});

test('on the page: a BoM sheet right of its schematic, styled by the schematic\'s own bands, undone in one step', () => withPage(async ({ C }) => {
  const box = C.createSchematicBox(20, 20, 900, 700, {});
  const S = box.schematic;
  for (let i = 0; i < 5; i += 1) S.placeComponent('resistor', 100 + i * 60, 100);
  S.placeComponent('npn', 100, 300);
  S.editComponent(box.scene.components[5].id, { modelToken: 'Q2N3904' });
  S.placeComponent('ground', 400, 300);
  // Five different values: five data rows.
  box.scene.components.slice(0, 5).forEach((c, i) => S.editComponent(c.id, { value: `${i + 1}k` }));
  C.duzurizuBox.edit(box, { bomLayoutDefault: { rowBands: [{ A: { bold: true } }, { A: { background: '#eeeeff' } }], version: 9 } });
  const before = C.state.undoStack.length;
  const sheet = await S.createBom();
  assert.equal(sheet.type, 'spreadsheet');
  assert.deepEqual([sheet.x, sheet.y], [box.x + box.w + 24, box.y]);
  assert.equal(C.state.undoStack.length, before + 1, 'one create record');
  const rows = [2, 3, 4, 5, 6, 7].map((r) => [sheet.getCellText(`A${r}`), sheet.getCellStyle(`A${r}`)]);
  assert.deepEqual(plain(rows), [['Q1', { bold: true }], ['R1', { background: '#eeeeff' }], ['R2', { bold: true }],
    ['R3', { background: '#eeeeff' }], ['R4', { bold: true }], ['R5', { background: '#eeeeff' }]]);
  assert.match(sheet.getCellStyle('G2').linkUrl, /^https:\/\//, 'the datasheet cell keeps its link');
  const saved = JSON.parse(JSON.stringify(C.serializeItem ? C.serializeItem(box) : C.snapshotItem(box)));
  assert.deepEqual(saved.bomLayoutDefault.rowBands.length, 2, 'the schematic keeps its pattern in its entry');
  await C.undo();
  assert.equal(C.findItemById(sheet.id), null, 'undo removes the sheet');
}));
