'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

function withPayload(fn) {
  return async () => {
    const app = loadApp();
    try {
      await fn(app.C.syncPayload, app);
    } finally {
      app.close();
    }
  };
}

const plain = (v) => JSON.parse(JSON.stringify(v));

test('the root-page allowlist: sanitised, absent means all, empty means none', withPayload((P) => {
  assert.deepEqual(plain(P.sanitizeSyncPageAllowlist([3, 1, 1, '2', 0, -4])), [1, 2, 3]);
  assert.deepEqual(plain(P.sanitizeSyncPageAllowlist(['x', 2.5, null, ' ', '7'])), [7]);
  assert.equal(P.sanitizeSyncPageAllowlist('1,2'), null);
  assert.equal(P.sanitizeSyncPageAllowlist(undefined), null);
  assert.equal(P.isRootPageAllowlisted(9, null), true);
  assert.equal(P.isRootPageAllowlisted(1, []), false);
  assert.deepEqual(plain(P.filterPageFolderNames(['page_1', 'page_3', 'other'], [3])), ['page_3']);
  assert.deepEqual(plain(P.filterPageFolderNames(['page_1', 'other', 'page_x'], null)), ['page_1']);
}));

test('the status label of a root page: first match wins', withPayload((P) => {
  const cases = [
    [[false, 0, 5, 5], 'skipped'],
    [[true, 5, 20, 30], 'conflict'],
    [[true, 50, 40, 10], 'local newer'],
    [[true, 50, 10, 40], 'remote newer'],
    [[true, 90, 40, 40], 'synced'],
    [[true, 0, 10, 10], 'pending'],
    [[true, 0, 0, 0], 'idle'],
  ];
  for (const [args, label] of cases) assert.equal(P.describeRootPageSyncStatus(...args), label, String(args));
}));

test('keys parse back; only page folders are pages', withPayload((P) => {
  assert.equal(P.bookPageKey('abc123', 4), 'books/abc123/page_4');
  assert.deepEqual(plain(P.parseBookPageKey('books/abc123/page_4')), { bookId: 'abc123', pageNum: 4 });
  assert.equal(P.parseBookPageKey('page_1'), null);
  assert.deepEqual(plain(P.parseRootPageKey(P.rootPageKey(12))), { pageNum: 12 });
  assert.equal(P.parseRootPageKey('page_1x'), null);
  assert.equal(P.pageNumFromName('page_07'), 7);
  assert.equal(P.pageNumFromName('page_'), null);
  assert.equal(P.posixJoin('a\\b', '', '/c/', null, 'd'), 'a/b/c/d');
  assert.equal(P.posixJoin('/', 'x'), 'x');
}));

test('classification and policy of payload paths, unsafe paths refused', withPayload((P) => {
  const cases = [
    ['page_3', 'page', 'fork'],
    ['/page_3', 'page', 'fork'],
    ['app-settings.json', 'setup-file', 'lww'],
    ['books/library.json', 'setup-file', 'lww'],
    ['books/b1/book.json', 'setup-file', 'lww'],
    ['books/b1/page_2/page.json', 'book-page', 'fork'],
    ['books\\b1\\page_2', 'book-page', 'fork'],
    ['books/b1/other', 'skip', 'skip'],
    ['art/templates', 'overlay-dir', 'lww'],
    ['art/templates/a/b.json', 'overlay-file', 'lww'],
    ['frame-themes/x.css', 'overlay-file', 'lww'],
    ['page_3/.cloud-sync', 'exclude', 'skip'],
    ['node_modules/x', 'exclude', 'skip'],
    ['..\\..\\x', 'skip', 'skip'],
    ['books/../page_1', 'skip', 'skip'],
    ['books/..\\..\\x/page_1', 'skip', 'skip'],
    ['frame-themes/../../x', 'skip', 'skip'],
    ['random.txt', 'skip', 'skip'],
  ];
  for (const [rel, kind, policy] of cases) {
    assert.equal(P.classifyRelPath(rel), kind, rel);
    assert.equal(P.conflictPolicy(P.classifyRelPath(rel)), policy, rel);
  }
  assert.equal(P.isSafeSegment('..\\..\\x'), false);
  assert.equal(P.isSafeSegment('a\0'), false);
  assert.equal(P.isSafeRelPath('a/./b'), false);
  assert.equal(P.resolveProvider({ provider: 'googledrive', syncFolder: '/x' }), 'googledrive');
  assert.equal(P.resolveProvider({ syncFolder: '/x' }), 'folder');
  assert.equal(P.resolveProvider({ provider: 'other' }), null);
}));

