'use strict';
// Completion in the Python editor: the baseline provider, the pin map and the board provider,
// driven through a stand-in editor surface (cursor, token, line, whole text).

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

// A stand-in for the code editor: the cursor sits at the end of `line` (or at `ch`).
function surface(text, lineNo, ch) {
  const lines = text.split('\n');
  const line = lineNo === undefined ? lines.length - 1 : lineNo;
  const at = ch === undefined ? lines[line].length : ch;
  const isWord = (c) => /[\w$]/.test(c || '');
  return {
    getCursor: () => ({ line, ch: at }),
    getLine: (n) => lines[n],
    getValue: () => text,
    getTokenAt(pos) {
      const l = lines[pos.line];
      let s = pos.ch;
      while (s > 0 && isWord(l[s - 1])) s -= 1;
      if (s === pos.ch) return { start: Math.max(0, pos.ch - 1), end: pos.ch, string: l.slice(Math.max(0, pos.ch - 1), pos.ch) };
      return { start: s, end: pos.ch, string: l.slice(s, pos.ch) };
    },
  };
}

let app;
test.before(() => { app = loadApp(); });
test.after(() => app.close());

const plain = (v) => JSON.parse(JSON.stringify(v));
const providerFor = (id) => {
  const p = app.C.pythonCompletionProviders.get(id);
  return (...args) => plain(p(...args));
};

test('the registry falls back to the baseline and refuses what is not a provider', () => {
  const reg = app.C.pythonCompletionProviders;
  assert.equal(reg.get('pyodide'), reg.get('local-cpython'));
  assert.notEqual(reg.get('circuitpython-board'), reg.get('local-cpython'));
  reg.register('x', 'not a function');
  reg.register('', () => null);
  assert.equal(reg.has('x'), false);
});

test('the baseline offers keywords, built-ins and buffer words by prefix', () => {
  const base = providerFor('local-cpython');
  const r = base(surface('printer_count = 1\npri'), {});
  assert.deepEqual(r.list, ['print', 'printer_count']);
  assert.deepEqual([r.from, r.to], [{ line: 1, ch: 0 }, { line: 1, ch: 3 }]);
  // One-letter words, words starting with a digit and the word itself are left out.
  const words = base(surface('x = 1\n_9abc = 2\n9lives = 3\nzz'), {}).list;
  assert.deepEqual(words, []);
  const empty = base(surface('foo = 1\nbar(', 1), {});
  assert.ok(empty.list.includes('foo') && empty.list.includes('while'));
  assert.deepEqual(empty.from, empty.to);
});

test('the board provider: pins per board, module members, and the baseline elsewhere', () => {
  const board = providerFor('circuitpython-board');
  const cases = [
    ['board.', 'adafruit_feather_rp2040_adalogger', ['SD_CS', 'SD_CLK', 'NEOPIXEL', 'BUTTON', 'LED'], ['SD_SCK', 'VOLTAGE_MONITOR']],
    ['board.', 'adafruit_feather_rp2040', ['NEOPIXEL', 'VOLTAGE_MONITOR'], ['SD_CS']],
    ['board.', 'no_such_board', app.C.circuitpythonPinmap.generic.pins, ['GP0']],
    ['board.', '', ['BUTTON', 'D13'], ['SMPS_MODE']],
    ['board.', 'raspberry_pi_pico_w', ['GP22', 'GP26', 'SMPS_MODE'], ['GP23']],
    ['x = digitalio.Di', null, ['DigitalInOut', 'Direction'], ['Pull']],
    ['import dig', null, ['digitalio'], ['print']],
    ['unknown.pri', null, ['print'], ['board']],
  ];
  for (const [text, boardId, has, hasNot] of cases) {
    const r = board(surface(text), { _boardId: boardId });
    for (const w of has) assert.ok(r.list.includes(w), `${text} ${boardId}: ${w}`);
    for (const w of hasNot) assert.ok(!r.list.includes(w), `${text} ${boardId}: not ${w}`);
    assert.deepEqual(r.list, r.list.slice().sort((a, b) => a.localeCompare(b)));
  }
  const member = board(surface('digitalio.Di'), {});
  assert.deepEqual([member.from.ch, member.to.ch], [10, 12]);
});
