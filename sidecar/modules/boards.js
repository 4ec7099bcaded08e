'use strict';
// CircuitPython boards: listing and pairing ports and CIRCUITPY drives, one session per
// serial device (115200 baud; a second open is "port-busy"), serial bytes as board-data
// events (Base64), code and files through the raw REPL, files on the drive, lib/ listed and
// copied into. Paths on a drive never leave it.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const drives = require('../python/board-drives');
const { BoardSession } = require('../python/board-session');

const BAUD_RATE = 115200;

const fail = (code, error) => ({ ok: false, code, error });
const textOf = (data) => (typeof data === 'string' ? data : JSON.stringify(data === undefined ? null : data));
// A Python string literal (JSON's escapes are Python's too).
const pyString = (text) => JSON.stringify(text);

function openPort(devicePath) {
  const { SerialPort } = require('serialport');
  return new Promise((resolve, reject) => {
    const port = new SerialPort({ path: devicePath, baudRate: BAUD_RATE, autoOpen: false });
    port.open((err) => (err ? reject(err) : resolve(port)));
  });
}

// options.mountinfo: where the mounts are read (tests pass their own).
function createBoardsModule(options = {}) {
  const mountinfo = options.mountinfo || '/proc/self/mountinfo';
  const listDrives = () => drives.listDrives(mountinfo);

  function detectedMount(mountPath) {
    if (typeof mountPath !== 'string' || mountPath === '') return null;
    return listDrives().some((d) => d.mountPath === mountPath) ? mountPath : null;
  }

  function readMount(mountPath, relPath) {
    const resolved = drives.resolveOnDrive(listDrives(), mountPath, relPath);
    if (resolved.error) return fail(resolved.code, resolved.error);
    try {
      return { ok: true, data: fs.readFileSync(resolved.file, 'utf8') };
    } catch (err) {
      return fail(err.code === 'ENOENT' ? 'not-found' : 'read-failed', err.message);
    }
  }

  function writeMount(mountPath, relPath, data) {
    let resolved;
    try {
      resolved = drives.resolveOnDrive(listDrives(), mountPath, relPath, { forWrite: true });
    } catch (err) {
      return fail('write-failed', err.message);
    }
    if (resolved.error) return fail(resolved.code, resolved.error);
    try {
      drives.writeAtomic(resolved.file, data);
      return { ok: true, path: resolved.file };
    } catch (err) {
      return fail('write-failed', err.message);
    }
  }

  return {
    name: 'boards',
    register(ops, ctx) {
      const sessions = new Map(); // session id -> {session, devicePath, mountPath}
      const byDevice = new Map(); // device path -> session id (an open in progress included)

      ctx.onShutdown(async () => {
        await Promise.all([...sessions.values()].map((s) => s.session.close()));
        sessions.clear();
      });

      const sessionOf = (payload) => sessions.get(payload && payload.sessionId) || null;
      const noSession = (payload) => fail('no-session', `no open board session: ${payload && payload.sessionId}`);

      ops.register('board-list', async () => {
        const { ports, serialError } = await drives.listPorts();
        const found = listDrives();
        return {
          ok: true,
          ports: ports.map((p) => ({ path: p.path, manufacturer: p.manufacturer, vendorId: p.vendorId })),
          drives: found.map((d) => ({
            mountPath: d.mountPath, boardId: d.boardId, version: d.version, boardName: d.boardName,
          })),
          pairing: drives.pairBoards(ports, found),
          serialError,
        };
      });

      ops.register('board-open', async (payload) => {
        const devicePath = payload && payload.devicePath;
        if (typeof devicePath !== 'string' || !devicePath.startsWith('/dev/')) {
          return fail('bad-path', `not a device path: ${devicePath}`);
        }
        if (byDevice.has(devicePath)) return fail('port-busy', `${devicePath} is already open`);
        const id = `board_${crypto.randomBytes(8).toString('hex')}`;
        byDevice.set(devicePath, id);
        let port;
        try {
          port = await openPort(devicePath);
        } catch (err) {
          byDevice.delete(devicePath);
          return fail('open-failed', err.message);
        }
        const opts = (payload && payload.opts) || {};
        const mountPath = detectedMount(opts.mountPath);
        const session = new BoardSession(id, port, (bytes) => {
          ctx.events.emit({ type: 'board-data', sessionId: id, chunk: bytes.toString('base64') });
        });
        const forget = () => {
          session.markClosed();
          sessions.delete(id);
          if (byDevice.get(devicePath) === id) byDevice.delete(devicePath);
        };
        port.on('close', forget);
        port.on('error', () => {});
        sessions.set(id, { session, devicePath, mountPath, forget });
        return { ok: true, sessionId: id, devicePath, mountPath };
      });

      ops.register('board-close', async (payload) => {
        const entry = sessionOf(payload);
        if (!entry) return noSession(payload);
        await entry.session.close();
        entry.forget();
        return { ok: true };
      });

      const execOp = (stream) => async (payload) => {
        const entry = sessionOf(payload);
        if (!entry) return noSession(payload);
        if (typeof payload.code !== 'string') return fail('bad-code', 'code must be a string');
        const onOutput = stream
          ? (bytes) => ctx.events.emit({ type: 'board-data', sessionId: entry.session.id, chunk: Buffer.from(bytes).toString('base64') })
          : null;
        try {
          const result = await entry.session.exec(payload.code, onOutput);
          return stream ? { ok: result.ok, error: result.error } : result;
        } catch (err) {
          return { ok: false, output: '', error: err.message };
        }
      };
      ops.register('board-repl-exec', execOp(false));
      ops.register('board-repl-exec-stream', execOp(true));

      ops.register('board-interrupt', async (payload) => {
        const entry = sessionOf(payload);
        if (!entry) return noSession(payload);
        await entry.session.interrupt();
        return { ok: true };
      });

      ops.register('board-soft-reboot', async (payload) => {
        const entry = sessionOf(payload);
        if (!entry) return noSession(payload);
        await entry.session.softReboot();
        return { ok: true };
      });

      // Files through the raw REPL, or on the drive when the session has one.
      ops.register('board-read-file', async (payload) => {
        const entry = sessionOf(payload);
        if (!entry) return noSession(payload);
        const segments = drives.safeSegments(payload.relPath);
        if (!segments) return fail('bad-path', `unsafe path: ${payload.relPath}`);
        if (entry.mountPath) return readMount(entry.mountPath, payload.relPath);
        const code = `import binascii\nwith open(${pyString(`/${segments.join('/')}`)}, 'rb') as f:\n print(binascii.hexlify(f.read()).decode())\n`;
        const result = await entry.session.exec(code).catch((err) => ({ ok: false, error: err.message }));
        if (!result.ok) return fail('read-failed', result.error);
        return { ok: true, data: Buffer.from(result.output.trim(), 'hex').toString('utf8') };
      });

      ops.register('board-write-file', async (payload) => {
        const entry = sessionOf(payload);
        if (!entry) return noSession(payload);
        const segments = drives.safeSegments(payload.relPath);
        if (!segments) return fail('bad-path', `unsafe path: ${payload.relPath}`);
        const data = textOf(payload.data);
        if (entry.mountPath) return writeMount(entry.mountPath, payload.relPath, data);
        const hex = Buffer.from(data, 'utf8').toString('hex');
        const code = `import binascii\nwith open(${pyString(`/${segments.join('/')}`)}, 'wb') as f:\n f.write(binascii.unhexlify(${pyString(hex)}))\n`;
        const result = await entry.session.exec(code).catch((err) => ({ ok: false, error: err.message }));
        return result.ok ? { ok: true } : fail('write-failed', result.error);
      });

      ops.register('board-deploy-file', async (payload) => {
        const p = payload || {};
        return writeMount(p.mountPath, p.relPath, textOf(p.data));
      });

      ops.register('board-read-mount', async (payload) => {
        const p = payload || {};
        return readMount(p.mountPath, p.relPath);
      });

      ops.register('board-list-py', async (payload) => {
        const mountPath = detectedMount(payload && payload.mountPath);
        if (!mountPath) return fail('not-a-drive', `not a CIRCUITPY drive: ${payload && payload.mountPath}`);
        return { ok: true, files: drives.listPy(fs.realpathSync(mountPath)) };
      });

      ops.register('board-list-lib', async (payload) => {
        const entry = sessionOf(payload);
        if (!entry) return noSession(payload);
        if (entry.mountPath) {
          const lib = path.join(fs.realpathSync(entry.mountPath), 'lib');
          let names = [];
          try {
            names = fs.readdirSync(lib).sort();
          } catch {
            names = [];
          }
          return { ok: true, entries: names };
        }
        const code = "import os\ntry:\n print('\\n'.join(sorted(os.listdir('/lib'))))\nexcept OSError:\n pass\n";
        const result = await entry.session.exec(code).catch((err) => ({ ok: false, error: err.message }));
        if (!result.ok) return fail('list-failed', result.error);
        return { ok: true, entries: result.output.split(/\r?\n/).filter(Boolean) };
      });

      // A file or a folder (one level of files and folders below, recursively) into lib/.
      ops.register('board-copy-to-lib', async (payload) => {
        const entry = sessionOf(payload);
        if (!entry) return noSession(payload);
        if (!entry.mountPath) return fail('no-drive', 'copying into lib/ needs the board\'s CIRCUITPY drive');
        const src = payload.srcPath;
        if (typeof src !== 'string' || !path.isAbsolute(src)) return fail('bad-path', `not an absolute path: ${src}`);
        let stat;
        try {
          stat = fs.statSync(src);
        } catch (err) {
          return fail('not-found', err.message);
        }
        const copied = [];
        const copy = (from, rel) => {
          const s = fs.statSync(from);
          if (s.isDirectory()) {
            for (const name of fs.readdirSync(from)) copy(path.join(from, name), `${rel}/${name}`);
            return;
          }
          if (!s.isFile()) return;
          const written = writeMount(entry.mountPath, rel, fs.readFileSync(from));
          if (!written.ok) throw new Error(written.error);
          copied.push(rel);
        };
        try {
          copy(src, `lib/${path.basename(src)}`);
        } catch (err) {
          return fail('copy-failed', err.message);
        }
        return { ok: true, copied, kind: stat.isDirectory() ? 'folder' : 'file' };
      });
    },
  };
}

module.exports = createBoardsModule();
module.exports.createBoardsModule = createBoardsModule;
