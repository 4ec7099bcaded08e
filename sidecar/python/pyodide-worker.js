'use strict';
// The Pyodide worker: one WebAssembly CPython, kept between runs until a reset. Runs one
// script at a time and reports through messages to pyodide-host.js:
//   {type: 'ready'}, {type: 'out', stream, bytes}, {type: 'figure', kind, data},
//   {type: 'session', line}, {type: 'done', code}, {type: 'failed', msg}.
// Nothing is fetched: fetch is refused here, and packages load only as local wheel files
// whose SHA-256 matches the lock file.

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parentPort, workerData } = require('node:worker_threads');

const refuse = () => Promise.reject(new Error('network access is disabled in the Pyodide back-end'));
globalThis.fetch = refuse;

const { indexURL, packageDir, mplBackend, sessionCalls, interrupt, session } = workerData;
const interruptBuffer = new Int32Array(interrupt);
// session: [state (0 empty, 1 reply ready, 2 page gone), byte length, bytes...]
const sessionState = new Int32Array(session, 0, 2);
const sessionBytes = new Uint8Array(session, 8);
const { loadPyodide } = require(path.join(indexURL, 'pyodide.js'));

let py = null;
let runner = null;
let lock = null;
let mountedHome = false;
const RECV_SLICE_MS = 100;

const post = (message) => parentPort.postMessage(message);

function outputHandler(stream) {
  return {
    write(buffer) {
      post({ type: 'out', stream, bytes: Buffer.from(buffer) });
      return buffer.length;
    },
  };
}

// Python side of a run: fresh globals, the script's own line numbers, our frames trimmed
// from tracebacks; returns the exit code.
const RUNNER = `
import builtins, json, os, sys, traceback, types

def _vantrel_run(code, argv, named_json, full_disk_home, send, recv, emit_figure):
    named = json.loads(named_json)
    sys.argv = ["main.py"] + list(argv)
    os.environ["VANTREL_INPUTS"] = named_json
    os.environ["MPLBACKEND"] = "module://vantrel_mpl_backend"
    if full_disk_home:
        os.chdir(full_disk_home)
    def session_send(message):
        line = message if isinstance(message, str) else json.dumps(message)
        send(line.replace("\\n", " "))
    def session_recv():
        line = recv()
        if line is None:
            return None
        try:
            return json.loads(line)
        except ValueError:
            return line
    builtins.vantrel = types.SimpleNamespace(
        inputs=list(argv), named=named, argv=list(argv),
        session_send=session_send, session_recv=session_recv)
    try:
        import vantrel_session
        vantrel_session.install(builtins.vantrel)
    except ImportError:
        pass
    builtins._vantrel_emit_figure = lambda kind, data: emit_figure(kind, data)
    scope = {"__name__": "__main__", "__file__": "main.py", "__builtins__": builtins}
    try:
        exec(compile(code, "main.py", "exec"), scope)
        return 0
    except SystemExit as stop:
        code = stop.code
        if code is None:
            return 0
        if isinstance(code, int):
            return code
        print(code, file=sys.stderr)
        return 1
    except BaseException as error:
        tb = error.__traceback__
        while tb is not None and tb.tb_frame.f_code.co_filename != "main.py":
            tb = tb.tb_next
        traceback.print_exception(type(error), error, tb or error.__traceback__)
        if isinstance(error, KeyboardInterrupt):
            return 130
        missing = getattr(error, "name", None) if isinstance(error, ModuleNotFoundError) else None
        return (1, missing)
    finally:
        sys.stdout.flush()
        sys.stderr.flush()
`;

async function boot() {
  lock = JSON.parse(fs.readFileSync(path.join(indexURL, 'pyodide-lock.json'), 'utf8'));
  py = await loadPyodide({
    indexURL,
    packageCacheDir: packageDir,
    stdout: () => {},
    stderr: () => {},
    checkAPIVersion: true,
  });
  py.setStdout(outputHandler('stdout'));
  py.setStderr(outputHandler('stderr'));
  py.setInterruptBuffer(interruptBuffer);
  py.FS.mkdirTree('/home/pyodide/.vantrel');
  py.FS.writeFile('/home/pyodide/.vantrel/vantrel_mpl_backend.py', fs.readFileSync(mplBackend));
  if (sessionCalls) py.FS.writeFile('/home/pyodide/.vantrel/vantrel_session.py', fs.readFileSync(sessionCalls));
  py.runPython('import sys; sys.path.append("/home/pyodide/.vantrel")');
  py.runPython(RUNNER);
  runner = py.globals.get('_vantrel_run');
  post({ type: 'ready' });
}

