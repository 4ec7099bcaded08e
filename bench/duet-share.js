'use strict';
// Sharing a 1600 by 1200 image item through the Duet card between two real windows: from the
// press of "Share selection" in Bea's card to its tile drawn (the picture decoded) in Ann's
// card, against `duetPushItem` of the same data URL from Bea's page to Ann's `duet:blob`
// callback. The two are run as alternated pairs in one run and compared by their medians, so
// the ratio is what the page adds on top of the transfer: the capture, the roster and the tile.
//
// The pages run without the DevTools network domain that puppeteer turns on (the engine would
// copy every body into the inspector, which no user's window does).
//
//   node bench/duet-share.js
//
// Goal: the share <= 1.5x the bare push. Needs a display (the Makefile runs it under
// scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const PAIRS = 7;

const median = (list) => {
  const s = list.slice().sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};

// In Bea's page: a 1600 by 1200 picture with some grain, placed as an image item shown at half
// size so its whole box is on screen, selected; the capture each share makes is kept.
async function placePicture() {
  const C = window.Vantrel;
  const canvas = document.createElement('canvas');
  canvas.width = 1600;
  canvas.height = 1200;
  const g = canvas.getContext('2d');
  const pixels = g.createImageData(1600, 1200);
  const d = pixels.data;
  // Smooth colour with a light grain, as a photograph has: neither flat nor pure noise.
  for (let at = 0, i = 0; at < d.length; at += 4, i += 1) {
    const x = i % 1600;
    const y = (i / 1600) | 0;
    const grain = (i * 2654435761) >>> 28;
    d[at] = (x >> 3) + grain;
    d[at + 1] = (y >> 3) + grain;
    d[at + 2] = ((x + y) >> 4) + grain;
    d[at + 3] = 255;
  }
  g.putImageData(pixels, 0, 0);
  C.setZoom(0.5, 0, 0);
  const item = C.createPastedImage(canvas.toDataURL('image/png'), 1600, 1200, 20, 20, 1600, 1200);
  C.deselectAll();
  C.selectItem(item, false);
  const raster = C.itemRaster;
  const capture = raster.capture;
  raster.capture = async (...args) => {
    const shot = await capture.apply(raster, args);
    window.__lastShot = shot;
    return shot;
  };
  await new Promise((resolve) => setTimeout(resolve, 500));
}

// In Ann's page: the time the first peer tile's picture is drawn, once it is.
function watchTile() {
  return new Promise((resolve) => {
    const look = () => {
      const img = document.querySelector('#duet-card .duet-tile img');
      if (img && img.complete && img.naturalWidth > 0) {
        img.decode().then(() => resolve(Date.now()), () => resolve(Date.now()));
        return;
      }
      requestAnimationFrame(look);
    };
    look();
  });
}

async function main() {
  const ann = await launchApp();
  const bea = await launchApp();
  try {
    await Promise.all([ann, bea].map((app) => app.page._client().send('Network.disable')));
    await Promise.all([ann, bea].map((app) => app.evaluate(() => window.Vantrel.booting)));
    await ann.evaluate(() => {
      window.Vantrel.openDuetCard();
      window.__blobAt = [];
      window.electronAPI.onDuetEvent('blob', () => window.__blobAt.push(Date.now()));
    });
    const invite = await ann.evaluate(() => window.Vantrel.duet.getInvite());
    await bea.evaluate((text) => window.Vantrel.duet.connect(text), invite);
    await bea.evaluate(() => window.Vantrel.openDuetCard());
    await ann.page.waitForFunction(() => window.Vantrel.duet.status().connected, { timeout: 20000 });
    await bea.evaluate(placePicture);

    const share = async () => {
      // A clear first: Ann's card holds no tile of Bea's when the share starts.
      await bea.evaluate(() => window.Vantrel.duet.clear());
      await ann.page.waitForFunction(() => !document.querySelector('#duet-card .duet-tile'), { timeout: 20000 });
      const drawn = ann.evaluate(watchTile);
      const started = await bea.evaluate(() => {
        const b = [...document.querySelectorAll('#duet-card button')].find((el) => el.textContent === 'Share selection');
        const t = Date.now();
        b.click();
        return t;
      });
      return (await drawn) - started;
    };
    const push = async (i) => {
      const from = await ann.evaluate(() => window.__blobAt.length);
      const started = await bea.evaluate(async (n) => {
        const shot = window.__lastShot;
        const t = Date.now();
        await window.electronAPI.duetPushItem(`bare${n}`, {}, { dataUrl: shot.dataUrl, width: 800, height: 600 });
        return t;
      }, i);
      await ann.page.waitForFunction((n) => window.__blobAt.length > n, { timeout: 60000 }, from);
      return (await ann.evaluate((n) => window.__blobAt[n], from)) - started;
    };

    await share(); // warms both paths and keeps the capture for the bare pushes
    const size = await bea.evaluate(() => window.__lastShot && window.__lastShot.dataUrl.length);
    if (!size) throw new Error('the share made no picture');
    await push(-1);
    const shares = [];
    const pushes = [];
    for (let i = 0; i < PAIRS; i += 1) {
      if (i % 2) {
        pushes.push(await push(i));
        shares.push(await share());
      } else {
        shares.push(await share());
        pushes.push(await push(i));
      }
    }
    const s = median(shares);
    const p = median(pushes);
    console.log(`duet share 1600x1200 image item (${(size / 1024).toFixed(0)} KiB data URL): `
      + `card to peer's tile ${s} ms, bare push to duet:blob ${p} ms, ratio ${(s / p).toFixed(2)}x `
      + '(goal <= 1.5x)');
    console.log(`  shares ${shares.join(' ')} ms; pushes ${pushes.join(' ')} ms`);
  } finally {
    await bea.close();
    await ann.close();
  }
}

main().then(null, (err) => {
  console.error(err);
  process.exitCode = 1;
});
