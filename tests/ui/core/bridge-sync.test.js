'use strict';
// window.electronAPI's synchronous members and local helpers against a fake file service
// behind a fake XMLHttpRequest: the request form, the retry rule, the throw / never-throw
// split, the helpers and the platform class.

const test = require('node:test');
const assert = require('node:assert/strict');
const { TOKEN, plain, fakeXhr, fakeFileService, withBridge } = require('../bridge-fakes.js');

const CLIPBOARD = { text: 't', html: '<b>h</b>', vantrel: '{"kind":"x"}', hasImage: true, files: ['/a.png'], seq: 12 };
const EMPTY_CLIPBOARD = { text: '', html: '', vantrel: '', hasImage: false, files: [], seq: 0 };
const THROWS = Symbol('throws');

// [member, call arguments, request sent, good reply, result, result when the service fails]
const SYNC_CASES = [
  ['getPlatform', [], { op: 'get_platform' }, { text: 'linux' }, 'linux', THROWS],
  ['setMagicFolderOverride', ['/data'], { op: 'set_magic_folder_override', path: '/data' }, { ok: true }, true, THROWS],
  ['clearMagicFolderOverride', [], { op: 'clear_magic_folder_override' }, { ok: true }, true, THROWS],
  ['ensureDir', ['/d/n'], { op: 'ensure_dir', path: '/d/n' }, { ok: true }, true, THROWS],
  ['listPages', [], { op: 'list_pages' }, { items: ['page_1', 'page_2'] }, ['page_1', 'page_2'], THROWS],
  ['listPages', [], { op: 'list_pages' }, {}, [], THROWS],
  ['listPagesIn', ['/d/books/b1'], { op: 'list_pages_in', dir: '/d/books/b1' }, { items: ['page_1'] }, ['page_1'], THROWS],
  ['listSubdirs', ['/d'], { op: 'list_subdirs', dir: '/d' }, { items: ['art'] }, ['art'], THROWS],
  ['writeFile', ['/d/a.txt', 'hé'], { op: 'write_file', path: '/d/a.txt', data: 'hé', encoding: 'utf8' }, { ok: true }, true, THROWS],
  ['writeFile', ['/d/a.bin', 'AAE=', 'base64'], { op: 'write_file', path: '/d/a.bin', data: 'AAE=', encoding: 'base64' }, { ok: true }, true, THROWS],
  ['readFile', ['/d/a.txt'], { op: 'read_file', path: '/d/a.txt' }, { text: 'hé' }, 'hé', THROWS],
  ['readFileBase64', ['/d/a.bin'], { op: 'read_file_base64', path: '/d/a.bin' }, { text: 'AAE=' }, 'AAE=', THROWS],
  ['readFileBytes', ['/d/a.bin'], { op: 'read_file_bytes', path: '/d/a.bin' }, { bytes: [0, 1, 255] }, Uint8Array.from([0, 1, 255]), THROWS],
  ['readFileBytes', ['/d/a.bin'], { op: 'read_file_bytes', path: '/d/a.bin' }, {}, new Uint8Array(0), THROWS],
  ['fileExists', ['/d/a.txt'], { op: 'file_exists', path: '/d/a.txt' }, { value: true }, true, false],
  ['getFileModTime', ['/d/a.txt'], { op: 'get_file_mod_time', path: '/d/a.txt' }, { value: 1700000000123 }, 1700000000123, THROWS],
  ['getFileModTime', ['/d/a.txt'], { op: 'get_file_mod_time', path: '/d/a.txt' }, {}, 0, THROWS],
  ['getFileSize', ['/d/a.pdf'], { op: 'get_file_size', path: '/d/a.pdf' }, { value: 41943041 }, 41943041, THROWS],
  ['copyFile', ['/d/a', '/d/b'], { op: 'copy_file', src: '/d/a', dest: '/d/b' }, { ok: true }, true, THROWS],
  ['copyFile', ['/d/a', '/d/b', { noLinks: true }], { op: 'copy_file', src: '/d/a', dest: '/d/b', links: 'refuse' }, { ok: true }, true, THROWS],
  ['ensureDir', ['/d/n', { noLinks: true }], { op: 'ensure_dir', path: '/d/n', links: 'refuse' }, { ok: true }, true, THROWS],
  ['writeFile', ['/d/a.txt', 'x', 'utf8', { noLinks: true }], { op: 'write_file', path: '/d/a.txt', data: 'x', encoding: 'utf8', links: 'refuse' }, { ok: true }, true, THROWS],
  ['rename', ['/d/a', '/d/b'], { op: 'rename', old: '/d/a', new: '/d/b' }, { ok: true }, true, THROWS],
  ['readDirSync', ['/d'], { op: 'read_dir', path: '/d' },
    { entries: [{ name: 'Z', is_dir: true, ext: '', is_link: true }, { name: 'a.txt', is_dir: false, ext: '.txt' }] },
    [{ name: 'Z', isDir: true, ext: '', isLink: true }, { name: 'a.txt', isDir: false, ext: '.txt', isLink: false }], []],
  ['readDirSync', ['/d'], { op: 'read_dir', path: '/d' }, {}, [], []],
  ['clipboardWrite', [{ text: 'a', png: 5 }], { op: 'clipboard_write', text: 'a', html: null, png: '5', vantrel: null }, { value: 9 }, 9, THROWS],
  ['clipboardWrite', [], { op: 'clipboard_write', text: null, html: null, png: null, vantrel: null }, { ok: true }, 0, THROWS],
  ['clipboardRead', [], { op: 'clipboard_read' }, CLIPBOARD, CLIPBOARD, EMPTY_CLIPBOARD],
  ['clipboardRead', [], { op: 'clipboard_read' }, { text: 'only' }, { ...EMPTY_CLIPBOARD, text: 'only' }, EMPTY_CLIPBOARD],
  ['clipboardSeq', [], { op: 'clipboard_seq' }, { value: 4 }, 4, 0],
  ['readClipboardImage', [], { op: 'clipboard_read_image' }, { text: 'data:image/png;base64,AA==' }, 'data:image/png;base64,AA==', null],
  ['readClipboardImage', [], { op: 'clipboard_read_image' }, { text: '' }, null, null],
  ['copyToClipboard', ['hi'], { op: 'clipboard_write', text: 'hi' }, { value: 3 }, undefined, undefined],
  ['copyToClipboard', [], { op: 'clipboard_write', text: '' }, { value: 3 }, undefined, undefined],
  ['readClipboardText', [], { op: 'clipboard_read' }, CLIPBOARD, 't', ''],
  ['readClipboardHTML', [], { op: 'clipboard_read' }, CLIPBOARD, '<b>h</b>', ''],
  ['writeClipboardImage', ['data:image/png;base64,AA=='], { op: 'clipboard_write', png: 'data:image/png;base64,AA==' }, { value: 3 }, true, false],
  ['getClipboardSignature', [], { op: 'clipboard_seq' }, { value: 17 }, '17', ''],
];

