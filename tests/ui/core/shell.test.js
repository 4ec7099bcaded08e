'use strict';
// The shell interface injected into app pages: invoke/listen over the web channel.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.join(__dirname, '../../../src/app/shell/shell.js'), 'utf8');

function signal() {
  const handlers = [];
  return { connect: (fn) => handlers.push(fn), fire: (...args) => handlers.forEach((fn) => fn(...args)) };
}

// A page global with a fake channel whose bridge records calls; `connect()` completes the
// channel's asynchronous start, as the real client does once the host has answered.
function makePage({ protocol = 'vantrel:', host = 'app', transport = {}, subframe = false, pathname, navigator, xhr } = {}) {
  const bridge = { calls: [], readyCalls: 0, replied: signal(), repliedStashed: signal(), repliedWithText: signal(), eventEmitted: signal(), eventStashed: signal(), eventWithText: signal() };
  bridge.invoke = (callId, name, argsJson) => bridge.calls.push({ callId, name, args: JSON.parse(argsJson) });
  bridge.ready = () => { bridge.readyCalls += 1; };
  let start = null;
  class FakeChannel {
    constructor(t, onReady) {
      assert.equal(t, transport);
      start = () => onReady({ objects: { vantrelBridge: bridge } });
    }
  }
  const errors = [];
  const page = { location: { protocol, host, pathname }, navigator, XMLHttpRequest: xhr, qt: transport ? { webChannelTransport: transport } : undefined };
  page.top = subframe ? {} : page;
  vm.runInNewContext(SOURCE, { self: page, QWebChannel: FakeChannel, console: { error: (...a) => errors.push(a) } });
  return { page, bridge, errors, connect: () => start && start() };
}

// Values made inside the page's context have its own prototypes; compare them as plain data.
const plain = (value) => JSON.parse(JSON.stringify(value));

test('calls wait for the channel, then resolve or reject with the host answer', async () => {
  const { page, bridge, connect } = makePage();
  const shell = page.__VANTREL_SHELL__;
  const first = shell.invoke('get_sync_port');
  const second = shell.invoke('Window_minimize', { a: 1 });
  assert.equal(bridge.calls.length, 0, 'nothing is sent before the channel is up');

  connect();
  assert.equal(bridge.readyCalls, 1);
  assert.deepEqual(bridge.calls.map((c) => [c.name, c.args]), [['get_sync_port', {}], ['Window_minimize', { a: 1 }]]);

  const third = shell.invoke('take_pending_open_files', null);
  assert.deepEqual(bridge.calls[2].args, {});
  bridge.replied.fire(bridge.calls[1].callId, false, 'Command Window_minimize not found');
  bridge.replied.fire(bridge.calls[0].callId, true, '41000');
  bridge.replied.fire(bridge.calls[2].callId, true, '["/a.vantrelx"]');
  bridge.replied.fire(999, true, '1'); // an answer nobody waits for is ignored

  assert.equal(await first, 41000);
  await assert.rejects(second, (err) => err === 'Command Window_minimize not found');
  assert.deepEqual(plain(await third), ['/a.vantrelx']);
});

test('a stashed answer, or an answer\'s stashed text, is read from the stash by its id; one that cannot be read rejects', async () => {
  const stash = new Map([['abc', '"large text"']]);
  class FakeXhr {
    open(method, url) { this.url = url; }
    send() {
      const id = decodeURIComponent(this.url.replace('vantrel://app/__channel/', ''));
      if (id === 'broken') { this.onerror(); return; }
      this.status = stash.has(id) ? 0 : 404;
      this.responseText = stash.get(id) || '';
      stash.delete(id);
      this.onload();
    }
  }
  const { page, bridge, connect } = makePage({ xhr: FakeXhr });
  connect();
  const shell = page.__VANTREL_SHELL__;
  const found = shell.invoke('capture_page_area', {});
  const gone = shell.invoke('capture_page_area', {});
  const broken = shell.invoke('capture_page_area', {});
  bridge.repliedStashed.fire(bridge.calls[0].callId, 'abc');
  bridge.repliedStashed.fire(bridge.calls[1].callId, 'abc'); // an id is taken once
  bridge.repliedStashed.fire(bridge.calls[2].callId, 'broken');
  assert.equal(await found, 'large text');
  await assert.rejects(gone, (err) => err === 'unreadable answer: not found');
  await assert.rejects(broken, (err) => err === 'unreadable answer: it could not be read');

  // An answer whose large string waits apart: the text goes into its field as it stands.
  stash.set('b64', 'QUJD"\\');
  const apart = shell.invoke('cloud_http_request', {});
  const lost = shell.invoke('cloud_http_request', {});
  bridge.repliedWithText.fire(bridge.calls[3].callId, '{"success":true,"status":200}', 'body', 'b64');
  bridge.repliedWithText.fire(bridge.calls[4].callId, '{"success":true,"status":200}', 'body', 'b64');
  assert.deepEqual(plain(await apart), { success: true, status: 200, body: 'QUJD"\\' });
  await assert.rejects(lost, (err) => err === 'unreadable answer: not found');
});

