'use strict';
// Loads the real renderer/index.html into a JSDOM window the way the host does: start-up
// globals and the file bridge first, then every classic script of the page in document order.

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const vm = require('node:vm');
const { JSDOM } = require('jsdom');

const ROOT_DIR = path.resolve(__dirname, '../..');
const RENDERER_DIR = path.join(ROOT_DIR, 'renderer');
// Built files the page loads, made here from their sources as the build makes them.
const BUILT_SCRIPTS = {
  'vendor/panel.bundle.js': () => require('./panel-runtime-loader').bundleSource(),
  'vendor/spice-mna.js': () => require('../../tools/join-spice-mna.js').joinSources(),
};
const APP_URL = 'vantrel://app/index.html';
const FALLBACK_URL = 'http://app.vantrel.localhost/index.html';

function createDom(html) {
  const settings = { runScripts: 'outside-only', pretendToBeVisual: true };
  try {
    return new JSDOM(html, { ...settings, url: APP_URL });
  } catch {
    return new JSDOM(html, { ...settings, url: FALLBACK_URL });
  }
}

function isInside(dir, target) {
  const rel = path.relative(dir, target);
  return rel === '' || (!rel.startsWith('..') && !path.isAbsolute(rel));
}

// The file bridge over real files. Results and errors are made in the window's realm and
// every call is async, as they are when they come from the host.
function createFakeApi(window, writableDirs) {
  const call = (fn) => (...args) => new window.Promise((resolve, reject) => {
    try {
      const value = fn(...args);
      resolve(value !== null && typeof value === 'object' ? window.JSON.parse(JSON.stringify(value)) : value);
    } catch (err) {
      const error = new window.Error(err.message);
      if (err.code) error.code = err.code;
      reject(error);
    }
  });
  const writable = (p) => {
    const target = path.resolve(String(p));
    if (!writableDirs.some((dir) => isInside(dir, target))) {
      throw Object.assign(new Error(`refusing to write outside the test folders: ${target}`), { code: 'EACCES' });
    }
    return target;
  };
  const encodingOf = (encoding) => {
    const e = String(encoding || 'utf8').toLowerCase();
    if (e === 'utf8' || e === 'utf-8') return 'utf8';
    if (e === 'base64') return 'base64';
    throw new Error(`unsupported encoding: ${encoding}`);
  };

  return {
    readFile: call((p, encoding) => fs.readFileSync(String(p)).toString(encodingOf(encoding))),
    writeFile: call((p, data, encoding) => {
      fs.writeFileSync(writable(p), Buffer.from(String(data), encodingOf(encoding)));
      return true;
    }),
    fileExists: call((p) => {
      try {
        return fs.existsSync(String(p));
      } catch {
        return false;
      }
    }),
    readDir: call((p) => {
      try {
        return fs.readdirSync(String(p), { withFileTypes: true }).map((entry) => ({
          name: entry.name,
          isDirectory: entry.isDirectory(),
          ext: entry.isDirectory() ? '' : path.extname(entry.name),
        }));
      } catch {
        return [];
      }
    }),
    ensureDir: call((p) => {
      fs.mkdirSync(writable(p), { recursive: true });
      return true;
    }),
  };
}

// A third-party file below vendor/ as the build copies it: vendor-manifest.json maps
// vendor/<package>/<name> to a file inside node_modules/<package>.
function vendorFile(pathname) {
  const match = /^\/vendor\/((?:@[^/]+\/)?[^/]+)\/(.+)$/.exec(pathname);
  if (!match) return null;
  const manifest = JSON.parse(fs.readFileSync(path.join(ROOT_DIR, 'vendor-manifest.json'), 'utf8'));
  const files = manifest[match[1]];
  if (!files || !Object.prototype.hasOwnProperty.call(files, match[2])) return null;
  const pkgDir = path.join(ROOT_DIR, 'node_modules', match[1]);
  const file = path.join(pkgDir, files[match[2]]);
  return isInside(pkgDir, file) ? file : null;
}

// Classic scripts of the document, in order, with the file each one names: the renderer's
// own file, else (below vendor/) the copied third-party file.
function scriptFile(window, src) {
  const url = new URL(src, window.location.href);
  const pathname = decodeURIComponent(url.pathname);
  let file = path.join(RENDERER_DIR, pathname);
  if (!isInside(RENDERER_DIR, file)) file = null;
  else if (!fs.existsSync(file)) file = vendorFile(pathname) || file;
  return { src, url: url.href, file };
}