test('each synchronous member sends its operation and maps the reply', async (t) => {
  for (const [member, args, request, reply, expected] of SYNC_CASES) {
    const service = fakeFileService({ get_platform: { text: 'linux' }, [request.op]: reply });
    await t.test(`${member}(${JSON.stringify(args)})`, withBridge({ service }, ({ api }) => {
      service.received.length = 0;
      const result = api[member](...args);
      assert.deepEqual(service.received, [request]);
      if (expected instanceof Uint8Array) {
        assert.equal(Object.prototype.toString.call(result), '[object Uint8Array]');
        assert.deepEqual([...result], [...expected]);
      } else {
        assert.deepEqual(plain(result), expected);
      }
    }));
  }
});

test('a failing service: reads and writes throw its text, the others answer their empty values', withBridge({
  // Every operation fails the way a refused path does.
  service: fakeXhr((req) => {
    const { op } = JSON.parse(req.body);
    return { json: op === 'get_platform' ? { text: 'linux' } : { error: `path not allowed: ${op}` } };
  }),
}, ({ api, logs }) => {
  for (const [member, args, request, , , onFailure] of SYNC_CASES) {
    logs.length = 0;
    if (member === 'getPlatform') continue;
    if (onFailure === THROWS) {
      assert.throws(() => api[member](...args), (err) => err.message === `path not allowed: ${request.op}`, member);
    } else {
      assert.deepEqual(plain(api[member](...args)), onFailure, member);
      assert.ok(logs.some((l) => l.level === 'warn' && l.text.includes(`path not allowed: ${request.op}`)), `${member} warns`);
    }
  }
  assert.throws(() => api.isDirectory('/etc'), /path not allowed: is_directory/, 'isDirectory throws at the call');
}));

