'use strict';
// Card stacks: the script interpreter's table, limits and errors; the card box wired from
// test sources (fields set by `toCard` wires, receiveData run, the port-aware output), its
// buttons and card moves as history, saving and reloading equal; the 1-bit converter.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');

function scriptHost() {
  const fields = { A: '', B: '' };
  const answers = [];
  return {
    fields, answers,
    host: {
      getField: (n) => (n in fields ? fields[n] : null),
      setField: (n, v) => { fields[n] = v; },
      answer: (t) => answers.push(t),
    },
  };
}

test('the interpreter: a table of statements and what they leave', () => withPage(async ({ C }) => {
  const rows = [
    ['put 2 + 3 * 4 into field "A"', { A: '14' }],
    ['put "a" & "b" && "c" into x\nput x into field "A"', { A: 'ab c' }],
    ['put 7 mod 3 into field "A"\nput 10 / 4 into field "B"', { A: '1', B: '2.5' }],
    ['put "x" into field "A"\nput "y" after field "A"\nput "w" before field "A"', { A: 'wxy' }],
    ['repeat with i = 1 to 4\n  put i after field "A"\nend repeat', { A: '1234' }],
    ['put 0 into n\nrepeat while n < 3\n  add1\nend repeat\non add1\nend add1\nput 5 into field "A"', null],
    ['if 2 > 1 and not (1 = 2) then\n  put "yes" into field "A"\nelse\n  put "no" into field "A"\nend if', { A: 'yes' }],
    ['if "abc" contains "B" then put "in" into field "A" else put "out" into field "A"', { A: 'in' }],
    ['put 0.1 + 0.2 into field "A"', { A: '0.3' }],
    ['double 4\non double n\n  put n * 2 into field "B"\nend double', { B: '8' }],
  ];
  for (const [source, want] of rows) {
    const h = scriptHost();
    const out = C.cardScript.run(source, h.host);
    if (want === null) {
      assert.equal(out.ok, false, source);
      continue;
    }
    assert.equal(out.ok, true, `${source}: ${out.error}`);
    Object.keys(want).forEach((k) => assert.equal(h.fields[k], want[k], source));
  }
  const h = scriptHost();
  assert.equal(C.cardScript.run('put "a" & "b" && "c" into x', h.host).vars.x, 'ab c');
  C.cardScript.run('answer "hi" && 3', h.host);
  assert.deepEqual(h.answers, ['hi 3']);
}));

test('the interpreter stops runaway scripts and names the line of an error', () => withPage(async ({ C }) => {
  const h = scriptHost();
  const errors = [
    ['repeat while true\nend repeat', 'Script stopped: too many steps'],
    ['on loop\n  loop\nend loop\nloop', 'Script stopped: too many steps'],
    ['frobnicate', 'Script error in line 1: unknown command frobnicate'],
    ['put 1 into x\nput 2 + into x', 'Script error in line 2: expression expected'],
    ['put "open into x', 'Script error in line 1: unclosed string'],
    ['put field "Nope" into x', 'Script error in line 1: no field "Nope"'],
    ['put "a" * 2 into x', 'Script error in line 1: expected a number, got "a"'],
    ['if 1 then put 1 into x', 'Script error in line 1: expected true or false, got "1"'],
    ['on a\nput 1 into x', 'Script error in line 1: "on a" without "end a"'],
  ];
  for (const [source, message] of errors) {
    const out = C.cardScript.run(source, h.host);
    assert.equal(out.ok, false, source);
    assert.equal(out.error, message, source);
  }
  assert.equal(C.cardScript.run('repeat while true\nend repeat', h.host).steps, C.cardScript.MAX_STEPS + 1);
}));

// A source box whose output is its text.
function sources(C) {
  C.registerItemOutput('note', (item) => item.text);
}

