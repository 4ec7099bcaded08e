/*
 * The CAD float page's boot: registers C.cadFloat (the page's state and beforeClose, for
 * tests) and, before the CAD modules load, the page's own history (C.registerUndoType,
 * C.pushUndo, C.undo, C.redo; the last 50 steps, Ctrl+Z / Ctrl+Shift+Z / Ctrl+Y) whose pushes
 * schedule a send. Once the page has loaded it mounts a 2-D CAD box that fills the float,
 * engaged and with its docked pane, from the stored scene (an empty box when there is none
 * yet), keeps it in step with the page item through the float-sync engine, starts the
 * simulations handed over in `simTransfer`, claims the ones it starts, stops those the main
 * window claims, and sends the last edit before the window closes. Needs float-host.js,
 * float-sync.js and window.floatAPI; the CAD modules and cad2d-float-sync.js load after it.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const ORIGIN = 'float';
  const HISTORY_LIMIT = 50;
  const ITEM_ID = 'cad_float';

  const page = { item: null, link: null, held: null, simsStarted: false, closing: null };
  const api = () => global.floatAPI || {};

  function fail(message, err) {
    console.error(`[cad-float] ${message}`, err || '');
    if (typeof C.showToast === 'function') C.showToast(message, { type: 'error' });
  }

  function scheduleSend() {
    if (page.item && page.link && !C._floatApplying) page.link.schedule();
  }

  // ---------------------------------------------------------------------------------------
  // The float's own history

  const undoTypes = Object.create(null);
  C.state.undoStack = [];
  C.state.redoStack = [];

  C.registerUndoType = function registerUndoType(type, halves) {
    if (!type || !halves) return;
    if (undoTypes[type]) throw new Error(`Vantrel: undo type "${type}" is already registered`);
    undoTypes[type] = halves;
  };

  C.pushUndo = function pushUndo(record) {
    if (!record || C.state.isUndoRedoing) return;
    C.state.undoStack.push(record);
    if (C.state.undoStack.length > HISTORY_LIMIT) C.state.undoStack.shift();
    C.state.redoStack = [];
    scheduleSend();
  };

  async function replay(from, to, half) {
    const record = from.pop();
    if (!record) return false;
    const halves = undoTypes[record.type];
    C.state.isUndoRedoing = true;
    try {
      if (halves && typeof halves[half] === 'function') await halves[half](record);
    } catch (err) {
      console.warn(`[cad-float] ${half} failed`, err);
    } finally {
      C.state.isUndoRedoing = false;
    }
    to.push(record);
    scheduleSend();
    return true;
  }

  C.undo = () => replay(C.state.undoStack, C.state.redoStack, 'undo');
  C.redo = () => replay(C.state.redoStack, C.state.undoStack, 'redo');

  doc.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
    const t = e.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
    const key = String(e.key).toLowerCase();
    if (key === 'z' && !e.shiftKey) C.undo();
    else if ((key === 'z' && e.shiftKey) || key === 'y') C.redo();
    else return;
    e.preventDefault();
  });

  // The box in this window is the one being worked on.
  C.isDuzurIzuEngaged = (el) => Boolean(page.item && el === page.item.el);

  // ---------------------------------------------------------------------------------------
  // Mounting and the link

  const hostEl = () => doc.querySelector('[data-float-host]');
  const sync = () => C.cad2dFloatSync;

  function setTitle() {
    const fields = page.item && page.item.state && page.item.state.titleBlock && page.item.state.titleBlock.fields;
    const title = (fields && fields.title) || 'CAD';
    const el = doc.getElementById('float-title');
    if (el) el.textContent = title;
    doc.title = title;
  }

  function fit() {
    const host = hostEl();
    if (!page.item || !host) return;
    page.item.w = host.clientWidth;
    page.item.h = host.clientHeight;
    C.cad2d.render(page.item);
  }

  // A box filling the float, its pane docked even where the page keeps it hidden.
  function mount(body) {
    const host = hostEl();
    const type = C.itemTypes.cad2d;
    const pref = C.getCad2dInspectorDockPref;
    C.getCad2dInspectorDockPref = () => (pref() === 'off' ? 'right' : pref());
    C.state.isLoading = true;
    try {
      const entry = Object.assign({}, body && typeof body === 'object' ? body : {},
        { id: ITEM_ID, type: 'cad2d', x: 0, y: 0, w: host.clientWidth, h: host.clientHeight });
      page.item = type.deserialize(entry);
    } finally {
      C.state.isLoading = false;
      C.getCad2dInspectorDockPref = pref;
    }
    page.item.el.classList.add('item-float-mounted');
    C.state.selectedItems = new Set([page.item]);
    C.cad2d.render(page.item);
  }

  function startHandedOver(transfer) {
    if (page.simsStarted || !page.item || !transfer || typeof transfer !== 'object') return;
    page.simsStarted = true;
    ['fluid', 'physics'].forEach((kind) => { if (transfer[kind] === true) sync().startSim(page.item, kind); });
  }

  function makeLink() {
    return C.floatSync.createLink({
      origin: ORIGIN,
      tag: '[cad-float]',
      mounted: false,
      adapter: {
        capture: () => sync().captureScene(page.item),
        apply: (body) => {
          const taken = sync().applySnapshot(page.item, body);
          if (taken) setTitle();
          return taken;
        },
        editing: () => Boolean(page.item && page.item.el.contains(doc.activeElement)
          && doc.activeElement !== page.item.el && doc.activeElement.tagName !== 'BODY'),
      },
      push: (payload) => (typeof api().cadPushScene === 'function' ? api().cadPushScene(payload) : Promise.resolve(null)),
      get: () => (typeof api().cadGetScene === 'function' ? api().cadGetScene() : Promise.resolve(null)),
    });
  }

  function onPacket(packet) {
    if (!packet) return;
    if (!page.item) {
      page.held = packet;
      return;
    }
    page.link.receive(packet).then(() => {
      if (packet.origin !== ORIGIN) startHandedOver(packet.simTransfer);
    });
  }

  function onClaim(claim) {
    if (!claim || claim.origin === ORIGIN || !page.item) return;
    sync().stopSim(page.item, claim.kind);
  }

  // Sends the last edit (waiting at most 1 s) and lets the simulations go.
  function beforeClose() {
    if (page.closing) return page.closing;
    page.closing = (page.link && page.item ? page.link.close() : Promise.resolve()).then(() => {
      if (page.item) ['fluid', 'physics'].forEach((kind) => sync().stopSim(page.item, kind));
    });
    return page.closing;
  }

  async function start() {
    page.link = makeLink();
    C._floatOnDirty = scheduleSend;
    C._floatRefreshInspector = () => {
      if (page.item && C.cad2dUi) C.cad2dUi.refresh(page.item);
    };
    C._floatOnResize = fit;
    C.wireFloatChrome({ beforeClose });
    global.addEventListener('beforeunload', () => { beforeClose(); });
    global.addEventListener('pagehide', () => { beforeClose(); });
    global.addEventListener('resize', () => fit());
    if (!sync() || !C.itemTypes.cad2d) {
      fail('Float could not load');
      return;
    }
    sync().hookSimOwnership((kind) => {
      if (typeof api().cadClaimSim === 'function') api().cadClaimSim({ origin: ORIGIN, kind });
    });
    if (typeof api().onCadScene === 'function') api().onCadScene((p) => { onPacket(p); });
    if (typeof api().onCadSim === 'function') api().onCadSim((c) => { onClaim(c); });
    if (typeof api().cadGetScene !== 'function') {
      fail('Float needs the desktop host to sync its item');
      return;
    }
    let first = null;
    try { first = await api().cadGetScene(); } catch (err) { first = null; }
    try {
      mount(first && first.body && typeof first.body === 'object' ? first.body : {});
    } catch (err) {
      page.item = null;
      fail('Float could not open its item', err);
      return;
    }
    setTitle();
    await page.link.markMounted(first && first.gen ? first.gen : 0);
    if (first && first.origin !== ORIGIN) startHandedOver(first.simTransfer);
    const held = page.held;
    page.held = null;
    if (held) onPacket(held);
  }

  C.cadFloat = { _page: page, beforeClose, HISTORY_LIMIT };

  // The CAD modules load after this file: start once they have.
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', () => { start(); });
  else setTimeout(() => { start(); }, 0);
})(window.Vantrel, window);
