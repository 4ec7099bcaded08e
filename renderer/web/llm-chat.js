/*
 * The AI chat panels: panel A ("AI") and panel B ("AI B"), two floating conversations over
 * the canvas, each with its own provider, model, mode, samplers and conversation. A turn goes
 * through the HTTP relay (streamed in Write mode), is metered through C.llmUsage and stays
 * with the page through C.llmChatStore.
 *
 * C.openLLMWindow / C.closeLLMWindow / C.toggleLLMWindow work on panel A. C.llmChat is the
 * seam later modules register into: open(slot), send(slot, text, opts), panelState(slot) and
 * the hook tables (arrays of functions, run in order):
 * - systemPromptParts(panel, turn) -> text appended to the system prompt;
 * - pageData(panel) -> the page text to include (first non-empty answer wins);
 * - imageTurn(panel, text, opts) -> handles an Image-mode turn (the first one registered);
 * - replyFinishers(panel, reply) -> may change reply.shown / act on reply.text;
 * - afterTurn(panel, reply, opts) -> runs once the turn is over (reply.error set for a failure);
 * - beforeTurn(panel, text, opts) -> false stops the turn before anything happens;
 * - titleChips(panel, span) -> adds chips to a new panel's title bar;
 * - bubbleButtons(panel, message, row) and inputButtons(panel, row) -> add buttons;
 * - ownTurn(panel) -> the user sends a turn of their own; closed(panel) -> a panel was closed;
 * - changed(panel, what) -> the user changed the panel's 'mode' or its 'tools' chips;
 * - busy(panel) -> the panel started or stopped streaming (panel.streaming says which);
 * - settingsRows(panel, box) -> add rows to the settings panel.
 * A reply finisher may set reply.note (a line shown under the reply, kept with it).
 * C.llmChat.ui holds the bubble helpers those modules draw with.
 *
 * Safety: bubbles are plain text; a provider's error body has the user's keys replaced by
 * "[key]" before it is shown or stored; a cloud turn without a key sends nothing; keys live
 * only in the password field and in memory.
 * Needs llm-providers.js (web area) and the llm area (usage, history, store).
 */
