'use strict';
// The ComfyUI client on a real page with the relay faked: recognising the two workflow forms
// (never a graph or panel document), slots and edits on a copy, the editor-to-executable
// conversion, upload bodies and names, prompt status, and whole runs against a fake server.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');

const API = {
  3: { class_type: 'KSampler', inputs: { seed: 5, steps: 20, cfg: 7, model: ['4', 0], positive: ['6', 0], negative: ['7', 0], latent_image: ['10', 0] } },
  4: { class_type: 'CheckpointLoaderSimple', inputs: { ckpt_name: 'sd.safetensors' } },
  6: { class_type: 'CLIPTextEncode', inputs: { text: 'a cat', clip: ['4', 1] }, _meta: { title: 'Positive' } },
  7: { class_type: 'CLIPTextEncode', inputs: { text: 'blurry', clip: ['4', 1] } },
  9: { class_type: 'SaveImage', inputs: { images: ['8', 0] } },
  10: { class_type: 'LoadImage', inputs: { image: 'in.png' } },
};

// An editor graph: a prompt fed through two Reroutes, a sampler with its seed control, a
// LoadImage with its upload widget, a note, a muted node and a Reroute cycle.
const UI = {
  last_node_id: 12,
  nodes: [
    { id: 1, type: 'CheckpointLoaderSimple', widgets_values: ['sd.safetensors'], inputs: [] },
    { id: 2, type: 'CLIPTextEncode', title: 'Pos', widgets_values: ['a dog'], inputs: [{ name: 'clip', type: 'CLIP', link: 1 }] },
    { id: 3, type: 'KSampler', widgets_values: [42, 'randomize', 25, 6.5, 'euler', 'normal', 1],
      inputs: [{ name: 'model', type: 'MODEL', link: 2 }, { name: 'positive', link: 5 }] },
    { id: 4, type: 'Reroute', inputs: [{ name: '', link: 3 }] },
    { id: 5, type: 'Reroute', inputs: [{ name: '', link: 4 }] },
    { id: 6, type: 'LoadImage', widgets_values: ['pic.png', 'image'], inputs: [] },
    { id: 7, type: 'Note', widgets_values: ['hello'] },
    { id: 8, type: 'CLIPTextEncode', mode: 2, widgets_values: ['muted'], inputs: [] },
    { id: 9, type: 'Reroute', inputs: [{ name: '', link: 7 }] },
    { id: 10, type: 'Reroute', inputs: [{ name: '', link: 6 }] },
    { id: 11, type: 'VAEDecode', inputs: [{ name: 'samples', link: 8 }, { name: 'vae', link: 9 }] },
  ],
  links: [[1, 1, 1, 2, 0, 'CLIP'], [2, 1, 0, 3, 0, 'MODEL'], [3, 2, 0, 4, 0, '*'], [4, 4, 0, 5, 0, '*'],
    [5, 5, 0, 3, 1, 'CONDITIONING'], [6, 9, 0, 10, 0, '*'], [7, 10, 0, 9, 0, '*'], [8, 9, 0, 11, 0, 'LATENT'],
    { id: 9, origin_id: 99, origin_slot: 0 }],
};
const INFO = {
  CheckpointLoaderSimple: { input: { required: { ckpt_name: [['sd.safetensors']] } } },
  CLIPTextEncode: { input: { required: { text: ['STRING', { multiline: true }], clip: ['CLIP'] } } },
  KSampler: {
    input: { required: { model: ['MODEL'], seed: ['INT', { control_after_generate: true }], steps: ['INT'], cfg: ['FLOAT'],
      sampler_name: [['euler']], scheduler: [['normal']], positive: ['CONDITIONING'], denoise: ['FLOAT'] } },
    input_order: { required: ['model', 'seed', 'steps', 'cfg', 'sampler_name', 'scheduler', 'positive', 'denoise'] },
  },
  LoadImage: { input: { required: { image: [['pic.png'], { image_upload: true }], upload: ['IMAGEUPLOAD'] } } },
  VAEDecode: { input: { required: { samples: ['LATENT'], vae: ['VAE'] } } },
};

