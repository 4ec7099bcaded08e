/*
 * Sharing the writer desk with a phone or tablet: C.writerRemote starts and stops the share
 * through the host, shows the share card (QR code, PIN, addresses), builds the desk snapshots
 * the touch-writer page renders, pushes them at most every 250 ms while the page changes, and
 * hands the page's actions to the writer desk once one registers with setDesk. Without a desk
 * the phone still follows the page's text boxes.
 *
 * The QR code arrives from the host as SVG text and is shown as a picture (data URL), never
 * inserted as markup. Actions from the network reach the desk only as objects with a known
 * type. Loadable under node for the pure functions (module.exports).
 */
(function (global) {
  'use strict';

  const SCENE_TEXT_CAP = 12000;
  const BUBBLE_TEXT_CAP = 4000;
  const BUBBLE_KEEP = 30;
  const SCENE_KEEP = 400;
  const PUSH_DELAY_MS = 250;
  const ACTION_TYPES = new Set(['select', 'addScene', 'edit', 'lore', 'prompt',
    'continue', 'alts', 'critique', 'beats', 'append', 'send',
    'implement', 'coderAlts', 'review', 'apply', 'applyWorkspace', 'sendCode']);
  const NO_WIFI = 'No Wi-Fi address yet. Put this PC on the same home network as the iPad, then Stop and Share again.';
  const HINT = 'Same home Wi-Fi. Leave Vantrel and LM Studio running. Windows may ask to allow Vantrel on private networks — Allow. Guest Wi-Fi with AP isolation will fail.';

  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const text = (v) => (typeof v === 'string' ? v : '');
  const wholeAtLeastZero = (v) => (finite(v) && v > 0 ? Math.floor(v) : 0);

  // ---------------------------------------------------------------------------------------
  // Pure parts

  function pageTitleFromState(state) {
    const s = state && typeof state === 'object' ? state : {};
    const name = s.pageSettings && typeof s.pageSettings.name === 'string' ? s.pageSettings.name.trim() : '';
    if (name) return name;
    const n = finite(s.currentPageNumber) ? s.currentPageNumber : 1;
    return `Page ${n}`;
  }

  function groupPin(pin) {
    const clean = String(pin === undefined || pin === null ? '' : pin).toUpperCase().replace(/[^0-9A-Z]/g, '');
    return clean.length === 8 ? `${clean.slice(0, 4)} ${clean.slice(4)}` : clean;
  }

  function urlsAreLan(urls) {
    return !(Array.isArray(urls) ? urls : []).some((u) => /127\.0\.0\.1|localhost/.test(String(u)));
  }

  function helloSnapshot(state) {
    return { type: 'hello', sharing: true, pageTitle: pageTitleFromState(state) };
  }

  function renderedText(el) {
    if (!el) return null;
    return typeof el.innerText === 'string' ? el.innerText : el.textContent || '';
  }

  function plainTextOf(item) {
    if (item.type === 'text') {
      const shown = renderedText(item.textEl);
      if (shown !== null) return shown;
    } else if (item.type === 'snippet' && item.el && typeof item.el.querySelector === 'function') {
      const shown = renderedText(item.el.querySelector('.snippet-text') || item.el.querySelector('.text-snippet-content'));
      if (shown !== null) return shown;
    }
    return text(item.text);
  }

  function loreFieldsOf(item) {
    const order = Number(item.loreOrder);
    const probability = Number(item.loreProbability);
    let recursion = 'off';
    if (item.lorePreventRecursion) recursion = 'prevent';
    else if (item.loreExcludeRecursion) recursion = 'exclude';
    else if (item.loreDelayRecursion) recursion = 'delay';
    return {
      keys: text(item.loreKeys),
      order: finite(item.loreOrder) ? order : 100,
      regex: Boolean(item.loreRegex),
      always: Boolean(item.loreAlways),
      secondary: text(item.loreKeysSecondary),
      recursion,
      probability: finite(item.loreProbability) ? Math.min(100, Math.max(0, probability)) : 100,
      sticky: wholeAtLeastZero(item.loreSticky),
      cooldown: wholeAtLeastZero(item.loreCooldown),
      position: item.lorePosition === 'after' ? 'after' : 'before',
    };
  }

  function sceneOf(item, selection) {
    const plain = plainTextOf(item);
    return {
      id: item.id === undefined || item.id === null ? '' : String(item.id),
      title: text(item.title).trim(),
      text: plain.slice(0, SCENE_TEXT_CAP),
      clipped: plain.length > SCENE_TEXT_CAP,
      lore: Boolean(item.lore),
      loreFields: loreFieldsOf(item),
      selected: Boolean((selection && typeof selection.has === 'function' && selection.has(item)) || item.selected),
    };
  }

  function panelOf(raw) {
    const p = raw && typeof raw === 'object' ? raw : {};
    const messages = (Array.isArray(p.messages) ? p.messages : [])
      .filter((m) => m && typeof m === 'object' && m.role !== 'system')
      .map((m) => ({
        role: m.role === 'user' ? 'user' : 'assistant',
        text: (typeof m.text === 'string' ? m.text : typeof m.content === 'string' ? m.content : '').slice(0, BUBBLE_TEXT_CAP),
        handoff: m.handoff === true,
      }));
    return {
      open: Boolean(p.open),
      write: Boolean(p.write),
      writer: Boolean(p.writer),
      coder: Boolean(p.coder),
      hasCode: Boolean(p.hasCode),
      streaming: Boolean(p.streaming),
      messages: messages.slice(-BUBBLE_KEEP),
    };
  }

  function beatsOf(raw) {
    const b = raw && typeof raw === 'object' ? raw : {};
    return {
      running: Boolean(b.running),
      slot: b.slot === 'a' || b.slot === 'b' ? b.slot : null,
      index: finite(b.index) && b.index >= 0 ? Math.floor(b.index) : 0,
      total: finite(b.total) && b.total >= 0 ? Math.floor(b.total) : 0,
    };
  }

  function buildDeskSnapshot(state, panels) {
    const s = state && typeof state === 'object' ? state : {};
    const items = Array.isArray(s.selectableItems) ? s.selectableItems : [];
    const pos = (v) => (finite(v) ? v : 0);
    const boxes = items
      .map((item, index) => ({ item, index }))
      .filter(({ item }) => item && (item.type === 'text' || item.type === 'snippet'))
      .sort((a, b) => pos(a.item.y) - pos(b.item.y) || pos(a.item.x) - pos(b.item.x) || a.index - b.index);
    const p = panels && typeof panels === 'object' ? panels : {};
    const snapshot = {
      type: 'state',
      sharing: true,
      pageTitle: pageTitleFromState(s),
      scenes: boxes.slice(0, SCENE_KEEP).map(({ item }) => sceneOf(item, s.selectedItems)),
      panels: { a: panelOf(p.a), b: panelOf(p.b) },
      beats: beatsOf(p.beats),
    };
    if (boxes.length > SCENE_KEEP) snapshot.scenesClipped = true;
    return snapshot;
  }

  const pure = {
    SCENE_TEXT_CAP, BUBBLE_TEXT_CAP, BUBBLE_KEEP, SCENE_KEEP,
    pageTitleFromState, groupPin, urlsAreLan, helloSnapshot, buildDeskSnapshot,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = pure;
  const C = global.Vantrel;
  if (!C || !global.document) return;

  // ---------------------------------------------------------------------------------------
  // The share in the main window

  const doc = global.document;
  let sharing = false;
  let lastStatus = null;
  let card = null;
  const chips = [];
  let listening = false;
  let desk = null;
  let pushTimer = 0;

  const bridge = () => C.api || global.electronAPI || null;
  const has = (name) => {
    const api = bridge();
    return Boolean(api && typeof api[name] === 'function');
  };
  const toast = (message, type) => {
    if (typeof C.showToast === 'function') C.showToast(message, type ? { type } : undefined);
  };
  const errorText = (err) => (err && err.message ? err.message : String(err));

  function currentSnapshot() {
    let panels = null;
    if (desk && typeof desk.getSnapshot === 'function') {
      try { panels = desk.getSnapshot(); } catch (err) { panels = null; }
    }
    return buildDeskSnapshot(C.state, panels);
  }

  function pushNow() {
    if (pushTimer) global.clearTimeout(pushTimer);
    pushTimer = 0;
    if (!sharing || !has('writerRemotePush')) return;
    Promise.resolve(bridge().writerRemotePush(currentSnapshot())).catch(() => {});
  }

  function requestPush() {
    if (!sharing || pushTimer) return;
    pushTimer = global.setTimeout(() => {
      pushTimer = 0;
      pushNow();
    }, PUSH_DELAY_MS);
  }

  function onAction(payload) {
    if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return;
    if (payload.type === 'ping' || payload.type === 'hello') {
      pushNow();
      return;
    }
    if (!ACTION_TYPES.has(payload.type) || !desk || typeof desk.handleAction !== 'function') return;
    try { desk.handleAction(payload); } catch (err) { console.warn('Writer share: action failed', err && err.message); }
  }

  function installListeners() {
    if (listening) return;
    listening = true;
    const api = bridge();
    if (api && typeof api.onWriterRemoteEvent === 'function') api.onWriterRemoteEvent('action', onAction);
    C.wrap('deselectAll', (previous) => function deselectAllThenPush(...args) {
      const out = previous.apply(this, args);
      requestPush();
      return out;
    });
    doc.addEventListener('pointerup', requestPush, true);
    doc.addEventListener('input', requestPush, true);
    doc.addEventListener('vantrel:pageloaded', () => { if (sharing) pushNow(); });
  }

  function markChips() {
    chips.forEach((chip) => chip.classList.toggle('active', sharing));
  }

  // ---------------------------------------------------------------------------------------
  // The card

  function el(tag, className, content) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  function occlude() {
    const pe = C.powerEmbed;
    if (!pe || typeof pe.setOccluder !== 'function' || !card) return;
    if (card.hidden) {
      pe.setOccluder('writer-remote-card', null);
      return;
    }
    const r = card.getBoundingClientRect();
    pe.setOccluder('writer-remote-card', { x: r.left, y: r.top, w: r.width, h: r.height });
  }

  function buildCard() {
    if (card) return card;
    card = el('div', 'writer-remote-card');
    card.id = 'writer-remote-card';
    card.hidden = true;
    card.setAttribute('role', 'dialog');
    card.setAttribute('aria-label', 'Share Writer');
    const head = el('div', 'wrc-head');
    head.appendChild(el('span', 'wrc-title', 'Share Writer'));
    const close = el('button', 'wrc-close', '×');
    close.type = 'button';
    close.setAttribute('aria-label', 'Hide');
    close.addEventListener('click', hideCard);
    head.appendChild(close);
    const qr = el('div', 'wrc-qr');
    const pinRow = el('div', 'wrc-pin-row');
    pinRow.appendChild(el('span', 'wrc-pin-label', 'PIN'));
    pinRow.appendChild(el('span', 'wrc-pin'));
    const url = el('div', 'wrc-url');
    const more = el('div', 'wrc-more');
    const warn = el('div', 'wrc-warn', NO_WIFI);
    const hint = el('div', 'wrc-hint', HINT);
    const buttons = el('div', 'wrc-buttons');
    const copy = el('button', 'wrc-copy', 'Copy URL');
    copy.type = 'button';
    copy.addEventListener('click', copyUrl);
    const stopBtn = el('button', 'wrc-stop', 'Stop');
    stopBtn.type = 'button';
    stopBtn.addEventListener('click', () => { stop(); });
    buttons.append(copy, stopBtn);
    card.append(head, qr, pinRow, url, more, warn, hint, buttons);
    // Presses on the card stay on the card.
    ['pointerdown', 'mousedown'].forEach((type) => card.addEventListener(type, (e) => e.stopPropagation()));
    doc.body.appendChild(card);
    return card;
  }

  function firstUrl(status) {
    if (!status) return '';
    if (typeof status.url === 'string' && status.url) return status.url;
    return Array.isArray(status.urls) && typeof status.urls[0] === 'string' ? status.urls[0] : '';
  }

  function fillCard(status) {
    buildCard();
    const qr = card.querySelector('.wrc-qr');
    qr.textContent = '';
    const svg = status && typeof status.qrSvg === 'string' ? status.qrSvg : '';
    if (svg) {
      const img = el('img', 'wrc-qr-img');
      img.alt = 'QR code of the share address';
      img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
      qr.appendChild(img);
    }
    card.querySelector('.wrc-pin').textContent = groupPin(status && status.pin);
    const first = firstUrl(status);
    const url = card.querySelector('.wrc-url');
    url.textContent = first;
    url.title = first;
    const urls = status && Array.isArray(status.urls) ? status.urls.filter((u) => typeof u === 'string') : [];
    const more = card.querySelector('.wrc-more');
    more.textContent = '';
    urls.filter((u) => u !== first).forEach((u) => more.appendChild(el('div', 'wrc-url-more', u)));
    card.querySelector('.wrc-warn').hidden = urls.length > 0;
  }

  function showCard() {
    buildCard();
    card.hidden = false;
    occlude();
  }

  function hideCard() {
    if (!card) return;
    card.hidden = true;
    occlude();
  }

  async function copyUrl() {
    const url = firstUrl(lastStatus);
    if (!url) {
      toast('No URL yet', 'warn');
      return;
    }
    let copied = false;
    const clip = global.navigator && global.navigator.clipboard;
    if (clip && typeof clip.writeText === 'function') {
      try {
        await clip.writeText(url);
        copied = true;
      } catch (err) { copied = false; }
    }
    if (!copied) {
      const area = el('textarea');
      area.value = url;
      area.readOnly = true;
      area.style.position = 'fixed';
      area.style.opacity = '0';
      doc.body.appendChild(area);
      area.select();
      try { copied = Boolean(doc.execCommand && doc.execCommand('copy')); } catch (err) { copied = false; }
      area.remove();
    }
    if (copied) toast('URL copied');
    else toast('Could not copy URL', 'error');
  }

  // ---------------------------------------------------------------------------------------
  // Start and stop

  function applyStatus(status) {
    if (status && typeof status === 'object') lastStatus = status;
    sharing = Boolean(lastStatus && lastStatus.sharing);
    markChips();
    if (sharing) {
      fillCard(lastStatus);
      showCard();
      pushNow();
    } else {
      hideCard();
    }
  }

  async function start() {
    installListeners();
    if (!has('writerRemoteStart')) {
      toast('Share needs the Vantrel app (not a browser tab)', 'error');
      return;
    }
    try {
      applyStatus(await bridge().writerRemoteStart());
      toast('Sharing on this Wi-Fi. Scan the QR from the iPad.');
    } catch (err) {
      toast(`Share failed: ${errorText(err)}`, 'error');
    }
  }

  function stoppedHere() {
    sharing = false;
    markChips();
    hideCard();
  }

  async function stop() {
    if (pushTimer) global.clearTimeout(pushTimer);
    pushTimer = 0;
    if (!has('writerRemoteStop')) {
      stoppedHere();
      return;
    }
    try {
      await bridge().writerRemoteStop();
      lastStatus = { sharing: false };
      stoppedHere();
      toast('Sharing stopped');
    } catch (err) {
      toast(`Stop failed: ${errorText(err)}`, 'error');
    }
  }

  function toggle() {
    if (!sharing) return start();
    if (card && !card.hidden) hideCard();
    else showCard();
    return Promise.resolve();
  }

  function bindChip(chip) {
    if (!chip || !chip.classList || chips.includes(chip)) return;
    chips.push(chip);
    chip.classList.toggle('active', sharing);
  }

  function setDesk(hooks) {
    if (hooks && typeof hooks === 'object') desk = hooks;
  }

  C.writerRemote = Object.assign({}, pure, {
    toggle,
    start,
    stop,
    bindChip,
    isSharing: () => sharing,
    setDesk,
    requestPush,
  });
})(typeof window !== 'undefined' ? window : globalThis);
