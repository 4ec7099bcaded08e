/*
 * Where the AI assistants keep their state: C.llmChatStore, C.llmSecrets, C.getComfyEndpoint
 * and C.setComfyEndpoint. Three places, each with its own reach:
 * - the workspace settings `llm-settings.json` at the data folder's root (they travel with
 *   the user's files): provider, model and mode of panel A, system prompt, accents, samplers,
 *   hop limit, workspace folder, image-workflow server, budget, rates and the cumulative
 *   usage ledger;
 * - the provider keys, which stay on this machine: the host keeps them sealed in
 *   `llm-secrets.json` of the application-data folder (llm_secrets_read / llm_secrets_write);
 *   the page holds them in memory only, never in a page, settings or sync file, never in a log;
 * - the conversation of each page, `llm-chat.json` in the page's folder: both panels' slots
 *   and the lore-scan counters (shape: C.llmChatHistory).
 *
 * Soundness: a settings or conversation file that exists but does not parse is never written
 * over by defaults; it is first kept beside itself as "<name>.unreadable" (and when that copy
 * cannot be made, this run leaves the file alone). Keys the settings file holds that this
 * module does not know (the schematic capture's vision keys among them) are written back as
 * they were. Every failure is logged and swallowed: the assistants go on with defaults.
 * Needs core.js and core-pages.js (C.getPageDir, wraps C.updatePageUI); llm-chat-history.js
 * and llm-usage.js are loaded before it.
 */
