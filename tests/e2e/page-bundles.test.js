'use strict';
// Page bundles in the real window: a bundle named on the command line opens as a new last
// page once the start page stands, the same bundle handed over by a second process adds
// another, two hand-offs within 2 s add one, File > Export Page writes through the native
// save dialog (driven with xdotool), a hostile bundle stays inside its new page folder,
// runs no script and exports again without pulling in any outside file, and a bundle of
// hundreds of pictures shows those in view at once and the others as the wheel scrolls to them.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchApp, waitFor, sleep } = require('./helpers/app');
const { useCanvasApp } = require('./helpers/canvas');
const { saveThroughDialog } = require('./helpers/dialogs');
const { makePng } = require('./helpers/pictures');

const PNG_1PX = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
const PDF = Buffer.from('%PDF-1.4\n%test\n').toString('base64');

const outside = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bundles-'));
const bundleDir = path.join(outside, 'b');
fs.mkdirSync(bundleDir);
const bundlePath = path.join(bundleDir, 'p.vantrelx');
fs.writeFileSync(bundlePath, JSON.stringify({
  vantrelExport: true,
  version: 1,
  pageName: 'Travelled',
  pageJson: { version: 1, items: [{ id: 'p1', type: 'pdf', filePath: 'pdf-p1-manual.pdf', x: 40, y: 40, w: 300, h: 400 }] },
  pageSettings: { name: 'Travelled', backgroundType: 'image', backgroundImageMode: 'tile', backgroundImageFile: 'bg_image.png' },
  assets: [{ filename: 'bg_image.png', data: PNG_1PX }, { filename: 'pdf-p1-manual.pdf', data: PDF }],
}));
const hostilePath = path.join(bundleDir, 'hostile.vantrelx');
const hostileName = '<img src=x onerror="window.__pwned=1">';
fs.writeFileSync(hostilePath, JSON.stringify({
  vantrelExport: true,
  pageName: hostileName,
  pageJson: { version: 1, items: [{ id: 'bad id', type: 'pdf', filePath: '/etc/hostname', editedPath: '/etc/passwd', x: 0, y: 0, w: 10, h: 10 }] },
  pageSettings: { name: hostileName, backgroundType: 'image', backgroundImageFile: '../../escape.png' },
  assets: [
    { filename: '../escape.txt', data: 'eA==' }, { filename: `${bundleDir}/abs.txt`, data: 'eA==' },
    { filename: 'a/../../escape2.txt', data: 'eA==' }, { filename: 'C:/x.txt', data: 'eA==' },
    { filename: 'page.json', data: 'e30=' }, { filename: 'kept.txt', data: 'a2VwdA==' },
  ],
}));
const picturesPath = path.join(bundleDir, 'pictures.vantrelx');
const PICTURE = makePng(16, 16).toString('base64');
const PICTURE_COUNT = 300;
const PICTURE_ROW = 10;
const PICTURE_ROW_GAP = 300; // one row of ten pictures every 300 px down the page: 9,000 px
fs.writeFileSync(picturesPath, JSON.stringify({
  vantrelExport: true,
  version: 1,
  pageName: 'Pictures',
  pageJson: {
    version: 1,
    items: Array.from({ length: PICTURE_COUNT }, (_, i) => ({
      id: `image_${i + 1}`, type: 'image', file: `image_${i + 1}.png`, w: 80, h: 80,
      x: 20 + (i % PICTURE_ROW) * 100, y: 20 + Math.floor(i / PICTURE_ROW) * PICTURE_ROW_GAP,
    })),
  },
  pageSettings: { name: 'Pictures' },
  assets: Array.from({ length: PICTURE_COUNT }, (_, i) => ({ filename: `image_${i + 1}.png`, data: PICTURE })),
}));
after(() => fs.rmSync(outside, { recursive: true, force: true }));

// The pictures of the open page: which are on screen, which have their picture decoded, which
// were never given one.
const pictureStates = (app) => app.evaluate(() => {
  const view = document.getElementById('canvas-scroll').getBoundingClientRect();
  return window.Vantrel.state.selectableItems.filter((it) => it.type === 'image').map((it) => {
    const r = it.el.getBoundingClientRect();
    return {
      id: it.id,
      onScreen: r.bottom > view.top && r.top < view.bottom && r.right > view.left && r.left < view.right,
      below: r.top - view.bottom,
      given: Boolean(it.imgEl.getAttribute('src')),
      decoded: it.imgEl.complete && it.imgEl.naturalWidth === 16,
    };
  });
});

