'use strict';
// The writer's pure helpers: gathering the selection under its cap, the three actions in the
// chat and completions forms with lore around them, the beat order and cap, appending a reply
// as box markup, the outline graph, and the fiction presets.

const test = require('node:test');
const assert = require('node:assert/strict');
const W = require('../../../renderer/web/llm-writer.js');
const F = require('../../../renderer/web/llm-fiction-presets.js');

const box = (id, text, extra = {}) => ({ id, type: 'text', x: 0, y: 0, textEl: { textContent: text }, ...extra });
const snippet = (id, text) => ({ id, type: 'snippet', text });

test('gathering: text boxes and snippets with text in selection order, cut at the cap with a note', () => {
  const g = W.gatherSelectedPassages([box('t2', 'second'), { id: 'i', type: 'image' }, box('t0', ''), snippet('s1', 'snip'), box('t1', 'first')]);
  assert.deepEqual(g.parts.map((p) => [p.id, p.type, p.text]), [['t2', 'text', 'second'], ['s1', 'snippet', 'snip'], ['t1', 'text', 'first']]);
  assert.equal(g.used, 15);
  assert.equal(W.formatGathered(g), '[text id="t2"]\nsecond\n\n[snippet id="s1"]\nsnip\n\n[text id="t1"]\nfirst');
  assert.equal(W.selectedInnerText(g), 'second\n\nsnip\n\nfirst');
  assert.deepEqual(W.fullTextById(g), { t2: 'second', s1: 'snip', t1: 'first' });

  const big = W.gatherSelectedPassages([box('big', 'x'.repeat(60000)), box('after', 'never')]);
  assert.equal(W.SELECTED_FULL_CAP, 48000);
  assert.deepEqual([big.parts.length, big.parts[0].text.length, big.truncated, big.used, big.cap], [1, 48000, true, 48000, 48000]);
  assert.ok(W.formatGathered(big).endsWith('x\n\n[Truncated: selected text exceeded the 48000 character safety cap.]'));
  // A box that fills the cap exactly is whole; the next one crosses it at nothing and stops.
  const exact = W.gatherSelectedPassages([box('a', 'abcd'), box('b', 'efgh'), box('c', 'ij')], 4);
  assert.deepEqual([exact.parts.map((p) => p.id), exact.truncated], [['a'], true]);
  assert.equal(W.gatherSelectedPassages([]).empty, true);
});

test('actions: the instructions verbatim, raw Continue in the completions form, lore around the rest', () => {
  const g = W.gatherSelectedPassages([box('t1', 'She opened the door.'), box('t2', 'Rain.')]);
  const lore = { loreBlock: '[Lore]\nDoor\nIt creaks.', loreAfter: '[Lore]\nRain\nCold.' };
  const cases = [
    ['continue', { completions: true, ...lore }, 'She opened the door.\n\nRain.', true, 'Continue'],
    ['alts', { completions: true }, 'Give three alternative versions of this passage. Same voice and facts. Label them 1/2/3. No preamble.\n\nShe opened the door.\n\nRain.', false, '3 alts'],
    ['critique', {}, 'Critique pacing, continuity, and what is not working. Be specific. Do not rewrite unless asked.\n\n[text id="t1"]\nShe opened the door.\n\n[text id="t2"]\nRain.', false, 'Critique'],
    ['nonsense', lore, '[Lore]\nDoor\nIt creaks.\n\nContinue this passage in the same voice. Output only the next prose, no commentary, no quotes around it.\n\n[text id="t1"]\nShe opened the door.\n\n[text id="t2"]\nRain.\n\n[Lore]\nRain\nCold.', false, 'Continue'],
  ];
  cases.forEach(([kind, opts, text, raw, label]) => {
    const a = W.buildWriterAction(kind, g, opts);
    assert.deepEqual([a.ok, a.text, a.rawPrompt, a.label], [true, text, raw, label], kind);
  });
  assert.deepEqual(W.buildWriterAction('alts', W.gatherSelectedPassages([])), { ok: false, kind: 'alts', hint: 'Select a text box.' });
});

test('beats: selected non-lore boxes with text by y then x, at most eight', () => {
  const left = box('left', 'L', { x: 0, y: 100 });
  const right = box('right', 'R', { x: 200, y: 100 });
  const below = box('below', 'B', { x: 0, y: 300 });
  const order = (sel) => W.listBeatItems(sel).items.map((it) => it.id);
  assert.deepEqual(order([below, right, left, box('lore', 'K', { lore: true }), box('empty', '  '), snippet('s', 'x')]), ['left', 'right', 'below']);
  assert.deepEqual(order([box('nan', 'N', { x: 'a', y: undefined }), left]), ['nan', 'left']);
  const nine = Array.from({ length: 9 }, (_, i) => box(`b${i}`, 'text', { x: 0, y: 900 - i * 100 }));
  const nineList = W.listBeatItems(nine);
  assert.deepEqual([nineList.items.map((it) => it.id), nineList.capped, nineList.total],
    [['b8', 'b7', 'b6', 'b5', 'b4', 'b3', 'b2', 'b1'], true, 9]);
  assert.equal(W.firstSelectedTextItem([snippet('s', 'x'), right, left]), right);
});

