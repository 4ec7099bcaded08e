/*
 * The Duet card: the one visible piece of Duet, a floating tool surface over the canvas
 * (#duet-card) built on first open and never destroyed. Disconnected it offers the user's
 * display name, their invite ("Show my invite" is the only control that binds the endpoint)
 * and a field for someone else's invite; connected it shows the peer, Share selection, Clear
 * mine, Leave, the shared tiles (dragged or double-clicked onto the page) and the camera strip.
 * Registers C.openDuetCard, C.hideDuetCard, C.toggleDuetCard and C.isDuetCardVisible.
 *
 * The body is rebuilt only when the render signature changes, and the texts of the three
 * fields are held outside the elements and written back on each rebuild, so a refresh never
 * wipes a shown invite or a half-typed join text. The camera strip is a sibling of the body,
 * so a rebuild never drops its video elements. Peer texts go into the page as text only.
 *
 * Needs C.duet (duet.js); uses at the moment of use C.duetRtc, C.dom.container,
 * C.getMinFloatingTop, C.toContentCoords, C.showToast, C.state.selectedItems,
 * C.windowTabs.attach, C.appSettings and the bridge (duetSetDisplayName, copyToClipboard).
 */
(function (global) {
  'use strict';

  const C = global.Vantrel;
  const doc = global.document;
  const SEP = '\u0001';
  const FLASH_MS = 1600;
  const DRAG_TYPE = 'text/x-vantrel-duet-item';
  const NOT_AN_INVITE = /does not look like a Duet invite|Invite is not readable/i;
  const FRIENDLY_INVITE_ERROR = 'That is not a Duet invite. An invite is one long line of 250+ '
    + 'characters starting with "p" - the short endpoint id from the log is not it.';

  // ---------------------------------------------------------------------------------------
  // Pure rules

  const tileTitle = (entry) => {
    const title = entry.payload && entry.payload.title;
    return typeof title === 'string' && title !== '' ? title : entry.itemId;
  };

  // What the body shows, as one text: a render with the same signature changes nothing.
  function renderSignature(status, entries) {
    const parts = [status.connected ? 'c' : 'd', status.reconnecting ? 'r' : '',
      status.remoteName, status.remoteId, status.lastError];
    if (status.connected) {
      entries.forEach((e) => parts.push([e.key, e.dataUrl ? '1' : '0', tileTitle(e)].join('|')));
    }
    return parts.join(SEP);
  }

  const friendlyError = (message) => (NOT_AN_INVITE.test(message) ? FRIENDLY_INVITE_ERROR : message);

  function peerLine(status) {
    if (status.reconnecting) return 'Reconnecting…';
    return `Connected to ${status.remoteName || status.remoteId || 'peer'}`;
  }

  // The card's top-left corner clamped into the host, under the least floating top.
  function clampPosition(x, y, size, host, minTop) {
    const left = Math.max(0, Math.min(x, host.w - size.w));
    const top = Math.max(minTop, Math.min(y, host.h - size.h));
    return { x: left, y: top };
  }

  // ---------------------------------------------------------------------------------------
  // State for the life of the page

  const held = { invite: '', join: '', name: '' };
  const ui = {};
  let built = false;
  let visible = false;
  let lastSignature = null;
  let rtcHooked = null;

  function el(tag, props, children) {
    const node = doc.createElement(tag);
    Object.entries(props || {}).forEach(([k, v]) => {
      if (k === 'dataset') Object.assign(node.dataset, v);
      else node[k] = v;
    });
    (children || []).forEach((c) => node.appendChild(typeof c === 'string' ? doc.createTextNode(c) : c));
    return node;
  }

  // Buttons and fields keep their own pointer and key events from the canvas.
  function isolate(node) {
    ['pointerdown', 'mousedown', 'keydown'].forEach((type) => {
      node.addEventListener(type, (e) => {
        if (type === 'keydown' && e.key === 'Escape') return;
        e.stopPropagation();
      });
    });
    return node;
  }

  function button(label, onClick, primary) {
    const className = primary ? 'duet-btn duet-primary' : 'duet-btn';
    const b = isolate(el('button', { type: 'button', className, textContent: label }));
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      onClick(b);
    });
    return b;
  }

  const section = (label) => el('div', { className: 'duet-section', textContent: label });
  const note = (textContent) => el('div', { className: 'duet-note', textContent });

  function toast(message, type) {
    if (typeof C.showToast === 'function') C.showToast(message, { type });
  }

  function hostElement() {
    return (C.dom && C.dom.container) || null;
  }

  function hostSize() {
    const host = hostElement();
    if (host) return { w: host.clientWidth || 0, h: host.clientHeight || 0 };
    return { w: global.innerWidth || 0, h: global.innerHeight || 0 };
  }

  function minTop() {
    const n = typeof C.getMinFloatingTop === 'function' ? Number(C.getMinFloatingTop()) : 0;
    return Number.isFinite(n) ? n : 0;
  }

  function moveTo(x, y) {
    const size = { w: ui.card.offsetWidth || 288, h: ui.card.offsetHeight || 0 };
    const p = clampPosition(x, y, size, hostSize(), minTop());
    ui.card.style.left = `${Math.round(p.x)}px`;
    ui.card.style.top = `${Math.round(p.y)}px`;
  }

  function centre() {
    const host = hostSize();
    const w = ui.card.offsetWidth || 288;
    const h = ui.card.offsetHeight || 0;
    moveTo((host.w - w) / 2, (host.h - h) / 2);
  }

  // ---------------------------------------------------------------------------------------
  // Flash line and clipboard

  function flash(line, message) {
    if (!line) return;
    line.textContent = message;
    global.setTimeout(() => {
      if (line.textContent === message) line.textContent = '';
    }, FLASH_MS);
  }

  // The host clipboard first, then the engine's asynchronous clipboard, then the copy command.
  async function copyText(value, field) {
    const api = C.api;
    if (api && typeof api.copyToClipboard === 'function') {
      await api.copyToClipboard(value);
      return;
    }
    const clip = global.navigator && global.navigator.clipboard;
    if (clip && typeof clip.writeText === 'function') {
      await clip.writeText(value);
      return;
    }
    field.select();
    if (!doc.execCommand('copy')) throw new Error('the copy command was refused');
  }

  // ---------------------------------------------------------------------------------------
  // Disconnected view

  function pushName(name) {
    held.name = name;
    try {
      if (C.appSettings) C.appSettings.set('behavior.duetDisplayName', name);
    } catch (err) {
      console.warn('[duet] display name not stored:', err);
    }
    const api = C.api;
    if (api && typeof api.duetSetDisplayName === 'function') {
      // The host keeps its own form of the name; a refusal changes nothing here.
      try {
        Promise.resolve(api.duetSetDisplayName(name)).then(null, () => {});
      } catch (err) { /* ignored */ }
    }
  }

  function disconnectedView(body) {
    body.appendChild(note('Not connected. Share your invite, or paste one you were sent.'));

    body.appendChild(section('Your name'));
    const name = isolate(el('input', {
      type: 'text', className: 'duet-invite duet-name', maxLength: 40, placeholder: 'Vantrel', value: held.name,
    }));
    name.addEventListener('input', () => pushName(name.value));
    body.appendChild(name);

    body.appendChild(section('Your invite'));
    const invite = isolate(el('textarea', {
      className: 'duet-invite', readOnly: true, rows: 3, placeholder: 'Not generated yet.', value: held.invite,
    }));
    ui.invite = invite;
    const copied = el('div', { className: 'duet-note duet-copied' });
    ui.copied = copied;
    const show = button('Show my invite', async (b) => {
      b.disabled = true;
      b.textContent = 'Working…';
      try {
        const text = await C.duet.getInvite();
        // Held first: the status refresh getInvite starts must not redraw the field empty.
        held.invite = typeof text === 'string' ? text : '';
        b.disabled = false;
        b.textContent = 'Show my invite';
        const field = ui.invite;
        field.value = held.invite;
        field.focus();
        field.select();
        flash(ui.copied, 'Send this whole line to your peer.');
      } catch (err) {
        b.disabled = false;
        b.textContent = 'Show my invite';
      }
    });
    const copy = button('Copy', async () => {
      const field = ui.invite;
      if (!field.value) return;
      field.select();
      try {
        await copyText(field.value, field);
        flash(ui.copied, 'Copied.');
      } catch (err) {
        console.warn('[duet] copy failed:', err);
      }
    });
    body.appendChild(invite);
    body.appendChild(el('div', { className: 'duet-row' }, [show, copy]));
    body.appendChild(copied);

    body.appendChild(section('Join a Duet'));
    const join = isolate(el('textarea', {
      className: 'duet-invite', rows: 3, placeholder: 'Paste an invite here…', value: held.join,
    }));
    join.addEventListener('input', () => { held.join = join.value; });
    ui.join = join;
    body.appendChild(join);
    const go = button('Join', async (b) => {
      const field = ui.join;
      const text = field.value.trim();
      if (!text) return;
      held.join = field.value;
      b.disabled = true;
      b.textContent = 'Connecting…';
      try {
        await C.duet.connect(text);
        held.join = '';
        if (ui.join) ui.join.value = '';
      } catch (err) {
        b.disabled = false;
        b.textContent = 'Join';
      }
    }, true);
    body.appendChild(el('div', { className: 'duet-row' }, [go]));
  }

  // ---------------------------------------------------------------------------------------
  // Connected view and tiles

  function shareSelection() {
    const selected = C.state && C.state.selectedItems ? [...C.state.selectedItems] : [];
    if (!selected.length) {
      toast('Select something to share first.', 'info');
      return;
    }
    selected.forEach((it) => { C.duet.share(it); });
  }

  function placeAtCentre(key) {
    const host = hostElement();
    if (!host || typeof C.toContentCoords !== 'function') return;
    const r = host.getBoundingClientRect();
    const p = C.toContentCoords(r.left + r.width / 2, r.top + r.height / 2);
    C.duet.placeSharedItem(key, p.x, p.y);
  }

  function tile(entry) {
    const ready = Boolean(entry.dataUrl);
    const node = el('div', { className: ready ? 'duet-tile' : 'duet-tile duet-tile-pending' });
    node.draggable = ready;
    const thumb = el('div', { className: 'duet-thumb' });
    if (ready) {
      const img = el('img', { alt: '', draggable: false });
      img.src = entry.dataUrl;
      thumb.appendChild(img);
    } else {
      thumb.textContent = '…';
    }
    const title = tileTitle(entry);
    const words = el('div', { className: 'duet-tile-text' }, [
      el('div', { className: 'duet-tile-title', textContent: title, title }),
      el('div', { className: 'duet-tile-badge', textContent: entry.mine ? 'You' : 'Peer' }),
    ]);
    node.append(thumb, words);
    if (entry.mine) {
      const remove = button('×', () => { C.duet.unshare(entry.itemId); });
      remove.className = 'duet-tile-remove';
      remove.title = 'Stop sharing';
      node.appendChild(remove);
    }
    node.addEventListener('dragstart', (e) => {
      if (!entry.dataUrl || !e.dataTransfer) {
        e.preventDefault();
        return;
      }
      try {
        e.dataTransfer.setData(DRAG_TYPE, entry.key);
        e.dataTransfer.setData('text/plain', entry.key);
        e.dataTransfer.effectAllowed = 'copy';
      } catch (err) {
        console.warn('[duet] dragstart setData failed:', err);
      }
    });
    node.addEventListener('dblclick', (e) => {
      e.stopPropagation();
      placeAtCentre(entry.key);
    });
    return node;
  }

  function connectedView(body, status) {
    body.appendChild(el('div', { className: 'duet-peer', textContent: peerLine(status), title: status.remoteId }));
    body.appendChild(el('div', { className: 'duet-row' }, [
      button('Share selection', shareSelection, true),
      button('Clear mine', () => { C.duet.clear(); }),
      button('Leave', () => { C.duet.disconnect(); }),
    ]));
    body.appendChild(section('Shared'));
    const entries = C.duet.list();
    if (!entries.length) {
      body.appendChild(note('Nothing shared yet. Select an item and press Share selection, '
        + 'or right-click it and choose Share to Duet.'));
      return;
    }
    body.appendChild(el('div', { className: 'duet-tiles' }, entries.map(tile)));
  }

  // ---------------------------------------------------------------------------------------
  // Camera strip

  function rtc() {
    const r = C.duetRtc;
    return r && typeof r.status === 'function' ? r : null;
  }

  function buildCameraStrip() {
    const video = (muted) => {
      const v = el('video', { autoplay: true, playsInline: true, muted });
      v.setAttribute('playsinline', '');
      if (muted) v.setAttribute('muted', '');
      return v;
    };
    ui.localVideo = video(true);
    ui.remoteVideo = video(false);
    const videoTile = (v, label) => el('div', { className: 'duet-rtc-tile' },
      [v, el('div', { className: 'duet-rtc-label', textContent: label })]);
    ui.camBtn = button('Camera', async (b) => {
      const link = rtc();
      if (!link) return;
      if (link.status().local) {
        link.stopLocal();
        return;
      }
      b.disabled = true;
      try {
        await link.startLocal();
      } catch (err) {
        // The link shows its own media error.
      } finally {
        b.disabled = false;
        refreshCamera();
      }
    });
    ui.muteBtn = button('Mute', () => {
      const link = rtc();
      if (link) link.setMuted(!link.status().muted);
    });
    ui.rtcRow = el('div', { className: 'duet-row duet-rtc-row' }, [ui.camBtn, ui.muteBtn]);
    ui.rtcStatus = el('div', { className: 'duet-rtc-status', textContent: 'Video unavailable' });
    ui.rtc = el('div', { className: 'duet-rtc' }, [
      el('div', { className: 'duet-rtc-tiles' }, [videoTile(ui.localVideo, 'You'), videoTile(ui.remoteVideo, 'Peer')]),
      ui.rtcRow,
      ui.rtcStatus,
    ]);
    ui.rtc.style.display = 'none';
    return ui.rtc;
  }

  // The camera link may come after the card: it is looked up, attached and heard once it is there.
  function hookCamera() {
    const link = rtc();
    if (!link || rtcHooked === link) return;
    rtcHooked = link;
    if (typeof link.attach === 'function') link.attach({ localVideo: ui.localVideo, remoteVideo: ui.remoteVideo });
    if (typeof link.onChange === 'function') link.onChange(refreshCamera);
  }

  function refreshCamera() {
    if (!built) return;
    hookCamera();
    const link = rtc();
    ui.rtcRow.hidden = !link;
    ui.rtcRow.style.display = link ? '' : 'none';
    const s = link ? link.status() || {} : {};
    ui.camBtn.textContent = s.local ? 'Stop camera' : 'Camera';
    ui.muteBtn.textContent = s.muted ? 'Unmute' : 'Mute';
    ui.muteBtn.disabled = !s.local;
    ui.rtcStatus.hidden = !s.mediaError;
  }

  // ---------------------------------------------------------------------------------------
  // Rendering

  function render(force) {
    if (!built) return;
    const status = C.duet.status();
    const signature = renderSignature(status, status.connected ? C.duet.list() : []);
    if (!force && signature === lastSignature) return;
    lastSignature = signature;
    const body = ui.body;
    while (body.firstChild) body.removeChild(body.firstChild);
    ui.invite = null;
    ui.join = null;
    ui.copied = null;
    if (status.connected) connectedView(body, status);
    else disconnectedView(body);
    if (status.lastError) {
      body.appendChild(el('div', { className: 'duet-error', textContent: friendlyError(status.lastError) }));
    }
    ui.rtc.style.display = status.connected ? 'flex' : 'none';
    refreshCamera();
  }

  // ---------------------------------------------------------------------------------------
  // Building, moving, input

  function wireDrag(bar, close) {
    let drag = null;
    bar.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || close.contains(e.target)) return;
      e.preventDefault();
      const r = ui.card.getBoundingClientRect();
      drag = { id: e.pointerId, dx: e.clientX - r.left, dy: e.clientY - r.top };
      if (typeof bar.setPointerCapture === 'function') {
        try { bar.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer */ }
      }
    });
    bar.addEventListener('pointermove', (e) => {
      if (!drag || e.pointerId !== drag.id) return;
      const host = hostElement();
      const origin = host ? host.getBoundingClientRect() : { left: 0, top: 0 };
      moveTo(e.clientX - drag.dx - origin.left, e.clientY - drag.dy - origin.top);
    });
    const end = (e) => {
      if (drag && e.pointerId === drag.id) drag = null;
    };
    bar.addEventListener('pointerup', end);
    bar.addEventListener('pointercancel', end);
  }

  function build() {
    const card = el('div', { id: 'duet-card' });
    card.hidden = true;
    const close = el('button', { type: 'button', className: 'ts-close', title: 'Close' });
    close.setAttribute('aria-label', 'Close');
    const bar = el('div', { className: 'ts-titlebar duet-titlebar' }, [
      el('span', { className: 'ts-title', textContent: 'Duet' }), close,
    ]);
    card.appendChild(bar);
    if (C.windowTabs && typeof C.windowTabs.attach === 'function') C.windowTabs.attach(card, bar, 'duet-card');
    ui.card = card;
    ui.body = el('div', { className: 'duet-body' });
    card.appendChild(ui.body);
    // Beside the body, never in it: a rebuilt body must not take the videos with it.
    card.appendChild(buildCameraStrip());
    (hostElement() || doc.body).appendChild(card);

    close.addEventListener('click', (e) => {
      e.stopPropagation();
      hideDuetCard();
    });
    wireDrag(bar, close);
    // The canvas stays idle under the card.
    ['pointerdown', 'mousedown', 'click', 'dblclick', 'contextmenu'].forEach((type) => {
      card.addEventListener(type, (e) => e.stopPropagation());
    });
    card.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Escape') {
        e.preventDefault();
        hideDuetCard();
      }
    });

    built = true;
    C.duet.onChange(() => render(false));
    render(true);
  }

  function loadName() {
    let name = '';
    try {
      const v = C.appSettings ? C.appSettings.get('behavior.duetDisplayName', '') : '';
      name = typeof v === 'string' ? v : '';
    } catch (err) {
      name = '';
    }
    pushName(name);
  }

  function openDuetCard() {
    if (!C.duet) return;
    if (!built) build();
    loadName();
    // Reads the status only: opening the card never binds the endpoint.
    C.duet.refreshStatus();
    render(true);
    ui.card.hidden = false;
    visible = true;
    centre();
  }

  function hideDuetCard() {
    if (!built) return;
    ui.card.hidden = true;
    visible = false;
  }

  function toggleDuetCard() {
    if (visible) hideDuetCard();
    else openDuetCard();
  }

  C.openDuetCard = openDuetCard;
  C.hideDuetCard = hideDuetCard;
  C.toggleDuetCard = toggleDuetCard;
  C.isDuetCardVisible = () => visible;
  C.duetCard = { pure: { renderSignature, friendlyError, peerLine, clampPosition, tileTitle } };
})(window);
