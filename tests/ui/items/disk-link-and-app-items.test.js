'use strict';
// Disk, link and app items: drive roots, link labels and opening, links from drops and
// pastes, the app's layouts, its arguments from wires and from items dropped on it, and the
// drop routing of paths from disk.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, addNote, drag, pointer, plain } = require('../page-fixtures.js');

const settle = async (window, n = 6) => {
  for (let i = 0; i < n; i += 1) await new Promise((r) => window.setTimeout(r, 0));
};

function shellApi() {
  const calls = { open: [], external: [], launch: [], icons: [] };
  const api = {
    openFile: async (p) => { calls.open.push(p); return null; },
    openExternal: async (u) => { calls.external.push(u); return null; },
    launchApp: async (p, args) => { calls.launch.push([p, args]); return calls.launchError || null; },
    getFileIconLarge: async (p) => { calls.icons.push(p); return null; },
    getFileIconJumbo: async () => null,
  };
  return { api, calls };
}

const dbl = (window, el) => el.dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true, cancelable: true }));

test('drive roots, and disk items by path', () => withPage(async ({ C, window }) => {
  const rows = [
    ['C:', true], ['C:\\', true], ['d:\\', true], ['C:\\\\', false], ['C:\\Users', false], ['/', true],
    ['/mnt/usb', true], ['/mnt/usb/', true], ['/mnt', false], ['/mnt/usb/sub', false],
    ['/media/ana/STICK', true], ['/media/ana', false], ['/run/media/ana/DISK', true], ['/run/media/ana', false],
    ['/mnt/..', false], ['/home/ana', false], ['', false], [null, false],
  ];
  for (const [p, want] of rows) assert.equal(C.isDriveRoot(p), want, String(p));
  const { calls } = { calls: [] };
  const opened = [];
  C.api.openFile = async (p) => { opened.push(p); return null; };
  const disk = C.createDiskIcon('STICK', 10, 10, 0, 0, '/media/ana/STICK', null);
  assert.deepEqual([disk.type, disk.w, disk.h], ['disk', 80, 90]);
  assert.equal(disk.el.querySelector('.file-icon-name').title, '/media/ana/STICK');
  assert.equal(C.dataFlow.getItemOutput(disk), '/media/ana/STICK');
  dbl(window, disk.el);
  const bare = C.createDiskIcon('none', 200, 10, 80, 90, '', null);
  dbl(window, bare.el);
  await settle(window);
  assert.deepEqual(opened, ['/media/ana/STICK']);
  const entry = {};
  C.itemTypes.disk.serialize(disk, entry);
  assert.deepEqual(plain(entry), { name: 'STICK', filePath: '/media/ana/STICK' });
  assert.equal(calls.length, 0);
}));

