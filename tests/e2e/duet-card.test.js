// e2e: alone (two windows on one display, raised in turn for the real pointer's drag and keys)
'use strict';
// The Duet card between two real windows with their own homes: Ann shows and copies her
// invite, Bea pastes it from the shared X clipboard with Ctrl+V and joins; Ann shares a text box
// from its context menu; Bea drags the tile onto her page with the real pointer and
// double-clicks it, and both images are saved with the page; Ann leaves and Bea's card empties
// while the images stay.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, layout, sleep, waitFor } = require('./helpers/app');
const { menuClick } = require('./helpers/canvas');
const { xdotool, raise, centreOf, clickButton, cardText, openCard } = require('./helpers/duet-card');

const images = (app) => app.evaluate(() => window.Vantrel.state.selectableItems
  .filter((it) => it.type === 'image').map((it) => ({ id: it.id, w: it.w, h: it.h })));

describe('the Duet card between two real windows', { timeout: 300000 }, () => {
  let ann;
  let bea;
  before(async () => {
    // Ann's page loads its areas on demand: the View menu brings the card's area.
    ann = await launchApp({ lazyAreas: true });
    bea = await launchApp();
    await ann.evaluate(() => window.Vantrel.booting);
    await bea.evaluate(() => window.Vantrel.booting);
  });
  after(async () => {
    if (bea) await bea.close();
    if (ann) await ann.close();
  });

  it('pairs by a copied invite, shares a text box, places its picture twice and parts', async () => {
    // Ann: View > Duet..., Show my invite, Copy.
    await raise(ann);
    await openCard(ann);
    assert.equal(await cardText(ann, '.duet-note'), 'Not connected. Share your invite, or paste one you were sent.');
    await clickButton(ann, 'Show my invite');
    const invite = await waitFor(() => ann.evaluate(() => {
      const field = document.querySelector('#duet-card textarea[readonly]');
      return field && field.value;
    }), 20000, 'the invite');
    assert.ok(invite.length >= 250, `an invite of ${invite.length} characters`);
    await clickButton(ann, 'Copy');
    await waitFor(async () => (await cardText(ann, '.duet-copied')) === 'Copied.', 3000, '"Copied."');

    // Bea: her name, the invite pasted with Ctrl+V from the shared clipboard, Join.
    await raise(bea);
    await openCard(bea);
    const name = await centreOf(bea, '#duet-card input.duet-invite');
    await bea.page.mouse.click(name.x, name.y);
    await bea.page.keyboard.type('Bea');
    const join = await centreOf(bea, '#duet-card textarea:not([readonly])');
    await bea.page.mouse.click(join.x, join.y);
    xdotool('key', 'ctrl+v');
    xdotool('keyup', 'ctrl', 'v');
    await waitFor(() => bea.evaluate(() => document.querySelector('#duet-card textarea:not([readonly])').value),
      5000, 'the pasted invite');
    assert.equal(await bea.evaluate(() => document.querySelector('#duet-card textarea:not([readonly])').value.trim()),
      invite);
    await clickButton(bea, 'Join');
    await waitFor(async () => (await cardText(ann, '.duet-peer')) === 'Connected to Bea', 20000, 'Ann connected');
    await waitFor(async () => (await cardText(bea, '.duet-peer')) === 'Connected to Vantrel', 20000, 'Bea connected');

    // Ann draws a text box, right-clicks it and chooses Share to Duet.
    await raise(ann);
    await ann.page.click('#btn-tool-text');
    const spot = await ann.evaluate(() => {
      const r = window.Vantrel.dom.container.getBoundingClientRect();
      return { x: r.left + 420, y: r.top + 200 };
    });
    await ann.page.mouse.click(spot.x, spot.y);
    await sleep(300);
    await ann.page.keyboard.type('Hello Bea');
    await ann.page.keyboard.press('Escape');
    const box = await waitFor(() => ann.evaluate(() => {
      const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'text');
      return it ? it.id : null;
    }), 5000, 'the text box');
    await sleep(300);
    const boxAt = await ann.evaluate((id) => {
      const r = window.Vantrel.findItemById(id).el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, box);
    await ann.page.mouse.click(boxAt.x, boxAt.y, { button: 'right' });
    await menuClick(ann, 'Share to Duet');

    // Bea's card: one tile from the peer, with its picture.
    const tile = await waitFor(() => bea.evaluate(() => {
      const tiles = document.querySelectorAll('#duet-card .duet-tile');
      const t = tiles[0];
      if (tiles.length !== 1 || !t.querySelector('img')) return null;
      return { badge: t.querySelector('.duet-tile-badge').textContent, count: tiles.length };
    }), 30000, 'the shared tile');
    assert.deepEqual(tile, { badge: 'Peer', count: 1 });
    const entry = await bea.evaluate(() => {
      const e = window.Vantrel.duet.list()[0];
      return { key: e.key, w: e.width, h: e.height };
    });
    assert.ok(entry.key.includes('\u0000'));
    assert.ok(entry.w > 0 && entry.h > 0);
    await waitFor(async () => (await cardText(ann, '.duet-tile-badge')) === 'You', 5000, 'Ann\'s own tile');

    // Bea drags the tile onto her page with the real pointer; the key arrives whole.
    await bea.evaluate(() => {
      const duet = window.Vantrel.duet;
      const place = duet.placeSharedItem;
      window.__placedKeys = [];
      duet.placeSharedItem = (key, x, y) => {
        window.__placedKeys.push(key);
        return place(key, x, y);
      };
    });
    const origin = await raise(bea);
    const from = await centreOf(bea, '#duet-card .duet-tile');
    const to = await bea.evaluate(() => {
      const card = document.querySelector('#duet-card').getBoundingClientRect();
      const r = window.Vantrel.dom.container.getBoundingClientRect();
      const x = card.left > r.left + 400 ? r.left + 150 : r.right - 300;
      return { x, y: r.top + 200 };
    });
    xdotool('mousemove', Math.round(origin.x + from.x), Math.round(origin.y + from.y));
    await sleep(150);
    xdotool('mousedown', 1);
    await sleep(150);
    for (let i = 1; i <= 20; i += 1) {
      xdotool('mousemove', Math.round(origin.x + from.x + ((to.x - from.x) * i) / 20),
        Math.round(origin.y + from.y + ((to.y - from.y) * i) / 20));
      await sleep(40);
    }
    await sleep(300);
    xdotool('mouseup', 1);
    await waitFor(async () => (await images(bea)).length === 1, 10000, 'the dropped picture');
    assert.deepEqual(await bea.evaluate(() => window.__placedKeys), [entry.key]);

    // Then double-clicks the tile: a second image at the centre of the view.
    const again = await centreOf(bea, '#duet-card .duet-tile');
    xdotool('mousemove', Math.round(origin.x + again.x), Math.round(origin.y + again.y));
    await sleep(100);
    xdotool('click', '--repeat', 2, '--delay', 80, 1);
    await waitFor(async () => (await images(bea)).length === 2, 5000, 'the second picture');
    const placed = await images(bea);
    assert.deepEqual(placed.map((it) => [it.w, it.h]), [[entry.w, entry.h], [entry.w, entry.h]]);

    // The page's next autosave writes both images with their side files; nothing of Duet.
    const page = await bea.evaluate(() => {
      const C = window.Vantrel;
      return `${C.state.vantrelPath}/page_${C.state.currentPageNumber}`;
    });
    assert.ok(page.startsWith(layout(bea.home).dataFolder));
    const pageFile = path.join(page, 'page.json');
    const saved = await waitFor(() => {
      try {
        const json = JSON.parse(fs.readFileSync(pageFile, 'utf8'));
        const found = json.items.filter((it) => it.type === 'image');
        return found.length === 2 ? { json, found } : null;
      } catch {
        return null;
      }
    }, 45000, 'the autosave');
    for (const it of saved.found) {
      const side = Object.values(it).find((v) => typeof v === 'string' && /\.png$/i.test(v));
      assert.ok(side, `a side file for ${it.id}`);
      assert.ok(fs.statSync(path.join(page, side)).size > 0);
    }
    const text = fs.readFileSync(pageFile, 'utf8');
    assert.ok(!/duet|data:image/i.test(text), 'no roster, invite or picture text in page.json');

    // Ann leaves: Bea's card says so and empties; the images stay.
    await raise(ann);
    await clickButton(ann, 'Leave');
    await waitFor(async () => (await cardText(bea, '.duet-note'))
      === 'Not connected. Share your invite, or paste one you were sent.', 15000, 'Bea disconnected');
    assert.equal(await bea.evaluate(() => document.querySelectorAll('#duet-card .duet-tile').length), 0);
    assert.equal((await images(bea)).length, 2);

    // The title bar drags the card, which stays inside the canvas; Escape hides it.
    await raise(bea);
    const bar = await centreOf(bea, '#duet-card .duet-titlebar .ts-title');
    const m = bea.page.mouse;
    await m.move(bar.x, bar.y);
    await m.down();
    await m.move(bar.x - 300, bar.y - 300, { steps: 6 });
    await m.move(-400, -400, { steps: 6 });
    await m.up();
    const placedAt = await bea.evaluate(() => {
      const card = document.querySelector('#duet-card');
      return { left: card.offsetLeft, top: card.offsetTop, least: window.Vantrel.getMinFloatingTop() };
    });
    assert.deepEqual([placedAt.left, placedAt.top], [0, placedAt.least]);
    const field = await centreOf(bea, '#duet-card input.duet-invite');
    await bea.page.mouse.click(field.x, field.y);
    await bea.page.keyboard.press('Escape');
    await waitFor(() => bea.evaluate(() => window.Vantrel.isDuetCardVisible() === false
      && document.querySelector('#duet-card').hidden), 3000, 'the card hidden');
  });
});