test('retro wiring: Gain and Offset by wire leave Product and Note; the stack reloads equal', () => withPage(async (app) => {
  const { C } = app;
  sources(C);
  const card = C.createVantrelCard(300, 40, 0, 0, { stack: C.vantrelCardDemo.receiveDataTour() });
  assert.equal(card.w, 560);
  assert.equal(card.h, 430);
  const { addNote } = require('../page-fixtures.js');
  const four = addNote(app, 10, 10, 80, 40, '4');
  const three = addNote(app, 10, 80, 80, 40, '3');
  const mark = C.state.undoStack.length;
  C.addConnection(four.id, card.id, null, { toCard: { field: 'Gain' } });
  C.addConnection(three.id, card.id, null, { toCard: { field: 'Offset' } });
  const field = (n) => card.el.querySelector(`.vcard-field[data-field="${n}"] textarea`).value;
  assert.equal(field('Product'), '12');
  assert.equal(field('Note'), 'Offset');
  assert.equal(C.dataFlow.getItemOutput(card, 'Product'), '12');
  assert.equal(C.state.undoStack.length, mark, 'wired values are not history');

  // A downstream reader of the port hears the change.
  const seen = [];
  C.itemTypes.note.onUpstreamChanged = (item, info) => seen.push(C.dataFlow.getItemOutput(info.sourceItem, info.conn.name));
  const reader = addNote(app, 900, 10, 80, 40, '');
  C.addConnection(card.id, reader.id, null, { name: 'Product' });
  three.text = '5';
  C.dataFlow.notifyChanged(three);
  assert.equal(field('Product'), '20');
  assert.equal(seen[seen.length - 1], '20');

  // A wire by name, without a card end.
  const stack = plain(card.state.stack);
  await C.savePage(1);
  await C.loadPage(1);
  const back = C.findItemById(card.id);
  assert.deepEqual(plain(back.state.stack), stack);
  assert.equal(back.el.querySelector('.vcard-field[data-field="Product"] textarea').value, '20');
}));

test('a named wire feeds the field of its name; unknown names are ignored', () => withPage(async (app) => {
  const { C } = app;
  sources(C);
  const { addNote } = require('../page-fixtures.js');
  const card = C.createVantrelCard(300, 40, 0, 0, { stack: C.vantrelCardDemo.connectedBench() });
  const wave = addNote(app, 10, 10, 80, 40, 'square');
  const other = addNote(app, 10, 80, 80, 40, 'zzz');
  C.addConnection(wave.id, card.id, null, { name: 'wave' });
  C.addConnection(other.id, card.id, null, { name: 'Unknown' });
  const field = (n) => card.el.querySelector(`.vcard-field[data-field="${n}"] textarea`).value;
  assert.equal(field('Wave'), 'square');
  assert.equal(field('Note'), 'square');
  assert.equal(field('Mix'), 'square | ');
}));

test('buttons, cards and scripts: user actions are history, openCard runs, errors show', () => withPage(async ({ C, window }) => {
  const card = C.createVantrelCard(0, 0, 0, 0, {});
  const click = (sel) => card.el.querySelector(sel).click();
  click('[data-action="newField"]');
  click('[data-action="newButton"]');
  let s = card.state.stack;
  assert.deepEqual(plain(s.fields.map((f) => f.name)), ['Field 1']);
  assert.deepEqual(plain(s.buttons.map((b) => b.name)), ['Button 1']);

  // Script pane: the button's script counts clicks into the field.
  click('[data-action="script"]');
  const pane = card.el.querySelector('.vcard-script-pane');
  assert.equal(pane.hidden, false);
  pane.querySelector('select').value = 'button:0';
  pane.querySelector('select').dispatchEvent(new window.Event('change'));
  pane.querySelector('textarea').value = 'on mouseUp\n  put field "Field 1" + 1 into field "Field 1"\n  go next\nend mouseUp';
  pane.querySelector('.vcard-script-save').click();
  click('[data-action="newCard"]');
  assert.equal(card.state.stack.cards.length, 2);
  click('[data-action="prev"]');
  const stackScript = 'on openCard\n  answer "card" && 2\nend openCard';
  card.state.stack.script = stackScript;
  const mark = C.state.undoStack.length;
  card.el.querySelector('.vcard-button').click();
  s = card.state.stack;
  assert.equal(s.cards[0].values['Field 1'], '1');
  assert.equal(s.current, 1);
  assert.equal(card.el.querySelector('.vcard-status').textContent, 'card 2');
  assert.equal(C.state.undoStack.length, mark + 1, 'one click, one step');
  await C.undo();
  assert.equal(card.state.stack.current, 0);
  assert.equal(card.el.querySelector('.vcard-pos').textContent, '1 / 2');

  card.state.stack.script = 'on openCard\n  frobnicate\nend openCard';
  click('[data-action="next"]');
  assert.equal(card.el.querySelector('.vcard-status').textContent, 'Script error in line 2: unknown command frobnicate');
  assert.ok(card.el.querySelector('.vcard-status').classList.contains('error'));
  click('[data-action="deleteCard"]');
  click('[data-action="deleteCard"]');
  assert.equal(card.state.stack.cards.length, 1);
  assert.equal(card.el.querySelector('.vcard-status').textContent, 'A stack keeps at least one card');
}));

