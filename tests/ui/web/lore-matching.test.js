'use strict';
// Lore matching: which lore boxes a passage brings in, in what order, within what budget, and
// how the sticky and cooldown counters carry across turns; the lore blocks' text.
const test = require('node:test');
const assert = require('node:assert/strict');
const W = require('../../../renderer/web/llm-writer.js');

let nextId = 1;
const box = (fields) => Object.assign({ id: `text_${nextId++}`, type: 'text', lore: true, text: 'lore text' }, fields);
const passage = (text) => [{ id: 'passage', type: 'text', text }];
const ids = (result) => result.parts.map((p) => p.title || p.id);

test('keys: whole words across scripts, phrases, expressions, and nothing for blanks or bad ones', () => {
  const cases = [
    ['Al', 'Al went home.', false, true],
    ['Al', 'Alice went home.', false, false],
    ['al', 'Hello AL!', false, true],
    ['Zoë', 'Then Zoë left.', false, true],
    ['Zoë', 'Then Zoëlle left.', false, false],
    ['Red Queen', 'the RED QUEEN said', false, true],
    ['Red Queen', 'the Red Queenly said', false, true],
    ['/\\bal\\b/i', 'Al went', false, true],
    ['/\\bal\\b/i', 'Alice went', false, false],
    ['/\\bal\\b/gi', 'Al went', false, true],
    ['//', 'anything', false, false],
    ['/(/', '(', false, false],
    ['dra.on', 'a dragon', true, true],
    ['dra.on', 'a dragon', false, false],
    ['a+(', 'a+(', false, true],
    ['(', 'x ( y', false, true],
    ['[unclosed', 'x', true, false],
    ['', 'text', false, false],
    ['   ', 'text', false, false],
    ['key', '', false, false],
  ];
  for (const [key, text, regex, want] of cases) {
    assert.equal(W.keyMatchesHaystack(key, text, regex), want, `${key} in ${text} (regex ${regex})`);
  }
});

test('keys of an entry: keys, else the title, else a first line "keys:"; readers hold values in range', () => {
  assert.deepEqual(W.parseLoreKeys({ loreKeys: ' Alice, ,Queen ', title: 'T' }), ['Alice', 'Queen']);
  assert.deepEqual(W.parseLoreKeys({ loreKeys: '  ', title: 'Castle, Keep' }), ['Castle', 'Keep']);
  assert.deepEqual(W.parseLoreKeys({ text: 'KEYS: moon, tide\nThe moon pulls.' }), ['moon', 'tide']);
  assert.deepEqual(W.parseLoreKeys({ text: 'no keys here' }), []);
  assert.deepEqual(W.parseSecondaryKeys({ loreKeysSecondary: 'a,b' }), ['a', 'b']);
  const readers = [
    [{ loreOrder: 50 }, 50, 100, 0, 0, 'before'],
    [{ loreOrder: 'x', loreProbability: 150, loreSticky: 2.7, loreCooldown: -3, lorePosition: 'after' }, 100, 100, 2, 0, 'after'],
    [{ loreProbability: -5, loreSticky: 'n', lorePosition: 'sideways' }, 100, 0, 0, 0, 'before'],
    [{ loreProbability: 'x' }, 100, 100, 0, 0, 'before'],
  ];
  for (const [item, order, prob, sticky, cooldown, pos] of readers) {
    assert.deepEqual([W.loreOrderOf(item), W.loreProbabilityOf(item), W.loreStickyOf(item), W.loreCooldownOf(item), W.lorePositionOf(item)],
      [order, prob, sticky, cooldown, pos], JSON.stringify(item));
  }
});

