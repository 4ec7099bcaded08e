'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const shim = require('../../../src/app/shell/fetch-shim.js');

// Fake XHR: each instance takes the next reply from the global's queue. A reply is
// { status, statusText, headers, body } or 'error' / 'timeout' / 'hang'.
function makeGlobal({ nativeFails = true, replies = [], native, known } = {}) {
  const g = {
    location: { href: 'vantrel://app/pages/index.html' },
    Response, Headers, DOMException,
    nativeCalls: [],
    xhrs: [],
  };
  g.fetch = function (input, init) {
    g.nativeCalls.push(input);
    if (native) return native(input, init);
    if (nativeFails && new URL(input.url || input, g.location.href).protocol === 'vantrel:') {
      return Promise.reject(new TypeError('Failed to fetch'));
    }
    return Promise.resolve(new Response('native'));
  };
  g.XMLHttpRequest = class {
    constructor() {
      this.headers = {};
      this.reply = replies.shift() || { status: 200, body: 'xhr' };
      g.xhrs.push(this);
    }
    open(method, url) { Object.assign(this, { method, url }); }
    setRequestHeader(name, value) { this.headers[name] = value; }
    getAllResponseHeaders() { return this.reply.headers || ''; }
    abort() { this.aborted = true; }
    send(body) {
      this.sent = body;
      const r = this.reply;
      if (r === 'hang') return;
      setTimeout(() => {
        if (r === 'error') return this.onerror();
        if (r === 'timeout') return this.ontimeout();
        Object.assign(this, { status: r.status, statusText: r.statusText || '', response: new TextEncoder().encode(r.body || '').buffer });
        this.onload();
      });
    }
  };
  g.Worker = class Worker {
    constructor(url, options) { Object.assign(this, { url, options }); }
    static marker = 'static';
  };
  shim.install(g, known);
  return g;
}

test('non-vantrel URLs go to the native fetch untouched', async () => {
  const g = makeGlobal();
  const url = new URL('https://example.com/a');
  const init = { method: 'POST' };
  const res = await g.fetch(url, init);
  assert.equal(await res.text(), 'native');
  assert.equal(g.nativeCalls[0], url);
  assert.equal(g.xhrs.length, 0);
});

test('first vantrel request probes native, then XHR is used directly', async () => {
  const g = makeGlobal();
  const first = await g.fetch('vantrel://app/a.json');
  assert.equal(await first.text(), 'xhr');
  const second = await g.fetch(new Request('vantrel://app/b.json'));
  assert.equal(await second.text(), 'xhr');
  assert.equal(g.nativeCalls.length, 1);
  assert.deepEqual(g.xhrs.map((x) => x.url), ['vantrel://app/a.json', 'vantrel://app/b.json']);
  assert.equal(second.url, 'vantrel://app/b.json');
  assert.equal(second.redirected, false);
});

test('when native fetch works for vantrel URLs XHR is never used', async () => {
  const g = makeGlobal({ nativeFails: false });
  for (const url of ['vantrel://app/a', 'vantrel://app/b']) {
    assert.equal(await (await g.fetch(url)).text(), 'native');
  }
  assert.equal(g.nativeCalls.length, 2);
  assert.equal(g.xhrs.length, 0);
});

test('a host that knows how its engine fetches spares the probe', async (t) => {
  for (const [known, body] of [[false, 'xhr'], [true, 'native']]) {
    await t.test(String(known), async () => {
      const g = makeGlobal({ known });
      const res = await g.fetch('vantrel://app/a.json').then((r) => r.text(), (e) => e.name);
      assert.equal(res, known ? 'TypeError' : body);
      assert.equal(g.nativeCalls.length, known ? 1 : 0);
      assert.equal(g.xhrs.length, known ? 0 : 1);
    });
  }
});

test('an aborted probe teaches nothing: the next request probes native again', async () => {
  const g = makeGlobal({
    native: (input, init) => (init && init.signal && init.signal.aborted
      ? Promise.reject(new DOMException('aborted', 'AbortError'))
      : Promise.reject(new TypeError('Failed to fetch'))),
  });
  const ctrl = new AbortController();
  ctrl.abort();
  await assert.rejects(g.fetch('vantrel://app/x', { signal: ctrl.signal }), { name: 'AbortError' });
  assert.equal(g.xhrs.length, 0);
  assert.equal(await (await g.fetch('vantrel://app/x')).text(), 'xhr');
  assert.equal(g.nativeCalls.length, 2);
});

