'use strict';
// window.electronAPI in the real window: built whole over the host's shell interface, files
// written, read and listed through the real file service (many at once too), a read outside the
// allowed roots refused, a large binary relay reply whole, and confirm answered in the host's
// native message box.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { launchApp, sleep } = require('./helpers/app');

describe('bridge object', { timeout: 120000 }, () => {
  let app;
  let dataFolder;
  before(async () => {
    app = await launchApp();
    dataFolder = app.file('Documents/VantrelFiles');
  });
  after(() => app && app.close());

  it('is built whole over the host, for this platform', async () => {
    const seen = await app.evaluate(async () => {
      const api = window.electronAPI;
      return {
        members: Object.keys(api).length,
        rootClass: document.documentElement.className,
        platform: api.getPlatform(),
        sep: api.getPathSep(),
        dataFolder: api.getVantrelPath(),
        pending: await api.takePendingOpenFiles(),
      };
    });
    assert.deepEqual(seen, {
      members: 192,
      rootClass: 'platform-linux',
      platform: 'linux',
      sep: '/',
      dataFolder,
      pending: [],
    });
  });

  it('writes, reads and lists files in the data folder', async () => {
    const seen = await app.evaluate(async () => {
      const api = window.electronAPI;
      const dir = api.joinPath(api.getVantrelPath(), 'bridge-e2e');
      api.ensureDir(api.joinPath(dir, 'Sub'));
      api.writeFile(api.joinPath(dir, 'note.txt'), 'Grüße ✓\nzwei');
      api.writeFile(api.joinPath(dir, 'bytes.BIN'), 'AAEC/w==', 'base64');
      return {
        text: api.readFile(api.joinPath(dir, 'note.txt')),
        base64: api.readFileBase64(api.joinPath(dir, 'bytes.BIN')),
        bytes: Array.from(api.readFileBytes(api.joinPath(dir, 'bytes.BIN'))),
        exists: api.fileExists(api.joinPath(dir, 'note.txt')),
        missing: api.fileExists(api.joinPath(dir, 'none.txt')),
        isDir: await api.isDirectory(api.joinPath(dir, 'Sub')),
        listing: await api.readDir(dir),
      };
    });
    assert.deepEqual(seen, {
      text: 'Grüße ✓\nzwei',
      base64: 'AAEC/w==',
      bytes: [0, 1, 2, 255],
      exists: true,
      missing: false,
      isDir: true,
      listing: [
        { name: 'Sub', isDir: true, ext: '', isLink: false },
        { name: 'bytes.BIN', isDir: false, ext: '.bin', isLink: false },
        { name: 'note.txt', isDir: false, ext: '.txt', isLink: false },
      ],
    });
    const dir = path.join(dataFolder, 'bridge-e2e');
    assert.equal(fs.readFileSync(path.join(dir, 'note.txt'), 'utf8'), 'Grüße ✓\nzwei');
    assert.deepEqual([...fs.readFileSync(path.join(dir, 'bytes.BIN'))], [0, 1, 2, 255]);
  });

  it('reads many files in one request, each answering alone', async () => {
    const dir = path.join(dataFolder, 'bridge-many');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'a.bin'), Buffer.from([0, 1, 2, 255]));
    fs.writeFileSync(path.join(dir, 'b.txt'), 'zwei');
    const seen = await app.evaluate((d) => window.electronAPI.readFilesBase64Async(
      [`${d}/a.bin`, `${d}/none.txt`, '/etc/hostname', `${d}/b.txt`]), dir);
    assert.deepEqual(seen[0], { text: 'AAEC/w==' });
    assert.match(seen[1].error, /No such file/i);
    assert.deepEqual(seen[2], { error: 'path not allowed: /etc/hostname' });
    assert.deepEqual(seen[3], { text: Buffer.from('zwei').toString('base64') });
  });

  it('hands a large binary reply of the relay over byte for byte', async () => {
    const bytes = crypto.randomBytes(3 * 1024 * 1024 + 7);
    const server = http.createServer((req, res) => res.end(bytes));
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const reply = await app.evaluate((url) => window.electronAPI.cloudHttpRequest(
        { url, method: 'GET', responseType: 'binary' }), `http://127.0.0.1:${server.address().port}/big`);
      assert.deepEqual(Object.keys(reply), ['success', 'status', 'body']);
      assert.equal(reply.status, 200);
      assert.equal(reply.body, bytes.toString('base64'));
    } finally {
      server.close();
    }
  });

  it('refuses a read outside the allowed roots', async () => {
    const seen = await app.evaluate(async () => {
      const api = window.electronAPI;
      let thrown = null;
      try {
        api.readFile('/etc/hostname');
      } catch (err) {
        thrown = { isError: err instanceof Error, message: err.message };
      }
      return { thrown, exists: api.fileExists('/etc/hostname'), listing: await api.readDir('/etc') };
    });
    assert.deepEqual(seen, {
      thrown: { isError: true, message: 'path not allowed: /etc/hostname' },
      exists: false,
      listing: [],
    });
  });

  it('confirm answers the button pressed in the native message box', async () => {
    const answered = async (key) => {
      const isPromise = await app.evaluate(() => {
        window.__confirmAnswer = undefined;
        const pending = window.confirm('Delete this page?');
        pending.then((answer) => { window.__confirmAnswer = answer; });
        return pending instanceof Promise;
      });
      assert.equal(isPromise, true);
      // The box is a second native window titled like the main one.
      let shown = false;
      for (let i = 0; i < 50 && !shown; i += 1) {
        const out = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Vantrel$'], { encoding: 'utf8', timeout: 2000 });
        shown = (out.stdout || '').trim().split('\n').filter(Boolean).length > 1;
        if (!shown) await sleep(100);
      }
      assert.ok(shown, 'the message box appeared');
      spawnSync('xdotool', ['key', '--clearmodifiers', key], { timeout: 2000 });
      for (let i = 0; i < 50; i += 1) {
        const answer = await app.evaluate(() => window.__confirmAnswer);
        if (answer !== undefined) return answer;
        await sleep(100);
      }
      throw new Error(`no answer after ${key}`);
    };
    assert.equal(await answered('Return'), true);
    assert.equal(await answered('Escape'), false);
  });
});