test('links: labels, the https prefix, refusals shown', async () => {
  const { api, calls } = shellApi();
  await withPage(async ({ C, window, document }) => {
    const { labelFor } = C._urlLinks;
    const t50 = 'x'.repeat(50);
    const t40 = 'y'.repeat(40);
    const rows = [
      ['example.org/a', '', 'example.org'],
      ['https://www.example.org/path?q=1', '', 'www.example.org'],
      ['https://example.org', t50, `${'x'.repeat(37)}...`],
      ['https://example.org', t40, t40],
      ['https://example.org', '   Spaced  ', 'Spaced'],
      ['http://[bad', '', 'http://[bad'],
      [`http://[${'z'.repeat(40)}`, '', `http://[${'z'.repeat(19)}...`],
    ];
    for (const [url, title, want] of rows) assert.equal(labelFor(url, title), want, `${url} / ${title}`);
    const link = C.createUrlLink('example.org/a', 10, 10, 0, 0, null, '');
    assert.equal(link.el.querySelector('.url-link-name').textContent, 'example.org');
    assert.equal(link.el.querySelector('.url-link-name').title, 'example.org/a');
    dbl(window, link.el);
    await settle(window);
    assert.deepEqual(calls.external, ['https://example.org/a']);
    // A saved entry without a title, a title written only when set.
    const loaded = C.itemTypes.url.deserialize({ type: 'url', id: 'url-9', x: 0, y: 0, w: 80, h: 90, url: 'https://a.example/x' });
    assert.equal(loaded.title, '');
    assert.equal(loaded.el.querySelector('.url-link-name').textContent, 'a.example');
    const entry = {};
    C.itemTypes.url.serialize(loaded, entry);
    assert.deepEqual(plain(entry), { url: 'https://a.example/x' });
    // A title is text: markup shows as characters.
    const marked = C.createUrlLink('https://b.example', 200, 10, 80, 90, null, '<img src=x onerror=alert(1)>');
    assert.equal(marked.el.querySelectorAll('img').length, 0);
    assert.equal(marked.el.querySelector('.url-link-name').textContent, '<img src=x onerror=alert(1)>');
    // The host's refusal comes back as text and shows.
    C.api.openExternal = async () => 'scheme not allowed: javascript';
    const bad = C.createUrlLink('javascript:alert(1)', 300, 10, 80, 90, null, '');
    dbl(window, bad.el);
    await settle(window);
    assert.match(document.querySelector('.toast, [class*="toast"]').textContent, /scheme not allowed/);
  }, { api });
});

test('links from drops and pastes: four schemes only, the anchor text as title', () => withPage(async ({ C, window, clip }) => {
  const { dropHandler, pasteHandler } = C._urlLinks;
  const dt = (data, files = []) => ({ files, getData: (t) => data[t] || '' });
  const before = C.state.selectableItems.length;
  assert.equal(dropHandler(dt({ 'text/uri-list': 'https://a.example/x' }), { x: 100, y: 100 }), true);
  let made = C.state.selectableItems.slice(before);
  assert.deepEqual(plain(made.map((i) => [i.type, i.url, i.x, i.y])), [['url', 'https://a.example/x', 60, 55]]);
  const n = C.state.selectableItems.length;
  assert.equal(dropHandler(dt({
    'text/uri-list': '# comment\r\nhttps://b.example\r\njavascript:alert(1)\r\nfile:///etc/passwd\r\nmailto:a@b.example\r\ntel:+123',
    'text/html': '<a href="https://b.example">one</a><a>two</a>',
  }), { x: 0, y: 0 }), true);
  made = C.state.selectableItems.slice(n);
  assert.deepEqual(plain(made.map((i) => [i.url, i.title])), [['https://b.example', ''], ['mailto:a@b.example', ''], ['tel:+123', '']]);
  assert.equal(C.peekUndo().type, 'llmBatch');
  const m = C.state.selectableItems.length;
  assert.equal(dropHandler(dt({ 'text/uri-list': 'https://c.example', 'text/html': '<a href="https://c.example"><b>Title</b> here</a>' }), { x: 0, y: 0 }), true);
  assert.equal(C.state.selectableItems[m].title, 'Title here');
  assert.equal(dropHandler(dt({ 'text/uri-list': 'javascript:alert(1)' }), { x: 0, y: 0 }), false);
  assert.equal(dropHandler(dt({ 'text/uri-list': 'https://d.example' }, [{}]), { x: 0, y: 0 }), false, 'files go to the file drop');
  assert.ok(C.pageDropHandlers.includes(dropHandler));
  // Paste: first in the table; one address only.
  assert.equal(C.clipboardPasteHandlers[0], pasteHandler);
  const snap = (text) => ({ text, html: '', vantrel: '', files: [], hasImage: false });
  assert.equal(pasteHandler(snap('  https://e.example/p  '), { x: 0, y: 0 }), true);
  assert.equal(C.state.selectableItems[C.state.selectableItems.length - 1].url, 'https://e.example/p');
  for (const text of ['see https://e.example', 'example.org', 'ftp://x.example', 'javascript:alert(1)', '']) {
    assert.equal(pasteHandler(snap(text), { x: 0, y: 0 }), false, text);
  }
  assert.ok(clip);
  await settle(window);
}));