test('XHR replies become faithful Responses', async (t) => {
  const wasm = 'application/wasm';
  const cases = [
    { name: 'status 0 counts as 200', reply: { status: 0, body: 'x' }, status: 200, statusText: 'OK', text: 'x' },
    { name: 'headers and content type kept', reply: { status: 200, statusText: 'OK', body: 'w', headers: `Content-Type: ${wasm}\r\nX-Thing: a: b\r\n` },
      status: 200, headers: { 'content-type': wasm, 'x-thing': 'a: b' }, text: 'w' },
    { name: 'HEAD has a null body', init: { method: 'HEAD' }, reply: { status: 200, body: 'ignored' }, status: 200, nullBody: true },
    { name: '204 has a null body', reply: { status: 204 }, status: 204, nullBody: true },
    { name: '404 stays 404', reply: { status: 404, statusText: 'Not Found', body: 'no' }, status: 404, text: 'no' },
    { name: 'out-of-range status is mapped', reply: { status: 999, body: '' }, status: 500 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const g = makeGlobal({ replies: [c.reply] });
      const res = await g.fetch('vantrel://app/f', c.init);
      assert.equal(res.status, c.status);
      if (c.statusText) assert.equal(res.statusText, c.statusText);
      for (const [k, v] of Object.entries(c.headers || {})) assert.equal(res.headers.get(k), v);
      if (c.nullBody) assert.equal(res.body, null);
      if (c.text !== undefined) assert.equal(await res.text(), c.text);
    });
  }
});

test('request method, headers and body reach the XHR', async () => {
  const g = makeGlobal();
  await g.fetch('vantrel://app/save', { method: 'PUT', headers: { 'X-A': '1' }, body: 'data' });
  await g.fetch(new Request('vantrel://app/save', { method: 'POST', headers: { 'X-B': '2' }, body: 'from request' }));
  await g.fetch('vantrel://app/get', { body: undefined });
  const [put, post, get] = g.xhrs;
  assert.deepEqual([put.method, put.headers, put.sent], ['PUT', { 'x-a': '1' }, 'data']);
  assert.deepEqual([post.method, post.headers['x-b'], new TextDecoder().decode(post.sent)], ['POST', '2', 'from request']);
  assert.deepEqual([get.method, get.sent], ['GET', null]);
});

test('network failures and aborts reject like fetch', async (t) => {
  await t.test('onerror and ontimeout give TypeError Failed to fetch', async () => {
    const g = makeGlobal({ replies: ['error', 'timeout'] });
    for (let i = 0; i < 2; i++) {
      await assert.rejects(g.fetch('vantrel://app/x'), (err) => err instanceof TypeError && err.message === 'Failed to fetch');
    }
  });
  await t.test('already aborted signal rejects without sending', async () => {
    const g = makeGlobal();
    await g.fetch('vantrel://app/warm');
    const ctrl = new AbortController();
    ctrl.abort();
    await assert.rejects(g.fetch('vantrel://app/x', { signal: ctrl.signal }), { name: 'AbortError' });
    assert.equal(g.xhrs.length, 1);
  });
  await t.test('abort while loading aborts the XHR', async () => {
    const g = makeGlobal({ replies: [{ status: 200 }, 'hang'] });
    await g.fetch('vantrel://app/warm');
    const ctrl = new AbortController();
    const pending = g.fetch('vantrel://app/slow', { signal: ctrl.signal });
    await new Promise((r) => setTimeout(r, 5));
    ctrl.abort();
    await assert.rejects(pending, (err) => err instanceof DOMException && err.name === 'AbortError');
    assert.equal(g.xhrs[1].aborted, true);
  });
});

test('relative URLs resolve against location', async () => {
  const g = makeGlobal();
  await g.fetch('../data/x.json?v=1');
  assert.equal(g.xhrs[0].url, 'vantrel://app/data/x.json?v=1');
  assert.equal(shim.resolveUrl(new URL('vantrel://app/a#h'), undefined), 'vantrel://app/a#h');
});

test('Worker wrapper marks vantrel scripts only and keeps instanceof', () => {
  const g = makeGlobal();
  const NativeWorker = Object.getPrototypeOf(g.Worker);
  const httpUrl = new URL('http://localhost/w.js');
  const cases = [
    ['worker.js', 'vantrel://app/pages/worker.js?__vantrel_worker=1'],
    ['vantrel://app/w.js?a=1&b=x%20y#frag', 'vantrel://app/w.js?a=1&b=x%20y&__vantrel_worker=1#frag'],
    ['vantrel://app/w.js?__vantrel_worker=1', 'vantrel://app/w.js?__vantrel_worker=1'],
    ['blob:vantrel://app/0b1c', 'blob:vantrel://app/0b1c'],
    ['data:text/javascript,1', 'data:text/javascript,1'],
    ['http://localhost/w.js', 'http://localhost/w.js'],
    [httpUrl, httpUrl],
  ];
  for (const [input, expected] of cases) {
    const w = new g.Worker(input, { type: 'module' });
    assert.equal(w.url, expected, input);
    assert.deepEqual(w.options, { type: 'module' });
    assert.ok(w instanceof g.Worker && w instanceof NativeWorker);
  }
  assert.ok(new NativeWorker('x') instanceof g.Worker);
  assert.equal(g.Worker.marker, 'static');
  assert.throws(() => g.Worker('w.js'), TypeError);
});

test('installing twice is harmless', async () => {
  const g = makeGlobal();
  const { fetch, Worker } = g;
  assert.equal(shim.install(g), false);
  assert.equal(g.fetch, fetch);
  assert.equal(g.Worker, Worker);
  assert.ok(!Object.keys(g).includes('__vantrelFetchShim'));
  await g.fetch('vantrel://app/a');
  assert.equal(g.nativeCalls.length, 1);
});
