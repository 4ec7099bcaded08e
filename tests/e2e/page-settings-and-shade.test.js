'use strict';
// Page settings and shading in the real window, with the real mouse and keys: naming the page
// from the indicator's popup (Escape gives the name back), a background image chosen in the
// native file dialog, a box with a grip shaded by its chevron and undone and redone with the
// keys; everything read back after a restart.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, makeHome, layout, waitFor, sleep } = require('./helpers/app');
const { dialogKey, dialogType, waitForDialog } = require('./helpers/dialogs');
const { chord } = require('./helpers/canvas');

// Runs in the page: "gripbox", a box holding a tool with a grip along its top.
function installGripBox() {
  const C = window.Vantrel;
  if (C.itemTypes.gripbox) return;
  const make = (e) => {
    const el = C.createSelectableWrapper(e.x, e.y, e.w, e.h);
    const grip = document.createElement('div');
    grip.className = 'gripbox-grip';
    grip.style.cssText = 'position:absolute;left:0;right:0;top:0;height:22px;background:rgb(60,60,70);z-index:2';
    const body = document.createElement('div');
    body.className = 'gripbox-body';
    body.style.cssText = 'position:absolute;left:0;right:0;top:22px;bottom:0;background:rgb(40,60,50)';
    el.append(grip, body);
    C.dom.fileLayer.appendChild(el);
    const item = C.registerSelectable(el, 'gripbox', { label: e.label || '' }, e.id);
    C.registerDuzurIzu(el, { kind: 'gripbox', item, interior: ['.gripbox-body'] });
    return item;
  };
  C.registerItemType('gripbox', {
    minSize: { w: 80, h: 60 },
    serialize(item, base) { base.label = item.label; },
    deserialize: (entry) => make(entry),
  });
  window.__addGripBox = (x, y, w, h) => {
    const item = make({ x, y, w, h, label: 'tool' });
    item.title = 'Box';
    C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    C.markDirty();
    return item.id;
  };
}

async function start(home) {
  const app = await launchApp({ home });
  await app.evaluate(() => window.Vantrel.booting);
  await app.evaluate(installGripBox);
  // Page 1 was read before the test type existed: read it again now.
  await app.evaluate(() => window.Vantrel.loadPage(1));
  return app;
}

