'use strict';
// The live float sync engine's costs, as ratios in one run (below 1 meets the goal):
// - a keystroke in a float to its body applied on the page, through two real links and a host
//   stand-in that numbers and forwards at once: median of 21 against 260 ms (200 of it the
//   send delay);
// - one edit of a 5000-cell sheet body, sent by pull (over the event limit), against one of a
//   50-cell body: goal 1.5x;
// - merge3 of two edited 5000-cell bodies against one structural copy of both: goal 2x.
//
//   node bench/float-sync.js
//
// Runs the engine in Node without a window. Reports, never judges.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.join(__dirname, '../renderer/float-sync.js'), 'utf8');
const window = { Vantrel: {} };
vm.runInContext(SOURCE, vm.createContext({ window, console, setTimeout, clearTimeout, Promise, JSON, Map, Set, Number, Object, Array, Math }));
const { floatSync } = window.Vantrel;
const PULL_FROM = 180000;

function sheet(n) {
  const cells = {};
  for (let i = 0; i < n; i += 1) cells[`${String.fromCharCode(65 + (i % 26))}${Math.floor(i / 26) + 1}`] = `value ${i} ${'x'.repeat(30)}`;
  return { cells, rows: Math.ceil(n / 26), cols: 26 };
}

function pair(initial) {
  const host = { gen: 0, record: null };
  const sides = {};
  for (const name of ['main', 'float']) {
    const side = { state: JSON.parse(JSON.stringify(initial)), applied: null };
    side.link = floatSync.createLink({
      origin: name,
      adapter: {
        capture: () => JSON.parse(JSON.stringify(side.state)),
        apply: (body) => { side.state = JSON.parse(JSON.stringify(body)); if (side.applied) side.applied(); return true; },
      },
      push: async (payload) => {
        host.gen += 1;
        const text = JSON.stringify(payload.body);
        host.record = { id: 'float-1', gen: host.gen, origin: name, baseGen: payload.baseGen, body: JSON.parse(text) };
        const packet = { ...host.record, pull: text.length > PULL_FROM };
        if (packet.pull) delete packet.body;
        const other = sides[name === 'main' ? 'float' : 'main'];
        setImmediate(() => other.link.receive(packet));
        return host.gen;
      },
      get: async () => host.record && { ...host.record, pull: false },
    });
    sides[name] = side;
  }
  return sides;
}

async function editToPage(sides, edit, delayed) {
  const t = performance.now();
  const done = new Promise((resolve) => { sides.main.applied = resolve; });
  edit(sides.float.state);
  if (delayed) sides.float.link.schedule();
  else sides.float.link.flush();
  await done;
  return performance.now() - t;
}

const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function main() {
  const text = pair({ html: 'hello' });
  const keys = [];
  for (let i = 0; i < 21; i += 1) keys.push(await editToPage(text, (s) => { s.html += 'x'; }, true));
  const keyMs = median(keys);

  const perEdit = async (n) => {
    const sides = pair(sheet(n));
    const times = [];
    for (let i = 0; i < 21; i += 1) times.push(await editToPage(sides, (s) => { s.cells.A1 = `edit ${i}`; }, false));
    return median(times);
  };
  const small = await perEdit(50);
  const large = await perEdit(5000);

  const base = sheet(5000);
  const ours = JSON.parse(JSON.stringify(base));
  const theirs = JSON.parse(JSON.stringify(base));
  for (let i = 0; i < 50; i += 1) { ours.cells[`A${i + 1}`] = 'ours'; theirs.cells[`B${i + 1}`] = 'theirs'; }
  const best = (fn) => { let b = Infinity; for (let i = 0; i < 21; i += 1) { const t = performance.now(); fn(); b = Math.min(b, performance.now() - t); } return b; };
  const mergeMs = best(() => floatSync.merge3(base, ours, theirs));
  const copyMs = best(() => { structuredClone(ours); structuredClone(theirs); });

  console.log(`float keystroke to page: median ${keyMs.toFixed(1)} ms, ratio ${(keyMs / 260).toFixed(2)}`);
  console.log(`5000-cell edit by pull ${large.toFixed(2)} ms vs 50-cell ${small.toFixed(2)} ms: ${(large / small).toFixed(2)}x, ratio ${(large / small / 1.5).toFixed(2)}`);
  console.log(`merge3 of two 5000-cell bodies ${mergeMs.toFixed(2)} ms vs one copy ${copyMs.toFixed(2)} ms: ${(mergeMs / copyMs).toFixed(2)}x, ratio ${(mergeMs / copyMs / 2).toFixed(2)}`);
}

main();
