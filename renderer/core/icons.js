/*
 * Icons. C.icon(name) gives a <span class="icon"> that shows one picture of the shared SVG icon
 * set (the MIT-licensed @tabler/icons outline set, copied into vendor/@tabler/icons/ by the
 * build: vendor-manifest.json lists each icon the page uses, one per line). The picture is a
 * mask over a block painted in currentColor, so an icon takes its button's text colour and
 * follows the theme; no font has to hold it. Icons are decorative (aria-hidden): the button
 * keeps its title and aria-label.
 * An unknown name gives an empty placeholder of the same size and one warning, never a
 * broken picture. C.iconNames lists the names there are, C.iconUrl(name) the file's address.
 * Buttons written in the page's markup name their icon in data-icon; they get it when this
 * script runs (it comes right after core.js, below the markup).
 * Needs core.js.
 */
(function (C, global) {
  'use strict';

  const BASE = 'vendor/@tabler/icons/';

  // Each name here has its line in vendor-manifest.json.
  const NAMES = Object.freeze([
    'app-window', 'arrow-down', 'arrow-left', 'arrow-right', 'arrow-up', 'arrows-diagonal',
    'arrows-diagonal-minimize-2', 'arrows-exchange', 'book', 'books', 'camera',
    'calendar', 'chart-bar', 'file-text', 'folder', 'key', 'mail', 'presentation',
    'chevron-down', 'chevron-left',
    'chevron-right', 'color-picker', 'cursor-text', 'device-mobile', 'eraser', 'external-link',
    'file-import', 'home', 'layout-grid', 'layout-sidebar', 'logout', 'microphone', 'minus', 'music',
    'palette', 'pencil', 'player-pause', 'player-play', 'player-stop', 'plus', 'pointer', 'refresh',
    'scissors', 'search', 'send', 'settings', 'shape', 'sparkles', 'star', 'terminal', 'trash',
    'typography', 'x',
  ]);
  const KNOWN = new Set(NAMES);
  const warned = new Set();

  const iconUrl = (name) => (KNOWN.has(name) ? `${BASE}${name}.svg` : null);

  function icon(name) {
    const span = global.document.createElement('span');
    span.className = 'icon';
    span.setAttribute('aria-hidden', 'true');
    const url = iconUrl(name);
    if (!url) {
      span.classList.add('icon-missing');
      const key = String(name);
      if (!warned.has(key)) {
        warned.add(key);
        if (global.console) global.console.warn(`[icons] no icon named "${key}"`);
      }
      return span;
    }
    span.dataset.icon = name;
    // Chromium 102 knows masks only under their prefixed names.
    span.style.setProperty('-webkit-mask-image', `url("${url}")`);
    return span;
  }

  // The markup's own buttons: each [data-icon] gets its icon once.
  function fillMarkup(root) {
    root.querySelectorAll('[data-icon]:not(.icon)').forEach((el) => {
      if (!el.querySelector(':scope > .icon')) el.appendChild(icon(el.getAttribute('data-icon')));
    });
  }

  C.icon = icon;
  C.iconUrl = iconUrl;
  C.iconNames = NAMES;
  if (global.document) fillMarkup(global.document);
})(window.Vantrel, window);
