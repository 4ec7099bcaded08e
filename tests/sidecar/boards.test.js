'use strict';
// Boards over the sidecar's protocol: a fake board on a pseudo-terminal speaking the raw REPL,
// one session per device, serial bytes as board-data, drives from mountinfo with boot_out.txt,
// pairing, and paths that never leave the drive.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const boardsModule = require('../../sidecar/modules/boards');
const drives = require('../../sidecar/python/board-drives');
const { startRunSidecar, until } = require('./python-helpers');

const FAKE_BOARD = path.join(__dirname, '..', 'fixtures', 'boards', 'fake_board.py');

function startFakeBoard(t) {
  return new Promise((resolve, reject) => {
    const child = spawn('/usr/bin/python3', [FAKE_BOARD], { stdio: ['ignore', 'pipe', 'inherit'] });
    t.after(() => child.kill('SIGKILL'));
    child.stdout.setEncoding('utf8');
    child.stdout.once('data', (line) => resolve(line.trim()));
    child.on('error', reject);
  });
}

// A drive folder named CIRCUITPY and a mountinfo file that names it.
function fakeDrive(t, bootOut = 'Adafruit CircuitPython 9.0.0 on 2024-03-19; Adafruit Feather RP2040 with rp2040\nBoard ID:adafruit_feather_rp2040\n') {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-drive-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const mount = path.join(root, 'CIRCUITPY');
  fs.mkdirSync(mount);
  fs.writeFileSync(path.join(mount, 'boot_out.txt'), bootOut);
  const other = path.join(root, 'OTHER');
  fs.mkdirSync(other);
  const mountinfo = path.join(root, 'mountinfo');
  fs.writeFileSync(mountinfo, [
    `36 35 98:0 / / rw,noatime master:1 - ext3 /dev/root rw`,
    `50 36 8:17 / ${mount.replace(/ /g, '\\040')} rw,nosuid - vfat /dev/sdz1 rw`,
    `51 36 8:18 / ${other} rw - vfat /dev/sdz2 rw`,
    '',
  ].join('\n'));
  return { root, mount, mountinfo };
}

test('a fake board answers print(1+1) with 2, streams output and refuses a second open', async (t) => {
  const device = await startFakeBoard(t);
  const { op, parsed } = await startRunSidecar(t, [boardsModule]);
  const opened = await op('board-open', { devicePath: device, opts: {} });
  assert.equal(opened.ok, true);
  assert.match(opened.sessionId, /^board_[0-9a-f]{16}$/);
  assert.equal(opened.mountPath, null);
  assert.deepEqual(await op('board-open', { devicePath: device, opts: {} }),
    { ok: false, code: 'port-busy', error: `${device} is already open` });

  const exec = await op('board-repl-exec', { sessionId: opened.sessionId, code: 'print(1+1)', opts: {} });
  assert.deepEqual(exec, { ok: true, output: '2\r\n', error: null });

  const failed = await op('board-repl-exec', { sessionId: opened.sessionId, code: '1/0', opts: {} });
  assert.equal(failed.ok, false);
  assert.match(failed.error, /ZeroDivisionError/);

  const before = parsed().length;
  const streamed = await op('board-repl-exec-stream', { sessionId: opened.sessionId, code: 'print("hello")', opts: {} });
  assert.deepEqual(streamed, { ok: true, error: null });
  const chunks = parsed().slice(before).filter((e) => e.type === 'board-data' && e.sessionId === opened.sessionId);
  assert.equal(Buffer.concat(chunks.map((e) => Buffer.from(e.chunk, 'base64'))).toString(), 'hello\r\n');

  // Idle bytes are board-data as they come: the soft reboot's done text.
  assert.deepEqual(await op('board-soft-reboot', { sessionId: opened.sessionId }), { ok: true });
  await until(() => parsed().some((e) => e.type === 'board-data'
    && Buffer.from(e.chunk, 'base64').toString().includes('Code done running.')), 'the done text');

  assert.deepEqual(await op('board-close', { sessionId: opened.sessionId }), { ok: true });
  assert.equal((await op('board-interrupt', { sessionId: opened.sessionId })).code, 'no-session');
  const reopened = await op('board-open', { devicePath: device, opts: {} });
  assert.equal(reopened.ok, true, 'close frees the port');
});

