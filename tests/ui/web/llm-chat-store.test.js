'use strict';
// The AI assistants' store on a real page: workspace settings that keep what they do not own
// and never write over a file they could not read, provider keys held only through the host,
// and each page's conversation with its first-version migration and page changes.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, plain } = require('../page-fixtures.js');

function quietly(fn) {
  const { log, error, warn } = console;
  const lines = [];
  console.log = console.error = console.warn = (...a) => lines.push(a.join(' '));
  return Promise.resolve().then(fn).finally(() => Object.assign(console, { log, error, warn })).then(() => lines);
}

test('settings: usable values only, hop limits clamped, unknown and vision keys kept, defaults on a missing file', async () => {
  await withPage(async (app) => {
    const S = app.C.llmChatStore;
    const file = path.join(app.dataDir, 'llm-settings.json');
    let lines = await quietly(() => S.loadSettings());
    assert.deepEqual(lines, ['LLM: No saved config, using defaults', 'LLM: No secrets file']);
    assert.equal(S.settings().linkMaxHops, 8);

    for (const [hops, want] of [[0, 1], [99, 64], ['8', 8], [undefined, 8], [7.6, 8], ['x', 8]]) {
      fs.writeFileSync(file, JSON.stringify({ linkMaxHops: hops }));
      await quietly(() => S.loadSettings());
      assert.equal(S.settings().linkMaxHops, want, String(hops));
    }

    fs.writeFileSync(file, JSON.stringify({
      provider: 'openai', model: '', mode: 'draw', temperature: 0.4, topP: 'x', usageBudget: 'lots',
      panelAccent: { a: '#ABCDEF', b: 'red' }, comfyEndpoint: '  http://127.0.0.1:8188  ', sandboxDir: '/w',
      usage: { byProvider: { openai: { usd: -1, inTok: 5 } }, all: { usd: 'NaN' } },
      visionModel: 'llava', visionProfiles: [{ name: 'p' }], laterKey: { kept: true },
    }));
    await quietly(() => S.loadSettings());
    const s = S.settings();
    assert.deepEqual(plain([s.provider, s.model, s.mode, s.temperature, s.topP === undefined, s.usageBudget, s.panelAccent, s.sandboxDir]),
      ['openai', 'llama3.2', 'canvas', 0.4, true, 200, { a: '#abcdef', b: '#4dd0e1' }, '/w']);
    assert.equal(app.C.getComfyEndpoint(), 'http://127.0.0.1:8188');
    assert.deepEqual(plain(s.usage.byProvider.openai), { usd: 0, inTok: 5, outTok: 0 });
    assert.equal(s.usage.all.usd, 0);

    s.model = 'gpt-4o';
    await app.C.setComfyEndpoint('');
    const written = fs.readFileSync(file, 'utf8');
    const saved = JSON.parse(written);
    assert.ok(written.startsWith('{\n  "provider": "openai"'));
    assert.deepEqual([saved.model, saved.visionModel, saved.visionProfiles, saved.laterKey, 'comfyEndpoint' in saved, saved.linkMaxHops],
      ['gpt-4o', 'llava', [{ name: 'p' }], { kept: true }, false, 8]);
    assert.equal(/openaiKey|geminiKey|anthropicKey/.test(written), false, 'no provider key in the settings');
  });
});

test('an unreadable settings or conversation file is kept aside before anything is written', async () => {
  await withPage(async (app) => {
    const { C } = app;
    const S = C.llmChatStore;
    const file = path.join(app.dataDir, 'llm-settings.json');
    fs.writeFileSync(file, '{"provider": "openai",');
    await quietly(() => S.loadSettings());
    assert.equal(S.settings().provider, 'local');
    assert.equal(fs.readFileSync(`${file}.unreadable`, 'utf8'), '{"provider": "openai",');
    assert.equal(await quietly(() => S.saveSettings()).then(() => JSON.parse(fs.readFileSync(file, 'utf8')).provider), 'local');

    const chat = path.join(C.getPageDir(1), 'llm-chat.json');
    fs.mkdirSync(path.dirname(chat), { recursive: true });
    fs.writeFileSync(chat, 'not json');
    await quietly(() => S.loadPageChat(1, { force: true }));
    assert.equal(fs.readFileSync(`${chat}.unreadable`, 'utf8'), 'not json');
    await S.savePageChat();
    assert.equal(JSON.parse(fs.readFileSync(chat, 'utf8')).version, 2);

    // When the copy cannot be made, the file is left alone for this run.
    fs.writeFileSync(file, '[broken');
    app.api.copyFile = async () => { throw new Error('disk full'); };
    app.api.writeFile = ((write) => async (p, ...rest) => {
      if (String(p).endsWith('.unreadable')) throw new Error('disk full');
      return write(p, ...rest);
    })(app.api.writeFile);
    await quietly(() => S.loadSettings());
    const lines = await quietly(() => S.saveSettings());
    assert.ok(lines.includes('LLM: Failed to save config'));
    assert.equal(fs.readFileSync(file, 'utf8'), '[broken');
  });
});

