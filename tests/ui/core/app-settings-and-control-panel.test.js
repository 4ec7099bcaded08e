'use strict';
// The application settings store over app-settings.json (one file, fields that fall back
// alone, normalised values, a damaged file kept aside, the start-up counted) and the Control
// Panel that edits it.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bootApp } = require('../page-fixtures.js');

const FILE = 'app-settings.json';
const fileOf = (app) => path.join(app.dataDir, FILE);
const readText = (app) => fs.readFileSync(fileOf(app), 'utf8');
const readJson = (app) => JSON.parse(readText(app));
const plain = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const asFile = (obj) => `${JSON.stringify(obj, null, 2)}\n`;

// The host's rename, which the harness's bridge leaves out.
const renameApi = { rename: async (from, to) => { fs.renameSync(from, to); return true; } };

// The main window's bridge answers at once; these members do the same over real files.
const syncApi = {
  fileExists: (p) => fs.existsSync(p),
  readFile: (p) => fs.readFileSync(p, 'utf8'),
  writeFile: (p, data) => { fs.writeFileSync(p, data); return true; },
  rename: (from, to) => { fs.renameSync(from, to); return true; },
};

async function withSettings(options, fn) {
  const o = options || {};
  const app = await bootApp({
    api: o.api,
    seed: (dir) => { if (o.file !== undefined) fs.writeFileSync(path.join(dir, FILE), o.file); },
  });
  try {
    await fn(app, app.C, app.window);
  } finally {
    await app.C.appSettings.whenSaved();
    app.window.clearInterval(app.C.state.autosaveTimer);
    app.close();
  }
}

function imageEvents(window) {
  const keys = [];
  window.document.addEventListener('vantrel:imagesettings', (e) => keys.push(e.detail.key));
  return keys;
}

test('a fresh data folder holds exactly the values set, in section order, with one image event', async () => {
  await withSettings({}, async (app, C, window) => {
    assert.equal(readText(app), asFile({ version: 1, behavior: { launchCount: 1 } }));
    const events = imageEvents(window);
    assert.equal(C.appSettings.set('images.fanOffset', 30), true);
    assert.equal(C.appSettings.set('behavior.duetDisplayName', '  Ann \t Lee\nx'), true);
    await C.appSettings.whenSaved();
    assert.equal(readText(app), asFile({ version: 1, images: { fanOffset: 30 }, behavior: { launchCount: 1, duetDisplayName: 'Ann Lee' } }));
    assert.deepEqual(plain(events), ['images.fanOffset']);
    assert.equal(C.imageSetting('fanOffset'), 30);
    assert.equal(C.appSettings.get('behavior.duetDisplayName', ''), 'Ann Lee');
    // The same value again writes nothing and announces nothing.
    assert.equal(C.appSettings.set('images.fanOffset', 30), true);
    assert.deepEqual(plain(events), ['images.fanOffset']);
  });
});

test('image settings read their defaults, clamp numbers into range and ignore unknown choices', async () => {
  const stored = { tabVisibility: 'sometimes', tabRename: 'yes', stackColor: '7', stackLayout: 'spiral',
    fanOffset: 999, rowGap: -4, dropMax: 10, pasteMax: 20, iconSwap: 0, iconSwapBelow: 12.6, rotateStepDeg: '45' };
  await withSettings({ file: JSON.stringify({ version: 1, images: stored }) }, async (app, C) => {
    const read = {};
    Object.keys(C._appSettings.IMAGE_KEYS).forEach((name) => { read[name] = C.imageSetting(name); });
    assert.deepEqual(read, {
      tabVisibility: 'selected', tabRename: true, stackColor: 'random', stackLayout: 'front',
      fanOffset: 200, rowGap: 0, dropMax: 50, pasteMax: 50, iconSwap: true, iconSwapBelow: 24, rotateStepDeg: 45,
    });
    assert.equal(C.imageSetting('noSuchSetting'), undefined);
  });
  await withSettings({}, async (app, C, window) => {
    const events = imageEvents(window);
    assert.equal(C.appSettings.set('images.dropMax', 10), true);
    assert.equal(C.imageSetting('dropMax'), 50);
    assert.equal(C.appSettings.set('images.stackLayout', 'spiral'), false, 'an unknown choice is refused');
    assert.equal(C.appSettings.set('images.stackColor', 3), true);
    await C.appSettings.whenSaved();
    assert.deepEqual(readJson(app).images, { dropMax: 50, stackColor: '3' });
    assert.deepEqual(plain(events), ['images.dropMax', 'images.stackColor']);
  });
});