// A file access over a table: folder -> entries.
function memoryVfs(tree) {
  const copies = [];
  return {
    copies,
    ensured: [],
    readDir: async (p) => {
      if (tree[p] === 'fail') throw new Error(`cannot list ${p}`);
      return tree[p] || [];
    },
    ensureDir(p) { this.ensured.push(p); },
    copyFile: (a, b) => { copies.push([a, b]); },
  };
}

test('recursive copy: excluded names, links and unsafe names stay; page.json goes last', withPayload(async (P) => {
  const vfs = memoryVfs({
    '/s': [
      { name: 'page.json', isDir: false },
      { name: 'assets', isDir: true },
      { name: '.cloud-sync', isDir: false },
      { name: 'k.txt', isDir: false, isLink: true },
      { name: '..', isDir: true },
      { name: 'a.png', isDir: false },
    ],
    '/s/assets': [{ name: 'b.png', isDir: false }],
  });
  await P.copyDirRecursive(vfs, '/s', '/t');
  assert.deepEqual(vfs.copies, [['/s/assets/b.png', '/t/assets/b.png'], ['/s/a.png', '/t/a.png'],
    ['/s/page.json', '/t/page.json']]);
  assert.deepEqual(vfs.ensured, ['/t', '/t/assets']);
  const files = await P.listFilesRecursive(vfs, '/s', '');
  assert.deepEqual(plain(files), [{ relPath: 'page.json', name: 'page.json' },
    { relPath: 'assets/b.png', name: 'b.png' }, { relPath: 'a.png', name: 'a.png' }]);
  await assert.rejects(P.copyDirRecursive({ ensureDir() {} }, '/s', '/t'), /vfs\.readDir required/);
  await assert.rejects(P.copyDirRecursive(memoryVfs({ '/s': 'fail' }), '/s', '/t'), /cannot list/);
}));

test('recursive copy with a link reporter: links in the source told, one in the target skipped, the rest copied', withPayload(async (P) => {
  const vfs = memoryVfs({
    '/s': [
      { name: 'k.txt', isDir: false, isLink: true },
      { name: 'assets', isDir: true },
      { name: 'a.png', isDir: false },
      { name: 'page.json', isDir: false },
    ],
    '/s/assets': [{ name: 'b.png', isDir: false }],
  });
  const refusedTargets = new Set(['/t/assets', '/t/a.png']);
  const ensure = vfs.ensureDir;
  vfs.ensureDir = function (p) {
    if (refusedTargets.has(p)) throw new Error(`link refused: ${p}`);
    return ensure.call(this, p);
  };
  const copy = vfs.copyFile;
  vfs.copyFile = (a, b) => {
    if (refusedTargets.has(b)) throw new Error(`link refused: ${b}`);
    return copy(a, b);
  };
  const told = [];
  vfs.onLink = (p) => told.push(p);
  await P.copyDirRecursive(vfs, '/s', '/t');
  assert.deepEqual(told, ['/s/k.txt', '/t/assets', '/t/a.png']);
  assert.deepEqual(vfs.copies, [['/s/page.json', '/t/page.json']]);

  // A source that turned into a link after it was listed stops the copy; so does any link
  // refusal without a reporter, and any other failure.
  vfs.copyFile = (a) => { throw new Error(`link refused: ${a}`); };
  await assert.rejects(P.copyDirRecursive(vfs, '/s', '/u'), /^Error: link refused: \/s\/assets\/b\.png$/);
  delete vfs.onLink;
  vfs.copyFile = (a, b) => { throw new Error(`link refused: ${b}`); };
  await assert.rejects(P.copyDirRecursive(vfs, '/s', '/v'), /^Error: link refused: \/v\/assets\/b\.png$/);
  assert.equal(P.linkRefusedPath(new Error('link refused: /a b/c')), '/a b/c');
  assert.equal(P.linkRefusedPath(new Error('path not allowed: /a')), null);
  assert.equal(P.linkRefusedPath(undefined), null);
}));
