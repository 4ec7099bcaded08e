'use strict';
// The Python editor in the real window over the real sidecar and Debian's python3: made from
// the palette, code typed and run with Ctrl+Enter, a page session that makes a text and a
// button beside the editor and waits for a click, the code and binds surviving a reload, and
// completion on Ctrl+Space; a spreadsheet wired in by a Ctrl-drag of its tab onto the editor's.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useCanvasApp, reload, chord } = require('./helpers/canvas');
const { waitFor: poll } = require('./helpers/app');

const PATH = `/usr/bin:${process.env.PATH || ''}`;

const waitFor = (fn, what, ms = 30000) => poll(fn, ms, what);

const editorOf = (app) => app.evaluate(() => {
  const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'python-ide');
  return it ? { id: it.id, x: it.x, y: it.y, w: it.w, h: it.h, binds: JSON.parse(JSON.stringify(it._sessionBinds)) } : null;
});

const boxOf = (app, selector, text) => app.evaluate((sel, t) => {
  const el = Array.from(document.querySelectorAll(sel)).find((b) => t === undefined || b.textContent === t);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, left: r.left, top: r.top };
}, selector, text);

const paneText = (app) => app.evaluate(() => {
  const el = document.querySelector('.python-ide .python-ide-output');
  return el ? el.textContent : '';
});

const bound = (app, name) => app.evaluate((n) => {
  const C = window.Vantrel;
  const ed = C.state.selectableItems.find((x) => x.type === 'python-ide');
  const b = ed && ed._sessionBinds.find((x) => x.name === n);
  const it = b && C.findItemById(b.id);
  if (!it || !it.el.isConnected) return null;
  return { id: it.id, type: it.type, x: it.x, y: it.y, text: it.textEl ? it.textEl.textContent : it._label };
}, name);

// Two clicks on the code: select, then engage the editor so keys go to it.
async function engage(app) {
  const code = await boxOf(app, '.python-ide .CodeMirror');
  await app.page.mouse.click(code.x, code.y);
  await app.page.mouse.click(code.x, code.y);
  await waitFor(() => app.evaluate(() => Boolean(window.Vantrel.activeDuzurIzu)), 'the editor to engage');
  await app.page.mouse.click(code.x, code.y);
}

async function clickButton(app) {
  const face = await waitFor(() => boxOf(app, '.vx-button-face', 'Go'), 'the Go button');
  await app.page.mouse.click(face.x, face.y);
}

describe('the Python editor', { timeout: 180000 }, () => {
  const s = useCanvasApp({ env: { PATH } });

  it('right-click, Code, Python makes an editor; a typed session script runs with Ctrl+Enter', async () => {
    const { app } = s;
    await app.page.mouse.click(300, 250, { button: 'right' });
    const codeTab = await waitFor(() => boxOf(app, '.duzurizu-palette-tab', 'Code'), 'the palette');
    await app.page.mouse.click(codeTab.x, codeTab.y);
    const tile = await boxOf(app, '.duzurizu-palette-tile', 'Python');
    await app.page.mouse.click(tile.x, tile.y);
    const ed = await waitFor(() => editorOf(app), 'the editor');
    await waitFor(() => boxOf(app, '.python-ide .CodeMirror'), 'the code editor');

    await engage(app);
    await chord(app, 'a');
    const kb = app.page.keyboard;
    for (const line of ['s = vantrel.text("status", "waiting")', 'vantrel.button("go", "Go")',
      'k, n, v = vantrel.wait()', 's.text = "clicked %s" % v', 'print("done")']) {
      await kb.type(line);
      await kb.press('Enter');
    }
    await chord(app, 'Enter');

    await clickButton(app);
    const go = await bound(app, 'go');
    assert.equal(go.type, 'button');
    assert.equal(go.x, ed.x + 600);
    await waitFor(async () => (await bound(app, 'status') || {}).text === 'clicked 1', '"clicked 1"');
    const out = await waitFor(async () => {
      const t = await paneText(app);
      return t.includes('[process exited with code') ? t : null;
    }, 'the run to end');
    assert.match(out, /done\n\n\[process exited with code 0\]\n$/);
  });

  it('after a reload the code and binds are in page.json, and Run updates the same items', async () => {
    const { app } = s;
    const before = { status: await bound(app, 'status'), go: await bound(app, 'go') };
    const file = await app.evaluate(async () => {
      const C = window.Vantrel;
      await C.savePage(C.state.currentPageNumber);
      return C.joinPath(C.getActivePagesRoot(), `page_${C.state.currentPageNumber}`, 'page.json');
    });
    await reload(app);
    const saved = JSON.parse(await app.evaluate((f) => window.Vantrel.api.readFile(f, 'utf8'), file));
    const entry = saved.items.find((it) => it.type === 'python-ide');
    assert.match(entry.code, /vantrel\.wait\(\)/);
    assert.deepEqual(entry.sessionBinds.map((b) => [b.name, b.kind]), [['status', 'text'], ['go', 'button']]);

    await waitFor(() => boxOf(app, '.python-ide .CodeMirror'), 'the reloaded editor');
    await engage(app);
    const run = await boxOf(app, '.python-ide .python-ide-run');
    await app.page.mouse.click(run.x, run.y);
    await waitFor(async () => (await bound(app, 'status') || {}).text === 'waiting', 'the status reset');
    await clickButton(app);
    await waitFor(async () => (await bound(app, 'status') || {}).text === 'clicked 1', 'the second "clicked 1"');
    const after = { status: await bound(app, 'status'), go: await bound(app, 'go') };
    for (const k of ['status', 'go']) {
      assert.deepEqual([after[k].id, after[k].x, after[k].y], [before[k].id, before[k].x, before[k].y], k);
    }
    const count = await app.evaluate(() => window.Vantrel.state.selectableItems.filter((x) => x.type === 'button').length);
    assert.equal(count, 1);
  });

  it('Ctrl+Space after "pri" lists print, and Enter inserts it', async () => {
    const { app } = s;
    await waitFor(async () => (await paneText(app)).includes('[process exited'), 'the second run to end');
    await engage(app);
    await chord(app, 'End');
    await app.page.keyboard.press('Enter');
    await app.page.keyboard.type('pri');
    await chord(app, 'Space');
    const hints = await waitFor(() => app.evaluate(() => {
      const list = document.querySelector('.CodeMirror-hints');
      return list ? Array.from(list.querySelectorAll('li'), (li) => li.textContent) : null;
    }), 'the completion list');
    assert.ok(hints.includes('print'), hints.join(','));
    // Walk to "print" and take it.
    for (let i = 0; i < hints.indexOf('print'); i += 1) await app.page.keyboard.press('ArrowDown');
    await app.page.keyboard.press('Enter');
    const last = await app.evaluate(() => {
      const C = window.Vantrel;
      const ed = C.state.selectableItems.find((x) => x.type === 'python-ide');
      const cm = C.pythonIde.editorOf(ed);
      return cm.getLine(cm.lastLine());
    });
    assert.equal(last, 'print');
  });
});