test('sniffing: both forms are workflows; graph and panel documents, node lists and empties are not', async () => {
  await withPage(async ({ C }) => {
    const { sniffComfy } = C.comfy;
    const cases = [
      [API, 'api'], [UI, 'ui'], [{}, ''], [null, ''], [[], ''],
      [Object.assign({ vedavedGraphVersion: 1 }, { 1: { class_type: 'X', inputs: {} } }), ''],
      [{ panelVersion: 2, nodes: UI.nodes, links: [] }, ''],
      [{ vedavedGraphVersion: 1, nodes: UI.nodes, last_node_id: 3 }, ''],
      [{ 1: { class_type: 'X', inputs: {} }, nodes: [] }, ''],
      [{ 1: { class_type: '', inputs: {} } }, ''],
      [{ nodes: [{ type: 'X', id: '1' }], links: [] }, ''],
      [{ nodes: [{ type: 'X', id: 1 }] }, ''],
    ];
    cases.forEach(([doc, want], i) => assert.equal(sniffComfy(doc), want, `case ${i}`));
    assert.equal(C.comfy.normalizeEndpoint('  Localhost:8188// '), 'http://Localhost:8188');
    assert.equal(C.comfy.normalizeEndpoint('HTTPS://x'), 'HTTPS://x');
    assert.equal(C.comfy.normalizeEndpoint(''), 'http://127.0.0.1:8188');
  });
});

test('slots of an executable workflow, and edits applied to a copy only', async () => {
  await withPage(async ({ C }) => {
    const stored = JSON.parse(JSON.stringify(API));
    const s = plain(C.comfy.extractSlots(stored));
    assert.deepEqual(s.prompts.map((p) => [p.key, p.title, p.text]), [['6:text', 'Positive', 'a cat'], ['7:text', 'CLIPTextEncode', 'blurry']]);
    assert.deepEqual(s.sampler, { nodeId: '3', seed: 5, steps: 20, cfg: 7 });
    assert.deepEqual(s.images, [{ nodeId: '10', title: 'LoadImage', filename: 'in.png' }]);
    const out = C.comfy.applySlots(stored, {
      prompts: { '6:text': 'a fox', '4:ckpt_name': 'nope' },
      sampler: { nodeId: '3', seed: '77', steps: 'x', cfg: 3.5 },
      images: { 10: 'up/vantrel-10.png', 99: 'ghost.png' },
    });
    assert.equal(out[6].inputs.text, 'a fox');
    assert.deepEqual([out[3].inputs.seed, out[3].inputs.steps, out[3].inputs.cfg], [77, 20, 3.5]);
    assert.equal(out[10].inputs.image, 'up/vantrel-10.png');
    assert.equal(out[99], undefined);
    assert.deepEqual(stored, API, 'the stored workflow is untouched');

    const ui = plain(C.comfy.extractSlots(UI));
    assert.deepEqual(ui.sampler, { nodeId: '3', seed: 42, steps: 25, cfg: 6.5 });
    assert.deepEqual(ui.prompts.map((p) => p.key), ['2:text'], 'the muted prompt is no slot');
  });
});

test('editor form converts: links, Reroutes followed, seed control and upload widget skipped, notes and muted left out', async () => {
  await withPage(async ({ C }) => {
    const { prompt, missing } = plain(C.comfy.uiToApi(UI, INFO));
    assert.deepEqual(missing, []);
    assert.deepEqual(Object.keys(prompt).sort(), ['1', '11', '2', '3', '6']);
    assert.deepEqual(prompt[3].inputs, { model: ['1', 0], positive: ['2', 0], seed: 42, steps: 25, cfg: 6.5, sampler_name: 'euler', scheduler: 'normal', denoise: 1 });
    assert.deepEqual(prompt[2], { class_type: 'CLIPTextEncode', inputs: { clip: ['1', 1], text: 'a dog' }, _meta: { title: 'Pos' } });
    assert.deepEqual(prompt[6].inputs, { image: 'pic.png' });
    assert.deepEqual(prompt[11].inputs, {}, 'a Reroute cycle and a dangling link drop their inputs');

    const lacking = Object.assign({}, INFO);
    delete lacking.VAEDecode;
    delete lacking.LoadImage;
    assert.deepEqual(plain(C.comfy.uiToApi(UI, lacking).missing), ['LoadImage']);
  });
});

