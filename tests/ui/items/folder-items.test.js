'use strict';
// Folder items: the strip-alignment default and its file, the faces a folder takes with its
// size, the list of its contents (rows, empty and refused folders, opening, dragging out),
// pointing a refused folder at a picked one, and a list rebuilt after a page change.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { withPage, drag, pointer, plain } = require('../page-fixtures.js');

const settle = async (window, n = 6) => {
  for (let i = 0; i < n; i += 1) await new Promise((r) => window.setTimeout(r, 0));
};

// A folder on disk: folders first, then names by lower case, as the host lists them.
function tree(spec) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-folder-'));
  for (const name of spec) {
    if (name.endsWith('/')) fs.mkdirSync(path.join(root, name.slice(0, -1)));
    else fs.writeFileSync(path.join(root, name), 'x');
  }
  return root;
}

// The bridge members the list view reads, over real folders; `refused` folders answer [] to
// readDir and "path not allowed" to isDirectory, as the file service does.
function folderApi(opts = {}) {
  const calls = { open: [], dialogs: [], reads: [] };
  const refused = opts.refused || new Set();
  const api = {
    readDir: async (p) => {
      calls.reads.push(p);
      if (refused.has(p)) return [];
      if (opts.entries && opts.entries[p]) return opts.entries[p];
      try {
        return fs.readdirSync(p, { withFileTypes: true })
          .map((e) => ({ name: e.name, isDir: e.isDirectory(), ext: path.extname(e.name), isLink: false }))
          .sort((a, b) => (a.isDir === b.isDir ? a.name.toLowerCase().localeCompare(b.name.toLowerCase()) : a.isDir ? -1 : 1));
      } catch {
        return [];
      }
    },
    isDirectory: (p) => {
      if (refused.has(p)) throw new Error(`path not allowed: ${p}`);
      return Promise.resolve(fs.existsSync(p) && fs.statSync(p).isDirectory());
    },
    openFile: async (p) => {
      calls.open.push(p);
      return null;
    },
    showOpenDialog: async (o) => {
      calls.dialogs.push(o);
      return opts.pick ? { canceled: false, filePaths: [opts.pick] } : { canceled: true, filePaths: [] };
    },
    getFileName: (p) => String(p).split('/').pop(),
    getFileExt: (p) => {
      const n = String(p).split('/').pop();
      const i = n.lastIndexOf('.');
      return i < 0 ? '' : n.slice(i).toLowerCase();
    },
    getFileIconJumbo: async () => null,
  };
  return { api, calls };
}

function face(item) {
  const el = item.el;
  if (el.querySelector('.folder-expand-container')) return 'list';
  if (el.classList.contains('folder-pill')) return 'pill';
  if (el.classList.contains('folder-icon-only')) return 'icon only';
  return 'icon';
}

function resize(C, item, w, h) {
  item.w = w;
  item.h = h;
  C.checkFolderExpand(item);
}

const rowNames = (item) => Array.from(item.el.querySelectorAll('.folder-expand-row'), (r) => r.dataset.name);