(function (C) {
  'use strict';

  const doc = document;
  const P = () => C.llmProviders;
  const U = () => C.llmUsage;
  const S = () => C.llmChatStore;
  const api = () => C.api || {};

  const SLOTS = ['a', 'b'];
  const TITLES = { a: 'AI', b: 'AI B' };
  const LOCAL = ['local', 'lmstudio'];
  const KEY_OF = { openai: 'openaiKey', gemini: 'geminiKey', anthropic: 'anthropicKey' };
  const PROVIDERS = [['local', 'Local (Ollama)'], ['lmstudio', 'LM Studio'], ['openai', 'OpenAI'],
    ['gemini', 'Gemini'], ['anthropic', 'Claude']];
  const PLACEHOLDER = { canvas: 'Ask the AI...', write: 'Write…', image: 'Describe an image…' };
  const MODE_LABEL = { canvas: 'Canvas', write: 'Write', image: 'Image' };
  const SWATCHES = [['Purple', '#b388ff'], ['Teal', '#4dd0e1'], ['Blue', '#64b5f6'], ['Green', '#81c784'],
    ['Amber', '#ffb74d'], ['Rose', '#f48fb1']];
  const PURPLE = {
    '--llm-titlebar-bg': '#1a0a3e', '--llm-inputbar-bg': '#12122a', '--llm-mode-active-bg': '#2a1a5e',
    '--llm-user-bg': '#2a1a5e', '--llm-user-border': '#4a2a8e', '--llm-assist-bg': '#1a2a3e',
    '--llm-assist-border': '#2a4a6e', '--llm-send-hover': '#ce93d8', '--llm-send-fg': '#1a1a2e',
  };
  const MIXES = [['--llm-titlebar-bg', '#0a0814', 0.32], ['--llm-inputbar-bg', '#0c0c18', 0.14],
    ['--llm-mode-active-bg', '#121018', 0.36], ['--llm-user-bg', '#141018', 0.40],
    ['--llm-user-border', '#1a1420', 0.58], ['--llm-assist-bg', '#101418', 0.20],
    ['--llm-assist-border', '#141820', 0.40], ['--llm-send-hover', '#ffffff', 0.72]];
  const SAMPLER_FIELDS = [['temperature', 'Temp', 0, 5, 0.1], ['topP', 'top_p', 0, 1, 0.01], ['minP', 'min_p', 0, 1, 0.01],
    ['repeatPenalty', 'Repeat', 1, null, 0.05], ['maxTokens', 'Max tok', 1, null, 1]];
  const LMSTUDIO_FIELDS = [['dryMultiplier', 'DRY', 0, null, 0.1], ['xtcProbability', 'xtc_p', 0, 1, 0.01],
    ['xtcThreshold', 'xtc_t', 0, 1, 0.01], ['dynatempRange', 'Dyna', 0, null, 0.1]];
  const HANDOFF = '[From other panel]\n';
  const SANDBOX = '[Sandbox]\n';
  const PING_MS = 2000;
  const MODELS_MS = 15000;
  const PING_EVERY = 15000;
  const MIN_W = 300;
  const MIN_H = 320;
  const ERROR_RE = /^\[(Error: |HTTP \d+\] |Empty response\]|Unexpected response format\])/;

  const hooks = {
    systemPromptParts: [], pageData: [], imageTurn: [], replyFinishers: [], afterTurn: [],
    bubbleButtons: [], inputButtons: [], settingsRows: [], beforeTurn: [], titleChips: [],
    ownTurn: [], closed: [], changed: [], busy: [],
  };
  const panels = { a: null, b: null };
  const shared = { zTop: 92, pingTimer: null, ledgers: null, sessionStart: Date.now(), loaded: null };

  // ---------------------------------------------------------------------------------------
  // Accents

  function hexToRgb(hex) {
    const m = /^#?([0-9a-f]{6})$/i.exec(String(hex || '').trim());
    if (!m) return null;
    const n = parseInt(m[1], 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }
  const toHex = (rgb) => `#${rgb.map((v) => Math.min(255, Math.max(0, Math.round(v))).toString(16).padStart(2, '0')).join('')}`;

  // The eleven style properties of an accent: fixed for the default purple, else each base
  // colour moved toward the accent by its fraction.
  function accentVars(accent) {
    const rgb = hexToRgb(accent) || hexToRgb('#b388ff');
    const hex = toHex(rgb);
    const out = { '--llm-accent': hex, '--llm-send-bg': hex };
    if (hex === '#b388ff') return Object.assign(out, PURPLE);
    MIXES.forEach(([name, base, f]) => {
      const b = hexToRgb(base);
      out[name] = toHex(b.map((v, i) => v + (rgb[i] - v) * f));
    });
    const lum = (0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]) / 255;
    out['--llm-send-fg'] = lum > 0.55 ? '#1a1a2e' : '#f5f5f5';
    return out;
  }

  function applyAccents() {
    const accents = S().settings().panelAccent || {};
    SLOTS.forEach((slot) => {
      const p = panels[slot];
      if (!p) return;
      const vars = accentVars(accents[slot]);
      Object.keys(vars).forEach((k) => p.el.style.setProperty(k, vars[k]));
      if (p.ui.accentInputs) p.ui.accentInputs.forEach((input) => { input.value = accents[input.dataset.slot] || ''; });
    });
  }

  // ---------------------------------------------------------------------------------------
  // Small helpers

  function el(tag, cls, text) {
    const node = doc.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function button(cls, text, title, onClick) {
    const b = el('button', cls, text);
    b.type = 'button';
    if (title) b.title = title;
    if (title && text === '') b.setAttribute('aria-label', title);
    if (onClick) b.addEventListener('click', onClick);
    return b;
  }
  // A button showing an icon of the page's set.
  function iconButton(cls, iconName, title, onClick) {
    const b = button(cls, '', title, onClick);
    if (typeof C.icon === 'function') b.appendChild(C.icon(iconName));
    return b;
  }
  const isLocal = (provider) => LOCAL.includes(P().normalizeProvider(provider));
  const anyStreaming = () => SLOTS.some((s) => panels[s] && panels[s].streaming);
  const visible = (p) => Boolean(p && !p.el.hidden);
  const slotData = (slot) => {
    const chat = S().chat();
    return chat && chat.panels ? chat.panels[slot] : null;
  };
  const messagesOf = (p) => {
    const d = slotData(p.slot);
    if (!d) return [];
    if (!Array.isArray(d.messages)) d.messages = [];
    return d.messages;
  };
  const textOfContent = (c) => (typeof c === 'string' ? c : Array.isArray(c)
    ? c.map((part) => (part && typeof part.text === 'string' ? part.text : '')).join('') : '');

  function pushRemote() {
    const remote = C.writerRemote;
    if (remote && typeof remote.requestPush === 'function') {
      try { remote.requestPush(); } catch (err) { /* the remote page is optional */ }
    }
  }
  function scheduleEmbeds() {
    const pe = C.powerEmbed;
    if (pe && typeof pe.scheduleAll === 'function') pe.scheduleAll();
  }
  const nextFrame = (fn) => (typeof window.requestAnimationFrame === 'function' ? window.requestAnimationFrame(fn) : setTimeout(fn, 16));
  function run(list, ...args) {
    const out = [];
    list.forEach((fn) => {
      try { out.push(fn(...args)); } catch (err) { console.warn('LLM: hook failed', err && err.message); }
    });
    return out;
  }

  // Each key of the user's found in a text becomes "[key]".
  function redactKeys(text) {
    let out = String(text);
    const keys = C.llmSecrets ? C.llmSecrets.cached() : {};
    Object.values(KEY_OF).forEach((name) => {
      const k = keys[name];
      if (typeof k === 'string' && k.length >= 4) out = out.split(k).join('[key]');
    });
    return out;
  }

  // ---------------------------------------------------------------------------------------
  // Usage displays

  function ledgers() {
    if (!shared.ledgers) {
      shared.ledgers = { session: U().emptyLedger(), cumulative: S().settings().usage || U().emptyLedger(), last: null };
    }
    shared.ledgers.cumulative = S().settings().usage || shared.ledgers.cumulative;
    return shared.ledgers;
  }
  function usageLine() {
    const l = ledgers();
    return `msg ${U().formatUsd(l.last ? l.last.usd : 0)} · sess ${U().formatUsd(l.session.all.usd)}`;
  }
  function refreshUsage() {
    const line = usageLine();
    SLOTS.forEach((slot) => {
      const p = panels[slot];
      if (!p) return;
      p.ui.usage.textContent = line;
      if (p.ui.usageBlock) {
        const s = S().settings();
        p.ui.usageBlock.textContent = U().usageBlockLines({
          cumulative: s.usage, session: ledgers().session, sessionMs: Date.now() - shared.sessionStart, budget: s.usageBudget,
        }).join('\n');
      }
    });
  }

  function requestMessages(p, pageInTurn) {
    const d = slotData(p.slot) || {};
    const list = messagesOf(p).map((m) => ({ role: m.role, content: m.content }));
    let system = d.systemPrompt || S().settings().systemPrompt || '';
    const pageInHistory = pageInTurn || list.some((m) => m.role === 'user' && textOfContent(m.content).startsWith('[Included page data]'));
    const extra = run(hooks.systemPromptParts, p, { canvas: p.config.mode === 'canvas', pageInHistory })
      .filter((t) => typeof t === 'string' && t !== '');
    if (extra.length) system = [system].concat(extra).filter(Boolean).join('\n\n');
    return system ? [{ role: 'system', content: system }].concat(list) : list;
  }

  function updateHint(p) {
    const text = p.ui.input.value;
    if (text === '') {
      p.ui.hint.textContent = '';
      return;
    }
    const msgs = requestMessages(p, false);
    const chars = msgs.reduce((n, m) => n + textOfContent(m.content).length, 0) + (p.pageData || '').length + text.length;
    const tokens = U().estimateTokens(chars);
    const usd = U().priceUsd(p.config.provider, p.config.model, tokens, 0, S().settings().usageRates);
    p.ui.hint.textContent = `~${U().formatTok(tokens)} in · ${U().formatUsd(usd)}`;
  }

  // ---------------------------------------------------------------------------------------
  // Bubbles

  function bubble(p, role, text, opts) {
    const o = opts || {};
    const b = el('div', `llm-msg llm-${role === 'user' ? 'user' : 'assistant'}`);
    b.appendChild(el('div', 'llm-msg-label', o.label || (role === 'user' ? 'You' : 'AI')));
    const body = el('div', 'llm-msg-text');
    body.appendChild(doc.createTextNode(text));
    b.appendChild(body);
    if (o.error) b.classList.add('llm-error');
    p.ui.messages.appendChild(b);
    p.ui.messages.scrollTop = p.ui.messages.scrollHeight;
    return b;
  }
  function addFooter(p, b, message) {
    if (typeof message.note === 'string' && message.note) b.appendChild(el('div', 'llm-msg-note', message.note));
    if (message.usage) b.appendChild(el('div', 'llm-msg-footer', U().formatUsageFooter(message.usage.split, message.usage)));
    const row = el('div', 'llm-msg-buttons');
    run(hooks.bubbleButtons, p, message, row);
    if (row.childNodes.length) b.appendChild(row);
  }

  function renderMessages(p) {
    p.ui.messages.textContent = '';
    messagesOf(p).forEach((m) => {
      if (!m || m.role === 'system') return;
      let text = textOfContent(m.content);
      let label;
      if (m.role === 'user') {
        if (text.startsWith(HANDOFF)) {
          text = text.slice(HANDOFF.length);
          label = 'From other';
        } else if (text.startsWith(SANDBOX)) {
          label = 'Sandbox';
        }
        if (typeof m.display === 'string') text = m.display;
        bubble(p, 'user', text, { label });
      } else {
        if (typeof m.display === 'string') text = m.display;
        const b = bubble(p, 'assistant', text, { error: ERROR_RE.test(text), label: m.label });
        addFooter(p, b, m);
      }
    });
    pushRemote();
  }

  // ---------------------------------------------------------------------------------------
  // Server pings and models

  async function ping(p) {
    if (!isLocal(p.config.provider)) {
      p.ui.dot.hidden = true;
      return null;
    }
    p.ui.dot.hidden = false;
    const url = P().modelsListUrl(p.config.provider, p.config.endpoint);
    let live = false;
    try {
      const r = await api().cloudHttpRequest({ url, method: 'GET', headers: { 'Content-Type': 'application/json' }, timeout: PING_MS });
      live = Boolean(r && r.success && r.status === 200);
    } catch (err) {
      live = false;
    }
    p.ui.dot.classList.toggle('live', live);
    p.ui.dot.classList.toggle('down', !live);
    p.ui.dot.title = live ? 'Local server live' : 'Local server down';
    return live;
  }

  async function refreshModels(p) {
    let ids = [];
    if (isLocal(p.config.provider)) {
      try {
        const url = P().modelsListUrl(p.config.provider, p.config.endpoint);
        const r = await api().cloudHttpRequest({ url, method: 'GET', headers: { 'Content-Type': 'application/json' }, timeout: MODELS_MS });
        if (r && r.success && r.status === 200) ids = P().parseModelIds(p.config.provider, JSON.parse(r.body));
      } catch (err) {
        ids = [];
      }
    }
    if (p.ui.modelList) {
      p.ui.modelList.textContent = '';
      ids.forEach((id) => { const o = el('option'); o.value = id; p.ui.modelList.appendChild(o); });
    }
    if (P().normalizeProvider(p.config.provider) === 'lmstudio' && !p.config.model && ids.length) {
      p.config.model = ids[0];
      if (p.ui.model) p.ui.model.value = ids[0];
    }
    return ids;
  }

  function startPings() {
    if (shared.pingTimer) return;
    shared.pingTimer = setInterval(() => {
      SLOTS.forEach((s) => { if (visible(panels[s])) ping(panels[s]); });
    }, PING_EVERY);
  }
  function stopPingsWhenHidden() {
    if (SLOTS.some((s) => visible(panels[s]))) return;
    clearInterval(shared.pingTimer);
    shared.pingTimer = null;
  }

  // ---------------------------------------------------------------------------------------
  // Saving

  async function saveSlot(p) {
    const d = slotData(p.slot);
    if (d) {
      d.provider = p.config.provider;
      d.model = p.config.model;
      d.mode = p.config.mode;
    }
    await S().savePageChat();
    if (p.slot === 'a') {
      const s = S().settings();
      Object.assign(s, { provider: p.config.provider, endpoint: p.config.endpoint, model: p.config.model, mode: p.config.mode });
      await S().saveSettings();
    }
  }

  function commitModel(p) {
    if (p.ui.model) p.config.model = p.ui.model.value.trim();
    if (P().normalizeProvider(p.config.provider) === 'gemini') p.config.endpoint = P().geminiUrl(p.config.model, false);
  }

  // ---------------------------------------------------------------------------------------
  // Page data

  function includePage(p) {
    const answers = run(hooks.pageData, p).filter((t) => typeof t === 'string' && t !== '');
    p.pageData = answers.length ? answers[0] : null;
    showPageBadge(p);
  }
  function showPageBadge(p) {
    p.ui.badge.hidden = !p.pageData;
    p.ui.include.classList.toggle('active', Boolean(p.pageData));
    p.ui.badge.textContent = p.pageData ? `Page ${C.state.currentPageNumber} included` : '';
  }

  // ---------------------------------------------------------------------------------------
  // A turn

  function finishBusy(p) {
    p.streaming = false;
    p.ui.send.disabled = false;
    p.el.classList.remove('streaming');
    run(hooks.busy, p);
    pushRemote();
  }

  async function storeAssistant(p, text, record, canvasActions) {
    const reply = { text, shown: text, usage: record || null, canvasActions: Boolean(canvasActions), error: false };
    run(hooks.replyFinishers, p, reply);
    const message = { role: 'assistant', content: reply.text };
    if (reply.shown !== reply.text) message.display = reply.shown;
    if (typeof reply.note === 'string' && reply.note) message.note = reply.note;
    if (record) message.usage = record;
    messagesOf(p).push(message);
    return { reply, message };
  }

  // `as`: {provider, model} when the turn went elsewhere than the panel's own provider.
  function recordUsage(p, split, reported, text, as) {
    const s = S().settings();
    const who = as || {};
    const record = U().turnRecord({
      provider: P().normalizeProvider(who.provider || p.config.provider), model: who.model || p.config.model, split, usage: reported,
      replyText: text, overrides: s.usageRates,
    });
    const l = ledgers();
    l.cumulative = s.usage;
    U().recordTurn(l, record);
    s.usage = l.cumulative;
    S().saveSettings();
    refreshUsage();
    return record;
  }

  function errorFromBody(status, body) {
    let data;
    try { data = JSON.parse(body); } catch (err) { data = undefined; }
    // A streamed body may be server-sent lines: take the first that parses.
    if (data === undefined && typeof body === 'string') {
      for (const line of body.split('\n')) {
        const t = line.replace(/^data:\s*/, '').trim();
        if (!t) continue;
        try { data = JSON.parse(t); break; } catch (err) { /* next line */ }
      }
    }
    const e = data && typeof data === 'object' ? data.error : undefined;
    let detail;
    if (typeof e === 'string' && e !== '') detail = e;
    else if (e && typeof e === 'object') detail = typeof e.message === 'string' ? e.message : JSON.stringify(e);
    else if (typeof body === 'string' && body !== '') detail = body.slice(0, 200);
    else detail = 'Unknown error';
    return `[HTTP ${status}] ${detail}`;
  }

  async function send(slot, text, options) {
    const p = panels[slot];
    const opts = options || {};
    if (!p) return false;
    const T = String(text === undefined || text === null ? '' : text);
    if (run(hooks.beforeTurn, p, T, opts).includes(false)) return false;

    commitModel(p);
    if (P().normalizeProvider(p.config.provider) === 'lmstudio' && !p.config.model) await refreshModels(p);

    if (p.streaming || (!opts.linkHop && anyStreaming())) return false;

    if (p.config.mode === 'image') {
      if (hooks.imageTurn.length) return hooks.imageTurn[0](p, T, opts);
      bubble(p, 'assistant', 'Image generation is unavailable.', { error: true });
      return false;
    }

    ping(p);
    const provider = P().normalizeProvider(p.config.provider);
    const keys = C.llmSecrets.cached();
    if (KEY_OF[provider] && !keys[KEY_OF[provider]]) {
      bubble(p, 'assistant', P().keyHint(provider) || 'Paste an API key in settings.', { error: true });
      return false;
    }

    if (p.config.mode === 'canvas' && !opts.handoff && !opts.skipPage) includePage(p);
    let content = T;
    const pageInTurn = Boolean(!opts.handoff && !opts.skipPage && p.pageData);
    if (opts.handoff) content = HANDOFF + T;
    else if (pageInTurn) content = `[Included page data]\n${p.pageData}\n[End of page data]\n\n${T}`;
    if (!opts.handoff) {
      p.pageData = null;
      showPageBadge(p);
    }

    const userMessage = { role: 'user', content };
    if (typeof opts.displayText === 'string') userMessage.display = opts.displayText;
    messagesOf(p).push(userMessage);
    bubble(p, 'user', typeof opts.displayText === 'string' ? opts.displayText : T, { label: opts.handoff ? 'From other' : undefined });

    const d = slotData(p.slot) || {};
    const completions = d.api === 'completions' && isLocal(provider);
    const messages = completions && opts.rawPrompt ? [] : requestMessages(p, pageInTurn);
    const canvasActions = p.config.mode === 'canvas' && messages.length > 0
      && (pageInTurn || messages.some((m) => m.role === 'user' && textOfContent(m.content).startsWith('[Included page data]')));

    const b = bubble(p, 'assistant', '...');
    const bodyNode = b.querySelector('.llm-msg-text');
    p.streaming = true;
    p.ui.send.disabled = true;
    p.el.classList.add('streaming');
    run(hooks.busy, p);
    pushRemote();

    const write = p.config.mode === 'write';
    const ws = S().settings();
    const samplers = {};
    const own = d.samplers || {};
    C.llmChatHistory.SAMPLER_KEYS.forEach((k) => {
      const v = own[k] !== null && own[k] !== undefined ? own[k] : ws[k];
      if (typeof v === 'number' && Number.isFinite(v)) samplers[k] = v;
    });
    if (write && d.coderTools && samplers.maxTokens === undefined) samplers.maxTokens = 1024;
    const reqOpts = Object.assign(samplers, { write, stream: write, api: completions ? 'completions' : 'chat' });
    if (completions && opts.rawPrompt) reqOpts.prompt = T;

    const split = U().splitContext(messages, content);
    let reply = null;
    try {
      const request = P().buildChatRequest(provider, p.config, keys, messages, reqOpts);
      if (!request) throw new Error('Request could not be built');
      if (write) reply = await streamTurn(p, request, bodyNode, b);
      else reply = await wholeTurn(p, request);
    } catch (err) {
      reply = { error: `[Error: ${err && err.message ? err.message : String(err)}]` };
    }

    let finished = null;
    if (reply.error) {
      const shown = redactKeys(reply.error);
      bodyNode.textContent = shown;
      b.classList.add('llm-error');
      messagesOf(p).push({ role: 'assistant', content: shown });
      finished = { reply: { text: shown, shown, error: true } };
    } else {
      const record = recordUsage(p, split, reply.usage, reply.text);
      finished = await storeAssistant(p, reply.text, record, canvasActions && !reply.streamed);
      bodyNode.textContent = finished.reply.shown;
      if (reply.text === '[Empty response]' || reply.text === '[Unexpected response format]') b.classList.add('llm-error');
      addFooter(p, b, finished.message);
    }
    finishBusy(p);
    await S().savePageChat();
    p.ui.messages.scrollTop = p.ui.messages.scrollHeight;
    p.ui.input.focus();
    p.ui.hint.textContent = '';
    if (finished) run(hooks.afterTurn, p, finished.reply, opts);
    return true;
  }

  async function streamTurn(p, request, node, b) {
    const provider = request.provider;
    let buffer = '';
    let raw = '';
    let text = '';
    let usage = null;
    let first = true;
    let scrollPending = false;
    const textNode = node.firstChild || node.appendChild(doc.createTextNode(''));
    let pending = '';
    const onText = (piece) => { pending += piece; };
    // The pieces of one chunk reach the bubble together.
    const show = () => {
      if (pending === '') return;
      if (first) {
        textNode.data = '';
        first = false;
      }
      text += pending;
      textNode.appendData(pending);
      pending = '';
      if (!scrollPending) {
        scrollPending = true;
        nextFrame(() => {
          scrollPending = false;
          p.ui.messages.scrollTop = p.ui.messages.scrollHeight;
          pushRemote();
        });
      }
    };
    const onUsage = (u) => { usage = u; };
    const r = await api().cloudHttpStream({
      url: request.url, method: 'POST', headers: request.headers, body: request.body, timeout: request.timeout || 180000,
      onChunk(chunk) {
        if (raw.length < 65536) raw += chunk;
        buffer = P().consumeStreamBuffer(provider, buffer + chunk, onText, onUsage);
        show();
      },
    });
    if (!r || r.success === false) return { error: `[Error: ${(r && r.error) || 'Network error'}]` };
    if (r.status !== 200) return { error: errorFromBody(r.status, raw) };
    P().consumeStreamBuffer(provider, `${buffer}\n`, onText, onUsage);
    show();
    void b;
    return { text: text === '' ? '[Empty response]' : text, usage, streamed: true };
  }

  async function wholeTurn(p, request) {
    const r = await api().cloudHttpRequest({
      url: request.url, method: 'POST', headers: request.headers, body: request.body, timeout: request.timeout || 120000,
    });
    if (!r || r.success === false) return { error: `[Error: ${(r && r.error) || 'Network error'}]` };
    if (r.status !== 200) return { error: errorFromBody(r.status, r.body) };
    let data;
    try { data = JSON.parse(r.body); } catch (err) { data = undefined; }
    const usage = U().parseUsage(request.provider, data);
    const text = data === undefined ? null : P().parseChatResponse(request.provider, data);
    return { text: typeof text === 'string' && text !== '' ? text : '[Unexpected response format]', usage };
  }

  // ---------------------------------------------------------------------------------------
  // The window

  function raise(p) {
    shared.zTop += 1;
    p.el.style.zIndex = String(shared.zTop);
  }

  function dragTitle(p, e) {
    if (e.button !== 0 || e.target.closest('button, input, select, textarea, .llm-usage')) return;
    e.preventDefault();
    const win = p.el;
    const startX = e.clientX;
    const startY = e.clientY;
    const left = win.offsetLeft;
    const top = win.offsetTop;
    const move = (ev) => {
      const host = win.parentElement;
      const hw = host ? host.clientWidth : window.innerWidth;
      const hh = host ? host.clientHeight : window.innerHeight;
      const w = win.offsetWidth;
      let x = left + ev.clientX - startX;
      let y = top + ev.clientY - startY;
      x = Math.min(hw - 100, Math.max(100 - w, x));
      y = Math.min(hh - 50, Math.max(C.getMinFloatingTop(), y));
      win.style.left = `${Math.round(x)}px`;
      win.style.top = `${Math.round(y)}px`;
      scheduleEmbeds();
    };
    const up = () => {
      doc.removeEventListener('mousemove', move);
      doc.removeEventListener('mouseup', up);
      scheduleEmbeds();
    };
    doc.addEventListener('mousemove', move);
    doc.addEventListener('mouseup', up);
  }

  function setMode(p, mode, fromLoad) {
    p.config.mode = PLACEHOLDER[mode] ? mode : 'canvas';
    p.ui.modeButtons.forEach((b) => b.classList.toggle('active', b.dataset.mode === p.config.mode));
    p.ui.input.placeholder = PLACEHOLDER[p.config.mode];
    p.ui.include.hidden = p.config.mode === 'image';
    if (!fromLoad) saveSlot(p);
    if (p.config.mode === 'canvas' && !p.pageData) includePage(p);
    renderInputButtons(p);
    if (!fromLoad) run(hooks.changed, p, 'mode');
    pushRemote();
  }

  function renderInputButtons(p) {
    p.ui.inputButtons.textContent = '';
    run(hooks.inputButtons, p, p.ui.inputButtons);
  }

  function toggleTool(p, which) {
    const d = slotData(p.slot);
    if (!d) return;
    const other = which === 'writerTools' ? 'coderTools' : 'writerTools';
    d[which] = !d[which];
    if (d[which]) d[other] = false;
    p.ui.writerChip.classList.toggle('active', Boolean(d.writerTools));
    p.ui.coderChip.classList.toggle('active', Boolean(d.coderTools));
    S().savePageChat();
    renderMessages(p);
    renderInputButtons(p);
    run(hooks.changed, p, 'tools');
  }

  function buildWindow(slot) {
    const win = el('div', `llm-window llm-window-${slot}`);
    win.dataset.slot = slot;
    win.hidden = true;
    const ui = {};
    const bar = el('div', 'llm-titlebar');
    ui.dot = el('span', 'llm-server-dot');
    ui.dot.title = 'Local server idle';
    ui.title = el('span', 'llm-title', TITLES[slot]);
    ui.usage = el('span', 'llm-usage', 'msg $0 · sess $0');
    bar.append(ui.dot, ui.title, ui.usage);
    ui.modeButtons = ['canvas', 'write', 'image'].map((mode) => {
      const b = button('llm-mode', MODE_LABEL[mode], null, () => setMode(panels[slot], mode));
      b.dataset.mode = mode;
      bar.appendChild(b);
      return b;
    });
    ui.writerChip = button('llm-chip llm-chip-writer', 'Writer', 'Writer tools', () => toggleTool(panels[slot], 'writerTools'));
    ui.coderChip = button('llm-chip llm-chip-coder', 'Coder', 'Coder tools', () => toggleTool(panels[slot], 'coderTools'));
    ui.chips = el('span', 'llm-chips');
    bar.append(ui.writerChip, ui.coderChip, ui.chips);
    if (slot === 'a') bar.appendChild(button('llm-split', '+', 'Split — open a second AI panel', () => open('b')));
    ui.gear = iconButton('llm-gear', 'settings', 'Settings', () => toggleSettings(panels[slot]));
    ui.clear = iconButton('llm-clear', 'trash', 'Clear conversation', () => clearPanel(panels[slot]));
    ui.close = iconButton('llm-close', 'x', 'Close', () => close(slot));
    bar.append(ui.gear, ui.clear, ui.close);
    win.appendChild(bar);

    ui.settings = el('div', 'llm-settings');
    ui.settings.hidden = true;
    win.appendChild(ui.settings);

    ui.messages = el('div', 'llm-messages');
    win.appendChild(ui.messages);

    const inputBar = el('div', 'llm-inputbar');
    const row = el('div', 'llm-input-row');
    ui.include = iconButton('llm-include', 'file-import', 'Include the page', () => includePage(panels[slot]));
    ui.inputButtons = el('span', 'llm-input-buttons');
    ui.badge = el('span', 'llm-page-badge');
    ui.badge.hidden = true;
    ui.hint = el('span', 'llm-hint');
    row.append(ui.include, ui.inputButtons, ui.badge, ui.hint);
    ui.input = el('textarea', 'llm-input');
    ui.input.rows = 5;
    ui.send = iconButton('llm-send', 'send', 'Send', () => submit(panels[slot]));
    const compose = el('div', 'llm-compose');
    compose.append(ui.input, ui.send);
    inputBar.append(row, compose);
    win.appendChild(inputBar);
    win.appendChild(el('div', 'llm-resize'));

    ui.input.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.shiftKey || e.altKey || e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      submit(panels[slot]);
    });
    ui.input.addEventListener('input', () => updateHint(panels[slot]));
    // Keys typed in a panel are the panel's own.
    ['keydown', 'keyup', 'keypress'].forEach((type) => win.addEventListener(type, (e) => e.stopPropagation()));
    win.addEventListener('mousedown', () => raise(panels[slot]), true);
    bar.addEventListener('mousedown', (e) => dragTitle(panels[slot], e));
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => scheduleEmbeds()).observe(win);
    return { win, ui };
  }

  function submit(p) {
    const text = p.ui.input.value;
    if (text.trim() === '' || anyStreaming()) return false;
    run(hooks.ownTurn, p);
    p.ui.input.value = '';
    p.ui.hint.textContent = '';
    send(p.slot, text);
    return true;
  }

  async function clearPanel(p) {
    const d = slotData(p.slot);
    if (d) d.messages = [];
    p.ui.messages.textContent = '';
    await S().savePageChat();
    pushRemote();
  }

  // ---------------------------------------------------------------------------------------
  // Settings

  function labelled(text, control) {
    const row = el('label', 'llm-row');
    row.append(el('span', 'llm-row-label', text), control);
    return row;
  }

  function numberField(p, [key, label, min, max, step]) {
    const input = el('input', 'llm-num');
    input.type = 'number';
    input.min = String(min);
    if (max !== null) input.max = String(max);
    input.step = String(step);
    input.dataset.key = key;
    const d = slotData(p.slot);
    const v = d && d.samplers ? d.samplers[key] : null;
    input.value = v === null || v === undefined ? '' : String(v);
    input.addEventListener('change', () => {
      const slot = slotData(p.slot);
      if (!slot) return;
      const n = input.value.trim() === '' ? NaN : Number(input.value);
      slot.samplers[key] = Number.isFinite(n) ? (key === 'maxTokens' ? (n >= 1 ? Math.floor(n) : null) : n) : null;
      S().savePageChat();
    });
    return labelled(label, input);
  }

  function buildSettings(p) {
    const box = p.ui.settings;
    box.textContent = '';
    const s = S().settings();
    const provider = P().normalizeProvider(p.config.provider);
    const local = isLocal(provider);

    const select = el('select', 'llm-provider');
    PROVIDERS.forEach(([id, label]) => {
      const o = el('option', '', label);
      o.value = id;
      select.appendChild(o);
    });
    select.value = provider;
    select.addEventListener('change', () => {
      P().applyPreset(select.value, p.config);
      const d = slotData(p.slot);
      if (d) d.provider = p.config.provider;
      saveSlot(p);
      buildSettings(p);
      ping(p);
    });
    box.appendChild(labelled('Provider:', select));

    if (local) {
      const form = el('select', 'llm-form');
      [['chat', 'Chat'], ['completions', 'Completions']].forEach(([v, t]) => { const o = el('option', '', t); o.value = v; form.appendChild(o); });
      const d = slotData(p.slot);
      form.value = d && d.api === 'completions' ? 'completions' : 'chat';
      form.addEventListener('change', () => { const slot = slotData(p.slot); if (slot) slot.api = form.value; S().savePageChat(); });
      box.appendChild(labelled('Form:', form));
    }

    SLOTS.forEach((slot) => {
      const row = el('div', 'llm-row llm-accent-row');
      row.appendChild(el('span', 'llm-row-label', slot === 'a' ? 'Panel A accent' : 'Panel B accent'));
      const colourInput = el('input', 'llm-accent-input');
      colourInput.type = 'color';
      colourInput.dataset.slot = slot;
      colourInput.value = (s.panelAccent && s.panelAccent[slot]) || '#b388ff';
      const setAccent = (hex) => {
        s.panelAccent = Object.assign({}, s.panelAccent, { [slot]: hex.toLowerCase() });
        applyAccents();
        S().saveSettings();
      };
      colourInput.addEventListener('input', () => setAccent(colourInput.value));
      row.appendChild(colourInput);
      SWATCHES.forEach(([name, hex]) => {
        const sw = button('llm-swatch', '', name, () => setAccent(hex));
        sw.style.background = hex;
        row.appendChild(sw);
      });
      box.appendChild(row);
    });
    p.ui.accentInputs = Array.from(box.querySelectorAll('.llm-accent-input'));

    const modelRow = el('div', 'llm-row');
    modelRow.appendChild(el('span', 'llm-row-label', 'Model:'));
    p.ui.model = el('input', 'llm-model');
    p.ui.model.value = p.config.model || '';
    p.ui.modelList = el('datalist');
    p.ui.modelList.id = `llm-models-${p.slot}`;
    p.ui.model.setAttribute('list', p.ui.modelList.id);
    p.ui.model.addEventListener('change', () => { commitModel(p); saveSlot(p); });
    modelRow.append(p.ui.model, p.ui.modelList, iconButton('llm-refresh', 'refresh', 'Refresh the model list', () => refreshModels(p)));
    box.appendChild(modelRow);

    const samplers = el('div', 'llm-samplers');
    SAMPLER_FIELDS.forEach((f) => samplers.appendChild(numberField(p, f)));
    if (provider === 'lmstudio') LMSTUDIO_FIELDS.forEach((f) => samplers.appendChild(numberField(p, f)));
    box.appendChild(samplers);

    if (KEY_OF[provider]) {
      const keyInput = el('input', 'llm-key');
      keyInput.type = 'password';
      keyInput.autocomplete = 'off';
      keyInput.setAttribute('autocomplete', 'off');
      keyInput.spellcheck = false;
      keyInput.value = C.llmSecrets.cached()[KEY_OF[provider]] || '';
      const hint = el('div', 'llm-key-hint', P().keyHint(provider));
      hint.hidden = keyInput.value !== '';
      keyInput.addEventListener('change', () => {
        C.llmSecrets.set({ [KEY_OF[provider]]: keyInput.value.trim() });
        hint.hidden = keyInput.value.trim() !== '';
      });
      box.appendChild(labelled('API key:', keyInput));
      box.appendChild(hint);
    }

    const endpoint = el('input', 'llm-endpoint');
    endpoint.value = p.config.endpoint || '';
    endpoint.addEventListener('change', () => { p.config.endpoint = endpoint.value.trim(); saveSlot(p); ping(p); });
    box.appendChild(labelled('Endpoint:', endpoint));

    box.appendChild(el('div', 'llm-row-label', 'System Prompt:'));
    const fills = el('div', 'llm-fill-chips');
    box.appendChild(fills);
    const prompt = el('textarea', 'llm-system');
    prompt.rows = 3;
    const d = slotData(p.slot);
    prompt.value = (d && d.systemPrompt) || s.systemPrompt || '';
    prompt.addEventListener('change', () => {
      const slot = slotData(p.slot);
      if (slot) slot.systemPrompt = prompt.value;
      S().savePageChat();
    });
    box.appendChild(prompt);

    const hops = el('input', 'llm-hops');
    hops.type = 'number';
    hops.min = '1';
    hops.max = '64';
    hops.value = String(s.linkMaxHops);
    hops.addEventListener('change', () => { s.linkMaxHops = S().clampHops(hops.value); hops.value = String(s.linkMaxHops); S().saveSettings(); });
    box.appendChild(labelled('Link hops (1–64):', hops));

    const usageBox = el('div', 'llm-usage-box');
    usageBox.appendChild(el('div', 'llm-row-label', 'Usage:'));
    p.ui.usageBlock = el('pre', 'llm-usage-block');
    usageBox.appendChild(p.ui.usageBlock);
    const budget = el('input', 'llm-budget');
    budget.type = 'number';
    budget.min = '0';
    budget.value = String(s.usageBudget);
    budget.addEventListener('change', () => {
      const n = Number(budget.value);
      if (budget.value.trim() !== '' && Number.isFinite(n) && n >= 0) s.usageBudget = n;
      budget.value = String(s.usageBudget);
      S().saveSettings();
      refreshUsage();
    });
    usageBox.appendChild(labelled('Budget $', budget));
    usageBox.appendChild(button('llm-reset-session', 'Reset session', null, () => {
      ledgers().session = U().emptyLedger();
      ledgers().last = null;
      shared.sessionStart = Date.now();
      refreshUsage();
    }));
    usageBox.appendChild(button('llm-reset-cumulative', 'Reset cumulative', null, () => {
      s.usage = U().resetCumulative();
      S().saveSettings();
      refreshUsage();
    }));
    const rates = el('textarea', 'llm-rates');
    rates.rows = 2;
    rates.value = JSON.stringify(s.usageRates || {});
    const ratesError = el('div', 'llm-rates-error', 'Rate JSON invalid');
    ratesError.hidden = true;
    rates.addEventListener('change', () => {
      let value;
      try { value = rates.value.trim() === '' ? {} : JSON.parse(rates.value); } catch (err) { value = undefined; }
      const ok = value !== null && typeof value === 'object' && !Array.isArray(value);
      ratesError.hidden = ok;
      if (!ok) return;
      s.usageRates = value;
      S().saveSettings();
      refreshUsage();
    });
    usageBox.appendChild(el('div', 'llm-row-label', 'Rate overrides (USD / 1M tokens JSON):'));
    usageBox.append(rates, ratesError);
    box.appendChild(usageBox);

    run(hooks.settingsRows, p, box);
    applyAccents();
    refreshUsage();
  }

  function toggleSettings(p) {
    p.ui.settings.hidden = !p.ui.settings.hidden;
    if (!p.ui.settings.hidden) {
      buildSettings(p);
      refreshModels(p);
      ping(p);
    }
  }

  // ---------------------------------------------------------------------------------------
  // Opening and closing

  function place(p) {
    const a = panels.a;
    if (p.slot === 'b' && visible(a)) {
      const ax = parseFloat(a.el.style.left);
      const ay = parseFloat(a.el.style.top);
      p.el.style.left = `${(Number.isFinite(ax) ? ax : a.el.offsetLeft) - 40}px`;
      p.el.style.top = `${(Number.isFinite(ay) ? ay : a.el.offsetTop) + 40}px`;
    } else {
      C.placeFloatingCentered(p.el, { fallbackW: 400, fallbackH: 480 });
    }
  }

  async function open(slot) {
    const s = slot === 'b' ? 'b' : 'a';
    await S().loadSettings();
    await C.llmSecrets.get();
    await S().loadPageChat(C.state.currentPageNumber);
    let p = panels[s];
    if (p) {
      p.el.hidden = false;
      raise(p);
      if (p.config.mode === 'canvas') includePage(p);
    } else {
      const ws = S().settings();
      const d = slotData(s) || {};
      const provider = P().normalizeProvider(d.provider || ws.provider);
      const config = { provider, model: d.model || ws.model, mode: d.mode || 'canvas', endpoint: '' };
      P().applyPreset(provider, config, { keepModel: true });
      if (s === 'a' && provider === P().normalizeProvider(ws.provider) && ws.endpoint) config.endpoint = ws.endpoint;
      const built = buildWindow(s);
      p = { slot: s, el: built.win, ui: built.ui, config, pageData: null, streaming: false };
      panels[s] = p;
      run(hooks.titleChips, p, p.ui.chips);
      C.dom.container.appendChild(p.el);
      p.el.hidden = false;
      place(p);
      raise(p);
      setMode(p, config.mode, true);
      p.ui.writerChip.classList.toggle('active', Boolean(d.writerTools));
      p.ui.coderChip.classList.toggle('active', Boolean(d.coderTools));
      renderMessages(p);
    }
    applyAccents();
    refreshUsage();
    ping(p);
    startPings();
    updateToolbar();
    scheduleEmbeds();
    pushRemote();
    setTimeout(() => p.ui.input.focus(), 50);
    return p;
  }

  function close(slot) {
    const p = panels[slot === 'b' ? 'b' : 'a'];
    if (!p) return;
    p.el.hidden = true;
    run(hooks.closed, p);
    stopPingsWhenHidden();
    updateToolbar();
    scheduleEmbeds();
    pushRemote();
  }

  function updateToolbar() {
    const b = doc.getElementById('btn-ai');
    if (b) b.classList.toggle('active', visible(panels.a));
  }

  // A page change: both panels show the new page's conversation.
  doc.addEventListener(S().LOADED_EVENT, () => {
    SLOTS.forEach((s) => {
      const p = panels[s];
      if (!p) return;
      const d = slotData(s);
      p.pageData = null;
      showPageBadge(p);
      if (d) {
        p.ui.writerChip.classList.toggle('active', Boolean(d.writerTools));
        p.ui.coderChip.classList.toggle('active', Boolean(d.coderTools));
      }
      renderMessages(p);
    });
  });
  S().setPanelsVisible(() => SLOTS.some((s) => visible(panels[s])));

  function panelState(slot) {
    const p = panels[slot];
    if (!p) return { visible: false, streaming: false, messages: [], bubbles: [] };
    const d = slotData(slot) || {};
    return {
      visible: visible(p),
      streaming: p.streaming,
      mode: p.config.mode,
      provider: p.config.provider,
      model: p.config.model,
      tools: { writer: Boolean(d.writerTools), coder: Boolean(d.coderTools) },
      form: d.api === 'completions' ? 'completions' : 'chat',
      pageData: p.pageData,
      messages: messagesOf(p).slice(),
      bubbles: Array.from(p.ui.messages.querySelectorAll('.llm-msg')).map((b) => ({
        role: b.classList.contains('llm-user') ? 'user' : 'assistant',
        label: b.querySelector('.llm-msg-label').textContent,
        text: b.querySelector('.llm-msg-text').textContent,
        error: b.classList.contains('llm-error'),
      })),
    };
  }

  C.openLLMWindow = () => open('a');
  C.closeLLMWindow = () => close('a');
  C.toggleLLMWindow = () => (visible(panels.a) ? close('a') : open('a'));
  C.llmChat = Object.assign(hooks, {
    open, close, send, panelState, accentVars, redactKeys, includePage,
    panel: (slot) => panels[slot] || null,
    ui: { bubble, addFooter, messagesOf, recordUsage, errorFromBody, finishBusy, anyStreaming, visible, textOfContent, HANDOFF, SANDBOX },
    rerender: (slot) => { if (panels[slot]) renderMessages(panels[slot]); },
  });
})(window.Vantrel);