test('a refused value keeps the old one, in memory and in the file', async () => {
  await withSettings({}, async (app, C) => {
    assert.equal(C.appSettings.get('web.homeUrl', 'about:blank'), 'about:blank');
    assert.equal(C.appSettings.set('web.homeUrl', 'https://example.org/start'), true);
    await C.appSettings.whenSaved();
    const before = readText(app);
    for (const bad of ['javascript:alert(1)', 'file:///etc/passwd', 'https://', 42]) {
      assert.equal(C.appSettings.set('web.homeUrl', bad), false, String(bad));
    }
    assert.equal(C.appSettings.get('web.homeUrl', 'about:blank'), 'https://example.org/start');
    await C.appSettings.whenSaved();
    assert.equal(readText(app), before);
  });
});

test('the web and behaviour normalisers', async () => {
  await withSettings({}, async (app, C) => {
    const norm = (key, v) => plain(C._appSettings.normalize(key, v));
    const many = Array.from({ length: 205 }, (_, i) => ({ title: `t${i}`, url: `https://site${i}.test/` }));
    const cases = [
      ['behavior.duetDisplayName', '  Ann \t Lee\nx', 'Ann Lee'],
      ['behavior.duetDisplayName', 'first\r\nsecond', 'first'],
      ['behavior.duetDisplayName', `${'a'.repeat(39)} bcd`, 'a'.repeat(39)],
      ['behavior.duetDisplayName', '\u00a0 ', ''],
      ['behavior.duetDisplayName', 7, undefined],
      ['behavior.duetStunUrl', ' STUN:Stun.Example.org:19302 ', 'stun:stun.example.org:19302'],
      ['behavior.duetStunUrl', 'stuns:[2001:db8::1]:19302', 'stuns:[2001:db8::1]:19302'],
      ['behavior.duetStunUrl', 'stun:192.0.2.7:19302', 'stun:192.0.2.7:19302'],
      ['behavior.duetStunUrl', 'stun:stun.example.org', undefined],
      ['behavior.duetStunUrl', 'stun:stun.example.org:3478', undefined],
      ['behavior.duetStunUrl', 'turn:relay.example.org:19302', undefined],
      ['behavior.duetStunUrl', 'stun:user@host:19302', undefined],
      ['behavior.duetStunUrl', 'stun:host:19302?transport=tcp', undefined],
      ['behavior.duetStunUrl', 'stun::19302', undefined],
      ['web.blocklistEnabled', true, true],
      ['web.blocklistEnabled', 'true', undefined],
      ['web.blocklist', [' Ads.Example.COM ', 'ads.example.com', '', '   ', 5, 'b.test'], ['ads.example.com', 'b.test']],
      ['web.blocklist', 'a.test', undefined],
      ['web.searchEngine', 'startpage', 'startpage'],
      ['web.searchEngine', 'altavista', undefined],
      ['web.bookmarks', [{ title: `  ${'x'.repeat(130)} `, url: ' https://a.test/ ' }, { title: 'js', url: 'javascript:alert(1)' },
        { url: 'HTTP://b.test' }, 'https://c.test', null], [{ title: 'x'.repeat(120), url: 'https://a.test/' }, { title: '', url: 'HTTP://b.test' }]],
      ['web.bookmarks', {}, undefined],
      ['web.homeUrl', 'about:blank', 'about:blank'],
      ['web.homeUrl', ' http://example.org ', 'http://example.org'],
      ['web.homeUrl', 'javascript:alert(1)', undefined],
      ['web.homeUrl', 'ftp://example.org', undefined],
      ['appearance.windowTabs', 'classic', 'classic'],
      ['appearance.windowTabs', 'neon', undefined],
      ['appearance.canvasBg', '#1e1e1e', '#1e1e1e'],
      ['appearance.canvasBg', 'red;background:url(x)', undefined],
      ['behavior.launchCount', 0, undefined],
      ['behavior.launchCount', 2.5, undefined],
      ['some.otherKey', { a: [1, 'b'] }, { a: [1, 'b'] }],
    ];
    for (const [key, value, expected] of cases) {
      assert.deepEqual(norm(key, value), expected, `${key} ${JSON.stringify(value)}`);
    }
    const kept = norm('web.bookmarks', many);
    assert.equal(kept.length, 200);
    assert.deepEqual(kept[199], { title: 't199', url: 'https://site199.test/' });
  });
});

