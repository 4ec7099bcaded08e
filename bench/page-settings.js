'use strict';
// Page settings and shading under load, in the real window: 60 saves of the page settings
// with a 4 MB background image beside 60 with a colour only, and the load of a page of 200
// shaded hosts with 5 wired satellites each beside the same page unshaded (test-only types).
//
//   node bench/page-settings.js
//
// Goals: the saves with the image <= 1.5x the colour-only ones; the shaded load <= 1.2x the
// unshaded one. Needs a display (the Makefile runs it under scripts/with-display). Reports,
// never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

// Runs in the page: 60 saves with a 4 MB image already chosen, then 60 with a colour only;
// ms of each run.
function settingsSaves() {
  return (async () => {
    const C = window.Vantrel;
    const rec = C.state.pageSettings;
    const n = C.state.currentPageNumber;
    const payload = 'A'.repeat(4 * 1024 * 1024);
    const time = async () => {
      const t = performance.now();
      for (let i = 0; i < 60; i += 1) {
        rec.strokeColor = i % 2 ? '#ff0000' : '#00ff00';
        await C.savePageSettings(n);
      }
      return performance.now() - t;
    };
    rec.backgroundType = 'image';
    rec.backgroundImage = `data:image/png;base64,${payload}`;
    await C.savePageSettings(n); // the image is chosen once: its file is written then
    const image = await time();
    rec.backgroundType = 'color';
    rec.backgroundImage = '';
    const colour = await time();
    return { image, colour };
  })();
}

// Runs in the page: test-only host ("schematic") and satellite types holding a tool.
function installTypes() {
  const C = window.Vantrel;
  const make = (type) => (e) => {
    const el = C.createSelectableWrapper(e.x, e.y, e.w, e.h);
    const grip = document.createElement('div');
    grip.className = 'bench-grip';
    el.appendChild(grip);
    C.dom.fileLayer.appendChild(el);
    const item = C.registerSelectable(el, type, {}, e.id);
    C.registerDuzurIzu(el, { kind: type, item, interior: [] });
    return item;
  };
  ['schematic', 'benchsat'].forEach((type) => {
    if (!C.itemTypes[type]) C.registerItemType(type, { serialize() {}, deserialize: make(type) });
  });
  window.__benchMake = (type, x, y, w, h) => make(type)({ x, y, w, h });
}

// Runs in the page: builds the page (shaded or not) and saves it.
function buildPage(shaded) {
  return (async () => {
    const C = window.Vantrel;
    C.clearPage();
    const hosts = [];
    for (let i = 0; i < 200; i += 1) {
      const x = (i % 20) * 420;
      const y = Math.floor(i / 20) * 700;
      const host = window.__benchMake('schematic', x, y, 200, 200);
      hosts.push(host);
      for (let k = 0; k < 5; k += 1) {
        const sat = window.__benchMake('benchsat', x + 210, y + k * 110, 200, 100);
        C.addConnection(host.id, sat.id, null, {}, { quiet: true });
      }
    }
    if (shaded) {
      // One batch: every host selected, one toggle.
      C.deselectAll();
      hosts.forEach((h) => C.selectItem(h, true));
      C.toggleItemShade(hosts[0], { silent: true });
      C.deselectAll();
    }
    C.markDirty();
    await C.savePage(C.state.currentPageNumber);
  })();
}

// Runs in the page: one load of the saved page until it is drawn; ms, items, shaded items.
function loadOnce() {
  return (async () => {
    const C = window.Vantrel;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await frame();
    const t = performance.now();
    await C.loadPage(C.state.currentPageNumber);
    await frame();
    const ms = performance.now() - t;
    return { ms, items: C.state.selectableItems.length, shaded: C.state.selectableItems.filter((it) => it.shaded).length };
  })();
}

// The best of `rounds` loads of the page, built shaded or not.
async function bestLoad(app, shaded, rounds) {
  await app.evaluate(buildPage, shaded);
  let best = null;
  for (let r = 0; r < rounds; r += 1) {
    const one = await app.evaluate(loadOnce);
    if (!best || one.ms < best.ms) best = one;
  }
  return best;
}

async function main() {
  if (!process.env.DISPLAY) {
    console.error('bench/page-settings.js needs a display; run it through scripts/with-display');
    process.exit(2);
  }
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    await app.evaluate(installTypes);
    const step = (what) => { if (process.env.BENCH_VERBOSE) console.error(`${new Date().toISOString()} ${what}`); };
    step('settings saves');
    const saves = await app.evaluate(settingsSaves);
    step('warm-up load');
    await bestLoad(app, false, 1); // warm up
    step('loads');
    const plain = await bestLoad(app, false, 5);
    step('shaded loads');
    const shaded = await bestLoad(app, true, 5);
    const fmt = (v) => v.toFixed(1).padStart(8);
    console.log('page settings and shading, in the real window');
    console.log(`  60 settings saves: 4 MB background ${fmt(saves.image)} ms, colour only ${fmt(saves.colour)} ms: x${(saves.image / saves.colour).toFixed(2)}   goal <= x1.50`);
    console.log(`  load of 200 hosts with 5 satellites each: shaded ${fmt(shaded.ms)} ms (${shaded.shaded} of ${shaded.items} shaded), unshaded ${fmt(plain.ms)} ms (best of 5): x${(shaded.ms / plain.ms).toFixed(2)}   goal <= x1.20`);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