function pageScripts(window) {
  const classic = new Set(['', 'text/javascript', 'application/javascript']);
  return [...window.document.querySelectorAll('script[src]')]
    .filter((el) => classic.has((el.getAttribute('type') || '').trim().toLowerCase()))
    .map((el) => scriptFile(window, el.getAttribute('src')));
}

/**
 * options.skip: script src values (as written in the page or an area) not to run.
 * options.areas: 'lazy' leaves the on-demand areas to load when first used (C.areas).
 * options.firstRun: start on a data folder without pages (the first start's demo page).
 * options.api: extra or replacement members of the fake window.electronAPI.
 * options.globals: overrides of the start-up globals.
 * options.shell: a shell interface ({invoke, listen}) for the page. With it the page builds
 *   its real window.electronAPI over that shell, and no fake api is installed.
 * options.XMLHttpRequest: replaces the window's XMLHttpRequest (the file service's transport).
 * options.beforeScripts(window): runs after the globals and the api are in place, before
 *   the first page script.
 */
function loadApp(options = {}) {
  const skip = new Set(options.skip || []);
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-ui-data-'));
  const appDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-ui-appdata-'));
  fs.mkdirSync(path.join(dataDir, 'art'));
  // A returning user's data folder: the very first start (no page yet) builds a demo page.
  if (!options.firstRun) fs.mkdirSync(path.join(dataDir, 'page_1'));

  let dom;
  const close = () => {
    if (dom) dom.window.close();
    fs.rmSync(dataDir, { recursive: true, force: true });
    fs.rmSync(appDataDir, { recursive: true, force: true });
  };

  try {
    dom = createDom(fs.readFileSync(path.join(RENDERER_DIR, 'index.html'), 'utf8'));
    const { window } = dom;

    Object.assign(window, {
      __VANTREL_SYNC_PORT__: 47615,
      __VANTREL_SYNC_TOKEN__: crypto.randomBytes(16).toString('hex'),
      __VANTREL_SIDECAR_PORT__: 0,
      __VANTREL_PATH_SEP__: '/',
      __VANTREL_BASE_PATH__: dataDir,
      __VANTREL_ART_PATH__: path.join(dataDir, 'art'),
      __VANTREL_APP_DATA_PATH__: appDataDir,
      ...options.globals,
    });
    let api = null;
    if (options.shell) {
      window.__VANTREL_SHELL__ = options.shell;
    } else {
      api = Object.assign(createFakeApi(window, [dataDir, appDataDir]), options.api);
      window.electronAPI = api;
    }
    if (options.XMLHttpRequest) window.XMLHttpRequest = options.XMLHttpRequest;

    if (options.beforeScripts) options.beforeScripts(window);

    // vm.Script rather than eval: top-level let/const/class of one classic script must stay
    // visible to the scripts after it, as in the browser.
    const context = dom.getInternalVMContext();
    const loaded = [];
    const run = (script) => {
      const built = BUILT_SCRIPTS[script.src];
      if (skip.has(script.src) || !script.file || (!built && !fs.existsSync(script.file))) return;
      const code = built ? built() : fs.readFileSync(script.file, 'utf8');
      new vm.Script(`${code}\n//# sourceURL=${script.file}`, { filename: script.file }).runInContext(context);
      loaded.push(script.src);
    };
    pageScripts(window).forEach(run);

    // The areas the page loads when first used: run through the same reader. Unless the
    // test asks for them on demand (areas: 'lazy'), they all run now, in registration order,
    // as C.areas.loadAll() would, before anything the start-up left pending.
    const areas = window.Vantrel && window.Vantrel.areas;
    if (areas) {
      const runArea = (src) => run(scriptFile(window, src));
      areas.setLoader((src, kind) => {
        if (kind === 'script') runArea(src);
        return window.Promise.resolve();
      });
      if (options.areas !== 'lazy') {
        areas.list().forEach((area) => {
          area.scripts.forEach(runArea);
          areas.markLoaded(area.name);
        });
      }
    }

    if (!api) api = window.electronAPI;
    const runScript = (src) => run(scriptFile(window, src));
    return { window, document: window.document, C: window.Vantrel, api, dataDir, appDataDir, loaded, runScript, close };
  } catch (err) {
    close();
    throw err;
  }
}

module.exports = { loadApp, RENDERER_DIR };