test('a file that does not parse is kept as app-settings.json.bad before the next write', async () => {
  for (const [name, api] of [['with rename', renameApi], ['copied aside', undefined], ['answering at once', syncApi]]) {
    for (const damaged of ['{"version": 1, "images": {"fanOffset": 3', '[1, 2]', '']) {
      await withSettings({ file: damaged, api }, async (app, C) => {
        const label = `${name}: ${JSON.stringify(damaged)}`;
        assert.equal(fs.readFileSync(`${fileOf(app)}.bad`, 'utf8'), damaged, label);
        assert.equal(readText(app), asFile({ version: 1, behavior: { launchCount: 1 } }), label);
        assert.equal(C.imageSetting('fanOffset'), 24, label);
        // Only the damaged file is kept aside: a later write leaves the copy alone.
        C.appSettings.set('images.rowGap', 3);
        await C.appSettings.whenSaved();
        assert.equal(fs.readFileSync(`${fileOf(app)}.bad`, 'utf8'), damaged, label);
      });
    }
  }
});

test('a damaged field falls back alone; the others and unknown entries stay', async () => {
  const file = JSON.stringify({
    future: { keep: true },
    web: { homeUrl: 'javascript:x', searchEngine: 'bing', blocklist: 'not a list' },
    behavior: { launchCount: 4, firstRunHelp: 'no', duetDisplayName: 'Bo' },
    images: { fanOffset: 'wide', rowGap: 12 },
    appearance: 7,
    version: 1,
  });
  await withSettings({ file }, async (app, C) => {
    const get = (key, fallback) => plain(C.appSettings.get(key, fallback));
    assert.equal(get('web.homeUrl', 'about:blank'), 'about:blank');
    assert.equal(get('web.searchEngine', 'duckduckgo'), 'bing');
    assert.deepEqual(get('web.blocklist', []), []);
    assert.equal(get('behavior.firstRunHelp', true), true);
    assert.equal(get('behavior.duetDisplayName', ''), 'Bo');
    assert.equal(get('behavior.launchCount', 1), 5);
    assert.equal(C.imageSetting('fanOffset'), 24);
    assert.equal(C.imageSetting('rowGap'), 12);
    assert.equal(get('appearance.accent', '#ffffff'), '#ffffff');
    assert.equal(get('appearance.windowTabs'), 'theme', 'without a fallback a known key reads its default');
    assert.deepEqual(Object.keys(readJson(app)), ['version', 'appearance', 'images', 'behavior', 'web', 'future']);
    C.appSettings.set('appearance.accent', '#ff8800');
    await C.appSettings.whenSaved();
    const saved = readJson(app);
    assert.deepEqual(saved.appearance, { accent: '#ff8800' });
    assert.deepEqual(saved.future, { keep: true });
    assert.equal(saved.images.fanOffset, 'wide', 'a damaged value is not rewritten on its own');
  });
});

test('each start counts one more launch', async () => {
  let text = null;
  for (const expected of [1, 2, 3]) {
    await withSettings({ file: text === null ? undefined : text }, async (app, C) => {
      assert.equal(C.appSettings.get('behavior.launchCount', 1), expected);
      text = readText(app);
    });
  }
  assert.deepEqual(JSON.parse(text), { version: 1, behavior: { launchCount: 3 } });
});

test('with a bridge that answers at once the file is read lazily and written on set', async () => {
  await withSettings({ api: syncApi, file: JSON.stringify({ version: 1, web: { searchEngine: 'google' } }) }, async (app, C) => {
    assert.equal(C.appSettings.get('web.searchEngine', 'duckduckgo'), 'google');
    assert.equal(C.appSettings.set('web.blocklist', ['A.test']), true);
    assert.deepEqual(readJson(app), { version: 1, behavior: { launchCount: 1 }, web: { searchEngine: 'google', blocklist: ['a.test'] } });
    assert.equal(C.appSettings.set('web.blocklist', undefined), true, 'undefined removes the key');
    assert.deepEqual(readJson(app).web, { searchEngine: 'google' });
  });
});

test('the appearance keys set data-wintabs and data-pbtabs at start and on change', async () => {
  const attrs = (window) => ['data-wintabs', 'data-pbtabs'].map((a) => window.document.documentElement.getAttribute(a));
  await withSettings({}, async (app, C, window) => {
    assert.deepEqual(attrs(window), ['theme', 'on']);
  });
  await withSettings({ file: JSON.stringify({ version: 1, appearance: { windowTabs: 'classic', itemTabs: false } }) }, async (app, C, window) => {
    assert.deepEqual(attrs(window), ['classic', 'off']);
    C.appSettings.set('appearance.windowTabs', 'off');
    C.appSettings.set('appearance.itemTabs', true);
    assert.deepEqual(attrs(window), ['off', 'on']);
    assert.equal(C.appSettings.set('appearance.windowTabs', 'neon'), false);
    assert.deepEqual(attrs(window), ['off', 'on']);
  });
});