test('folder defaults: saved alignments, the file written on a change, damage only warns', async () => {
  await withPage(async ({ C, window, dataDir }) => {
    const file = path.join(dataDir, 'folder-defaults.json');
    await C.folderDefaults.whenLoaded();
    const cases = [
      [undefined, { h: 'left', v: 'middle' }],
      [{ h: 'centre', v: 'bottom' }, { h: 'left', v: 'bottom' }],
      [{ h: 'right', v: 7 }, { h: 'right', v: 'middle' }],
      ['top', { h: 'left', v: 'middle' }],
    ];
    for (const [saved, want] of cases) {
      const entry = { type: 'folder', id: `f${cases.indexOf(cases.find((c) => c[0] === saved))}`, x: 0, y: 0, w: 80, h: 90, name: 'A', filePath: '', clothesLineAlign: saved };
      const item = C.itemTypes.folder.deserialize(entry);
      assert.deepEqual(plain(item.clothesLineAlign), want, JSON.stringify(saved));
      const back = {};
      C.itemTypes.folder.serialize(item, back);
      assert.deepEqual(plain(back.clothesLineAlign), want);
    }
    const a = C.createFolderIcon('A', 10, 10, 80, 90, '', null);
    assert.equal(a.setClothesLineAlignV('top'), true);
    assert.equal(fs.readFileSync(file, 'utf8'),
      `${JSON.stringify({ version: 1, clothesLineAlign: { h: 'left', v: 'top' } }, null, 2)}\n`);
    const b = C.createFolderIcon('B', 100, 10, 80, 90, '', null);
    assert.deepEqual(plain(b.clothesLineAlign), { h: 'left', v: 'top' });
    fs.rmSync(file);
    assert.equal(b.setClothesLineAlignV('top'), false);
    assert.equal(b.setClothesLineAlignH('middle'), false);
    assert.equal(fs.existsSync(file), false, 'no change writes nothing');
    // Alignment changes are not undone.
    const undo = C.peekUndo();
    assert.equal(undo.type, 'create');
  });
  // A damaged file: a warning, the factory default, folders still made.
  const warnings = [];
  await withPage(async ({ C }) => {
    const original = C.folderDefaults;
    assert.ok(original);
    await C.folderDefaults.whenLoaded();
    const item = C.createFolderIcon('A', 10, 10, 80, 90, '', null);
    assert.deepEqual(plain(item.clothesLineAlign), { h: 'left', v: 'middle' });
    assert.ok(warnings.some((w) => /folder-defaults\.json/.test(w)), warnings.join('\n'));
  }, {
    beforeScripts(window) {
      fs.writeFileSync(path.join(window.__VANTREL_BASE_PATH__, 'folder-defaults.json'), '{"version": 1, "clothesLineAlign": ');
      const warn = window.console.warn;
      window.console.warn = (...a) => {
        warnings.push(a.map(String).join(' '));
        return warn.apply(window.console, a);
      };
    },
  });
});

test('faces by size, and the observer choosing them', async () => {
  const root = tree(['a.txt']);
  const observed = [];
  const { api } = folderApi();
  await withPage(async ({ C, window }) => {
    const item = C.createFolderIcon('Work', 10, 10, 80, 90, root, null);
    assert.equal(face(item), 'icon');
    const rows = [
      [200, 200, 'list'], [100, 100, 'icon'], [200, 100, 'pill'], [100, 60, 'icon only'],
      [129, 130, 'list'], [130, 129, 'pill'], [114, 60, 'pill'], [113, 60, 'icon only'], [80, 200, 'list'], [128, 128, 'icon'],
    ];
    for (const [w, h, want] of rows) {
      resize(C, item, w, h);
      assert.equal(face(item), want, `${w} x ${h}`);
      const caption = item.el.querySelector('.file-icon-name');
      assert.equal(caption.style.display === 'none', want === 'list' || want === 'icon only', `name at ${w} x ${h}`);
    }
    // The pill's icon box: 2 px from the edges, the height minus 4 wide.
    resize(C, item, 200, 100);
    const box = item.el.querySelector('.file-icon-image');
    assert.deepEqual([box.style.left, box.style.top, box.style.width], ['2px', '2px', '96px']);
    resize(C, item, 100, 100);
    assert.equal(box.style.width, '');
    // One observer watches every folder; its report chooses the face.
    assert.equal(observed.length, 1);
    assert.ok(observed[0].targets.includes(item.el));
    item.w = 220;
    item.h = 220;
    observed[0].fire([{ target: item.el }]);
    assert.equal(face(item), 'list');
    // Without a path there is no list at any size.
    const bare = C.createFolderIcon('None', 300, 10, 220, 220, '', null);
    assert.equal(face(bare), 'icon');
    // Free resize, held at 64 x 64.
    C.selectItem(item, false);
    resize(C, item, 100, 100);
    drag(window, item.el.querySelector(':scope > .rh-se'), 110, 110, 30, 40);
    assert.deepEqual([item.w, item.h], [64, 64]);
    await settle(window);
  }, {
    api,
    beforeScripts(window) {
      window.ResizeObserver = class {
        constructor(cb) {
          this.targets = [];
          this.fire = (records) => cb(records, this);
          observed.push(this);
        }
        observe(el) { this.targets.push(el); }
        disconnect() { this.targets = []; }
      };
    },
  });
  fs.rmSync(root, { recursive: true, force: true });
});

