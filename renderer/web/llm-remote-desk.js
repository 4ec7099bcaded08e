/*
 * The writer desk as the touch-writer page sees it: registers {getSnapshot, handleAction} with
 * C.writerRemote.setDesk (now, or when the share module loads later). getSnapshot answers both
 * AI panels as they are shown (flags, bubbles with the streamed text, whether the last reply
 * holds usable code) and the beat chain; handleAction carries out one action of the phone.
 *
 * Actions come over the network, so each is checked before anything changes: ids must name a
 * text box or snippet of the current page, an edit's text and a prompt are at most 12,000
 * characters, text enters boxes escaped, lore values go through the lore setter's normalising,
 * and unknown types are ignored. Coder actions go to C.llmCoderDesk when it is there and are
 * quietly skipped otherwise. After every action the share panel is asked for a push.
 * Needs llm-chat.js, llm-links.js, llm-writer-desk.js and llm-writer.js.
 */
(function (C) {
  'use strict';

  const TEXT_CAP = 12000;
  const SCENE_W = 420;
  const SCENE_H = 180;
  const TOO_LONG = 'This box is too long to save from the iPad.';
  const CODER_ACTIONS = { implement: 'implement', coderAlts: 'alts', review: 'review' };
  const APPLY_ACTIONS = { apply: 'applyToSelected', applyWorkspace: 'applyToWorkspace', sendCode: 'sendCode' };
  const WRITER_ACTIONS = ['continue', 'alts', 'critique'];
  // Lore patch fields: the phone's short name, then the item's field name.
  const LORE_PATCH = [['order', 'loreOrder'], ['regex', 'loreRegex'], ['always', 'loreAlways'],
    ['secondary', 'loreKeysSecondary'], ['probability', 'loreProbability'], ['sticky', 'loreSticky'],
    ['cooldown', 'loreCooldown'], ['position', 'lorePosition']];
  const RECURSION = { prevent: 'lorePreventRecursion', exclude: 'loreExcludeRecursion', delay: 'loreDelayRecursion' };

  const chat = () => C.llmChat;
  const W = () => C.llmWriter;
  const desk = () => C.llmWriterDesk;
  const call = (name, ...args) => (typeof C[name] === 'function' ? C[name](...args) : undefined);
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const toast = (text, type) => { if (typeof C.showToast === 'function') C.showToast(text, type ? { type } : undefined); };
  const slotData = (slot) => {
    const c = C.llmChatStore && C.llmChatStore.chat();
    return c && c.panels ? c.panels[slot] : null;
  };

  function pushRemote() {
    const remote = C.writerRemote;
    if (remote && typeof remote.requestPush === 'function') {
      try { remote.requestPush(); } catch (err) { /* the phone page is optional */ }
    }
  }

  // ---------------------------------------------------------------------------------------
  // Snapshots

  // The text an assistant message shows.
  function shownOf(m) {
    if (typeof m.display === 'string') return m.display;
    return chat().ui.textOfContent(m.content);
  }

  function lastReplyText(p) {
    const list = chat().ui.messagesOf(p);
    for (let i = list.length - 1; i >= 0; i -= 1) {
      const m = list[i];
      if (m && m.role === 'assistant' && shownOf(m).trim() !== '') return shownOf(m);
    }
    return '';
  }

  function hasCode(p) {
    const coder = C.llmCoderDesk;
    if (!coder || typeof coder.hasCode !== 'function') return false;
    const text = lastReplyText(p);
    try { return Boolean(text && coder.hasCode(text)); } catch (err) { return false; }
  }

  function slice(slot) {
    const p = chat().panel(slot);
    if (!p) return { open: false, write: false, writer: false, coder: false, hasCode: false, streaming: false, messages: [] };
    const state = chat().panelState(slot);
    return {
      open: state.visible,
      write: state.mode === 'write',
      writer: state.tools.writer,
      coder: state.tools.coder,
      hasCode: hasCode(p),
      streaming: Boolean(p.streaming),
      messages: state.bubbles.map((b) => ({ role: b.role, text: b.text, handoff: b.label === 'From other' })),
    };
  }

  function getSnapshot() {
    const beats = C.llmBeats ? C.llmBeats.state() : { running: false, slot: null, index: 0, total: 0 };
    return {
      a: slice('a'),
      b: slice('b'),
      beats: { running: beats.running, slot: beats.running ? beats.slot : null, index: beats.index, total: beats.total },
    };
  }

  // ---------------------------------------------------------------------------------------
  // Actions

  // A text box or snippet of the current page, by id.
  function sceneItem(id) {
    if (typeof id !== 'string' && typeof id !== 'number') return null;
    const item = call('findItemById', String(id));
    if (!item || (item.type !== 'text' && item.type !== 'snippet')) return null;
    return C.state.selectableItems.includes(item) ? item : null;
  }

  function select(a) {
    const item = sceneItem(a.id);
    if (!item) return;
    if (a.mode === 'toggle') {
      const sel = C.state.selectedItems;
      if (sel.has(item)) {
        sel.delete(item);
        item.selected = false;
        if (item.el) item.el.classList.remove('selected');
      } else {
        C.selectItem(item, true);
      }
    } else {
      C.selectItem(item, false);
    }
    call('syncSelectionBbox');
  }

  function snippetShown(item) {
    return item.el && typeof item.el.querySelector === 'function'
      ? item.el.querySelector('.snippet-text') || item.el.querySelector('.text-snippet-content') : null;
  }

  function edit(a) {
    const item = sceneItem(a.id);
    if (!item || typeof a.text !== 'string') return;
    if (W().itemInnerText(item).length > TEXT_CAP || a.text.length > TEXT_CAP) {
      toast(TOO_LONG, 'warn');
      return;
    }
    if (item.type === 'snippet') {
      item.text = a.text;
      const shown = snippetShown(item);
      if (shown) shown.textContent = a.text;
      call('markDirty');
      return;
    }
    if (!item.textEl) return;
    const oldHtml = item.textEl.innerHTML;
    item.textEl.innerHTML = W().escapeProseHtml(a.text);
    const newHtml = item.textEl.innerHTML;
    if (newHtml === oldHtml) return;
    if (!C.state.isUndoRedoing) call('pushUndo', { type: 'editText', itemId: item.id, oldHtml, newHtml });
    if (C.textBoxes && typeof C.textBoxes.updateScrollable === 'function' && item.el) C.textBoxes.updateScrollable(item.el);
    call('markDirty');
    call('updateContentBounds');
  }

  function addScene() {
    const at = call('getNextPastePosition') || { x: 40, y: 40 };
    const colour = (C.state && C.state.strokeColor) || '#ffffff';
    const item = C.createFinalizedTextBox(Number(at.x) || 0, Number(at.y) || 0, SCENE_W, SCENE_H, '', colour);
    if (!item) return;
    if (!C.state.isUndoRedoing) call('pushUndo', { type: 'create', itemSnapshot: C.snapshotItem(item) });
    call('markDirty');
    call('updateContentBounds');
    C.selectItem(item, false);
  }

  function lore(a) {
    const item = sceneItem(a.id);
    if (!item || typeof C.setItemLoreFields !== 'function') return;
    const patch = isObj(a.patch) ? a.patch : {};
    const pick = (...names) => {
      for (const [src, name] of names) if (has(src, name) && src[name] !== undefined) return src[name];
      return undefined;
    };
    const on = pick([a, 'lore'], [patch, 'lore']);
    const keys = pick([a, 'keys'], [a, 'loreKeys'], [patch, 'keys'], [patch, 'loreKeys']);
    const opts = {};
    LORE_PATCH.forEach(([short, field]) => {
      const v = pick([patch, short], [patch, field]);
      if (v !== undefined) opts[field] = v;
    });
    const recursion = pick([patch, 'recursion']);
    if (has(RECURSION, recursion) || recursion === 'off') {
      Object.keys(RECURSION).forEach((k) => { opts[RECURSION[k]] = k === recursion; });
    } else {
      Object.keys(RECURSION).forEach((k) => {
        if (patch[RECURSION[k]] !== undefined) opts[RECURSION[k]] = patch[RECURSION[k]];
      });
    }
    C.setItemLoreFields(item, on === undefined ? undefined : Boolean(on), typeof keys === 'string' ? keys : undefined, opts);
  }

  async function prompt(slot, a) {
    const text = typeof a.text === 'string' ? a.text.trim() : '';
    if (!text || text.length > TEXT_CAP) return;
    const shown = chat().panel(slot);
    const p = shown && chat().ui.visible(shown) ? shown : await chat().open(slot);
    if (!p || chat().ui.anyStreaming()) return;
    chat().ownTurn.forEach((fn) => { try { fn(p); } catch (err) { /* a hook's own affair */ } });
    await chat().send(slot, text);
  }

  // The panel's last reply worth appending or its last line worth handing over, as shown.
  function lastUsable(p, roles) {
    const list = chat().ui.messagesOf(p);
    for (let i = list.length - 1; i >= 0; i -= 1) {
      const m = list[i];
      if (!m || !roles.includes(m.role)) continue;
      const raw = chat().ui.textOfContent(m.content);
      if (m.role === 'user' && raw.startsWith(chat().ui.HANDOFF)) continue;
      const text = shownOf(m);
      if (text.trim().startsWith('[From other panel]') || W().skipAppendText(text)) continue;
      return text;
    }
    return '';
  }

  async function handle(a) {
    const type = a.type;
    const slot = a.slot === 'b' ? 'b' : 'a';
    if (type === 'select') return select(a);
    if (type === 'edit') return edit(a);
    if (type === 'addScene') return addScene();
    if (type === 'lore') return lore(a);
    if (type === 'prompt') return prompt(slot, a);
    const p = chat().panel(slot);
    if (!p) return undefined;
    if (WRITER_ACTIONS.includes(type)) return desk().runAction(p, type);
    if (type === 'beats') return desk().runBeats(p);
    if (type === 'append') {
      const text = lastUsable(p, ['assistant']);
      return text ? desk().appendToSelected(p, text) : undefined;
    }
    if (type === 'send') {
      const text = lastUsable(p, ['user', 'assistant']);
      return text && C.llmLinks ? C.llmLinks.sendToOther(slot, text) : undefined;
    }
    const coder = C.llmCoderDesk;
    if (has(CODER_ACTIONS, type)) {
      return coder && typeof coder.runAction === 'function' ? coder.runAction(p, CODER_ACTIONS[type]) : undefined;
    }
    if (has(APPLY_ACTIONS, type)) {
      const fn = coder && coder[APPLY_ACTIONS[type]];
      const text = lastReplyText(p);
      return typeof fn === 'function' && text ? fn.call(coder, p, text) : undefined;
    }
    return undefined;
  }

  async function handleAction(action) {
    if (!isObj(action) || typeof action.type !== 'string') return;
    try {
      await handle(action);
    } catch (err) {
      console.warn('Writer desk: the phone action failed', err && err.message);
    }
    pushRemote();
  }

  // ---------------------------------------------------------------------------------------
  // Registration

  const hooks = { getSnapshot, handleAction };
  let registered = false;
  function register() {
    if (registered || !C.writerRemote || typeof C.writerRemote.setDesk !== 'function') return;
    C.writerRemote.setDesk(hooks);
    registered = true;
  }
  register();
  if (!registered) document.addEventListener('vantrel:area-loaded', register);

  C.llmRemoteDesk = hooks;
})(window.Vantrel);