test('the Control Panel opens from the View menu and its fields save on change', async () => {
  await withSettings({}, async (app, C, window) => {
    const doc = window.document;
    const view = C._menus.MENU_BAR.find((m) => m.label === 'View');
    assert.ok(view.items.some((e) => e.action === 'openControlPanel'));
    assert.equal(C.actionEntry('openControlPanel').label, 'Control Panel...');
    C.runAction('openControlPanel', { source: 'menu' });
    assert.equal(C.controlPanel.isOpen(), true);
    assert.deepEqual(Array.from(doc.querySelectorAll('.cp-tab'), (t) => t.textContent), ['Appearance', 'Images', 'Behavior', 'Web', 'Text']);
    assert.equal(C.controlPanel.currentTab(), 'appearance');
    assert.ok(doc.querySelector('.control-panel').classList.contains('floating-tool-window'));

    const change = (key, value) => {
      const el = doc.querySelector(`[data-setting="${key}"]`);
      if (el.type === 'checkbox') el.checked = value;
      else el.value = value;
      el.dispatchEvent(new window.Event('change', { bubbles: true }));
      return el;
    };
    const label = (el) => doc.querySelector(`label[for="${el.id}"]`).textContent;

    doc.querySelector('#cp-tab-images').click();
    const fan = change('images.fanOffset', '30');
    assert.equal(label(fan), 'Fan offset (px)');
    assert.equal(C.imageSetting('fanOffset'), 30);
    assert.equal(change('images.dropMax', '10').value, '50', 'the kept (clamped) value is shown');
    assert.equal(change('images.rowGap', '').value, '8', 'an empty entry shows the kept value');
    assert.equal(doc.querySelectorAll('.cp-body [data-setting^="images."]').length, 11);

    const pushes = [];
    C.webPolicy = { push: () => { pushes.push(C.appSettings.get('web.blocklist', [])); return Promise.resolve(true); } };
    C.controlPanel.showTab('web');
    change('web.homeUrl', 'https://example.org');
    assert.equal(change('web.homeUrl', 'javascript:alert(1)').value, 'https://example.org');
    assert.equal(change('web.blocklist', 'Ads.test\n\nads.test, b.test').value, 'ads.test\nb.test');
    change('web.blocklistEnabled', true);
    assert.deepEqual(plain(pushes), [[], ['ads.test', 'b.test'], ['ads.test', 'b.test']], 'one push per change');

    C.controlPanel.showTab('behavior');
    assert.equal(change('behavior.duetDisplayName', '  Ann \t Lee ').value, 'Ann Lee');
    await C.appSettings.whenSaved();
    assert.deepEqual(readJson(app), {
      version: 1,
      images: { fanOffset: 30, dropMax: 50 },
      behavior: { launchCount: 1, duetDisplayName: 'Ann Lee' },
      web: { homeUrl: 'https://example.org', blocklist: ['ads.test', 'b.test'], blocklistEnabled: true },
    });

    doc.querySelector('.cp-close').click();
    assert.equal(C.controlPanel.isOpen(), false);
    assert.equal(C.openControlPanel('web'), doc.querySelector('.control-panel'));
    assert.equal(C.controlPanel.currentTab(), 'web');
  });
});

test('Control Panel tabs register once, in order, and rebuild each time they are shown', async () => {
  await withSettings({}, async (app, C, window) => {
    let builds = 0;
    let left = 0;
    C.controlPanel.registerTab('extra', {
      label: 'Extra',
      build(body, panel) {
        builds += 1;
        panel.fields.toggle(body, { key: 'extra.flag', label: 'Flag' });
        return () => { left += 1; };
      },
    });
    assert.throws(() => C.controlPanel.registerTab('extra', { label: 'Again', build() {} }), /already registered/);
    assert.throws(() => C.controlPanel.registerTab('nobuild', { label: 'No' }), /build/);
    assert.deepEqual(plain(C.controlPanel.tabIds()), ['appearance', 'images', 'behavior', 'web', 'text', 'extra']);
    C.openControlPanel('extra');
    const box = window.document.querySelector('[data-setting="extra.flag"]');
    box.checked = true;
    box.dispatchEvent(new window.Event('change'));
    assert.equal(C.appSettings.get('extra.flag', false), true);
    C.controlPanel.showTab('web');
    C.controlPanel.showTab('extra');
    C.controlPanel.close();
    assert.deepEqual([builds, left], [2, 2]);
  });
});