test('isDirectory answers a promise of the flag', withBridge({
  service: fakeFileService({ get_platform: { text: 'linux' }, is_directory: { value: true } }),
}, async ({ api }) => {
  const answer = api.isDirectory('/d');
  assert.equal(typeof answer.then, 'function');
  assert.equal(await answer, true);
}));

test('one request: a synchronous POST to the loopback port with the token, op first', withBridge({
  globals: { __VANTREL_SYNC_PORT__: 51234 },
}, ({ api, service }) => {
  service.ops.write_file = { ok: true };
  service.requests.length = 0;
  api.writeFile('/d/a.txt', 'x');
  assert.equal(service.requests.length, 1);
  const [request] = service.requests;
  assert.deepEqual(request, {
    method: 'POST',
    url: 'http://127.0.0.1:51234/sync',
    async: false,
    headers: { 'Content-Type': 'text/plain;charset=UTF-8', 'X-Sync-Token': TOKEN },
    body: '{"op":"write_file","path":"/d/a.txt","data":"x","encoding":"utf8"}',
  });
}));

test('without a sync port nothing is sent: reads throw, existence checks answer false', async (t) => {
  for (const port of [0, undefined]) {
    await t.test(`port ${port}`, withBridge({
      globals: { __VANTREL_SYNC_PORT__: port, __VANTREL_PATH_SEP__: undefined },
      userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/102.0 Safari/537.36',
    }, ({ api, service, document, logs }) => {
      assert.throws(() => api.readFile('/d/a.txt'), /sync port/);
      assert.throws(() => api.isDirectory('/d'), /sync port/);
      assert.throws(() => api.getPlatform(), /sync port/);
      assert.equal(api.fileExists('/d/a.txt'), false);
      assert.deepEqual(plain(api.readDirSync('/d')), []);
      assert.deepEqual(plain(api.clipboardRead()), EMPTY_CLIPBOARD);
      assert.equal(api.getPathSep(), '/', 'the user agent guess');
      assert.equal(service.requests.length, 0);
      // The platform class falls back to the same guess, with a warning.
      assert.ok(document.documentElement.classList.contains('platform-linux'));
      assert.ok(logs.some((l) => l.level === 'warn' && /platform/.test(l.text)));
    }));
  }
});

test('a wrong token throws the service text itself', withBridge({
  globals: { __VANTREL_SYNC_TOKEN__: 'f'.repeat(32) },
}, ({ api, window }) => {
  assert.throws(() => api.readFile('/d/a.txt'), (err) => err instanceof window.Error && err.message === '{"error":"forbidden"}');
}));

test('status and reply errors', async (t) => {
  const cases = [
    ['a non-200 status with a body', { status: 500, text: 'disk on fire' }, 'disk on fire'],
    ['a non-200 status without a body', { status: 404, text: '' }, 'sync FS HTTP 404 for op=read_file'],
    ['a 200 reply with an error field', { json: { error: 'read failed: No such file or directory (os error 2)' } },
      'read failed: No such file or directory (os error 2)'],
  ];
  for (const [label, reply, message] of cases) {
    const service = fakeXhr((req) => (JSON.parse(req.body).op === 'get_platform' ? { json: { text: 'linux' } } : reply));
    await t.test(label, withBridge({ service }, ({ api }) => {
      service.requests.length = 0;
      assert.throws(() => api.readFile('/d/a.txt'), (err) => err.message === message);
      assert.equal(service.requests.length, 1, 'an answered request is never sent again');
    }));
  }
  await t.test('a reply that is not JSON throws', withBridge({ service: fakeXhr(() => ({ text: 'not json' })) }, ({ api, window }) => {
    assert.throws(() => api.readFile('/d/a.txt'), window.SyntaxError);
  }));
});

