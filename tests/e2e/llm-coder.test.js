'use strict';
// The coder tools in the real window against a fake Ollama on 127.0.0.1: Write mode with the
// Coder chip, a selected text box and Implement send the code with its instruction; the
// streamed reply's fence opened with path=src/app.py goes into the workspace folder picked in
// the real folder dialog, and "Apply to selected" puts it into the box as characters (the
// angle brackets shown, no markup), which one Ctrl+Z takes back.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { waitFor } = require('./helpers/app');
const { useCanvasApp, chord, centreOf, idle, clickOn, watchToasts } = require('./helpers/canvas');
const { fakeOllamaStream, useFakeProvider, openPanelAt, pickWorkspaceFolder } = require('./helpers/llm-panel');

const CODE = 'print("<b>hi</b> & bye")\nx = 1';
const REPLY = `Here it is:\n\`\`\`python path=src/app.py\n${CODE}\n\`\`\`\nRun it when ready.`;

// Ollama's NDJSON, the reply dripped in pieces.
const fakeOllama = () => fakeOllamaStream(() => REPLY, { piece: 9, delayMs: 20 });

const click = (app, selector, text) => clickOn(app, selector, text, 10000);
const streaming = (app) => app.evaluate(() => window.Vantrel.llmChat.panelState('a').streaming);
const boxHtml = (app) => app.evaluate(() => window.Vantrel.findItemById('text_1').textEl.innerHTML);

describe('coder tools in the real window', { timeout: 240000 }, () => {
  const fake = fakeOllama();
  const provider = useFakeProvider(fake.server, 'vantrel-coder-');
  const s = useCanvasApp();

  it('Implement sends the selected code; the fence goes to the workspace folder and into the box as text', async () => {
    const { app } = s;
    await app.evaluate(() => {
      const C = window.Vantrel;
      C.createFinalizedTextBox(60, 260, 260, 80, 'def app():<br>    pass', '#ffffff', 'text_1');
      C.markDirty();
    });
    await watchToasts(app);
    await openPanelAt(app, `${provider.base}/api/chat`);
    await pickWorkspaceFolder(app, provider.folder);

    await click(app, '.llm-window-a .llm-mode[data-mode="write"]');
    await click(app, '.llm-window-a .llm-chip-coder');
    const at = await centreOf(app, 'text_1');
    await app.page.mouse.click(at.x, at.y);
    await waitFor(() => app.evaluate(() => window.Vantrel.state.selectedItems.has(window.Vantrel.findItemById('text_1'))), 5000, 'the selection');

    await click(app, '.llm-window-a .llm-coder-btn', 'Implement');
    await waitFor(() => app.evaluate(() => Boolean(document.querySelector('.llm-window-a .llm-apply-workspace'))), 20000, 'the reply\'s buttons');
    await waitFor(async () => !(await streaming(app)), 10000, 'the end of the turn');
    const sent = JSON.parse(fake.requests.filter((r) => r.url === '/api/chat').pop().body);
    assert.equal(sent.messages.filter((m) => m.role === 'user').pop().content,
      'Complete or write this code. Output code only, no commentary, no quotes around it.\n\n[text id="text_1"]\ndef app():\n    pass');
    assert.equal(sent.options.num_predict, 1024);

    await click(app, '.llm-window-a .llm-apply-workspace');
    const written = path.join(provider.folder, 'src', 'app.py');
    await waitFor(() => fs.existsSync(written), 10000, 'the file');
    assert.equal(fs.readFileSync(written, 'utf8'), CODE);
    await waitFor(() => app.evaluate(() => window.__toasts.some((t) => t.message === 'Wrote src/app.py')), 5000, 'the toast');

    await click(app, '.llm-window-a .llm-apply-selected');
    await waitFor(async () => (await boxHtml(app)).includes('&lt;b&gt;'), 5000, 'the applied code');
    const shown = await app.evaluate(() => {
      const el = window.Vantrel.findItemById('text_1').textEl;
      return { text: el.innerText, bold: el.querySelectorAll('b').length };
    });
    assert.deepEqual(shown, { text: 'print("<b>hi</b> & bye")\nx = 1', bold: 0 });

    // The keys go to the page once its empty part is clicked (a click on the selected box
    // would start editing it).
    await app.page.mouse.click(at.x, at.y + 160);
    await chord(app, 'z');
    await idle(app);
    await waitFor(async () => (await boxHtml(app)) === 'def app():<br>    pass', 5000, 'the undo');
  });
});
