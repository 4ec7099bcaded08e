'use strict';
// A Vedaved graph run in the real window over the real sidecar: a stand-in editor attached
// to the runtime bridge; a real click on Run shows "running vg-...", values of the graph
// arrive, a real click on Stop ends in "idle (user)".

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp } = require('./helpers/canvas');

async function waitFor(fn, what, ms = 15000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Builds the item's controls and a stand-in editor that returns a fixed graph.
function mountStandIn() {
  const C = window.Vantrel;
  const box = document.createElement('div');
  box.id = 'vedaved-stand-in';
  box.style.cssText = 'position:fixed;left:40px;top:120px;z-index:99999;background:#222;color:#eee;padding:8px;width:360px';
  box.innerHTML = '<button id="vg-run">Run</button> <button id="vg-stop">Stop</button> '
    + '<span id="vg-status"></span><button id="vg-clear">Clear</button><div id="vg-log" style="height:120px;overflow:auto"></div>';
  document.body.appendChild(box);
  const spec = {
    vedavedGraphVersion: 2,
    nodes: [
      { id: 'sim-daq-1', type: '@vedaved/nodes-stdlib/sim-daq', config: { rateHz: 20 } },
      { id: 'vantrel-field-out-1', type: '@vedaved/nodes-stdlib/vantrel-field-out', config: { name: 'Result' } },
    ],
    edges: [{ from: { node: 'sim-daq-1', port: 'out' }, to: { node: 'vantrel-field-out-1', port: 'sample' } }],
  };
  const seen = { values: [], statuses: [] };
  window.__vg = seen;
  const editor = {
    getSpec: () => spec,
    resetAllStatus() {},
    setTunableSink() {},
    pushData() {},
    highlightStatus: (id, s) => seen.statuses.push([id, s.text]),
    highlightError() {},
    flashConfigEvent() {},
  };
  const $ = (id) => document.getElementById(id);
  C.vedavedRuntimeBridge.attach(editor, {
    runBtn: $('vg-run'), stopBtn: $('vg-stop'), statusEl: $('vg-status'), logListEl: $('vg-log'),
    logClearEl: $('vg-clear'), onBridgeValue: (channel, value) => seen.values.push([channel, value]),
  });
}

describe('vedaved runs', { timeout: 90000 }, () => {
  const session = useCanvasApp();

  const status = () => session.app.evaluate(() => document.getElementById('vg-status').textContent);
  const click = async (id) => {
    const { app } = session;
    const r = await app.evaluate((elId) => {
      const b = document.getElementById(elId).getBoundingClientRect();
      return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
    }, id);
    await app.page.mouse.click(r.x, r.y);
  };

  it('Run shows the graph id and values arrive; Stop ends in idle (user)', async () => {
    const { app } = session;
    await app.evaluate(mountStandIn);
    assert.equal(await status(), 'idle');
    await click('vg-run');
    const running = await waitFor(async () => {
      const s = await status();
      return /^running vg-[0-9a-f]{8}$/.test(s) ? s : null;
    }, 'running');
    assert.match(running, /^running vg-/);
    const seen = await waitFor(async () => {
      const v = await app.evaluate(() => JSON.parse(JSON.stringify(window.__vg)));
      return v.values.length >= 5 ? v : null;
    }, 'values');
    assert.ok(seen.values.every(([channel, value]) => channel === 'Result' && typeof value === 'number'));
    assert.ok(seen.statuses.some(([id, text]) => id === 'sim-daq-1' && text === 'sine @ 20Hz'));
    const rows = await app.evaluate(() => Array.from(document.querySelectorAll('#vg-log .cg-log-body')).map((e) => e.textContent));
    assert.ok(rows.some((r) => /^\[started\] graph=vg-[0-9a-f]{8} nodes=2$/.test(r)), rows.join('\n'));
    await click('vg-stop');
    await waitFor(async () => (await status()) === 'idle (user)', 'idle (user)');
    const count = await app.evaluate(() => window.__vg.values.length);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await app.evaluate(() => window.__vg.values.length), count, 'no values after stop');
    assert.equal(await app.evaluate(() => document.getElementById('vg-run').disabled), false);
  });
});