test('only a send that throws is retried, three sends at most', async (t) => {
  const refusing = (refusals) => fakeXhr((req, n) => {
    if (JSON.parse(req.body).op === 'get_platform') return { json: { text: 'linux' } };
    if (n - 1 <= refusals) throw new Error(`connection refused #${n - 1}`);
    return { json: { text: 'third time' } };
  });
  await t.test('two refusals, then an answer', withBridge({ service: refusing(2) }, ({ api, service }) => {
    assert.equal(api.readFile('/d/a.txt'), 'third time');
    assert.equal(service.requests.length, 1 + 3);
  }));
  await t.test('three refusals', withBridge({ service: refusing(3) }, ({ api, service }) => {
    assert.throws(() => api.readFile('/d/a.txt'),
      (err) => err.message === 'sync FS NetworkError for op=read_file: connection refused #3');
    assert.equal(service.requests.length, 1 + 3);
  }));
  // Only the listings of /d count: the page lists other folders of its own while it loads.
  const ofD = (req) => { const b = JSON.parse(req.body); return b.op === 'read_dir' && b.path === '/d'; };
  const listings = (service) => service.requests.filter(ofD);
  const refusingListings = (refusals) => fakeXhr((req) => {
    if (JSON.parse(req.body).op === 'get_platform') return { json: { text: 'linux' } };
    if (!ofD(req)) return { json: {} };
    refusals -= 1;
    if (refusals >= 0) throw new Error('connection refused');
    return { json: { entries: [{ name: 'a', is_dir: true, ext: '' }] } };
  });
  await t.test('a listing asked without blocking: two refusals, then an answer', withBridge({ service: refusingListings(2) }, async ({ api, service }) => {
    assert.deepEqual(plain(await api.readDir('/d')), [{ name: 'a', isDir: true, ext: '', isLink: false }]);
    assert.deepEqual(listings(service).map((r) => r.async), [true, true, true]);
  }));
  await t.test('a listing after three refusals lists nothing', withBridge({ service: refusingListings(3) }, async ({ api, service }) => {
    assert.deepEqual(plain(await api.readDir('/d')), []);
    assert.equal(listings(service).length, 3);
  }));
});

test('path helpers', withBridge({}, ({ api }) => {
  const cases = [
    // [path, name, folder, extension]
    ['/home/u/Photo.PNG', 'Photo.PNG', '/home/u', '.png'],
    ['C:\\Users\\u\\notes.txt', 'notes.txt', 'C:\\Users\\u', '.txt'],
    ['/home/u/.bashrc', '.bashrc', '/home/u', '.bashrc'],
    ['archive.tar.GZ', 'archive.tar.GZ', '', '.gz'],
    ['/home/u.d/README', 'README', '/home/u.d', ''],
    ['/home/u/dir/', '', '/home/u/dir', ''],
    ['', '', '', ''],
  ];
  for (const [p, name, dir, ext] of cases) {
    assert.deepEqual([api.getFileName(p), api.getDirname(p), api.getFileExt(p)], [name, dir, ext], p);
  }
  assert.equal(api.getFileExt('Photo.PNG'), '.png');
  assert.equal(api.getFileExt('.bashrc'), '.bashrc');
  assert.equal(api.joinPath('/home/u', 'VantrelFiles/', '/page_1', 'page.json'), '/home/u/VantrelFiles/page_1/page.json');
  assert.equal(api.joinPath('//srv', 'a\\b'), '/srv/a/b');
  assert.equal(api.getPathForFile({ path: '/home/u/a.png', name: 'a.png' }), '/home/u/a.png');
  assert.equal(api.getPathForFile(null), '');
}));

test('getPathForFile matches the files of one drop to the last drop\'s paths by name', async () => {
  const drop = ['/home/u/a/report.txt', '/home/u/b/report.txt', '/home/u/plan.pdf'];
  const service = fakeFileService({ get_platform: { text: 'linux' }, last_drop_paths: () => ({ items: drop }) });
  await withBridge({ service }, async ({ api }) => {
    // One drop handler: two files of the same name take the two paths in order.
    const one = ['report.txt', 'plan.pdf', 'report.txt', 'report.txt', 'other.png', '']
      .map((name) => api.getPathForFile({ name }));
    assert.deepEqual(one, ['/home/u/a/report.txt', '/home/u/plan.pdf', '/home/u/b/report.txt', '', '', '']);
    await Promise.resolve();
    // The next drop of the same files finds them again.
    assert.equal(api.getPathForFile({ name: 'report.txt' }), '/home/u/a/report.txt');
  })();
  const failing = fakeXhr((req) => ({ json: JSON.parse(req.body).op === 'get_platform' ? { text: 'linux' } : { error: 'down' } }));
  await withBridge({ service: failing }, ({ api, logs }) => {
    assert.equal(api.getPathForFile({ name: 'a.png' }), '');
    assert.ok(logs.some((l) => l.level === 'warn' && l.text.includes('getPathForFile')));
  })();
});

