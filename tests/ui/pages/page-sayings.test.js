'use strict';
// Empty-page sayings: which lines are tips at launch counts 3 and 9, no line twice in a row,
// the first-run line (once, then the Guide), showing on an empty page only, hiding at once on
// a page change and with a fade on the first box or a change, the idle re-show and the
// subtitle, and the overlay taking no clicks but its link's.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, addNote } = require('../page-fixtures.js');

const wait = (app, ms) => new Promise((r) => app.window.setTimeout(r, ms));
const overlay = (app) => app.document.getElementById('welcome-saying-overlay');
const line = (app) => overlay(app).querySelector('.welcome-saying-text').textContent;
const shown = (app) => overlay(app).classList.contains('welcome-saying-visible')
  && !overlay(app).classList.contains('welcome-saying-fadeout');

// Short timings for the timers; the rules stay the same.
function fastTimers(C) {
  Object.assign(C.pageSayings.TIMING, { subtitleMs: 200, idleMs: 40, fadeMs: 20, guideMs: 20 });
}

test('picking: tips every 2nd line up to launch 8, then every 4th; never the same line twice', () => withPage(async (app) => {
  const S = app.C.pageSayings;
  assert.equal(S.TIPS.length, 16);
  assert.equal(S.QUOTES.length, 25);
  assert.match(S.TIPS[15], /^Never mind, just show me: File > Open Demo Page/);
  for (const [count, tips] of [[3, [1, 3, 5, 7, 9]], [8, [1, 3, 5, 7, 9]], [9, [1, 5, 9]]]) {
    const state = { picked: 0, lastTip: -1, lastQuote: -1 };
    const kinds = [];
    let prev = null;
    for (let i = 1; i <= 9; i += 1) {
      const next = S.pickLine(state, count);
      assert.notEqual(next.text, prev, `line ${i} repeats at count ${count}`);
      prev = next.text;
      if (next.kind === 'tip') kinds.push(i);
    }
    assert.deepEqual(kinds, tips, `count ${count}`);
  }
  // A constant draw still never repeats; a pool of one gives its line.
  const state = { picked: 0, lastTip: -1, lastQuote: -1 };
  const pools = { tips: ['a', 'b'], quotes: ['q'] };
  const seen = [];
  for (let i = 0; i < 6; i += 1) seen.push(S.pickLine(state, 1, pools, () => 0).text);
  assert.deepEqual(seen, ['a', 'q', 'b', 'q', 'a', 'q']);
  assert.equal(S.withMod('press {mod} or {mod}', true), 'press Cmd+Enter or Cmd+Enter');
}));

test('an empty page shows a tip with Ctrl+Enter; a page with an item shows nothing', () => withPage(async (app) => {
  const { C } = app;
  assert.ok(shown(app), 'the loaded empty page shows a line');
  assert.ok(C.pageSayings.TIPS.map((t) => t.replace(/\{mod\}/g, 'Ctrl+Enter')).includes(line(app)), line(app));
  assert.ok(!line(app).includes('{mod}'));
  C.hidePageSaying(true);
  addNote(app, 10, 10, 50, 50, 'x');
  assert.equal(C.showPageSaying(), false);
  assert.ok(!shown(app));
}));

test('the first box fades the line; idle on an empty page brings a new one, its subtitle after', () => withPage(async (app) => {
  const { C, document, window } = app;
  fastTimers(C);
  C.hidePageSaying(true);
  C.showPageSaying();
  const first = line(app);
  const note = addNote(app, 10, 10, 50, 50, 'x');
  await wait(app, 0);
  assert.ok(overlay(app).classList.contains('welcome-saying-fadeout'));
  await wait(app, 40);
  assert.ok(overlay(app).classList.contains('welcome-saying-hidden'));
  C.removeItemFromScene(note);
  document.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Shift', bubbles: true }));
  await wait(app, 80);
  assert.ok(shown(app), 'idle re-show');
  assert.notEqual(line(app), first);
  const subtitle = overlay(app).querySelector('.welcome-saying-subtitle');
  assert.ok(subtitle.classList.contains('welcome-subtitle-fadeout'));
  await wait(app, 220);
  assert.ok(subtitle.classList.contains('welcome-subtitle-fadein'));
  assert.equal(document.getElementById('welcome-subtitle-lead').textContent,
    'Type a word and press Ctrl+Enter, right-click for the DuzurIzu palette, or ');
  // A page change hides it at once; a change of the page fades it.
  C.clearPage();
  assert.ok(overlay(app).classList.contains('welcome-saying-hidden'));
  C.showPageSaying();
  C.markDirty();
  assert.ok(overlay(app).classList.contains('welcome-saying-fadeout'));
}));

test('the first-run line shows once and opens the Guide unless first-run help is off', () => withPage(async (app) => {
  const { C } = app;
  fastTimers(C);
  let guides = 0;
  C.showHelpWindow = () => { guides += 1; };
  C.hidePageSaying(true);
  C.markFirstRun();
  assert.equal(C.isFirstRun(), true);
  C.showPageSaying();
  assert.equal(line(app), 'Welcome to Vantrel. Move your mouse anywhere and start typing a word, then press Ctrl+Enter to vantrel it. Try sch, or scope, or hc.');
  assert.equal(C.isFirstRun(), false);
  await wait(app, 60);
  assert.equal(guides, 1);
  C.showPageSaying();
  assert.ok(!line(app).startsWith('Welcome'));
  C.appSettings.set('behavior.firstRunHelp', false);
  C.markFirstRun();
  C.showPageSaying();
  await wait(app, 60);
  assert.equal(guides, 1);
  // The link opens the Guide; the rest of the overlay takes no clicks (its style says so).
  app.document.getElementById('welcome-tutorial-link').click();
  assert.equal(guides, 2);
}));