test('matching: order, recursion flags, delay, probability, gathered boxes and secondary keys', () => {
  const a = box({ title: 'A', loreKeys: 'apple', text: 'A mentions banana.', loreOrder: 200 });
  const b = box({ title: 'B', loreKeys: 'banana', text: 'B text', loreOrder: 50 });
  const text = passage('I ate an apple.');
  assert.deepEqual(ids(W.matchLore([a, b], text)), ['A', 'B'], 'A on pass 0, B on pass 1');

  const c = box({ title: 'C', loreKeys: 'cherry', loreOrder: 200 });
  const d = box({ title: 'D', loreKeys: 'date', loreOrder: 50 });
  assert.deepEqual(ids(W.matchLore([c, d], passage('cherry and date'))), ['D', 'C'], 'order ascending');

  assert.deepEqual(ids(W.matchLore([Object.assign({}, a, { lorePreventRecursion: true }), b], text)), ['A']);
  assert.deepEqual(ids(W.matchLore([a, Object.assign({}, b, { loreExcludeRecursion: true })], text)), ['A']);
  assert.deepEqual(ids(W.matchLore([Object.assign({}, a, { loreDelayRecursion: true })], text)), [], 'delay: passage only');
  assert.deepEqual(ids(W.matchLore([a, Object.assign({}, b, { loreDelayRecursion: true })], text)), ['A', 'B'], 'delay: on recursion');

  const sure = box({ title: 'S', loreKeys: 'apple', loreProbability: 100 });
  const never = box({ title: 'N', loreKeys: 'apple', loreProbability: 0 });
  const half = box({ title: 'H', loreKeys: 'apple', loreProbability: 50 });
  assert.deepEqual(ids(W.matchLore([sure, never], text, { random: () => 0 })), ['S']);
  assert.deepEqual(ids(W.matchLore([half], text, { random: () => 0.49 })), ['H']);
  assert.deepEqual(ids(W.matchLore([half], text, { random: () => 0.5 })), []);

  const always = box({ title: 'K', loreAlways: true, loreKeys: '' });
  const blank = box({ title: 'E', loreKeys: 'apple', text: '' });
  const second = box({ title: 'Two', loreKeys: 'apple', loreKeysSecondary: 'pear, plum' });
  const secondHit = box({ title: 'Two+', loreKeys: 'apple', loreKeysSecondary: 'pear, ate' });
  const notLore = box({ title: 'X', lore: false, loreKeys: 'apple' });
  const gathered = box({ title: 'G', loreKeys: 'apple', text: 'apple' });
  const r = W.matchLore([always, blank, second, secondHit, notLore, gathered], [gathered, { text: 'I ate an apple.' }]);
  assert.deepEqual(ids(r), ['K', 'Two+']);
  assert.deepEqual(r.parts[1].keys, ['apple']);
});

test('the budget: a long entry is cut to the cap and the block ends with the note', () => {
  const long = box({ title: 'Long', loreKeys: 'apple', text: 'x'.repeat(12001) });
  const later = box({ title: 'Later', loreKeys: 'apple', loreOrder: 500 });
  const r = W.matchLore([long, later], passage('apple'));
  assert.equal(r.truncated, true);
  assert.deepEqual(ids(r), ['Long']);
  assert.equal(r.used, 12000);
  assert.equal(r.parts[0].text.length, W.LORE_INJECT_CAP);
  const block = W.formatLoreBlock(r, 'before');
  assert.ok(block.startsWith('[Lore]\n\nLong\nxxx'));
  assert.ok(block.endsWith('\n\n[Truncated: lore exceeded the 12000 character safety cap.]'));

  const fits = W.matchLore([box({ title: 'F', loreKeys: 'apple', text: 'abc' })], passage('apple'), { cap: 3 });
  assert.equal(fits.truncated, false);
});

test('lore blocks: by position, a title or the type and id, the note on the last block', () => {
  const result = {
    parts: [
      { id: 't1', type: 'text', title: 'Castle', text: 'Old stones.', position: 'before' },
      { id: 's2', type: 'snippet', title: '', text: 'Salt.', position: 'after' },
    ],
    truncated: true, cap: 500,
  };
  assert.equal(W.formatLoreBlock(result, 'before'), '[Lore]\n\nCastle\nOld stones.');
  assert.equal(W.formatLoreBlock(result, 'after'),
    '[Lore]\n\n[snippet id="s2"]\nSalt.\n\n[Truncated: lore exceeded the 500 character safety cap.]');
  assert.equal(W.formatLoreBlock(result, 'all'),
    '[Lore]\n\nCastle\nOld stones.\n\n[snippet id="s2"]\nSalt.\n\n[Truncated: lore exceeded the 500 character safety cap.]');
  assert.equal(W.formatLoreBlock({ parts: [result.parts[1]], truncated: false }, 'before'), '');
});

