'use strict';
// e2e: alone (drags files in from another window with the real pointer)
// The ComfyUI workflow box in the real window against a fake ComfyUI server on 127.0.0.1: an
// API workflow dragged in from another program becomes a box, a page image is bound with the
// real mouse, Queue passes through "Queued" and "Running" and places both outputs beside the
// box; Graph shows the server's page, a seed changed there is stored when the user returns to
// the form, and one Ctrl+Z brings the old workflow back.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { waitFor, sleep } = require('./helpers/app');
const { useCanvasApp, chord, clickOn, boxOf, centreOf } = require('./helpers/canvas');
const { dragFiles } = require('./helpers/drag-files');
const { paintPng } = require('./helpers/pictures');

const API = {
  3: { class_type: 'KSampler', inputs: { seed: 5, steps: 20, cfg: 7, positive: ['6', 0] } },
  6: { class_type: 'CLIPTextEncode', inputs: { text: 'a cat' } },
  10: { class_type: 'LoadImage', inputs: { image: 'in.png' } },
  9: { class_type: 'SaveImage', inputs: { images: ['3', 0] } },
};
const OUT_A = paintPng(64, 48, () => [200, 40, 40]);
const OUT_B = paintPng(48, 48, () => [40, 40, 200]);

// The server's page: ComfyUI's app object with a graph whose seed the test changes.
const PAGE = `<!doctype html><title>ComfyUI</title><body>fake comfy<script>
window.seed = 5;
window.app = { graph: { serialize() { return { last_node_id: 2, links: [[1, 1, 0, 2, 0, 'CONDITIONING']], nodes: [
  { id: 1, type: 'CLIPTextEncode', widgets_values: ['a cat'], inputs: [] },
  { id: 2, type: 'KSampler', widgets_values: [window.seed, 'fixed', 20, 7], inputs: [{ name: 'positive', link: 1 }] }] }; } } };
</script></body>`;

function fakeComfy() {
  const s = { seen: [], polls: 0, uploads: [] };
  const json = (res, v) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(v)); };
  const done = () => ({ p1: { prompt: [1, 'p1', API, {}], status: { completed: true, status_str: 'success' },
    outputs: { 9: { images: [{ filename: 'a.png', subfolder: '', type: 'output' }, { filename: 'b.png', subfolder: '', type: 'temp' }] } } } });
  s.server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      const body = Buffer.concat(chunks);
      s.seen.push({ path: url.pathname, method: req.method, type: req.headers['content-type'] || '', body });
      if (url.pathname === '/') {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end(PAGE);
      } else if (url.pathname === '/system_stats') json(res, { system: {} });
      else if (url.pathname === '/upload/image') {
        s.uploads.push(body);
        json(res, { name: 'vantrel-10.png', subfolder: '', type: 'input' });
      } else if (url.pathname === '/prompt') json(res, { prompt_id: 'p1', number: 1, node_errors: {} });
      else if (url.pathname === '/queue') {
        json(res, { queue_pending: s.polls <= 2 ? [[1, 'p1']] : [], queue_running: s.polls > 2 && s.polls <= 4 ? [[1, 'p1']] : [] });
      } else if (url.pathname === '/history/p1') {
        s.polls += 1;
        json(res, s.polls > 4 ? done() : {});
      } else if (url.pathname === '/history') json(res, s.polls > 4 ? done() : {});
      else if (url.pathname === '/view') {
        res.writeHead(200, { 'Content-Type': 'image/png' });
        res.end(url.searchParams.get('filename') === 'a.png' ? OUT_A : OUT_B);
      } else if (url.pathname === '/interrupt') json(res, {});
      else {
        res.writeHead(404);
        res.end();
      }
    });
  });
  return s;
}

function xdotool(...args) {
  return (spawnSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 5000 }).stdout || '').trim();
}

const boxState = (app) => app.evaluate(() => {
  const it = window.Vantrel.state.selectableItems.find((i) => i.type === 'comfy-workflow');
  return it ? { id: it.id, x: it.x, y: it.y, w: it.w, h: it.h, workflow: it.workflow, lastRun: it.lastRun, view: it.view, images: it.slots.images } : null;
});

