'use strict';
// What a confirmed text box turns into: the order of the rules (phrases, single letters,
// content), each content detector on its edges, the pasted-link reader, the kind -> item type
// table, and the same functions published on the real page beside the calculation module.

const test = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM } = require('jsdom');
const { withPage } = require('../page-fixtures.js');
const D = require('../../../renderer/text/text-transform-detect.js');

// Plain copies, so results made in a jsdom window compare with deepEqual.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('detectKind: phrases, letters and content in their order', () => {
  const note = (text) => ({ kind: 'note', data: text });
  const cases = [
    ['', note('')],
    ['  \n\t ', note('')],
    // schematic phrases: templates and capture before the bare word
    ['sch', { kind: 'schematic', data: null }],
    ['Schematic', { kind: 'schematic', data: null }],
    ['  circuit  ', { kind: 'schematic', data: null }],
    ['schematic templates', { kind: 'schematic', data: { openTemplatePicker: true } }],
    ['circuit-lib', { kind: 'schematic', data: { openTemplatePicker: true } }],
    ['schematic_library', { kind: 'schematic', data: { openTemplatePicker: true } }],
    ['CircuitTemplate', { kind: 'schematic', data: { openTemplatePicker: true } }],
    ['schematic  templates', note('schematic  templates')], // at most one separator
    ['sch capture', { kind: 'capture', data: null }],
    ['schematic-capture', { kind: 'capture', data: null }],
    ['Capture', { kind: 'capture', data: null }],
    // blanks: any run of whitespace or none, unless the phrase needs them
    ['cad 2d', { kind: 'cad2d', data: null }],
    ['CAD2D', { kind: 'cad2d', data: null }],
    ['cad \u00a0 \n 2d', { kind: 'cad2d', data: null }],
    ['cad 2 d', note('cad 2 d')],
    ['technicaldrawing', { kind: 'cad2d', data: { profile: 'draft' } }],
    ['Air   Flow', { kind: 'cad2d', data: { profile: 'airflow' } }],
    ['svg', { kind: 'cad2d', data: { profile: 'art' } }],
    ['keyframe', { kind: 'cad2d', data: { profile: 'motion' } }],
    ['stereo demo', { kind: 'stereo', data: null }],
    ['stereodemo', note('stereodemo')],
    ['stock', { kind: 'stock', data: null }],
    ['stock  and\tflow', { kind: 'causalloop', data: null }],
    ['stockand flow', note('stockand flow')],
    ['system dynamics', { kind: 'causalloop', data: null }],
    ['systemdynamics', note('systemdynamics')],
    ['document', { kind: 'pdfdoc', data: null }],
    ['document/demo', { kind: 'pdfdoc', data: null }],
    ['Document or Demo Builder', { kind: 'pdfdoc', data: null }],
    ['document / demo builder', { kind: 'pdfdoc', data: null }],
    ['doc demo', { kind: 'pdfdoc', data: null }],
    ['assemble pdf', { kind: 'pdfdoc', data: null }],
    ['google', { kind: 'googleworkspace', data: { app: 'gmail' } }],
    ['Workspace', { kind: 'googleworkspace', data: { app: 'gmail' } }],
    ['gcal', { kind: 'googleworkspace', data: { app: 'calendar' } }],
    ['gsheets', { kind: 'googleworkspace', data: { app: 'sheets' } }],
    ['g cal', note('g cal')],
    // phrases win over the content rules
    ['matrix', { kind: 'decisionmatrix', data: null }],
    ['trade-off', { kind: 'decisionmatrix', data: null }],
    ['graph', { kind: 'charts', data: null }],
    ['menu', { kind: 'wrapmenu', data: null }],
    ['library', { kind: 'library', data: null }],
    ['stack', { kind: 'vantrelcard', data: null }],
    ['psu', { kind: 'dcpower', data: null }],
    ['efx', { kind: 'efx', data: null }],
    ['lesson', { kind: 'lesson', data: null }],
    ['idea map', { kind: 'thoughtgraph', data: null }],
    ['smart folder', { kind: 'query', data: null }],
    // python before the shell rule; a command line stays a command
    ['python', { kind: 'python', data: null }],
    ['Python3', { kind: 'python', data: null }],
    ['cpy', { kind: 'circuitpython', data: null }],
    ['python script.py', { kind: 'terminal', data: 'python script.py' }],
    // single letters
    ['u', { kind: 'url', data: '' }],
    [' T ', { kind: 'terminal', data: '' }],
    ['n', { kind: 'note', data: '' }],
    ['N', { kind: 'note', data: '' }],
    ['g', { kind: 'goniometer', data: '' }],
    ['x', note('x')],
    // content
    ['plot sin(x), cos(x)', { kind: 'math', data: 'plot sin(x), cos(x)' }],
    ['PLOT\tx^2', { kind: 'math', data: 'PLOT\tx^2' }],
    ['plotting, a', { kind: 'spreadsheet', data: 'plotting, a' }],
    ['1, 2, 3', { kind: 'stats', data: { numbers: ['1', '2', '3'], raw: '1, 2, 3' } }],
    ['3, 4', { kind: 'spreadsheet', data: '3, 4' }],
    ['1\n2,\n-3e2', { kind: 'stats', data: { numbers: ['1', '2', '-3e2'], raw: '1\n2,\n-3e2' } }],
    ['1 2 x', note('1 2 x')],
    ['name,age\nada,36', { kind: 'spreadsheet', data: 'name,age\nada,36' }],
    ['notes.txt', { kind: 'url', data: 'notes.txt' }],
    ['999.1.1.1', { kind: 'url', data: '999.1.1.1' }],
    ['https://example.org', { kind: 'url', data: 'https://example.org' }],
    ['hello world.txt', note('hello world.txt')],
    ['ls -la', { kind: 'terminal', data: 'ls -la' }],
    ['$ anything', { kind: 'terminal', data: '$ anything' }],
    ['$anything', note('$anything')],
    ['dQw4w9WgXcQ', { kind: 'youtube', data: { videoId: 'dQw4w9WgXcQ', extraParams: '' } }],
    ['12345678901', note('12345678901')],
    ['watch?v=abcdefg&t=42', { kind: 'youtube', data: { videoId: 'abcdefg', extraParams: 't=42' } }],
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1',
      { kind: 'youtube', data: { videoId: 'dQw4w9WgXcQ', extraParams: 't=1' } }],
    ['https://www.youtube.com/feed', { kind: 'url', data: 'https://www.youtube.com/feed' }],
  ];
  for (const [text, want] of cases) assert.deepEqual(D.detectKind(text), want, JSON.stringify(text));
});

