'use strict';
// The Python editor's board file menu over the real sidecar and a CIRCUITPY drive: the program
// runs in its own mount namespace (unshare --mount) with a tmpfs at <tmp>/CIRCUITPY holding
// boot_out.txt and code.py. The picker offers the drive, choosing it loads code.py, New names
// lib/util.py, and Save writes the editor's text there without a serial port.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { launchApp, makeHome, waitFor: poll, DEFAULT_BINARY } = require('./helpers/app');
const { chord, boxOf, clickOn } = require('./helpers/canvas');

const waitFor = (fn, what, ms = 20000) => poll(fn, ms, what);

// A mount namespace needs the right to make one (root, or user namespaces allowed).
const canUnshare = () => spawnSync('unshare', ['--mount', 'true']).status === 0;

const editorText = (app) => app.evaluate(() => {
  const C = window.Vantrel;
  const it = C.state.selectableItems.find((x) => x.type === 'python-ide');
  return it ? C.pythonIde.editorOf(it).getValue() : null;
});

describe('the board file menu', { timeout: 120000, skip: canUnshare() ? false : 'no mount namespaces here' }, () => {
  const s = { app: null, home: null, tmp: null };
  let drive;

  before(async () => {
    s.tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-board-'));
    drive = path.join(s.tmp, 'CIRCUITPY');
    fs.mkdirSync(drive);
    // The program starts in a mount namespace of its own with the drive mounted there only.
    const wrapper = path.join(s.tmp, 'run-in-namespace.sh');
    fs.writeFileSync(wrapper, [
      '#!/bin/sh',
      'exec unshare --mount /bin/sh -c \'mount -t tmpfs tmpfs "$0" && printf "Board ID:raspberry_pi_pico\\n" > "$0/boot_out.txt" && printf "print(1)\\n" > "$0/code.py" && exec "$@"\' "$VANTREL_TEST_DRIVE" "$VANTREL_TEST_BINARY" "$@"',
      '',
    ].join('\n'), { mode: 0o755 });
    s.home = await makeHome();
    s.app = await launchApp({
      home: s.home,
      binary: wrapper,
      env: { VANTREL_TEST_DRIVE: drive, VANTREL_TEST_BINARY: path.resolve(DEFAULT_BINARY) },
    });
    await s.app.evaluate(() => window.Vantrel.booting);
  });
  after(async () => {
    if (s.app) await s.app.close();
    if (s.home) fs.rmSync(s.home, { recursive: true, force: true });
    if (s.tmp) fs.rmSync(s.tmp, { recursive: true, force: true });
  });

  it('lists the drive, loads code.py, and saves a new lib file with the editor\'s text', async () => {
    const { app } = s;
    await app.evaluate(() => { window.Vantrel.createPythonIde(80, 80, 640, 420, {}); });
    const value = `board:drive:${drive}`;
    await waitFor(() => app.evaluate((v) => Array.from(document.querySelectorAll('.python-ide-backend option')).some((o) => o.value === v), value),
      'the drive in the picker');
    await app.page.select('.python-ide-backend', value);
    await waitFor(async () => (await editorText(app)) === 'print(1)\n', 'code.py in the editor');
    const menu = await app.evaluate(() => Array.from(document.querySelectorAll('.python-ide-board-files option')).map((o) => o.textContent));
    assert.deepEqual(menu, ['code.py']);

    // A click selects the editor and a second engages it; its toolbar and code take the pointer then.
    const code = await boxOf(app, '.python-ide .CodeMirror');
    await app.page.mouse.click(code.x, code.y);
    await app.page.mouse.click(code.x, code.y);
    await waitFor(() => app.evaluate(() => Boolean(window.Vantrel.activeDuzurIzu)), 'the editor to engage');
    await clickOn(app, '.python-ide-board-new', 'New');
    await waitFor(() => app.evaluate(() => document.activeElement && document.activeElement.classList.contains('python-ide-new-name')), 'the name field');
    await app.page.keyboard.type('lib/util.py');
    await app.page.keyboard.press('Enter');
    await waitFor(async () => (await editorText(app)) === '# lib/util.py\n', 'the new file in the editor');

    // Into the code, then type over everything.
    await app.page.mouse.click(code.x, code.y);
    await chord(app, 'a');
    await app.page.keyboard.type('X = 2');
    await waitFor(async () => (await editorText(app)) === 'X = 2', 'the typed code');

    await clickOn(app, '.python-ide-board-save', 'Save');
    await waitFor(() => app.evaluate(() => Array.from(document.querySelectorAll('.toast')).some((t) => t.textContent.includes('Saved lib/util.py on the board.'))),
      'the saved toast');
    // The drive exists in the program's mount namespace only.
    const written = fs.readFileSync(`/proc/${app.child.pid}/root${drive}/lib/util.py`, 'utf8');
    assert.equal(written, await editorText(app));
  });
});
