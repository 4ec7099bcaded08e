'use strict';
// The touch-writer page: which scene the editor follows, when a writer tool saves first, scene
// labels, the buttons of the open tab, lore numbers, and the page itself in jsdom through its
// test hook (title taps, the prompt cap, Ctrl+Enter, tabs keeping unsent text).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const DIR = path.join(__dirname, '../../../renderer/writer-remote');
const page = require(path.join(DIR, 'app.js'));

const plain = (v) => JSON.parse(JSON.stringify(v));
const scene = (id, selected, extra) => Object.assign({ id, title: '', text: `text ${id}`, selected }, extra);

test('the editor follows the pending, stuck or first selected scene', () => {
  const { writerRemoteEditorTarget: target } = page;
  const a = scene('a', true);
  const b = scene('b', false);
  const cases = [
    // [scenes, state, expected]
    [[a, b], { editorId: 'b', stick: true }, { id: 'b', pendingId: null, stick: true }],
    [[a, b], { editorId: 'b', stick: false }, { id: 'a', pendingId: null, stick: false }],
    // A title tap on b while a is selected: b until a snapshot shows it selected.
    [[a, b], { pendingId: 'b', editorId: 'a' }, { id: 'b', pendingId: 'b', stick: false }],
    [[scene('a', false), scene('b', true)], { pendingId: 'b', editorId: 'b' }, { id: 'b', pendingId: null, stick: false }],
    // After Add scene (editor and pending cleared): the first selected scene of the next snapshot.
    [[a, b, scene('c', true)], { pendingId: null, editorId: null }, { id: 'a', pendingId: null, stick: false }],
    [[scene('a', false), b], { editorId: 'b', stick: true }, { id: 'b', pendingId: null, stick: true }],
    [[scene('a', false), b], { editorId: 'a' }, { id: 'a', pendingId: null, stick: false }],
    [[scene('a', false)], { editorId: 'gone', pendingId: 'gone', stick: true }, { id: null, pendingId: null, stick: false }],
    [[], {}, { id: null, pendingId: null, stick: false }],
  ];
  for (const [scenes, state, expected] of cases) {
    assert.deepEqual(target(scenes, state), expected, JSON.stringify({ scenes, state }));
  }
});

test('a writer tool saves the editor first only when it differs from an unclipped scene', () => {
  const { writerRemoteShouldFlush: flush } = page;
  assert.equal(flush({ text: 'one' }, 'two'), true);
  assert.equal(flush({ text: 'one' }, 'one'), false);
  assert.equal(flush({ text: '' }, ''), false);
  assert.equal(flush({}, ''), false);
  assert.equal(flush({ text: 'one', clipped: true }, 'two'), false);
  assert.equal(flush(null, 'two'), false);
});

test('scene labels, flags and lore numbers', () => {
  const line = 'x'.repeat(60);
  assert.equal(page.sceneLabel({ title: '  Chapter 1 ', text: 'body' }), 'Chapter 1');
  assert.equal(page.sceneLabel({ title: '', text: '\n  First line\nsecond' }), 'First line');
  assert.equal(page.sceneLabel({ title: '', text: `${line}\nmore` }), `${'x'.repeat(48)}…`);
  assert.equal(page.sceneLabel({ title: ' ', text: '  ' }), 'Untitled');
  assert.equal(page.flagsText({ open: false, write: true }), 'Closed on the desk');
  assert.equal(page.flagsText({ open: true, write: true, writer: true, streaming: true }), 'Write · Writer · Writing…');
  assert.equal(page.flagsText({ open: true, coder: true, writer: true }), 'Not Write · Coder');
  assert.equal(page.flagsText({ open: true }), 'Not Write · Writer off');
  const n = page.normalizeLoreNumber;
  assert.deepEqual([n('order', ''), n('order', '-3.5'), n('probability', '140'), n('probability', '-1'), n('probability', 'x'),
    n('sticky', '2.9'), n('sticky', '-2'), n('cooldown', '')], [100, -3.5, 100, 0, 100, 2, 0, 0]);
});

test('the buttons of the open tab follow its panel and the beats chain', () => {
  const open = { open: true, messages: [{ role: 'user', text: 'hi' }, { role: 'assistant', text: 'Once upon' }] };
  const snap = (a, b, beats) => ({ panels: { a, b }, beats: beats || {} });
  // Beats running on tab b: Beats on tab a is disabled, on tab b it stops the chain.
  const running = snap(open, open, { running: true, slot: 'b', index: 1, total: 4 });
  assert.equal(page.buttonStates(running, 'a', '').disabled.beats, true);
  assert.equal(page.buttonStates(running, 'b', '').disabled.beats, false);
  assert.equal(page.buttonStates(running, 'b', '').beatsLabel, 'Stop 2/4');
  const idle = page.buttonStates(snap(open, open), 'a', 'hello');
  assert.equal(idle.disabled.beats, false);
  assert.equal(idle.disabled.append, false);
  assert.equal(idle.disabled.composer, false);
  assert.equal(idle.disabled.apply, true);
  // The other panel streaming holds the composer; error replies are not appendable.
  const errored = { open: true, messages: [{ role: 'user', text: '[From other panel] a' }, { role: 'assistant', text: '[Error 500]' }, { role: 'assistant', text: '...' }] };
  const s = page.buttonStates(snap(errored, { open: true, streaming: true }), 'a', 'hello');
  assert.equal(s.disabled.composer, true);
  assert.equal(s.disabled.append, true);
  assert.equal(s.disabled.send, true);
  const handoff = { open: true, messages: [{ role: 'user', text: 'ok' }, { role: 'assistant', text: 'x', handoff: true }] };
  assert.equal(page.buttonStates(snap(handoff, {}), 'a', '').disabled.send, false);
  assert.equal(page.buttonStates(snap({ open: false }, {}), 'a', 'x').disabled.continue, true);
  assert.equal(page.buttonStates(snap(open, {}), 'a', 'x'.repeat(12001)).tooLong, true);
});

