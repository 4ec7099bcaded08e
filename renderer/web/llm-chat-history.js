/*
 * The shape of a page's conversation file `llm-chat.json`: C.llmChatHistory. Version 2 holds
 * the two chat panels' slots (provider, model, mode, tool flags, interface form, system
 * prompt, samplers, messages) and the lore-scan counters of the writer tools; the first
 * version was a bare list of panel A's messages. Everything read here comes from a file:
 * each field is taken only when usable and otherwise falls back, never throws.
 *
 * Pure, exported under node. Used by llm-chat-store.js, which reads and writes the file.
 */
(function (C) {
  'use strict';

  const SAMPLER_KEYS = Object.freeze(['temperature', 'topP', 'minP', 'dryMultiplier', 'xtcProbability',
    'xtcThreshold', 'repeatPenalty', 'maxTokens', 'dynatempRange']);
  const MODES = ['canvas', 'write', 'image'];
  const BASE_SLOT = Object.freeze({
    provider: 'local', model: 'llama3.2', mode: 'canvas', writerTools: false, coderTools: false,
    api: 'chat', systemPrompt: '',
  });

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);

  function emptySamplers() {
    const s = {};
    SAMPLER_KEYS.forEach((k) => { s[k] = null; });
    return s;
  }

  function normalizeSamplers(raw) {
    const s = emptySamplers();
    if (!isObj(raw)) return s;
    SAMPLER_KEYS.forEach((k) => { if (finite(raw[k])) s[k] = raw[k]; });
    if (s.maxTokens !== null) s.maxTokens = s.maxTokens > 0 ? Math.floor(s.maxTokens) : null;
    if (s.maxTokens === 0) s.maxTokens = null;
    return s;
  }

  function copySlot(slot) {
    return {
      provider: slot.provider, model: slot.model, mode: slot.mode, writerTools: slot.writerTools,
      coderTools: slot.coderTools, api: slot.api, systemPrompt: slot.systemPrompt,
      samplers: normalizeSamplers(slot.samplers), messages: Array.isArray(slot.messages) ? slot.messages.slice() : [],
    };
  }

  // A slot from a raw value, each field from `raw` when usable, else from the fallback.
  function normalizeSlot(raw, fallback) {
    const fb = isObj(fallback) ? copySlot(Object.assign({}, BASE_SLOT, fallback)) : copySlot(BASE_SLOT);
    if (Array.isArray(raw)) return Object.assign(fb, { messages: raw.slice() });
    if (!isObj(raw)) return fb;
    const slot = {
      provider: typeof raw.provider === 'string' && raw.provider !== '' ? raw.provider : fb.provider,
      model: typeof raw.model === 'string' && raw.model !== '' ? raw.model : fb.model,
      mode: MODES.includes(raw.mode) ? raw.mode : fb.mode,
      writerTools: typeof raw.writerTools === 'boolean' ? raw.writerTools : Boolean(fb.writerTools),
      coderTools: typeof raw.coderTools === 'boolean' ? raw.coderTools : Boolean(fb.coderTools),
      api: raw.api === 'completions' || fb.api === 'completions' ? 'completions' : 'chat',
      systemPrompt: typeof raw.systemPrompt === 'string' ? raw.systemPrompt : fb.systemPrompt,
      samplers: isObj(raw.samplers) ? normalizeSamplers(raw.samplers) : fb.samplers,
      messages: Array.isArray(raw.messages) ? raw.messages.slice() : fb.messages,
    };
    if (!MODES.includes(slot.mode)) slot.mode = 'canvas';
    if (typeof slot.systemPrompt !== 'string') slot.systemPrompt = '';
    if (slot.writerTools) slot.coderTools = false; // the writer's tools win
    return slot;
  }

  const emptySlot = (overrides) => normalizeSlot(isObj(overrides) ? overrides : {}, BASE_SLOT);

  const emptyLoreScan = () => ({ turn: 0, byId: {} });

  function normalizeLoreScan(raw) {
    const scan = emptyLoreScan();
    if (!isObj(raw)) return scan;
    if (finite(raw.turn) && raw.turn > 0) scan.turn = Math.floor(raw.turn);
    if (isObj(raw.byId)) {
      Object.keys(raw.byId).forEach((id) => {
        const e = raw.byId[id];
        if (id === '' || !isObj(e)) return;
        const kept = {};
        const sticky = finite(e.stickyLeft) ? Math.floor(e.stickyLeft) : 0;
        const cooldown = finite(e.cooldownLeft) ? Math.floor(e.cooldownLeft) : 0;
        if (sticky > 0) kept.stickyLeft = sticky;
        if (cooldown > 0) kept.cooldownLeft = cooldown;
        if (e.held === true) kept.held = true;
        if (Object.keys(kept).length) scan.byId[id] = kept;
      });
    }
    return scan;
  }

  // The conversation of a page from whatever its file held; `fallback` is panel A's choice
  // from the workspace settings ({provider, model, mode, systemPrompt}).
  function migrateToV2(raw, fallback) {
    const fa = emptySlot(isObj(fallback) ? fallback : {});
    const fb = emptySlot({ systemPrompt: fa.systemPrompt });
    if (Array.isArray(raw)) {
      return { version: 2, panels: { a: normalizeSlot(raw, fa), b: fb }, loreScan: emptyLoreScan() };
    }
    if (isObj(raw) && raw.version === 2 && isObj(raw.panels)) {
      return {
        version: 2,
        panels: { a: normalizeSlot(raw.panels.a, fa), b: normalizeSlot(raw.panels.b, fb) },
        loreScan: normalizeLoreScan(raw.loreScan),
      };
    }
    return { version: 2, panels: { a: fa, b: fb }, loreScan: emptyLoreScan() };
  }

  function serializeV2(slots, loreScan) {
    const s = isObj(slots) ? slots : {};
    return {
      version: 2,
      panels: { a: normalizeSlot(s.a, BASE_SLOT), b: normalizeSlot(s.b, BASE_SLOT) },
      loreScan: normalizeLoreScan(loreScan),
    };
  }

  const api = {
    SAMPLER_KEYS, emptySamplers, normalizeSamplers, emptySlot, normalizeSlot,
    emptyLoreScan, normalizeLoreScan, migrateToV2, serializeV2,
  };
  C.llmChatHistory = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? (window.Vantrel = window.Vantrel || {}) : {});