test('appending: escaped prose on a new line, the text alone in an empty box; what is not appended', () => {
  assert.equal(W.appendHtml('old', 'new\nsecond'), 'old\nnew<br>second');
  assert.equal(W.appendHtml('', 'a < b & c > d\r\nnext'), 'a &lt; b &amp; c &gt; d<br>next');
  assert.equal(W.escapeProseHtml('<b>bold</b>'), '&lt;b&gt;bold&lt;/b&gt;');
  const skipped = ['', '  ', '...', 'Select a text box.', 'Turn on Write and Writer.', '[Error: down]', '[HTTP 500] boom'];
  skipped.forEach((t) => assert.equal(W.skipAppendText(t), true, t));
  assert.equal(W.skipAppendText('The rain kept on.'), false);
  assert.equal(W.layoutExcerpt(`a\n\n b ${'c'.repeat(600)}`).length, 503);
});

test('the outline graph: four nodes, three edges, lore first in the prompt, cut at the cap', () => {
  const g = W.gatherSelectedPassages([box('t1', 'Night fell.')]);
  const built = W.buildOutlineGraphSpec(g, { loreBefore: '[Lore]\nNight\nDark.', model: 'llama3.2', systemPrompt: '  ', temperature: 1.1 });
  const { spec } = built;
  assert.equal(spec.vedavedGraphVersion, 2);
  assert.deepEqual(spec._editor, { version: 1, viewport: { x: 0, y: 0, k: 1 } });
  assert.deepEqual(spec.nodes.map((n) => [n.id, n.type.split('/').pop(), n._editor.x, n._editor.y]),
    [['prompt', 'prompt-source', 40, 40], ['chat', 'lm-chat', 280, 40], ['log', 'logger', 520, 40], ['errlog', 'logger', 520, 220]]);
  assert.equal(spec.nodes[0].config.text, '[Lore]\nNight\nDark.\n\n[text id="t1"]\nNight fell.');
  assert.deepEqual([spec.nodes[0].config.initialDelayMs, spec.nodes[0].config.repeatMs], [250, 0]);
  assert.deepEqual(spec.nodes[1].config, { model: 'llama3.2', systemPrompt: W.WRITER_SYSTEM_FALLBACK, temperature: 1.1, maxTokens: 512 });
  assert.deepEqual(spec.nodes.slice(2).map((n) => n.config.label), ['llm', 'llm-errors']);
  assert.deepEqual(spec.edges.map((e) => `${e.from.node}.${e.from.port}>${e.to.node}.${e.to.port}`),
    ['prompt.out>chat.prompt', 'chat.response>log.message', 'chat.error>errlog.message']);
  assert.equal(W.buildOutlineGraphSpec(g, { temperature: 'hot', systemPrompt: ' Be brief. ' }).spec.nodes[1].config.temperature, 0.7);
  assert.equal(W.buildOutlineGraphSpec(g, { systemPrompt: ' Be brief. ' }).spec.nodes[1].config.systemPrompt, 'Be brief.');
  const long = W.buildOutlineGraphSpec(W.gatherSelectedPassages([box('t', 'y'.repeat(47990))]), { loreBefore: 'L'.repeat(100) });
  assert.equal(long.spec.nodes[0].config.text.length, 48000 + '\n\n[Truncated: selected text exceeded the 48000 character safety cap.]'.length);
  assert.deepEqual(W.buildOutlineGraphSpec(W.gatherSelectedPassages([])), { ok: false, error: 'Select a text box.' });
});

test('fiction presets: Darkness and Horror set their samplers, Story only the prompt; other ids none', () => {
  const dark = F.preset('DarkNess');
  assert.equal(dark.label, 'Darkness');
  assert.ok(dark.systemPrompt.startsWith(`${F.STORY_CRAFT_PROMPT}\n`) && dark.systemPrompt.length > F.STORY_CRAFT_PROMPT.length + 20);
  const slot = { temperature: 0.2, topP: 0.9, xtcProbability: 0.3, dynatempRange: 1 };
  assert.deepEqual(F.applySamplers(slot, dark), {
    temperature: 1.5, topP: 0.9, minP: 0.05, dryMultiplier: 0.8, xtcProbability: 0.5, xtcThreshold: 0.1,
    repeatPenalty: 1.05, maxTokens: 1024, dynatempRange: 0.5,
  });
  const horror = F.applySamplers(slot, F.preset('horror'));
  assert.deepEqual([horror.temperature, horror.repeatPenalty, horror.xtcProbability, horror.dynatempRange, horror.topP], [0.7, 1.15, null, null, 0.9]);
  const story = F.preset('story');
  assert.deepEqual([story.systemPrompt, story.samplers, F.applySamplers(slot, story)], [F.STORY_CRAFT_PROMPT, null, slot]);
  assert.equal(F.preset('comedy'), null);
  assert.equal(F.preset(undefined), null);
});