test('string answers read as JSON would read them, however they are quoted and escaped', async () => {
  const { page, bridge, connect } = makePage();
  connect();
  const shell = page.__VANTREL_SHELL__;
  const cases = [
    ['"iVBORw0KGgo' + 'A'.repeat(5000) + '"', 'iVBORw0KGgo' + 'A'.repeat(5000)],
    ['""', ''],
    ['"\\u00e9t\\u00e9 \\"quoted\\" a\\\\b"', 'été "quoted" a\\b'],
    ['"été"', 'été'],
    [' "padded" ', 'padded'],
    ['"a" ', 'a'],
    ['"1"', '1'],
    ['["a","b"]', ['a', 'b']],
    ['"', Error],
    ['"a"b"', Error],
    ['"open', Error],
  ];
  const answers = cases.map(([text]) => {
    const answer = shell.invoke('test_echo', {});
    bridge.replied.fire(bridge.calls[bridge.calls.length - 1].callId, true, text);
    return answer;
  });
  for (let i = 0; i < cases.length; i += 1) {
    const [text, expected] = cases[i];
    if (expected === Error) {
      await assert.rejects(answers[i], (err) => err.startsWith('unreadable answer: '), text);
    } else {
      assert.deepEqual(plain(await answers[i]), expected, text);
    }
  }
});

test('listeners get { event, payload } until they unlisten; a throwing one does not stop others', async () => {
  const { page, bridge, errors, connect } = makePage();
  connect();
  const shell = page.__VANTREL_SHELL__;
  const seen = [];
  shell.listen('vantrelx-open', () => { throw new Error('boom'); });
  const unlisten = shell.listen('vantrelx-open', (e) => seen.push(e));
  shell.listen('other', (e) => seen.push(e));

  bridge.eventEmitted.fire('vantrelx-open', 'true');
  unlisten();
  bridge.eventEmitted.fire('vantrelx-open', 'true');
  bridge.eventEmitted.fire('other', '{"x":[1,null]}');

  assert.deepEqual(plain(seen), [{ event: 'vantrelx-open', payload: true }, { event: 'other', payload: { x: [1, null] } }]);
  assert.equal(errors.length, 2, 'the throwing listener is logged each time');
  assert.equal(typeof shell.listen('x', 'not a function'), 'function');
});

test('an event with a stashed text gets it in its payload, in its place among events', async () => {
  // Each id is taken once; 'broken' fails to load.
  const stash = new Map([['pic', 'data:image/png;base64,AAEC'], ['empty', '']]);
  const sends = [];
  class FakeXhr {
    open(method, url) { this.url = url; }
    send() {
      sends.push(this);
      const id = decodeURIComponent(this.url.replace('vantrel://app/__channel/', ''));
      const text = stash.get(id);
      stash.delete(id);
      this.finish = () => {
        if (id === 'broken') { this.onerror(); return; }
        this.status = text === undefined ? 404 : 0;
        this.responseText = text || '';
        this.onload();
      };
    }
  }
  const { page, bridge, errors, connect } = makePage({ xhr: FakeXhr });
  connect();
  const seen = [];
  page.__VANTREL_SHELL__.listen('duet:blob', (e) => seen.push(e.payload));
  page.__VANTREL_SHELL__.listen('after', (e) => seen.push(e.payload));

  bridge.eventWithText.fire('duet:blob', '{"blobId":"n1:0","width":64}', 'dataUrl', 'pic');
  for (const id of ['gone', 'broken', 'empty', 'pic']) {
    bridge.eventWithText.fire('duet:blob', '{"blobId":"x"}', 'dataUrl', id);
  }
  bridge.eventEmitted.fire('after', '"next"');
  assert.deepEqual(seen, [], 'nothing is delivered before the text is read');
  sends.slice().reverse().forEach((xhr) => xhr.finish());

  assert.deepEqual(plain(seen), [
    { blobId: 'n1:0', width: 64, dataUrl: 'data:image/png;base64,AAEC' },
    'next',
  ]);
  assert.deepEqual(Object.keys(seen[0]), ['blobId', 'width', 'dataUrl']);
  assert.equal(errors.filter((e) => /text of event duet:blob/.test(e[0])).length, 4,
    'a missing, failed, empty or already taken text is logged and dropped');
});

