'use strict';
// Lessons in the real window with the real mouse and keys: "lesson" + Ctrl+Enter makes the
// box; recording a text box dragged 200 pixels right under a typed caption gives one step (the
// lesson's own drag none); after the text box is moved away, Play puts it back where recording
// began and moves it again, Ctrl+Z gives back the page as it was before Play, and after a
// restart the step is in page.json. With a schematic bound, a recorded resistor placement
// shows the resistor button's preview for about 700 ms before the part comes back.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, restart, chord, mouseDrag, centreOf, idle } = require('./helpers/canvas');
const { waitFor } = require('./helpers/app');
const { schematicPoint } = require('./helpers/boxes');

const PAGES = path.join('Documents', 'VantrelFiles');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const ofType = (app, type) => app.evaluate((t) => window.Vantrel.state.selectableItems
  .filter((it) => it.type === t).map((it) => ({ id: it.id, x: it.x, y: it.y, w: it.w, h: it.h })), type);

const within = (app, id, sel) => app.evaluate((i, q) => {
  const r = window.Vantrel.findItemById(i).el.querySelector(q).getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, id, sel);

// Clicks the box until it is the engaged one (a click selects, the next engages).
async function engage(app, id) {
  const at = await within(app, id, '.lesson-steps');
  for (let i = 0; i < 4; i += 1) {
    const on = await app.evaluate((itemId) => Boolean(window.Vantrel.activeDuzurIzu
      && window.Vantrel.activeDuzurIzu.item && window.Vantrel.activeDuzurIzu.item.id === itemId), id);
    if (on) return;
    await app.page.mouse.click(at.x, at.y);
    await sleep(350);
  }
  const state = await app.evaluate(() => JSON.stringify({ selected: [...window.Vantrel.state.selectedItems].map((it) => it.id),
    active: window.Vantrel.activeDuzurIzu && window.Vantrel.activeDuzurIzu.kind, hit: document.elementFromPoint(0, 0) && '' }));
  await app.page.screenshot({ path: '/tmp/lesson-fail.png' });
  throw new Error(`the lesson box did not engage: ${state} at ${JSON.stringify(at)}`);
}

async function press(app, id, cls) {
  await engage(app, id);
  const at = await within(app, id, `.lesson-${cls}`);
  await app.page.mouse.click(at.x, at.y);
}

const rows = (app, id) => app.evaluate((i) => Array.from(window.Vantrel.findItemById(i).el
  .querySelectorAll('.lesson-step'), (r) => r.textContent), id);

const toastShown = (app, text) => app.evaluate((t) => Array.from(document.querySelectorAll('.toast'))
  .some((el) => el.textContent === t), text);

describe('lessons', { timeout: 240000 }, () => {
  const s = useCanvasApp();

  it('records a drag under its caption, plays it back, and one Ctrl+Z gives back the page', async () => {
    const { app } = s;
    await app.page.mouse.click(40, 120);
    await app.page.keyboard.type('lesson');
    await chord(app, 'Enter');
    const [lesson] = await waitFor(async () => { const l = await ofType(app, 'lesson'); return l.length ? l : null; }, 10000, 'the lesson box');
    assert.ok(lesson.w >= 280 && lesson.h >= 320);

    await app.page.mouse.click(700, 560);
    await app.page.keyboard.type('A');
    await app.page.mouse.click(300, 760);
    const [a] = await waitFor(async () => { const l = await ofType(app, 'text'); return l.length ? l : null; }, 5000, 'the text box');
    const start = { x: a.x, y: a.y };

    await press(app, lesson.id, 'record');
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.teaching-note[data-key="lesson-record"]'))), 3000, 'the note');
    const field = await within(app, lesson.id, '.lesson-caption-input');
    await app.page.mouse.click(field.x, field.y);
    await app.page.keyboard.type('Move it');
    // Two clicks on the page release the box, so the page takes the drag.
    await app.page.mouse.click(300, 760);
    await app.page.mouse.click(300, 760);
    const from = await centreOf(app, a.id);
    await mouseDrag(app, from, { x: from.x + 200, y: from.y });
    await idle(app);
    assert.deepEqual(Object.values(await app.evaluate((i) => {
      const it = window.Vantrel.findItemById(i);
      return { x: it.x, y: it.y };
    }, a.id)), [start.x + 200, start.y]);
    // The lesson itself, dragged by its grip, is no step.
    const grip = await within(app, lesson.id, '.lesson-grip');
    await mouseDrag(app, grip, { x: grip.x + 40, y: grip.y + 60 });
    await idle(app);
    const moved = (await ofType(app, 'lesson'))[0];
    assert.notDeepEqual([moved.x, moved.y], [lesson.x, lesson.y], 'the lesson moved');
    await press(app, lesson.id, 'record');
    assert.deepEqual(await rows(app, lesson.id), ['1. Move it']);
    assert.equal(await app.evaluate(() => document.querySelector('.teaching-note[data-key="lesson-record"]')), null);

    // Elsewhere, then Play: back to where recording began, then 200 pixels right.
    await app.page.keyboard.press('Escape');
    const here = await centreOf(app, a.id);
    await mouseDrag(app, here, { x: here.x - 30, y: here.y - 100 });
    await idle(app);
    const beforePlay = await app.evaluate((i) => {
      const it = window.Vantrel.findItemById(i);
      return [it.x, it.y];
    }, a.id);
    await app.evaluate((i) => {
      window.__track = [];
      window.__tracker = setInterval(() => {
        const it = window.Vantrel.findItemById(i);
        if (it) window.__track.push([it.x, it.y]);
      }, 10);
    }, a.id);
    await press(app, lesson.id, 'play');
    await waitFor(() => toastShown(app, 'Lesson playback finished.'), 10000, 'the end of playback');
    const track = await app.evaluate(() => {
      clearInterval(window.__tracker);
      return window.__track;
    });
    const at = (x, y) => track.findIndex((p) => p[0] === x && p[1] === y);
    assert.ok(at(start.x, start.y) >= 0, `back at the start: ${JSON.stringify(track.slice(0, 5))}`);
    assert.ok(at(start.x + 200, start.y) > at(start.x, start.y), 'then moved right');
    assert.deepEqual(track[track.length - 1], [start.x + 200, start.y]);

    // The box is still engaged: the playback is its own step.
    await chord(app, 'z');
    await idle(app);
    assert.deepEqual(await app.evaluate((i) => {
      const it = window.Vantrel.findItemById(i);
      return [it.x, it.y];
    }, a.id), beforePlay);
  });

  it('keeps its steps in page.json across a restart', async () => {
    await s.app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    const app = await restart(s);
    const page = JSON.parse(fs.readFileSync(path.join(s.home, PAGES, 'page_1', 'page.json'), 'utf8'));
    const entry = page.items.find((e) => e.type === 'lesson');
    assert.equal(entry.steps.length, 1);
    assert.equal(entry.steps[0].undo.type, 'move');
    assert.equal(entry.steps[0].caption, 'Move it');
    assert.ok(Array.isArray(entry.pageStart.items));
    const [lesson] = await waitFor(async () => { const l = await ofType(app, 'lesson'); return l.length ? l : null; }, 10000, 'the lesson again');
    assert.deepEqual(await rows(app, lesson.id), ['1. Move it']);
  });

  it('shows the resistor tool for about 700 ms before a recorded placement plays back', async () => {
    const { app } = s;
    const { sch, lesson } = await app.evaluate(() => {
      const C = window.Vantrel;
      C.clearPage();
      const schematic = C.createSchematicBox(40, 80, 620, 460, {});
      // Right of the recording note, which stands in the middle of the window.
      const box = C.createLessonBox(980, 80, 360, 440, {});
      return { sch: schematic.id, lesson: box.id };
    });
    assert.equal(await app.evaluate((i) => window.Vantrel.findItemById(i).state.targetSchematicId, lesson), sch, 'the one drawing box is bound');
    await press(app, lesson, 'record');
    // The schematic: engage it, pick the resistor, place one.
    const canvas = await within(app, sch, '.sch-canvas');
    for (let i = 0; i < 4 && !(await app.evaluate((id) => Boolean(window.Vantrel.activeDuzurIzu
      && window.Vantrel.activeDuzurIzu.item.id === id), sch)); i += 1) {
      await app.page.mouse.click(canvas.x, canvas.y);
      await sleep(350);
    }
    const resistor = await within(app, sch, 'button[data-tool="resistor"]');
    await app.page.mouse.click(resistor.x, resistor.y);
    const p = await schematicPoint(app, sch, 100, 80);
    await app.page.mouse.click(p.x, p.y);
    await app.page.keyboard.press('Escape');
    assert.equal(await app.evaluate((id) => window.Vantrel.findItemById(id).scene.components.length, sch), 1);
    await press(app, lesson, 'record');
    assert.deepEqual(await rows(app, lesson), ['1. (AddComponent)']);

    await app.evaluate((id) => {
      window.__timeline = [];
      const t0 = performance.now();
      window.__tracker = setInterval(() => {
        const box = window.Vantrel.findItemById(id);
        if (!box) return;
        const b = box.el.querySelector('button[data-tool="resistor"]');
        window.__timeline.push([performance.now() - t0, Boolean(b && b.classList.contains('sch-preview')), box.scene.components.length]);
      }, 10);
    }, sch);
    await press(app, lesson, 'play');
    await waitFor(() => toastShown(app, 'Lesson playback finished.'), 10000, 'the end of playback');
    const timeline = await app.evaluate(() => {
      clearInterval(window.__tracker);
      return window.__timeline;
    });
    const shown = timeline.filter((e) => e[1]);
    assert.ok(shown.length, 'the preview showed');
    const span = shown[shown.length - 1][0] - shown[0][0];
    assert.ok(span >= 500 && span <= 1500, `preview for ${Math.round(span)} ms`);
    const appeared = timeline.findIndex((e) => e[2] === 1 && timeline.indexOf(shown[0]) < timeline.indexOf(e));
    assert.ok(appeared > timeline.indexOf(shown[shown.length - 1]), 'the part appears after the preview');
    assert.ok(timeline.filter((e) => e[1] === false && e[2] === 0).length > 0, 'the start had no part');
  });
  it('Present counts 3, 2, 1 over video mode\'s 9:16 frame, then plays', async () => {
    const { app } = s;
    const lesson = (await ofType(app, 'lesson'))[0].id;
    await waitFor(async () => !(await toastShown(app, 'Lesson playback finished.')), 10000, 'the last toast gone');
    await app.evaluate(() => {
      window.__counts = [];
      window.__counter = setInterval(() => {
        const o = document.querySelector('.lesson-countdown');
        if (!o) return;
        const r = o.getBoundingClientRect();
        const entry = `${o.textContent} ${Math.round(r.width)}x${Math.round(r.height)}`;
        if (window.__counts[window.__counts.length - 1] !== entry) window.__counts.push(entry);
      }, 20);
    });
    await press(app, lesson, 'present');
    await waitFor(() => toastShown(app, 'Lesson playback finished.'), 15000, 'the end of the presented playback');
    const counts = await app.evaluate(() => {
      clearInterval(window.__counter);
      return window.__counts;
    });
    // Present turns video mode on: the count stands over its 9:16 frame, the window's height.
    const size = await app.evaluate(() => `${Math.round((window.innerHeight * 9) / 16)}x${window.innerHeight}`);
    assert.deepEqual(counts, [`3 ${size}`, `2 ${size}`, `1 ${size}`]);
    assert.equal(await app.evaluate(() => document.querySelector('.lesson-countdown')), null);
  });
});