test('the list: order, literal names, empty and refused folders, opening a row', async () => {
  const root = tree(['b.txt', 'Sub/', 'a/', '<img src=x onerror=alert(1)>', 'x; touch pwned.txt', 'tool.exe', 'disk.iso']);
  const empty = tree([]);
  const locked = '/srv/not-given';
  const { api, calls } = folderApi({ refused: new Set([locked]) });
  await withPage(async ({ C, window, document }) => {
    const item = C.createFolderIcon('Work', 10, 10, 240, 240, root, null);
    await settle(window);
    assert.deepEqual(rowNames(item), ['a', 'Sub', '<img src=x onerror=alert(1)>', 'b.txt', 'disk.iso', 'tool.exe', 'x; touch pwned.txt']);
    assert.equal(document.querySelectorAll('.folder-expand-row img').length, 0);
    const rows = item.el.querySelectorAll('.folder-expand-row');
    assert.equal(rows[2].querySelector('.folder-expand-row-name').textContent, '<img src=x onerror=alert(1)>');
    assert.deepEqual(Array.from(rows, (r) => r.dataset.isdir), ['1', '1', '0', '0', '0', '0', '0']);
    assert.deepEqual(Array.from(rows, (r) => r.querySelector('svg').dataset.kind),
      ['folder', 'folder', 'document', 'document', 'drive', 'program', 'document']);
    const header = item.el.querySelector('.folder-expand-header-text');
    assert.deepEqual([header.textContent, header.title], ['Work', root]);
    rows[3].dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true, cancelable: true }));
    await settle(window);
    assert.deepEqual(calls.open, [path.join(root, 'b.txt')], 'the row opens, the folder does not');
    // Closing and opening again reads afresh.
    const reads = calls.reads.length;
    resize(C, item, 100, 100);
    resize(C, item, 240, 240);
    await settle(window);
    assert.equal(calls.reads.length, reads + 1);
    // Empty and refused folders.
    const none = C.createFolderIcon('Empty', 300, 10, 200, 200, empty, null);
    const refused = C.createFolderIcon('Locked', 600, 10, 200, 200, locked, null);
    await settle(window);
    assert.equal(none.el.querySelector('.folder-expand-empty').textContent, '(empty)');
    assert.equal(refused.el.querySelector('.folder-expand-empty'), null);
    const line = refused.el.querySelector('.folder-expand-locked');
    assert.equal(line.querySelector('.folder-expand-locked-text').textContent, 'Vantrel has not been given this folder.');
    assert.equal(line.querySelector('button').textContent, 'Choose folder...');
  }, { api });
  fs.rmSync(root, { recursive: true, force: true });
  fs.rmSync(empty, { recursive: true, force: true });
});

test('choosing a folder for a refused one: the pick becomes the path, one undo record', async () => {
  const root = tree(['notes.txt']);
  const locked = '/srv/not-given';
  const { api, calls } = folderApi({ refused: new Set([locked]), pick: root });
  await withPage(async ({ C, window }) => {
    const item = C.createFolderIcon('not-given', 10, 10, 200, 200, locked, null);
    await settle(window);
    item.el.querySelector('.folder-expand-choose').click();
    await settle(window, 10);
    assert.deepEqual(plain(calls.dialogs), [{ title: 'Show a folder', defaultPath: locked, properties: ['openDirectory'] }]);
    assert.equal(item.filePath, root);
    assert.equal(item.name, path.basename(root));
    assert.deepEqual(rowNames(item), ['notes.txt']);
    assert.equal(C.peekUndo().type, 'folderPath');
    await C.undo();
    await settle(window, 10);
    assert.deepEqual([item.filePath, item.name], [locked, 'not-given']);
    assert.ok(item.el.querySelector('.folder-expand-locked'));
    await C.redo();
    await settle(window, 10);
    assert.equal(item.filePath, root);
    // The folder inspector offers the same choice.
    const body = window.document.createElement('div');
    C.getInspector('folder').buildBody({ item }, body);
    assert.equal(body.querySelector('.folder-inspector-path').textContent, root);
    body.querySelector('.folder-inspector-choose').click();
    await settle(window, 10);
    assert.equal(calls.dialogs.length, 2);
  }, { api });
  fs.rmSync(root, { recursive: true, force: true });
});