describe('wiring a box into the Python editor by its tab', { timeout: 120000 }, () => {
  const s = useCanvasApp({ env: { PATH } });

  it('Ctrl-drag of a spreadsheet\'s tab onto the editor\'s tab row wires it in, named, once', async () => {
    const { app } = s;
    await app.evaluate(() => {
      const C = window.Vantrel;
      return C.areas.ensure('python-editor').then(() => C.areas.ensure('sheets'));
    });
    const ids = await app.evaluate(() => {
      const C = window.Vantrel;
      const ed = C.createPythonIde(520, 160, 560, 380);
      const sheet = C.createSpreadsheet(80, 520, 320, 200, {});
      return { ed: ed.id, sheet: sheet.id };
    });
    const tabOf = (id) => waitFor(() => app.evaluate((i) => {
      const tab = window.Vantrel.findItemById(i).el.nextElementSibling;
      if (!tab || !tab.classList.contains('vx-item-tab')) return null;
      const r = tab.querySelector('.vx-item-tab-label').getBoundingClientRect();
      return { x: r.left + Math.min(20, r.width / 2), y: r.top + r.height / 2 };
    }, id), 'the tab');
    const from = await tabOf(ids.sheet);
    const onto = await tabOf(ids.ed);
    const wires = () => app.evaluate((i) => window.Vantrel.getConnectionsToItem(i)
      .map((c) => ({ from: c.sourceItem.id, name: c.conn.name })), ids.ed);
    for (let round = 0; round < 2; round += 1) {
      const start = round === 0 ? from : await tabOf(ids.sheet);
      await app.page.keyboard.down('Control');
      await app.page.mouse.move(start.x, start.y);
      await app.page.mouse.down();
      await app.page.mouse.move((start.x + onto.x) / 2, (start.y + onto.y) / 2, { steps: 6 });
      await app.page.mouse.move(onto.x + 120, onto.y, { steps: 6 });
      await app.page.mouse.up();
      await app.page.keyboard.up('Control');
      const list = await waitFor(async () => ((await wires()).length ? wires() : null), 'the wire');
      assert.equal(list.length, 1, `one wire after drop ${round + 1}: ${JSON.stringify(list)}`);
      assert.equal(list[0].from, ids.sheet);
      assert.ok(list[0].name, 'the wire is named');
    }
    const toasts = await app.evaluate(() => Array.from(document.querySelectorAll('.toast')).map((t) => t.textContent));
    assert.ok(toasts.some((t) => /^Wired .+ into the Python IDE$/.test(t)), toasts.join(' | '));
    assert.equal(await app.evaluate((i) => Boolean(window.Vantrel.findItemById(i)._stack), ids.sheet), false, 'not stacked');
  });
});
