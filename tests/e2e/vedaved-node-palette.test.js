'use strict';
// The node palette in the real window over a stand-in editor, with a plug-in of category cad
// installed in the application-data plug-in folder: sections in category order, type-to-find
// with real keys and Enter, a real mouse drag onto the editor, and Rescan finding a second
// plug-in. Then the Rete editor of the library object in the real view.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp } = require('./helpers/canvas');

const GAIN = '@vedaved/nodes-stdlib/gain';
const DAQ = '@vedaved/nodes-stdlib/sim-daq';

// A plug-in package with one node type of the given category.
function writePlugin(root, pkg, node, category) {
  const dir = path.join(root, pkg);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({
    name: pkg, version: '1.0.0', vedaved: { nodes: 'nodes.js' },
  }));
  fs.writeFileSync(path.join(dir, 'nodes.js'), `module.exports = ({ z }) => [{
  id: '${pkg}/${node}',
  name: '${node}',
  version: '1.0.0',
  category: '${category}',
  description: 'Test node ${node}',
  inputs: {},
  outputs: { out: { type: 'Sample' } },
  configSchema: z.object({ width: z.number().default(10) }),
  setup() {},
}];
`);
}

// A palette beside a stand-in editor that records what it is asked to do.
function mountPalette() {
  const C = window.Vantrel;
  const host = document.createElement('div');
  host.id = 'palette-stand-in';
  host.style.cssText = 'position:fixed;left:40px;top:100px;width:640px;height:460px;display:flex;z-index:99999';
  const pal = host.appendChild(document.createElement('div'));
  pal.style.cssText = 'width:168px;height:100%';
  const editorEl = host.appendChild(document.createElement('div'));
  editorEl.className = 'cg-editor';
  editorEl.style.cssText = 'flex:1;height:100%;background:#11151c';
  document.body.appendChild(host);
  const calls = [];
  window.__pal = calls;
  const editor = {
    addNodeFromManifest: (id, pos) => { calls.push({ id, pos: pos || null }); return Promise.resolve(null); },
    getSpec: () => ({ vedavedGraphVersion: 2, nodes: [], edges: [] }),
    fitInstance: (id) => calls.push({ frame: id }),
    getViewport: () => ({ x: 0, y: 0, k: 1 }),
  };
  C.vedavedNodePalette.attach(pal, editor);
}

