'use strict';
// Folder and app items in the real window: a folder and a shell script dropped from outside
// become a folder item and an app item; the folder enlarged by its handle lists its contents
// with names as literal text; a row opens with its default program on double-click and drags
// out as a file item; a wire from that item gives the app its path as one argument (no shell
// ever sees it); the item dropped onto the app starts it again and goes back. After a restart
// the folder still lists, and a folder never given shows the locked line until "Choose
// folder..." and the dialog point it at a folder.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, makeHome } = require('./helpers/app');
const { dragFiles } = require('./helpers/drag-files');
const { centreOf } = require('./helpers/canvas');
const { waitForDialog, dialogKey, dialogType } = require('./helpers/dialogs');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ODD_NAMES = ['x; touch pwned.txt', '<img src=x onerror=alert(1)>'];

function xdotool(...args) {
  const run = spawnSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 5000 });
  return (run.stdout || '').trim();
}

async function waitFor(fn, ms, what) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out: ${what}`);
    await sleep(100);
  }
}

// The text/plain recorder (opened.log) and the program whose arguments land in args.txt.
function seed(dirs) {
  const bin = path.join(dirs.home, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const recorder = path.join(bin, 'recorder');
  fs.writeFileSync(recorder, [
    '#!/usr/bin/python3',
    'import os, sys',
    "with open(os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), 'opened.log'), 'a') as f:",
    "    f.write(''.join(a + '\\n' for a in sys.argv[1:]))",
    '',
  ].join('\n'), { mode: 0o755 });
  fs.writeFileSync(path.join(bin, 'record-args.sh'),
    '#!/bin/sh\nfor a in "$@"; do printf \'%s\\n\' "$a" >> "$(dirname "$0")/args.txt"; done\n', { mode: 0o755 });
  const apps = path.join(dirs.data, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'vantrel-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %f\nMimeType=text/plain;\n`);
  const env = { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data };
  for (const name of ['XDG_CURRENT_DESKTOP', 'DESKTOP_SESSION', 'KDE_FULL_SESSION', 'GNOME_DESKTOP_SESSION_ID']) delete env[name];
  const set = spawnSync('xdg-mime', ['default', 'vantrel-recorder.desktop', 'text/plain'], { env, encoding: 'utf8' });
  assert.equal(set.status, 0, set.stderr);
  const projects = path.join(dirs.home, 'Projects');
  fs.mkdirSync(path.join(projects, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(projects, 'notes.txt'), 'notes\n');
  ODD_NAMES.forEach((n) => fs.writeFileSync(path.join(projects, n), 'odd\n'));
  fs.mkdirSync(path.join(dirs.home, 'Elsewhere'), { recursive: true });
  return { bin, projects, log: path.join(bin, 'opened.log'), args: path.join(bin, 'args.txt'), script: path.join(bin, 'record-args.sh') };
}

const ofType = (app, type) => app.evaluate((t) => window.Vantrel.state.selectableItems
  .filter((it) => it.type === t)
  .map((it) => ({ id: it.id, name: it.name, filePath: it.filePath, x: it.x, y: it.y, w: it.w, h: it.h })), type);

const rows = (app, id) => app.evaluate((itemId) => {
  const item = window.Vantrel.findItemById(itemId);
  return Array.from(item.el.querySelectorAll('.folder-expand-row'), (r) => r.dataset.name);
}, id);

const rowCentre = (app, id, name) => app.evaluate((itemId, n) => {
  const row = Array.from(window.Vantrel.findItemById(itemId).el.querySelectorAll('.folder-expand-row'))
    .find((r) => r.dataset.name === n);
  row.scrollIntoView({ block: 'nearest' });
  const r = row.getBoundingClientRect();
  return { x: r.left + 30, y: r.top + r.height / 2 };
}, id, name);

function pwnedAnywhere(dirs) {
  return [dirs.home, path.join(dirs.home, 'Projects'), path.join(dirs.home, 'bin'), process.cwd(), '/tmp']
    .some((d) => fs.existsSync(path.join(d, 'pwned.txt')));
}

