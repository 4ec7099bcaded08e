'use strict';
// Line alignment of a text element over a caret or a highlight (runs wrapped into lines, lines
// split at the highlight, lists never split), its read-back, and whole-element toggles.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

// A text element from markup; "[" and "]" mark the range ("|" alone: a caret), in text nodes.
function setUp(window, markup, ownAlign) {
  const el = window.document.createElement('div');
  el.className = 'text-box';
  window.document.body.appendChild(el);
  el.innerHTML = markup.replace(/[[\]|]/g, '');
  if (ownAlign) el.style.textAlign = ownAlign;
  const marks = [];
  let count = 0;
  const walker = window.document.createTreeWalker(el, 4);
  const src = markup.replace(/<[^>]*>/g, '');
  let at = 0;
  for (let ch = 0; ch < src.length; ch += 1) {
    if ('[]|'.includes(src[ch])) marks.push(at); else at += 1;
  }
  if (marks.length === 0) return { el, range: null };
  // A start at a node's end belongs to the next node, an end at a node's start to the one before.
  const points = marks.map((m, i) => {
    walker.currentNode = el;
    count = 0;
    const isStart = i === 0 && marks.length > 1;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (isStart ? m < count + n.length : m <= count + n.length) return [n, m - count];
      count += n.length;
    }
    return [el, el.childNodes.length];
  });
  const range = window.document.createRange();
  range.setStart(...points[0]);
  range.setEnd(...points[points.length - 1]);
  return { el, range };
}

const CASES = [
  ['caret in "two" of three BR lines, centre', 'one<br>t|wo<br>three', 'left', 'center',
    '<div style="text-align: center;">one</div><div style="text-align: center;">two</div><div style="text-align: center;">three</div>'],
  ['no range, right', 'one<br>two<br>three', '', 'right',
    '<div style="text-align: right;">one</div><div style="text-align: right;">two</div><div style="text-align: right;">three</div>'],
  ['two line divs, caret: no extra wrapping', '<div>a|</div><div>b</div>', '', 'center',
    '<div style="text-align: center;">a</div><div style="text-align: center;">b</div>'],
  ['empty element', '', '', 'right', '<div style="text-align: right;"></div>'],
  ['"middle" on a lone div', '<div>x|</div>', '', 'middle', '<div style="text-align: center;">x</div>'],
  ['highlight exactly the middle line', 'one<br>[two]<br>three', '', 'center',
    'one<br><div style="text-align: center;">two</div>three'],
  ['"cdef" of "abcdefghij"', 'ab[cdef]ghij', '', 'center',
    '<div>ab</div><div style="text-align: center;">cdef</div><div>ghij</div>'],
  ['element aligned right, "world" centred', 'hello [world]', 'right', 'center',
    '<div style="text-align: right;">hello </div><div style="text-align: center;">world</div>'],
  ['bold line split keeps the bold', '<b>ab[cd]ef</b>', '', 'right',
    '<div><b>ab</b></div><div style="text-align: right;"><b>cd</b></div><div><b>ef</b></div>'],
  ['inside the first of two list items', '<ul><li>o[n]e</li><li>two</li></ul>', '', 'center',
    '<ul><li style="text-align: center;">one</li><li>two</li></ul>'],
  ['outer centre, middle of three lines right', 'one<br>[two]<br>three', 'center', 'right',
    '<div style="text-align: center;">one</div><div style="text-align: right;">two</div><div style="text-align: center;">three</div>'],
  ['from the 2nd letter of "one" to the 1st of "two"', 'o[ne<br>t]wo', '', 'center',
    '<div>o</div><div style="text-align: center;">ne</div><div style="text-align: center;">t</div><div>wo</div>'],
];

test('alignment over a caret or a highlight', () => {
  const app = loadApp();
  try {
    const { C, window } = app;
    for (const [name, markup, own, value, want] of CASES) {
      const { el, range } = setUp(window, markup, own);
      C.richtext.applyAlign(range, el, value);
      assert.equal(el.innerHTML, want, name);
      assert.equal(el.style.textAlign, '', `${name}: own alignment cleared`);
      el.remove();
    }
    // A highlight outside the element changes nothing.
    const { el } = setUp(window, 'abc', 'center');
    const outside = window.document.createElement('p');
    outside.textContent = 'zz';
    window.document.body.appendChild(outside);
    const r = window.document.createRange();
    r.setStart(outside.firstChild, 0);
    r.setEnd(outside.firstChild, 2);
    C.richtext.applyAlign(r, el, 'right');
    assert.deepEqual([el.innerHTML, el.style.textAlign], ['abc', 'center']);
    // The centred highlight stays selected.
    const { el: el2, range: r2 } = setUp(window, 'ab[cd]ef', '');
    C.richtext.applyAlign(r2, el2, 'center');
    assert.equal(window.getSelection().toString(), 'cd');
  } finally {
    app.close();
  }
});

test('alignment read-back', () => {
  const app = loadApp();
  try {
    const { C, window } = app;
    const rows = [
      ['own right, no blocks, no range', 'abc', 'right', false, 'right'],
      ['caret in a centred line', '<div>a</div><div style="text-align:center">b|c</div>', '', true, 'center'],
      ['no range: the first line block', '<div style="text-align:end">a</div><div>b</div>', 'center', false, 'right'],
      ['no range: the first list item', '<ul><li style="text-align:center">a</li></ul>', '', false, 'center'],
      ['caret in a list item', '<ol><li>a</li><li style="text-align:right">b|</li></ol>', '', true, 'right'],
      ['nothing at all', '', '', false, 'left'],
    ];
    for (const [name, markup, own, withRange, want] of rows) {
      const { el, range } = setUp(window, markup, own);
      assert.equal(C.richtext.readAlign(withRange ? range : null, el), want, name);
      el.remove();
    }
  } finally {
    app.close();
  }
});

test('whole-element toggles and styles clean their descendants', () => {
  const app = loadApp();
  try {
    const { C, window } = app;
    const { el } = setUp(window, 'a<b>b</b><strong>c</strong><span style="font-weight:700">d</span>', '');
    C.richtext.applyBold(null, el);
    assert.equal(el.style.fontWeight, 'bold');
    C.richtext.applyBold(null, el);
    assert.deepEqual([el.style.fontWeight, el.innerHTML], ['normal', 'abc<span style="">d</span>']);
    const { el: f } = setUp(window, '<font face="Arial" color="red" size="3">x</font><span style="color:blue">y</span>', '');
    C.richtext.applyWholeTextStyle(f, 'color', 'green');
    assert.equal(f.innerHTML, '<font face="Arial" size="3">x</font><span style="">y</span>');
    C.richtext.applyFontSize(null, f, '18');
    assert.equal(f.style.fontSize, '18px');
    assert.equal(f.querySelector('font').hasAttribute('size'), false);
    C.richtext.applyFontSize(null, f, 'zero');
    assert.equal(f.style.fontSize, '18px');
  } finally {
    app.close();
  }
});
