'use strict';
// The Duet card as a user reaches it in a real window: raising one of two windows for the real
// pointer and keys, View > Duet..., its buttons by their labels, its texts.

const { spawnSync } = require('node:child_process');
const { sleep, waitFor } = require('./app');

function xdotool(...args) {
  return spawnSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 5000 }).stdout.trim();
}

// Raises the app's window and answers its top-left corner on the screen.
async function raise(app) {
  const id = await app.xwin.waitForId();
  xdotool('windowactivate', '--sync', id);
  await sleep(300);
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y) };
}

const centreOf = (app, selector) => app.evaluate((sel) => {
  const el = typeof sel === 'string' ? document.querySelector(sel) : null;
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, selector);

const buttonCentre = (app, label) => app.evaluate((text) => {
  const b = [...document.querySelectorAll('#duet-card button')].find((el) => el.textContent === text);
  if (!b) return null;
  const r = b.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, label);

async function clickButton(app, label) {
  const at = await waitFor(() => buttonCentre(app, label), 5000, `the button ${label}`);
  await app.page.mouse.click(at.x, at.y);
}

const cardText = (app, selector) => app.evaluate((sel) => {
  const el = document.querySelector(`#duet-card ${sel}`);
  return el ? el.textContent : null;
}, selector);

// View > Duet... with the mouse.
async function openCard(app) {
  await app.page.click('.menu-bar-item[data-menu="View"]');
  const at = await waitFor(() => app.evaluate(() => {
    const el = [...document.querySelectorAll('.cm-label')].find((e) => e.textContent === 'Duet...');
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }), 3000, 'the Duet... entry');
  await app.page.mouse.click(at.x, at.y);
  await waitFor(() => app.evaluate(() => {
    const card = document.querySelector('#duet-card');
    return card && !card.hidden && card.offsetWidth > 0;
  }), 10000, 'the Duet card');
}

module.exports = { xdotool, raise, centreOf, buttonCentre, clickButton, cardText, openCard };