test('upload bodies and names: JPEG as .jpg, names cleaned and the extension forced', async () => {
  await withPage(async ({ C, window }) => {
    const up = C.comfy.dataUrlToUpload('data:image/jpeg;base64,/9j/AA==', 'a/b\\photo.png');
    assert.equal(up.filename, 'a_b_photo.jpg');
    assert.equal(up.mime, 'image/jpeg');
    assert.deepEqual(Array.from(up.bytes), [0xff, 0xd8, 0xff, 0]);
    assert.equal(C.comfy.dataUrlToUpload('data:image/webp;base64,AA==').filename, 'vantrel.webp');
    assert.equal(C.comfy.dataUrlToUpload('data:image/png,abc'), null);
    const mp = C.comfy.buildMultipart({ filename: 'x"\r\ny.png', bytes: new window.Uint8Array([1, 2]) });
    const text = Buffer.from(mp.body).toString('latin1');
    assert.match(mp.boundary, /^----VantrelComfy[0-9a-f]+$/);
    assert.equal(mp.contentType, `multipart/form-data; boundary=${mp.boundary}`);
    assert.equal(text, `--${mp.boundary}\r\nContent-Disposition: form-data; name="image"; filename="xy.png"\r\nContent-Type: image/png\r\n\r\n\x01\x02`
      + `\r\n--${mp.boundary}\r\nContent-Disposition: form-data; name="overwrite"\r\n\r\ntrue\r\n--${mp.boundary}--\r\n`);
  });
});

test('prompt status: errors, success, temporary outputs, queue rows of both shapes', async () => {
  await withPage(async ({ C }) => {
    const st = (h, q, id) => plain(C.comfy.promptStatus(h, q, id));
    const err = { p1: { status: { status_str: 'error', messages: [['execution_start', {}], ['execution_error', { exception_message: 'OOM' }]] }, outputs: {} } };
    assert.equal(st(err, null, 'p1').error, 'OOM');
    const temp = { p1: { status: { completed: true }, outputs: { 9: { images: [{ filename: 'a.png', type: 'temp' }, { filename: 'b.png', subfolder: 's' }, { filename: 'c.png', type: 'input' }] } } } };
    const done = st(temp, null, 'p1');
    assert.equal(done.state, 'success');
    assert.deepEqual(done.images, [{ nodeId: '9', filename: 'a.png', subfolder: '', type: 'temp' }, { nodeId: '9', filename: 'b.png', subfolder: 's', type: 'output' }]);
    assert.equal(st({}, { queue_running: [[0, 'p1']] }, 'p1').state, 'running');
    assert.equal(st({}, { queue_pending: [{ prompt_id: 'p1' }] }, 'p1').state, 'queued');
    assert.equal(st({}, {}, 'p1').state, 'missing');
    assert.equal(C.comfy.workflowFromHistoryEntry({ prompt: [1, 'p', API, { extra_pnginfo: { workflow: UI } }] }).nodes.length, UI.nodes.length);
    assert.deepEqual(plain(C.comfy.workflowFromHistoryEntry({ prompt: [1, 'p', API, {}] })), API);
  });
});

// A fake ComfyUI over the relay's shape. `history` answers per poll.
function fakeServer(opts = {}) {
  const s = { calls: [], polls: 0 };
  s.request = async (o) => {
    s.calls.push(o);
    const url = new URL(o.url);
    const ok = (json) => ({ success: true, status: 200, body: JSON.stringify(json) });
    if (opts.down) return { success: false, error: 'Connection refused', networkError: true };
    if (url.pathname === '/system_stats') return ok({});
    if (url.pathname === '/object_info') return ok(opts.info || INFO);
    if (url.pathname === '/upload/image') return ok({ name: 'vantrel-10.png', subfolder: 'up' });
    if (url.pathname === '/prompt') return opts.prompt ? opts.prompt(o) : ok({ prompt_id: 'p1', number: 1, node_errors: {} });
    if (url.pathname === '/queue') return ok({ queue_running: s.polls < 2 ? [[0, 'p1']] : [], queue_pending: [] });
    if (url.pathname === '/history/p1') {
      s.polls += 1;
      if (s.polls < 2) return ok({});
      return ok({ p1: { status: { completed: true }, outputs: { 9: { images: [{ filename: 'o 1.png', subfolder: '', type: 'temp' }] } } } });
    }
    if (url.pathname === '/view') return { success: true, status: 200, body: 'iVBORw0KGgo=' };
    if (url.pathname === '/interrupt') return ok({});
    return { success: true, status: 404, body: '{"error":{"message":"no route"}}' };
  };
  return s;
}