test('joinPath uses the host separator', withBridge({ globals: { __VANTREL_PATH_SEP__: '\\' } }, ({ api }) => {
  assert.equal(api.joinPath('a', 'b/', '/c'), 'a\\b\\c');
  assert.equal(api.joinPath('\\\\srv', 'x'), '\\srv\\x');
}));

test('data URLs carry the type their decoder needs', async (t) => {
  const cases = [
    ['readFileAsDataUrl', '/d/logo.svg', 'image/svg+xml'],
    ['readFileAsDataUrl', '/d/a.JPG', 'image/jpeg'],
    ['readFileAsDataUrl', '/d/a.jpeg', 'image/jpeg'],
    ['readFileAsDataUrl', '/d/a.ico', 'image/x-icon'],
    ['readFileAsDataUrl', '/d/a.tif', 'image/tiff'],
    ['readFileAsDataUrl', '/d/a.webp', 'image/webp'],
    ['readFileAsDataUrl', '/d/a.heic', 'image/png'],
    ['readFileAsDataUrl', '/d/noext', 'image/png'],
    ['readFileAsAudioDataUrl', '/d/a.mp3', 'audio/mpeg'],
    ['readFileAsAudioDataUrl', '/d/a.m4a', 'audio/mp4'],
    ['readFileAsAudioDataUrl', '/d/a.opus', 'audio/ogg'],
    ['readFileAsAudioDataUrl', '/d/a.FLAC', 'audio/flac'],
    ['readFileAsAudioDataUrl', '/d/a.aiff', 'audio/webm'],
  ];
  const service = fakeFileService({ get_platform: { text: 'linux' }, read_file_base64: { text: 'QUJD' } });
  await t.test('by extension', withBridge({ service }, ({ api }) => {
    for (const [member, p, mime] of cases) {
      assert.equal(api[member](p), `data:${mime};base64,QUJD`, p);
      assert.deepEqual(service.received[service.received.length - 1], { op: 'read_file_base64', path: p });
    }
  }));
  await t.test('a failed read throws', withBridge({}, ({ api }) => {
    assert.throws(() => api.readFileAsDataUrl('/etc/a.png'), /unknown op|not allowed/);
  }));
});

test('readDir answers a promise and never rejects', withBridge({}, async ({ api, service }) => {
  service.ops.read_dir = { entries: [{ name: 'x', is_dir: false, ext: '' }] };
  assert.deepEqual(plain(await api.readDir('/d')), [{ name: 'x', isDir: false, ext: '', isLink: false }]);
  service.ops.read_dir = { error: 'path not allowed: /etc' };
  assert.deepEqual(plain(await api.readDir('/etc')), []);
}));

test('readFileAsync answers a promise of the text or the Base64, and rejects a failed read', withBridge({}, async ({ api, service }) => {
  service.ops.read_file = { text: 'h\u00e9' };
  service.ops.read_file_base64 = { text: 'AAE=' };
  assert.equal(await api.readFileAsync('/d/a.json'), 'h\u00e9');
  assert.equal(await api.readFileAsync('/d/a.png', 'base64'), 'AAE=');
  assert.deepEqual(service.received.filter((r) => r.path && r.path.startsWith('/d/')),
    [{ op: 'read_file', path: '/d/a.json' }, { op: 'read_file_base64', path: '/d/a.png' }]);
  service.ops.read_file = { error: 'path not allowed: /etc/passwd' };
  await assert.rejects(api.readFileAsync('/etc/passwd'), /path not allowed/);
}));

