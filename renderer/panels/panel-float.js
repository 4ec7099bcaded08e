/*
 * The panel's live-float adapters: the main-window half (kind "panel" for C.floatLive) and the
 * float-window half (kind "panel" for C.itemFloat). Registers each half when its registry is
 * present, now or once the page's scripts have all run (the float machinery may load after
 * this file), and C.panelFloat (the two adapters, for tests). Needs, at the moment of use:
 * C.createPanel and the item's methods (panel-item.js), C.findItemById, C.markDirty and
 * C.state.selectableItems.
 *
 * Only a Vedaved-bound panel floats: both windows subscribe to the graph's channels through
 * their own provider, so values never travel in the scene, only the document, scale, compact
 * flag, the graph's catalogue and the title.
 */
(function (C, global) {
  'use strict';

  const KIND = 'panel';
  const GRIP = 22;
  const TITLE_BAR = 26;
  const BORDER = 2;
  const FLOAT_ID = 'panel_float';

  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const same = (a, b) => JSON.stringify(a === undefined ? null : a) === JSON.stringify(b === undefined ? null : b);
  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);

  function specOf(item) {
    try {
      return item && typeof item.getProviderSpec === 'function' ? item.getProviderSpec() : null;
    } catch (err) {
      return null;
    }
  }

  function catalogOf(graphItemId) {
    const graph = typeof C.findItemById === 'function' ? C.findItemById(graphItemId) : null;
    if (!graph || typeof graph.getPanelCatalog !== 'function') return null;
    try {
      const cat = graph.getPanelCatalog();
      return cat && Array.isArray(cat.channels) ? { channels: clone(cat.channels) } : null;
    } catch (err) {
      return null;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Main window

  const mainAdapter = {
    canFloat(item) {
      if (!item || item.type !== KIND) return false;
      const spec = specOf(item);
      return Boolean(spec && spec.kind === 'vedaved' && spec.graphItemId);
    },
    size(item) {
      return {
        width: Math.round(item.w) + 2 * BORDER,
        height: Math.round(item.h) - GRIP + TITLE_BAR + 2 * BORDER,
      };
    },
    capture(item) {
      const spec = specOf(item) || {};
      return {
        doc: item.getDoc(),
        scale: item.getScale(),
        compact: Boolean(item.isCompact && item.isCompact()),
        catalog: spec.kind === 'vedaved' ? catalogOf(spec.graphItemId) : null,
        title: typeof item.title === 'string' ? item.title : '',
      };
    },
    // Applying alone marks nothing; a float's edit must still reach the saved page.
    apply(item, body) {
      if (isPlain(body) && isPlain(body.doc) && !same(body.doc, item.getDoc())) {
        item.applyDoc(body.doc);
        if (typeof C.markDirty === 'function') C.markDirty();
      }
      return true;
    },
  };

  // ---------------------------------------------------------------------------------------
  // Float window

  const proxies = new Map();

  function sceneCatalog(body) {
    const cat = isPlain(body) && isPlain(body.catalog) && Array.isArray(body.catalog.channels)
      ? body.catalog : null;
    return { channels: cat ? clone(cat.channels) : [] };
  }

  function addProxy(body) {
    const spec = isPlain(body) && isPlain(body.doc) && isPlain(body.doc.provider) ? body.doc.provider : {};
    const proxy = {
      id: spec.graphItemId === undefined ? '' : String(spec.graphItemId),
      type: 'vedaved-graph',
      el: null,
      catalog: sceneCatalog(body),
      getPanelCatalog() {
        return clone(proxy.catalog);
      },
    };
    if (C.state && Array.isArray(C.state.selectableItems)) C.state.selectableItems.push(proxy);
    return proxy;
  }

  function hostSize(host) {
    return { w: Math.max(0, Math.round(host.clientWidth || 0)), h: Math.max(0, Math.round(host.clientHeight || 0)) };
  }

  const floatAdapter = {
    mount(body, host) {
      const b = isPlain(body) ? body : {};
      const proxy = addProxy(b);
      const size = hostSize(host);
      const item = C.createPanel(0, 0, size.w, size.h + GRIP, {
        doc: b.doc, scale: b.scale === undefined ? 1 : b.scale, compact: Boolean(b.compact),
      }, FLOAT_ID);
      item.el.classList.add('item-float-mounted');
      // The float's title bar moves the window.
      const grip = item.el.querySelector('.panel-grip');
      if (grip) grip.style.display = 'none';
      if (item.el.parentNode !== host) host.appendChild(item.el);
      proxies.set(item, proxy);
      return item;
    },
    capture(item) {
      return { doc: item.getDoc() };
    },
    apply(item, body) {
      if (!isPlain(body)) return true;
      const proxy = proxies.get(item);
      if (proxy && Object.prototype.hasOwnProperty.call(body, 'catalog')) {
        const next = sceneCatalog(body);
        if (!same(next, proxy.catalog)) {
          proxy.catalog = next;
          item.reloadCatalog();
        }
      }
      if (isPlain(body.doc) && !same(body.doc, item.getDoc())) item.applyDoc(body.doc);
      return true;
    },
    resize(item, host) {
      const size = hostSize(host);
      item.w = size.w;
      item.h = size.h + GRIP;
      item.fitScale();
    },
    title(item, body) {
      return isPlain(body) && typeof body.title === 'string' && body.title ? body.title : 'Panel';
    },
    dispose(item) {
      proxies.delete(item);
      item.destroy();
    },
  };

  // ---------------------------------------------------------------------------------------
  // Registration

  const done = { main: false, float: false };

  function register() {
    if (!done.main && C.floatLive && typeof C.floatLive.registerKind === 'function') {
      C.floatLive.registerKind(KIND, mainAdapter);
      done.main = true;
    }
    if (!done.float && C.itemFloat && typeof C.itemFloat.registerKind === 'function') {
      C.itemFloat.registerKind(KIND, floatAdapter);
      done.float = true;
    }
    return Object.assign({}, done);
  }

  register();
  const doc = global.document;
  if (doc && doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', register, { once: true });

  C.panelFloat = { mainAdapter, floatAdapter, register, FLOAT_ID };
})(window.Vantrel, window);
