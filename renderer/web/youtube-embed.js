/*
 * The YouTube box: item type `youtube`, made by C.createYouTubeEmbed. One video by its id in
 * the privacy-enhanced player, shown in an embedded child view of kind "browser" (the host
 * gives the player the Referer it wants). Nothing around it but a grip to drag it by: the
 * player takes every pointer event inside its area. Links in the player that ask for a new
 * window go to the system browser (the box registers no popup callback). Registers
 * C.youtubeEmbed {buildEmbedUrl, checkVideoId, cleanExtraParams, watchUrl}.
 *
 * Video ids come from page files, peers and pastes: only ids of letters, digits, "_" and "-"
 * (at most 64) are accepted, so no id can reach another path of the player's host, and the
 * extra parameters are kept as query text only (every character outside the query set is
 * percent-encoded, "#" and blanks included).
 *
 * Needs power-embed.js (C.powerEmbed); uses C.registerDuzurIzu, C.pushUndo, C.snapshotItem,
 * C.markDirty and C.showToast, each looked up at use.
 */
(function (C, global) {
  'use strict';

  const TYPE = 'youtube';
  const DEFAULT_W = 720;
  const DEFAULT_H = 420;
  const MIN_SIZE = { w: 240, h: 160 };
  const EMBED_BASE = 'https://www.youtube-nocookie.com/embed/';
  const WATCH_BASE = 'https://www.youtube.com/watch?v=';
  const VIDEO_ID = /^[A-Za-z0-9_-]{1,64}$/;
  const MISSING_ID = 'YouTube embed missing video id';
  const DEVTOOLS = 'Embed DevTools needs a dev build and an open embed';

  const doc = global.document;
  const textOf = (v) => (v === undefined || v === null ? '' : String(v));
  const fn = (name) => (typeof C[name] === 'function' ? C[name] : null);

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function checkVideoId(id) {
    const s = textOf(id);
    return VIDEO_ID.test(s) ? s : '';
  }

  // Query text kept as it is where it is plain query text; everything else percent-encoded.
  const QUERY_CHAR = /[A-Za-z0-9\-._~!$&'()*+,;=:@/?]/;
  function cleanExtraParams(text) {
    const s = textOf(text).replace(/^[?&]+/, '');
    let out = '';
    for (let i = 0; i < s.length; i += 1) {
      const ch = s[i];
      if (QUERY_CHAR.test(ch)) out += ch;
      else if (ch === '%' && /^[0-9A-Fa-f]{2}$/.test(s.slice(i + 1, i + 3))) out += ch;
      else {
        const code = s.codePointAt(i);
        const whole = String.fromCodePoint(code);
        try {
          out += encodeURIComponent(whole);
        } catch (err) {
          out += '%EF%BF%BD'; // a lone surrogate
        }
        i += whole.length - 1;
      }
    }
    return out;
  }

  function buildEmbedUrl(videoId, extraParams) {
    const extra = textOf(extraParams);
    return `${EMBED_BASE}${videoId}${extra ? `?${extra}` : ''}`;
  }

  const watchUrl = (videoId) => (videoId ? `${WATCH_BASE}${videoId}` : '');

  // ---------------------------------------------------------------------------------------
  // The box

  function toast(message) {
    const show = fn('showToast');
    if (show) show(message, { type: 'error' });
  }

  function createYouTubeEmbed(x, y, w, h, opts, id) {
    const o = opts && typeof opts === 'object' ? opts : {};
    const videoId = checkVideoId(o.videoId);
    if (!videoId) {
      toast(MISSING_ID);
      return null;
    }
    const extraParams = cleanExtraParams(o.extraParams);
    const restoring = Boolean(id);
    const embedUrl = buildEmbedUrl(videoId, extraParams);

    const wrapper = C.createSelectableWrapper(Number(x) || 0, Number(y) || 0,
      Number(w) > 0 ? Number(w) : DEFAULT_W, Number(h) > 0 ? Number(h) : DEFAULT_H);
    wrapper.classList.add('youtube-wrapper');
    const grip = doc.createElement('div');
    grip.className = 'yt-grip';
    grip.title = 'Drag to move';
    const host = doc.createElement('div');
    host.className = 'pe-embed-host';
    const hint = doc.createElement('div');
    hint.className = 'pe-engage-hint';
    hint.textContent = 'Click to open this video';
    host.appendChild(hint);
    wrapper.append(grip, host);
    if (C.dom && C.dom.fileLayer) C.dom.fileLayer.appendChild(wrapper);

    const item = C.registerSelectable(wrapper, TYPE, { videoId, extraParams, gripEl: grip }, id);
    const ctl = C.powerEmbed && typeof C.powerEmbed.create === 'function'
      ? C.powerEmbed.create({
        kind: 'browser',
        wrapper,
        host,
        item,
        initialUrl: embedUrl,
        revealOnCreate: restoring,
        diagExtra: () => ({ videoId }),
      })
      : null;
    item._powerEmbed = ctl;

    grip.addEventListener('pointerdown', (e) => {
      if (!(e.ctrlKey && e.shiftKey)) return;
      e.preventDefault();
      e.stopPropagation();
      if (!ctl) {
        toast(DEVTOOLS);
        return;
      }
      ctl.devtools().then((ok) => { if (!ok) toast(DEVTOOLS); });
    }, true);

    const unregister = fn('registerDuzurIzu')
      ? C.registerDuzurIzu(wrapper, { kind: TYPE, item, interior: ['.pe-embed-host'] })
      : null;
    item._unregisterDuzurIzu = typeof unregister === 'function' ? unregister : null;

    if (!restoring && fn('pushUndo') && fn('snapshotItem')) {
      C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    }
    if (fn('markDirty')) C.markDirty();
    item.url = embedUrl;
    if (ctl) ctl.prefetch(embedUrl);
    return item;
  }

  C.registerItemType(TYPE, {
    freeResize: true,
    minSize: { w: MIN_SIZE.w, h: MIN_SIZE.h },
    serialize(item, base) {
      base.videoId = textOf(item.videoId);
      if (item.extraParams) base.extraParams = textOf(item.extraParams);
    },
    deserialize(entry) {
      return createYouTubeEmbed(entry.x, entry.y, entry.w, entry.h,
        { videoId: entry.videoId, extraParams: entry.extraParams }, entry.id);
    },
    cleanup(item) {
      if (item._powerEmbed) item._powerEmbed.destroy();
      if (typeof item._unregisterDuzurIzu === 'function') item._unregisterDuzurIzu();
      item._unregisterDuzurIzu = null;
    },
  });

  C.registerItemOutput(TYPE, (item, port) => {
    const id = item ? checkVideoId(item.videoId) : '';
    if (!id) return '';
    return port === 'id' ? id : watchUrl(id);
  }, { portAware: true });

  C.createYouTubeEmbed = createYouTubeEmbed;
  const api = { buildEmbedUrl, checkVideoId, cleanExtraParams, watchUrl };
  C.youtubeEmbed = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(window.Vantrel, window);