test('the interface exists only in the main frame of an app page with a channel', () => {
  const cases = [
    [{}, true],
    [{ protocol: 'https:', host: 'example.com' }, false],
    [{ host: 'elsewhere' }, false],
    [{ subframe: true }, false],
    [{ transport: null }, false],
  ];
  for (const [options, expected] of cases) {
    const { page } = makePage(options);
    assert.equal(Boolean(page.__VANTREL_SHELL__), expected, JSON.stringify(options));
  }
  const { page } = makePage();
  assert.throws(() => { 'use strict'; page.__VANTREL_SHELL__ = null; });
  assert.equal(Object.keys(page).includes('__VANTREL_SHELL__'), false);
});

test('assetUrl makes a local-file URL with each segment encoded and the slashes kept', () => {
  const { page } = makePage();
  const url = page.__VANTREL_SHELL__.assetUrl;
  const cases = [
    ['/home/u/.local/share/app/panel/widgets/p/index.js', 'vantrel://app/local-file/home/u/.local/share/app/panel/widgets/p/index.js'],
    ['/a b/%/#?.js', 'vantrel://app/local-file/a%20b/%25/%23%3F.js'],
    ['//x//y', 'vantrel://app/local-file/x/y'],
  ];
  for (const [input, expected] of cases) assert.equal(url(input), expected, input);
  assert.equal(new URL('./helper.js', url('/w/p/index.js')).href, 'vantrel://app/local-file/w/p/helper.js');
  assert.throws(() => url('relative/x.js'), /absolute/);
});

test('the main page picks screen colours through the host; other pages keep the engine\'s', async () => {
  assert.equal(makePage({ pathname: '/tray-note.html' }).page.EyeDropper, undefined);
  const activation = { isActive: true };
  const { page, bridge, connect } = makePage({ pathname: '/index.html', navigator: { userActivation: activation } });
  connect();
  const Dropper = page.EyeDropper;
  const answer = (i, ok, text) => bridge.replied.fire(bridge.calls[i].callId, ok, text);

  const picked = new Dropper().open();
  assert.deepEqual(bridge.calls.map((c) => c.name), ['screen_color_pick']);
  answer(0, true, '{"sRGBHex": "#ff0000", "image": "never"}');
  assert.deepEqual(plain(await picked), { sRGBHex: '#ff0000' });

  const cases = [
    [true, 'null', 'AbortError'],
    [false, 'NotSupportedError: the screen cannot be read here', 'NotSupportedError'],
    [false, 'InvalidStateError: a screen colour pick is already open', 'InvalidStateError'],
    [false, 'Command screen_color_pick not allowed in window float-1', 'OperationError'],
  ];
  for (const [ok, text, name] of cases) {
    const pending = new Dropper().open();
    answer(bridge.calls.length - 1, ok, text);
    await assert.rejects(pending, (err) => err.name === name, text);
  }

  // An abort while open answers at once; an aborted signal or no gesture never asks the host.
  const listeners = [];
  const signal = { aborted: false, addEventListener: (type, fn) => listeners.push(fn) };
  const open = new Dropper().open({ signal });
  listeners.forEach((fn) => fn());
  await assert.rejects(open, (err) => err.name === 'AbortError');
  const asked = bridge.calls.length;
  await assert.rejects(new Dropper().open({ signal: { aborted: true } }), (err) => err.name === 'AbortError');
  activation.isActive = false;
  await assert.rejects(new Dropper().open(), (err) => err.name === 'NotAllowedError');
  assert.equal(bridge.calls.length, asked);
});
