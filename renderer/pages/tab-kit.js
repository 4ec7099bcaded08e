/*
 * The pieces that item tabs, chip tabs and the two kinds of item stacks share: a queue that
 * builds a record once its wrapper is in the document (a frame at a time, up to a limit), a
 * watch on the file layer losing children, the heal that puts saved stacks back together once
 * their members' tabs exist, the paste rule that gives copies a stack id of their own, and the
 * Ctrl-drag of a tab onto another.
 * Registers C.tabKit. Needs core.js.
 */
(function (C, global) {
  'use strict';

  const raf = (fn) => (typeof global.requestAnimationFrame === 'function' ? global.requestAnimationFrame(fn) : setTimeout(fn, 16));

  // (opts) -> add(entry): each entry is built (opts.build) once opts.ready(entry) holds, tried
  // once per frame; after opts.frames tries it is dropped (opts.drop). A failing build is
  // logged with opts.failure.
  function frameQueue(opts) {
    let queue = [];
    let queued = false;
    const schedule = () => {
      if (queued) return;
      queued = true;
      raf(run);
    };
    function run() {
      queued = false;
      const waiting = queue;
      queue = [];
      waiting.forEach((q) => {
        if (opts.ready(q)) {
          try {
            opts.build(q);
          } catch (err) {
            console.error(opts.failure, err);
          }
          return;
        }
        q.tries = (q.tries || 0) + 1;
        if (q.tries >= opts.frames) {
          if (opts.drop) opts.drop(q);
          return;
        }
        queue.push(q);
      });
      if (queue.length) schedule();
    }
    return (entry) => {
      queue.push(entry);
      schedule();
    };
  }

  // Calls onRemoved() whenever the file layer loses a direct child; watching starts once the
  // layer exists (call the returned function again until it answers true).
  function watchLayerRemovals(onRemoved) {
    let observer = null;
    return function watch() {
      if (observer) return true;
      const layer = C.dom && C.dom.fileLayer;
      if (!layer || typeof global.MutationObserver !== 'function') return false;
      observer = new global.MutationObserver((list) => {
        if (list.some((m) => m.removedNodes && m.removedNodes.length)) onRemoved();
      });
      observer.observe(layer, { childList: true });
      return true;
    };
  }

  // (opts) -> schedule(): items read from a page entry carry opts.key until their stack is
  // put back. The heal waits (up to opts.frames) for every such item to be ready (its tab
  // built), then hands opts.run a map of stack id -> [{it, p}] of the ready items that
  // opts.accept takes; an item that is not ready keeps waiting for the next heal.
  function pendingHealer(opts) {
    let queued = false;
    let tries = 0;
    function schedule() {
      if (queued) return;
      queued = true;
      raf(heal);
    }
    function heal() {
      queued = false;
      const pending = C.state.selectableItems.filter((it) => it[opts.key]);
      if (!pending.length) {
        tries = 0;
        return;
      }
      if (pending.some((it) => !opts.ready(it)) && tries < opts.frames) {
        tries += 1;
        schedule();
        return;
      }
      tries = 0;
      const byId = new Map();
      pending.forEach((it) => {
        const p = it[opts.key];
        if (!opts.ready(it)) return;
        delete it[opts.key];
        if (!opts.accept(it)) return;
        if (!byId.has(p.id)) byId.set(p.id, []);
        byId.get(p.id).push({ it, p });
      });
      opts.run(byId);
    }
    schedule.heal = heal;
    return schedule;
  }

  // Copies pasted together share a new stack id (opts.idKey); they never join the original's
  // stack. Without an id map the stack keys (opts.keys) are dropped.
  function remapStackIdsOnPaste(opts) {
    const pasteIds = new WeakMap();
    C.wrap('remapItemIds', (previous) => function remapItemIds(snapshot, idMap, o) {
      const s = previous.call(this, snapshot, idMap, o) || snapshot;
      if (!s || typeof s !== 'object' || !opts.valid(s[opts.idKey])) return s;
      const key = idMap && typeof idMap === 'object' ? idMap : null;
      if (!key) {
        opts.keys.forEach((k) => delete s[k]);
        return s;
      }
      let map = pasteIds.get(key);
      if (!map) {
        map = new Map();
        pasteIds.set(key, map);
      }
      if (!map.has(s[opts.idKey])) map.set(s[opts.idKey], opts.newId());
      s[opts.idKey] = map.get(s[opts.idKey]);
      return s;
    });
  }

  // The Ctrl-drag of a tab that stacks its item: the item follows the pointer (raised above
  // everything, the body marked with opts.bodyClass), opts.target(clientX, clientY) names the
  // drop target, which opts.mark(target, on) shows; the release (or a cancel) calls
  // opts.drop({target, released, moved, recordMove}); then the wires are redrawn and the page
  // marked dirty. Every move and the release are consumed.
  function stackDrag(item, e, opts) {
    const doc = global.document;
    const p0 = C.toContentCoords(e.clientX, e.clientY);
    const off = { x: p0.x - item.x, y: p0.y - item.y };
    const start = { x: item.x, y: item.y };
    C.state.topZIndex += 1;
    item.el.style.zIndex = String(C.state.topZIndex);
    doc.body.classList.add(opts.bodyClass);
    const redraw = () => { if (typeof C.updateConnections === 'function') C.updateConnections(); };
    let target = null;
    const move = (ev) => {
      ev.preventDefault();
      ev.stopImmediatePropagation();
      const p = C.toContentCoords(ev.clientX, ev.clientY);
      item.x = Math.round(p.x - off.x);
      item.y = Math.round(p.y - off.y);
      if (opts.moved) opts.moved();
      redraw();
      const next = opts.target(ev.clientX, ev.clientY);
      if (next !== target) {
        opts.mark(target, false);
        target = next;
        opts.mark(target, true);
      }
    };
    const finish = (ev, released) => {
      global.removeEventListener('pointermove', move, true);
      global.removeEventListener('pointerup', up, true);
      global.removeEventListener('pointercancel', cancel, true);
      ev.preventDefault();
      ev.stopImmediatePropagation();
      doc.body.classList.remove(opts.bodyClass);
      opts.mark(target, false);
      const moved = item.x !== start.x || item.y !== start.y;
      const recordMove = () => {
        if (!moved) return;
        C.pushUndo({ type: 'move', items: [{ itemId: item.id, oldX: start.x, oldY: start.y, newX: item.x, newY: item.y }] });
      };
      opts.drop({ target, released, moved, recordMove });
      redraw();
      C.markDirty();
    };
    const up = (ev) => finish(ev, true);
    const cancel = (ev) => finish(ev, false);
    global.addEventListener('pointermove', move, true);
    global.addEventListener('pointerup', up, true);
    global.addEventListener('pointercancel', cancel, true);
  }

  // The drop target under a stack drag: among the items opts.canStack takes, shown (without
  // opts.hidden) and other than the dragged one, the one whose rendered width holds the pointer
  // and whose band from opts.above pixels above its top to opts.below below it holds it too;
  // the highest wins (the later one on ties).
  function stackDropTarget(item, clientX, clientY, opts) {
    const zOf = (it) => parseInt(it.el.style.zIndex, 10) || 0;
    let best = null;
    C.state.selectableItems.forEach((other) => {
      if (other === item || !opts.canStack(other) || !other.el.isConnected || other.el.classList.contains(opts.hidden)) return;
      const r = other.el.getBoundingClientRect();
      if (clientX < r.left || clientX > r.right) return;
      if (clientY < r.top - opts.above || clientY > r.top + opts.below) return;
      if (!best || zOf(other) >= zOf(best)) best = other;
    });
    return best;
  }

  // Shows or clears the drop mark on a target's wrapper and on its tab.
  function markDrop(target, on, tab, boxClass, tabClass) {
    if (!target) return;
    target.el.classList.toggle(boxClass, on);
    if (tab) tab.classList.toggle(tabClass, on);
  }

  C.tabKit = { frameQueue, watchLayerRemovals, pendingHealer, remapStackIdsOnPaste, stackDrag, stackDropTarget, markDrop };
})(window.Vantrel, window);
