'use strict';
// The Float command: the context entry, bitmap floats with their Live refresh (paced, one
// capture at a time), closing a float when its item is deleted, and the host's float events.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage } = require('../page-fixtures.js');

function fakeHost() {
  const host = { created: [], updates: [], closed: [], listeners: {} };
  const on = (name) => (cb) => { host.listeners[name] = cb; return () => {}; };
  host.api = {
    createFloatWindow: async (url, meta) => { host.created.push({ url, meta }); return `float-${host.created.length}`; },
    updateFloatWindow: async (id, url, meta) => { host.updates.push({ id, url, meta, at: Date.now() }); },
    closeFloatWindow: async (id) => { host.closed.push(id); },
    floatCadPushScene: async () => 1,
    floatCadGetScene: async () => null,
    closeAllFloats: async () => {},
    onFloatCadScene: () => () => {},
    onFloatCadSim: () => () => {},
    onFloatWindowClosed: on('closed'),
    onFloatLiveChanged: on('live'),
    onFloatNavigateToPage: on('navigate'),
  };
  return host;
}

const sleep = (window, ms) => new Promise((r) => window.setTimeout(r, ms));

test('Float pins one unfloated item as a live-refreshed picture; deleting the item closes it', () => {
  const host = fakeHost();
  return withPage(async (app) => {
    const { C, window } = app;
    let shots = 0;
    C.itemRaster = { capture: async (item, options) => { shots += 1; assert.equal(options.cleanRender, 'cad-sheet'); return { dataUrl: `data:image/png;base64,${shots}`, width: 50, height: 40 }; } };
    const box = C.createSelectableWrapper(10, 10, 50, 40);
    C.dom.fileLayer.appendChild(box);
    const item = C.registerSelectable(box, 'test-thing', {});
    const other = C.registerSelectable((() => { const el = C.createSelectableWrapper(100, 10, 50, 40); C.dom.fileLayer.appendChild(el); return el; })(), 'test-thing', {});
    C.state.selectedItems.add(item);
    C.state.selectedItems.add(other);
    // The menu bar's Float follows the context entry: exactly one item, not floated yet.
    const offered = () => ({ context: C.buildContextMenu({ target: box }).some((e) => e.label === 'Float'), bar: C.actionEnabled('floatSelection') });
    assert.deepEqual(offered(), { context: false, bar: false });
    assert.equal(await C.floatSelectedItem(), null);
    C.state.selectedItems.delete(other);
    assert.deepEqual(offered(), { context: true, bar: true });

    const label = await C.floatSelectedItem();
    assert.equal(label, 'float-1');
    assert.deepEqual(JSON.parse(JSON.stringify(host.created[0].meta)), { width: 50, height: 40, page: 1, live: true });
    assert.equal(C.state.selectedItems.size, 0);
    assert.deepEqual(offered(), { context: false, bar: false }, 'nothing selected');
    C.state.selectedItems.add(item);
    assert.deepEqual(offered(), { context: false, bar: false }, 'floated already');

    // Changes come back as pictures, at most every 400 ms.
    for (let i = 0; i < 6; i += 1) {
      box.appendChild(window.document.createElement('span'));
      await sleep(window, 100);
    }
    await sleep(window, 500);
    assert.ok(host.updates.length >= 1, 'the change is shown');
    for (let i = 1; i < host.updates.length; i += 1) assert.ok(host.updates[i].at - host.updates[i - 1].at >= 390);
    // Live off stops it.
    host.listeners.live({ id: label, live: false });
    const before = host.updates.length;
    box.appendChild(window.document.createElement('span'));
    await sleep(window, 500);
    assert.equal(host.updates.length, before);

    C.removeItemFromScene(item);
    for (let i = 0; i < 40 && !host.closed.length; i += 1) await sleep(window, 50);
    assert.deepEqual(host.closed, [label]);
    host.listeners.closed(label);
    assert.equal(C.floatWindows.records.size, 0);
  }, { api: host.api });
});