test('readFilesBase64Async reads many files in few requests, each answering alone', withBridge({}, async ({ api, service }) => {
  // The service answers at most two files a request; the rest come back "later".
  service.ops.read_files_base64 = (r) => ({
    files: r.paths.split('\0').slice(0, -1).map((p, i) => {
      if (i >= 2) return { later: true };
      return p.endsWith('gone') ? { error: `No such file: ${p}` } : { text: Buffer.from(p).toString('base64') };
    }),
  });
  service.ops.read_file_base64 = { text: 'TlVM' };
  const paths = ['/d/a', '/d/gone', '/d/b', 'odd\0name', '/d/c'];
  assert.deepEqual(plain(await api.readFilesBase64Async(paths)), [
    { text: Buffer.from('/d/a').toString('base64') }, { error: 'No such file: /d/gone' },
    { text: Buffer.from('/d/b').toString('base64') }, { text: 'TlVM' },
    { text: Buffer.from('/d/c').toString('base64') }]);
  const asked = service.received.filter((r) => r.op.startsWith('read_file'));
  assert.deepEqual(asked.map((r) => r.op), ['read_file_base64', 'read_files_base64', 'read_files_base64']);
  assert.equal(asked[0].path, 'odd\0name');
  assert.equal(asked[2].paths, '/d/b\0/d/c\0');
  service.ops.read_files_base64 = () => { throw new Error('down'); };
  await assert.rejects(api.readFilesBase64Async(['/d/a']));
}));

test('folders and separator: the injected global, else the service, else a fallback', async (t) => {
  const members = [
    ['getVantrelPath', '__VANTREL_BASE_PATH__', 'get_vantrel_path'],
    ['getArtPath', '__VANTREL_ART_PATH__', 'get_art_path'],
    ['getAppDataDir', '__VANTREL_APP_DATA_PATH__', 'get_app_data_dir'],
    ['getPathSep', '__VANTREL_PATH_SEP__', 'get_path_sep'],
  ];
  const fallback = { getVantrelPath: '', getArtPath: '', getAppDataDir: '', getPathSep: '/' };
  await t.test('getPlatform', async () => {
    await withBridge({ globals: { __VANTREL_PLATFORM__: 'linux' }, service: fakeFileService({ get_platform: { text: 'windows' } }) }, ({ api, service }) => {
      assert.equal(api.getPlatform(), 'linux');
      assert.ok(!service.received.some((r) => r.op === 'get_platform'), 'the injected value needs no request');
    })();
    await withBridge({ globals: { __VANTREL_PLATFORM__: '' }, service: fakeFileService({ get_platform: { text: 'windows' } }) }, ({ api }) => {
      assert.equal(api.getPlatform(), 'win32', 'an empty global does not count');
    })();
  });
  for (const [member, global, op] of members) {
    await t.test(member, async () => {
      const ops = { get_platform: { text: 'linux' }, [op]: { text: 'from-service' } };
      await withBridge({ globals: { [global]: 'injected' }, service: fakeFileService(ops) }, ({ api, service }) => {
        service.received.length = 0;
        assert.equal(api[member](), 'injected');
        assert.deepEqual(service.received, [], 'the injected value needs no request');
      })();
      await withBridge({ globals: { [global]: '' }, service: fakeFileService(ops) }, ({ api }) => {
        assert.equal(api[member](), 'from-service', 'an empty global does not count');
      })();
      const failing = { get_platform: { text: 'linux' }, [op]: { error: 'down' } };
      await withBridge({ globals: { [global]: 42 }, service: fakeFileService(failing) }, ({ api, logs }) => {
        assert.equal(api[member](), fallback[member]);
        assert.ok(logs.some((l) => l.level === 'warn' && l.text.includes('down')));
      })();
    });
  }
});

test('the separator guess follows the user agent', async (t) => {
  const cases = [
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36', '/'],
    ['Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)', '/'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', '\\'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36', '/'],
  ];
  for (const [userAgent, sep] of cases) {
    await t.test(userAgent, withBridge({ userAgent, globals: { __VANTREL_SYNC_PORT__: 0, __VANTREL_PATH_SEP__: undefined } }, ({ api }) => {
      assert.equal(api.getPathSep(), sep);
    }));
  }
});

test('the platform names the root class', async (t) => {
  const cases = [['linux', 'linux'], ['windows', 'win32'], ['macos', 'darwin']];
  for (const [text, platform] of cases) {
    await t.test(text, withBridge({ service: fakeFileService({ get_platform: { text } }) }, ({ api, document }) => {
      assert.equal(api.getPlatform(), platform);
      assert.deepEqual([...document.documentElement.classList], [`platform-${platform}`]);
    }));
  }
});
