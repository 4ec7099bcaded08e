/*
 * The wrap inspector: a chain of segments laid around a DuzurIzu's edges, each a `wi-seg`
 * with a `wi-handle` that slides it along the edge and a `wi-content` holding an inspector
 * body (the box's own type's provider from C.getInspector, else the generic one). Registers
 * C.wrapInspector (mount, unmount, isMounted, revealConnected (focusedId, connectedId): the
 * connected box's inspector as one more segment of the focused box's chain) and the context
 * entry "Wrap Inspector" on a DuzurIzu. Chains follow their box and go with it and with the
 * page. Needs core.js and inspector-registry.js; uses C.registerContextMenuProvider.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const GAP = 8;
  const SEG_W = 240;
  const chains = new Map(); // item id -> {item, segs: [{el, forId, at}], geo}
  let frame = 0;

  function providerFor(item) {
    const reg = C._inspectorRegistry;
    const ctx = { mode: 'item', type: item.type, headerType: item.type, item, items: [item] };
    const found = reg && typeof reg.providerFor === 'function' ? reg.providerFor(ctx) : null;
    return { ctx, provider: found ? found.provider : null };
  }

  // A point at distance `at` along the box's outline, clockwise from its top left corner, and
  // the side it lies on.
  function along(item, at) {
    const w = item.w;
    const h = item.h;
    const per = 2 * (w + h);
    let d = ((at % per) + per) % per;
    if (d < w) return { x: item.x + d, y: item.y - GAP, side: 'top' };
    d -= w;
    if (d < h) return { x: item.x + w + GAP, y: item.y + d, side: 'right' };
    d -= h;
    if (d < w) return { x: item.x + w - d, y: item.y + h + GAP, side: 'bottom' };
    d -= w;
    return { x: item.x - GAP, y: item.y + h - d, side: 'left' };
  }

  function place(chain) {
    chain.segs.forEach((seg) => {
      const p = along(chain.item, seg.at);
      const el = seg.el;
      const sw = el.offsetWidth || SEG_W;
      const sh = el.offsetHeight || 120;
      let left = p.x;
      let top = p.y;
      if (p.side === 'top') top = p.y - sh;
      if (p.side === 'left') left = p.x - sw;
      el.style.left = `${left}px`;
      el.style.top = `${top}px`;
      el.dataset.side = p.side;
    });
  }

  function watch() {
    if (frame || !global.requestAnimationFrame) return;
    const tick = () => {
      frame = 0;
      if (!chains.size) return;
      chains.forEach((chain, id) => {
        if (!C.findItemById(id) || !chain.item.el.isConnected) {
          unmountChain(id);
          return;
        }
        const geo = `${chain.item.x},${chain.item.y},${chain.item.w},${chain.item.h}`;
        if (geo !== chain.geo) {
          chain.geo = geo;
          place(chain);
        }
      });
      if (chains.size) frame = global.requestAnimationFrame(tick);
    };
    frame = global.requestAnimationFrame(tick);
  }

  function makeSeg(chain, forItem, at) {
    const seg = doc.createElement('div');
    seg.className = 'wi-seg';
    seg.dataset.forId = String(forItem.id);
    const handle = doc.createElement('div');
    handle.className = 'wi-handle';
    handle.title = 'Drag to slide along the edge';
    handle.textContent = forItem.title || forItem.type;
    const content = doc.createElement('div');
    content.className = 'wi-content';
    seg.appendChild(handle);
    seg.appendChild(content);
    const { ctx, provider } = providerFor(forItem);
    if (provider) {
      try { provider.buildBody(ctx, content); } catch (err) { console.error('Vantrel: a wrap inspector body failed', err); }
    }
    const rec = { el: seg, forId: forItem.id, at, ctx, provider, content };
    handle.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      e.stopPropagation();
      const start = { x: e.clientX, y: e.clientY, at: rec.at };
      const zoom = (C.state && C.state.zoom) || 1;
      const move = (ev) => {
        const p = along(chain.item, start.at);
        const dx = (ev.clientX - start.x) / zoom;
        const dy = (ev.clientY - start.y) / zoom;
        const delta = { top: dx, right: dy, bottom: -dx, left: -dy }[p.side];
        rec.at = start.at + delta;
        place(chain);
      };
      const up = () => {
        doc.removeEventListener('pointermove', move);
        doc.removeEventListener('pointerup', up);
      };
      doc.addEventListener('pointermove', move);
      doc.addEventListener('pointerup', up);
    });
    (C.dom && C.dom.fileLayer ? C.dom.fileLayer : doc.body).appendChild(seg);
    return rec;
  }

  function isDuzurIzu(item) {
    return Boolean(item && item.el && item.el.classList.contains('duzurizu-wrapper'));
  }

  function mount(item) {
    if (!isDuzurIzu(item)) return false;
    if (chains.has(item.id)) return true;
    const chain = { item, segs: [], geo: '' };
    chains.set(item.id, chain);
    chain.segs.push(makeSeg(chain, item, item.w + 4));
    place(chain);
    watch();
    return true;
  }

  function teardown(seg) {
    if (seg.provider && typeof seg.provider.teardownBody === 'function') {
      try { seg.provider.teardownBody(seg.ctx, seg.content); } catch (err) { console.error(err); }
    }
    if (seg.el.parentNode) seg.el.parentNode.removeChild(seg.el);
  }

  function unmountChain(id) {
    const chain = chains.get(id);
    if (!chain) return;
    chains.delete(id);
    chain.segs.forEach(teardown);
  }

  function unmount(item) {
    if (item) unmountChain(item.id);
  }

  function revealConnected(focusedId, connectedId) {
    const focused = C.findItemById(focusedId);
    const connected = C.findItemById(connectedId);
    if (!focused || !connected || !mount(focused)) return false;
    const chain = chains.get(focused.id);
    if (chain.segs.some((s) => String(s.forId) === String(connected.id))) return true;
    const last = chain.segs[chain.segs.length - 1];
    const height = last.el.offsetHeight || 140;
    chain.segs.push(makeSeg(chain, connected, last.at + height + GAP));
    place(chain);
    return true;
  }

  C.wrapInspector = {
    mount,
    unmount,
    revealConnected,
    isMounted: (item) => Boolean(item && chains.has(item.id)),
    segmentsOf: (item) => (item && chains.has(item.id) ? chains.get(item.id).segs.map((s) => s.el) : []),
  };

  if (typeof C.registerContextMenuProvider === 'function') {
    C.registerContextMenuProvider((context) => {
      const wrapper = context && context.clickedWrapper;
      const item = wrapper ? C.findItemById(wrapper.dataset.itemId) : null;
      if (!isDuzurIzu(item)) return [];
      const on = chains.has(item.id);
      return [{ label: 'Wrap Inspector', checked: on, action: () => (on ? unmount(item) : mount(item)) }];
    });
  }

  if (typeof C.wrap === 'function') {
    C.wrap('clearPage', (previous) => function clearPage() {
      Array.from(chains.keys()).forEach(unmountChain);
      return previous.apply(this, arguments);
    });
  }
  C._wrapInspector = { along };
})(window.Vantrel, window);
