'use strict';
// The very first start in the real window, on a home without pages: page 1 is the Connected
// Bench (a spreadsheet, a Vedaved graph and a card stack with five wires), its graph runs,
// and neither a saying nor a note covers it; the page is saved with its graph.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { waitFor: waitUntil } = require('./helpers/app');
const { useCanvasApp } = require('./helpers/canvas');

const waitFor = (fn, what, ms = 20000) => waitUntil(fn, ms, what);

describe('the first start', { timeout: 120000 }, () => {
  const s = useCanvasApp({ firstRun: true });

  it('builds the Connected Bench onto page 1 and runs its graph, with no saying and no note', async () => {
    const { app } = s;
    const state = await app.evaluate(() => {
      const C = window.Vantrel;
      return {
        page: C.state.currentPageNumber,
        total: C.state.totalPages,
        types: C.state.selectableItems.map((it) => it.type).sort(),
        wires: C.serializeConnections().map((w) => w.name),
      };
    });
    assert.deepEqual([state.page, state.total], [1, 1]);
    assert.deepEqual(state.types, ['spreadsheet', 'text', 'vantrelcard', 'vedaved-graph']);
    assert.deepEqual(state.wires, ['Gain', 'Wave', 'Sine', 'Note', 'Mix']);
    await waitFor(() => app.evaluate(() => {
      const g = window.Vantrel.state.selectableItems.find((it) => it.type === 'vedaved-graph');
      return Boolean(g && g.isRunning());
    }), 'the graph running');
    const shown = await app.evaluate(() => ({
      saying: document.getElementById('welcome-saying-overlay').classList.contains('welcome-saying-visible'),
      notes: document.querySelectorAll('.teaching-note').length,
    }));
    assert.deepEqual(shown, { saying: false, notes: 0 });
    const page = JSON.parse(fs.readFileSync(path.join(app.dirs.dataFolder, 'page_1', 'page.json'), 'utf8'));
    assert.equal(page.items.length, 4);
    assert.ok(JSON.stringify(page).includes('@vedaved/nodes-stdlib/sim-daq'));
  });
});
