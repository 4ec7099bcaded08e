'use strict';
// The Debian package as a user gets it: `make package` builds it (unless VANTREL_DEB names one
// already built), `dpkg-deb -x` unpacks it into a temporary root, and the unpacked
// usr/bin/vantrel runs in a fresh home, started from a folder that holds a decoy sidecar. Its
// page loads, its own sidecar answers, it writes no desktop entry of its own, a Python run and a Pyodide run print 42, a Vedaved
// graph runs, the circuit engine simulates from the installed vendor folder, and no process
// of the program has anything of the source tree open or mapped. The desktop entry, the MIME
// package and the package itself pass their checkers.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchApp, makeHome, waitFor } = require('./helpers/app');

const ROOT = path.resolve(__dirname, '..', '..');
const BUILD_DIR = path.join(ROOT, 'build');

function has(program) {
  try {
    execFileSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

function buildPackage() {
  if (process.env.VANTREL_DEB) return process.env.VANTREL_DEB;
  execFileSync('make', ['--no-print-directory', 'package', 'BUILD_DIR=build', 'JOBS=3'],
    { cwd: ROOT, stdio: ['ignore', 'ignore', 'inherit'], timeout: 1800000 });
  const debs = fs.readdirSync(BUILD_DIR).filter((name) => /^vantrel_.*\.deb$/.test(name));
  assert.equal(debs.length, 1, `one package in build/: ${debs.join(', ')}`);
  return path.join(BUILD_DIR, debs[0]);
}

// The program and every process below it (the sidecar, the web engine's helpers, runs).
function processTree(pid) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  const all = [];
  const visit = (p) => {
    all.push(p);
    for (const child of children.get(p) || []) visit(child);
  };
  visit(pid);
  return all;
}

// The files a process has open or mapped, and its working folder.
function pathsOf(pid) {
  const paths = [];
  const link = (file) => {
    try {
      paths.push(fs.readlinkSync(file));
    } catch {
      // closed meanwhile
    }
  };
  link(`/proc/${pid}/cwd`);
  link(`/proc/${pid}/exe`);
  try {
    for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) link(`/proc/${pid}/fd/${fd}`);
    for (const line of fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')) {
      const at = line.indexOf('/');
      if (at !== -1) paths.push(line.slice(at));
    }
  } catch {
    // gone meanwhile
  }
  return paths;
}

function argsOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

async function pythonRun(app, code, backendId) {
  const key = `run-${backendId}`;
  await app.evaluate((k, source, id) => {
    const rec = { text: '', errText: '', exits: [], errors: [] };
    (window.__runs = window.__runs || {})[k] = rec;
    window.Vantrel.pythonBackends.get(id).run({}, source, { argv: [], named: {}, stdin: '' }, {
      onStdout: (t) => { rec.text += t; },
      onStderr: (t) => { rec.errText += t; },
      onFigure() {},
      onExit: (c) => rec.exits.push(c),
      onError: (m) => rec.errors.push(m),
      onStart() {},
    });
  }, key, code, backendId);
  return waitFor(async () => {
    const run = await app.evaluate((k) => JSON.parse(JSON.stringify(window.__runs[k])), key);
    return run.exits.length || run.errors.length ? run : null;
  }, 90000, `the ${backendId} run`);
}

const canPackage = process.platform === 'linux' && has('dpkg-deb') && has('cpack');

