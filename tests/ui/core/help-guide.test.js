'use strict';
// The Guide: the Help menu opens one floating window of text; asking again opens no second one.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage } = require('../page-fixtures.js');

test('the Help menu opens one Guide window, set as text', () => withPage(async (app) => {
  const { C, document } = app;
  assert.equal(C.actionEntry('showGuide').label, 'Guide');
  C.runAction('showGuide');
  C.runAction('showGuide');
  const wins = document.querySelectorAll('.help-guide-window');
  assert.equal(wins.length, 1);
  assert.equal(wins[0].querySelector('.help-guide-titlebar span').textContent, 'Guide');
  assert.equal(wins[0].querySelector('.help-guide-body').children.length, 0);
  const text = wins[0].querySelector('.help-guide-body').textContent;
  assert.match(text, /palette/);
  // Every trigger-word group is listed, its example a phrase that makes that kind.
  const groups = C.textTransformDetect.triggerWordGroups();
  assert.ok(groups.length > 20);
  for (const g of groups) {
    assert.ok(text.includes(`"${g.phrases[0]}" makes ${g.kind}`), g.kind);
    assert.equal(C.textTransformDetect.detectKind(g.phrases[0]).kind, g.kind, `"${g.phrases[0]}" makes ${g.kind}`);
  }
  wins[0].querySelector('.help-guide-close').click();
  assert.equal(document.querySelector('.help-guide-window'), null);
}));
