'use strict';
// The circuit engine in the real window: the module worker imports the vendored ngspice
// module, which instantiates its embedded WebAssembly; a divider runs, two runs started
// together both resolve with their own results, and a broken netlist reports error lines.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp } = require('./helpers/canvas');

const DIVIDER = (r2) => `* divider\nV1 top 0 DC 5\nR1 top mid 10k\nR2 mid 0 ${r2}\n.op\n.end\n`;

describe('the circuit engine in its worker', { timeout: 180000 }, () => {
  const s = useCanvasApp();

  it('loads through the module worker and runs a divider', async () => {
    const out = await s.app.evaluate(async (netlist) => {
      const engine = await window.Vantrel.eecircuit.load();
      engine.setNetList(netlist);
      const r = await engine.runSim();
      const mid = r.data.find((d) => d.name === 'v(mid)');
      return { mid: mid && mid.values[0], errors: engine.getError(), loaded: window.Vantrel.eecircuit.loaded(),
        banner: engine.getInitInfo().length };
    }, DIVIDER('10k'));
    assert.equal(out.loaded, true);
    assert.ok(Math.abs(out.mid - 2.5) < 1e-9, JSON.stringify(out));
    assert.deepEqual(out.errors, []);
  });

  it('runs two netlists started together, each with its own result', async () => {
    const out = await s.app.evaluate(async ([a, b]) => {
      const [e1, e2] = await Promise.all([window.Vantrel.eecircuit.load(), window.Vantrel.eecircuit.load()]);
      e1.setNetList(a);
      e2.setNetList(b);
      const [r1, r2] = await Promise.all([e1.runSim(), e2.runSim()]);
      const mid = (r) => r.data.find((d) => d.name === 'v(mid)').values[0];
      return [mid(r1), mid(r2)];
    }, [DIVIDER('10k'), DIVIDER('30k')]);
    assert.ok(Math.abs(out[0] - 2.5) < 1e-9 && Math.abs(out[1] - 3.75) < 1e-9, JSON.stringify(out));
  });

  it('answers a syntax error with error lines', async () => {
    const errors = await s.app.evaluate(async (netlist) => {
      const engine = await window.Vantrel.eecircuit.load();
      engine.setNetList(netlist);
      await engine.runSim();
      return engine.getError();
    }, DIVIDER('bogus'));
    assert.ok(errors.length > 0);
  });
});
