/*
 * The writing desk of the AI panels: C.llmWriterDesk. With a panel in Write mode and its
 * "Writer" chip on, the input bar offers Continue, "3 alts", Critique, Beats and Graph over the
 * selected text boxes and snippets, with the page's lore boxes matched around the passage;
 * replies get "Append to selected"; Beats continues several boxes one after another, appending
 * each continuation to its own box; Graph lays the selection out as a node graph against the
 * local model. The settings' fill chips Writer, Editor, Darkness, Horror and Story set the
 * slot's system prompt (and, for the fiction presets, its samplers). While the writer tools
 * are on, the page summary carries the selected boxes' full texts and their lore.
 *
 * Replies enter boxes as text (escaped, line breaks as <br>), never as markup. One beat chain
 * runs at a time across both panels (C.llmBeats); while it runs the link does not hop.
 * Registers into the C.llmChat hooks; needs llm-chat.js, llm-canvas.js, llm-links.js and the
 * llm area (llm-writer.js, the chat store).
 */
(function (C) {
  'use strict';

  const W = () => C.llmWriter;
  const U = () => C.llmUsage;
  const S = () => C.llmChatStore;
  const P = () => C.llmProviders;
  const chat = () => C.llmChat;

  const LOCAL = ['local', 'lmstudio'];
  const GRAPH_W = 720;
  const GRAPH_H = 460;
  const ONLY_LOCAL = 'Graph spawn is Local / LM Studio only.';
  const NO_MODEL = 'Refresh Model first.';
  const NO_GRAPHS = 'Vedaved graph spawn is unavailable.';
  const SPAWNED = 'Spawned — Run on the Vedaved box.';
  const BUTTONS = [['continue', 'Continue'], ['alts', '3 alts'], ['critique', 'Critique'], ['beats', 'Beats'], ['graph', 'Graph']];

  // The beat chain, shared by both panels.
  const beat = { running: false, stopRequested: false, ids: [], index: 0, slot: null, inFlight: -1 };

  const call = (name, ...args) => (typeof C[name] === 'function' ? C[name](...args) : undefined);
  const toast = (text, type) => { if (typeof C.showToast === 'function') C.showToast(text, type ? { type } : undefined); };
  const slotData = (slot) => {
    const c = S().chat();
    return c && c.panels ? c.panels[slot] : null;
  };
  const writerOn = (p) => Boolean(p && p.config.mode === 'write' && (slotData(p.slot) || {}).writerTools);
  const isLocal = (p) => LOCAL.includes(P().normalizeProvider(p.config.provider));
  const completionsForm = (p) => isLocal(p) && (slotData(p.slot) || {}).api === 'completions';
  const selection = () => Array.from((C.state && C.state.selectedItems) || []);
  const pageItems = () => ((C.state && C.state.selectableItems) || []).slice();

  function pushRemote() {
    const remote = C.writerRemote;
    if (remote && typeof remote.requestPush === 'function') {
      try { remote.requestPush(); } catch (err) { /* the phone page is optional */ }
    }
  }

  // An assistant bubble that is not kept with the conversation (the desk's hints).
  function hint(p, text) {
    chat().ui.bubble(p, 'assistant', text);
    pushRemote();
    return false;
  }

  // A reply's text as it goes into a box: without actions and files blocks and a leading
  // hand-off marker, trimmed.
  function shownText(text) {
    let t = typeof text === 'string' ? text : '';
    t = U().takeFencedBlocks(t, 'actions').shown;
    t = U().parseFilesBlock(t).shown;
    if (t.startsWith(chat().ui.HANDOFF)) t = t.slice(chat().ui.HANDOFF.length);
    return t.trim();
  }

  // ---------------------------------------------------------------------------------------
  // Lore

  function pageScan() {
    const c = S().chat();
    if (!c) return null;
    if (!c.loreScan || typeof c.loreScan !== 'object') c.loreScan = { turn: 0, byId: {} };
    return c.loreScan;
  }

  // Lore for a gathered passage: {before, after}. With `useScan` the page's sticky and
  // cooldown counters advance and the chat file is saved.
  async function loreFor(gathered, useScan) {
    const scan = useScan ? pageScan() : null;
    let result;
    try {
      result = await W().matchLoreGuarded(pageItems(), gathered.parts, scan ? { scan } : {});
    } catch (err) {
      console.warn('LLM: lore matching failed', err && err.message);
      result = null;
    }
    if (scan) await S().savePageChat();
    if (!result) return { before: '', after: '' };
    return { before: W().formatLoreBlock(result, 'before'), after: W().formatLoreBlock(result, 'after') };
  }

  // ---------------------------------------------------------------------------------------
  // Writer actions

  async function runAction(p, kind) {
    if (!p || p.streaming) return false;
    if (!writerOn(p)) return hint(p, W().TURN_ON_HINT);
    const gathered = W().gatherSelectedPassages(selection());
    if (gathered.empty) return hint(p, W().SELECT_HINT);
    const k = Object.prototype.hasOwnProperty.call(W().WRITER_ACTIONS, kind) ? kind : 'continue';
    const completions = completionsForm(p);
    const lore = completions && k === 'continue' ? { before: '', after: '' } : await loreFor(gathered, true);
    const built = W().buildWriterAction(k, gathered, { completions, loreBlock: lore.before, loreAfter: lore.after });
    if (!built.ok) return hint(p, built.hint);
    return chat().send(p.slot, built.text, { displayText: built.label, skipPage: true, rawPrompt: built.rawPrompt });
  }

  // ---------------------------------------------------------------------------------------
  // Appending

  // Appends plain text to a text box as one undoable edit.
  function appendToItem(item, text) {
    const oldHtml = item.textEl.innerHTML;
    item.textEl.innerHTML = W().appendHtml(W().itemInnerText(item).trim() === '' ? '' : oldHtml, text);
    const newHtml = item.textEl.innerHTML;
    if (!(C.state && C.state.isUndoRedoing)) call('pushUndo', { type: 'editText', itemId: item.id, oldHtml, newHtml });
    if (C.textBoxes && typeof C.textBoxes.updateScrollable === 'function' && item.el) C.textBoxes.updateScrollable(item.el);
    call('markDirty');
    call('updateContentBounds');
    pushRemote();
    return true;
  }

  function appendToSelected(p, replyText) {
    const text = shownText(replyText);
    if (W().skipAppendText(text)) return false;
    const item = W().firstSelectedTextItem(selection());
    if (!item || !item.textEl) {
      toast(W().SELECT_HINT, 'warn');
      return false;
    }
    return appendToItem(item, text);
  }

  // ---------------------------------------------------------------------------------------
  // The beat chain

  const running = () => beat.running;

  function endChain() {
    Object.assign(beat, { running: false, stopRequested: false, ids: [], index: 0, slot: null, inFlight: -1 });
    refreshAll();
    pushRemote();
  }

  // Asks a running chain to stop once the continuation in flight has been appended.
  function stopBeats() {
    if (!beat.running || beat.stopRequested) return false;
    beat.stopRequested = true;
    refreshAll();
    pushRemote();
    return true;
  }

  async function sendBeat(p) {
    const i = beat.index;
    if (!beat.running || beat.stopRequested || i >= beat.ids.length) return endChain();
    const item = call('findItemById', beat.ids[i]);
    if (!item || item.type !== 'text') return endChain();
    const gathered = W().gatherSelectedPassages([item]);
    if (gathered.empty) return endChain();
    const completions = completionsForm(p);
    const lore = completions ? { before: '', after: '' } : await loreFor(gathered, true);
    if (!beat.running || beat.stopRequested) return endChain();
    const built = W().buildWriterAction('continue', gathered, { completions, loreBlock: lore.before, loreAfter: lore.after });
    if (!built.ok) return endChain();
    beat.inFlight = i;
    refreshAll();
    pushRemote();
    const sent = await chat().send(p.slot, built.text, {
      displayText: `Beats ${i + 1}/${beat.ids.length}`, skipPage: true, rawPrompt: built.rawPrompt, beatHop: true,
    });
    // A refused beat turn never reaches afterTurn: the chain ends here.
    if (!sent && beat.running && beat.inFlight === i) endChain();
    return sent;
  }

  function runBeats(p) {
    if (!p) return false;
    if (beat.running) {
      if (beat.slot === p.slot && !beat.stopRequested) {
        stopBeats();
        toast('Beats stopped', 'info');
      }
      return false;
    }
    if (p.streaming || !writerOn(p)) return false;
    const list = W().listBeatItems(selection());
    if (!list.items.length) {
      toast(W().SELECT_HINT, 'warn');
      return false;
    }
    if (list.capped) toast(`Beats capped at ${W().BEAT_CAP}`, 'info');
    Object.assign(beat, { running: true, stopRequested: false, ids: list.items.map((it) => it.id), index: 0, slot: p.slot, inFlight: -1 });
    refreshAll();
    sendBeat(p);
    return true;
  }

  // After a beat's turn: append the continuation to its box, then go on or end.
  function afterBeat(p, reply) {
    beat.inFlight = -1;
    const item = call('findItemById', beat.ids[beat.index]);
    const text = reply && !reply.error ? shownText(reply.shown) : '';
    if (!item || item.type !== 'text' || !item.textEl || W().skipAppendText(text)) return endChain();
    appendToItem(item, text);
    if (beat.stopRequested) return endChain();
    beat.index += 1;
    if (beat.index >= beat.ids.length) return endChain();
    refreshAll();
    Promise.resolve().then(() => sendBeat(p));
    return null;
  }

  // ---------------------------------------------------------------------------------------
  // Graph spawn

  async function spawnGraph(p) {
    if (!writerOn(p)) return null;
    const provider = P().normalizeProvider(p.config.provider);
    if (!LOCAL.includes(provider)) {
      toast(ONLY_LOCAL, 'warn');
      return null;
    }
    const model = String((p.ui.model ? p.ui.model.value : p.config.model) || '').trim();
    if (!model) {
      toast(NO_MODEL, 'warn');
      return null;
    }
    const gathered = W().gatherSelectedPassages(selection());
    const lore = gathered.empty ? { before: '', after: '' } : await loreFor(gathered, false);
    const d = slotData(p.slot) || {};
    const ws = S().settings();
    const built = W().buildOutlineGraphSpec(gathered, {
      loreBefore: lore.before, loreAfter: lore.after, plain: completionsForm(p), model,
      systemPrompt: d.systemPrompt, temperature: ws.temperature,
    });
    if (!built.ok) {
      toast(built.error, 'warn');
      return null;
    }
    if (typeof C.createVedavedGraph !== 'function' && C.areas && typeof C.areas.ensure === 'function') {
      try { await C.areas.ensure('vedaved'); } catch (err) { /* reported below */ }
    }
    if (typeof C.createVedavedGraph !== 'function') {
      toast(NO_GRAPHS, 'error');
      return null;
    }
    const baseUrl = P().vedavedLlmBaseUrl(provider, p.config.endpoint);
    if (!baseUrl) {
      toast(ONLY_LOCAL, 'warn');
      return null;
    }
    const at = call('getNextPastePosition') || { x: 40, y: 40 };
    // The box's own create record would snapshot the editor before the outline graph has
    // loaded into it; this one carries the graph.
    const item = C.createVedavedGraph(Number(at.x) || 0, Number(at.y) || 0, GRAPH_W, GRAPH_H,
      { spec: built.spec, llm: { baseUrl, defaultModel: model }, restoring: true });
    if (!item) {
      toast(NO_GRAPHS, 'error');
      return null;
    }
    if (!(C.state && C.state.isUndoRedoing) && typeof C.snapshotItem === 'function') {
      const snap = C.snapshotItem(item);
      snap.spec = JSON.parse(JSON.stringify(built.spec));
      call('pushUndo', { type: 'create', itemSnapshot: snap });
    }
    call('markDirty');
    call('updateContentBounds');
    toast(SPAWNED, 'success');
    return item;
  }

  // ---------------------------------------------------------------------------------------
  // The panel: input buttons, bubble button, fill chips

  function refresh(p) {
    const btns = p && p.ui.writerButtons;
    if (!btns) return;
    const mine = beat.running && beat.slot === p.slot;
    Object.keys(btns).forEach((kind) => {
      const b = btns[kind];
      if (kind === 'beats') {
        b.textContent = mine ? `Stop ${beat.index + 1}/${beat.ids.length}` : 'Beats';
        b.classList.toggle('running', mine);
        b.disabled = mine ? beat.stopRequested : (p.streaming || beat.running);
      } else {
        b.disabled = p.streaming;
      }
    });
  }
  function refreshAll() {
    ['a', 'b'].forEach((slot) => refresh(chat().panel(slot)));
  }

  function press(p, kind) {
    if (kind === 'beats') return runBeats(p);
    if (kind === 'graph') return spawnGraph(p);
    return runAction(p, kind);
  }

  function inputButtons(p, row) {
    p.ui.writerButtons = null;
    if (!writerOn(p)) return;
    const btns = {};
    BUTTONS.forEach(([kind, label]) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = `llm-tool-btn llm-writer-btn llm-writer-${kind}`;
      b.textContent = label;
      b.addEventListener('click', () => press(p, kind));
      row.appendChild(b);
      btns[kind] = b;
    });
    p.ui.writerButtons = btns;
    refresh(p);
  }

  function bubbleButtons(p, message, row) {
    if (message.role !== 'assistant' || !writerOn(p)) return;
    const text = C.llmCanvas && typeof C.llmCanvas.placeableText === 'function'
      ? C.llmCanvas.placeableText(message) : shownText(chat().ui.textOfContent(message.content));
    if (W().skipAppendText(text)) return;
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'llm-bubble-btn llm-append-selected';
    b.textContent = 'Append to selected';
    b.addEventListener('click', () => appendToSelected(p, text));
    row.appendChild(b);
  }

  // A fill chip: the slot's system prompt, and the preset's samplers (never the Writer chip).
  function fill(p, box, systemPrompt, preset) {
    const d = slotData(p.slot);
    if (!d) return;
    d.systemPrompt = systemPrompt;
    const area = box.querySelector('.llm-system');
    if (area) area.value = systemPrompt;
    if (preset && preset.samplers) {
      d.samplers = C.llmFictionPresets.applySamplers(d.samplers, preset);
      box.querySelectorAll('input.llm-num[data-key]').forEach((input) => {
        const v = d.samplers[input.dataset.key];
        input.value = v === null || v === undefined ? '' : String(v);
      });
    }
    S().savePageChat();
  }

  function settingsRows(p, box) {
    const chips = box.querySelector('.llm-fill-chips');
    if (!chips) return;
    const add = (label, title, fn) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = `llm-fill-chip llm-fill-${label.toLowerCase()}`;
      b.textContent = label;
      b.title = title;
      b.addEventListener('click', fn);
      chips.appendChild(b);
    };
    add('Writer', 'Fill the prompt for continuing prose', () => fill(p, box, W().WRITER_SYSTEM_FALLBACK));
    add('Editor', 'Fill the prompt for critique', () => fill(p, box, W().EDITOR_SYSTEM));
    const presets = C.llmFictionPresets;
    if (!presets) return;
    presets.IDS.forEach((id) => {
      const preset = presets.preset(id);
      add(preset.label, preset.title, () => fill(p, box, preset.systemPrompt, preset));
    });
  }

  // ---------------------------------------------------------------------------------------
  // Turns and changes

  // Any turn but a beat's asks the chain to stop.
  function beforeTurn(p, text, opts) {
    if (!(opts && opts.beatHop)) stopBeats();
    return true;
  }

  function afterTurn(p, reply, opts) {
    if (opts && opts.beatHop && beat.running && beat.slot === p.slot) return afterBeat(p, reply);
    return null;
  }

  function changed(p, what) {
    const d = slotData(p.slot) || {};
    if (what === 'mode' || (what === 'tools' && (!d.writerTools || d.coderTools))) stopBeats();
    if (what === 'mode') chat().rerender(p.slot);
  }

  // The page summary shows the gathered boxes whole, with their lore (plain keys only: the
  // summary is built at once, and expression keys are only ever matched in the guarded worker).
  function gatheredText(p) {
    if (!(slotData(p.slot) || {}).writerTools) return null;
    const gathered = W().gatherSelectedPassages(selection());
    if (gathered.empty) return null;
    return Object.assign({ texts: W().fullTextById(gathered), truncated: gathered.truncated, cap: gathered.cap },
      summaryLore(gathered.parts));
  }

  // Lore for the page summary, which is built at once: plain keys only (expression keys run
  // in the time-limited worker), advancing the page's scan like a turn does.
  function summaryLore(parts) {
    const out = { loreBefore: '', loreAfter: '' };
    const items = pageItems();
    if (W().usesExpressions(items)) return out;
    const scan = pageScan();
    const result = W().matchLore(items, parts, scan ? { scan } : {});
    out.loreBefore = W().formatLoreBlock(result, 'before');
    out.loreAfter = W().formatLoreBlock(result, 'after');
    if (scan) S().savePageChat();
    return out;
  }

  const hooks = chat();
  hooks.inputButtons.push(inputButtons);
  hooks.bubbleButtons.push(bubbleButtons);
  hooks.settingsRows.push(settingsRows);
  hooks.beforeTurn.push(beforeTurn);
  hooks.afterTurn.push(afterTurn);
  hooks.changed.push(changed);
  hooks.busy.push(refresh);
  if (C.llmCanvas) C.llmCanvas.gatheredText.push(gatheredText);

  C.llmBeats = { running, stop: stopBeats, state: () => ({ running: beat.running, slot: beat.slot, index: beat.index, total: beat.ids.length, stopRequested: beat.stopRequested }) };
  C.llmWriterDesk = { runAction, appendToSelected, runBeats, stopBeats, spawnGraph, shownText, summaryLore };
})(window.Vantrel);
