/*
 * 2-D CAD boxes float live (kind "cad"): registers C.cad2dFloatSync, loaded by the main page
 * after float-live.js and by the CAD float page. The body is the box's saved form (the
 * "cad2d" type's serialize); applying a different body is one "editDuzurIzu" step on that
 * side. Only one side runs a simulation of the box: opening a float stops the page's running
 * simulations and hands them over in `simTransfer`, and a simulation started on either side
 * is claimed so the other side stops its own. In the main page it registers the "cad" adapter
 * with C.floatLive. Uses C.itemTypes.cad2d, C.cad2d, C.duzurizuBox, C.cad2dPhysics,
 * C.cad2dFluid and C.api.floatCadClaimSim, looked up when used.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const KIND = 'cad';
  const PANE_PX = 268;
  const CHROME_PX = 34;
  const LEAST_W = 720;
  const LEAST_H = 520;
  const SIMS = { physics: 'cad2dPhysics', fluid: 'cad2dFluid' };
  const HOOKED = '__vantrelFloatHooked';

  const isPlain = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);
  const fin = (v) => typeof v === 'number' && Number.isFinite(v);

  // The box as the page file holds it.
  function captureScene(item) {
    const entry = {};
    const type = C.itemTypes && C.itemTypes.cad2d;
    if (type && typeof type.serialize === 'function') type.serialize(item, entry);
    return entry;
  }

  // Takes a body from the other side: nothing when it equals the box, else one edit record.
  function applySnapshot(item, body) {
    if (!item || item.type !== 'cad2d' || !isPlain(body)) return false;
    const cad = C.cad2d;
    const mine = captureScene(item);
    const next = Object.assign({}, mine, body);
    if (JSON.stringify(next) === JSON.stringify(mine)) return true;
    const replaying = Boolean(C.state && C.state.isUndoRedoing);
    if (!replaying && C.duzurizuBox && typeof C.duzurizuBox.edit === 'function') C.duzurizuBox.edit(item, () => next);
    else item.state = next;
    if (cad) {
      cad.sanitize(item.state);
      cad.render(item);
    }
    return true;
  }

  function sim(kind) {
    const s = C[SIMS[kind]];
    return s && typeof s.start === 'function' ? s : null;
  }

  function running(item, kind) {
    const s = sim(kind);
    return Boolean(s && typeof s.isRunning === 'function' && s.isRunning(item));
  }

  function stopSim(item, kind) {
    const s = sim(kind);
    if (s && typeof s.stop === 'function') s.stop(item);
  }

  // Starts a simulation from the box's saved settings, as its Run button does.
  function startSim(item, kind) {
    const s = sim(kind);
    if (!s || !item || running(item, kind)) return null;
    if (kind === 'fluid') return s.start(item, item.state.fluid);
    const p = item.state.physics || {};
    return Promise.resolve(s.start(item, { gx: 0, gy: Number(p.gravity) || 0, drag: p.drag, bounce: p.bounce,
      bounds: p.bounds, collide: p.collide !== false })).catch((err) => {
      if (typeof C.showToast === 'function') C.showToast(err.message || 'Physics unavailable', { type: 'error' });
    });
  }

  // Each start of a simulation (physics may answer a promise) calls every callback with the
  // kind and the item once it has started.
  const simCallbacks = [];
  function hookSimOwnership(callback) {
    if (typeof callback === 'function') simCallbacks.push(callback);
    Object.keys(SIMS).forEach((kind) => {
      const s = sim(kind);
      if (!s || s[HOOKED]) return;
      const start = s.start;
      s.start = function startClaimed(item, ...rest) {
        const out = start.call(this, item, ...rest);
        const started = (ok) => {
          if (!ok) return;
          simCallbacks.forEach((cb) => {
            try { cb(kind, item); } catch (err) { console.warn('[cad-float] sim claim failed', err); }
          });
        };
        if (out && typeof out.then === 'function') out.then(started, () => {});
        else started(out);
        return out;
      };
      Object.defineProperty(s, HOOKED, { value: true });
    });
  }

  function focusedIn(el) {
    return Boolean(el && doc && el.contains(doc.activeElement) && (typeof doc.hasFocus !== 'function' || doc.hasFocus()));
  }

  const mainAdapter = {
    canFloat: (item) => Boolean(item && item.type === 'cad2d' && typeof C.createCadBox === 'function'),
    size: (item) => ({
      width: Math.max(LEAST_W, Math.round(fin(item.w) ? item.w : 600) + PANE_PX),
      height: Math.max(LEAST_H, Math.round(fin(item.h) ? item.h : 400) + CHROME_PX),
    }),
    capture: captureScene,
    apply: applySnapshot,
    editing: (item) => focusedIn(item.el),
    // The page's running simulations move to the float.
    openExtra(item) {
      const fluid = running(item, 'fluid');
      const physics = running(item, 'physics');
      if (fluid) stopSim(item, 'fluid');
      if (physics) stopSim(item, 'physics');
      return fluid || physics ? { simTransfer: { fluid, physics } } : null;
    },
    install() {
      hookSimOwnership((kind, item) => {
        const claim = C.api && C.api.floatCadClaimSim;
        if (typeof claim !== 'function' || !C.floatLive) return;
        C.floatLive.idsFor(item).forEach((id) => { claim({ id, origin: 'main', kind }); });
      });
    },
    onSim(item, claim) {
      if (claim && SIMS[claim.kind]) stopSim(item, claim.kind);
    },
  };

  C.cad2dFloatSync = {
    KIND,
    shouldApply: (packet, lastApplied, myOrigin) => C.floatSync.shouldApply(packet, lastApplied, myOrigin),
    captureScene,
    applySnapshot,
    hookSimOwnership,
    startSim,
    stopSim,
    mainAdapter,
  };

  if (C.floatLive && typeof C.floatLive.registerKind === 'function') C.floatLive.registerKind(KIND, mainAdapter);
})(window.Vantrel = window.Vantrel || {}, window);