test('detectKind: arithmetic goes to math only while the calculation module answers', () => {
  const C = globalThis.Vantrel;
  assert.deepEqual(D.detectKind('2+3'), { kind: 'note', data: '2+3' });
  C.calcIsMathy = (t) => t === '2+3';
  try {
    assert.deepEqual(D.detectKind(' 2+3 '), { kind: 'math', data: '2+3' });
    assert.equal(D.detectKind('1, 2, 3').kind, 'stats', 'a number list comes before math');
    assert.equal(D.detectKind('dQw4w9WgXcQ').kind, 'youtube');
  } finally {
    delete C.calcIsMathy;
  }
});

test('detectKind: each result has its own data object', () => {
  const first = D.detectKind('blueprint');
  first.data.profile = 'changed';
  assert.deepEqual(D.detectKind('blueprint').data, { profile: 'draft' });
  assert.equal(D.cad2dProfileTrigger('Blueprint'), 'draft');
});

test('phrase detectors answer for their own kind only', () => {
  const cases = [
    ['looksLikeCad2dTrigger', ['cad 2d', 'ventilation'], ['cad', 'sch']],
    ['looksLikeSchematicTrigger', ['sch', 'circuit lib'], ['sch capture', 'schematics']],
    ['looksLikeCaptureTrigger', ['schcapture'], ['sch']],
    ['looksLikeSignalTrigger', ['SignalSource', 'sig'], ['signals', 'signal source']],
    ['looksLikeDcPowerTrigger', ['powersupply', 'PSU'], ['power', 'power supply']],
    ['looksLikeChartsTrigger', ['charts'], ['chart it']],
    ['looksLikeDecisionMatrixTrigger', ['decisionmatrix', 'pugh'], ['d']],
    ['looksLikeThoughtGraphTrigger', ['thoughtgraph', 'backlinks'], ['thought', 'mind map']],
    ['looksLikeCausalLoopTrigger', ['cld', 'stock and flow'], ['stock']],
    ['looksLikeScopeTrigger', ['osc', 'oscilloscope'], ['o', 'vector scope']],
    ['looksLikeGoniometerTrigger', ['vector scope', 'phasescope'], ['g']],
    ['looksLikeWizardTrigger', ['wiz', 'setup'], ['set up']],
    ['looksLikeEfxTrigger', ['pedal'], ['pedals']],
    ['looksLikeVantrelPerfectTrigger', ['wp', 'WordPerfect'], ['word']],
  ];
  for (const [name, yes, no] of cases) {
    for (const t of yes) assert.equal(D[name](t), true, `${name} ${t}`);
    for (const t of no) assert.equal(D[name](t), false, `${name} ${t}`);
  }
  for (const [t, want] of [['drafting', 'draft'], ['vector art', 'art'], ['cad 2d', ''], ['', ''], [null, '']]) {
    assert.equal(D.cad2dProfileTrigger(t), want, String(t));
  }
});

