'use strict';
// The guarded match: pages with expression keys are matched in the lore worker (run here in a
// context of its own, as the window runs it); a worker that does not answer in time is ended,
// no lore goes out, the scan stays and the user is told.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WEB = path.join(__dirname, '../../../renderer/web');

// A Worker over the real lore-worker.js; `stall` keeps it from answering.
function fakeWorkerClass(log, { stall = false } = {}) {
  return class FakeWorker {
    constructor(url) {
      log.push(['start', url]);
      this.terminated = false;
      const self = {
        postMessage: (data) => setTimeout(() => { if (!this.terminated && this.onmessage) this.onmessage({ data: JSON.parse(JSON.stringify(data)) }); }, 0),
        importScripts: (name) => vm.runInContext(fs.readFileSync(path.join(WEB, name), 'utf8'), context),
      };
      const context = vm.createContext({ self, console });
      self.self = self;
      vm.runInContext(fs.readFileSync(path.join(WEB, 'lore-worker.js'), 'utf8'), context);
      this.self = self;
    }
    postMessage(msg) {
      log.push(['post', Object.keys(msg).sort().join(',')]);
      if (stall) return;
      const copy = JSON.parse(JSON.stringify(msg));
      setTimeout(() => this.self.onmessage({ data: copy }), 0);
    }
    terminate() { this.terminated = true; log.push(['terminate']); }
  };
}

// llm-writer.js in a page of its own with this Worker; toasts are collected.
function pageWith(WorkerClass) {
  const toasts = [];
  const window = { Vantrel: { showToast: (text, opts) => toasts.push([text, opts && opts.type]) } };
  const context = vm.createContext({ window, Worker: WorkerClass, setTimeout, clearTimeout, console });
  vm.runInContext(fs.readFileSync(path.join(WEB, 'llm-writer.js'), 'utf8'), context);
  return { W: window.Vantrel.llmWriter, toasts };
}

const lore = (fields) => Object.assign({ type: 'text', lore: true, text: 'lore text' }, fields);

test('plain keys match at once; expression keys go to the worker with the chance rolls drawn here', async () => {
  const log = [];
  const { W } = pageWith(fakeWorkerClass(log));
  {
    const plain = [lore({ id: 'p1', title: 'Plain', loreKeys: 'moon' })];
    const r1 = await W.matchLoreGuarded(plain, [{ text: 'the moon' }]);
    assert.deepEqual([r1.parts.length, log.length], [1, 0]);

    const items = [
      lore({ id: 'r1', title: 'Expr', loreKeys: '/mo+n/i', loreSticky: 1 }),
      lore({ id: 'r2', title: 'Half', loreKeys: 'moon', loreProbability: 50 }),
      lore({ id: 'g1', title: 'Gathered', loreKeys: 'moon', text: 'the moon' }),
    ];
    const scan = { turn: 2, byId: { g1: { held: true } } };
    const rolls = [0.2];
    const r2 = await W.matchLoreGuarded(items, [items[2]], { scan, random: () => rolls.shift() });
    assert.deepEqual(r2.parts.map((p) => p.title), ['Expr', 'Half']);
    assert.deepEqual(log.map((l) => l[0]), ['start', 'post']);
    assert.equal(log[0][1], 'web/lore-worker.js');
    assert.deepEqual(JSON.parse(JSON.stringify(scan)), { turn: 3, byId: { r1: { stickyLeft: 1, held: true }, r2: { held: true } } },
      'the gathered box counted too');
  }
});

test('a worker that does not answer in two seconds is ended: no lore, the scan untouched, a toast', async () => {
  const log = [];
  const { W, toasts } = pageWith(fakeWorkerClass(log, { stall: true }));
  const scan = { turn: 1, byId: { r1: { stickyLeft: 2, held: true } } };
  const items = [lore({ id: 'r1', loreKeys: '/(a+)+$/' })];
  const started = Date.now();
  const r = await W.matchLoreGuarded(items, [{ text: 'aaaa' }], { scan });
  assert.ok(Date.now() - started >= W.GUARD_MS - 50);
  assert.deepEqual([r.parts.length, r.empty], [0, true]);
  assert.deepEqual(scan, { turn: 1, byId: { r1: { stickyLeft: 2, held: true } } });
  assert.deepEqual(log.map((l) => l[0]), ['start', 'post', 'terminate']);
  assert.deepEqual(toasts, [['Lore matching took too long; sent without lore.', 'warn']]);
});
