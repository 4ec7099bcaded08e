'use strict';
// Streamed output held and shown at the cost of what is seen: the wrapped-row estimate, the
// tail of a stream that drops whole texts, and the shelf that parks blocks out of view
// (positions stand in for layout, which jsdom has not).

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let app;
let C;
test.before(() => {
  app = loadApp();
  C = app.C;
});
test.after(() => app.close());

test('rows of wrapped lines, carried across appends', () => {
  const rows = C.outputBlocks.estimateRows;
  const cases = [
    // text, columns, startColumn -> rows, column
    ['', 10, 0, 0, 0],
    ['abc', 10, 0, 0, 3],
    ['abc\n', 10, 0, 1, 0],
    ['\n\n', 10, 0, 2, 0],
    ['x'.repeat(10) + '\n', 10, 0, 1, 0],
    ['x'.repeat(11) + '\n', 10, 0, 2, 0],
    ['x'.repeat(25) + '\nab', 10, 0, 3, 2],
    ['xyz\n', 10, 8, 2, 0],
    ['abc', 0, 0, 0, 3],
  ];
  for (const [text, columns, start, r, column] of cases) {
    assert.deepEqual({ ...rows(text, columns, start) }, { rows: r, column }, JSON.stringify([text, columns, start]));
  }
});

test('a tail keeps the last texts whole, drops the oldest, and reads exactly its limit', () => {
  const tail = C.outputBlocks.createTail(10);
  assert.equal(tail.text, '');
  assert.equal(tail.dropped, false);
  ['abc', 'def', 'ghij'].forEach((t) => tail.append(t));
  assert.equal(tail.text, 'abcdefghij');
  assert.equal(tail.dropped, false);
  tail.append('k');
  assert.equal(tail.text, 'bcdefghijk');
  assert.equal(tail.length, 10);
  assert.equal(tail.dropped, true);
  for (let i = 0; i < 3000; i += 1) tail.append(String(i % 10));
  assert.equal(tail.text, '0123456789');
  tail.append('');
  tail.append(null);
  assert.equal(tail.text, '0123456789');
});

test('the shelf parks written blocks, lets go of those near the view, the rest on scroll and when quiet', async () => {
  const doc = app.document;
  const scroller = doc.createElement('div');
  doc.body.appendChild(scroller);
  Object.defineProperty(scroller, 'clientHeight', { value: 100 });
  let scrolled = 0;
  scroller.getBoundingClientRect = () => ({ top: 0, bottom: 100 });
  // Block i sits at 300 * i px, 300 px tall, moved up by the scroll.
  const blocks = [0, 1, 2, 3].map((i) => {
    const b = doc.createElement('div');
    b.textContent = `${'x'.repeat(120)}\nline\n`;
    b.getBoundingClientRect = () => ({ top: 300 * i - scrolled, bottom: 300 * i + 300 - scrolled });
    scroller.appendChild(b);
    return b;
  });
  const shelf = C.outputBlocks.createShelf(scroller);
  blocks.forEach((b) => shelf.wrote(b, b.textContent));
  shelf.settle();
  blocks.forEach((b) => {
    assert.equal(b.style.contentVisibility, 'hidden');
    // No layout here: 80 columns and 16 px lines, so 2 + 1 rows.
    assert.equal(b.style.containIntrinsicSize, 'auto 48px');
  });
  shelf.reveal();
  assert.deepEqual(blocks.map((b) => b.style.contentVisibility), ['', 'hidden', 'hidden', 'hidden']);
  assert.equal(shelf.parkedCount, 3);

  // More text to a parked block grows its estimate from what was added.
  blocks[3].appendChild(doc.createTextNode('a\nb\n'));
  shelf.wrote(blocks[3], 'a\nb\n');
  shelf.settle();
  assert.equal(blocks[3].style.containIntrinsicSize, 'auto 80px');

  scrolled = 500;
  scroller.dispatchEvent(new app.window.Event('scroll'));
  assert.deepEqual(blocks.map((b) => b.style.contentVisibility), ['', '', '', 'hidden']);

  // Quiet output: what is left goes in idle time.
  await sleep(700);
  assert.equal(shelf.parkedCount, 0);
  assert.deepEqual(blocks.map((b) => b.style.contentVisibility), ['', '', '', '']);

  // A block removed while parked is forgotten.
  const gone = doc.createElement('div');
  gone.getBoundingClientRect = () => ({ top: 5000, bottom: 5100 });
  scroller.appendChild(gone);
  shelf.wrote(gone, 'z\n');
  shelf.settle();
  gone.remove();
  shelf.reveal();
  assert.equal(shelf.parkedCount, 0);
  shelf.dispose();
  scroller.remove();
});