const pages = (app) => app.evaluate(() => ({ current: window.Vantrel.state.currentPageNumber, total: window.Vantrel.state.totalPages }));

// A second start of the program with the given paths: it hands them over and exits.
async function handOff(s, ...args) {
  const messenger = await launchApp({ home: s.home, attach: false, args });
  const exit = await messenger.waitForExit(15000);
  assert.equal(exit.code, 0, messenger.stderr());
}

describe('page bundles in the real window', { timeout: 180000 }, () => {
  const s = useCanvasApp({ args: [bundlePath] });
  const pageDir = (n) => path.join(s.app.dirs.dataFolder, `page_${n}`);
  let firstOpenAt = 0;

  it('a bundle on the command line opens as a last page with its background and PDF', async () => {
    const { app } = s;
    await waitFor(async () => (await pages(app)).total === 2, 15000, 'the bundle page');
    firstOpenAt = Date.now();
    assert.deepEqual(await pages(app), { current: 2, total: 2 });
    assert.deepEqual(fs.readdirSync(pageDir(2)).filter((n) => n !== 'thumbnail.png').sort(),
      ['bg_image.png', 'page-settings.json', 'page.json', 'pdf-p1-manual.pdf']);
    assert.equal(fs.readFileSync(path.join(pageDir(2), 'pdf-p1-manual.pdf'), 'base64'), PDF);
    const look = await app.evaluate(() => ({
      name: window.Vantrel.state.pageSettings.name,
      image: String(window.Vantrel.state.pageSettings.backgroundImage || '').slice(0, 14),
      indicator: document.getElementById('page-indicator').textContent,
    }));
    assert.deepEqual(look, { name: 'Travelled', image: 'data:image/png', indicator: 'Travelled · 2 of 2' });
    const said = await app.evaluate(() => Array.from(document.querySelectorAll('.toast'), (t) => t.textContent));
    assert.ok(said.includes('Imported "Travelled" as page 2'), `the new page is named: ${JSON.stringify(said)}`);
    assert.deepEqual(fs.readdirSync(s.app.dirs.dataFolder).filter((n) => n.startsWith('.import-')), []);
  });

  it('from a second process it adds another page; two hand-offs within 2 s add one', async () => {
    const { app } = s;
    await sleep(Math.max(0, 2100 - (Date.now() - firstOpenAt)));
    await handOff(s, bundlePath);
    await waitFor(async () => (await pages(app)).total === 3, 15000, 'page 3');
    assert.ok(fs.existsSync(path.join(pageDir(3), 'pdf-p1-manual.pdf')));

    await sleep(2100);
    await handOff(s, bundlePath);
    await handOff(s, bundlePath);
    await waitFor(async () => (await pages(app)).total === 4, 15000, 'page 4');
    await sleep(1500);
    assert.deepEqual(await pages(app), { current: 4, total: 4 });
  });

  it('File > Export Page writes the page through the save dialog', async () => {
    const { app } = s;
    await app.evaluate(() => window.Vantrel.goToPage(2));
    const target = path.join(s.home, 'exported.vantrelx');
    await app.page.click('.menu-bar-item[data-menu="File"]');
    const row = await app.evaluate(() => {
      const rows = Array.from(document.querySelectorAll('.cm-label'));
      const label = rows.find((el) => el.textContent === 'Export Page...');
      const r = label.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await app.page.mouse.click(row.x, row.y);
    await saveThroughDialog('^Export Page$', target, waitFor);
    const bundle = JSON.parse(fs.readFileSync(target, 'utf8'));
    assert.deepEqual(Object.keys(bundle), ['vantrelExport', 'version', 'pageName', 'pageJson', 'pageSettings', 'assets']);
    assert.equal(bundle.pageName, 'Travelled');
    assert.ok(bundle.assets.some((a) => a.filename === 'pdf-p1-manual.pdf' && a.data === PDF));
    assert.equal(bundle.pageJson.items[0].filePath, 'pdf-p1-manual.pdf');
    await waitFor(() => app.evaluate(() => Array.from(document.querySelectorAll('.toast'), (t) => t.textContent)
      .includes('Exported exported.vantrelx')), 5000, 'the toast naming the file');
  });

  it('a hostile bundle stays in its page folder, runs nothing and exports clean', async () => {
    const { app } = s;
    const before = fs.readdirSync(s.app.dirs.dataFolder).sort();
    const outsideBefore = fs.readdirSync(bundleDir).sort();
    await handOff(s, hostilePath);
    await waitFor(async () => (await pages(app)).total === 5, 15000, 'the hostile page');
    const added = fs.readdirSync(s.app.dirs.dataFolder).filter((n) => !before.includes(n) && n !== 'id-counter.json');
    assert.deepEqual(added, ['page_5']);
    assert.deepEqual(fs.readdirSync(bundleDir).sort(), outsideBefore);
    assert.equal(fs.existsSync(path.join(outside, 'escape.txt')), false);
    assert.deepEqual(fs.readdirSync(pageDir(5)).filter((n) => n !== 'thumbnail.png').sort(), ['kept.txt', 'page-settings.json', 'page.json']);
    const page = JSON.parse(fs.readFileSync(path.join(pageDir(5), 'page.json'), 'utf8'));
    assert.equal(page.items[0].filePath, 'hostname');
    assert.equal('editedPath' in page.items[0], false);
    assert.match(page.items[0].id, /^pdf_\d+$/);
    const seen = await app.evaluate(() => ({
      pwned: window.__pwned === 1,
      images: document.querySelectorAll('#toolbar img, #page-indicator img').length,
      indicator: document.getElementById('page-indicator').textContent,
    }));
    assert.equal(seen.pwned, false);
    assert.equal(seen.images, 0);
    assert.ok(seen.indicator.startsWith('<img') && seen.indicator.endsWith('5 of 5'), seen.indicator);

    const again = await app.evaluate(async () => {
      const b = await window.Vantrel.buildCurrentPageExportBundle();
      return { files: b.assets.map((a) => a.filename).sort(), item: b.pageJson.items[0], missing: b.warnings.missingPdfs };
    });
    assert.deepEqual(again.files.filter((n) => n !== 'thumbnail.png'), ['kept.txt']);
    assert.equal(again.item.filePath, 'hostname');
    assert.equal(again.missing, 0);
  });

  it('a bundle of hundreds of pictures shows those in view, and the wheel brings the next in', async () => {
    const { app } = s;
    await handOff(s, picturesPath);
    await waitFor(async () => (await pages(app)).total === 6, 20000, 'the pictures page');
    await waitFor(async () => {
      const list = await pictureStates(app);
      return list.length === PICTURE_COUNT && list.filter((p) => p.onScreen).every((p) => p.decoded);
    }, 15000, 'the pictures in view');
    const first = await pictureStates(app);
    const onScreen = first.filter((p) => p.onScreen);
    const given = first.filter((p) => p.given);
    assert.ok(onScreen.length >= PICTURE_ROW, `${onScreen.length} on screen`);
    assert.ok(given.length < PICTURE_COUNT / 3, `${given.length} of ${PICTURE_COUNT} given a picture`);
    assert.ok(given.every((p) => p.below < 1000), 'only pictures near the view are read');
    const farAtFirst = first.filter((p) => p.below > 3000).map((p) => p.id);

    // The wheel over the empty strip right of the pictures scrolls the page down.
    const strip = await app.evaluate(() => {
      const r = document.getElementById('canvas-scroll').getBoundingClientRect();
      return { x: r.right - 60, y: r.top + r.height / 2 };
    });
    await app.page.mouse.move(strip.x, strip.y);
    const scrollTop = () => app.evaluate(() => document.getElementById('canvas-scroll').scrollTop);
    for (let i = 0; i < 40 && (await scrollTop()) < 4000; i += 1) {
      await app.page.mouse.wheel({ deltaY: 400 });
      await sleep(50);
    }
    assert.ok((await scrollTop()) >= 4000, 'the page scrolled');
    await waitFor(async () => (await pictureStates(app)).filter((p) => p.onScreen).every((p) => p.decoded), 15000,
      'the pictures scrolled into view');
    const later = await pictureStates(app);
    const nowOnScreen = later.filter((p) => p.onScreen);
    assert.ok(nowOnScreen.length >= PICTURE_ROW);
    assert.ok(nowOnScreen.every((p) => farAtFirst.includes(p.id)), 'the pictures now in view were far below at first');
    assert.ok(later.filter((p) => p.below > 1000).every((p) => !p.given), 'pictures far below still wait');

    // Saved, every picture keeps its side file as it came.
    await app.evaluate(() => { window.Vantrel.markDirty(); return window.Vantrel.savePage(); });
    const saved = JSON.parse(fs.readFileSync(path.join(pageDir(6), 'page.json'), 'utf8'));
    assert.equal(saved.items.length, PICTURE_COUNT);
    for (const e of saved.items) assert.equal(fs.readFileSync(path.join(pageDir(6), e.file), 'base64'), PICTURE, e.file);
  });
});
