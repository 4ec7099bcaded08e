'use strict';
// Native dialogs driven with xdotool: find one by its title, press keys in it. A dialog that
// closes on a key press can make xdotool stop before the release, and a key left down repeats
// into whatever window has the focus next (a later test file on the same display); every
// chord is therefore released on its own afterwards.

const { execFileSync, spawnSync } = require('node:child_process');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function xdotool(...args) {
  return spawnSync('xdotool', args, { encoding: 'utf8', timeout: 5000 }).stdout.trim();
}

async function waitForDialog(title, tries = 80) {
  for (let i = 0; i < tries; i += 1) {
    const id = xdotool('search', '--onlyvisible', '--name', title).split('\n').filter(Boolean).pop();
    if (id) return id;
    await sleep(100);
  }
  throw new Error(`no dialog titled ${title}`);
}

// keys: an xdotool chord such as "Return" or "ctrl+a".
function dialogKey(windowId, keys) {
  xdotool('key', '--window', windowId, keys);
  xdotool('keyup', ...keys.split('+'));
}

function dialogType(windowId, text) {
  xdotool('type', '--window', windowId, '--delay', '5', text);
}

// Types the path `target` into the file dialog titled `title` and confirms it; `done` says when
// the dialog's answer has arrived. `waitFor` is the caller's (tests/e2e/helpers/app.js),
// passed in to keep this file alone.
async function answerPathDialog(title, target, done, waitFor) {
  const box = await waitForDialog(title);
  dialogKey(box, 'ctrl+a');
  dialogType(box, target);
  await sleep(300);
  dialogKey(box, 'Return');
  if (!(await waitFor(done, 3000, 'the dialog\'s answer').catch(() => false))) {
    dialogKey(box, 'Return'); // the name field's completion took the first Return
  }
  await waitFor(done, 10000, 'the dialog\'s answer');
}

// Types `target` into the save dialog titled `title` and confirms it; waits for the file.
async function saveThroughDialog(title, target, waitFor) {
  const fs = require('node:fs');
  await answerPathDialog(title, target, () => fs.existsSync(target) && fs.statSync(target).size > 0, waitFor);
}

// Folder sync's folder chosen the way the user chooses it: the real dialog, the path typed in
// its name field. Answers what the page's chooser resolved to.
async function chooseSyncFolderInDialog(app, folder) {
  await app.evaluate(() => {
    window.__chosen = window.Vantrel.folderSync.chooseSyncFolder();
  });
  const box = await waitForDialog('^Choose Sync Folder$');
  dialogKey(box, 'ctrl+a');
  dialogType(box, folder);
  await sleep(300);
  dialogKey(box, 'Return');
  const chosen = await app.evaluate(() => window.__chosen);
  if (chosen === folder) return chosen;
  // The name field's completion took the first Return.
  dialogKey(box, 'Return');
  return app.evaluate(() => window.__chosen);
}

// The visible OAuth sign-in windows' ids.
function signInWindows() {
  return xdotool('search', '--onlyvisible', '--name', '^Sign in$').split('\n').filter(Boolean);
}

// A window's upper left corner on screen.
function windowOrigin(id) {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const num = (re) => Number(info.match(re)[1]);
  return { x: num(/Absolute upper-left X:\s*(-?\d+)/), y: num(/Absolute upper-left Y:\s*(-?\d+)/) };
}

// Connects folder sync to a folder as the setup dialog does once one is chosen: the folder
// configuration and the saved sync state (connected, provider "folder").
function connectFolderSync(app, folder) {
  return app.evaluate((p) => {
    const C = window.Vantrel;
    C.folderSync.setSyncFolder(p);
    Object.assign(C.cloudSync.getState(), { connected: true, provider: 'folder', syncFolder: p });
    return C.cloudSync.saveState();
  }, folder);
}

module.exports = {
  xdotool, waitForDialog, dialogKey, dialogType, answerPathDialog, saveThroughDialog, chooseSyncFolderInDialog,
  connectFolderSync, signInWindows, windowOrigin,
};
