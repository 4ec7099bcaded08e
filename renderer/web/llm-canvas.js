/*
 * The AI panels and the page: C.llmCanvas. In Canvas mode a panel sends a plain-text summary
 * of the page with the turn (pageSummary) and teaches the model a small action language; the
 * actions of a whole reply (move, resize, create_text, edit_text, delete, in fenced `actions`
 * blocks) are applied as one undoable step (applyActions). Every reply can be written onto the
 * page as a text box ("Write onto page"), and an Image-mode turn generates a picture through
 * Gemini and places it (imageTurn). Registers into the C.llmChat hooks.
 *
 * Actions come from a model's reply, so they are checked before they touch the page: only
 * items of the current page, coordinates that are finite numbers, sizes from 1 to 100,000, at
 * most 500 actions a reply, and text always escaped. A generated picture is placed only when
 * its bytes are PNG, JPEG, GIF or WebP, within the picture limits of image-sniff.js.
 * gatheredText: functions (panel) -> {texts: {id: full text}, loreBefore, loreAfter,
 * truncated, cap} that the writing tools fill; their answer is used while the panel's writer
 * or coder tools are on. Needs llm-chat.js and the core (items, undo, wires, camera).
 */
(function (C) {
  'use strict';

  const U = () => C.llmUsage;
  const S = () => C.llmChatStore;
  const P = () => C.llmProviders;
  const chat = () => C.llmChat;

  const EXCERPT = 500;
  const SELECTION_CAP = 48000;
  const MAX_ACTIONS = 500;
  const MAX_SIZE = 100000;
  const PLACE_AT = 80;
  const UNKNOWN_SIZE = 512;
  const LOAD_MS = 10000;
  const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];
  const NO_GEMINI_KEY = 'Image generation uses Gemini (Nano Banana). Paste a Google AI Studio key in settings.';

  const gatheredText = [];

  const str = (v) => (v === undefined || v === null ? '' : String(v));
  const round = (v) => Math.round(Number(v) || 0);
  const call = (name, ...args) => (typeof C[name] === 'function' ? C[name](...args) : undefined);

  // Plain text as box markup: &, < and > escaped, each line break a <br>.
  function textToHtml(text) {
    return str(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/\r\n?/g, '\n').replace(/\n/g, '<br>');
  }

  // ---------------------------------------------------------------------------------------
  // The page summary

  function toolsOn(panel) {
    const data = panel && C.llmChatStore && S().chat() && S().chat().panels ? S().chat().panels[panel.slot] : null;
    return Boolean(data && (data.writerTools || data.coderTools));
  }

  function gathered(panel) {
    if (!toolsOn(panel)) return null;
    for (const fn of gatheredText) {
      try {
        const g = fn(panel);
        if (g && typeof g === 'object') return g;
      } catch (err) {
        console.warn('LLM: gathering the selection failed', err && err.message);
      }
    }
    return null;
  }

  function boxText(item) {
    if (item.textEl) return str(item.textEl.innerText !== undefined ? item.textEl.innerText : item.textEl.textContent);
    return str(item.text);
  }
  function snippetText(item) {
    const shown = item.el && item.el.querySelector ? item.el.querySelector('.text-snippet-content') : null;
    return shown ? str(shown.textContent) : str(item.text);
  }
  function codeText(item) {
    const ide = C.pythonIde;
    if (ide && typeof ide.currentCode === 'function') return str(ide.currentCode(item));
    return str(item.code);
  }

  function excerpt(text, collapse) {
    let t = collapse ? text.replace(/\s+/g, ' ') : text;
    t = t.trim();
    if (t.length > EXCERPT) t = `${t.slice(0, EXCERPT)}...`;
    return t === '' ? '' : ` "${t}"`;
  }

  const TEXT_KINDS = { text: [boxText, true], snippet: [snippetText, false], 'python-ide': [codeText, true] };

  function details(item, full) {
    const kind = TEXT_KINDS[item.type];
    if (kind) {
      if (full && typeof full[item.id] === 'string') return `\n"""\n${full[item.id]}\n"""`;
      return excerpt(kind[0](item), kind[1]);
    }
    switch (item.type) {
      case 'file': case 'folder': case 'app': return ` path="${str(item.filePath)}"`;
      case 'url': return ` url="${str(item.url)}"`;
      case 'termcmd': return ` cmd="${str(item.commandText)}"`;
      case 'image': return ` (image at ${round(item.x)},${round(item.y)} ${round(item.w)}x${round(item.h)})`;
      case 'audio': return ' (audio note)';
      case 'shape': return ` shape=${str(item.shapeType) || 'rect'}`;
      case 'swatch': return ` color="${str(item.hexColor)}"`;
      case 'group': return ` (group with ${Array.isArray(item.children) ? item.children.length : 0} children)`;
      default: return '';
    }
  }

  function itemLine(item, full) {
    const title = typeof item.title === 'string' && item.title !== '' ? ` title="${item.title}"` : '';
    return `- [${item.type}] id="${item.id}"${title}${details(item, full)} at ${round(item.x)},${round(item.y)} size ${round(item.w)}x${round(item.h)}\n`;
  }

  // The page as the model sees it (see the file's head).
  function pageSummary(panel) {
    const g = gathered(panel);
    const full = g && g.texts && typeof g.texts === 'object' ? g.texts : null;
    let out = `Page ${C.state.currentPageNumber} contents:\n`;
    if (g && str(g.loreBefore)) out += `${g.loreBefore}\n\n`;
    const items = C.state.selectableItems;
    if (!items.length) out += '(empty page)\n';
    for (let i = 0; i < items.length; i += 1) out += itemLine(items[i], full);
    if (g && str(g.loreAfter)) out += `\n${g.loreAfter}\n`;
    if (g && g.truncated) out += `\n[Truncated: selected text exceeded the ${Number(g.cap) || SELECTION_CAP} character safety cap.]\n`;
    const wires = typeof C.serializeConnections === 'function' ? C.serializeConnections() : [];
    if (wires.length) {
      out += '\nConnections:\n';
      wires.forEach((w) => {
        const name = typeof w.name === 'string' && w.name !== '' ? ` name="${w.name}"` : '';
        out += `- ${w.fromId} -> ${w.toId}${name}\n`;
      });
    }
    const ps = C.state.pageSettings;
    if (ps && typeof ps.name === 'string' && ps.name !== '') out += `\nPage name: ${ps.name}`;
    return out;
  }

  function pageData(panel) {
    try {
      return pageSummary(panel);
    } catch (err) {
      console.error('LLM: Failed to include page', err);
      return null;
    }
  }

  const ACTION_INSTRUCTIONS = [
    'When the user includes page data, you can modify the canvas with action commands in your response.',
    'Write your normal text response first, then put the commands in a ```actions block at the end.',
    'Each line in the block is one JSON object:',
    '  {"action":"move","id":"<item id>","x":<number>,"y":<number>}',
    '  {"action":"resize","id":"<item id>","w":<number>,"h":<number>}',
    '  {"action":"create_text","x":<number>,"y":<number>,"w":<number>,"h":<number>,"text":"<text>"}',
    '  {"action":"edit_text","id":"<item id>","text":"<new text>"}',
    '  {"action":"delete","id":"<item id>"}',
    'Rules:',
    '- Only include the actions block when the user asks you to change, move, create or organise things.',
    '- Use the exact item IDs from the included page data.',
    '- Coordinates are in pixels. x=0,y=0 is the top-left corner.',
    '- For create_text the text is plain text (line breaks allowed); the default size is 250x60.',
    '- For edit_text the text replaces the full text content of that text box.',
    '- If the user just asks a question, respond normally without any actions block.',
    '- The user can undo your changes with Ctrl+Z.',
  ].join('\n');

  // ---------------------------------------------------------------------------------------
  // Actions

  function parseActions(text) {
    const { bodies, shown } = U().takeFencedBlocks(text, 'actions');
    const actions = U().actionLines(bodies, (line) => console.warn('LLM: Failed to parse action line:', line));
    return { actions, shown };
  }

  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const size = (v) => finite(v) && v >= 1 && v <= MAX_SIZE;
  // A coordinate the action gave: a finite number, or `fallback` when absent.
  function coord(a, key, fallback) {
    if (a[key] === undefined || a[key] === null) return fallback;
    return finite(a[key]) ? a[key] : NaN;
  }

  function setRect(item, rect) {
    ['x', 'y', 'w', 'h'].forEach((k) => { item[k] = rect[k]; });
    const handler = C.itemTypes && C.itemTypes[item.type];
    if (handler && typeof handler.onResize === 'function') handler.onResize(item);
  }

  const ACTIONS = {
    move(a) {
      const item = C.findItemById(str(a.id));
      if (!item) return 'item not found';
      if (!finite(a.x) || !finite(a.y)) return 'x and y must be numbers';
      const rec = { itemId: item.id, oldX: item.x, oldY: item.y, newX: a.x, newY: a.y };
      item.x = a.x;
      item.y = a.y;
      return { type: 'move', items: [rec] };
    },
    resize(a) {
      const item = C.findItemById(str(a.id));
      if (!item) return 'item not found';
      const x = coord(a, 'x', item.x);
      const y = coord(a, 'y', item.y);
      if (!size(a.w) || !size(a.h) || !finite(x) || !finite(y)) return 'bad size or position';
      const oldRect = { x: item.x, y: item.y, w: item.w, h: item.h };
      const newRect = { x, y, w: a.w, h: a.h };
      setRect(item, newRect);
      return { type: 'resize', itemId: item.id, oldRect, newRect };
    },
    create_text(a) {
      const x = coord(a, 'x', 100);
      const y = coord(a, 'y', 100);
      const w = a.w === undefined || a.w === null || a.w === 0 ? 250 : a.w;
      const h = a.h === undefined || a.h === null || a.h === 0 ? 60 : a.h;
      if (!finite(x) || !finite(y) || !size(w) || !size(h)) return 'bad size or position';
      const item = C.createFinalizedTextBox(x, y, w, h, textToHtml(a.text), '#ffffff');
      return { type: 'create', itemSnapshot: C.snapshotItem(item) };
    },
    edit_text(a) {
      const item = C.findItemById(str(a.id));
      if (!item || item.type !== 'text' || !item.textEl) return 'text box not found';
      const oldHtml = item.textEl.innerHTML;
      item.textEl.innerHTML = textToHtml(a.text);
      return { type: 'editText', itemId: item.id, oldHtml, newHtml: item.textEl.innerHTML };
    },
    delete(a) {
      const item = C.findItemById(str(a.id));
      if (!item) return 'item not found';
      const snap = C.snapshotItem(item);
      C.removeItemFromScene(item);
      return { type: 'delete', items: [snap] };
    },
  };

  // Applies the actions in order; answers the number applied. One llmBatch undo step.
  function applyActions(actions) {
    const records = [];
    let applied = 0;
    actions.forEach((a, i) => {
      if (i >= MAX_ACTIONS) {
        if (i === MAX_ACTIONS) console.warn(`LLM: only the first ${MAX_ACTIONS} actions are applied`);
        return;
      }
      const fn = Object.prototype.hasOwnProperty.call(ACTIONS, a.action) ? ACTIONS[a.action] : null;
      if (!fn) {
        console.warn('LLM: Unknown action:', str(a.action));
        return;
      }
      try {
        const result = fn(a);
        if (typeof result === 'string') {
          console.warn(`LLM: Skipped ${a.action}: ${result}`);
          return;
        }
        records.push(result);
        applied += 1;
      } catch (err) {
        console.warn(`LLM: Action ${a.action} failed`, err && err.message);
      }
    });
    if (records.length) call('pushUndo', { type: 'llmBatch', records });
    if (applied) {
      call('markDirty');
      call('updateConnections');
      call('updateContentBounds');
    }
    return applied;
  }

  // A whole reply that allowed actions: apply them, show the reply without their blocks.
  function finishReply(panel, reply) {
    if (!reply.canvasActions) return;
    const parsed = parseActions(reply.shown);
    reply.shown = parsed.shown;
    if (!parsed.actions.length) return;
    const n = applyActions(parsed.actions);
    if (n) reply.note = `${n} action${n === 1 ? '' : 's'} applied (Ctrl+Z to undo)`;
  }

  // ---------------------------------------------------------------------------------------
  // Write onto page

  // The text of a reply as it would go onto the page; '' when there is none.
  function placeableText(message) {
    const raw = chat().ui.textOfContent(message.content);
    if (raw.trim() === '' || U().isReplyError(raw)) return '';
    let t = typeof message.display === 'string' ? message.display : parseActions(raw).shown;
    t = U().parseFilesBlock(t).shown;
    if (t.startsWith(chat().ui.HANDOFF)) t = t.slice(chat().ui.HANDOFF.length);
    return t.trim();
  }

  function writeOntoPage(text) {
    const t = str(text).trim();
    if (!t) return null;
    const at = call('getNextPastePosition') || { x: 10, y: 10 };
    const lines = t.split(/\r\n|\r|\n/).length;
    const h = Math.min(400, Math.max(180, 24 + 22 * lines));
    const colour = (C.state && C.state.strokeColor) || '#ffffff';
    const item = C.createFinalizedTextBox(Number(at.x) || 0, Number(at.y) || 0, 420, h, textToHtml(t), colour);
    if (!(C.state && C.state.isUndoRedoing)) call('pushUndo', { type: 'create', itemSnapshot: C.snapshotItem(item) });
    call('markDirty');
    call('updateContentBounds');
    return item;
  }

  function bubbleButtons(panel, message, row) {
    if (message.role !== 'assistant') return;
    const text = placeableText(message);
    if (!text) return;
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'llm-bubble-btn llm-write-page';
    b.textContent = 'Write onto page';
    b.addEventListener('click', () => writeOntoPage(text));
    row.appendChild(b);
  }

  // ---------------------------------------------------------------------------------------
  // Image mode

  function base64Head(dataUrl, n) {
    const m = /^data:[^,]*;base64,/i.exec(dataUrl);
    if (!m) return null;
    const chunk = dataUrl.slice(m[0].length, m[0].length + n).replace(/\s+/g, '');
    const bin = atob(chunk.slice(0, chunk.length - (chunk.length % 4)));
    return Uint8Array.from(bin, (ch) => ch.charCodeAt(0));
  }

  // What the picture limits say of a generated picture: {dataUrl, action, w, h, message}, or
  // {refused: message}.
  function checkPicture(dataUrl) {
    let head = null;
    try { head = base64Head(dataUrl, 4096); } catch (err) { head = null; }
    const sniffer = C.imageSniff;
    const sniffed = head && sniffer ? sniffer.sniff(head) : null;
    if (!sniffed || !IMAGE_TYPES.includes(sniffed.mime)) return { refused: 'The reply held no PNG, JPEG, GIF or WebP picture.' };
    const plan = sniffer.plan(sniffed, Math.floor((dataUrl.length * 3) / 4));
    if (plan.action === 'refuse') return { refused: plan.message };
    return { dataUrl: dataUrl.replace(/^data:[^;,]*/i, `data:${sniffed.mime}`), action: plan.action, w: plan.w, h: plan.h, message: plan.message };
  }

  // The picture loaded, or null when it does not load within the time limit.
  function loadImage(src) {
    return new Promise((resolve) => {
      const img = new Image();
      const timer = setTimeout(() => resolve(null), LOAD_MS);
      img.onload = () => { clearTimeout(timer); resolve(img); };
      img.onerror = () => { clearTimeout(timer); resolve(null); };
      img.src = src;
    });
  }

  function scaledCopy(img, w, h) {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    ctx.drawImage(img, 0, 0, w, h);
    return canvas.toDataURL('image/png');
  }

  // Places a checked picture at 80, 80 at its natural size: the size its header gives, else
  // the loaded picture's, else 512 by 512. A picture over the scaling limit is drawn smaller.
  async function placeImage(picture) {
    let url = picture.dataUrl;
    let w = picture.w > 0 ? picture.w : 0;
    let h = picture.h > 0 ? picture.h : 0;
    if (picture.action === 'scale' || !w || !h) {
      const img = await loadImage(url);
      const scaled = img && picture.action === 'scale' ? scaledCopy(img, picture.w, picture.h) : null;
      if (scaled) {
        url = scaled;
        if (typeof C.showToast === 'function') C.showToast(picture.message, { type: 'info' });
      } else if (img && img.naturalWidth > 0 && img.naturalHeight > 0 && picture.action !== 'scale') {
        w = img.naturalWidth;
        h = img.naturalHeight;
      } else if (!img) {
        w = UNKNOWN_SIZE;
        h = UNKNOWN_SIZE;
      }
      if (!w || !h) {
        w = UNKNOWN_SIZE;
        h = UNKNOWN_SIZE;
      }
    }
    const item = C.createPastedImage(url, w, h, PLACE_AT, PLACE_AT, w, h);
    call('markDirty');
    call('updateContentBounds');
    return item;
  }

  function selectedReferences() {
    const sel = C.state.selectedItems;
    const list = sel && typeof sel.forEach === 'function' ? Array.from(sel) : [];
    return list.filter((it) => it && it.type === 'image' && typeof it.dataUrl === 'string' && it.dataUrl.startsWith('data:'))
      .map((it) => it.dataUrl);
  }

  async function imageTurn(panel, text) {
    const ui = chat().ui;
    const keys = C.llmSecrets.cached();
    if (!keys.geminiKey) {
      ui.bubble(panel, 'assistant', NO_GEMINI_KEY, { error: true });
      return false;
    }
    const messages = ui.messagesOf(panel);
    messages.push({ role: 'user', content: text });
    ui.bubble(panel, 'user', text);
    const b = ui.bubble(panel, 'assistant', 'Generating image…');
    const body = b.querySelector('.llm-msg-text');
    panel.streaming = true;
    panel.ui.send.disabled = true;
    panel.el.classList.add('streaming');
    const imageModel = S().settings().imageModel;
    let message = null;
    try {
      const request = P().buildImageRequest({ imageModel }, keys, text, selectedReferences());
      if (!request) throw new Error('Request could not be built');
      const r = await C.api.cloudHttpRequest({
        url: request.url, method: 'POST', headers: request.headers, body: request.body, timeout: request.timeout || 180000,
      });
      let failure = null;
      if (!r || r.success === false) failure = `[Error: ${(r && r.error) || 'Network error'}]`;
      else if (r.status !== 200) failure = ui.errorFromBody(r.status, r.body);
      if (failure) {
        message = { role: 'assistant', content: chat().redactKeys(failure), error: true };
      } else {
        let data;
        try { data = JSON.parse(r.body); } catch (err) { data = undefined; }
        const got = data === undefined ? { text: '', imageDataUrl: null } : P().parseImageResponse(data);
        if (!got.imageDataUrl) {
          message = { role: 'assistant', content: got.text || '[No image in response]' };
        } else {
          const picture = checkPicture(got.imageDataUrl);
          let shown = got.text || 'Image placed on the page.';
          if (picture.refused) shown = `${got.text ? `${got.text}\n` : ''}[Image not placed: ${picture.refused}]`;
          else await placeImage(picture);
          const split = U().splitContext([{ role: 'user', content: text }], text);
          const record = ui.recordUsage(panel, split, U().parseUsage('gemini', data), shown,
            { provider: 'gemini', model: imageModel || P().DEFAULT_IMAGE_MODEL });
          message = { role: 'assistant', content: shown, usage: record };
        }
      }
    } catch (err) {
      message = { role: 'assistant', content: `[Error: ${err && err.message ? err.message : String(err)}]`, error: true };
    }
    const error = Boolean(message.error);
    delete message.error;
    messages.push(message);
    body.textContent = message.content;
    if (error) b.classList.add('llm-error');
    else ui.addFooter(panel, b, message);
    ui.finishBusy(panel);
    await S().savePageChat();
    panel.ui.messages.scrollTop = panel.ui.messages.scrollHeight;
    panel.ui.input.focus();
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // Registration

  const hooks = chat();
  hooks.pageData.push(pageData);
  hooks.systemPromptParts.push((panel, turn) => (turn && turn.canvas && turn.pageInHistory ? ACTION_INSTRUCTIONS : ''));
  hooks.replyFinishers.push(finishReply);
  hooks.bubbleButtons.push(bubbleButtons);
  hooks.imageTurn.push(imageTurn);

  C.llmCanvas = {
    gatheredText, pageSummary, parseActions, applyActions, writeOntoPage, placeableText, checkPicture, textToHtml,
    ACTION_INSTRUCTIONS, NO_GEMINI_KEY,
  };
})(window.Vantrel);