test('a field renamed by double-click keeps its values on every card; a wire keeps a focused field alone', () => withPage(async (app) => {
  const { C, window } = app;
  sources(C);
  const { addNote } = require('../page-fixtures.js');
  const stack = C.vantrelCardDemo.receiveDataTour();
  stack.cards = [{ id: 'card_1', values: { Gain: '2' }, script: '' }, { id: 'card_2', values: { Gain: '5' }, script: '' }];
  stack.script = 'on receiveData port\n  put port into field "Note"\nend receiveData';
  const card = C.createVantrelCard(0, 0, 0, 0, { stack });
  const label = card.el.querySelector('.vcard-field[data-field="Gain"] .vcard-field-name');
  label.dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true }));
  const input = card.el.querySelector('.vcard-field-rename');
  input.value = 'Offset';
  input.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.deepEqual(plain(card.state.stack.fields.map((f) => f.name)), ['Gain', 'Offset', 'Product', 'Note'], 'a taken name is refused');
  card.el.querySelector('.vcard-field[data-field="Gain"] .vcard-field-name').dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true }));
  const again = card.el.querySelector('.vcard-field-rename');
  again.value = 'Level';
  again.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.deepEqual(plain(card.state.stack.cards.map((c) => c.values.Level)), ['2', '5']);
  assert.equal(C.state.undoStack[C.state.undoStack.length - 1].type, 'editDuzurIzu');

  const note = card.el.querySelector('.vcard-field[data-field="Note"] textarea');
  note.focus();
  note.value = 'typing';
  const src = addNote(app, 700, 0, 40, 40, '9');
  C.addConnection(src.id, card.id, null, { toCard: { field: 'Offset' } });
  assert.equal(card.state.stack.cards[0].values.Note, 'Offset');
  assert.equal(note.value, 'typing', 'the field being typed in is left alone');
  assert.equal(card.el.querySelector('.vcard-field[data-field="Offset"] textarea').value, '9');
}));

test('the 1-bit converter leaves only black and white; oversized pictures are refused by header', () => withPage(async ({ C }) => {
  const w = 40;
  const h = 30;
  const data = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i += 1) {
    data[i * 4] = (i * 7) % 256; data[i * 4 + 1] = (i * 3) % 256; data[i * 4 + 2] = i % 256; data[i * 4 + 3] = i % 5 ? 255 : 100;
  }
  const out = C.oneBit.convert({ width: w, height: h, data });
  assert.equal(out.width, w);
  const values = new Set(out.data);
  assert.deepEqual([...values].sort((a, b) => a - b), [0, 255]);
  const png = new Uint8Array(24);
  png.set([0x89, 0x50, 0x4e, 0x47], 0);
  png.set([0, 0, 0x10, 0x01, 0, 0, 0, 20], 16);
  assert.deepEqual(plain(C.oneBit.imageSize(png)), { w: 4097, h: 20, kind: 'png' });
  assert.equal(C.oneBit.fitsLimit(C.oneBit.imageSize(png)), false);
  assert.equal(C.oneBit.imageSize(new Uint8Array([1, 2, 3])), null);
}));
