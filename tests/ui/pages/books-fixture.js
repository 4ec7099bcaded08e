'use strict';
// The bridge members the book store, the page overview and the Library use, over real files
// below the test's data folder (added to the harness's fake bridge).

const fs = require('node:fs');
const path = require('node:path');

const PAGE = /^page_(\d+)$/;

function pageNames(dir) {
  try {
    return fs.readdirSync(dir, { withFileTypes: true })
      .filter((e) => e.isDirectory() && PAGE.test(e.name))
      .map((e) => e.name).sort((a, b) => Number(PAGE.exec(a)[1]) - Number(PAGE.exec(b)[1]));
  } catch {
    return [];
  }
}

// dataDir() is read at call time; trashed folders go to trashDir.
function bookApi(window, dataDir, trashDir, log = []) {
  const call = (fn) => (...args) => new window.Promise((resolve, reject) => {
    try {
      const v = fn(...args);
      resolve(v !== null && typeof v === 'object' ? window.JSON.parse(JSON.stringify(v)) : v);
    } catch (err) {
      reject(new window.Error(err.message));
    }
  });
  const inside = (p) => {
    const rel = path.relative(dataDir(), path.resolve(String(p)));
    if (rel.startsWith('..') || path.isAbsolute(rel)) throw new Error(`outside the data folder: ${p}`);
    return path.resolve(String(p));
  };
  return {
    listPages: call(() => pageNames(dataDir())),
    listPagesIn: call((dir) => pageNames(String(dir))),
    listSubdirs: call((dir) => {
      try {
        return fs.readdirSync(String(dir), { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name).sort();
      } catch {
        return [];
      }
    }),
    copyFile: call((src, dest) => {
      log.push(['copyFile', src, dest]);
      fs.copyFileSync(String(src), inside(dest));
      return true;
    }),
    rename: call((a, b) => {
      fs.renameSync(inside(a), inside(b));
      return true;
    }),
    trashItem: call((p) => {
      log.push(['trashItem', p]);
      const target = inside(p);
      if (!fs.existsSync(target)) return false;
      fs.mkdirSync(trashDir, { recursive: true });
      fs.renameSync(target, path.join(trashDir, `${path.basename(target)}-${Date.now()}`));
      return true;
    }),
    readFileAsDataUrl: call((p) => `data:image/png;base64,${fs.readFileSync(String(p)).toString('base64')}`),
    readFileAsync: call((p, encoding) => fs.readFileSync(String(p)).toString(encoding === 'base64' ? 'base64' : 'utf8')),
    getFileSize: call((p) => fs.statSync(String(p)).size),
    capturePageArea: call(() => Buffer.from('png-bytes').toString('base64')),
  };
}

// A page folder: items and side files ({name: text}), and an optional page name.
function writePage(root, n, items, files = {}, name) {
  const dir = path.join(root, `page_${n}`);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'page.json'), JSON.stringify({ version: 1, items }, null, 2));
  Object.keys(files).forEach((f) => fs.writeFileSync(path.join(dir, f), files[f]));
  if (name) fs.writeFileSync(path.join(dir, 'page-settings.json'), JSON.stringify({ name }));
  return dir;
}

// The page booted over the fake bridge with the members above; `fn(app, C)` runs on it and the
// page, its folders and its trash are removed afterwards.
async function withBookApp(options, fn) {
  const { bootApp } = require('../page-fixtures.js');
  let trash = null;
  const log = [];
  const app = await bootApp({
    ...options,
    beforeScripts(window) {
      const data = window.__VANTREL_BASE_PATH__;
      trash = `${data}-trash`;
      Object.assign(window.electronAPI, bookApi(window, () => data, trash, log));
    },
  });
  app.log = log;
  app.books = path.join(app.dataDir, 'books');
  try {
    if (options.setUp) await options.setUp(app, app.C);
    await fn(app, app.C);
  } finally {
    if (typeof app.C.closePageOverview === 'function') app.C.closePageOverview();
    if (typeof app.C.closeLibrary === 'function') app.C.closeLibrary();
    app.document.querySelectorAll('.ptb-modal-backdrop').forEach((b) => b.remove());
    if (app.C.state.autosaveTimer) app.window.clearInterval(app.C.state.autosaveTimer);
    app.close();
    fs.rmSync(trash, { recursive: true, force: true });
  }
}

module.exports = { bookApi, writePage, pageNames, withBookApp };
