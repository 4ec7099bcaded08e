'use strict';
// Panel frame rate in the real window:
//   - a 100-widget face (25 needle meters, 25 bargraphs, 25 segment read-outs, 25 LEDs) bound
//     to 100 channels that a page-side provider sets 60 times a second;
//   - twentyNeedlesDocument on the mock provider, beside it.
// Each runs 5 s in the visible window; reported are the host's hostFps (its frame-time ring)
// and the page's own animation-frame count per second over the same time.
//
//   node bench/panels.js
//
// Goal: >= 55 frames per second for the 100-widget face. Needs a display (the Makefile runs it
// under scripts/with-display). Reports, never judges.

const { launchApp } = require('../tests/e2e/helpers/app');

const RUN_MS = 5000;

async function measure(app, which) {
  return app.evaluate(async ({ which, runMs }) => {
    const PR = window.PanelRuntime;
    const el = document.createElement('div');
    Object.assign(el.style, { position: 'fixed', left: '0', top: '0', zIndex: '100000' });
    document.body.appendChild(el);
    let provider;
    let doc;
    let timer = null;
    if (which === 'hundred') {
      const kinds = ['panel/needle-meter', 'panel/bargraph', 'panel/segment-readout', 'panel/led'];
      const catalog = [];
      const widgets = [];
      for (let i = 0; i < 100; i++) {
        catalog.push({ name: `ch${i}`, direction: 'publish', portType: 'Sample', range: { min: 0, max: 1 } });
        const col = i % 10;
        const row = Math.floor(i / 10);
        widgets.push({ id: `w${i}`, type: kinds[i % 4], x: col * 100, y: row * 70, w: 96, h: 66,
          config: kinds[i % 4] === 'panel/needle-meter' ? { ballistics: 'vu' } : {}, bindings: { value: { channel: `ch${i}` } } });
      }
      // A page-side provider: every channel set 60 times a second; each subscriber gets the
      // latest value at most at its own rate, as the provider contract asks.
      const subs = new Map();
      const values = new Map();
      provider = {
        kind: 'bench', status: 'stopped',
        catalog: () => catalog.map((c) => Object.assign({}, c)),
        getValue: (n) => values.get(n),
        subscribe(name, maxHz, cb) {
          if (!subs.has(name)) subs.set(name, new Set());
          const sub = { cb, interval: 1000 / Math.max(1, maxHz), last: -Infinity };
          subs.get(name).add(sub);
          return () => subs.get(name).delete(sub);
        },
        commit() {},
        start() {
          this.status = 'running';
          const t0 = performance.now();
          timer = setInterval(() => {
            const t = (performance.now() - t0) / 1000;
            const now = performance.now();
            for (let i = 0; i < 100; i++) {
              const v = 0.5 + 0.45 * Math.sin(2 * Math.PI * (0.5 + i / 100) * t);
              values.set(`ch${i}`, v);
              (subs.get(`ch${i}`) || []).forEach((sub) => {
                if (now - sub.last < sub.interval) return;
                sub.last = now;
                sub.cb(v);
              });
            }
          }, 1000 / 60);
        },
        stop() { this.status = 'stopped'; clearInterval(timer); },
      };
      doc = PR.parsePanelDocument({ panelVersion: 1, logical: { w: 1000, h: 700 }, skin: 'modern', provider: { kind: 'mock' }, widgets });
    } else {
      provider = new PR.MockProvider({});
      provider.set('power', true);
      doc = PR.parsePanelDocument(PR.twentyNeedlesDocument());
    }
    const host = new PR.PanelHost({ el, doc, widgets: PR.makeStdlibWidgetMap(), skins: PR.builtinSkins(), provider });
    provider.start();
    host.syncProviderStatus();
    await new Promise((r) => setTimeout(r, 500));
    let frames = 0;
    let counting = true;
    const count = () => { if (counting) { frames += 1; requestAnimationFrame(count); } };
    const start = performance.now();
    requestAnimationFrame(count);
    await new Promise((r) => setTimeout(r, runMs));
    counting = false;
    const seconds = (performance.now() - start) / 1000;
    const hostFps = host.hostFps();
    provider.stop();
    host.destroy();
    el.remove();
    return { hostFps, rafFps: frames / seconds, widgets: doc.widgets.length };
  }, { which, runMs: RUN_MS });
}

async function main() {
  const app = await launchApp();
  try {
    await app.evaluate(() => window.Vantrel.booting);
    const hundred = await measure(app, 'hundred');
    const needles = await measure(app, 'needles');
    const line = (name, r) => `${name.padEnd(24)} widgets ${String(r.widgets).padStart(3)}  hostFps ${r.hostFps.toFixed(1).padStart(5)}  animation frames/s ${r.rafFps.toFixed(1).padStart(5)}`;
    console.log('panels: frame rate in the visible window (goal >= 55 for the 100-widget face)');
    console.log(line('100 widgets, 60 Hz sets', hundred));
    console.log(line('twentyNeedlesDocument', needles));
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