test('dragging a row out: 4 px nothing, 6 px an item at the release point', async () => {
  const root = tree(['notes.txt', 'sub/']);
  const { api } = folderApi();
  await withPage(async ({ C, window, document }) => {
    const item = C.createFolderIcon('Work', 10, 10, 240, 240, root, null);
    await settle(window);
    const row = (name) => item.el.querySelector(`.folder-expand-row[data-name="${name}"]`);
    const count = () => C.state.selectableItems.length;
    const before = count();
    drag(window, row('notes.txt'), 50, 80, 54, 80);
    assert.equal(count(), before);
    assert.equal(document.querySelector('.folder-expand-drag-clone'), null);
    // The clone follows the pointer while the drag lasts.
    pointer(window, row('notes.txt'), 'pointerdown', 50, 80);
    pointer(window, document, 'pointermove', 56, 80);
    const clone = document.querySelector('.folder-expand-drag-clone');
    assert.ok(clone);
    assert.deepEqual([clone.style.left, clone.style.top], ['68px', '70px']);
    pointer(window, document, 'pointerup', 400, 300);
    assert.equal(document.querySelector('.folder-expand-drag-clone'), null);
    assert.equal(count(), before + 1);
    const made = C.state.selectableItems[count() - 1];
    const at = C.toContentCoords(400, 300);
    assert.deepEqual([made.type, made.name, made.ext, made.filePath, made.x, made.y, made.w, made.h],
      ['file', 'notes.txt', '.txt', path.join(root, 'notes.txt'), at.x - 40, at.y - 45, 80, 90]);
    // A subfolder comes out as a folder item; the list's press never selects the folder.
    drag(window, row('sub'), 50, 60, 300, 60);
    const sub = C.state.selectableItems[count() - 1];
    assert.deepEqual([sub.type, sub.filePath], ['folder', path.join(root, 'sub')]);
    assert.equal(C.state.selectedItems.has(item), false);
  }, { api });
  fs.rmSync(root, { recursive: true, force: true });
});

test('a page change rebuilds the list; a long folder draws only the rows in view', async () => {
  const root = tree(['one.txt']);
  const big = '/big';
  const entries = Array.from({ length: 3000 }, (_, i) => ({ name: `f${String(i).padStart(5, '0')}.txt`, isDir: false, ext: '.txt' }));
  const { api, calls } = folderApi({ entries: { [big]: entries } });
  await withPage(async ({ C, window }) => {
    const entry = { type: 'folder', id: 'folder-1', x: 10, y: 10, w: 200, h: 200, name: 'W', filePath: root };
    const first = C.itemTypes.folder.deserialize(entry);
    await settle(window);
    assert.deepEqual(rowNames(first), ['one.txt']);
    C.clearPage();
    assert.equal(C._folderExpand.lists.size, 0);
    const second = C.itemTypes.folder.deserialize(entry);
    await settle(window);
    assert.notEqual(second.el, first.el);
    assert.deepEqual(rowNames(second), ['one.txt']);
    // A huge folder: a box as tall as every row, and only the rows in view (plus a margin) drawn,
    // in entry order, wherever the list is scrolled. Without a layout the view is the item's height.
    const rowH = C._folderExpand.ROW_HEIGHT;
    const huge = C.createFolderIcon('Big', 300, 10, 200, 200, big, null);
    await settle(window, 2);
    const list = huge.el.querySelector('.folder-expand-list');
    assert.equal(huge.el.querySelector('.folder-expand-sizer').style.height, `${entries.length * rowH}px`);
    const rowsBox = huge.el.querySelector('.folder-expand-rows');
    const scrollTo = (top) => {
      list.scrollTop = top;
      list.dispatchEvent(new window.Event('scroll'));
    };
    const shown = (top, height) => {
      const names = rowNames(huge);
      const at = entries.findIndex((e) => e.name === names[0]);
      assert.deepEqual(names, entries.slice(at, at + names.length).map((e) => e.name), `in order at ${top}`);
      assert.equal(rowsBox.style.top, `${at * rowH}px`, `placed at ${top}`);
      const from = Math.floor(top / rowH);
      const to = Math.min(entries.length, Math.ceil((top + height) / rowH));
      assert.ok(at <= from && at + names.length >= to, `rows ${from}-${to} drawn at ${top}`);
      assert.ok(names.length <= height / rowH + 20, `${names.length} rows at ${top}`);
    };
    const end = entries.length * rowH - 200;
    for (const top of [0, 30010, 30200, 29900, end, 100, 45000, 0]) {
      scrollTo(top);
      shown(top, 200);
    }
    scrollTo(end);
    assert.equal(rowNames(huge).pop(), 'f02999.txt');
    // A taller item draws more rows at once.
    resize(C, huge, 200, 600);
    shown(end, 600);
    // A row drawn after a scroll opens its own entry.
    scrollTo(30010);
    huge.el.querySelector('.folder-expand-row[data-name="f01502.txt"]')
      .dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true, cancelable: true }));
    await settle(window);
    assert.deepEqual(calls.open, [`${big}/f01502.txt`]);
  }, { api });
  fs.rmSync(root, { recursive: true, force: true });
});
