'use strict';
// The local runner: the first of python3 and python on PATH that runs. Each run gets a
// private 0700 folder holding the script (and, when large, the named inputs), runs through
// our boot file, and has the folder removed when it ends.

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const HERE = __dirname;
const BOOT = path.join(HERE, 'boot.py');
const CANDIDATES = ['python3', 'python'];
const DETECT_TIMEOUT_MS = 10000;
// Named inputs larger than this travel in a file instead of the environment.
const INLINE_INPUTS_BYTES = 32 * 1024;
const BACKEND = 'module://vantrel_mpl_backend';

function onPath(name, envPath) {
  for (const dir of (envPath || '').split(path.delimiter)) {
    if (!dir || !path.isAbsolute(dir)) continue;
    const file = path.join(dir, name);
    try {
      const stat = fs.statSync(file);
      if (stat.isFile()) {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      }
    } catch {
      // not here
    }
  }
  return null;
}

function versionOf(file) {
  return new Promise((resolve) => {
    execFile(file, ['--version'], { timeout: DETECT_TIMEOUT_MS }, (err, stdout, stderr) => {
      if (err) return resolve(null);
      const text = `${stdout || ''}${stderr || ''}`.trim().split('\n')[0];
      return resolve(text || null);
    });
  });
}

// {found, interpreter, args, version, error?}. Found interpreters are remembered for the run
// of the sidecar; a failed search is repeated next time.
let found = null;
async function detect(env = process.env) {
  if (found) return found;
  for (const name of CANDIDATES) {
    const file = onPath(name, env.PATH);
    if (!file) continue;
    const version = await versionOf(file);
    if (version) {
      found = { found: true, interpreter: file, args: [], version };
      return found;
    }
  }
  return {
    found: false, interpreter: null, args: [], version: null, error: 'Python not found on PATH',
  };
}

function forgetDetection() {
  found = null;
}

function stringList(value) {
  return Array.isArray(value) ? value.map((v) => (v === null || v === undefined ? '' : String(v))) : [];
}

function namedObject(value) {
  const out = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const [key, v] of Object.entries(value)) out[key] = v === null || v === undefined ? '' : String(v);
  return out;
}

// What the script is given: argv, named values and standard input (the values, one a line,
// unless the page gave its own text).
function normaliseInputs(inputs) {
  const i = inputs && typeof inputs === 'object' ? inputs : {};
  const argv = stringList(i.argv);
  const named = namedObject(i.named);
  const stdin = typeof i.stdin === 'string' ? i.stdin : argv.join('\n');
  return { argv, named, stdin };
}

// The private folder, the script and the environment of one run.
function prepare(code, inputs, cwd) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-py-'));
  fs.chmodSync(dir, 0o700);
  const script = path.join(dir, 'main.py');
  fs.writeFileSync(script, code, { mode: 0o600 });
  const env = { ...process.env };
  delete env.VANTREL_INPUTS_FILE;
  const namedText = JSON.stringify(inputs.named);
  if (Buffer.byteLength(namedText) > INLINE_INPUTS_BYTES) {
    const file = path.join(dir, 'inputs.json');
    fs.writeFileSync(file, namedText, { mode: 0o600 });
    env.VANTREL_INPUTS_FILE = file;
    env.VANTREL_INPUTS = '';
  } else {
    env.VANTREL_INPUTS = namedText;
  }
  env.MPLBACKEND = BACKEND;
  env.PYTHONUNBUFFERED = '1';
  env.PYTHONIOENCODING = 'utf-8';
  env.PYTHONDONTWRITEBYTECODE = '1';
  const cleanup = () => fs.rmSync(dir, { recursive: true, force: true });
  return { dir, script, env, cwd: cwd || os.homedir(), cleanup };
}

module.exports = {
  BOOT, INLINE_INPUTS_BYTES, detect, forgetDetection, onPath, normaliseInputs, prepare,
};
