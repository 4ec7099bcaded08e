/*
 * Link items (type `url`): a web address on the page, a globe with a short label, opened in
 * the default browser on double-click. C.createUrlLink (url, x, y, w, h, id, title) makes one
 * and records its creation. Links also come from drops and pastes: a handler in
 * C.pageDropHandlers takes a drop without files whose text/uri-list holds http, https, mailto
 * or tel addresses (a link item each, titled by the dropped HTML's one anchor), and a handler
 * put first in C.clipboardPasteHandlers makes pasted text that is one such address a link.
 * Needs core.js and core-items.js; uses C.api and C.showToast at the moment of use.
 */
(function (C, global) {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const DEFAULT_SIZE = { w: 80, h: 90 };
  const HAS_SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
  const LINK_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  const TITLE_MAX = 40;
  const TITLE_CUT = 37;
  const URL_MAX = 30;
  const URL_CUT = 27;
  const DROP_STEP = 90;

  const withScheme = (url) => (HAS_SCHEME.test(url) ? url : `https://${url}`);

  function labelFor(url, title) {
    const t = typeof title === 'string' ? title.trim() : '';
    if (t) return t.length > TITLE_MAX ? `${t.slice(0, TITLE_CUT)}...` : t;
    const u = typeof url === 'string' ? url : '';
    try {
      const host = new global.URL(withScheme(u)).hostname;
      if (host) return host;
    } catch (err) {
      // Not an address: the text itself stands for it.
    }
    return u.length > URL_MAX ? `${u.slice(0, URL_CUT)}...` : u;
  }

  // An address a drop or paste may turn into a link: one of the four schemes, nothing else.
  function linkAddress(text) {
    const t = typeof text === 'string' ? text.trim() : '';
    if (!t || /\s/.test(t)) return '';
    try {
      const parsed = new global.URL(t);
      return LINK_SCHEMES.indexOf(parsed.protocol) >= 0 ? t : '';
    } catch (err) {
      return '';
    }
  }

  function svgNode(name, attrs) {
    const node = global.document.createElementNS(SVG_NS, name);
    Object.keys(attrs || {}).forEach((k) => node.setAttribute(k, String(attrs[k])));
    return node;
  }

  function globeDrawing() {
    const svg = svgNode('svg', { viewBox: '0 0 48 48', class: 'url-link-drawing', 'aria-hidden': 'true' });
    const line = { fill: 'none', stroke: '#2ecc71', 'stroke-width': 2 };
    svg.appendChild(svgNode('circle', { cx: 24, cy: 24, r: 18, fill: '#2ecc71', 'fill-opacity': 0.15 }));
    svg.appendChild(svgNode('circle', Object.assign({ cx: 24, cy: 24, r: 18 }, line)));
    svg.appendChild(svgNode('ellipse', Object.assign({ cx: 24, cy: 24, rx: 8, ry: 18 }, line)));
    svg.appendChild(svgNode('path', Object.assign({ d: 'M6 24h36M9 15h30M9 33h30' }, line)));
    return svg;
  }

  function open(item) {
    const url = typeof item.url === 'string' ? item.url.trim() : '';
    const api = C.api;
    if (!url || !api || typeof api.openExternal !== 'function') return;
    const target = withScheme(url);
    const report = (err) => {
      console.error(`Vantrel: could not open ${target}: ${err}`);
      if (typeof C.showToast === 'function') C.showToast(`Could not open ${target}: ${err}`, { type: 'error' });
    };
    let answer;
    try {
      answer = api.openExternal(target);
    } catch (err) {
      report(err && err.message ? err.message : err);
      return;
    }
    Promise.resolve(answer).then((err) => { if (err) report(err); }, (err) => report(err && err.message ? err.message : err));
  }

  function buildUrlLink(url, x, y, w, h, id, title) {
    const doc = global.document;
    const address = typeof url === 'string' ? url : '';
    const name = typeof title === 'string' ? title : '';
    const wrapper = C.createSelectableWrapper(x, y, Number(w) > 0 ? Number(w) : DEFAULT_SIZE.w,
      Number(h) > 0 ? Number(h) : DEFAULT_SIZE.h);
    wrapper.classList.add('url-link-wrapper');
    const box = doc.createElement('div');
    box.className = 'url-link-image';
    box.appendChild(globeDrawing());
    const caption = doc.createElement('div');
    caption.className = 'url-link-name';
    caption.textContent = labelFor(address, name);
    caption.title = address;
    wrapper.appendChild(box);
    wrapper.appendChild(caption);
    C.dom.fileLayer.appendChild(wrapper);
    const item = C.registerSelectable(wrapper, 'url', { url: address, title: name }, id);
    wrapper.addEventListener('dblclick', (ev) => {
      if (ev.target && ev.target.closest && ev.target.closest('.resize-handle')) return;
      ev.preventDefault();
      open(item);
    });
    return item;
  }

  C.createUrlLink = function createUrlLink(url, x, y, w, h, id, title) {
    const item = buildUrlLink(url, x, y, w, h, id, title);
    C.markDirty();
    C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
    return item;
  };

  C.registerItemType('url', {
    serialize(item, entry) {
      entry.url = item.url;
      if (item.title) entry.title = item.title;
    },
    deserialize(entry) {
      return buildUrlLink(entry.url, entry.x, entry.y, entry.w, entry.h, entry.id, entry.title);
    },
  });

  // ---------------------------------------------------------------------------------------
  // Drops and pastes

  // The text of the one anchor of dropped HTML, or ''. Parsed inert: nothing loads or runs.
  function anchorTitle(html) {
    if (typeof html !== 'string' || html === '' || typeof global.DOMParser !== 'function') return '';
    try {
      const doc = new global.DOMParser().parseFromString(html, 'text/html');
      const anchors = doc.querySelectorAll('a');
      return anchors.length === 1 ? (anchors[0].textContent || '').trim() : '';
    } catch (err) {
      return '';
    }
  }

  function uriListAddresses(text) {
    return String(text || '').split(/\r?\n/)
      .map((line) => line.trim())
      .filter((line) => line && line.charAt(0) !== '#')
      .map(linkAddress)
      .filter(Boolean);
  }

  // Several links in one step, undone together.
  function createLinks(addresses, title, x, y) {
    const made = addresses.map((url, i) => buildUrlLink(url, x - DEFAULT_SIZE.w / 2 + i * DROP_STEP,
      y - DEFAULT_SIZE.h / 2, DEFAULT_SIZE.w, DEFAULT_SIZE.h, null, addresses.length === 1 ? title : ''));
    const records = made.map((item) => ({ type: 'create', itemSnapshot: C.snapshotItem(item) }));
    C.pushUndo(records.length === 1 ? records[0] : { type: 'llmBatch', records });
    C.markDirty();
    if (typeof C.updateContentBounds === 'function') C.updateContentBounds();
    return made;
  }

  function dropHandler(dt, point) {
    if (!dt || (dt.files && dt.files.length)) return false;
    const addresses = uriListAddresses(dt.getData('text/uri-list'));
    if (!addresses.length) return false;
    const p = point || { x: 0, y: 0 };
    createLinks(addresses, anchorTitle(dt.getData('text/html')), Number(p.x) || 0, Number(p.y) || 0);
    return true;
  }

  function pasteHandler(snap, point) {
    if (!snap || (snap.files && snap.files.length) || snap.vantrel) return false;
    const url = linkAddress(snap.text);
    if (!url) return false;
    const p = point || { x: 0, y: 0 };
    createLinks([url], anchorTitle(snap.html), Number(p.x) || 0, Number(p.y) || 0);
    return true;
  }

  C.hookTable('pageDropHandlers', () => []).push(dropHandler);
  C.hookTable('clipboardPasteHandlers', () => []).unshift(pasteHandler);

  C._urlLinks = { labelFor, withScheme, linkAddress, anchorTitle, uriListAddresses, dropHandler, pasteHandler, open };
})(window.Vantrel, window);
