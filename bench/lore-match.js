'use strict';
// Lore matching on a long passage: matchLore over 400 lore boxes (three keys each, one box in
// ten with expression keys, 24 of them named in the passage and their texts naming others)
// and a 48,000-character passage, against String.prototype.includes of every key over the
// same text, in the same run: pairs taken in turn, the median of each.
//
//   node bench/lore-match.js
//
// Goal: matchLore costs at most 4x the bare includes. Reports, never judges.

const W = require('../renderer/web/llm-writer.js');

const BOXES = 400;
const PASSAGE = 48000;
const PAIRS = 31;
const GOAL = 4;

function lorePage() {
  const items = [];
  for (let i = 0; i < BOXES; i += 1) {
    const regex = i % 10 === 0;
    const keys = regex
      ? [`dra(g|k)on${i}`, `\\bwyrm${i}s?\\b`, `sea[- ]serpent${i}`]
      : [`Name${i}`, `Place${i}`, `old thing ${i}`];
    items.push({
      id: `text_${i}`, type: 'text', lore: true, title: `Entry ${i}`, loreKeys: keys.join(', '), loreRegex: regex,
      loreOrder: (i * 37) % 200, text: `Entry ${i} lore: the keeper of Place${(i + 1) % BOXES} and friend of Name${(i + 7) % BOXES}.`,
    });
  }
  return items;
}

function passage() {
  const words = ['the', 'river', 'keeper', 'walked', 'under', 'grey', 'skies', 'and', 'Zoë', 'sang', 'of', 'stones'];
  const named = [];
  for (let i = 0; i < 24; i += 1) named.push(i % 10 === 0 ? `drakon${i * 17}` : `Name${i * 17}`);
  const out = [];
  let length = 0;
  for (let i = 0; length < PASSAGE; i += 1) {
    const w = i % 97 === 0 ? named[(i / 97) % named.length] : words[(i * 7) % words.length];
    out.push(w);
    length += w.length + 1;
  }
  return out.join(' ').slice(0, PASSAGE);
}

function median(list) {
  const s = list.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function time(fn) {
  const t0 = process.hrtime.bigint();
  const value = fn();
  return { ms: Number(process.hrtime.bigint() - t0) / 1e6, value };
}

const items = lorePage();
const text = passage();
const gathered = [{ id: 'passage', type: 'text', text }];
const keys = items.map((it) => W.parseLoreKeys(it));

const match = () => W.matchLore(items, gathered, { random: () => 0 }).parts.length;
const includes = () => {
  let hits = 0;
  for (const list of keys) for (const k of list) if (text.includes(k)) hits += 1;
  return hits;
};

const a = [];
const b = [];
let parts = 0;
let hits = 0;
for (let i = 0; i < 3; i += 1) { match(); includes(); } // warm both
for (let i = 0; i < PAIRS; i += 1) {
  const m = time(match);
  const n = time(includes);
  a.push(m.ms);
  b.push(n.ms);
  parts = m.value;
  hits = n.value;
}
const ma = median(a);
const mb = median(b);
console.log(`lore matching: ${BOXES} lore boxes (3 keys, 1 in 10 expressions), ${PASSAGE} characters (median of ${PAIRS} pairs)`);
console.log(`  matchLore ${ma.toFixed(2)} ms (${parts} injected), includes of every key ${mb.toFixed(2)} ms (${hits} found): x${(ma / mb).toFixed(2)}   goal <= x${GOAL}`);
