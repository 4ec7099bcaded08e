'use strict';
// A returning user's empty page in the real window with the real mouse and keys: one of the
// tips shows with "Ctrl+Enter" in place of the modifier; typing a character fades it; after
// the box is deleted and ten idle seconds a new line shows, its subtitle ten seconds later.
// Then File > Open Demo Page..., "The Bench": page 2 is made and shown with its exhibits,
// page 1 is unchanged on disk, and the note names page 2.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { waitFor: waitUntil } = require('./helpers/app');
const { useCanvasApp, boxOf } = require('./helpers/canvas');

const waitFor = (fn, what, ms = 15000) => waitUntil(fn, ms, what);

const saying = (app) => app.evaluate(() => {
  const o = document.getElementById('welcome-saying-overlay');
  const sub = o.querySelector('.welcome-saying-subtitle');
  return {
    cls: o.className,
    text: o.querySelector('.welcome-saying-text').textContent,
    subtitle: sub.classList.contains('welcome-subtitle-fadein'),
    lead: document.getElementById('welcome-subtitle-lead').textContent,
    opacity: getComputedStyle(o).opacity,
  };
});

describe('empty-page sayings and the demo pages', { timeout: 180000 }, () => {
  const s = useCanvasApp();

  it('an empty page shows a tip; typing fades it; idle brings a new line and its subtitle', async () => {
    const { app } = s;
    const tips = await app.evaluate(() => window.Vantrel.pageSayings.TIPS.map((t) => t.split('{mod}').join('Ctrl+Enter')));
    const first = await waitFor(async () => {
      const now = await saying(app);
      return now.cls.includes('welcome-saying-visible') ? now : null;
    }, 'the first line');
    assert.ok(tips.includes(first.text), first.text);
    assert.match(first.text, /Ctrl\+Enter|Right-click|File > Open Demo Page/);
    assert.ok(!first.text.includes('{mod}'));
    // The overlay takes no clicks: a press through it reaches the canvas.
    const hit = await app.evaluate(() => {
      const r = document.getElementById('welcome-saying-overlay').getBoundingClientRect();
      const el = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return el ? el.id || el.className : '';
    });
    assert.ok(!String(hit).includes('welcome'), hit);

    await app.page.mouse.move(300, 300);
    await app.page.keyboard.type('h');
    await waitFor(async () => (await saying(app)).cls.includes('welcome-saying-hidden'), 'the line faded out');
    // Leave the box, then delete it: the page is empty again.
    await app.page.keyboard.press('Escape');
    await app.evaluate(() => {
      const C = window.Vantrel;
      C.state.selectableItems.slice().forEach((it) => C.selectItem(it, true));
    });
    await app.page.keyboard.press('Delete');
    await waitFor(() => app.evaluate(() => window.Vantrel.state.selectableItems.length === 0
      && !document.querySelector('#file-layer > *')), 'an empty page');
    const since = Date.now();
    const again = await waitFor(async () => {
      const now = await saying(app);
      return now.cls.includes('welcome-saying-visible') ? now : null;
    }, 'a new line after ten idle seconds', 20000);
    assert.ok(Date.now() - since >= 8000, `shown after ${Date.now() - since} ms`);
    assert.ok(again.text);
    assert.equal(again.subtitle, false);
    await waitFor(async () => (await saying(app)).subtitle, 'the subtitle', 15000);
    assert.equal((await saying(app)).lead, 'Type a word and press Ctrl+Enter, right-click for the DuzurIzu palette, or ');
  });

  it('File > Open Demo Page..., "The Bench" builds page 2 and leaves page 1 as it was', async () => {
    const { app } = s;
    await app.evaluate(() => window.Vantrel.savePage(1));
    const page1 = path.join(app.dirs.dataFolder, 'page_1', 'page.json');
    const before = fs.existsSync(page1) ? fs.readFileSync(page1, 'utf8') : null;
    await app.page.click('.menu-bar-item[data-menu="File"]');
    const row = await waitFor(() => boxOf(app, '.cm-label', 'Open Demo Page...'), 'the File menu row');
    await app.page.mouse.click(row.x, row.y);
    const door = await waitFor(() => boxOf(app, '.demo-door-btn .demo-door-title', 'The Bench'), 'the doors');
    assert.equal(await app.evaluate(() => document.querySelector('.demo-door-popup').getAttribute('aria-label')), 'Open Demo Page');
    await app.page.mouse.click(door.x, door.y);
    await waitFor(() => app.evaluate(() => window.Vantrel.state.currentPageNumber === 2
      && Boolean(document.querySelector('.teaching-note'))), 'page 2 with its note', 30000);
    const types = await app.evaluate(() => window.Vantrel.state.selectableItems.map((it) => it.type).sort());
    assert.deepEqual(types, ['schematic', 'scope', 'signal', 'text']);
    const wires = await app.evaluate(() => window.Vantrel.serializeConnections().length);
    assert.equal(wires, 1);
    const note = await app.evaluate(() => document.querySelector('.teaching-note').textContent);
    assert.match(note, /Demo page added as page 2\./);
    const after = fs.existsSync(page1) ? fs.readFileSync(page1, 'utf8') : null;
    assert.equal(after, before, 'page 1 is unchanged on disk');
    assert.ok(fs.existsSync(path.join(app.dirs.dataFolder, 'page_2', 'page.json')));
    // The new page's line goes as its first box arrives.
    await waitFor(async () => (await saying(app)).cls.includes('welcome-saying-hidden'), 'no line over the demo');
  });
});
