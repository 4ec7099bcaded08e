'use strict';
// The centipede menu in the real window, with the real mouse and keys: the palette makes a
// straight chain of four collapsed tiles with the knob right of its head; pulling the knob
// down bends the head tile into two bands and a joint; a hairpin brings the tiles holding 2
// and 3 together under a "Σ 5" chip whose click adds a Fusion tile and puts the sum and
// product on the clipboard (read back with xclip); a tight spiral leaves one cpoop and folding
// on leaves no second. Dragged by a chip across a picture and a file, the menu copies each
// once; Ctrl+Z frees the last to be copied again; a restart brings back the fold, the scale,
// the eaten list and both copies from the page folder; a deleted cpoop comes back with Ctrl+Z,
// its picture shown in its reveal.

const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { useCanvasApp, chord, toClient, watchToasts, restart, idle, boxOf } = require('./helpers/canvas');
const { waitFor, sleep } = require('./helpers/app');
const { solidPicture } = require('./helpers/pictures');

const xclip = (env) => execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env, timeout: 10000, encoding: 'utf8' });

// Runs in the page: what the menu shows.
function menuState() {
  const C = window.Vantrel;
  const item = C.state.selectableItems.find((it) => it.type === 'centipede');
  if (!item) return null;
  const inst = C.centipedeMenu.getInstance(item);
  const shown = (sel) => Array.from(item.el.querySelectorAll(sel)).filter((e) => e.style.display !== 'none');
  const knob = item.el.querySelector('.cp-knob').getBoundingClientRect();
  // Drawn bands and joint squares, from the menu's own coordinates to the window's.
  const origin = item.el.querySelector('.cp-layer').getBoundingClientRect();
  const k = inst.scale * C.state.zoom;
  const onScreen = (p) => ({ left: origin.left + p.left * k, top: origin.top + p.top * k, width: p.width * k, height: p.height * k,
    right: origin.left + (p.left + p.width) * k, bottom: origin.top + (p.top + p.height) * k });
  const firsts = shown('.cp-chip-first').map((c) => ({ tile: c.__tileIndex, first: true, r: c.getBoundingClientRect().toJSON() }));
  const bands = inst.pieces.filter((p) => p.kind === 'band').map((p) => ({ tile: p.tile, first: false, r: onScreen(p) }));
  return {
    id: item.id, x: item.x, y: item.y, w: item.w, h: item.h, scale: inst.scale,
    path: inst.path.map((p) => ({ x: Math.round(p.x), y: Math.round(p.y) })),
    tiles: inst.tiles.map((t) => ({ kind: t.kind, label: t.label, text: t.text, expanded: t.expanded, ingested: t.ingested, hasData: Boolean(t.dataUrl || t.fileData), badge: inst.viewOf(t).badge })),
    chips: firsts.concat(bands),
    joints: inst.pieces.filter((p) => p.kind === 'joint').length,
    fusions: shown('.cp-fusion').map((f) => f.textContent),
    knob: { x: knob.left + knob.width / 2, y: knob.top + knob.height / 2 },
    eaten: item.grazeEaten,
    top: (C.state.undoStack.at(-1) || {}).type,
  };
}

const state = (app) => app.evaluate(menuState);

// Runs in the page: the canvas's pixel at the middle of each drawn piece, against the head
// tile's colour, and canvas pixels per screen pixel.
function drawnPixels() {
  const C = window.Vantrel;
  const item = C.state.selectableItems.find((it) => it.type === 'centipede');
  const inst = C.centipedeMenu.getInstance(item);
  const canvas = item.el.querySelector('.cp-canvas');
  const box = canvas.getBoundingClientRect();
  const origin = item.el.querySelector('.cp-layer').getBoundingClientRect();
  const k = inst.scale * C.state.zoom;
  const f = canvas.width / box.width;
  const at = (p) => {
    const x = origin.left + (p.left + p.width / 2) * k;
    const y = origin.top + (p.top + p.height / 2) * k;
    return Array.from(canvas.getContext('2d').getImageData(Math.floor((x - box.left) * f), Math.floor((y - box.top) * f), 1, 1).data);
  };
  const hex = C._centipede.tileColors(0, inst.tiles.length).hex;
  return { sharp: f / window.devicePixelRatio, want: [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)), pieces: inst.pieces.map((p) => [p.kind, at(p)]) };
}

