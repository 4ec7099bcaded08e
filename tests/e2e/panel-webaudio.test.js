'use strict';
// The web audio meter bridge in the real window (Xvfb has no sound card; the engine still runs
// an audio context on a silent output and analysers need no destination): a stereo panel is
// switched to "webaudio" in the Info window, SOURCE clicked twice (MIC, PHONO, TUNER), POWER
// clicked: the 440 Hz test tone reads -3.0 on both needles and -23.0 on the readout, and
// nothing is connected to the audio destination; eq.500 raised to +12 with the keys moves the
// readout by the filters' response at 440 Hz; the exported graph builder on an offline
// context gives the same levels. With no microphone on the display, MIC and POWER end in one
// "No microphone found" with POWER off and the panel still running.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp } = require('./helpers/canvas');
const { waitFor, sleep } = require('./helpers/app');

const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} is not within ${tol} of ${b}`);

describe('web audio panel', { timeout: 180000 }, () => {
  const session = useCanvasApp();
  let id;

  const value = (name) => session.app.evaluate((itemId, n) => {
    const provider = window.Vantrel.findItemById(itemId).getProvider();
    return provider && provider.getValue(n);
  }, id, name);

  // In the panel, or anywhere in the page when itemId is null.
  const centreIn = (itemId0, selector) => session.app.evaluate((itemId, sel) => {
    const root = itemId ? window.Vantrel.findItemById(itemId).el : document;
    const el = root.querySelector(sel);
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, itemId0, selector);
  const centreOf = (selector) => centreIn(id, selector);

  const widgetCentre = (widgetId) => centreOf(`.panel-widget[data-id="${widgetId}"]`);

  async function engage() {
    const { app } = session;
    const p = await session.app.evaluate((itemId) => {
      const r = window.Vantrel.findItemById(itemId).el.querySelector('.panel-face').getBoundingClientRect();
      return { x: r.left + 420 * (r.width / 800), y: r.top + 250 * (r.height / 280) };
    }, id);
    for (let i = 0; i < 4; i += 1) {
      const engaged = await app.evaluate((itemId) => {
        const a = window.Vantrel.activeDuzurIzu;
        return Boolean(a && a.item && a.item.id === itemId);
      }, id);
      if (engaged) return;
      await app.page.mouse.click(p.x, p.y);
      await sleep(350);
    }
    throw new Error('the panel did not engage');
  }

  it('switched to webaudio in the Info window, TUNER and POWER read -3.0 and -23.0 dBFS', async () => {
    const { app } = session;
    id = await app.evaluate(() => {
      const C = window.Vantrel;
      const item = C.createPanel(60, 140, 0, 0, { doc: window.PanelRuntime.stereoDemoDocument() });
      // Every connection of an audio node, and whether it went to the speakers.
      window.__audioConnects = { all: 0, destination: 0 };
      const connect = AudioNode.prototype.connect;
      AudioNode.prototype.connect = function recordedConnect(target, ...rest) {
        window.__audioConnects.all += 1;
        if (target instanceof AudioDestinationNode) window.__audioConnects.destination += 1;
        return connect.call(this, target, ...rest);
      };
      return item.id;
    });
    const grip = await centreOf('.panel-grip');
    await app.page.mouse.click(grip.x, grip.y);
    await app.evaluate(() => window.Vantrel.showInfoWindow());
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.info-window .pinsp-provider'))), 10000,
      'the panel inspector');
    const select = await centreIn(null, '.info-window .pinsp-provider');
    const kind = () => app.evaluate((itemId) => window.Vantrel.findItemById(itemId).getProviderSpec().kind, id);
    for (let i = 0; i < 3 && (await kind()) !== 'webaudio'; i += 1) {
      await app.page.mouse.click(select.x, select.y);
      await sleep(400);
      await app.page.keyboard.type('webaudio');
      await app.page.keyboard.press('Enter');
      await sleep(400);
    }
    await waitFor(async () => (await kind()) === 'webaudio', 5000, 'the webaudio provider');
    await waitFor(async () => (await value('meter.L')) === -20, 5000, 'idle meters');
    await app.evaluate(() => window.Vantrel.hideInfoWindow && window.Vantrel.hideInfoWindow());

    await engage();
    const source = await widgetCentre('source');
    await app.page.mouse.click(source.x, source.y);
    await waitFor(async () => (await value('source')) === 'PHONO', 5000, 'PHONO');
    await app.page.mouse.click(source.x, source.y);
    await waitFor(async () => (await value('source')) === 'TUNER', 5000, 'TUNER');
    const power = await widgetCentre('power');
    await app.page.mouse.click(power.x, power.y);
    await waitFor(async () => (await value('power')) === true, 5000, 'POWER on');
    await waitFor(async () => Math.abs((await value('readout')) + 23) < 0.3, 15000, 'the tone level')
      .catch(async (err) => {
        throw new Error(`${err.message}: ${JSON.stringify(await app.evaluate((itemId) => {
          const p = window.Vantrel.findItemById(itemId).getProvider();
          return { kind: p.inputKind, state: p.ctx && p.ctx.state, r: p.getValue('readout'), toasts: Array.from(document.querySelectorAll('.toast')).map((t) => t.textContent) };
        }, id))}`);
      });
    near(await value('meter.L'), -3, 0.3, 'meter.L');
    near(await value('meter.R'), -3, 0.3, 'meter.R');
    near(await value('readout'), -23, 0.3, 'readout');
    const connects = await app.evaluate(() => window.__audioConnects);
    assert.ok(connects.all > 10, `${connects.all} connections recorded`);
    assert.equal(connects.destination, 0);
  });

  it('eq.500 at +12 moves the readout by the filters\' response at 440 Hz', async () => {
    const { app } = session;
    await engage();
    const fader = await widgetCentre('eq-500');
    await app.page.mouse.click(fader.x, fader.y);
    await app.page.keyboard.press('End');
    await waitFor(async () => (await value('eq.500')) === 12, 5000, 'eq.500 at +12');
    const gainDb = await app.evaluate((itemId) => {
      const p = window.Vantrel.findItemById(itemId).getProvider();
      const freq = new Float32Array([440]);
      const mag = new Float32Array(1);
      const phase = new Float32Array(1);
      let total = 1;
      p.graph.filters.forEach((f) => {
        f.getFrequencyResponse(freq, mag, phase);
        total *= mag[0];
      });
      return 20 * Math.log10(total);
    }, id);
    assert.ok(gainDb > 8 && gainDb < 12, `${gainDb} dB at 440 Hz`);
    await waitFor(async () => Math.abs((await value('readout')) - (-23 + gainDb)) < 0.3, 10000, 'the raised readout');
    const connects = await app.evaluate(() => window.__audioConnects);
    assert.equal(connects.destination, 0);
  });

  it('the exported graph builder on an offline context gives the same levels at 0.5 s', async () => {
    const { app } = session;
    const out = await app.evaluate(async () => {
      const W = window.Vantrel.WebAudioProvider;
      const ctx = new OfflineAudioContext(2, 48000, 48000);
      const graph = W.buildMeterGraph(ctx, () => 0);
      const osc = ctx.createOscillator();
      osc.frequency.value = 440;
      const gain = ctx.createGain();
      gain.gain.value = 0.1;
      osc.connect(gain);
      gain.connect(graph.input);
      W.routeAnalysers(graph, 1);
      osc.start();
      let levels = null;
      ctx.suspend(0.5).then(() => {
        graph.left.getFloatTimeDomainData(graph.bufL);
        graph.right.getFloatTimeDomainData(graph.bufR);
        levels = W.levels(graph.bufL, graph.bufR);
        ctx.resume();
      });
      await ctx.startRendering();
      return levels;
    });
    near(out['meter.L'], -3, 0.3, 'offline meter.L');
    near(out['meter.R'], -3, 0.3, 'offline meter.R');
    near(out.readout, -23, 0.3, 'offline readout');
  });

  it('MIC with no microphone: one "No microphone found", POWER off, the panel still running', async () => {
    const { app } = session;
    await engage();
    const power = await widgetCentre('power');
    await app.page.mouse.click(power.x, power.y);
    await waitFor(async () => (await value('power')) === false, 5000, 'POWER off');
    // TUNER, then AUX, TAPE, MIC: nothing is armed while POWER is off.
    const source = await widgetCentre('source');
    for (const next of ['AUX', 'TAPE', 'MIC']) {
      await app.page.mouse.click(source.x, source.y);
      await waitFor(async () => (await value('source')) === next, 5000, next);
    }
    await app.evaluate(() => {
      window.__micToasts = [];
      const show = window.Vantrel.showToast;
      window.Vantrel.showToast = (message, options) => {
        window.__micToasts.push(String(message));
        return show(message, options);
      };
    });
    await app.page.mouse.click(power.x, power.y);
    await waitFor(async () => (await app.evaluate(() => window.__micToasts)).includes('No microphone found'), 10000,
      'the toast');
    await waitFor(async () => (await value('power')) === false, 5000, 'POWER off again');
    await sleep(500);
    assert.deepEqual(await app.evaluate(() => window.__micToasts), ['No microphone found']);
    assert.equal(await app.evaluate((itemId) => window.Vantrel.findItemById(itemId).getMode(), id), 'run');
  });
});
