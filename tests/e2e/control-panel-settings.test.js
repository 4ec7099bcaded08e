'use strict';
// The Control Panel in the real window: opened from the View menu, the fan offset typed into
// the Images tab is saved in app-settings.json and is still shown after the program is
// started again on the same data folder.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, makeHome } = require('./helpers/app');

const SETTINGS = path.join('Documents', 'VantrelFiles', 'app-settings.json');
const FAN = '[data-setting="images.fanOffset"]';

async function start(home) {
  const app = await launchApp({ home });
  await app.evaluate(() => window.Vantrel.booting);
  return app;
}

// View > Control Panel..., then the Images tab, with the mouse.
async function openImagesTab(app) {
  await app.page.click('.menu-bar-item[data-menu="View"]');
  const label = await app.evaluate(() => document.querySelector('#menu-control-panel .cm-label').textContent);
  assert.equal(label, 'Control Panel...');
  await app.page.click('#menu-control-panel');
  await app.page.waitForSelector('.control-panel:not([hidden]) #cp-tab-images', { visible: true });
  await app.page.click('#cp-tab-images');
  await app.page.waitForSelector(FAN, { visible: true });
}

describe('Control Panel settings across a restart', { timeout: 120000 }, () => {
  let home = null;
  let app = null;

  before(async () => {
    home = await makeHome();
    app = await start(home);
  });
  after(async () => {
    if (app) await app.close();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  it('keeps the fan offset typed into the Images tab', async () => {
    await openImagesTab(app);
    await app.evaluate(() => {
      window.__imageEvents = [];
      document.addEventListener('vantrel:imagesettings', (e) => window.__imageEvents.push(e.detail.key));
    });
    await app.page.click(FAN);
    const kb = app.page.keyboard;
    await kb.down('Control');
    await kb.press('a');
    await kb.up('Control');
    await kb.type('37');
    await kb.press('Tab');
    assert.deepEqual(await app.evaluate(() => [window.Vantrel.imageSetting('fanOffset'), window.__imageEvents]),
      [37, ['images.fanOffset']]);
    const saved = JSON.parse(fs.readFileSync(path.join(home, SETTINGS), 'utf8'));
    assert.deepEqual(saved, { version: 1, images: { fanOffset: 37 }, behavior: { launchCount: 1 } });

    await app.close();
    app = await start(home);
    await openImagesTab(app);
    assert.equal(await app.evaluate((sel) => document.querySelector(sel).value, FAN), '37');
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(home, SETTINGS), 'utf8')),
      { version: 1, images: { fanOffset: 37 }, behavior: { launchCount: 2 } });
  });
});