describe('folder and app items', { timeout: 300000 }, () => {
  let app;
  let home;
  let dirs;
  let paths;
  let folder;
  let appItem;
  let fileItem;
  const start = async () => {
    app = await launchApp({
      home,
      env: { XDG_CURRENT_DESKTOP: '', DESKTOP_SESSION: '' },
      seed: async (d) => {
        dirs = d;
        if (!paths) paths = seed(d);
      },
    });
    await app.evaluate(() => window.Vantrel.booting);
  };
  before(async () => {
    home = await makeHome();
    await start();
  });
  after(async () => {
    if (app) await app.close();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  it('a dropped folder and script become a folder and an app item; the folder lists', async () => {
    const win = xdotool('search', '--onlyvisible', '--name', '^Vantrel$').split('\n')[0];
    const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
    await dragFiles([paths.projects, paths.script], { x: 1790, y: 990 }, { x: Number(g.X) + 300, y: Number(g.Y) + 250 });
    [folder] = await waitFor(async () => { const l = await ofType(app, 'folder'); return l.length ? l : null; }, 20000, 'the folder item');
    [appItem] = await waitFor(async () => { const l = await ofType(app, 'app'); return l.length ? l : null; }, 20000, 'the app item');
    assert.deepEqual([folder.name, folder.filePath], ['Projects', paths.projects]);
    assert.equal(appItem.filePath, paths.script);
    // Select it, then pull the lower-right handle until it is 240 x 240.
    const c = await centreOf(app, folder.id);
    const m = app.page.mouse;
    await m.click(c.x, c.y);
    const handle = await app.evaluate((id) => {
      const r = window.Vantrel.findItemById(id).el.querySelector(':scope > .rh-se').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, folder.id);
    await m.move(handle.x, handle.y);
    await m.down();
    await m.move(handle.x + (240 - folder.w) / 2, handle.y + (240 - folder.h) / 2, { steps: 4 });
    await m.move(handle.x + 240 - folder.w, handle.y + 240 - folder.h, { steps: 4 });
    await m.up();
    [folder] = await ofType(app, 'folder');
    assert.deepEqual([folder.w, folder.h], [240, 240]);
    const names = await waitFor(async () => { const l = await rows(app, folder.id); return l.length === 4 ? l : null; }, 10000, 'the rows');
    assert.equal(names[0], 'sub');
    assert.deepEqual(names.slice().sort(), ['<img src=x onerror=alert(1)>', 'notes.txt', 'sub', 'x; touch pwned.txt'].sort());
    const shown = await app.evaluate((id) => {
      const el = window.Vantrel.findItemById(id).el;
      return { imgs: el.querySelectorAll('.folder-expand-list img').length, texts: Array.from(el.querySelectorAll('.folder-expand-row-name'), (n) => n.textContent) };
    }, folder.id);
    assert.equal(shown.imgs, 0);
    assert.ok(shown.texts.includes('<img src=x onerror=alert(1)>'));
  });

  it('a row opens with its default program on double-click', async () => {
    const at = await rowCentre(app, folder.id, 'notes.txt');
    await app.page.mouse.click(at.x, at.y, { count: 2, delay: 40 });
    const opened = await waitFor(() => fs.existsSync(paths.log) && fs.readFileSync(paths.log, 'utf8'), 15000, 'the recorder ran');
    assert.ok(opened.includes(path.join(paths.projects, 'notes.txt')), opened);
  });

  it('a row dragged out is a file item; wired to the app, its path is one argument', async () => {
    const at = await rowCentre(app, folder.id, ODD_NAMES[0]);
    const m = app.page.mouse;
    const dropAt = { x: at.x + 420, y: at.y + 60 };
    await m.move(at.x, at.y);
    await m.down();
    await m.move(at.x + 20, at.y + 5, { steps: 3 });
    await m.move(dropAt.x, dropAt.y, { steps: 6 });
    await m.up();
    [fileItem] = await waitFor(async () => { const l = await ofType(app, 'file'); return l.length ? l : null; }, 5000, 'the file item');
    const full = path.join(paths.projects, ODD_NAMES[0]);
    assert.equal(fileItem.filePath, full);
    // Alt-drag a wire from the file item to the app, then double-click the app.
    const from = await centreOf(app, fileItem.id);
    const to = await centreOf(app, appItem.id);
    const kb = app.page.keyboard;
    await kb.down('Alt');
    await m.move(from.x, from.y);
    await m.down();
    await m.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 5 });
    await m.move(to.x, to.y, { steps: 5 });
    await m.up();
    await kb.up('Alt');
    const wires = await app.evaluate(() => window.Vantrel.state.connections.map((c) => [c.fromId, c.toId]));
    assert.deepEqual(wires, [[fileItem.id, appItem.id]]);
    await m.click(to.x, to.y, { count: 2, delay: 40 });
    const args = await waitFor(() => fs.existsSync(paths.args) && fs.readFileSync(paths.args, 'utf8'), 15000, 'the program ran');
    assert.equal(args, `${full}\n`);
    await sleep(500);
    assert.equal(pwnedAnywhere(dirs), false);
  });

  it('the file item dropped onto the app starts it again and goes back', async () => {
    const before = (await ofType(app, 'file'))[0];
    const from = await centreOf(app, before.id);
    const to = await centreOf(app, appItem.id);
    const m = app.page.mouse;
    await m.click(from.x, from.y);
    await m.move(from.x, from.y);
    await m.down();
    await m.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 5 });
    await m.move(to.x, to.y, { steps: 5 });
    const lit = await app.evaluate((id) => window.Vantrel.findItemById(id).el.classList.contains('app-drop-target'), appItem.id);
    await m.up();
    assert.equal(lit, true, 'the app is highlighted under the pointer');
    const full = path.join(paths.projects, ODD_NAMES[0]);
    // The wire's argument and the dropped item's value.
    const args = await waitFor(() => {
      const t = fs.existsSync(paths.args) && fs.readFileSync(paths.args, 'utf8');
      return t && t.split('\n').length >= 4 ? t : null;
    }, 15000, 'the program ran again');
    assert.equal(args, `${full}\n${full}\n${full}\n`);
    const after = (await ofType(app, 'file'))[0];
    assert.deepEqual([after.x, after.y], [before.x, before.y]);
    assert.equal(pwnedAnywhere(dirs), false);
  });

  it('after a restart the folder still lists; a folder never given is chosen by dialog', async () => {
    await app.evaluate(() => window.Vantrel.savePage(window.Vantrel.state.currentPageNumber));
    await sleep(500);
    await app.close();
    app = null;
    await start();
    [folder] = await waitFor(async () => { const l = await ofType(app, 'folder'); return l.length ? l : null; }, 20000, 'the folder after restart');
    const names = await waitFor(async () => { const l = await rows(app, folder.id); return l.length === 4 ? l : null; }, 10000, 'the rows after restart');
    assert.equal(names[0], 'sub');
    // A folder item whose folder the user never gave: the locked line.
    const elsewhere = path.join(dirs.home, 'Elsewhere');
    const lockedId = await app.evaluate((p) => window.Vantrel.createFolderIcon('Elsewhere', 600, 80, 240, 240, p, null).id, elsewhere);
    const text = await waitFor(() => app.evaluate((id) => {
      const line = window.Vantrel.findItemById(id).el.querySelector('.folder-expand-locked');
      return line ? line.textContent : null;
    }, lockedId), 10000, 'the locked line');
    assert.match(text, /Vantrel has not been given this folder\.\s*Choose folder\.\.\./);
    const button = await app.evaluate((id) => {
      const r = window.Vantrel.findItemById(id).el.querySelector('.folder-expand-choose').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, lockedId);
    await app.page.mouse.click(button.x, button.y);
    const dlg = await waitForDialog('^Show a folder$', 150);
    await sleep(400);
    dialogKey(dlg, 'ctrl+a');
    dialogType(dlg, paths.projects);
    await sleep(300);
    dialogKey(dlg, 'Return');
    const picked = async () => app.evaluate((id) => window.Vantrel.findItemById(id).filePath, lockedId);
    if (!(await waitFor(async () => (await picked()) === paths.projects, 4000, 'the pick').then(() => true, () => false))) {
      const again = xdotool('search', '--onlyvisible', '--name', '^Show a folder$').split('\n').filter(Boolean).pop();
      if (again) dialogKey(again, 'Return');
    }
    await waitFor(async () => (await picked()) === paths.projects, 10000, 'the item pointed at Projects');
    const listed = await waitFor(async () => { const l = await rows(app, lockedId); return l.length === 4 ? l : null; }, 10000, 'the chosen folder lists');
    assert.equal(listed[0], 'sub');
  });
});
