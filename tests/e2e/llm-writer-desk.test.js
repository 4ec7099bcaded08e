'use strict';
// The writer desk of the AI panel in the real window against a fake Ollama on 127.0.0.1: three
// typed boxes; with two selected, Write and Writer on, "Continue" sends the passage with its
// instruction and the streamed reply goes into the first box with "Append to selected", which
// Ctrl+Z takes back; Beats over all three appends one continuation to each in reading order.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { fakeOllamaStream, useFakeProvider, openPanelAt } = require('./helpers/llm-panel');
const { waitFor, sleep } = require('./helpers/app');
const { useCanvasApp, boxOf, clickOn, chord } = require('./helpers/canvas');

const NAMES = ['Alpha', 'Beta', 'Gamma'];

// Ollama's chat stream: the reply names the last line of the last user message.
const fakeOllama = () => fakeOllamaStream((body) => {
  const last = body.messages.filter((m) => m.role === 'user').pop().content;
  return `After ${last.trim().split('\n').pop()}, rain.`;
});

const boxText = (app, name) => app.evaluate((n) => {
  const item = window.Vantrel.state.selectableItems.find((it) => it.type === 'text' && it.textEl.innerText.startsWith(n));
  return item ? item.textEl.innerText : null;
}, name);
const streaming = (app) => app.evaluate(() => window.Vantrel.llmChat.panelState('a').streaming);

describe('the writer desk in the real window', { timeout: 240000 }, () => {
  const ollama = fakeOllama();
  const provider = useFakeProvider(ollama.server, 'vantrel-writer-');
  const s = useCanvasApp();
  let spots = null;

  async function clickBox(name, shift) {
    const at = await boxOf(s.app, '#file-layer .text-box', name);
    assert.ok(at, `${name} is shown`);
    if (shift) await s.app.page.keyboard.down('Shift');
    await s.app.page.mouse.click(at.x, at.y);
    if (shift) await s.app.page.keyboard.up('Shift');
  }
  const emptySpot = () => s.app.page.mouse.click(spots.empty.x, spots.empty.y);

  it('continues two selected boxes, appends the reply to the first and takes it back with Ctrl+Z', async () => {
    const { app } = s;
    spots = await app.evaluate(() => {
      const r = window.Vantrel.dom.canvasScroll.getBoundingClientRect();
      return {
        boxes: [[r.left + 60, r.top + 40], [r.left + 60, r.top + 320], [r.left + 60, r.top + 600]],
        empty: { x: r.right - 60, y: r.bottom - 60 },
      };
    });
    for (let i = 0; i < NAMES.length; i += 1) {
      await emptySpot();
      await app.page.mouse.move(spots.boxes[i][0], spots.boxes[i][1]);
      await app.page.keyboard.type(NAMES[i]);
      await emptySpot();
      await sleep(200);
    }
    assert.deepEqual(await app.evaluate(() => window.Vantrel.state.selectableItems.map((it) => it.textEl.innerText)), NAMES);

    await openPanelAt(app, `${provider.base}/api/chat`);
    await clickOn(app, '.llm-window-a .llm-mode', 'Write');
    await clickOn(app, '.llm-window-a .llm-chip-writer', 'Writer');
    await waitFor(() => boxOf(app, '.llm-window-a .llm-writer-btn', 'Continue'), 5000, 'the writer buttons');

    await clickBox('Alpha');
    await clickBox('Beta', true);
    assert.equal(await app.evaluate(() => window.Vantrel.state.selectedItems.size), 2);
    await clickOn(app, '.llm-window-a .llm-writer-btn', 'Continue');
    await waitFor(async () => ollama.seen.length === 1 && !(await streaming(app)), 20000, 'the continuation');
    assert.ok(ollama.seen[0].startsWith('Continue this passage in the same voice.'), ollama.seen[0]);
    assert.match(ollama.seen[0], /\n\n\[text id="[^"]+"\]\nAlpha\n\n\[text id="[^"]+"\]\nBeta$/);
    const reply = 'After Beta, rain.';
    const bubbles = await app.evaluate(() => [...document.querySelectorAll('.llm-window-a .llm-msg-text')].map((b) => b.textContent));
    assert.deepEqual(bubbles, ['Continue', reply]);

    await clickOn(app, '.llm-window-a .llm-append-selected', 'Append to selected');
    await waitFor(async () => (await boxText(app, 'Alpha')).includes(reply), 5000, 'the reply in Alpha');
    assert.equal(await boxText(app, 'Beta'), 'Beta');
    await emptySpot();
    await chord(app, 'z');
    await waitFor(async () => (await boxText(app, 'Alpha')) === 'Alpha', 5000, 'Alpha restored');
  });

  it('beats over three boxes append three continuations in reading order', async () => {
    const { app } = s;
    await clickBox('Gamma');
    await clickBox('Alpha', true);
    await clickBox('Beta', true);
    ollama.seen.length = 0;
    await clickOn(app, '.llm-window-a .llm-writer-btn', 'Beats');
    await waitFor(() => boxOf(app, '.llm-window-a .llm-writer-beats', 'Stop 1/3'), 5000, 'the Stop label');
    await waitFor(() => app.evaluate(() => !window.Vantrel.llmBeats.running()), 30000, 'the chain to end');
    assert.deepEqual(ollama.seen.map((m) => m.split('\n').pop()), NAMES);
    for (const name of NAMES) {
      const text = await boxText(app, name);
      assert.ok(text.startsWith(name) && text.includes(`After ${name}, rain.`), text);
    }
    const users = await app.evaluate(() => [...document.querySelectorAll('.llm-window-a .llm-user .llm-msg-text')].map((b) => b.textContent));
    assert.deepEqual(users.slice(-3), ['Beats 1/3', 'Beats 2/3', 'Beats 3/3']);
    assert.equal(await app.evaluate(() => document.querySelector('.llm-window-a .llm-writer-beats').textContent), 'Beats');
  });
});
