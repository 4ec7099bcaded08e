/*
 * Item shade: any DuzurIzu collapses to a 40 px strip and back, saved with the page and undone
 * as one `itemShade` record; a shaded schematic or CAD box (a host) also collapses the
 * DuzurIzues wired to it (its satellites) and parks them under its strip. Also the one writer
 * and reader of the universal item fields (shade keys and tabX) that the page save, undo
 * snapshots and paste use; other modules extend that pair by wrapping it. Registers
 * C.SHADE_H, C.isDuzurIzuItem, C.isItemShaded, C.writeItemShadeFields,
 * C.readItemShadeFields, C.finishItemShadeRestore, C.installItemShadeChrome,
 * C.applyItemShadeChrome, C.refreshItemShadeStatus, C.setItemShaded, C.toggleItemShade,
 * C.followHostShadeOnNewConnection, C.healFollowHostShadeAfterLoad,
 * C.collectFollowHostDragFollowers, C.writeItemShadeMinH; wraps C.registerDuzurIzu,
 * C.setActiveDuzurIzu, C.connectItems and C.remapItemIds. Looks up at use
 * C.isFocusLayoutOn, C.isItemLayoutLocked, C.refreshItemTab, C.layoutCadFloaters,
 * C.onItemResized.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const SHADE_H = 40;
  const HOST_TYPES = ['schematic', 'cad2d'];
  const DOWN = 'chevron-down';
  const RIGHT = 'chevron-right';
  const CONTROLS = 'button, input, select, textarea, a';

  C.SHADE_H = SHADE_H;

  const fin = (v) => typeof v === 'number' && Number.isFinite(v);
  const orNull = (v) => (v === undefined ? null : v);
  const clamp01 = (v) => Math.min(1, Math.max(0, v));

  C.isDuzurIzuItem = function isDuzurIzuItem(item) {
    return Boolean(item && item.el && item.el.classList && item.el.classList.contains('duzurizu-wrapper'));
  };
  C.isItemShaded = (item) => Boolean(item && item.shaded);
  const isHost = (item) => Boolean(item) && HOST_TYPES.indexOf(item.type) >= 0;

  // ---------------------------------------------------------------------------------------
  // Universal fields

  C.writeItemShadeFields = function writeItemShadeFields(item, dest) {
    if (!item || !dest) return dest;
    if (item.shaded === true) dest.shaded = true;
    if (fin(item.shadeRestH)) dest.shadeRestH = item.shadeRestH;
    if (typeof item.shadeFollowHostId === 'string' && item.shadeFollowHostId) dest.shadeFollowHostId = item.shadeFollowHostId;
    if (fin(item.shadeRestX)) dest.shadeRestX = item.shadeRestX;
    if (fin(item.shadeRestY)) dest.shadeRestY = item.shadeRestY;
    if (fin(item.tabX) && item.tabX > 0) dest.tabX = item.tabX;
    return dest;
  };

  C.readItemShadeFields = function readItemShadeFields(item, src) {
    if (!item) return item;
    const s = src && typeof src === 'object' ? src : {};
    const it = item;
    it.shaded = Boolean(s.shaded);
    if (fin(s.shadeRestH)) it.shadeRestH = s.shadeRestH;
    if (typeof s.shadeFollowHostId === 'string' && s.shadeFollowHostId) it.shadeFollowHostId = s.shadeFollowHostId;
    else delete it.shadeFollowHostId;
    ['shadeRestX', 'shadeRestY'].forEach((k) => {
      if (fin(s[k])) it[k] = s[k];
      else delete it[k];
    });
    if (fin(s.tabX)) it.tabX = clamp01(s.tabX);
    else delete it.tabX;
    return it;
  };

  C.writeItemShadeMinH = function writeItemShadeMinH(item, minH) {
    return item && item.shaded ? SHADE_H : minH;
  };

  function defaultWorkingH(item) {
    const handler = (item && C.itemTypes[item.type]) || {};
    const m = Number(handler.minSize && handler.minSize.h);
    return m > SHADE_H ? m : 200;
  }

  // ---------------------------------------------------------------------------------------
  // Chrome

  function gripOf(wrapper) {
    if (!wrapper || typeof wrapper.querySelectorAll !== 'function') return null;
    const all = wrapper.querySelectorAll('[class]');
    for (let i = 0; i < all.length; i += 1) {
      const cls = typeof all[i].className === 'string' ? all[i].className : '';
      if (cls.indexOf('-grip') >= 0) return all[i];
    }
    return null;
  }

  function itemOfWrapper(wrapper) {
    if (!wrapper || !wrapper.dataset) return null;
    const item = C.findItemById(wrapper.dataset.itemId);
    return item && item.el === wrapper ? item : null;
  }

  C.installItemShadeChrome = function installItemShadeChrome(wrapperEl, item) {
    const grip = gripOf(wrapperEl);
    if (!grip || grip.querySelector(':scope > .item-shade-chevron')) return;
    grip.classList.add('item-shade-grip');
    const status = doc.createElement('span');
    status.className = 'item-shade-status';
    status.setAttribute('aria-hidden', 'true');
    const chevron = doc.createElement('button');
    chevron.type = 'button';
    chevron.className = 'item-shade-chevron icon-btn';
    chevron.addEventListener('click', (e) => {
      e.preventDefault();
      e.stopPropagation();
    });
    grip.appendChild(status);
    grip.appendChild(chevron);
    if (item) C.applyItemShadeChrome(item);
  };

  C.refreshItemShadeStatus = function refreshItemShadeStatus(item) {
    if (!item || !item.el) return;
    const status = item.el.querySelector('.item-shade-status');
    if (status) {
      const handler = C.itemTypes[item.type] || {};
      let extra = '';
      if (typeof handler.shadeStatus === 'function') {
        try { extra = handler.shadeStatus(item) || ''; } catch (err) { extra = ''; }
      }
      const text = [item.type, item.title, extra].filter((p) => typeof p === 'string' && p).join(' · ');
      if (status.textContent !== text) status.textContent = text;
    }
    if (typeof C.refreshItemTab === 'function') C.refreshItemTab(item);
  };

  C.applyItemShadeChrome = function applyItemShadeChrome(item) {
    if (!item || !item.el) return;
    const on = Boolean(item.shaded);
    item.el.classList.toggle('item-shaded', on);
    const chevron = item.el.querySelector('.item-shade-chevron');
    const shown = chevron && chevron.firstElementChild;
    if (chevron && (!shown || shown.dataset.icon !== (on ? RIGHT : DOWN))) {
      chevron.replaceChildren(C.icon(on ? RIGHT : DOWN));
      chevron.title = on ? 'Unshade' : 'Shade';
      chevron.setAttribute('aria-label', chevron.title);
    }
    C.refreshItemShadeStatus(item);
  };

  function layoutCad() {
    if (typeof C.layoutCadFloaters === 'function') {
      try { C.layoutCadFloaters(); } catch (err) { console.error('Vantrel: CAD panels not placed', err); }
    }
  }

  C.finishItemShadeRestore = function finishItemShadeRestore(item, src) {
    if (!item) return item;
    if (src) C.readItemShadeFields(item, src);
    if (item.shaded) item.h = SHADE_H;
    C.applyItemShadeChrome(item);
    // Panels pinned to items are placed once a page has loaded, not once per item of it.
    if (!C.state.isLoading) layoutCad();
    return item;
  };
  doc.addEventListener('vantrel:pageloaded', layoutCad);

  // ---------------------------------------------------------------------------------------
  // The batch planner (pure): page facts in, the shade snapshots before and after out

  function snapOf(info) {
    return {
      id: info.id,
      shaded: Boolean(info.shaded),
      x: info.x,
      y: info.y,
      h: info.h,
      shadeRestH: fin(info.shadeRestH) ? info.shadeRestH : null,
      shadeRestX: fin(info.shadeRestX) ? info.shadeRestX : null,
      shadeRestY: fin(info.shadeRestY) ? info.shadeRestY : null,
      shadeFollowHostId: info.shadeFollowHostId || null,
    };
  }

  // Park slots under a host at hostY: the satellites sorted by rest y, then rest x (their
  // current place when none is stored). Returns [{id, y}].
  function parkSlots(hostY, sats) {
    const key = (s) => [fin(s.shadeRestY) ? s.shadeRestY : s.y, fin(s.shadeRestX) ? s.shadeRestX : s.x];
    return sats.slice().sort((a, b) => {
      const ka = key(a);
      const kb = key(b);
      return ka[0] - kb[0] || ka[1] - kb[1];
    }).map((s, i) => ({ id: s.id, y: hostY + SHADE_H + i * SHADE_H }));
  }

  /*
   * input: items {id -> {id, type, host, duzurizu, refused, shaded, x, y, h, shadeRestH,
   * shadeRestX, shadeRestY, shadeFollowHostId, defaultH}} (every item of the page), wires
   * [{fromId, toId}], requested [ids], on, replay, followHostId. Returns null when nothing is
   * to be done, else {before, after} (lists of shade snapshots, same order).
   */
  function planShade(input) {
    const items = input.items;
    const on = Boolean(input.on);
    const replay = Boolean(input.replay);
    const followHostId = input.followHostId || null;
    const info = (id) => (Object.prototype.hasOwnProperty.call(items, id) ? items[id] : null);
    const isSat = (i) => Boolean(i && i.duzurizu && !i.host);
    const req = [];
    (input.requested || []).forEach((id) => {
      const i = info(id);
      if (i && !i.refused && req.indexOf(id) < 0) req.push(id);
    });
    const targets = new Set(req.filter((id) => Boolean(info(id).shaded) !== on));
    const assign = new Map();
    const tagOnly = new Set();
    const ids = Object.keys(items);
    const wiredTo = (hostId) => {
      const out = [];
      (input.wires || []).forEach((w) => {
        const other = w.fromId === hostId ? w.toId : w.toId === hostId ? w.fromId : null;
        if (other && other !== hostId && out.indexOf(other) < 0) out.push(other);
      });
      return out;
    };

    if (!replay) {
      req.forEach((hostId) => {
        const h = info(hostId);
        if (!h.host) return;
        if (on && !h.shaded) {
          wiredTo(hostId).forEach((sid) => {
            const s = info(sid);
            if (!isSat(s) || req.indexOf(sid) >= 0 || s.shaded || s.refused || assign.has(sid)) return;
            assign.set(sid, hostId);
            targets.add(sid);
          });
        } else if (!on && h.shaded) {
          ids.forEach((sid) => {
            const s = info(sid);
            if (s.shadeFollowHostId !== hostId) return;
            assign.set(sid, null);
            if (!s.refused && s.shaded) targets.add(sid);
            else tagOnly.add(sid);
          });
        }
      });
    }
    if (followHostId) req.forEach((sid) => { if (isSat(info(sid))) assign.set(sid, followHostId); });
    const cleared = new Set();
    if (!replay && !followHostId) {
      req.forEach((sid) => {
        const s = info(sid);
        if (isSat(s) && s.shadeFollowHostId && !assign.has(sid)) cleared.add(sid);
      });
    }
    const parkHosts = new Set();
    if (!replay) {
      if (on) {
        req.forEach((id) => { if (info(id).host) parkHosts.add(id); });
        if (followHostId) parkHosts.add(followHostId);
      } else {
        cleared.forEach((sid) => parkHosts.add(info(sid).shadeFollowHostId));
      }
    }
    const parked = new Set();
    ids.forEach((id) => {
      const t = info(id).shadeFollowHostId;
      if (t && parkHosts.has(t) && !targets.has(id) && !tagOnly.has(id) && !cleared.has(id)) parked.add(id);
    });
    if (!targets.size && !tagOnly.size && !parked.size && !cleared.size && !assign.size) return null;

    const affected = [];
    const add = (id) => { if (affected.indexOf(id) < 0) affected.push(id); };
    targets.forEach(add);
    tagOnly.forEach(add);
    cleared.forEach(add);
    assign.forEach((v, id) => add(id));
    parked.forEach(add);
    const before = affected.map((id) => snapOf(info(id)));
    const work = {};
    before.forEach((s) => { work[s.id] = Object.assign({}, s); });

    targets.forEach((id) => {
      const i = info(id);
      const w = work[id];
      if (on) {
        const follows = assign.has(id) ? Boolean(assign.get(id)) : Boolean(i.shadeFollowHostId) && !cleared.has(id);
        if (!i.shaded) {
          w.shadeRestH = i.h;
          if (follows) {
            w.shadeRestX = i.x;
            w.shadeRestY = i.y;
          }
        }
        w.h = SHADE_H;
        w.shaded = true;
      } else {
        w.shaded = false;
        w.h = fin(w.shadeRestH) && w.shadeRestH > SHADE_H ? w.shadeRestH : i.defaultH;
        if (fin(w.shadeRestX)) w.x = w.shadeRestX;
        if (fin(w.shadeRestY)) w.y = w.shadeRestY;
      }
    });
    const untag = (w) => {
      const x = w;
      x.shadeFollowHostId = null;
      x.shadeRestX = null;
      x.shadeRestY = null;
    };
    assign.forEach((hostId, id) => {
      if (hostId) work[id].shadeFollowHostId = hostId;
      else untag(work[id]);
    });
    cleared.forEach((id) => untag(work[id]));
    tagOnly.forEach((id) => untag(work[id]));

    if (!replay) {
      parkHosts.forEach((hostId) => {
        const h = work[hostId] || snapOf(info(hostId) || {});
        if (!h || !h.shaded) return;
        const sats = ids.map((id) => work[id] || snapOf(info(id))).filter((s) => s.shadeFollowHostId === hostId);
        parkSlots(h.y, sats).forEach(({ id, y }) => {
          if (!work[id]) return;
          work[id].y = y;
        });
      });
    }
    return { before, after: before.map((s) => work[s.id]) };
  }

  // ---------------------------------------------------------------------------------------
  // Applying

  function focusLayoutOn() {
    return typeof C.isFocusLayoutOn === 'function' && Boolean(C.isFocusLayoutOn());
  }

  function layoutLocked(item) {
    return typeof C.isItemLayoutLocked === 'function' ? Boolean(C.isItemLayoutLocked(item)) : Boolean(item.layoutLocked);
  }

  function refusal(item, opts) {
    const o = opts || {};
    if (!C.isDuzurIzuItem(item) && !o.allowPlain) return 'not-duzurizu';
    if (focusLayoutOn()) return 'focus-layout';
    if (layoutLocked(item)) return 'layout-locked';
    return null;
  }

  function pageFacts(opts, requested) {
    const items = {};
    C.state.selectableItems.forEach((it) => {
      items[it.id] = {
        id: it.id,
        type: it.type,
        host: isHost(it),
        duzurizu: C.isDuzurIzuItem(it),
        refused: refusal(it, requested.indexOf(it.id) >= 0 ? opts : { silent: true }) !== null,
        shaded: Boolean(it.shaded),
        x: it.x,
        y: it.y,
        h: it.h,
        shadeRestH: it.shadeRestH,
        shadeRestX: it.shadeRestX,
        shadeRestY: it.shadeRestY,
        shadeFollowHostId: it.shadeFollowHostId,
        defaultH: defaultWorkingH(it),
      };
    });
    const wires = (C.state.connections || []).map((c) => ({ fromId: c.fromId, toId: c.toId }));
    return { items, wires };
  }

  function redraw() {
    if (typeof C.updateConnections === 'function') C.updateConnections();
    if (typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
  }

  // Puts one shade snapshot on its item (shading, unshading and undo).
  function applyState(item, snap) {
    const it = item;
    const wasShaded = Boolean(it.shaded);
    it.shaded = Boolean(snap.shaded);
    if (fin(snap.shadeRestH)) it.shadeRestH = snap.shadeRestH;
    if (fin(snap.x)) it.x = snap.x;
    if (fin(snap.y)) it.y = snap.y;
    if (fin(snap.h)) it.h = snap.h;
    else if (it.shaded) it.h = SHADE_H;
    ['shadeRestX', 'shadeRestY', 'shadeFollowHostId'].forEach((k) => {
      if (!Object.prototype.hasOwnProperty.call(snap, k)) return;
      const v = snap[k];
      if (v === null || v === undefined || v === '') delete it[k];
      else it[k] = v;
    });
    C.applyItemShadeChrome(it);
    if (it.shaded && typeof C.isDuzurIzuEngaged === 'function' && C.isDuzurIzuEngaged(it.el)) {
      C.clearActiveDuzurIzu('shaded');
    }
    if (typeof C.onItemResized === 'function') {
      try { C.onItemResized(it); } catch (err) { console.error('Vantrel: item re-layout failed', err); }
    }
    layoutCad();
    if (wasShaded && !it.shaded) {
      if (typeof it._scheduleRender === 'function') it._scheduleRender();
      global.requestAnimationFrame(layoutCad);
    }
  }

  function applySnapshots(list) {
    (list || []).forEach((snap) => {
      const item = snap && C.findItemById(snap.id);
      if (item) applyState(item, snap);
    });
    redraw();
    C.markDirty();
  }

  const ext = C.undoExtensions;
  ext.undo.itemShade = (r) => applySnapshots(r.before);
  ext.redo.itemShade = (r) => applySnapshots(r.after);

  // Shades (on) or unshades a batch of items; true when anything changed.
  function shadeBatch(list, on, opts) {
    const o = opts || {};
    const requested = [];
    (list || []).forEach((it) => { if (it && it.id && requested.indexOf(it.id) < 0) requested.push(it.id); });
    if (!requested.length) return false;
    if (focusLayoutOn()) {
      if (!o.silent) C.showToast("Can't shade while Focus Layout is on", { type: 'info', duration: 1800 });
      return false;
    }
    const replay = Boolean(C.state.isUndoRedoing) || Boolean(o.replay);
    const facts = pageFacts(o, requested);
    const plan = planShade({
      items: facts.items, wires: facts.wires, requested, on, replay, followHostId: o.followHostId,
    });
    if (!plan) return false;
    plan.after.forEach((snap) => {
      const item = C.findItemById(snap.id);
      if (item) applyState(item, snap);
    });
    redraw();
    C.markDirty();
    if (!replay) C.pushUndo({ type: 'itemShade', before: plan.before, after: plan.after });
    return true;
  }

  C.setItemShaded = function setItemShaded(item, on, opts) {
    return shadeBatch([item], Boolean(on), opts);
  };

  C.toggleItemShade = function toggleItemShade(item, opts) {
    if (!item) return false;
    const want = !item.shaded;
    const sel = C.state.selectedItems;
    let batch = [item];
    if (sel && sel.size > 1 && sel.has(item)) {
      const boxes = Array.from(sel).filter((it) => C.isDuzurIzuItem(it));
      if (boxes.length) batch = boxes;
    }
    return shadeBatch(batch, want, opts);
  };

  C.followHostShadeOnNewConnection = function followHostShadeOnNewConnection(conn) {
    if (!conn) return false;
    let changed = false;
    [[conn.fromId, conn.toId], [conn.toId, conn.fromId]].forEach(([a, b]) => {
      const host = C.findItemById(a);
      const sat = C.findItemById(b);
      if (!isHost(host) || !host.shaded || !C.isDuzurIzuItem(sat) || isHost(sat) || sat.shaded) return;
      if (shadeBatch([sat], true, { followHostId: host.id, silent: true })) changed = true;
    });
    return changed;
  };

  C.collectFollowHostDragFollowers = function collectFollowHostDragFollowers(host) {
    if (!isHost(host) || !host.shaded) return [];
    return C.state.selectableItems.filter((it) => it !== host && it.shadeFollowHostId === host.id && it.shaded);
  };

  // Parks the satellites tagged to a shaded host, live.
  function parkLive(host, tagged) {
    if (!host || !host.shaded) return;
    const sats = (tagged || C.state.selectableItems).filter((it) => it !== host && it.shadeFollowHostId === host.id);
    const byId = {};
    sats.forEach((s) => { byId[s.id] = s; });
    parkSlots(host.y, sats.map((s) => ({ id: s.id, x: s.x, y: s.y, shadeRestX: s.shadeRestX, shadeRestY: s.shadeRestY })))
      .forEach(({ id, y }) => { byId[id].y = y; });
  }

  C.healFollowHostShadeAfterLoad = function healFollowHostShadeAfterLoad() {
    const items = C.state.selectableItems;
    const byId = new Map();
    items.forEach((it) => byId.set(it.id, it));
    // A tag naming an item that is not on the page (or is no host) is a leftover.
    items.forEach((it) => {
      if (!it.shadeFollowHostId) return;
      const host = byId.get(it.shadeFollowHostId);
      if (host && isHost(host) && host !== it) return;
      delete it.shadeFollowHostId;
      delete it.shadeRestX;
      delete it.shadeRestY;
    });
    const hosts = items.filter((it) => isHost(it) && it.shaded);
    if (!hosts.length) return;
    // Wire ends and tagged satellites per host, gathered once.
    const ends = new Map();
    const tagged = new Map();
    const push = (map, key, value) => {
      if (!map.has(key)) map.set(key, []);
      map.get(key).push(value);
    };
    (C.state.connections || []).forEach((w) => {
      push(ends, w.fromId, w.toId);
      push(ends, w.toId, w.fromId);
    });
    hosts.forEach((host) => {
      (ends.get(host.id) || []).forEach((otherId) => {
        const sat = byId.get(otherId) || null;
        if (!sat || sat === host || !C.isDuzurIzuItem(sat) || isHost(sat)) return;
        if (sat.shadeFollowHostId || sat.shaded || refusal(sat, { silent: true })) return;
        sat.shadeRestH = sat.h;
        sat.shadeRestX = sat.x;
        sat.shadeRestY = sat.y;
        sat.shaded = true;
        sat.h = SHADE_H;
        sat.shadeFollowHostId = host.id;
        C.applyItemShadeChrome(sat);
      });
    });
    items.forEach((it) => { if (it.shadeFollowHostId) push(tagged, it.shadeFollowHostId, it); });
    hosts.forEach((host) => parkLive(host, tagged.get(host.id) || []));
    layoutCad();
    redraw();
  };

  // ---------------------------------------------------------------------------------------
  // Wraps

  C.wrap('registerDuzurIzu', (previous) => function registerDuzurIzu(wrapperEl, opts) {
    const unregister = previous.call(this, wrapperEl, opts);
    const item = opts && typeof opts === 'object' ? opts.item : null;
    try {
      if (wrapperEl && wrapperEl.classList) C.installItemShadeChrome(wrapperEl, item || itemOfWrapper(wrapperEl));
    } catch (err) {
      console.warn('Vantrel: the shade chrome could not be installed', err);
    }
    return unregister;
  });

  C.wrap('setActiveDuzurIzu', (previous) => function setActiveDuzurIzu(wrapperEl, opts) {
    if (wrapperEl && wrapperEl.classList && wrapperEl.classList.contains('item-shaded')) return false;
    return previous.call(this, wrapperEl, opts);
  });

  C.wrap('connectItems', (previous) => function connectItems(...args) {
    const conn = previous.apply(this, args);
    if (conn) {
      try { C.followHostShadeOnNewConnection(conn); } catch (err) { console.error('Vantrel: shade follow failed', err); }
    }
    return conn;
  });

  // A pasted or imported satellite follows its host only when the host came along.
  C.wrap('remapItemIds', (previous) => function remapItemIds(snapshot, idMap, opts) {
    const s = previous.call(this, snapshot, idMap, opts) || snapshot;
    if (!s || typeof s !== 'object' || !s.shadeFollowHostId) return s;
    const map = idMap || {};
    const to = Object.prototype.hasOwnProperty.call(map, s.shadeFollowHostId) ? map[s.shadeFollowHostId] : null;
    if (to) s.shadeFollowHostId = to;
    else if (opts && opts.dropMissing) {
      delete s.shadeFollowHostId;
      delete s.shadeRestX;
      delete s.shadeRestY;
    }
    return s;
  });

  // ---------------------------------------------------------------------------------------
  // Pointer wiring (capture phase: a covering shield or resize band must not take it first)

  function inside(el, x, y) {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
  }

  function chevronAt(e) {
    const t = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
    const own = t && t.closest ? t.closest('.item-shade-chevron') : null;
    if (own) return own;
    const wrapper = t && t.closest ? t.closest('.duzurizu-wrapper') : null;
    let list = wrapper ? wrapper.querySelectorAll('.item-shade-chevron') : [];
    if (!list.length) list = doc.querySelectorAll('.item-shade-chevron');
    for (let i = 0; i < list.length; i += 1) if (inside(list[i], e.clientX, e.clientY)) return list[i];
    return null;
  }

  function consume(e) {
    e.preventDefault();
    e.stopPropagation();
    if (typeof e.stopImmediatePropagation === 'function') e.stopImmediatePropagation();
  }

  doc.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    const chevron = chevronAt(e);
    if (!chevron) return;
    const item = itemOfWrapper(chevron.closest('.duzurizu-wrapper'));
    if (!item) return;
    consume(e);
    C.toggleItemShade(item);
  }, true);

  doc.addEventListener('dblclick', (e) => {
    const t = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
    const wrapper = t && t.closest ? t.closest('.duzurizu-wrapper') : null;
    const item = itemOfWrapper(wrapper);
    if (!item) return;
    const grip = gripOf(wrapper);
    if (!grip) return;
    const onGrip = grip.contains(t);
    if (!onGrip && !item.shaded) return;
    if (t.closest('.item-shade-chevron')) return;
    const control = t.closest(CONTROLS);
    if (control && wrapper.contains(control)) return;
    if (C.toggleItemShade(item)) consume(e);
  }, true);

  C._itemShade = { planShade, parkSlots, snapOf, refusal, gripOf, SHADE_H, HOST_TYPES };
})(window.Vantrel, window);