test('looksLikeNumberList: one number a line, else pieces between blanks and commas', () => {
  const cases = [
    ['1\r\n\r\n2,\r\n -3e2 ,', ['1', '2', '-3e2']],
    ['+1 .5 -2e-3', ['+1', '.5', '-2e-3']],
    ['1e5,2E+3,,3', ['1e5', '2E+3', '3']],
    ['1\n,\n2\n3', ['1', '2', '3']], // a lone comma line ends the line rule, not the list
    ['1, 2\n3, 4', ['1', '2', '3', '4']],
    // single separators of one kind, and near misses
    ['1,2,3', ['1', '2', '3']],
    ['1\n-2\n3', ['1', '-2', '3']],
    ['1,2,3,', ['1', '2', '3']],
    [',1,2,3', ['1', '2', '3']],
    ['1,2 3', ['1', '2', '3']],
    ['1,2,,3', ['1', '2', '3']],
    ['1, 2', null],
    ['1. 2 3', null],
    ['1 2 x', null],
    ['e5 1 2', null],
    ['- 1 2', null],
    ['1 2 3e', null],
    ['1.e5 2 3', null],
    ['1e+ 2 3', null],
    ['1e+5 -.5 +2', ['1e+5', '-.5', '+2']],
    ['', null],
    [undefined, null],
  ];
  for (const [text, want] of cases) assert.deepEqual(D.looksLikeNumberList(text), want, JSON.stringify(text));
});

// Every string of up to `max` characters from `alphabet`.
function* strings(alphabet, max) {
  let level = [''];
  yield '';
  for (let n = 1; n <= max; n += 1) {
    const next = [];
    for (const head of level) for (const ch of alphabet) next.push(head + ch);
    yield* next;
    level = next;
  }
}

test('the hand-written scanners agree with the patterns they stand for', () => {
  const NUMBER = /^[+-]?(?:\d+(?:\.\d+)?|\.\d+)(?:[eE][+-]?\d+)?$/;
  for (const t of strings(['+', '-', '.', 'e', 'E', '1', '0'], 6)) {
    assert.equal(D.isNumberToken(t), NUMBER.test(t), JSON.stringify(t));
  }
  // Too short for a dotted quad or a scheme, so only the host rule decides.
  const HOST = /^[A-Za-z0-9][A-Za-z0-9._-]*\.[A-Za-z]{2,}(?::\d+)?(?:\/.*)?$/;
  for (const t of strings(['a', 'B', '1', '.', '-', '_', ':', '/', ' '], 6)) {
    const want = t.trim() !== '' && !/\s/.test(t.trim()) && HOST.test(t.trim());
    assert.equal(D.looksLikeUrl(t), want, JSON.stringify(t));
  }
});

test('looksLikeCsv and looksLikeUrl', () => {
  assert.equal(D.looksLikeCsv(' a,b\nc '), true);
  assert.equal(D.looksLikeCsv('a\nb,c'), false);
  assert.equal(D.looksLikeCsv(''), false);
  const urls = [
    ['http://x', true], ['HTTPS://a b', true], ['file:///tmp/a b.txt', true],
    ['999.1.1.1', true], ['1.2.3.4:8080/x y', true], ['1.2.3.4/', true],
    ['example.org', true], ['a-b_c.d.example.co:80/path?q=1', true], ['x.io/', true],
    ['Notes.TXT', true],
    ['', false], ['hello world.txt', false], ['.example.org', false], ['-a.com', false],
    ['example.c', false], ['example.org:', false], ['example.org:80x', false],
    ['example.o1', false], ['a.bc-d', false], ['1.2.3', false], ['1.2.3.4.5', false],
    ['1234.1.1.1', false], ['localhost', false], ['example.org?x', false],
  ];
  for (const [text, want] of urls) assert.equal(D.looksLikeUrl(text), want, text);
});

test('looksLikeTerminal: a prompt sign and a blank, or a known first word', () => {
  const cases = [
    ['ls -la', true], ['$ anything', true], ['> echo', true], ['$\u00a0x', true],
    ['GIT status', true], ['kubectl get pods', true], ['  apt\tinstall x', true], ['go', true],
    ['$anything', false], ['lsof', false], ['hello', false], ['', false], ['git-status', false],
  ];
  for (const [text, want] of cases) assert.equal(D.looksLikeTerminal(text), want, text);
});