test('app items: layouts by size, the icon reloaded only on a mode change', async () => {
  const { api, calls } = shellApi();
  await withPage(async ({ C, window }) => {
    assert.deepEqual(['exe', '.SH', 'AppImage', '.run', '.txt', '', 'sh.x'].map(C.isAppExtension), [true, true, true, true, false, false, false]);
    const app = C.createAppIcon('record-args.sh', '.sh', 10, 10, 0, 0, '/home/a/bin/record-args.sh', null);
    assert.deepEqual([app.w, app.h], [100, 100]);
    const name = app.el.querySelector('.app-icon-name');
    assert.deepEqual([name.textContent, name.title], ['record-args', 'record-args.sh']);
    const box = app.el.querySelector('.app-icon-image');
    const layout = () => [app.el.dataset.appLayout, box.classList.contains('app-compact'), name.style.display === 'none'];
    assert.deepEqual(layout(), ['vertical', false, false]);
    await settle(window);
    const loads = () => calls.icons.length;
    const first = loads();
    assert.equal(first, 1);
    const rows = [
      [100, 60, ['icon', true, true]], [150, 60, ['pill', true, false]], [100, 100, ['vertical', false, false]],
      [113, 87, ['icon', true, true]], [114, 87, ['pill', true, false]], [200, 88, ['vertical', false, false]],
    ];
    for (const [w, h, want] of rows) {
      app.w = w;
      app.h = h;
      C._appIcons.refresh(app);
      assert.deepEqual(layout(), want, `${w} x ${h}`);
    }
    await settle(window);
    const after = loads();
    assert.equal(after, first + rows.length);
    app.w = 220;
    C._appIcons.refresh(app);
    await settle(window);
    assert.equal(loads(), after, 'same mode, no reload');
    assert.equal(['.dotfile', 'tool', '.sh'].map(C._appIcons.displayName).join(','), '.dotfile,tool,.sh');
  }, { api });
});

test('app arguments: wires in list order, flags, port-aware sources, empty values', async () => {
  const { api, calls } = shellApi();
  await withPage(async (page) => {
    const { C, window } = page;
    C.registerItemOutput('note', (item, port) => (item.text === 'ported' ? `port:${port}` : item.text),
      { portAware: (item) => item.text === 'ported' });
    const app = C.createAppIcon('tool', '', 400, 10, 100, 100, '/opt/tool', null);
    const text = addNote(page, 10, 10, 80, 40, 'hello world; rm -rf ~');
    const file = C.createFileIcon('a b.txt', '.txt', 10, 100, 80, 90, '/home/a/a b.txt', null);
    const empty = addNote(page, 10, 200, 80, 40, '');
    const ported = addNote(page, 10, 300, 80, 40, 'ported');
    C.addConnection(text.id, app.id, null, { name: ' -f ' });
    C.addConnection(app.id, file.id, null, {});
    C.addConnection(empty.id, app.id, null, { name: '-o' });
    C.addConnection(ported.id, app.id, null, { name: 'sum' });
    assert.deepEqual(plain(C._appIcons.buildArgsFromConnections(app)), ['-f', 'hello world; rm -rf ~', '/home/a/a b.txt', 'port:sum']);
    dbl(window, app.el);
    await settle(window);
    assert.deepEqual(plain(calls.launch), [['/opt/tool', ['-f', 'hello world; rm -rf ~', '/home/a/a b.txt', 'port:sum']]]);
    // A launch error shows; an app without a path does nothing.
    calls.launchError = 'path not allowed: /opt/tool';
    dbl(window, app.el);
    await settle(window);
    assert.match(window.document.querySelector('[class*="toast"]').textContent, /path not allowed/);
    const bare = C.createAppIcon('x', '.sh', 600, 10, 100, 100, '', null);
    dbl(window, bare.el);
    await settle(window);
    assert.equal(calls.launch.length, 2);
  }, { api });
});