test('runWorkflow: uploads, queues with the edits, follows the prompt and fetches temporary outputs', async () => {
  await withPage(async ({ C }) => {
    const srv = fakeServer();
    const statuses = [];
    let pid = '';
    const r = await C.comfy.runWorkflow({
      endpoint: '127.0.0.1:8188', workflow: API, request: srv.request, pollGapMs: 0,
      prompts: { '6:text': 'a fox' }, sampler: { nodeId: '3', seed: 9 },
      uploads: [{ nodeId: '10', filename: 'vantrel-10.png', mime: 'image/png', bytes: new Uint8Array([1]) }],
      onStatus: (x) => statuses.push(x), onPromptId: (x) => { pid = x; },
    });
    assert.equal(r.ok, true, r.error);
    assert.deepEqual(plain(r.images), [{ dataUrl: 'data:image/png;base64,iVBORw0KGgo=', filename: 'o 1.png' }]);
    assert.equal(pid, 'p1');
    assert.deepEqual([...new Set(statuses)], ['live', 'uploading', 'queued', 'running', 'viewing']);
    const post = srv.calls.find((c) => c.url.endsWith('/prompt'));
    const sent = JSON.parse(post.body);
    assert.match(sent.client_id, /^vantrel-[0-9a-z]{8}$/);
    assert.equal(sent.prompt[6].inputs.text, 'a fox');
    assert.equal(sent.prompt[3].inputs.seed, 9);
    assert.equal(sent.prompt[10].inputs.image, 'up/vantrel-10.png');
    const up = srv.calls.find((c) => c.url.endsWith('/upload/image'));
    assert.equal(up.bodyEncoding, 'base64');
    assert.equal(up.timeout, 30000);
    const view = srv.calls.find((c) => c.url.includes('/view?'));
    assert.equal(view.responseType, 'binary');
    assert.match(view.url, /filename=o%201\.png&subfolder=&type=temp$/);
  });
});

test('runWorkflow failures: down server, undescribed node type, node errors, a stop after queueing', async () => {
  await withPage(async ({ C }) => {
    const run = (srv, extra) => C.comfy.runWorkflow(Object.assign({ endpoint: 'http://h:1', workflow: API, request: srv.request, pollGapMs: 0 }, extra));
    assert.equal((await run(fakeServer({ down: true }))).error, 'ComfyUI is not running at http://h:1');
    const noVae = Object.assign({}, INFO);
    delete noVae.LoadImage;
    assert.equal((await run(fakeServer({ info: noVae }), { workflow: UI })).error,
      'ComfyUI did not describe LoadImage. Save (API Format) and drop that file.');
    const rejected = fakeServer({ prompt: () => ({ success: true, status: 200, body: '{"prompt_id":"p1","node_errors":{"6":{"errors":[{"message":"bad clip"}]}}}' }) });
    assert.equal((await run(rejected)).error, 'bad clip');
    const noId = fakeServer({ prompt: () => ({ success: true, status: 200, body: '{}' }) });
    assert.equal((await run(noId)).error, 'ComfyUI did not return a prompt id');
    assert.equal((await C.comfy.runWorkflow({ workflow: API })).error.startsWith('ComfyUI is not running'), true, 'without a relay nothing throws');

    const srv = fakeServer();
    let stop = false;
    const r = await run(srv, { onPromptId: () => { stop = true; }, shouldStop: () => stop });
    assert.equal(r.interrupted, true);
    assert.equal(r.error, 'Interrupted');
    const del = srv.calls.find((c) => c.url.endsWith('/queue') && c.method === 'POST');
    assert.deepEqual(JSON.parse(del.body), { delete: ['p1'] });
    assert.ok(srv.calls.some((c) => c.url.endsWith('/interrupt')));
  });
});