describe('ComfyUI workflow box', { timeout: 240000 }, () => {
  const comfy = fakeComfy();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-comfy-'));
  let base;
  before(async () => {
    await new Promise((r) => comfy.server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${comfy.server.address().port}`;
  });
  after(() => {
    fs.rmSync(dir, { recursive: true, force: true });
    return new Promise((r) => comfy.server.close(r));
  });
  const s = useCanvasApp();

  it('takes a dropped workflow, binds a page image and places both outputs of a run', async () => {
    const { app } = s;
    await app.evaluate((endpoint) => window.Vantrel.areas.ensure('llm').then(() => window.Vantrel.setComfyEndpoint(endpoint)), base);
    const picture = `data:image/png;base64,${paintPng(40, 40, () => [20, 160, 20]).toString('base64')}`;
    await app.evaluate((src) => { window.Vantrel.createPastedImage(src, 40, 40, 40, 40, 80, 80).name = 'leaf.png'; }, picture);

    const file = path.join(dir, 'cat workflow.json');
    fs.writeFileSync(file, JSON.stringify(API));
    const win = xdotool('search', '--onlyvisible', '--name', '^Vantrel$').split('\n')[0];
    const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
    await dragFiles([file], { x: 1790, y: 990 }, { x: Number(g.X) + 500, y: Number(g.Y) + 200 });
    const box = await waitFor(boxState.bind(null, app), 20000, 'a workflow box');
    assert.deepEqual(box.workflow, API);
    assert.deepEqual([box.w, box.h], [420, 480]);

    // Select the picture, then use it for the image slot.
    const imageId = await app.evaluate(() => window.Vantrel.state.selectableItems.find((i) => i.type === 'image').id);
    const img = await centreOf(app, imageId);
    await app.page.mouse.click(img.x, img.y);
    const grip = await boxOf(app, '.comfy-grip');
    await app.page.mouse.click(grip.x, grip.y);
    await sleep(400);
    await app.page.mouse.click(grip.x, grip.y);
    await sleep(400);
    await clickOn(app, '.comfy-use', 'Use selected image');
    await waitFor(() => app.evaluate(() => document.querySelector('.comfy-image-file').textContent === 'Page: leaf.png'), 5000, 'the bound image');

    await app.evaluate(() => {
      window.__comfyStatuses = [];
      const node = document.querySelector('.comfy-status');
      new MutationObserver(() => window.__comfyStatuses.push(node.textContent)).observe(node, { childList: true, characterData: true, subtree: true });
    });
    await clickOn(app, '.comfy-queue', 'Queue');
    const done = await waitFor(async () => {
      const b = await boxState(app);
      return b && b.lastRun ? b : null;
    }, 30000, 'the run to end');
    assert.equal(done.lastRun, 'Placed 2 images');
    const statuses = await app.evaluate(() => window.__comfyStatuses);
    assert.ok(statuses.includes('Queued') && statuses.includes('Running'), statuses.join('|'));
    const placed = await app.evaluate(() => window.Vantrel.state.selectableItems.filter((i) => i.type === 'image').slice(1)
      .map((i) => ({ x: i.x, y: i.y, w: i.w, h: i.h, naturalW: i.naturalW })));
    assert.equal(placed.length, 2);
    assert.ok(placed[0].x >= done.x + done.w && placed[1].x >= placed[0].x + placed[0].w, JSON.stringify(placed));
    assert.deepEqual(placed.map((p) => p.naturalW), [64, 48]);
    assert.equal(comfy.uploads.length, 1);
    assert.ok(comfy.uploads[0].includes(Buffer.from('filename="vantrel-10.png"')));
    const sent = JSON.parse(comfy.seen.find((r) => r.path === '/prompt').body.toString());
    assert.equal(sent.prompt[10].inputs.image, 'vantrel-10.png');
  });

  it('Graph shows the server page; a seed changed there is stored on leaving, and one Ctrl+Z restores the old workflow', async () => {
    const { app } = s;
    await clickOn(app, '.comfy-graph', 'Graph');
    const target = await app.browser.waitForTarget((t) => t.url() === `${base}/`, { timeout: 15000 });
    const page = await target.page();
    await waitFor(() => page.evaluate(() => document.readyState === 'complete' && Boolean(window.app)).catch(() => false), 10000, 'the ComfyUI page');
    assert.equal((await boxState(app)).view, 'graph');
    // The page's graph (seed 5) is adopted at once; then the user changes the seed there.
    await waitFor(async () => (await boxState(app)).workflow.nodes, 10000, 'the page graph adopted');
    await page.evaluate(() => { window.seed = 4242; });
    await sleep(2500);
    await clickOn(app, '.comfy-graph', 'Graph');
    const after = await waitFor(async () => {
      const b = await boxState(app);
      return b.view === 'slots' && b.workflow.nodes && b.workflow.nodes[1].widgets_values[0] === 4242 ? b : null;
    }, 10000, 'the new graph stored');
    assert.equal(after.workflow.nodes.length, 2);

    await app.evaluate(() => window.Vantrel.whenHistoryIdle());
    await clickOn(app, '.comfy-grip');
    await chord(app, 'z');
    await app.evaluate(() => window.Vantrel.whenHistoryIdle());
    const undone = await waitFor(async () => {
      const b = await boxState(app);
      return b.workflow && !b.workflow.nodes ? b : null;
    }, 5000, 'the old workflow back');
    assert.deepEqual(undone.workflow, API);
  });
});
