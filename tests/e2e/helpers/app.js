'use strict';
// Starts the real vantrel binary in a throw-away home, attaches puppeteer-core to its own
// web engine over DevTools, and tears everything down again, even when a test fails.

const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const DEFAULT_BINARY = process.env.VANTREL_BIN || path.join(ROOT, 'build', 'vantrel');
const MAIN_PAGE = 'vantrel://app/index.html';
const WINDOW_TITLE = 'Vantrel';
const APP_ID = 'com.vantrel.app';
const PORT_FILE = 'vantrel-open.port';

// Variables from the calling shell that would point the app at the wrong folders or ports.
const INHERITED_BLOCKLIST = /^(XDG_(CONFIG|DATA|CACHE|RUNTIME|STATE)_HOME|XDG_RUNTIME_DIR|DBUS_SESSION_BUS_ADDRESS|QTWEBENGINE_.*|VANTREL_.*)$/;

// Every process we spawn and every home we made, so none outlives the test process.
const live = new Set();
const homes = new Set();
process.on('exit', () => {
  for (const child of live) killGroup(child, 'SIGKILL');
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});
// A signal would skip 'exit'; turn it into an exit so the cleanup above runs.
for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
  process.once(signal, () => process.exit(128 + number));
}

function killGroup(child, signal) {
  // Children run in their own process group, which also holds the engine's helper processes.
  try { process.kill(-child.pid, signal); } catch { /* already gone */ }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Resolves with `promise`'s value, or null after ms; its timer never keeps node alive.
function within(promise, ms) {
  let timer;
  const expiry = new Promise((resolve) => { timer = setTimeout(resolve, ms, null); });
  return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The engine's one line about its DevTools server: group 1 is set when it listens.
const DEVTOOLS_REPORT = /(Remote debugging server started successfully)|Cannot start http server for devtools/;

// A free port below the range the system hands out for port 0, so none of the program's own
// servers (file service, sidecar, hand-off listener) can take it before the engine binds it.
async function debugPortCandidate() {
  let low = 32768;
  try {
    low = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || low;
  } catch { /* not Linux: keep the usual start of the range */ }
  const base = Math.min(20000, Math.max(1024, low - 4096));
  for (;;) {
    const port = base + Math.floor(Math.random() * Math.max(1, low - base));
    if (await portIsFree(port)) return port;
  }
}

function portIsFree(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.unref();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

// Polls fn until it returns something truthy; fails with `what` after timeoutMs.
async function waitFor(fn, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms: ${what}`);
    await sleep(100);
  }
}

function tail(text, lines = 40) {
  return text.split('\n').slice(-lines).join('\n');
}

function run(cmd, args, timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { timeout: timeoutMs }, (err, stdout, stderr) => {
      if (err) {
        err.stdout = stdout;
        err.stderr = stderr;
        reject(err);
      } else {
        resolve(stdout);
      }
    });
  });
}

function httpJson(url, timeoutMs) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { timeout: timeoutMs }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => {
        try { resolve(JSON.parse(body)); } catch (err) { reject(err); }
      });
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
  });
}

// The folder layout the host derives from HOME and the XDG variables.
function layout(home) {
  const config = path.join(home, '.config');
  const data = path.join(home, '.local', 'share');
  const cache = path.join(home, '.cache');
  const runtime = path.join(home, '.runtime');
  const tmp = path.join(home, '.tmp');
  return {
    home,
    config,
    data,
    cache,
    runtime,
    tmp,
    appData: path.join(data, APP_ID),
    localAppData: path.join(cache, APP_ID),
    dataFolder: path.join(home, 'Documents', 'VantrelFiles'),
    portFile: path.join(runtime, PORT_FILE),
    busAddress: `unix:path=${path.join(runtime, 'bus')}`,
  };
}

// A session bus of the home's own, where a desktop session would have one. Without it
// libdbus autolaunches a bus per start that outlives the app and the display.
function startBus(dirs, timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile',
      `--address=${dirs.busAddress}`, '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    live.add(bus);
    let err = '';
    const fail = (why) => {
      clearTimeout(timer);
      killGroup(bus, 'SIGKILL');
      live.delete(bus);
      reject(new Error(`dbus-daemon: ${why}${err ? `\n${err}` : ''}`));
    };
    const timer = setTimeout(() => fail(`no address within ${timeoutMs} ms`), timeoutMs);
    bus.stderr.setEncoding('utf8');
    bus.stderr.on('data', (chunk) => { err += chunk; });
    bus.on('error', (e) => fail(e.message));
    bus.on('exit', (code) => fail(`exited with ${code}`));
    bus.stdout.once('data', () => {
      clearTimeout(timer);
      bus.removeAllListeners('exit');
      // Its owner stops it; it must not keep node alive on its own.
      bus.unref();
      bus.stdout.unref();
      bus.stderr.unref();
      resolve(bus);
    });
  });
}

async function makeHome() {
  const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'vantrel-e2e-'));
  const dirs = layout(home);
  for (const dir of [dirs.config, dirs.data, dirs.cache, dirs.runtime, dirs.tmp]) {
    await fsp.mkdir(dir, { recursive: true });
  }
  // The host refuses a runtime dir that others can read.
  await fsp.chmod(dirs.runtime, 0o700);
  return home;
}

function buildEnv(dirs, extra) {
  const env = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!INHERITED_BLOCKLIST.test(key)) env[key] = value;
  }
  Object.assign(env, {
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    // Programs running side by side must not meet in /tmp either.
    TMPDIR: dirs.tmp,
    DBUS_SESSION_BUS_ADDRESS: dirs.busAddress,
    QTWEBENGINE_DISABLE_SANDBOX: '1',
  });
  return Object.assign(env, extra);
}

// Under scripts/run-e2e.js, whole starts of the program from files running side by side take
// turns: the turn is asked of the runner's socket and ends when the connection does. Without
// the runner, or when its socket does not answer, a start goes ahead at once.
const START_GATE = process.env.VANTREL_E2E_START_GATE;
// A whole start without attaching (a smoke run) keeps its turn until it exits, but no longer.
const UNATTACHED_TURN_MS = 5000;

function startTurn() {
  if (!START_GATE) return Promise.resolve(() => {});
  return new Promise((resolve) => {
    const socket = net.createConnection(START_GATE);
    const done = () => socket.destroy();
    socket.once('data', () => {
      socket.unref();
      resolve(done);
    });
    socket.once('error', () => resolve(done));
    socket.once('close', () => resolve(done));
  });
}

// Reads the single-instance hand-off file: listener port, owner pid, per-run secret.
function parsePortFile(text) {
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return { lines, port: Number(lines[0]), pid: Number(lines[1]), secret: lines[2] };
}

// A data folder without pages is the program's very first start, which builds a demo page:
// unless a test asks for that, the home holds an empty page_1, as a returning user's does.
async function seedReturningUser(dirs) {
  const names = await fsp.readdir(dirs.dataFolder).catch(() => []);
  if (names.some((n) => /^page_\d+$/.test(n))) return;
  await fsp.mkdir(path.join(dirs.dataFolder, 'page_1'), { recursive: true });
}

/**
 * Starts the binary. Options:
 *   binary      path of the program (default build/vantrel or $VANTREL_BIN)
 *   args, env   extra command-line arguments and environment
 *   home        reuse another instance's home (second-instance runs); it is not removed here
 *   attach      false: do not wait for DevTools nor attach (smoke runs, messengers)
 *   pageUrl     prefix of the page to attach to (default the main page)
 *   timeoutMs   deadline for DevTools and the page load (default 30 s)
 *   keepHome    keep the temporary home after close (also VANTREL_E2E_KEEP_HOME=1)
 *   seed        async (dirs) => {}: prepare files in the home before the program starts
 *   lazyAreas   true: leave the areas the page loads on first use unloaded (see loadAllAreas)
 *   firstRun    true: start on a data folder without pages (the very first start builds its
 *               demo page); otherwise a fresh home holds an empty page_1, as a returning user's
 */
async function launchApp(options = {}) {
  const binary = options.binary || DEFAULT_BINARY;
  const attach = options.attach !== false;
  const timeoutMs = options.timeoutMs || 30000;
  if (!process.env.DISPLAY) {
    throw new Error('DISPLAY is not set: run under an X server, e.g. scripts/with-display node --test ...');
  }
  if (!fs.existsSync(binary)) {
    throw new Error(`${binary} does not exist: build it first (make build)`);
  }

  const ownsHome = !options.home;
  const keepHome = Boolean(options.keepHome || process.env.VANTREL_E2E_KEEP_HOME === '1');
  const home = options.home || await makeHome();
  if (ownsHome && !keepHome) homes.add(home);
  const dirs = layout(home);
  if (options.seed) await options.seed(dirs);
  if (!options.firstRun) await seedReturningUser(dirs);
  // Second starts share the first one's session, bus included.
  const bus = ownsHome ? await startBus(dirs) : null;

  // A second start on a running instance's home only hands over and exits: light, and its
  // tests time it, so it never waits for a turn.
  const endTurn = attach || ownsHome ? await startTurn() : () => {};
  let app;
  try {
    app = await spawnAndAttach(options, { binary, attach, timeoutMs, home, dirs, bus, ownsHome, keepHome });
  } catch (err) {
    endTurn();
    throw err;
  }
  // An attached program is up once its page has loaded.
  if (attach) endTurn();
  else within(app.exited(), UNATTACHED_TURN_MS).then(endTurn);
  return app;
}

async function spawnAndAttach(options, { binary, attach, timeoutMs, home, dirs, bus, ownsHome, keepHome }) {
  // The engine reports whether it could bind its DevTools port; in the rare case another
  // program took the port in between, the start is repeated on another one.
  for (let attempt = 1; ; attempt += 1) {
    const debugPort = attach ? await debugPortCandidate() : null;
    const env = buildEnv(dirs, {
      ...(attach ? { QTWEBENGINE_REMOTE_DEBUGGING: String(debugPort) } : {}),
      ...options.env,
    });
    const child = spawn(binary, options.args || [], {
      env,
      cwd: options.cwd || home,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    live.add(child);
    const app = new App({ child, bus, binary, home, dirs, env, debugPort, spawnedAt: Date.now(), ownsHome, keepHome });
    if (!attach) {
      await app.spawned;
      return app;
    }
    const bound = await app.waitForStderr(DEVTOOLS_REPORT, timeoutMs).then((m) => m[1] !== undefined, () => true);
    if (!bound && attempt < 3) {
      await app.stop();
      continue;
    }
    try {
      await app.attach(options.pageUrl || MAIN_PAGE, timeoutMs);
      if (!options.lazyAreas && !options.pageUrl) await app.loadAllAreas();
    } catch (err) {
      await app.close();
      throw err;
    }
    return app;
  }
}

class App {
  constructor({ child, bus, binary, home, dirs, env, debugPort, spawnedAt, ownsHome, keepHome }) {
    Object.assign(this, { child, binary, home, dirs, env, debugPort, spawnedAt });
    this._bus = bus;
    this.pid = child.pid;
    this.browser = null;
    this.page = null;
    this._ownsHome = ownsHome;
    this._keepHome = keepHome;
    this._out = '';
    this._err = '';
    this._exit = null;
    this._closed = false;
    this._listeners = new Set();

    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (s) => { this._out += s; });
    child.stderr.on('data', (s) => { this._err += s; this._notify(); });

    this.spawned = new Promise((resolve, reject) => {
      child.once('spawn', resolve);
      child.once('error', reject);
    });
    this.spawned.catch(() => {}); // reported through exited() when nobody awaits it
    this._exited = new Promise((resolve) => {
      const done = () => {
        this._exit = { code: child.exitCode, signal: child.signalCode };
        this._notify();
        resolve(this._exit);
      };
      // 'close' waits for the pipes to drain; helper processes may hold them open, so
      // give up waiting for them shortly after the main process has gone.
      child.once('close', done);
      child.once('exit', () => setTimeout(done, 1000).unref());
      child.once('error', (err) => { this._err += `\n[spawn error] ${err.message}\n`; done(); });
    });
  }

  stdout() { return this._out; }
  stderr() { return this._err; }
  exited() { return this._exited; }
  get running() { return this._exit === null && this.child.exitCode === null && this.child.signalCode === null; }

  _notify() {
    for (const fn of this._listeners) fn();
  }

  describe() {
    return `${path.basename(this.binary)} (pid ${this.pid}), stderr:\n${tail(this._err)}`;
  }

  waitForStderr(regex, timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const match = this._err.match(regex);
        if (match) return finish(null, match);
        if (this._exit) return finish(new Error(`exited (${JSON.stringify(this._exit)}) before stderr matched ${regex}; ${this.describe()}`));
        return undefined;
      };
      const timer = setTimeout(() => finish(new Error(`stderr did not match ${regex} within ${timeoutMs} ms; ${this.describe()}`)), timeoutMs);
      const finish = (err, match) => {
        clearTimeout(timer);
        this._listeners.delete(check);
        if (err) reject(err); else resolve(match);
      };
      this._listeners.add(check);
      check();
    });
  }

  // Resolves with {code, signal}; rejects (and kills) if the process is still running by then.
  async waitForExit(timeoutMs = 15000) {
    const result = await within(this._exited, timeoutMs);
    if (result) return result;
    const msg = `still running after ${timeoutMs} ms; ${this.describe()}`;
    killGroup(this.child, 'SIGKILL');
    throw new Error(msg);
  }

  async _devtoolsUp(timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    const url = `http://127.0.0.1:${this.debugPort}/json/version`;
    for (;;) {
      if (this._exit) throw new Error(`exited (${JSON.stringify(this._exit)}) before DevTools came up; ${this.describe()}`);
      try {
        return await httpJson(url, 1000);
      } catch { /* not listening yet */ }
      if (Date.now() > deadline) throw new Error(`DevTools did not answer on ${url} within ${timeoutMs} ms; ${this.describe()}`);
      await sleep(50);
    }
  }

  async attach(pageUrl, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    const left = () => Math.max(1, deadline - Date.now());
    await this._devtoolsUp(timeoutMs);
    this.browser = await puppeteer.connect({
      browserURL: `http://127.0.0.1:${this.debugPort}`,
      defaultViewport: null,
      protocolTimeout: timeoutMs,
    });
    const target = await this._raceExit(
      this.browser.waitForTarget((t) => t.type() === 'page' && t.url().startsWith(pageUrl), { timeout: left() }),
      `no page at ${pageUrl}`);
    this.page = await target.page();
    await this._waitForLoad(pageUrl, deadline);
  }

  async _raceExit(promise, what) {
    let stop;
    const died = new Promise((_, reject) => {
      stop = setInterval(() => {
        if (this._exit) reject(new Error(`exited (${JSON.stringify(this._exit)}) while waiting: ${what}; ${this.describe()}`));
      }, 100);
    });
    try {
      return await Promise.race([promise, died]);
    } catch (err) {
      if (err.name === 'TimeoutError') throw new Error(`timed out: ${what}; ${this.describe()}`);
      throw err;
    } finally {
      clearInterval(stop);
    }
  }

  // Most tests drive boxes of every area through their factories, so the areas the page
  // loads on first use are all loaded here, now and after every reload (before the page's
  // start-up counts as done). Tests of loading on demand pass `lazyAreas: true`.
  async loadAllAreas() {
    await this.page.evaluateOnNewDocument(() => {
      document.addEventListener('DOMContentLoaded', () => {
        const C = window.Vantrel;
        if (!C || !C.areas || !C.booting) return;
        const booting = C.booting;
        C.booting = C.areas.loadAll().then(() => booting);
      });
    });
    await this.page.evaluate(() => (window.Vantrel && window.Vantrel.areas ? window.Vantrel.areas.loadAll() : null));
  }

  // Polled rather than waitForFunction: a hidden window may never run animation frames.
  async _waitForLoad(pageUrl, deadline) {
    for (;;) {
      if (this._exit) throw new Error(`exited (${JSON.stringify(this._exit)}) before ${pageUrl} loaded; ${this.describe()}`);
      try {
        const state = await this.page.evaluate(() => [document.readyState, location.href]);
        if (state[0] === 'complete' && state[1].startsWith(pageUrl)) return;
      } catch { /* navigating: the old context went away */ }
      if (Date.now() > deadline) throw new Error(`${pageUrl} did not finish loading in time; ${this.describe()}`);
      await sleep(50);
    }
  }

  evaluate(fn, ...args) { return this.page.evaluate(fn, ...args); }
  click(selector) { return this.page.click(selector); }
  key(key) { return this.page.keyboard.press(key); }
  screenshot(file) { return this.page.screenshot({ path: file }); }

  file(relPath) { return path.join(this.home, relPath); }
  readFile(relPath, encoding = 'utf8') { return fsp.readFile(this.file(relPath), encoding); }
  async writeFile(relPath, data) {
    const full = this.file(relPath);
    await fsp.mkdir(path.dirname(full), { recursive: true });
    await fsp.writeFile(full, data);
    return full;
  }

  async readPortFile() {
    return parsePortFile(await fsp.readFile(this.dirs.portFile, 'utf8'));
  }

  // The main window as X sees it, found by its exact title.
  get xwin() {
    const self = this;
    return {
      async id() {
        let out = '';
        try {
          out = await run('xdotool', ['search', '--name', `^${WINDOW_TITLE}$`]);
        } catch (err) {
          if (err.code === 1) return null; // xdotool's "nothing found"
          throw err;
        }
        const ids = out.split('\n').filter(Boolean);
        for (const id of ids) {
          const pid = await run('xdotool', ['getwindowpid', id]).then(Number, () => null);
          if (pid === self.pid) return id;
        }
        return ids.length === 1 ? ids[0] : null;
      },
      async waitForId(timeoutMs = 10000) {
        const deadline = Date.now() + timeoutMs;
        for (;;) {
          const id = await this.id();
          if (id) return id;
          if (Date.now() > deadline) throw new Error(`no X window titled ${WINDOW_TITLE} within ${timeoutMs} ms`);
          await sleep(100);
        }
      },
      async name(id) {
        return (await run('xdotool', ['getwindowname', id || await this.waitForId()])).replace(/\n$/, '');
      },
      // IsViewable, IsUnMapped or IsUnviewable.
      async mapState(id) {
        const info = await run('xwininfo', ['-id', id || await this.waitForId()]);
        const match = info.match(/Map State:\s*(\S+)/);
        return match ? match[1] : null;
      },
      async waitForMapState(state, timeoutMs = 5000) {
        const id = await this.waitForId();
        const deadline = Date.now() + timeoutMs;
        let last;
        for (;;) {
          last = await this.mapState(id);
          if (last === state) return;
          if (Date.now() > deadline) throw new Error(`window ${id} stayed ${last}, expected ${state}`);
          await sleep(100);
        }
      },
      async minimize(id) {
        await run('xdotool', ['windowminimize', id || await this.waitForId()]);
      },
      // Raw property text from xprop, e.g. for _MOTIF_WM_HINTS.
      async property(name, id) {
        return run('xprop', ['-id', id || await this.waitForId(), name]);
      },
    };
  }

  // Asks the app to quit with SIGTERM; after graceMs it is killed. Resolves with {code, signal}.
  async stop(graceMs = 5000) {
    if (this.browser) {
      const browser = this.browser;
      this.browser = null;
      await browser.disconnect().catch(() => {});
    }
    if (this.running) {
      try { process.kill(this.pid, 'SIGTERM'); } catch { /* gone */ }
    }
    const result = await within(this._exited, graceMs);
    // Past the grace period the app is killed; either way stray engine helpers must not
    // outlive their host.
    killGroup(this.child, 'SIGKILL');
    live.delete(this.child);
    return result || this._exited;
  }

  async close() {
    if (this._closed) return this._exit;
    this._closed = true;
    const result = await this.stop();
    if (this._bus) {
      killGroup(this._bus, 'SIGTERM');
      live.delete(this._bus);
    }
    if (this._ownsHome && !this._keepHome) {
      await fsp.rm(this.home, { recursive: true, force: true, maxRetries: 3 });
      homes.delete(this.home);
    }
    return result;
  }
}

// Launches, hands the app to fn, and always closes it.
async function withApp(options, fn) {
  const app = await launchApp(options);
  try {
    return await fn(app);
  } finally {
    await app.close();
  }
}

// Launches and registers the teardown with the node:test context (test or suite hook).
async function startApp(t, options) {
  const app = await launchApp(options);
  t.after(() => app.close());
  return app;
}

module.exports = {
  launchApp,
  withApp,
  startApp,
  freePort,
  layout,
  makeHome,
  parsePortFile,
  sleep,
  waitFor,
  MAIN_PAGE,
  WINDOW_TITLE,
  DEFAULT_BINARY,
};