function sha256(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// The lock-file packages the script imports (with what they depend on), split into the
// ones whose wheel is on disk with the right hash and the ones that are not.
function packagesFor(code) {
  const imports = py.pyimport('pyodide.code').find_imports(code).toJs();
  const byImport = new Map();
  for (const [name, pkg] of Object.entries(lock.packages)) {
    for (const imported of pkg.imports || []) byImport.set(imported, name);
  }
  const loaded = new Set(Object.keys(py.loadedPackages || {}));
  const wanted = new Set();
  const visit = (name) => {
    if (wanted.has(name) || loaded.has(name) || !lock.packages[name]) return;
    wanted.add(name);
    for (const dep of lock.packages[name].depends || []) visit(dep);
  };
  for (const imported of imports) if (byImport.has(imported)) visit(byImport.get(imported));
  const present = [];
  const missing = [];
  for (const name of wanted) {
    const pkg = lock.packages[name];
    const file = path.join(packageDir, path.basename(pkg.file_name));
    let ok = false;
    try {
      ok = fs.statSync(file).isFile() && sha256(file) === pkg.sha256;
    } catch {
      ok = false;
    }
    (ok ? present : missing).push({ name, file, imports: pkg.imports || [] });
  }
  return { present, missing };
}

function setFullDisk(on) {
  const home = os.homedir();
  if (on && !mountedHome) {
    py.FS.mkdirTree(home);
    py.mountNodeFS(home, home);
    mountedHome = true;
  } else if (!on && mountedHome) {
    py.FS.unmount(home);
    mountedHome = false;
  }
  if (!on) py.FS.chdir('/home/pyodide');
  return on ? home : null;
}

function sessionRecv() {
  Atomics.store(sessionState, 0, 0);
  post({ type: 'recv' });
  for (;;) {
    Atomics.wait(sessionState, 0, 0, RECV_SLICE_MS);
    const state = Atomics.load(sessionState, 0);
    if (state === 1) {
      const length = Atomics.load(sessionState, 1);
      const text = Buffer.from(sessionBytes.subarray(0, length)).toString('utf8');
      Atomics.store(sessionState, 0, 0);
      return text;
    }
    if (state === 2) return null;
    // Stop: let Python raise KeyboardInterrupt.
    if (Atomics.load(interruptBuffer, 0) !== 0) {
      py.checkInterrupt();
      return null;
    }
  }
}

async function run({ code, argv, named, stdin, fullDisk }) {
  Atomics.store(interruptBuffer, 0, 0);
  const { present, missing } = packagesFor(code);
  if (present.length) {
    await py.loadPackage(present.map((p) => p.file), { messageCallback: () => {}, errorCallback: () => {} });
  }
  const lines = stdin.split('\n');
  let at = 0;
  py.setStdin({ stdin: () => (at < lines.length ? lines[at++] : undefined), autoEOF: true });
  const home = setFullDisk(fullDisk);
  const result = runner(code, py.toPy(argv), JSON.stringify(named), home,
    (line) => post({ type: 'session', line }),
    sessionRecv,
    (kind, data) => post({ type: 'figure', kind, data: String(data) }));
  let exitCode = result;
  if (result && typeof result.toJs === 'function') {
    const [code1, name] = result.toJs();
    result.destroy();
    exitCode = code1;
    const top = name ? String(name).split('.')[0] : null;
    const absent = missing.find((p) => top && p.imports.includes(top));
    if (absent) {
      post({
        type: 'out', stream: 'stderr',
        bytes: Buffer.from(`${top} is not available in the Pyodide back-end offline; use Local CPython\n`),
      });
    }
  }
  post({ type: 'done', code: typeof exitCode === 'number' ? exitCode : 1 });
}

const booted = boot().catch((err) => {
  post({ type: 'boot-failed', msg: `Pyodide failed to start: ${err && err.message ? err.message : err}` });
  throw err;
});

parentPort.on('message', (message) => {
  if (message.type !== 'run') return;
  booted.then(() => run(message)).catch((err) => {
    post({ type: 'failed', msg: err && err.message ? err.message : String(err) });
  });
});
