'use strict';
// The terminal in the real window over the real sidecar: a typed command streams its output
// and exit note into a section, "Back" returns to the page it ran on, "Save All" leaves a
// snippet there; "Generate Terminal Command" makes a terminal-command item from a text item and
// a double-click edits it; an item with a wired text runs with the text as one quoted word
// (nothing in it runs) and keeps its command through a restart.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useCanvasApp, clickOn, centreOf, menuClick } = require('./helpers/canvas');
const { launchApp, waitFor: poll } = require('./helpers/app');

const waitFor = (fn, what, ms = 20000) => poll(fn, ms, what);

const lastSection = (app) => app.evaluate(() => {
  const all = document.querySelectorAll('.terminal-section');
  const s = all[all.length - 1];
  if (!s) return null;
  const out = s.querySelector('.terminal-section-output');
  const err = out.querySelector('.terminal-stderr');
  return { text: out.textContent, stderr: err ? err.textContent : null, id: s.dataset.commandId };
});

const pageNumber = (app) => app.evaluate(() => (window.Vantrel.state.isLoading ? 0 : window.Vantrel.state.currentPageNumber));

describe('the terminal', { timeout: 120000 }, () => {
  const s = useCanvasApp();

  it('runs a typed command, goes back to its page and saves its output there', async () => {
    const { app } = s;
    await clickOn(app, '#btn-terminal');
    await waitFor(() => app.evaluate(() => {
      const w = document.getElementById('terminal-window');
      return Boolean(w && !w.hidden && document.activeElement && document.activeElement.classList.contains('terminal-input'));
    }), 'the terminal panel with its field focused');
    const command = 'echo hello; echo oops >&2; exit 3';
    await app.page.keyboard.type(command);
    await app.page.keyboard.press('Enter');
    const sec = await waitFor(async () => {
      const v = await lastSection(app);
      return v && v.text.includes('[Process exited with code 3]') ? v : null;
    }, 'the command to end');
    assert.ok(sec.text.startsWith('hello\n'), sec.text);
    assert.equal(sec.stderr, 'oops\n');

    await clickOn(app, '#btn-new-page');
    await waitFor(async () => (await pageNumber(app)) === 2, 'page 2');
    await clickOn(app, '.terminal-back', 'Back');
    await waitFor(async () => (await pageNumber(app)) === 1, 'back on page 1');

    await clickOn(app, '.terminal-save-all', 'Save All');
    const snippet = await waitFor(() => app.evaluate(() => {
      const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'snippet');
      return it ? { text: it.text, w: it.w, h: it.h } : null;
    }), 'the snippet');
    assert.ok(snippet.text.startsWith(`> ${command}\n\nhello\n`), snippet.text);
    assert.deepEqual([snippet.w, snippet.h], [350, 250]);
  });

  it('"Generate Terminal Command" on a text item, then a double-click edit of the command', async () => {
    const { app } = s;
    const textId = await app.evaluate(() => window.Vantrel.createFinalizedTextBox(420, 120, 220, 40, 'ls -1', '#ffffff').id);
    const at = await centreOf(app, textId);
    await app.page.mouse.click(at.x, at.y, { button: 'right' });
    await menuClick(app, 'Generate Terminal Command');
    const made = await waitFor(() => app.evaluate(() => {
      const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'termcmd');
      return it ? { id: it.id, command: it.commandText } : null;
    }), 'the terminal command');
    assert.equal(made.command, 'ls -1');
    const chip = await centreOf(app, made.id);
    await app.page.mouse.click(chip.x + 40, chip.y, { count: 2 });
    await waitFor(() => app.evaluate(() => document.activeElement && document.activeElement.classList.contains('terminal-command-edit-input')), 'the edit field');
    await app.page.keyboard.type('pwd');
    await app.page.keyboard.press('Enter');
    const after = await app.evaluate((id) => window.Vantrel.findItemById(id).commandText, made.id);
    assert.equal(after, 'pwd');
    await app.evaluate((ids) => {
      const C = window.Vantrel;
      C.deselectAll();
      ids.forEach((id) => C.selectItem(C.findItemById(id), true));
      C.deleteSelected();
    }, [made.id, textId]);
  });

  it('a long output follows its end, and what the wheel scrolls to is drawn', async () => {
    const { app } = s;
    // Blocks of the last section that the output box shows, and how many are still parked.
    const view = () => app.evaluate(() => {
      const box = document.querySelector('#terminal-window .terminal-output');
      const r = box.getBoundingClientRect();
      const all = Array.from(document.querySelectorAll('.terminal-section')).pop();
      const blocks = Array.from(all.querySelectorAll('.terminal-chunk'));
      const seen = blocks.filter((b) => {
        const q = b.getBoundingClientRect();
        return q.bottom > r.top && q.top < r.bottom;
      });
      return {
        atEnd: box.scrollHeight - box.scrollTop - box.clientHeight <= 80,
        seen: seen.length,
        seenHidden: seen.filter((b) => getComputedStyle(b).contentVisibility === 'hidden').length,
        text: seen.map((b) => b.textContent).join(''),
        parked: blocks.filter((b) => b.style.contentVisibility === 'hidden').length,
        blocks: blocks.length,
        box: { x: r.left + r.width / 2, y: r.top + r.height / 2 },
      };
    });
    await clickOn(app, '.terminal-input');
    await app.page.keyboard.type('seq 1 150000');
    await app.page.keyboard.press('Enter');
    await waitFor(async () => {
      const v = await lastSection(app);
      return v && v.text.endsWith('[Process exited with code 0]\n');
    }, 'the long command to end', 60000);
    const end = await waitFor(async () => {
      const v = await view();
      return v.atEnd && v.seen > 0 && v.seenHidden === 0 ? v : null;
    }, 'the end of the output in view');
    assert.ok(end.text.includes('149999\n150000\n'), end.text.slice(-200));
    assert.ok(end.blocks > 50, `${end.blocks} blocks`);

    await app.page.mouse.move(end.box.x, end.box.y);
    for (let i = 0; i < 6; i += 1) await app.page.mouse.wheel({ deltaY: -4000 });
    const up = await waitFor(async () => {
      const v = await view();
      return !v.atEnd && v.seen > 0 && v.seenHidden === 0 ? v : null;
    }, 'scrolled-to output drawn');
    assert.match(up.text, /\n\d+\n/);
    // Once the output is quiet, every block is let go.
    await waitFor(async () => (await view()).parked === 0, 'no block left parked');
  });

  it('a terminal command with a wired text runs it as one word and keeps its command', async () => {
    let { app } = s;
    const marker = path.join(s.home, 'pw');
    await app.evaluate((m) => {
      const C = window.Vantrel;
      const text = C.createFinalizedTextBox(60, 420, 260, 40, `$(touch ${m})`, '#ffffff');
      const cmd = C.createTerminalCommand('echo', 60, 500);
      C.connectItems(text.id, cmd.id, {});
    }, marker);
    // The panel sits over the canvas's middle; closing it uncovers the item, its run reopens it.
    await clickOn(app, '.terminal-close');
    await clickOn(app, '.terminal-command-run');
    const sec = await waitFor(async () => {
      const v = await lastSection(app);
      return v && v.text.includes('[Process exited with code 0]') ? v : null;
    }, 'the wired command to end');
    assert.ok(sec.text.startsWith(`$(touch ${marker})\n`), sec.text);
    assert.equal(fs.existsSync(marker), false);

    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await app.close();
    app = await launchApp({ home: s.home });
    s.app = app;
    await app.evaluate(() => window.Vantrel.booting);
    const back = await waitFor(() => app.evaluate(() => {
      const it = window.Vantrel.state.selectableItems.find((x) => x.type === 'termcmd');
      return it ? { command: it.commandText, shown: it.el.querySelector('.terminal-command-text').textContent } : null;
    }), 'the terminal command after the restart');
    assert.deepEqual(back, { command: 'echo', shown: 'echo' });
  });
});