function openPage() {
  const html = fs.readFileSync(path.join(DIR, 'index.html'), 'utf8');
  const dom = new JSDOM(html, { url: 'http://127.0.0.1:5000/K7M2NPQX/?vxTest=1', runScripts: 'outside-only', pretendToBeVisual: true });
  dom.window.eval(fs.readFileSync(path.join(DIR, 'app.js'), 'utf8'));
  return { window: dom.window, document: dom.window.document, hook: dom.window.__writerRemoteTest };
}

const STATE = {
  type: 'state', sharing: true, pageTitle: 'Hedge',
  scenes: [scene('s1', true, { title: 'Opening', lore: true }), scene('s2', false, { text: 'Second box\nmore' })],
  panels: { a: { open: true, writer: true, write: true, messages: [{ role: 'assistant', text: 'Once' }] }, b: { open: false } },
  beats: { running: false, slot: null, index: 0, total: 0 },
};

test('the page renders a snapshot and posts what the user does', () => {
  const { window, document: d, hook } = openPage();
  assert.ok(hook, 'the test hook');
  assert.equal(d.getElementById('pill').textContent, 'Connecting');
  hook.applyState(STATE);
  assert.equal(d.getElementById('pill').textContent, 'Live');
  assert.equal(d.getElementById('page-title').textContent, 'Hedge');
  const titles = [...d.querySelectorAll('.scene-title')].map((b) => b.textContent);
  assert.deepEqual(titles, ['OpeningLore', 'Second box']);
  assert.equal(d.querySelector('.scene-check').getAttribute('aria-label'), 'Include Opening');
  assert.equal(hook.editorId(), 's1');
  assert.equal(d.getElementById('editor-text').value, 'text s1');
  assert.equal(d.getElementById('status').hidden, true);

  // A title tap keeps the editor on s2 until the desk selects it.
  d.querySelectorAll('.scene-title')[1].click();
  assert.deepEqual(plain(hook.posts), [{ type: 'select', id: 's2' }]);
  hook.applyState(STATE);
  assert.equal(hook.editorId(), 's2');

  // The lore order is normalised, written back and posted.
  hook.clearPosts();
  const order = d.getElementById('lore-order');
  order.value = '';
  order.dispatchEvent(new window.Event('change'));
  assert.equal(order.value, '100');
  d.querySelector('.tile[data-field="lore"][data-value="on"]').click();
  assert.deepEqual(plain(hook.posts), [{ type: 'lore', id: 's2', patch: { order: 100 } }, { type: 'lore', id: 's2', patch: { lore: true } }]);

  // A writer tool saves the edited text first.
  hook.clearPosts();
  d.getElementById('editor-text').value = 'changed';
  d.querySelector('#writer-tools [data-tool="continue"]').click();
  return new Promise((resolve) => window.setTimeout(resolve, 0)).then(() => {
    assert.deepEqual(plain(hook.posts), [{ type: 'edit', id: 's2', text: 'changed' }, { type: 'continue', slot: 'a' }]);
  });
});

test('the composer caps prompts, sends on Ctrl+Enter and keeps each tab its own text', async () => {
  const { window, document: d, hook } = openPage();
  hook.applyState(STATE);
  const box = d.getElementById('composer-text');
  const key = () => box.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
  box.value = 'y'.repeat(12001);
  box.dispatchEvent(new window.Event('input'));
  key();
  assert.equal(d.getElementById('too-long').hidden, false);
  assert.deepEqual(plain(hook.posts), []);

  box.value = '';
  d.getElementById('tab-b').click();
  box.value = 'for tab b';
  assert.equal(d.getElementById('transcript').textContent, 'Panel B is closed on the desk.');
  assert.equal(d.getElementById('flags').textContent, 'Closed on the desk');
  d.getElementById('tab-a').click();
  assert.equal(box.value, '');
  d.getElementById('tab-b').click();
  assert.equal(box.value, 'for tab b');
  d.getElementById('tab-a').click();

  box.value = 'Write the storm';
  box.dispatchEvent(new window.Event('input'));
  key();
  await new Promise((resolve) => window.setTimeout(resolve, 0));
  assert.deepEqual(plain(hook.posts), [{ type: 'prompt', slot: 'a', text: 'Write the storm' }]);
  assert.equal(box.value, '');
});
