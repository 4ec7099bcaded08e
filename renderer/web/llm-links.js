/*
 * The two AI panels talking to each other: C.llmLinks. "Send to other" under a reply hands its
 * text to the other panel once (sendToOther); the "Link" chip on both title bars lets the
 * panels answer each other back and forth, at most `linkMaxHops` forwarded replies after one
 * turn of the user's. A panel with its coder tools on, a panel streaming and a panel in Image
 * mode only receive the text as a "From other" message and generate nothing. The link state
 * lives in memory only and is shared by both panels. Registers into the C.llmChat hooks.
 */
(function (C) {
  'use strict';

  const U = () => C.llmUsage;
  const S = () => C.llmChatStore;
  const chat = () => C.llmChat;

  const link = { on: false, hops: 0, running: false, stopRequested: false };

  const otherSlot = (slot) => (slot === 'a' ? 'b' : 'a');
  const maxHops = () => U().clampLinkMaxHops(S().settings().linkMaxHops);
  const toast = (text, type) => { if (typeof C.showToast === 'function') C.showToast(text, { type }); };
  const usable = (text) => {
    const t = String(text === undefined || text === null ? '' : text);
    return t.trim() !== '' && !U().isReplyError(t);
  };

  function slotData(slot) {
    const c = S().chat();
    return c && c.panels ? c.panels[slot] : null;
  }
  // A panel that only takes hand-offs in (the coder tools' rule when they are loaded).
  const coderOn = (slot) => (C.llmCoder && typeof C.llmCoder.shouldCopyHandoffOnly === 'function'
    ? C.llmCoder.shouldCopyHandoffOnly(slotData(slot)) : Boolean((slotData(slot) || {}).coderTools));

  // ---------------------------------------------------------------------------------------
  // The chip

  function refreshChips() {
    const stopLabel = link.on && link.running && !link.stopRequested;
    ['a', 'b'].forEach((slot) => {
      const p = chat().panel(slot);
      const chip = p && p.ui.linkChip;
      if (!chip) return;
      chip.textContent = stopLabel ? `Stop ${link.hops + 1}/${maxHops()}` : 'Link';
      chip.classList.toggle('active', link.on);
      chip.classList.toggle('running', stopLabel);
    });
  }

  function pressChip() {
    if (link.on && link.running && !link.stopRequested) {
      link.stopRequested = true;
      link.running = false;
      if (C.llmBeats && typeof C.llmBeats.stop === 'function') C.llmBeats.stop();
      toast('Link stopped', 'info');
    } else {
      link.on = !link.on;
      link.hops = 0;
      link.running = false;
      link.stopRequested = false;
    }
    refreshChips();
  }

  function addChip(panel, span) {
    const chip = document.createElement('button');
    chip.type = 'button';
    chip.className = 'llm-chip llm-chip-link';
    chip.title = 'Let the two panels answer each other';
    chip.addEventListener('click', pressChip);
    span.appendChild(chip);
    panel.ui.linkChip = chip;
    refreshChips();
  }

  // ---------------------------------------------------------------------------------------
  // Hand-offs

  // Puts the text into the other panel's conversation without generating anything.
  async function copyTo(slot, text) {
    const p = chat().panel(slot);
    if (!p) return false;
    const ui = chat().ui;
    ui.messagesOf(p).push({ role: 'user', content: ui.HANDOFF + text });
    ui.bubble(p, 'user', text, { label: 'From other' });
    await S().savePageChat();
    return true;
  }

  // Hands a reply's text from `fromSlot` to the other panel (see the file's head).
  async function sendToOther(fromSlot, text) {
    if (!usable(text)) return false;
    const to = otherSlot(fromSlot);
    const p = await chat().open(to);
    if (!p) return false;
    if (p.streaming || p.config.mode === 'image' || coderOn(to)) return copyTo(to, text);
    return chat().send(to, text, { handoff: true });
  }

  function bubbleButtons(panel, message, row) {
    if (message.role !== 'assistant') return;
    const text = typeof message.display === 'string' ? message.display : chat().ui.textOfContent(message.content);
    if (!usable(text)) return;
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'llm-bubble-btn llm-send-other';
    b.textContent = 'Send to other';
    b.addEventListener('click', () => sendToOther(panel.slot, text));
    row.appendChild(b);
  }

  // ---------------------------------------------------------------------------------------
  // Hops

  // A user's own turn starts a new chain; a link turn after a stop does nothing.
  function beforeTurn(panel, text, opts) {
    const o = opts || {};
    if (o.linkHop) return !link.stopRequested;
    if (o.beatHop) return true;
    link.hops = 0;
    link.stopRequested = false;
    link.running = link.on;
    refreshChips();
    return true;
  }

  function otherState(slot) {
    const p = chat().panel(slot);
    if (!p) return null;
    return { exists: true, visible: chat().ui.visible(p), streaming: p.streaming, mode: p.config.mode };
  }

  // After a finished turn: forward the reply to the other panel, or end the chain.
  function afterTurn(panel, reply) {
    if (C.llmBeats && typeof C.llmBeats.running === 'function' && C.llmBeats.running()) return null;
    const text = reply && typeof reply.shown === 'string' ? reply.shown : '';
    const to = otherSlot(panel.slot);
    const decision = U().shouldForwardLink({
      on: link.on, stopRequested: link.stopRequested, other: otherState(to), text, hops: link.hops, max: maxHops(),
    });
    if (decision !== 'forward') {
      link.running = false;
      if (decision === 'cap') toast(`Link reached ${maxHops()} hops`, 'info');
      refreshChips();
      return null;
    }
    if (coderOn(to)) {
      link.running = false;
      refreshChips();
      return copyTo(to, text);
    }
    link.hops += 1;
    link.running = true;
    refreshChips();
    return chat().send(to, text, { handoff: true, linkHop: true });
  }

  // The hop field refreshes both chips when it changes.
  function settingsRows(panel, box) {
    const hops = box.querySelector('.llm-hops');
    if (hops) hops.addEventListener('change', () => refreshChips());
  }

  const hooks = chat();
  hooks.titleChips.push(addChip);
  hooks.bubbleButtons.push(bubbleButtons);
  hooks.beforeTurn.push(beforeTurn);
  hooks.afterTurn.push(afterTurn);
  hooks.settingsRows.push(settingsRows);

  C.llmLinks = { sendToOther, state: () => Object.assign({}, link), pressChip, refreshChips };
})(window.Vantrel);
