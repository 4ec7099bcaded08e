'use strict';
// The tray's quick note page: Enter saves the trimmed note and keeps the window open,
// Shift+Enter breaks the line, a note of spaces is not sent, "Saved!" restarts on each save.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const DIR = path.resolve(__dirname, '../../../renderer');

function loadNote() {
  const dom = new JSDOM(fs.readFileSync(path.join(DIR, 'tray-note.html'), 'utf8'), { runScripts: 'outside-only', pretendToBeVisual: true });
  const { window } = dom;
  const sent = [];
  window.noteAPI = { sendResult: (t) => sent.push(['save', t]), closeWindow: () => sent.push(['close']) };
  window.eval(fs.readFileSync(path.join(DIR, 'capture/tray-note.js'), 'utf8'));
  const doc = window.document;
  const text = doc.getElementById('text');
  const key = (init) => {
    const e = new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 'Enter', ...init });
    text.dispatchEvent(e);
    return e;
  };
  return { window, doc, text, sent, key, close: () => window.close() };
}

test('the page reads as the quick note and has the box focused', () => {
  const p = loadNote();
  try {
    assert.equal(p.doc.title, 'Quick Note');
    assert.equal(p.text.placeholder, 'Type a note...');
    assert.equal(p.doc.getElementById('save').textContent, 'Save to Vantrel');
    assert.equal(p.doc.activeElement, p.text);
  } finally {
    p.close();
  }
});

test('Enter saves and the window stays; Shift+Enter and a note of spaces send nothing', async () => {
  const p = loadNote();
  try {
    p.text.value = '   \n ';
    p.key({});
    assert.deepEqual(p.sent, []);
    p.text.value = 'line one';
    assert.equal(p.key({ shiftKey: true }).defaultPrevented, false, 'Shift+Enter keeps its line break');
    assert.deepEqual(p.sent, []);
    p.text.value = '  a < b  ';
    assert.equal(p.key({}).defaultPrevented, true);
    assert.deepEqual(p.sent, [['save', 'a < b']]);
    assert.equal(p.text.value, '');
    const saved = p.doc.getElementById('saved');
    assert.equal(saved.textContent, 'Saved!');
    assert.ok(saved.classList.contains('shown'));
    await new Promise((r) => setTimeout(r, 1200));
    p.text.value = 'second';
    p.doc.getElementById('save').click();
    await new Promise((r) => setTimeout(r, 1200));
    assert.ok(saved.classList.contains('shown'), 'a second save restarts the two seconds');
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(saved.classList.contains('shown'), false);
    assert.deepEqual(p.sent, [['save', 'a < b'], ['save', 'second']]);
    p.doc.getElementById('close').click();
    assert.deepEqual(p.sent.at(-1), ['close']);
  } finally {
    p.close();
  }
});
