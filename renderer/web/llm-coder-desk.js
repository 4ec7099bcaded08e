/*
 * The coder tools on an AI panel: C.llmCoderDesk. With the Coder chip on in Write mode the
 * input bar offers Implement, "3 alts" and Review over the selected text boxes, snippets and
 * Python editors (Review falls back to the code handed over last), and replies holding a code
 * fence get "Apply to selected", "Apply to workspace" and "Send code". The settings' fill
 * chips Coder and Reviewer set the slot's system prompt. Registers into the C.llmChat hooks;
 * the helpers are C.llmCoder (llm-coder.js).
 *
 * Applied code is never run: a text box gets it escaped (characters, not markup), a snippet
 * as its plain text, a Python editor through its own apply, and the user presses Run. Apply
 * to workspace is the user's button and writes through the workspace folder's confined write.
 */
(function (C) {
  'use strict';

  const K = () => C.llmCoder;
  const S = () => C.llmChatStore;
  const chat = () => C.llmChat;
  const LOCAL = ['local', 'lmstudio'];
  const NO_FENCE = 'No code fence in that reply.';
  const NO_FOLDER = 'Set a Workspace folder first.';
  const NO_PATH = 'Could not infer a file path.';
  const BUTTONS = [['implement', 'Implement'], ['alts', '3 alts'], ['review', 'Review']];

  const str = (v) => (v === undefined || v === null ? '' : String(v));
  const toast = (text, type) => { if (typeof C.showToast === 'function') C.showToast(text, { type }); };
  const call = (name, ...args) => (typeof C[name] === 'function' ? C[name](...args) : undefined);
  const undoing = () => Boolean(C.state && C.state.isUndoRedoing);
  const selection = () => (C.state && C.state.selectedItems ? Array.from(C.state.selectedItems) : []);

  function slotData(panel) {
    const c = S().chat();
    return panel && c && c.panels ? c.panels[panel.slot] || null : null;
  }
  function coderOn(panel) {
    const d = slotData(panel);
    return Boolean(panel && d && d.coderTools && panel.config.mode === 'write');
  }
  function completionsForm(panel) {
    const d = slotData(panel) || {};
    return d.api === 'completions' && LOCAL.includes(C.llmProviders.normalizeProvider(panel.config.provider));
  }

  function button(cls, text, onClick) {
    const b = document.createElement('button');
    Object.assign(b, { type: 'button', className: cls, textContent: text });
    b.addEventListener('click', onClick);
    return b;
  }

  // ---------------------------------------------------------------------------------------
  // Actions

  async function loreFor(gathered) {
    const W = C.llmWriter;
    if (!W || typeof W.matchLoreGuarded !== 'function') return { before: '', after: '' };
    const scan = await S().loreScan();
    const result = await W.matchLoreGuarded(C.state.selectableItems, gathered.parts, { scan });
    await S().savePageChat();
    return { before: W.formatLoreBlock(result, 'before'), after: W.formatLoreBlock(result, 'after') };
  }

  // A hint shown as the panel's answer (not kept with the conversation); the phone sees it too.
  function hint(panel, text) {
    chat().ui.bubble(panel, 'assistant', text);
    const remote = C.writerRemote;
    if (remote && typeof remote.requestPush === 'function') remote.requestPush();
    return false;
  }

  // Implement, "3 alts" or Review on the panel's selection (see the file's head).
  async function runAction(panel, kind) {
    if (!panel || panel.streaming || chat().ui.anyStreaming() || !coderOn(panel)) return false;
    const k = Object.prototype.hasOwnProperty.call(K().ACTIONS, kind) ? kind : 'implement';
    let gathered = K().gatherSelectedCode(selection());
    if (gathered.empty && k === 'review') {
      const handed = K().lastHandoffText(chat().ui.messagesOf(panel), chat().ui.HANDOFF);
      gathered = K().gatherFromText(handed, 'handoff', 'handoff');
    }
    if (gathered.empty) return hint(panel, K().SELECT_HINT);
    const completions = completionsForm(panel);
    const lore = completions && k === 'implement' ? { before: '', after: '' } : await loreFor(gathered);
    const built = K().buildCoderAction(k, gathered, { completions, loreBlock: lore.before, loreAfter: lore.after });
    if (!built.ok) return hint(panel, built.hint);
    return chat().send(panel.slot, built.content, { displayText: built.displayText, skipPage: true, rawPrompt: built.rawPrompt });
  }

  // The fences of a reply, or null (with the toast when the reply has text but no fence).
  function fencesOf(replyText, quiet) {
    if (K().skipApplyText(replyText)) return null;
    const found = K().extractFencedCode(replyText);
    if (found.empty) {
      if (!quiet) toast(NO_FENCE, 'warn');
      return null;
    }
    return found;
  }

  const hasCode = (replyText) => Boolean(fencesOf(replyText, true));

  function applyToText(item, code) {
    const oldHtml = item.textEl.innerHTML;
    item.textEl.innerHTML = K().escapeCodeHtml(code);
    const newHtml = item.textEl.innerHTML;
    if (!undoing() && newHtml !== oldHtml) call('pushUndo', { type: 'editText', itemId: item.id, oldHtml, newHtml });
    if (C.textBoxes && typeof C.textBoxes.updateScrollable === 'function' && item.el) C.textBoxes.updateScrollable(item.el);
  }

  function applyToSnippet(item, code) {
    item.text = code;
    const shown = item.el && item.el.querySelector ? item.el.querySelector('.text-snippet-content, .snippet-text') : null;
    if (shown) shown.textContent = code;
  }

  // The Python editor's own apply never runs the code; without it the editor takes the text.
  function applyToPython(item, code) {
    const ide = C.pythonIde;
    if (ide && typeof ide.applyCode === 'function' && ide.applyCode(item, code, { run: false })) return true;
    const cm = ide && typeof ide.editorOf === 'function' ? ide.editorOf(item) : null;
    if (!cm || typeof cm.setValue !== 'function') return false;
    cm.setValue(code);
    item.code = code;
    return true;
  }

  // The first fence replaces the code of the first selected text box, snippet or Python editor.
  function applyToSelected(panel, replyText) {
    const found = fencesOf(replyText);
    if (!found) return false;
    const item = K().firstSelectedCodeItem(selection());
    if (!item) {
      toast(K().SELECT_HINT, 'warn');
      return false;
    }
    const code = found.first.body;
    if (item.type === 'text' && item.textEl) applyToText(item, code);
    else if (item.type === 'snippet') applyToSnippet(item, code);
    else if (item.type !== 'python-ide' || !applyToPython(item, code)) {
      toast(K().SELECT_HINT, 'warn');
      return false;
    }
    call('markDirty');
    if (item.type === 'text') call('updateContentBounds');
    return true;
  }

  // The first fence written into the workspace folder under the path the reply names.
  async function applyToWorkspace(panel, replyText) {
    const found = fencesOf(replyText);
    if (!found) return false;
    const dir = str(S().settings().sandboxDir).trim();
    if (!dir) {
      toast(NO_FOLDER, 'warn');
      return false;
    }
    const rel = K().inferApplyPath(found.first, new Date());
    if (!rel) {
      toast(NO_PATH, 'error');
      return false;
    }
    // runCommand shows "Wrote <path>" itself; any other report is shown as it stands.
    const report = await C.llmWorkspace.runCommand(dir, { action: 'write_file', path: rel, text: found.first.body });
    if (!/^\[Sandbox\] wrote /.test(report)) {
      toast(report, 'error');
      return false;
    }
    return true;
  }

  // Only the fences go to the other panel, once.
  function sendCode(panel, replyText) {
    const found = fencesOf(replyText);
    if (!found || !panel) return false;
    return C.llmLinks.sendToOther(panel.slot, K().joinFences(found.fences));
  }

  // ---------------------------------------------------------------------------------------
  // Panel hooks

  function inputButtons(panel, row) {
    if (!coderOn(panel)) return;
    BUTTONS.forEach(([kind, label]) => {
      const b = button('llm-tool-btn llm-coder-btn', label, () => runAction(panel, kind));
      b.dataset.kind = kind;
      row.appendChild(b);
    });
  }

  function bubbleButtons(panel, message, row) {
    if (message.role !== 'assistant' || !coderOn(panel)) return;
    const text = typeof message.display === 'string' ? message.display : chat().ui.textOfContent(message.content);
    if (!hasCode(text)) return;
    row.append(
      button('llm-bubble-btn llm-apply-selected', 'Apply to selected', () => applyToSelected(panel, text)),
      button('llm-bubble-btn llm-apply-workspace', 'Apply to workspace', () => applyToWorkspace(panel, text)),
      button('llm-bubble-btn llm-send-code', 'Send code', () => sendCode(panel, text)),
    );
  }

  function fillChip(panel, box, label, title, text) {
    const chip = button('llm-fill-chip', label, () => {
      const d = slotData(panel);
      if (d) d.systemPrompt = text;
      const prompt = box.querySelector('.llm-system');
      if (prompt) prompt.value = text;
      S().savePageChat();
    });
    chip.title = title;
    return chip;
  }

  function settingsRows(panel, box) {
    const chips = box.querySelector('.llm-fill-chips');
    if (!chips) return;
    chips.append(
      fillChip(panel, box, 'Coder', 'Fill the system prompt for writing code', K().CODER_SYSTEM_FALLBACK),
      fillChip(panel, box, 'Reviewer', 'Fill the system prompt for reviewing code', K().REVIEWER_SYSTEM_FALLBACK),
    );
  }

  // The page summary of a panel with coder tools shows the gathered code whole, with its lore
  // (plain keys only: the summary is built at once, and expression keys are only ever matched
  // in the guarded worker).
  function gatheredText(panel) {
    if (!(slotData(panel) || {}).coderTools) return null;
    const g = K().gatherSelectedCode(selection());
    if (g.empty) return null;
    const lore = C.llmWriterDesk ? C.llmWriterDesk.summaryLore(g.parts) : { loreBefore: '', loreAfter: '' };
    return Object.assign({ texts: K().fullTextById(g), truncated: g.truncated, cap: g.cap }, lore);
  }

  const hooks = chat();
  hooks.inputButtons.push(inputButtons);
  hooks.bubbleButtons.push(bubbleButtons);
  hooks.settingsRows.push(settingsRows);
  if (C.llmCanvas) C.llmCanvas.gatheredText.push(gatheredText);

  C.llmCoderDesk = { runAction, applyToSelected, applyToWorkspace, sendCode, hasCode };
})(window.Vantrel);