// Presses the knob and moves the mouse through the points (offsets from the press), then
// lets go.
async function fold(app, moves) {
  const { knob } = await state(app);
  const m = app.page.mouse;
  await m.move(knob.x, knob.y);
  await m.down();
  for (const [dx, dy] of moves) await m.move(knob.x + dx, knob.y + dy, { steps: 8 });
  await m.up();
  await idle(app);
}

async function undoUntil(app, test, what) {
  for (let i = 0; i < 8; i += 1) {
    if (await test()) return;
    await chord(app, 'z');
    await idle(app);
  }
  assert.fail(`undo never reached ${what}`);
}

const straight = async (app) => (await state(app)).path.length === 2;

describe('centipede menu', { timeout: 240000 }, () => {
  const s = useCanvasApp();
  // The file the menu copies lies in the data folder, where the file service reads (a file
  // dropped on the window is granted the same way).
  let dir;
  before(() => {
    dir = path.join(s.home, 'Documents', 'VantrelFiles', 'Outside');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'a.bin'), 'abc');
  });

  it('folds, fuses 2 and 3, and leaves one cpoop when squeezed', async () => {
    const { app } = s;
    await watchToasts(app);
    const at = await toClient(app, 80, 120);
    await app.page.mouse.click(at.x, at.y, { button: 'right' });
    const tab = await waitFor(() => boxOf(app, '.duzurizu-palette-tab', 'Thinking'), 5000, 'the palette');
    await app.page.mouse.click(tab.x, tab.y);
    const tile = await waitFor(() => boxOf(app, '.duzurizu-palette-tile', 'Centipede'), 5000, 'the Centipede tile');
    await app.page.mouse.click(tile.x, tile.y);
    const first = await waitFor(() => state(app), 15000, 'the menu');
    assert.deepEqual(first.tiles.map((t) => [t.label, t.expanded]), [['Alpha', false], ['Note', false], ['Beta', false], ['Gamma', false]]);
    assert.equal(first.path.length, 2);
    assert.equal(first.path[0].y, first.path[1].y, 'a horizontal chain');
    assert.equal(first.chips.length, 4);
    const head = first.chips.find((c) => c.tile === 0).r;
    assert.ok(first.knob.x > head.right - 2 && Math.abs(first.knob.y - (head.top + head.height / 2)) < 2, 'the knob right of the head');
    await app.page.mouse.click(at.x + 900, at.y + 500);

    await fold(app, [[0, 100]]);
    const bent = await state(app);
    assert.equal(bent.chips.filter((c) => c.tile === 0).length, 2, 'two bands');
    assert.equal(bent.joints, 1, 'one joint square');
    const px = await app.evaluate(drawnPixels);
    assert.ok(Math.abs(px.sharp - 1) < 0.05, `canvas pixels per screen pixel ${px.sharp}`);
    assert.deepEqual(px.pieces.map(([kind]) => kind), ['band', 'joint']);
    for (const [kind, rgba] of px.pieces) {
      assert.ok(rgba.slice(0, 3).every((c, i) => Math.abs(c - px.want[i]) <= 2) && rgba[3] > 230, `${kind} drawn ${rgba} in ${px.want}`);
    }
    // The drawn band belongs to the menu's box under the real pointer, with the pointing hand.
    const band = bent.chips.find((c) => c.tile === 0 && !c.first).r;
    await app.page.mouse.move(band.left + band.width / 2, band.top + band.height * 0.75, { steps: 4 });
    const hover = await app.evaluate((x, y) => {
      const el = document.elementFromPoint(x, y);
      const item = el && el.closest('.centipede-item');
      return { item: Boolean(item), hand: Boolean(item) && getComputedStyle(el).cursor === 'pointer' };
    }, band.left + band.width / 2, band.top + band.height * 0.75);
    assert.deepEqual(hover, { item: true, hand: true });
    assert.equal(bent.top, 'centipedeFold');
    await undoUntil(app, () => straight(app), 'the straight chain');

    // A hairpin: the head row comes back under the third tile, 16 pixels apart.
    await fold(app, [[0, 46], [-270, 46]]);
    await waitFor(async () => (await state(app)).fusions.includes('\u03a3 5'), 3000, 'the sum chip');
    const chip = await app.evaluate(() => {
      const f = Array.from(document.querySelectorAll('.cp-fusion')).find((e) => e.textContent === '\u03a3 5');
      const r = f.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await app.page.mouse.click(chip.x, chip.y);
    const fused = await waitFor(async () => {
      const st = await state(app);
      return st.tiles.length === 5 ? st : null;
    }, 3000, 'the Fusion tile');
    assert.deepEqual([fused.tiles[4].label, fused.tiles[4].text], ['Fusion', '2 + 3 = 5\n2 \u00d7 3 = 6']);
    assert.equal(xclip(app.env), '2 + 3 = 5\n2 \u00d7 3 = 6');
    assert.ok((await app.evaluate(() => window.__toasts.map((t) => t.message))).includes('Fusion extracted to a tile + clipboard'));
    await undoUntil(app, async () => (await straight(app)) && (await state(app)).tiles.length === 4, 'four tiles in a row');

    await fold(app, [[0, 180], [-180, 180], [-180, 40], [-80, 40]]);
    const poops = () => app.evaluate(() => window.Vantrel.state.selectableItems.filter((it) => it.type === 'cpoop').length);
    assert.equal(await poops(), 1);
    const toasts = await app.evaluate(() => window.__toasts.map((t) => t.message));
    assert.ok(toasts.includes('The Centipede pooped! (4 items)'), toasts.join(' / '));
    await fold(app, [[10, 0]]);
    assert.equal(await poops(), 1, 'no second cpoop while the chain stays squeezed');
    await app.evaluate(() => {
      const C = window.Vantrel;
      C.deselectAll();
      C.clearPage();
    });
  });

  it('grazes a picture and a file once, keeps them over a restart, and a cpoop comes back whole', async () => {
    let { app } = s;
    const png = await solidPicture(app, '#00a0ff', 80, 60);
    await app.evaluate((url, file) => {
      const C = window.Vantrel;
      C.createCentipedeMenu(60, 100, {});
      C.createPastedImage(url, 80, 60, 160, 250, 80, 60);
      C.createFileIcon('a.bin', '.bin', 420, 240, 90, 100, file);
      C.deselectAll();
    }, png, path.join(dir, 'a.bin'));
    const chipAt = async () => {
      const st = await state(app);
      const c = st.chips.find((x) => x.tile === 3 && x.first).r;
      return { x: c.left + 40, y: c.top + c.height / 2 };
    };
    const drag = async (dy) => {
      const from = await chipAt();
      const m = app.page.mouse;
      await m.move(from.x, from.y);
      await m.down();
      for (let k = 1; k <= 4; k += 1) {
        await m.move(from.x, from.y + (dy * k) / 4, { steps: 4 });
        await sleep(300);
      }
      await m.up();
      await sleep(400);
      await idle(app);
    };
    const copies = async () => (await state(app)).tiles.filter((t) => t.ingested);
    await drag(170);
    await waitFor(async () => (await copies()).length === 2, 5000, 'two copies');
    await drag(-170);
    await drag(170);
    await drag(-170);
    let got = await copies();
    assert.deepEqual(got.map((t) => t.kind).sort(), ['file', 'image']);
    assert.equal(got.find((t) => t.kind === 'image').badge, 'img');
    assert.equal((await state(app)).tiles.length, 4, 'back and forth copies nothing more');

    // Ctrl+Z steps back the drags, then the last copy: its source may be copied again.
    await undoUntil(app, async () => (await copies()).length === 1, 'one copy');
    const freed = (await state(app)).eaten.length;
    assert.equal(freed, 1);
    await waitFor(async () => (await copies()).length === 2 || (await state(app)).y < 150, 3000, 'settled');
    if ((await copies()).length < 2) await drag(170);
    await waitFor(async () => (await copies()).length === 2, 5000, 'the freed source copied again');

    // A little fold and a larger scale, then a restart.
    await fold(app, [[0, 60]]);
    await app.evaluate(() => {
      const C = window.Vantrel;
      const item = C.state.selectableItems.find((it) => it.type === 'centipede');
      item.w = Math.round(item.w * 1.5);
    });
    await sleep(200);
    const saved = await state(app);
    app = await restart(s);
    const back = await waitFor(() => state(app), 15000, 'the menu after the restart');
    assert.deepEqual(back.path, saved.path);
    assert.equal(Math.round(back.scale * 100), Math.round(saved.scale * 100));
    assert.deepEqual(back.eaten.sort(), saved.eaten.sort());
    const kept = back.tiles.filter((t) => t.ingested);
    assert.deepEqual(kept.map((t) => [t.kind, t.hasData]).sort(), [['file', true], ['image', true]]);
    const files = await app.evaluate(() => window.Vantrel.api.readDir(window.Vantrel.getPageDir(window.Vantrel.state.currentPageNumber)));
    const names = files.map((f) => f.name);
    assert.ok(names.some((n) => /^ct_\d+\.png$/.test(n)), names.join(' '));
    assert.ok(names.some((n) => /^ct_\d+\.bin$/.test(n)), names.join(' '));

    // Squeezed, it leaves a cpoop holding the picture; deleted and undone, it shows it again.
    await app.evaluate(() => {
      const C = window.Vantrel;
      const item = C.state.selectableItems.find((it) => it.type === 'centipede');
      item.w = Math.round(item.w / 1.5);
      C.deselectAll();
    });
    await sleep(200);
    // The head is 60 below its corner: on down, then round into the same spiral as before.
    await fold(app, [[0, 120], [-180, 120], [-180, -20], [-80, -20]]);
    const poopId = await waitFor(() => app.evaluate(() => {
      const p = window.Vantrel.state.selectableItems.find((it) => it.type === 'cpoop');
      return p ? p.id : null;
    }), 3000, 'the cpoop');
    const arrow = await app.evaluate((id) => {
      const r = window.Vantrel.findItemById(id).el.querySelector('.cpoop-arrow').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, poopId);
    await app.page.mouse.click(arrow.x, arrow.y);
    assert.equal(await app.evaluate((id) => window.Vantrel.cpoop.getInstance(window.Vantrel.findItemById(id)).open, poopId), true);
    await app.evaluate((id) => {
      const C = window.Vantrel;
      C.deselectAll();
      C.selectItem(C.findItemById(id));
    }, poopId);
    await app.page.keyboard.press('Delete');
    await waitFor(() => app.evaluate((id) => !window.Vantrel.findItemById(id), poopId), 3000, 'the cpoop deleted');
    await chord(app, 'z');
    await idle(app);
    const shown = await waitFor(() => app.evaluate((id) => {
      const it = window.Vantrel.findItemById(id);
      const img = it && it.el.querySelector('.cpoop-reveal img.cpoop-picture');
      return img && img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight] : null;
    }, poopId), 5000, 'the picture in the reveal');
    assert.deepEqual(shown, [80, 60]);
  });
});