test('parseYouTubeRef and looksLikeYouTubeId', () => {
  const ref = (videoId, extraParams = '') => ({ videoId, extraParams });
  const cases = [
    ['https://youtu.be/abcdefg', ref('abcdefg')],
    ['http://YOUTU.BE/abc_-12/?t=5&si=x', ref('abc_-12', 't=5&si=x')],
    ['HTTPS://M.YouTube.com/watch?feature=share&v=abcdefg&V=zz&&t=3', ref('abcdefg', 'feature=share&t=3')],
    ['https://music.youtube.com/WATCH/?v=abcdefghijk', ref('abcdefghijk')],
    ['https://www.youtube.com/watch?v=bad&v=abcdefg', ref('abcdefg')],
    ['https://www.youtube.com/embed/abcdefg?start=10', ref('abcdefg', 'start=10')],
    ['https://youtube.com/SHORTS/abcdefg/', ref('abcdefg')],
    ['v=abcdefg', ref('abcdefg')],
    ['WATCH?V=abcdefg&t=42&x', ref('abcdefg', 't=42&x')],
    ['https://www.youtube.com/watch?vv=abcdefg', null],
    ['https://www.youtube.com/watch?v=abcdef', null],
    ['https://www.youtube.com/watch?V=abcdefg', null],
    ['https://notyoutube.com/watch?v=abcdefg', null],
    ['https://youtube.com.example.org/watch?v=abcdefg', null],
    ['https://a_b.youtube.com/watch?v=abcdefg', null],
    ['https://www.youtube.com', null],
    ['https://youtu.be?v=abcdefg', null],
    ['https://youtu.be/abcdefg/x', null],
    ['https://www.youtube.com/playlist?list=abcdefg', null],
    ['watch?v=abcdefg extra', null],
    ['watch?v=abcdefg#t', null],
    ['', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(D.parseYouTubeRef(text), want, text);
  const ids = [
    [' dQw4w9WgXcQ ', ref('dQw4w9WgXcQ')], ['a_________1', ref('a_________1')],
    ['12345678901', null], ['abcdefghijk', null], ['dQw4w9WgXc', null], ['dQw4w9WgXcQQ', null],
    ['dQw4w9WgXc!', null],
  ];
  for (const [text, want] of ids) assert.deepEqual(D.looksLikeYouTubeId(text), want, text);
});

test('extractPasteHref: the one link that is all the box shows', () => {
  const { document } = new JSDOM('').window;
  const el = (html) => {
    const div = document.createElement('div');
    div.innerHTML = html;
    return div;
  };
  const cases = [
    ['<a href=" https://example.org/a ">Click here</a>', 'https://example.org/a'],
    [' <div><a href="FILE:///tmp/x.pdf"> x.pdf </a></div> ', 'FILE:///tmp/x.pdf'],
    ['<a href="https://a.org">a</a> and more', null],
    ['<a href="https://a.org">a</a><a href="https://b.org"></a>', null],
    ['<a href="javascript:alert(1)">a</a>', null],
    ['<a href="  ">a</a>', null],
    ['<a name="x">https://a.org</a>', null],
    ['https://a.org', null],
  ];
  for (const [html, want] of cases) assert.equal(D.extractPasteHref(el(html)), want, html);
  assert.equal(D.extractPasteHref(null), null);
});

test('itemTypeForDuzurIzuKind: the table, the kind itself without a row, nothing for no kind', () => {
  const cases = [
    ['efx', 'pedal-project'], ['note', 'text'], ['url', 'webbrowser'], ['terminal', 'termcmd'],
    ['library', 'book'], ['blurtangle', 'shape'], ['comfy', 'comfy-workflow'],
    ['vedaved', 'vedaved-graph'], ['python', 'python-ide'], ['filebrowser', 'folder'],
    ['circuitpython', 'circuitpython'], ['math', 'math'], ['toString', 'toString'],
    ['', ''], [undefined, ''], [null, ''],
  ];
  for (const [kind, want] of cases) assert.equal(D.itemTypeForDuzurIzuKind(kind), want, String(kind));
  assert.equal(Object.keys(D.ITEM_TYPES).length, 42);
});

test('on the page: published on C, with the real arithmetic rule behind the content rules', () => withPage(async ({ C }) => {
  assert.equal(typeof C.textTransformDetect.detectKind, 'function');
  assert.equal(C.itemTypeForDuzurIzuKind('efx'), 'pedal-project');
  const kind = (t) => plain(C.textTransformDetect.detectKind(t));
  assert.deepEqual(kind('2 + 3 * 4'), { kind: 'math', data: '2 + 3 * 4' });
  assert.deepEqual(kind('x = 3\nx * 2'), { kind: 'math', data: 'x = 3\nx * 2' });
  assert.deepEqual(kind('plot sin(x), cos(x)'), { kind: 'math', data: 'plot sin(x), cos(x)' });
  assert.deepEqual(kind('1, 2, 3').kind, 'stats');
  assert.deepEqual(kind('hello world.txt'), { kind: 'note', data: 'hello world.txt' });
  assert.deepEqual(kind('12345678901').kind, 'note');
}));