async function waitFor(fn, what, ms = 10000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('vedaved node palette', { timeout: 120000 }, () => {
  const session = useCanvasApp({
    seed: async (dirs) => writePlugin(path.join(dirs.appData, 'vedaved-plugins'), 'vedaved-plugin-shapes', 'shape-block', 'cad'),
  });
  const calls = () => session.app.evaluate(() => window.__pal.slice());
  const rectOf = (selector) => session.app.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, left: r.left, top: r.top };
  }, selector);

  it('shows the plug-in\'s CAD section after Channel; real keys find one row and Enter adds it', async () => {
    const { app } = session;
    const sidecar = await app.evaluate(() => window.electronAPI.sidecarPing());
    assert.equal(sidecar, true, `the sidecar is not running:\n${app.stderr()}`);
    await app.evaluate(() => window.Vantrel.vedavedPluginManifests.ready);
    await app.evaluate(mountPalette);
    const sections = await app.evaluate(() => [...document.querySelectorAll('#palette-stand-in .cg-palette-cat')].map((e) => e.textContent));
    const listed = await app.evaluate(() => window.VedavedRete.nodeManifests.map((m) => m.id));
    assert.equal(sections.indexOf('CAD'), sections.indexOf('Channel') + 1, `${sections.join()} | ${listed.join()}`);

    const field = await rectOf('#palette-stand-in .cg-palette-find');
    await app.page.mouse.click(field.x, field.y);
    await app.page.keyboard.type('sim daq');
    const rows = await app.evaluate(() => [...document.querySelectorAll('#palette-stand-in .cg-palette-type')].map((r) => r.dataset.typeId));
    assert.deepEqual(rows, [DAQ]);
    await app.page.keyboard.press('Enter');
    assert.deepEqual(await calls(), [{ id: DAQ, pos: null }]);
    await app.page.keyboard.press('Escape');
    assert.equal(await app.evaluate(() => document.querySelector('#palette-stand-in .cg-palette-find').value), '');
  });

  it('a real mouse drag of Gain onto the editor adds it at the pointer minus (80, 16)', async () => {
    const { app } = session;
    await app.evaluate(() => { window.__pal.length = 0; });
    const from = await rectOf(`#palette-stand-in .cg-palette-type[data-type-id="${GAIN}"]`);
    const editor = await rectOf('#palette-stand-in .cg-editor');
    const to = { x: Math.round(editor.left + 250), y: Math.round(editor.top + 180) };
    const m = app.page.mouse;
    await m.move(from.x, from.y);
    await m.down();
    await m.move(from.x + 30, from.y + 10, { steps: 3 });
    const label = await app.evaluate(() => {
      const el = document.querySelector('.cg-palette-drag-label');
      return el && { text: el.textContent, left: parseFloat(el.style.left), top: parseFloat(el.style.top) };
    });
    assert.equal(label.text, 'Gain');
    assert.ok(Math.abs(label.left - (from.x + 30 + 8)) < 0.01 && Math.abs(label.top - (from.y + 10 + 8)) < 0.01,
      JSON.stringify({ label, from }));
    await m.move(to.x, to.y, { steps: 8 });
    await m.up();
    await waitFor(async () => (await calls()).length > 0, 'the drop');
    const got = await calls();
    assert.equal(got.length, 1);
    assert.equal(got[0].id, GAIN);
    assert.ok(Math.abs(got[0].pos.x - (to.x - editor.left - 80)) < 0.01, JSON.stringify(got[0]));
    assert.ok(Math.abs(got[0].pos.y - (to.y - editor.top - 16)) < 0.01, JSON.stringify(got[0]));
    assert.equal(await app.evaluate(() => document.querySelector('.cg-palette-drag-label')), null);
  });

  it('Rescan finds a second plug-in and toasts the counts', async () => {
    const { app } = session;
    writePlugin(path.join(app.dirs.appData, 'vedaved-plugins'), 'vedaved-plugin-extra', 'extra-node', 'misc');
    const button = await rectOf('#palette-stand-in .cg-palette-rescan');
    await app.page.mouse.click(button.x, button.y);
    const toast = await waitFor(() => app.evaluate(() => {
      const t = [...document.querySelectorAll('#toast-stack .toast')].map((e) => e.textContent);
      return t.find((s) => s.startsWith('Plugins:'));
    }), 'the rescan toast');
    // The bundled CAD package's four nodes, the seeded one and the new one.
    assert.equal(toast, 'Plugins: 6 added, 0 removed');
    const ids = await app.evaluate(() => [...document.querySelectorAll('#palette-stand-in .cg-palette-type')].map((r) => r.dataset.typeId));
    assert.ok(ids.includes('vedaved-plugin-extra/extra-node'));
    assert.ok(ids.includes('vedaved-plugin-shapes/shape-block'));
    assert.ok(ids.includes('vedaved-plugin-cad/cad-rect'));
  });

  it('a NodeEditor with an AreaPlugin from the library object adds, translates and zooms nodes', async () => {
    const { app } = session;
    const result = await app.evaluate(async () => {
      const { NodeEditor, AreaPlugin, ClassicPreset } = window.VedavedRete;
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:300px';
      document.body.appendChild(host);
      const editor = new NodeEditor();
      const area = new AreaPlugin(host);
      editor.use(area);
      const socket = new ClassicPreset.Socket('Sample');
      const a = new ClassicPreset.Node('Gain');
      a.addOutput('out', new ClassicPreset.Output(socket));
      const b = new ClassicPreset.Node('Logger');
      b.addInput('in', new ClassicPreset.Input(socket));
      await editor.addNode(a);
      await editor.addNode(b);
      await editor.addConnection(new ClassicPreset.Connection(a, 'out', b, 'in'));
      await area.translate(b.id, { x: 240, y: 60 });
      await area.area.zoom(1.5, 0, 0);
      const out = {
        nodes: editor.getNodes().length,
        connections: editor.getConnections().length,
        position: { ...area.nodeViews.get(b.id).position },
        k: area.area.transform.k,
        transform: area.area.content.holder.style.transform,
      };
      area.destroy();
      host.remove();
      return out;
    });
    assert.equal(result.nodes, 2);
    assert.equal(result.connections, 1);
    assert.deepEqual(result.position, { x: 240, y: 60 });
    assert.equal(result.k, 1.5);
    assert.match(result.transform, /scale\(1\.5\)/);
  });
});
