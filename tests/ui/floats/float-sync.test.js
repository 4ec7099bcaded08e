'use strict';
// The live float sync engine: the accept rule, the three-way merge, and two real links kept in
// step through a sequencer that numbers and forwards pushes as the host does, delivering
// answers and packets in random orders.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.join(__dirname, '../../../renderer/floats/float-sync.js'), 'utf8');

function loadSync() {
  const window = { Vantrel: {} };
  const context = vm.createContext({ window, console: { warn() {}, log() {} }, setTimeout, clearTimeout, Promise, JSON, Map, Set, Number, Object, Array, Math });
  vm.runInContext(SOURCE, context, { filename: 'floats/float-sync.js' });
  return window.Vantrel;
}

const settle = async () => { for (let i = 0; i < 6; i += 1) await new Promise((r) => setImmediate(r)); };

// A small seeded random source, so a failing interleaving can be replayed.
function random(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
}

test('shouldApply drops own echoes, old generations and packets without one', () => {
  const { floatSync } = loadSync();
  const cases = [
    [null, 0, 'main', false],
    [{ origin: 'float' }, 0, 'main', false],
    [{ gen: null, origin: 'float' }, 0, 'main', false],
    [{ gen: 4, origin: 'main' }, 0, 'main', false],
    [{ gen: 3, origin: 'float' }, 5, 'main', false],
    [{ gen: 5, origin: 'float' }, 5, 'main', false],
    [{ gen: 6, origin: 'float' }, 5, 'main', true],
    [{ gen: 1, origin: '' }, null, 'main', true],
    [{ gen: 2, origin: 'main' }, 1, 'float', true],
  ];
  for (const [packet, last, mine, want] of cases) {
    assert.equal(floatSync.shouldApply(packet, last, mine), want, JSON.stringify([packet, last, mine]));
  }
});

test('merge3 joins keys, records and cells and decides conflicts by the preferred side', () => {
  const { floatSync } = loadSync();
  const base = { cells: { A1: 1, B1: 2, C1: 3 }, rows: [{ id: 'r1', h: 10 }, { id: 'r2', h: 10 }], html: 'x' };
  const ours = { cells: { A1: 9, B1: 2, D1: 4 }, rows: [{ id: 'r1', h: 12 }, { id: 'r2', h: 10 }], html: 'ours' };
  const theirs = { cells: { A1: 1, B1: 7, C1: 3, E1: 5 }, rows: [{ id: 'r2', h: 30 }, { id: 'r1', h: 10 }, { id: 'r3', h: 1 }], html: 'theirs' };
  const m = JSON.parse(JSON.stringify(floatSync.merge3(base, ours, theirs)));
  assert.deepEqual(m.value.cells, { A1: 9, B1: 7, D1: 4, E1: 5 }); // C1 removed by ours
  assert.deepEqual(m.value.rows, [{ id: 'r2', h: 30 }, { id: 'r1', h: 12 }, { id: 'r3', h: 1 }]);
  assert.equal(m.value.html, 'theirs');
  assert.deepEqual(m.conflicts.map((c) => c.path.join('.')), ['html']);
  assert.equal(floatSync.merge3(base, ours, theirs, { prefer: 'ours' }).value.html, 'ours');
  // Removed on one side and changed on the other: the change stays.
  const plain = (v) => JSON.parse(JSON.stringify(v));
  assert.deepEqual(plain(floatSync.merge3({ a: 1 }, {}, { a: 2 }).value), { a: 2 });
  // Keys the other side does not carry stay as ours.
  assert.deepEqual(plain(floatSync.merge3({ html: 'a', style: { c: 1 } }, { html: 'a', style: { c: 1 } }, { html: 'b' },
    { partialTheirs: true }).value), { html: 'b', style: { c: 1 } });
});

