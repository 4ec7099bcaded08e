'use strict';
// Set-up shared by the end-to-end tests of the page: one program per test file on a fresh home
// with the probe item type installed, and the user's gestures on it (real mouse and keys).

const { before, after } = require('node:test');
const fs = require('node:fs');
const { launchApp, makeHome, waitFor } = require('./app');
const { installProbe } = require('./probe');

// Starts the program before the file's tests and closes it after them. The returned object's
// `app` and `home` are filled in once `before` has run.
function useCanvasApp(options = {}) {
  const session = { app: null, home: null };
  before(async () => {
    session.home = await makeHome();
    session.app = await launchApp({ ...options, home: session.home });
    await session.app.evaluate(() => window.Vantrel.booting);
    await session.app.evaluate(installProbe);
  });
  after(async () => {
    if (session.app) await session.app.close();
    if (session.home) fs.rmSync(session.home, { recursive: true, force: true });
  });
  return session;
}

// Saves the current page, closes the program and starts it again on the same home, the probe
// type installed again.
async function restart(session) {
  await session.app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
  await session.app.close();
  session.app = await launchApp({ home: session.home });
  await session.app.evaluate(() => window.Vantrel.booting);
  await session.app.evaluate(installProbe);
  return session.app;
}

async function reload(app) {
  await app.page.reload({ waitUntil: 'load' });
  await app.evaluate(() => window.Vantrel.booting);
}

// Ctrl held around one key, as the user types a shortcut.
async function chord(app, key) {
  const kb = app.page.keyboard;
  await kb.down('Control');
  await kb.press(key);
  await kb.up('Control');
}

async function mouseDrag(app, from, to) {
  const m = app.page.mouse;
  await m.move(from.x, from.y);
  await m.down();
  await m.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
  await m.move(to.x, to.y, { steps: 4 });
  await m.up();
}

// The centre (and lower right corner) of an item on screen.
function centreOf(app, id) {
  return app.evaluate((itemId) => {
    const r = window.Vantrel.findItemById(itemId).el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, right: r.right, bottom: r.bottom };
  }, id);
}

// A point of the page (content pixels) on screen.
const toClient = (app, x, y) => app.evaluate((px, py) => {
  const C = window.Vantrel;
  const r = C.dom.canvasScroll.getBoundingClientRect();
  const s = C.dom.canvasScroll;
  return { x: r.left + px * C.state.zoom - s.scrollLeft, y: r.top + py * C.state.zoom - s.scrollTop };
}, x, y);

const items = (app) => app.evaluate(() => window.Vantrel.state.selectableItems.map((it) => ({
  id: it.id, x: it.x, y: it.y, w: it.w, h: it.h, selected: window.Vantrel.state.selectedItems.has(it),
})));

const idle = (app) => app.evaluate(() => window.Vantrel.whenHistoryIdle());

// Chooses an entry of the open context menu with the mouse.
async function menuClick(app, label) {
  await waitFor(() => app.evaluate(() => document.querySelector('.context-menu.cm-root') !== null), 3000, 'the menu');
  const at = await app.evaluate((text) => {
    const el = Array.from(document.querySelectorAll('.context-menu.cm-root .cm-label')).find((e) => e.textContent === text);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, label);
  if (!at) throw new Error(`no menu entry ${label}`);
  await app.page.mouse.click(at.x, at.y);
}

// The centre of the first element matching a selector, or null.
const centreOfSelector = (app, selector) => app.evaluate((sel) => {
  const el = document.querySelector(sel);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, selector);

// Keeps every toast of the page in window.__toasts ({message, type}) from now on.
const watchToasts = (app) => app.evaluate(() => {
  window.__toasts = [];
  const show = window.Vantrel.showToast;
  window.Vantrel.showToast = (message, options) => {
    window.__toasts.push({ message, type: options && options.type });
    return show(message, options);
  };
});

// The centre of the first shown element matching the selector (and text, when given), or null.
const boxOf = (app, selector, text) => app.evaluate((sel, t) => {
  const el = Array.from(document.querySelectorAll(sel)).find((b) => t === undefined || b.textContent === t);
  if (!el || !el.getClientRects().length) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, selector, text);

// Waits for such an element, then clicks its centre with the mouse.
async function clickOn(app, selector, text, timeoutMs = 20000) {
  const at = await waitFor(() => boxOf(app, selector, text), timeoutMs, `${selector} ${text || ''}`);
  await app.page.mouse.click(at.x, at.y);
}

module.exports = {
  useCanvasApp, reload, chord, mouseDrag, centreOf, toClient, items, idle, menuClick,
  centreOfSelector, watchToasts, restart, boxOf, clickOn,
};
