'use strict';
// The web audio meter bridge on the engine's fake microphone: a stereo panel on the "webaudio"
// provider, POWER clicked with SOURCE on MIC (its default): the needles leave the idle -20.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp } = require('./helpers/canvas');
const { waitFor, sleep } = require('./helpers/app');

const FAKE_MIC = { QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' };

describe('web audio panel on a microphone', { timeout: 120000 }, () => {
  const session = useCanvasApp({ env: FAKE_MIC });

  it('MIC and POWER move the needles', async () => {
    const { app } = session;
    const id = await app.evaluate(() => {
      const item = window.Vantrel.createPanel(60, 140, 0, 0, { doc: window.PanelRuntime.stereoDemoDocument() });
      item.setProviderSpec({ kind: 'webaudio' });
      return item.id;
    });
    const value = (name) => app.evaluate((itemId, n) => {
      const provider = window.Vantrel.findItemById(itemId).getProvider();
      return provider && provider.getValue(n);
    }, id, name);
    await waitFor(async () => (await value('meter.L')) === -20, 5000, 'idle meters');
    assert.equal(await value('source'), 'MIC');

    const centre = (selector) => app.evaluate((itemId, sel) => {
      const el = window.Vantrel.findItemById(itemId).el.querySelector(sel);
      el.scrollIntoView({ block: 'nearest' });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, id, selector);
    const face = await centre('.panel-face');
    for (let i = 0; i < 4; i += 1) {
      const engaged = await app.evaluate((itemId) => {
        const a = window.Vantrel.activeDuzurIzu;
        return Boolean(a && a.item && a.item.id === itemId);
      }, id);
      if (engaged) break;
      await app.page.mouse.click(face.x, face.y);
      await sleep(350);
    }
    const power = await centre('.panel-widget[data-id="power"]');
    await app.page.mouse.click(power.x, power.y);
    await waitFor(async () => (await value('power')) === true, 5000, 'POWER on');
    await waitFor(async () => (await value('meter.L')) > -20 && (await value('meter.R')) > -20, 15000, 'moving needles')
      .catch(async (err) => {
        throw new Error(`${err.message}: ${JSON.stringify(await app.evaluate((itemId) => {
          const p = window.Vantrel.findItemById(itemId).getProvider();
          return { kind: p.inputKind, state: p.ctx && p.ctx.state, l: p.getValue('meter.L'),
            toasts: Array.from(document.querySelectorAll('.toast'), (t) => t.textContent) };
        }, id))}`);
      });
    assert.equal(await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).getProvider().inputKind, id), 'mic');
  });
});