test('the scan across turns: sticky 1 and cooldown 1 with the key in turns 1, 4 and 5', () => {
  const lore = box({ id: 'text_77', title: 'S', loreKeys: 'moon', loreSticky: 1, loreCooldown: 1 });
  const scan = { turn: 0, byId: { gone_1: { held: true } } };
  const turns = ['the moon', 'sun', 'sun', 'the moon', 'the moon'];
  const injected = turns.map((t) => W.matchLore([lore], passage(t), { scan }).parts.length === 1);
  assert.deepEqual(injected, [true, true, false, false, true]);
  assert.equal(scan.turn, 5);
  assert.deepEqual(Object.keys(scan.byId), ['text_77'], 'ids that are no lore boxes are dropped');
});

test('world info: read forgivingly, refused when it is no world info, and a round trip keeps every field', () => {
  const refused = [
    'not json', '[]', '{"entries":3}', '{"entries":[{"comment":"only a comment"}]}',
    '{"vedavedGraphVersion":1,"entries":[{"keys":["a"],"content":"x"}]}',
    '{"entries":[{"keys":["a"],"content":"x","enabled":false}]}',
  ];
  for (const text of refused) assert.equal(W.parseWorldInfoJson(text).ok, false, text);

  const read = W.parseWorldInfoJson({
    entries: {
      0: { key: ' Alice ', keysSecondary: 'Queen', content: 'Queen of hearts', comment: ' Alice ', constant: true,
        insertion_order: 'high', useRegex: true, delayRecursion: true, probability: 140, sticky: 2.5, cooldown: -1, position: 1 },
      1: { keys: [], content: '', comment: 'empty' },
      2: { keys: 'Hatter', content: 'Tea.', position: 'after_char', probability: 'x' },
    },
  });
  assert.equal(read.ok, true);
  assert.deepEqual(read.entries[0], {
    title: 'Alice', content: 'Queen of hearts', loreKeys: 'Alice', loreKeysSecondary: 'Queen', loreAlways: true,
    loreOrder: 100, loreRegex: true, lorePreventRecursion: false, loreExcludeRecursion: false, loreDelayRecursion: true,
    loreProbability: 100, loreSticky: 2, loreCooldown: 0, lorePosition: 'after',
  });
  assert.deepEqual([read.entries.length, read.entries[1].loreKeys, read.entries[1].loreProbability], [2, 'Hatter', 100]);

  const items = [
    box({ title: 'Cat', loreKeys: 'cat, Cheshire', loreKeysSecondary: 'grin', loreOrder: 40, loreProbability: 60,
      loreSticky: 2, loreCooldown: 3, lorePosition: 'after', lorePreventRecursion: true, loreExcludeRecursion: true,
      loreDelayRecursion: true, loreRegex: true, loreAlways: true, text: 'It grins.' }),
    box({ title: '', loreKeys: '', text: '' }),
    { id: 'plain', type: 'text', text: 'not lore' },
  ];
  const built = W.buildWorldInfoJson(items, []);
  assert.equal(built.entries.length, 1);
  assert.deepEqual(built.entries[0].keys, ['cat', 'Cheshire']);
  const back = W.parseWorldInfoJson(JSON.stringify(built, null, 2)).entries[0];
  const fields = ['loreKeys', 'loreKeysSecondary', 'loreOrder', 'loreProbability', 'loreSticky', 'loreCooldown', 'lorePosition',
    'lorePreventRecursion', 'loreExcludeRecursion', 'loreDelayRecursion', 'loreRegex', 'loreAlways'];
  assert.deepEqual(fields.map((f) => back[f]), ['cat, Cheshire', 'grin', 40, 60, 2, 3, 'after', true, true, true, true, true]);
  assert.equal(W.buildWorldInfoJson([items[0], box({ title: 'Dog', loreKeys: 'dog' })], [items[0]]).entries.length, 1, 'the selection only');
});