test('keys: read and changed only through the host commands; a failed save logs no key', async () => {
  const host = { stored: null, fail: false, calls: [] };
  const api = {
    llmSecretsRead: async () => (host.stored ? Object.assign({}, host.stored) : null),
    llmSecretsWrite: async (keys) => {
      host.calls.push(Object.keys(keys));
      if (host.fail) return false;
      host.stored = Object.assign({ openaiKey: '', geminiKey: '', anthropicKey: '' }, host.stored, keys);
      return true;
    },
  };
  await withPage(async (app) => {
    const K = app.C.llmSecrets;
    let lines = await quietly(async () => assert.deepEqual(plain(await K.get()), { openaiKey: '', geminiKey: '', anthropicKey: '' }));
    assert.deepEqual(lines, ['LLM: No secrets file']);
    assert.equal(await K.set({ openaiKey: 'sk-1', anthropicKey: 'sk-3' }), true);
    assert.equal(await K.set({ geminiKey: 'g-2', openaiKey: null }), true);
    assert.deepEqual(host.calls.pop(), ['geminiKey']);
    assert.deepEqual(plain(await K.get()), { openaiKey: 'sk-1', geminiKey: 'g-2', anthropicKey: 'sk-3' });
    assert.equal(await K.set('nope'), false);
    host.fail = true;
    lines = await quietly(() => K.set({ openaiKey: 'sk-SECRET-9' }));
    assert.deepEqual(lines, ['LLM: Failed to save secrets']);
    assert.equal(K.cached().openaiKey, 'sk-SECRET-9', 'kept in memory for this run');
    const files = fs.readdirSync(app.dataDir, { recursive: true }).map((f) => path.join(app.dataDir, f)).filter((f) => fs.statSync(f).isFile());
    assert.equal(files.some((f) => fs.readFileSync(f, 'utf8').includes('sk-')), false);
  }, { api });
});

test('conversations: a first-version page, both slots saved and loaded, page changes', async () => {
  await withPage(async (app) => {
    const { C } = app;
    const S = C.llmChatStore;
    await quietly(() => S.loadSettings());
    S.settings().provider = 'gemini';
    const dir = C.getPageDir(1);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'llm-chat.json'), JSON.stringify([{ role: 'user', content: 'hi' }, { role: 'assistant', content: 'yo' }]));
    const chat = await S.loadPageChat(1);
    assert.deepEqual([chat.panels.a.provider, chat.panels.a.messages.length, chat.panels.b.provider], ['gemini', 2, 'local']);
    chat.panels.b.writerTools = true;
    chat.panels.b.coderTools = true;
    chat.loreScan.turn = 3;
    chat.loreScan.byId = { t1: { held: true }, t2: {} };
    assert.equal(await S.savePageChat(), true);
    const saved = JSON.parse(fs.readFileSync(path.join(dir, 'llm-chat.json'), 'utf8'));
    assert.deepEqual([saved.version, saved.panels.b.coderTools, saved.loreScan], [2, false, { turn: 3, byId: { t1: { held: true } } }]);
    const again = await S.loadPageChat(1, { force: true });
    assert.deepEqual(plain(again.panels), plain(saved.panels));

    // A page change forgets the loaded page while no panel shows; with one shown it loads.
    C.updatePageUI();
    assert.equal(S.loadedPage(), null);
    S.setPanelsVisible(() => true);
    const lines = await quietly(async () => {
      C.state.currentPageNumber = 2;
      C.updatePageUI();
      await new Promise((r) => setTimeout(r, 20));
    });
    assert.equal(S.loadedPage(), 2);
    assert.deepEqual(lines, ['LLM: No chat history for page 2']);
  });
});
