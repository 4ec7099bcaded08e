/*
 * The CircuitPython board back-end: registers "circuitpython-board" in C.pythonBackends, with
 * scan and listBoards besides the back-end members. Needs C.pythonBackends and C.api (the
 * board* members and onBoardData) at the moment of use.
 *
 * A board is reached over its serial port (a session the sidecar opens, kept for the life of
 * the page and reused per device path) and, when paired, its CIRCUITPY drive. A run writes the
 * file and reboots the board (drive-paired), streams the code through the raw REPL
 * (serial-only), or only saves the file (drive-only). Serial output reaches the run whose
 * session it came from until the board says its code is done. Stop interrupts the board and
 * ends the run with code 130.
 */
(function (C) {
  'use strict';

  if (!C.pythonBackends) return;
  const ID = 'circuitpython-board';
  const DONE_TEXTS = ['Code done running.', 'Press any key to enter the REPL'];
  // Control characters other than tab, line feed and carriage return.
  const CONTROL = /[\x00-\x08\x0B\x0C\x0E-\x1F]/g;
  const STOP_CODE = 130;
  const api = () => C.api || null;

  const sessionsByPath = new Map(); // device path -> {sessionId, mountPath}
  const routes = new Map(); // session id -> run
  let listening = false;

  function call(fn, ...args) {
    try {
      return Promise.resolve(fn(...args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  const reason = (reply) => (reply && (reply.error || reply.code)) || 'unknown';

  function decodeChunk(chunk) {
    let binary;
    try {
      binary = window.atob(String(chunk || ''));
    } catch (err) {
      return '';
    }
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch (err) {
      return binary; // Latin-1
    }
  }

  function listen() {
    const bridge = api();
    if (listening || !bridge || typeof bridge.onBoardData !== 'function') return;
    listening = true;
    bridge.onBoardData((sessionId, chunk) => {
      const run = routes.get(sessionId);
      if (!run) return;
      const decoded = decodeChunk(chunk);
      const text = decoded.replace(CONTROL, '');
      if (text) run.out('onStdout', text);
      if (DONE_TEXTS.some((done) => decoded.indexOf(done) !== -1)) run.exit(0);
    });
  }

  // ---------------------------------------------------------------------------------------
  // Scanning

  function namePart(drive) {
    const parts = [drive.version ? `CircuitPython ${drive.version}` : '', drive.boardName || '']
      .filter(Boolean);
    if (parts.length) return parts.join(' - ');
    return drive.boardId || 'CircuitPython board';
  }

  // Pure: the reply of board-list as the board entries of the picker.
  function boardsFromList(reply) {
    const pairing = (reply && reply.pairing) || {};
    const boards = [];
    for (const pair of pairing.pairs || []) {
      const port = (pair && pair.port) || {};
      if (!port.path) continue;
      const drive = pair.drive || {};
      boards.push({
        path: port.path,
        mountPath: drive.mountPath || null,
        boardId: drive.boardId || null,
        version: drive.version || null,
        boardName: drive.boardName || null,
        confidence: pair.confidence || null,
        label: `${namePart(drive)} (${port.path})`,
      });
    }
    for (const port of pairing.unpairedPorts || []) {
      if (!port || !port.path) continue;
      const maker = port.manufacturer || '';
      boards.push({
        path: port.path,
        mountPath: null,
        boardId: null,
        version: null,
        boardName: maker || null,
        confidence: 'serial-only',
        label: `${maker ? `${maker} ` : ''}serial board (${port.path})`,
      });
    }
    for (const drive of pairing.unpairedDrives || []) {
      if (!drive || !drive.mountPath) continue;
      boards.push({
        path: null,
        mountPath: drive.mountPath,
        boardId: drive.boardId || null,
        version: drive.version || null,
        boardName: drive.boardName || null,
        confidence: 'drive-only',
        label: `${namePart(drive)} (${drive.mountPath} CIRCUITPY drive)`,
      });
    }
    return boards;
  }

  // {boards, portCount, driveCount, serialError, failed}
  function scanReply() {
    const bridge = api();
    const empty = (failed) => ({ boards: [], portCount: 0, driveCount: 0, serialError: null, failed });
    if (!bridge || typeof bridge.boardList !== 'function') return Promise.resolve(empty(true));
    return call(bridge.boardList).then((reply) => {
      if (!reply || typeof reply !== 'object' || reply.ok === false) return empty(true);
      return {
        boards: boardsFromList(reply),
        portCount: Array.isArray(reply.ports) ? reply.ports.length : 0,
        driveCount: Array.isArray(reply.drives) ? reply.drives.length : 0,
        serialError: reply.serialError || null,
        failed: false,
      };
    }, () => empty(true));
  }

  function scan() {
    return scanReply().then(({ boards, portCount, driveCount, serialError }) => ({
      boards, portCount, driveCount, serialError,
    }));
  }

  // ---------------------------------------------------------------------------------------
  // Runs

  // One run's handlers, ended exactly once.
  function makeRun(handle, handlers) {
    const h = handlers || {};
    const run = {
      handle,
      ended: false,
      out(member, text) {
        if (run.ended || typeof h[member] !== 'function') return;
        try {
          h[member](text);
        } catch (err) {
          console.error('[python-board] run handler failed:', err);
        }
      },
      start(info) {
        if (!run.ended && typeof h.onStart === 'function') h.onStart(info);
      },
      unroute() {
        if (handle.sessionId && routes.get(handle.sessionId) === run) routes.delete(handle.sessionId);
      },
      exit(code) {
        if (run.ended) return;
        run.unroute();
        run.ended = true;
        if (typeof h.onExit === 'function') h.onExit(code);
      },
      error(message) {
        if (run.ended) return;
        run.unroute();
        run.ended = true;
        if (typeof h.onError === 'function') h.onError(message);
      },
    };
    return run;
  }

  const runsByHandle = new WeakMap();

  async function openSession(bridge, item) {
    const path = item._boardPath;
    const known = sessionsByPath.get(path);
    if (known) return { ok: true, sessionId: known.sessionId, mountPath: known.mountPath };
    const opts = {};
    if (item._boardMount) opts.mountPath = item._boardMount;
    if (item._boardId) opts.board = { boardId: item._boardId };
    const reply = await call(bridge.boardOpen, path, opts);
    if (!reply || !reply.ok || !reply.sessionId) {
      return { ok: false, message: (reply && (reply.error || reply.code)) || 'Failed to open board' };
    }
    const session = { sessionId: reply.sessionId, mountPath: reply.mountPath || null };
    sessionsByPath.set(path, session);
    return { ok: true, ...session };
  }

  async function runDriveOnly(bridge, run, item, name, code) {
    run.start({ interpreter: item._boardMount, board: item._boardId || null });
    if (typeof bridge.boardDeployFile !== 'function') {
      run.error('Board deploy IPC unavailable');
      return;
    }
    const reply = await call(bridge.boardDeployFile, item._boardMount, name, code);
    if (reply && reply.ok === false) {
      run.error(`Deploy ${name} failed: ${reason(reply)}`);
      return;
    }
    run.out('onStdout', `Saved ${name}; board re-runs code.py. Connect serial for live output\n`);
    run.exit(0);
  }

  async function runOnSession(bridge, run, item, name, code) {
    if (!item._boardPath) {
      run.error('No board selected. Pick a board in the toolbar.');
      return;
    }
    if (typeof bridge.boardOpen !== 'function') {
      run.error('Board IPC unavailable');
      return;
    }
    const session = await openSession(bridge, item);
    if (run.ended) return;
    if (!session.ok) {
      run.error(session.message);
      return;
    }
    run.handle.sessionId = session.sessionId;
    routes.set(session.sessionId, run);
    listen();
    run.start({ interpreter: item._boardPath || 'board', board: item._boardId || null });
    const mount = session.mountPath || item._boardMount;
    if (mount) {
      const written = await call(bridge.boardWriteFile, session.sessionId, name, code);
      if (run.ended) return;
      if (written && written.ok === false) {
        run.error(`Write ${name} failed: ${reason(written)}`);
        return;
      }
      run.out('onStdout', `Saved ${name}; board re-runs code.py\n`);
      // The run ends when the board's serial output says its code is done.
      await call(bridge.boardSoftReboot, session.sessionId);
      return;
    }
    const streamed = typeof bridge.boardReplExecStream === 'function';
    const reply = streamed
      ? await call(bridge.boardReplExecStream, session.sessionId, code, {})
      : await call(bridge.boardReplExec, session.sessionId, code, {});
    if (run.ended || routes.get(session.sessionId) !== run) return;
    run.unroute();
    const ok = Boolean(reply && reply.ok);
    if (!streamed && reply && reply.output) run.out('onStdout', String(reply.output));
    if (streamed && !ok && reply && reply.error) run.out('onStderr', `\n[error] ${reply.error}\n`);
    if (!streamed && reply && reply.error) run.out('onStderr', String(reply.error));
    run.exit(ok ? 0 : 1);
  }

  const board = {
    label: 'CircuitPython (on board)',
    capabilities: { stop: true, detect: true, reset: false, figures: false, board: true },
    scan,
    listBoards: () => scan().then((result) => result.boards),

    detect(item) {
      return scanReply().then(({ boards, failed }) => {
        if (failed) return { found: false, label: 'Board detection failed', boards: [] };
        if (!boards.length) return { found: false, label: 'No CircuitPython board found', boards: [] };
        const wanted = item && item._boardPath;
        const chosen = boards.find((b) => wanted && b.path === wanted) || boards[0];
        return { found: true, label: chosen.label, boards };
      });
    },

    run(item, code, inputs, handlers) {
      const it = item || {};
      const handle = { id: `board_run_${Date.now()}`, backendId: ID, sessionId: null };
      const run = makeRun(handle, handlers);
      runsByHandle.set(handle, run);
      const name = String(it._boardFile || '').trim() || 'code.py';
      const bridge = api() || {};
      const work = it._boardMount && !it._boardPath
        ? runDriveOnly(bridge, run, it, name, code)
        : runOnSession(bridge, run, it, name, code);
      work.catch((err) => run.error((err && err.message) || String(err)));
      return handle;
    },

    // Interrupts the board (the session stays open for the next run) and ends the run.
    stop(handle) {
      if (!handle) return Promise.resolve(false);
      const run = runsByHandle.get(handle);
      const bridge = api();
      if (run) run.unroute();
      const interrupted = handle.sessionId && bridge && typeof bridge.boardInterrupt === 'function'
        ? call(bridge.boardInterrupt, handle.sessionId).then(() => true, () => false)
        : Promise.resolve(false);
      return interrupted.then((sent) => {
        if (run) run.exit(STOP_CODE);
        return sent;
      });
    },
  };

  board.boardsFromList = boardsFromList;
  C.pythonBackends.register(ID, board);
})(window.Vantrel);