(function (C) {
  'use strict';

  const SETTINGS_FILE = 'llm-settings.json';
  const CHAT_FILE = 'llm-chat.json';
  const ASIDE = '.unreadable';
  const LOADED_EVENT = 'vantrel:llm-chat-loaded';
  const KEY_NAMES = ['openaiKey', 'geminiKey', 'anthropicKey'];
  const MODES = ['canvas', 'write', 'image'];
  const WORKSPACE_SAMPLERS = ['temperature', 'topP', 'minP', 'dryMultiplier', 'xtcProbability', 'xtcThreshold'];
  const VISION_KEYS = ['visionEndpoint', 'visionModel', 'visionTimeout', 'visionMaxTokens', 'visionProvider', 'visionProfiles'];
  const STRING_KEYS = ['provider', 'endpoint', 'model', 'imageModel', 'systemPrompt'];
  const DEFAULT_ACCENT = Object.freeze({ a: '#b388ff', b: '#4dd0e1' });
  const COLOUR = /^#[0-9a-fA-F]{6}$/;
  // What this module writes itself; every other key of the file is kept as it was.
  const OWN_KEYS = new Set(STRING_KEYS.concat(['mode', 'panelAccent', 'linkMaxHops', 'sandboxDir', 'comfyEndpoint',
    'usageBudget', 'usageRates', 'usage'], WORKSPACE_SAMPLERS));

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const history = () => C.llmChatHistory;
  const usage = () => C.llmUsage;

  function defaultSettings() {
    const U = usage();
    return {
      provider: 'local',
      endpoint: 'http://127.0.0.1:11434/api/chat',
      model: 'llama3.2',
      imageModel: 'gemini-2.5-flash-image',
      mode: 'canvas',
      systemPrompt: 'You are a helpful AI assistant integrated into Vantrel, a visual canvas application. Be concise and helpful.',
      panelAccent: Object.assign({}, DEFAULT_ACCENT),
      linkMaxHops: 8,
      sandboxDir: '',
      comfyEndpoint: '',
      usageBudget: U ? U.DEFAULT_BUDGET : 200,
      usageRates: {},
      usage: U ? U.emptyLedger() : { since: '', byProvider: {}, all: { usd: 0, inTok: 0, outTok: 0 } },
    };
  }

  // The hop limit held to 1..64 (8 when not a whole number): the usage module's rule.
  const clampHops = (v) => usage().clampLinkMaxHops(v);

  const colour = (v, fallback) => (typeof v === 'string' && COLOUR.test(v) ? v.toLowerCase() : fallback);

  // ---------------------------------------------------------------------------------------
  // Files

  const api = () => C.api;
  const join = (...parts) => (typeof C.joinPath === 'function' ? C.joinPath(...parts) : parts.join(C.SEP || '/'));

  async function exists(path) {
    try {
      return Boolean(await api().fileExists(path));
    } catch (err) {
      return false;
    }
  }

  // The file's JSON: {value} when it parsed, {missing} when there is none, {unreadable} when
  // it is there but could not be read or parsed (kept aside first when it could be read).
  async function readJson(path) {
    if (!path || !api() || !(await exists(path))) return { missing: true };
    let text;
    try {
      text = await api().readFile(path, 'utf8');
    } catch (err) {
      return { unreadable: true, kept: false };
    }
    try {
      return { value: JSON.parse(String(text)) };
    } catch (err) {
      return { unreadable: true, kept: await keepAside(path) };
    }
  }

  async function keepAside(path) {
    try {
      if (typeof api().copyFile === 'function') await api().copyFile(path, path + ASIDE);
      else await api().writeFile(path + ASIDE, String(await api().readFile(path, 'utf8')), 'utf8');
      return true;
    } catch (err) {
      console.warn(`LLM: could not keep ${path} aside`, err && err.message);
      return false;
    }
  }

  async function writeJson(path, value) {
    await api().writeFile(path, JSON.stringify(value, null, 2), 'utf8');
  }

  // ---------------------------------------------------------------------------------------
  // Workspace settings

  const state = {
    settings: defaultSettings(),
    fileKeys: {}, // keys of the file this module does not write itself
    settingsLocked: false, // an unreadable file that could not be kept aside
    chat: null, // {version, panels: {a, b}, loreScan} of the page loaded last
    chatLocked: false, // its file could not be read nor kept aside: not written this run
    loadedPage: null,
    panelsVisible: () => false,
  };

  function settingsPath() {
    const base = C.state && C.state.vantrelPath;
    return typeof base === 'string' && base !== '' ? join(base, SETTINGS_FILE) : null;
  }

  function applySettings(raw) {
    const s = defaultSettings();
    STRING_KEYS.forEach((k) => { if (typeof raw[k] === 'string' && raw[k] !== '') s[k] = raw[k]; });
    if (MODES.includes(raw.mode)) s.mode = raw.mode;
    WORKSPACE_SAMPLERS.forEach((k) => { if (finite(raw[k])) s[k] = raw[k]; });
    if (finite(raw.usageBudget)) s.usageBudget = raw.usageBudget;
    const accent = isObj(raw.panelAccent) ? raw.panelAccent : {};
    s.panelAccent = { a: colour(accent.a, DEFAULT_ACCENT.a), b: colour(accent.b, DEFAULT_ACCENT.b) };
    s.linkMaxHops = clampHops(raw.linkMaxHops);
    if (typeof raw.sandboxDir === 'string') s.sandboxDir = raw.sandboxDir;
    if (typeof raw.comfyEndpoint === 'string' && raw.comfyEndpoint.trim() !== '') s.comfyEndpoint = raw.comfyEndpoint.trim();
    if (isObj(raw.usageRates)) s.usageRates = raw.usageRates;
    if (isObj(raw.usage)) s.usage = usage().normalizeLedger(raw.usage);
    return s;
  }

  async function loadSettings() {
    const read = await readJson(settingsPath());
    state.settingsLocked = Boolean(read.unreadable && !read.kept);
    if (isObj(read.value)) {
      state.settings = applySettings(read.value);
      state.fileKeys = {};
      Object.keys(read.value).forEach((k) => { if (!OWN_KEYS.has(k)) state.fileKeys[k] = read.value[k]; });
    } else {
      if (read.value !== undefined) state.settingsLocked = !(await keepAside(settingsPath()));
      state.settings = defaultSettings();
      state.fileKeys = {};
      console.log('LLM: No saved config, using defaults');
    }
    if (C.llmSecrets) C.llmSecrets.get().catch(() => {});
    return state.settings;
  }

  function settingsContent(s) {
    const out = {
      provider: s.provider, endpoint: s.endpoint, model: s.model, imageModel: s.imageModel, mode: s.mode,
      systemPrompt: s.systemPrompt,
      panelAccent: {
        a: colour(s.panelAccent && s.panelAccent.a, DEFAULT_ACCENT.a),
        b: colour(s.panelAccent && s.panelAccent.b, DEFAULT_ACCENT.b),
      },
    };
    WORKSPACE_SAMPLERS.forEach((k) => { if (finite(s[k])) out[k] = s[k]; });
    out.linkMaxHops = clampHops(s.linkMaxHops);
    out.sandboxDir = typeof s.sandboxDir === 'string' ? s.sandboxDir : '';
    if (typeof s.comfyEndpoint === 'string' && s.comfyEndpoint !== '') out.comfyEndpoint = s.comfyEndpoint;
    out.usageBudget = finite(s.usageBudget) ? s.usageBudget : 200;
    out.usageRates = isObj(s.usageRates) ? s.usageRates : {};
    out.usage = isObj(s.usage) ? s.usage : usage().emptyLedger();
    return out;
  }

  async function saveSettings() {
    const path = settingsPath();
    if (!path || state.settingsLocked) {
      console.error('LLM: Failed to save config');
      return false;
    }
    try {
      const out = settingsContent(state.settings);
      // What the file holds besides (the vision keys, keys of later versions) stays.
      const read = await readJson(path);
      if (read.unreadable && !read.kept) throw new Error('unreadable settings kept in place');
      const onDisk = isObj(read.value) ? read.value : state.fileKeys;
      Object.keys(onDisk).forEach((k) => { if (!OWN_KEYS.has(k) && !(k in out)) out[k] = onDisk[k]; });
      await writeJson(path, out);
      return true;
    } catch (err) {
      console.error('LLM: Failed to save config');
      return false;
    }
  }

  C.getComfyEndpoint = () => (typeof state.settings.comfyEndpoint === 'string' ? state.settings.comfyEndpoint : '');
  C.setComfyEndpoint = (url) => {
    state.settings.comfyEndpoint = typeof url === 'string' ? url.trim() : '';
    return saveSettings();
  };

  // ---------------------------------------------------------------------------------------
  // Provider keys

  const keys = { openaiKey: '', geminiKey: '', anthropicKey: '' };
  const copyKeys = () => Object.assign({}, keys);

  C.llmSecrets = {
    // Reloads the keys from the host; a missing or unreadable file keeps those in memory.
    async get() {
      let read = null;
      try {
        read = api() && typeof api().llmSecretsRead === 'function' ? await api().llmSecretsRead() : null;
      } catch (err) {
        read = null;
      }
      if (!isObj(read)) {
        console.log('LLM: No secrets file');
        return copyKeys();
      }
      KEY_NAMES.forEach((k) => { if (typeof read[k] === 'string' && read[k] !== '') keys[k] = read[k]; });
      return copyKeys();
    },
    // Stores every key of `partial` that is present and not null; the host merges them into
    // its file. Answers whether they were saved.
    async set(partial) {
      if (!isObj(partial)) return false;
      const changed = {};
      KEY_NAMES.forEach((k) => {
        if (k in partial && partial[k] !== null && partial[k] !== undefined) changed[k] = String(partial[k]);
      });
      Object.assign(keys, changed);
      let saved = false;
      try {
        saved = Boolean(api() && typeof api().llmSecretsWrite === 'function' && (await api().llmSecretsWrite(changed)) === true);
      } catch (err) {
        saved = false;
      }
      if (!saved) console.error('LLM: Failed to save secrets');
      return saved;
    },
    // The keys held in memory, for displays that cannot wait.
    cached: copyKeys,
  };

  // ---------------------------------------------------------------------------------------
  // The page's conversation

  function chatPath(n) {
    if (typeof C.getPageDir !== 'function' || !finite(n)) return null;
    return join(C.getPageDir(n), CHAT_FILE);
  }

  function panelAFallback() {
    const s = state.settings;
    return { provider: s.provider, model: s.model, mode: s.mode, systemPrompt: s.systemPrompt };
  }

  async function loadPageChat(n, options) {
    const page = finite(n) ? n : C.state && C.state.currentPageNumber;
    if (!(options && options.force) && state.loadedPage === page && state.chat) return state.chat;
    const read = await readJson(chatPath(page));
    let raw = [];
    if (read.value !== undefined) raw = read.value;
    else console.log('LLM: No chat history for page', page);
    state.chat = history().migrateToV2(raw, panelAFallback());
    state.chatLocked = Boolean(read.unreadable && !read.kept);
    state.loadedPage = page;
    C.dispatch(LOADED_EVENT, { page });
    return state.chat;
  }

  async function savePageChat() {
    const path = chatPath(state.loadedPage);
    if (!state.chat || !path || state.chatLocked) {
      if (state.chat) console.error('LLM: Failed to save chat history');
      return false;
    }
    try {
      const doc = history().serializeV2(state.chat.panels, state.chat.loreScan);
      state.chat.loreScan = doc.loreScan;
      await writeJson(path, doc);
      return true;
    } catch (err) {
      console.error('LLM: Failed to save chat history');
      return false;
    }
  }

  // The lore scan of the current page (loaded first when another page was loaded last).
  async function loreScan() {
    const chat = await loadPageChat(C.state && C.state.currentPageNumber);
    return chat.loreScan;
  }

  if (typeof C.wrap === 'function' && typeof C.updatePageUI === 'function') {
    C.wrap('updatePageUI', (previous) => function updatePageUI(...args) {
      const out = previous.apply(this, args);
      if (state.panelsVisible()) {
        loadPageChat(C.state.currentPageNumber).catch((err) => console.warn('LLM: chat history not loaded', err));
      } else {
        state.loadedPage = null;
      }
      return out;
    });
  }

  C.llmChatStore = {
    SETTINGS_FILE, CHAT_FILE, VISION_KEYS, LOADED_EVENT,
    defaultSettings, clampHops, loadSettings, saveSettings,
    settings: () => state.settings,
    loadPageChat, savePageChat, loreScan,
    chat: () => state.chat,
    loadedPage: () => state.loadedPage,
    // The chat panels say whether one of them is shown (page changes then load at once).
    setPanelsVisible(fn) { state.panelsVisible = typeof fn === 'function' ? fn : () => false; },
  };
})(window.Vantrel);