test('drives come from mountinfo with boot_out.txt; pairing is by serial number, then vendor', (t) => {
  const { mount, mountinfo } = fakeDrive(t);
  const found = drives.listDrives(mountinfo);
  assert.equal(found.length, 1);
  assert.equal(found[0].mountPath, mount);
  assert.equal(found[0].version, '9.0.0');
  assert.equal(found[0].boardName, 'Adafruit Feather RP2040');
  assert.equal(found[0].boardId, 'adafruit_feather_rp2040');

  const d = (mountPath, serialNumber, vendorId) => ({ mountPath, serialNumber, vendorId, boardId: 'b', version: '9', boardName: 'B' });
  const p = (portPath, serialNumber, vendorId) => ({ path: portPath, serialNumber, vendorId, manufacturer: 'M' });
  const pairing = drives.pairBoards(
    [p('/dev/ttyACM0', 'ABC', '239a'), p('/dev/ttyACM1', null, '2e8a'), p('/dev/ttyACM2', null, '1234'), p('/dev/ttyACM3', null, '1234')],
    [d('/m/B', null, '2e8a'), d('/m/A', 'abc', '239a'), d('/m/C', null, '1234')],
  );
  assert.deepEqual(pairing.pairs.map((x) => [x.port.path, x.drive.mountPath, x.confidence]), [
    ['/dev/ttyACM0', '/m/A', 'serial-number'],
    ['/dev/ttyACM1', '/m/B', 'vendor'],
  ]);
  assert.deepEqual(pairing.unpairedPorts.map((x) => x.path), ['/dev/ttyACM2', '/dev/ttyACM3'], 'two ports of one vendor stay apart');
  assert.deepEqual(pairing.unpairedDrives.map((x) => x.mountPath), ['/m/C']);
});

test('files on the drive: atomic writes, listing, and no path outside the drive', async (t) => {
  const { root, mount, mountinfo } = fakeDrive(t);
  const { op } = await startRunSidecar(t, [boardsModule.createBoardsModule({ mountinfo })]);
  assert.equal((await op('board-deploy-file', { mountPath: mount, relPath: 'code.py', data: 'print(1)' })).ok, true);
  assert.equal(fs.readFileSync(path.join(mount, 'code.py'), 'utf8'), 'print(1)');
  assert.deepEqual(await op('board-read-mount', { mountPath: mount, relPath: 'code.py' }), { ok: true, data: 'print(1)' });
  await op('board-deploy-file', { mountPath: mount, relPath: 'lib/pkg/a.py', data: '' });
  await op('board-deploy-file', { mountPath: mount, relPath: 'lib/pkg/deep/b.py', data: '' });
  await op('board-deploy-file', { mountPath: mount, relPath: 'lib/mod.mpy', data: '' });
  await op('board-deploy-file', { mountPath: mount, relPath: 'boot.py', data: '' });
  await op('board-deploy-file', { mountPath: mount, relPath: 'a.py', data: { x: 1 } });
  assert.equal(fs.readFileSync(path.join(mount, 'a.py'), 'utf8'), '{"x":1}');
  assert.deepEqual(await op('board-list-py', { mountPath: mount }),
    { ok: true, files: ['code.py', 'boot.py', 'a.py', 'lib/mod.mpy', 'lib/pkg/a.py'] });
  assert.deepEqual(fs.readdirSync(mount).filter((n) => n.endsWith('.tmp')), [], 'no temporary file left');

  fs.symlinkSync(root, path.join(mount, 'escape'));
  const refused = [
    [mount, '../x.py'], [mount, 'escape/x.py'], [mount, 'escape/new/x.py'], [mount, 'a\\b.py'], [mount, ''],
    [path.join(root, 'OTHER'), 'code.py'], ['/tmp', 'x.py'],
  ];
  for (const [mountPath, relPath] of refused) {
    const reply = await op('board-deploy-file', { mountPath, relPath, data: 'x' });
    assert.equal(reply.ok, false, `${mountPath} ${relPath}`);
    assert.equal((await op('board-read-mount', { mountPath, relPath })).ok, false, `${mountPath} ${relPath}`);
  }
  assert.equal(fs.existsSync(path.join(root, 'x.py')), false);
  assert.equal(fs.existsSync(path.join(root, 'new')), false, 'no folder made through a link');
});

test('board-list answers with its members even without udevadm', async (t) => {
  const { op } = await startRunSidecar(t, [boardsModule]);
  const listed = await op('board-list');
  assert.equal(listed.ok, true);
  assert.ok(Array.isArray(listed.ports));
  assert.ok(Array.isArray(listed.drives));
  assert.deepEqual(Object.keys(listed.pairing), ['pairs', 'unpairedPorts', 'unpairedDrives']);
  assert.ok(listed.serialError === null || typeof listed.serialError === 'string');
});