describe('the installed package', { skip: !canPackage && 'needs dpkg-deb and cpack', timeout: 2400000 }, () => {
  let deb;
  let root;
  let home;
  let decoy;
  let app;

  before(async () => {
    deb = buildPackage();
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-deb-root-'));
    execFileSync('dpkg-deb', ['-x', deb, root]);
    // A working folder with a sidecar of its own, which the installed program must not run.
    decoy = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-decoy-'));
    fs.mkdirSync(path.join(decoy, 'sidecar'));
    fs.writeFileSync(path.join(decoy, 'sidecar', 'index.js'), 'process.exit(3);\n');
    home = await makeHome();
    app = await launchApp({
      binary: path.join(root, 'usr', 'bin', 'vantrel'),
      home,
      cwd: decoy,
      // The unpacked program is the `vantrel` its desktop entry starts; Debian's python3 comes
      // before any user-level shim.
      env: { PATH: `${path.join(root, 'usr', 'bin')}:/usr/bin:${process.env.PATH || ''}` },
    });
    await app.evaluate(() => window.Vantrel.booting);
  });

  after(async () => {
    if (app) await app.close();
    for (const dir of [home, root, decoy]) {
      if (dir) fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('holds the program, its sidecar with only its run-time packages, and the desktop files', () => {
    const usr = path.join(root, 'usr');
    for (const file of ['bin/vantrel', 'share/vantrel/sidecar/index.js', 'share/vantrel/vendor',
      'share/vantrel/art', 'share/applications/com.vantrel.app.desktop',
      'share/mime/packages/com.vantrel.app.xml', 'share/icons/hicolor/scalable/apps/com.vantrel.app.svg',
      'share/icons/hicolor/256x256/apps/com.vantrel.app.png', 'share/icons/hicolor/16x16/apps/com.vantrel.app.png',
      'share/doc/vantrel/copyright']) {
      assert.ok(fs.existsSync(path.join(usr, file)), file);
    }
    const modules = path.join(usr, 'share/vantrel/sidecar/node_modules');
    assert.equal(fs.readlinkSync(modules), '../../../lib/vantrel/node_modules');
    for (const name of ['zod', 'serialport', 'pyodide', 'music-metadata']) assert.ok(fs.existsSync(path.join(modules, name)), name);
    for (const name of ['jsdom', 'puppeteer-core', '@types', 'node-addon-api', 'chart.js', 'tesseract.js']) {
      assert.ok(!fs.existsSync(path.join(modules, name)), `${name} is not for the sidecar`);
    }
    const prebuilds = path.join(modules, '@serialport/bindings-cpp/prebuilds');
    assert.deepEqual(fs.readdirSync(prebuilds), [`linux-${process.arch}`]);
    assert.ok(fs.statSync(deb).size < 150 * 1024 * 1024, 'the package is under 150 MB');
    const control = execFileSync('dpkg-deb', ['-f', deb, 'Version', 'Depends', 'Recommends'], { encoding: 'utf8' });
    const { version } = JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8'));
    assert.match(control, new RegExp(`^Version: ${version.replace(/\./g, '\\.')}$`, 'm'));
    assert.match(control, /^Depends: .*\bnodejs \(>= 18\).*$/m);
    assert.match(control, /^Depends: .*\blibqt6webenginecore6\b/m);
    assert.match(control, /^Recommends: ngspice, python3-numpy, python3-matplotlib, gnome-keyring$/m);
    const listing = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' }).trim().split('\n');
    assert.deepEqual(listing.filter((line) => /^[^ ]*[sS]/.test(line)), [], 'nothing setuid or setgid');
    assert.deepEqual(listing.filter((line) => !/ \.\/usr\//.test(line) && !/ \.\/$/.test(line)), [],
      'everything below /usr');
    // The desktop's caches are refreshed by dpkg triggers; the package runs no scripts.
    const scripts = execFileSync('dpkg-deb', ['-I', deb], { encoding: 'utf8' });
    assert.doesNotMatch(scripts, /\b(preinst|postinst|prerm|postrm)\b/);
  });

  it('passes desktop-file-validate, xmllint and lintian', { skip: !has('desktop-file-validate') && 'no desktop-file-utils' }, () => {
    execFileSync('desktop-file-validate', [path.join(root, 'usr/share/applications/com.vantrel.app.desktop')]);
    if (has('xmllint')) execFileSync('xmllint', ['--noout', path.join(root, 'usr/share/mime/packages/com.vantrel.app.xml')]);
    if (has('lintian')) {
      const out = execFileSync('lintian', ['--fail-on', 'error', deb], { encoding: 'utf8' });
      assert.doesNotMatch(out, /^E: /m, out);
    }
  });

  it('starts with its own sidecar, which answers the page', async () => {
    assert.equal(await app.evaluate(() => document.readyState), 'complete');
    assert.ok(await app.evaluate(() => Boolean(window.Vantrel && window.Vantrel.state)));
    assert.ok(await app.evaluate(() => window.__VANTREL_SIDECAR_PORT__ > 0), app.describe());
    assert.equal(await app.evaluate(() => window.__VANTREL_SHELL__.invoke('sidecar_ping', {})), true);
    const script = fs.realpathSync(path.join(root, 'usr/share/vantrel/sidecar/index.js'));
    const sidecars = processTree(app.pid).filter((pid) => argsOf(pid).includes(script));
    assert.equal(sidecars.length, 1, app.describe());
  });

  it('leaves the desktop entry to the installed one and only sets itself as the default', async () => {
    const mimeApps = path.join(app.dirs.config, 'mimeapps.list');
    await waitFor(() => fs.existsSync(mimeApps), 20000, 'mimeapps.list');
    assert.match(fs.readFileSync(mimeApps, 'utf8'), /^application\/vnd\.vantrel\.page=com\.vantrel\.app\.desktop;$/m);
    assert.ok(!fs.existsSync(path.join(app.dirs.data, 'applications', 'com.vantrel.app.desktop')));
    assert.ok(!fs.existsSync(path.join(app.dirs.data, 'mime', 'packages', 'com.vantrel.app.xml')));
  });

  it('runs Python locally and in Pyodide', async () => {
    for (const backend of ['local-cpython', 'pyodide']) {
      const run = await pythonRun(app, 'print(6 * 7)', backend);
      assert.deepEqual(run.errors, [], `${backend}: ${run.errText}`);
      assert.equal(run.text, '42\n', backend);
    }
  });

  it('runs a Vedaved graph in the installed sidecar', async () => {
    const started = await app.evaluate(async () => {
      const api = window.Vantrel.api;
      window.__vgEvents = [];
      window.__vgOff = api.onVedavedEvent((event) => window.__vgEvents.push(event));
      return api.vedavedStart({
        vedavedGraphVersion: 2,
        nodes: [
          { id: 'sim-daq-1', type: '@vedaved/nodes-stdlib/sim-daq', config: { rateHz: 20 } },
          { id: 'vantrel-field-out-1', type: '@vedaved/nodes-stdlib/vantrel-field-out', config: { name: 'Result' } },
        ],
        edges: [{ from: { node: 'sim-daq-1', port: 'out' }, to: { node: 'vantrel-field-out-1', port: 'sample' } }],
      });
    });
    assert.equal(started.ok, true, JSON.stringify(started));
    assert.match(started.graphId, /^vg-[0-9a-f]{8}$/);
    const status = await app.evaluate(() => window.Vantrel.api.vedavedStatus());
    assert.equal(status.state, 'running', JSON.stringify(status));
    await waitFor(() => app.evaluate(() => window.__vgEvents.length >= 5), 15000, 'the graph\'s events');
    await app.evaluate(async () => {
      await window.Vantrel.api.vedavedStop();
      if (typeof window.__vgOff === 'function') window.__vgOff();
    });
  });

  it('simulates a circuit with the engine from the installed vendor folder', async () => {
    const mid = await app.evaluate(async () => {
      const engine = await window.Vantrel.eecircuit.load();
      engine.setNetList('* divider\nV1 top 0 DC 5\nR1 top mid 10k\nR2 mid 0 10k\n.op\n.end\n');
      const result = await engine.runSim();
      return result.data.find((d) => d.name === 'v(mid)').values[0];
    });
    assert.ok(Math.abs(mid - 2.5) < 1e-9, String(mid));
  });

  it('reads nothing from the source tree', () => {
    const pids = processTree(app.pid);
    assert.ok(pids.length > 1, 'the program has its helper processes');
    const inSource = [];
    for (const pid of pids) {
      for (const file of pathsOf(pid)) {
        if (file === ROOT || file.startsWith(`${ROOT}/`)) inSource.push(`${pid}: ${file}`);
      }
    }
    assert.deepEqual(inSource, []);
  });
});
