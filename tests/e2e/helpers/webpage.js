'use strict';
// A test item type for the embedded-view tests: "webpage", a box whose host element a child web
// view covers. `installWebpageItem` runs in the page (pass it to evaluate, with the URL and
// whether boxes show without an engage); it adds window.__addWebpage(x, y, w, h) and keeps each
// box's controller in window.__embeds by item id.

function installWebpageItem(url, reveal) {
  const C = window.Vantrel;
  window.__embeds = {};
  const make = (e) => {
    const el = C.createSelectableWrapper(e.x, e.y, e.w, e.h);
    el.style.display = 'flex';
    const host = document.createElement('div');
    host.className = 'pe-embed-host';
    const hint = document.createElement('div');
    hint.className = 'pe-engage-hint';
    hint.textContent = 'Click twice to use this page';
    host.appendChild(hint);
    el.appendChild(host);
    C.dom.fileLayer.appendChild(el);
    const item = C.registerSelectable(el, 'webpage', { url }, e.id);
    C.registerDuzurIzu(el, { kind: 'webbrowser', item, interior: ['.pe-embed-host'] });
    const ctl = C.powerEmbed.create({ kind: 'browser', wrapper: el, host, item, revealOnCreate: Boolean(reveal) });
    window.__embeds[item.id] = ctl;
    ctl.prefetch();
    return item;
  };
  C.registerItemType('webpage', { serialize() {}, deserialize: (entry) => make(entry) });
  window.__addWebpage = (x, y, w, h) => make({ x, y, w, h }).id;
}

module.exports = { installWebpageItem };