// Two links over plain bodies of cells, opposite a sequencer with the host's rules.
function makePair(C, rnd) {
  const host = { gen: 0, record: null };
  const sides = {};
  for (const name of ['main', 'float']) {
    const side = { name, state: { cells: {} }, inbox: [], answers: [] };
    side.link = C.floatSync.createLink({
      origin: name,
      delayMs: 5,
      adapter: {
        capture: () => JSON.parse(JSON.stringify(side.state)),
        apply: (body) => { side.state = JSON.parse(JSON.stringify(body)); return true; },
        editing: () => side.typing === true,
      },
      push: (payload) => new Promise((resolve) => {
        host.gen += 1;
        host.record = { id: 'float-1', gen: host.gen, origin: payload.origin, baseGen: payload.baseGen, body: JSON.parse(JSON.stringify(payload.body)) };
        const big = rnd() < 0.2;
        const packet = { ...host.record, pull: big };
        if (big) delete packet.body;
        const gen = host.gen;
        sides[name === 'main' ? 'float' : 'main'].inbox.push(packet);
        side.answers.push(() => resolve(gen));
      }),
      get: () => Promise.resolve(host.record && { ...host.record, pull: false }),
    });
    sides[name] = side;
  }
  return { host, sides };
}

test('random interleavings of edits, answers and deliveries end equal with every edit', async () => {
  const C = loadSync();
  for (let run = 0; run < 500; run += 1) {
    const rnd = random(run + 1);
    const { sides } = makePair(C, rnd);
    const written = {};
    let n = 0;
    const names = ['main', 'float'];
    for (let step = 0; step < 40; step += 1) {
      const side = sides[names[Math.floor(rnd() * 2)]];
      const r = rnd();
      if (r < 0.3) {
        const key = `c${n += 1}`;
        side.state.cells[key] = `${side.name}${n}`;
        written[key] = side.state.cells[key];
        if (rnd() < 0.5) side.link.flush();
      } else if (r < 0.5) {
        side.link.flush();
      } else if (r < 0.75 && side.answers.length) {
        side.answers.shift()();
      } else if (side.inbox.length) {
        side.link.receive(side.inbox.shift());
      }
      await settle();
    }
    // Quiet: every answer and packet delivered, every side flushed, until nothing moves.
    for (let round = 0; round < 20; round += 1) {
      let moved = false;
      for (const name of names) {
        const side = sides[name];
        while (side.answers.length) { side.answers.shift()(); moved = true; await settle(); }
        while (side.inbox.length) { side.link.receive(side.inbox.shift()); moved = true; await settle(); }
        side.link.flush();
        await settle();
      }
      if (!moved && !sides.main.answers.length && !sides.float.answers.length) break;
    }
    assert.deepEqual(sides.main.state, sides.float.state, `run ${run}`);
    assert.deepEqual(sides.main.state.cells, written, `run ${run}`);
  }
});

test('a merge keeps the typing side\'s value and pushes the join back', async () => {
  const C = loadSync();
  const { sides } = makePair(C, () => 0.9);
  const { main, float } = sides;
  main.state = { cells: { A1: 'hello' } };
  main.link.flush();
  await settle();
  main.answers.shift()();
  await settle();
  float.link.receive(float.inbox.shift());
  await settle();
  assert.deepEqual(float.state, main.state);
  // Both edit the same cell at once; the float's user is typing.
  float.typing = true;
  main.state.cells.A1 = 'main';
  float.state.cells.A1 = 'float';
  main.link.flush();
  float.link.flush();
  await settle();
  main.answers.shift()();
  float.answers.shift()();
  await settle();
  float.link.receive(float.inbox.shift()); // main's, numbered 2, built on 1
  main.link.receive(main.inbox.shift()); // the float's, numbered 3, built on 1
  await settle();
  float.answers.splice(0).forEach((f) => f());
  await settle();
  while (main.inbox.length) main.link.receive(main.inbox.shift());
  await settle();
  assert.equal(main.state.cells.A1, 'float');
  assert.equal(float.state.cells.A1, 'float');
});

test('a detached link keeps the last body for the item\'s return and sends nothing back', async () => {
  const C = loadSync();
  const { sides } = makePair(C, () => 0.9);
  const { main, float } = sides;
  main.link.detach();
  float.state = { cells: { A1: 'away' } };
  float.link.flush();
  await settle();
  float.answers.shift()();
  main.link.receive(main.inbox.shift());
  await settle();
  assert.deepEqual(main.state, { cells: {} });
  assert.equal(main.link.lastApplied, 1);
  main.state = { cells: { A1: 'reloaded' } };
  await main.link.attach();
  assert.deepEqual(main.state, { cells: { A1: 'away' } });
  main.link.flush();
  await settle();
  assert.equal(float.inbox.length, 0);
});