test('items dropped on an app start it and go back; an app dropped on an app moves', async () => {
  const { api, calls } = shellApi();
  await withPage(async (page) => {
    const { C, window } = page;
    C.registerItemOutput('note', (item) => item.text);
    const app = C.createAppIcon('tool', '', 400, 100, 100, 100, '/opt/tool', null);
    const a = addNote(page, 10, 10, 60, 40, 'one');
    const b = addNote(page, 10, 70, 60, 40, 'two');
    const c = C.createFileIcon('c.txt', '.txt', 10, 130, 80, 90, '/home/a/c.txt', null);
    const layOut = () => C.state.selectableItems.forEach((it) => {
      it.el.getBoundingClientRect = () => ({ left: it.x, top: it.y, right: it.x + it.w, bottom: it.y + it.h, width: it.w, height: it.h });
    });
    layOut();
    C.selectItem(a, false);
    C.selectItem(b, true);
    C.selectItem(c, true);
    const undoBefore = C.peekUndo();
    // The highlight follows the pointer over the app.
    pointer(window, a.el, 'pointerdown', 40, 32);
    pointer(window, window.document, 'pointermove', 200, 100);
    pointer(window, window.document, 'pointermove', 450, 150);
    await new Promise((r) => window.requestAnimationFrame(r));
    assert.equal(app.el.classList.contains('app-drop-target'), true);
    pointer(window, window.document, 'pointerup', 450, 150);
    await settle(window);
    assert.deepEqual(plain(calls.launch), [['/opt/tool', ['one', 'two', '/home/a/c.txt']]]);
    assert.deepEqual([a.x, a.y, b.x, b.y, c.x, c.y], [10, 10, 10, 70, 10, 130]);
    assert.equal(C.peekUndo(), undoBefore, 'no move recorded');
    // One item alone gives its own value.
    C.selectItem(c, false);
    drag(window, c.el, 40, 160, 430, 140);
    await new Promise((r) => window.requestAnimationFrame(r));
    await settle(window);
    assert.deepEqual(plain(calls.launch[1]), ['/opt/tool', ['/home/a/c.txt']]);
    assert.deepEqual([c.x, c.y], [10, 130]);
    // An app dropped on an app moves like any item and starts nothing.
    const other = C.createAppIcon('other', '', 700, 300, 100, 100, '/opt/other', null);
    layOut();
    C.selectItem(other, false);
    drag(window, other.el, 750, 350, 440, 140);
    await new Promise((r) => window.requestAnimationFrame(r));
    await settle(window);
    assert.equal(calls.launch.length, 2);
    assert.notEqual(other.x, 700);
    assert.equal(C.peekUndo().type, 'move');
  }, { api });
});

test('dropped paths go to the factory of their kind', async () => {
  const kinds = { '/': true, '/mnt/usb': true, '/home/a/Projects': true, '/home/a/bin/run.sh': false, '/home/a/n.txt': false };
  await withPage(async ({ C }) => {
    const made = await C.importDroppedPaths(Object.keys(kinds), null, 100, 100, false);
    assert.deepEqual(plain(made.map((i) => [i.type, i.filePath])), [
      ['disk', '/'], ['disk', '/mnt/usb'], ['folder', '/home/a/Projects'], ['app', '/home/a/bin/run.sh'], ['file', '/home/a/n.txt'],
    ]);
    assert.equal(made[3].ext, '.sh');
    // Without the disk and app factories: folder and file items.
    delete C.createDiskIcon;
    delete C.createAppIcon;
    const again = await C.importDroppedPaths(['/mnt/usb', '/home/a/bin/run.sh'], null, 100, 400, false);
    assert.deepEqual(plain(again.map((i) => i.type)), ['folder', 'file']);
  }, { api: { isDirectory: async (p) => Boolean(kinds[p]), getFileIconJumbo: async () => null, getFileIcon: async () => null } });
});