describe('page settings and item shade', { timeout: 180000 }, () => {
  let home;
  let app;
  let pageDir;
  const settings = () => {
    try {
      return JSON.parse(fs.readFileSync(path.join(pageDir, 'page-settings.json'), 'utf8'));
    } catch {
      return {};
    }
  };
  const indicator = () => app.evaluate(() => document.getElementById('page-indicator').textContent);
  // A button of the popup by its exact text, clicked with the real mouse.
  const press = async (label) => {
    for (const handle of await app.page.$$('#page-settings-popup button')) {
      if ((await handle.evaluate((b) => b.textContent)) === label) {
        await handle.click();
        return;
      }
    }
    throw new Error(`no button "${label}" in the popup`);
  };

  before(async () => {
    home = await makeHome();
    pageDir = path.join(layout(home).dataFolder, 'page_1');
    app = await start(home);
  });
  after(async () => {
    if (app) await app.close();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  it('names the page from the indicator; Escape gives the name back', async () => {
    await app.click('#page-indicator');
    await app.page.waitForSelector('#page-settings-popup');
    await app.page.keyboard.type('Ideas');
    await waitFor(async () => (await indicator()) === 'Ideas · 1 of 1', 5000, 'the indicator');
    await waitFor(() => settings().name === 'Ideas', 5000, 'the saved name');
    assert.match(fs.readFileSync(path.join(pageDir, 'page-settings.json'), 'utf8'), /"name": "Ideas"/);

    await app.key('Enter');
    await app.click('#page-settings-popup .ps-name');
    await app.key('End');
    await app.page.keyboard.type('X');
    await waitFor(async () => (await indicator()) === 'IdeasX · 1 of 1', 5000, 'the typed name');
    await app.key('Escape');
    await waitFor(async () => (await indicator()) === 'Ideas · 1 of 1', 5000, 'the restored name');
    await waitFor(() => settings().name === 'Ideas', 5000, 'the restored saved name');
    assert.equal(await app.evaluate(() => document.querySelector('#page-settings-popup .ps-name').value), 'Ideas');
  });

  it('Choose Image... takes a JPEG from the file dialog and writes bg_image.jpg', async () => {
    const jpegBase64 = await app.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 8;
      c.height = 8;
      const g = c.getContext('2d');
      g.fillStyle = 'rgb(200, 40, 40)';
      g.fillRect(0, 0, 8, 8);
      return c.toDataURL('image/jpeg').split(',')[1];
    });
    const picture = path.join(home, 'Pictures', 'photo.jpg');
    fs.mkdirSync(path.dirname(picture), { recursive: true });
    fs.writeFileSync(picture, Buffer.from(jpegBase64, 'base64'));

    await press('Image');
    await press('Choose Image...');
    const box = await waitForDialog('^Choose Image$');
    dialogKey(box, 'ctrl+a');
    dialogType(box, picture);
    dialogKey(box, 'Return');
    await waitFor(() => fs.existsSync(path.join(pageDir, 'bg_image.jpg')), 10000, 'bg_image.jpg');
    await waitFor(() => settings().backgroundImageFile === 'bg_image.jpg', 5000, 'the image reference');
    assert.equal(settings().backgroundType, 'image');
    assert.equal(fs.readFileSync(path.join(pageDir, 'bg_image.jpg')).toString('base64'), jpegBase64);
    const painted = await app.evaluate(() => getComputedStyle(window.Vantrel.dom.container).backgroundImage);
    assert.match(painted, /^url\("data:image\/jpeg;base64,/);
    await press('Close');
    assert.equal(await app.evaluate(() => document.getElementById('page-settings-popup')), null);
  });

  it('the chevron shades a box to 40 px; Ctrl+Z and Ctrl+Y; saved between the universal and the type keys', async () => {
    const id = await app.evaluate(() => window.__addGripBox(200, 200, 300, 220));
    const chevron = await app.evaluate((itemId) => {
      const el = window.Vantrel.findItemById(itemId).el.querySelector('.item-shade-chevron');
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, title: el.title };
    }, id);
    assert.equal(chevron.title, 'Shade');
    await app.page.mouse.click(chevron.x, chevron.y);
    const height = () => app.evaluate((itemId) => window.Vantrel.findItemById(itemId).h, id);
    await waitFor(async () => (await height()) === 40, 5000, 'the strip');
    const shown = await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).el.getBoundingClientRect().height, id);
    assert.equal(Math.round(shown / await app.evaluate(() => window.Vantrel.state.zoom)), 40);

    await app.evaluate(() => window.Vantrel.savePage(1));
    const entry = JSON.parse(fs.readFileSync(path.join(pageDir, 'page.json'), 'utf8')).items.find((e) => e.id === id);
    assert.equal(entry.shaded, true);
    assert.equal(entry.shadeRestH, 220);
    const keys = Object.keys(entry);
    assert.ok(keys.indexOf('title') < keys.indexOf('shaded'), keys.join());
    assert.equal(keys.indexOf('shadeRestH'), keys.indexOf('shaded') + 1, keys.join());
    assert.ok(keys.indexOf('shadeRestH') < keys.indexOf('label'), keys.join());

    await chord(app, 'z');
    await waitFor(async () => (await height()) === 220, 5000, 'the restored height');
    await chord(app, 'y');
    await waitFor(async () => (await height()) === 40, 5000, 'the strip again');
    await app.evaluate(() => window.Vantrel.savePage(1));
  });

  it('after a restart the name, the background and the shaded box come back', async () => {
    await app.close();
    app = null;
    app = await start(home);
    assert.equal(await indicator(), 'Ideas · 1 of 1');
    const painted = await app.evaluate(() => getComputedStyle(window.Vantrel.dom.container).backgroundImage);
    assert.match(painted, /^url\("data:image\/jpeg;base64,/);
    const box = await app.evaluate(() => {
      const item = window.Vantrel.state.selectableItems.find((it) => it.type === 'gripbox');
      return { h: item.h, title: item.el.querySelector('.item-shade-chevron').title };
    });
    assert.deepEqual(box, { h: 40, title: 'Unshade' });
  });
});
