/*
 * Items: the item-type registry (C.registerItemType, C.itemTypes), item wrappers and records
 * (C.createSelectableWrapper, C.registerSelectable), ids from a counter kept in memory and
 * written to id-counter.json at the active pages root by the page save (C.generateId,
 * C.raiseIdCounter, C.loadIdCounter, C.saveIdCounter), look-up, late placement of a new item
 * (C.placeNewItem) and removal, page entries and undo snapshots
 * (C.snapshotItem, C.recreateItem) with the universal fields, and the data-flow output
 * registry (C.registerItemOutput). Needs core.js; the pointer handling of a record comes from
 * core-selection.js, looked up when the record is made.
 */
(function (C, global) {
  'use strict';

  const HANDLES = ['n', 'ne', 'e', 'se', 's', 'sw', 'w', 'nw'];
  const GEOMETRY = ['x', 'y', 'w', 'h'];
  const LORE_FIELDS = ['lore', 'loreKeys', 'loreKeysSecondary', 'loreOrder', 'loreRegex',
    'loreAlways', 'lorePreventRecursion', 'loreExcludeRecursion', 'loreDelayRecursion',
    'loreProbability', 'loreSticky', 'loreCooldown', 'lorePosition'];
  const ID_COUNTER_FILE = 'id-counter.json';

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  // ---------------------------------------------------------------------------------------
  // Registries

  C.itemTypes = C.itemTypes || {};
  const itemTypeRegistry = C.makeRegistry('item type', C.itemTypes);
  C.registerItemType = function registerItemType(name, handler) {
    if (!handler || typeof handler !== 'object') throw new Error(`Vantrel: item type "${name}" needs a handler`);
    return itemTypeRegistry.add(name, handler);
  };

  C.itemOutputProviders = C.itemOutputProviders || {};
  const outputRegistry = C.makeRegistry('item output', C.itemOutputProviders);
  // portAware: a boolean, or a function of the item.
  C.registerItemOutput = function registerItemOutput(type, provider, options) {
    if (typeof provider !== 'function') throw new Error(`Vantrel: item output "${type}" needs a function`);
    const o = options && typeof options === 'object' ? options : {};
    return outputRegistry.add(type, { provider, portAware: o.portAware === undefined ? false : o.portAware });
  };

  // ---------------------------------------------------------------------------------------
  // Ids

  // The numeric tail of an id ("text_900" -> 900), or null.
  function idNumber(id) {
    const m = /_(\d+)$/.exec(String(id === undefined || id === null ? '' : id));
    if (!m) return null;
    const n = Number(m[1]);
    return Number.isSafeInteger(n) ? n : null;
  }

  // The counter lives in memory; its file is written with the page save (C.saveIdCounter,
  // called by the page store before page.json and before the page set changes), never once
  // per id. The file only has to cover what was saved: ids of unsaved items lost in a crash
  // may be given again. Loads, imports and pastes raise the counter above what they bring.
  function rootNow() {
    return typeof C.getActivePagesRoot === 'function' ? C.getActivePagesRoot() : '';
  }

  function counterState() {
    const st = C.state;
    if (!st.idCounter) st.idCounter = { root: '', value: 0, saved: 0 };
    return st.idCounter;
  }

  // Counter writes run one after another, each writing the value of its moment, so an older
  // value never lands after a newer one.
  let counterWrites = Promise.resolve();

  // Writes id-counter.json of the counter's pages root when the counter moved past what the
  // file holds. Rejects when the write fails (the page save then fails with it).
  C.saveIdCounter = function saveIdCounter() {
    const run = counterWrites.then(async () => {
      const c = counterState();
      const root = c.root || rootNow();
      const api = C.api;
      if (!root || !api || typeof api.writeFile !== 'function' || c.value <= c.saved) return false;
      const value = c.value;
      await api.writeFile(C.joinPath(root, ID_COUNTER_FILE), `${JSON.stringify({ counter: value }, null, 2)}\n`, 'utf8');
      if (c.root === '' || c.root === root) c.saved = Math.max(c.saved, value);
      return true;
    });
    counterWrites = run.catch(() => {});
    return run;
  };

  // Reads the counter of the active pages root; a missing or broken file counts as 0. The
  // previous root's counter is written first when it is ahead of its file.
  C.loadIdCounter = async function loadIdCounter() {
    const c = counterState();
    const root = rootNow();
    if (c.root && c.root !== root && c.value > c.saved) {
      try {
        await C.saveIdCounter();
      } catch (err) {
        console.error('Vantrel: could not write the id counter', err);
      }
    }
    await counterWrites;
    c.root = root;
    c.value = 0;
    c.saved = 0;
    const file = root ? C.joinPath(root, ID_COUNTER_FILE) : '';
    const api = C.api;
    if (!file || !api) return c.value;
    try {
      if (await api.fileExists(file)) {
        const data = JSON.parse(await api.readFile(file, 'utf8'));
        const n = Number(data && data.counter);
        if (Number.isSafeInteger(n) && n > 0) c.value = n;
      }
    } catch (err) {
      console.warn('Vantrel: unreadable id counter, starting from the ids on the page', err);
    }
    c.saved = c.value;
    return c.value;
  };

  // Keeps the counter above every id brought in (load, import, paste).
  C.raiseIdCounter = function raiseIdCounter(ids) {
    const c = counterState();
    (Array.isArray(ids) ? ids : [ids]).forEach((id) => {
      const n = idNumber(id);
      if (n !== null && n > c.value) c.value = n;
    });
    return c.value;
  };

  C.generateId = function generateId(type) {
    const c = counterState();
    c.value += 1;
    return `${type || 'item'}_${c.value}`;
  };

  // ---------------------------------------------------------------------------------------
  // Wrappers and records

  // A bare wrapper with its grips, copied for each new item: one copy costs far less than
  // building nine elements (a page load makes a thousand of them).
  let wrapperPattern = null;

  function bareWrapper(doc) {
    if (!wrapperPattern || wrapperPattern.ownerDocument !== doc) {
      wrapperPattern = doc.createElement('div');
      wrapperPattern.className = 'selectable-item';
      HANDLES.forEach((handle) => {
        const grip = doc.createElement('div');
        grip.className = `resize-handle rh-${handle}`;
        grip.dataset.handle = handle;
        wrapperPattern.appendChild(grip);
      });
    }
    return wrapperPattern.cloneNode(true);
  }

  C.createSelectableWrapper = function createSelectableWrapper(x, y, w, h) {
    const el = bareWrapper(global.document);
    el.style.left = `${Number(x) || 0}px`;
    el.style.top = `${Number(y) || 0}px`;
    el.style.width = `${Math.max(0, Number(w) || 0)}px`;
    el.style.height = `${Math.max(0, Number(h) || 0)}px`;
    C.state.topZIndex += 1;
    el.style.zIndex = String(C.state.topZIndex);
    return el;
  };

  const STYLE_OF = { x: 'left', y: 'top', w: 'width', h: 'height' };

  // item -> its record while it is lifted (see C.liftItems): the geometry without the lift's
  // offset, so reads during a drag cost nothing and give the place the item is shown at. The
  // record sits in a slot the item's own accessors hold: a drag's frame reads the places of
  // every selected item, and a look-up per read would cost more than the read.
  const slots = new WeakMap();
  const slotOf = (item) => {
    let slot = slots.get(item);
    if (!slot) {
      slot = { lift: null };
      slots.set(item, slot);
    }
    return slot;
  };
  const lifted = {
    get: (item) => (slots.has(item) ? slots.get(item).lift : null),
    has: (item) => Boolean(lifted.get(item)),
    set: (item, record) => { slotOf(item).lift = record; },
    delete: (item) => { if (slots.has(item)) slots.get(item).lift = null; },
  };

  function defineGeometry(item, el) {
    const slot = { lift: null };
    slots.set(item, slot);
    GEOMETRY.forEach((key) => {
      const prop = STYLE_OF[key];
      const shift = (lift) => (key === 'x' ? lift.group.dx : key === 'y' ? lift.group.dy : 0);
      Object.defineProperty(item, key, {
        enumerable: true,
        configurable: true,
        get() {
          const lift = slot.lift;
          return lift ? lift[key] + shift(lift) : parseFloat(el.style[prop]) || 0;
        },
        set(value) {
          const n = Number(value);
          let v = Number.isFinite(n) ? n : 0;
          const lift = slot.lift;
          if (lift) {
            v -= shift(lift);
            lift[key] = v;
            // From its first write on the item is measured on its own; the kept union holds
            // only the items that still stand where the picture puts them.
            if (!lift.apart) {
              lift.apart = true;
              lift.group.apart.push(item);
              lift.group.bounds = null;
            }
            if (key === 'x' || key === 'y') {
              nudge(el, lift);
              return;
            }
          }
          el.style[prop] = `${v}px`;
        },
      });
    });
  }

  // A lifted item placed apart from the picture (a snapped place, an item kept in a bound) is
  // shown there by a translation: a new left or top would lay out every item beside it on each
  // frame. The first few such items each go into a small layer of their own beside the lift
  // layer, which the translation moves, so a frame restyles one small element and repaints
  // nothing; past those, the translation goes ahead of the item's own transform. The drop
  // writes the place and puts the element back (or gives its transform back). An offset that
  // did not change writes nothing (a drag writes x and y one after the other).
  function nudge(el, lift) {
    const ox = lift.x - lift.at.x;
    const oy = lift.y - lift.at.y;
    if (lift.held) {
      lift.held.show(ox, oy);
      return;
    }
    if (lift.turn === undefined) {
      if (!ox && !oy) return;
      lift.held = lift.group.hold(el);
      if (lift.held) {
        lift.held.show(ox, oy);
        return;
      }
      lift.turn = el.style.transform;
    } else if (ox === lift.ox && oy === lift.oy && el.style.transform === lift.shown) {
      return;
    }
    lift.ox = ox;
    lift.oy = oy;
    el.style.transform = ox || oy ? `translate(${ox}px, ${oy}px)${lift.turn ? ` ${lift.turn}` : ''}` : lift.turn;
    lift.shown = el.style.transform;
  }

  // Items placed apart that get a layer of their own during one drag; more would each add a
  // layer for the compositor to keep.
  const HELD_LAYERS = 8;

  // Moving many items one by one repaints all of them on every frame. Instead they are lifted
  // apart from the rest of the page for the drag, and two layers move as pictures: either the
  // moving items go into a layer of their own, or, when fewer elements stay than move, the
  // staying ones go into a layer held still while the whole file layer moves. Dropping puts
  // every element back at its place in the document and the moved items at their new places.
  // An element that would not come through leaving its place unharmed is never moved out:
  // frames and plug-ins reload, media stop, focus and scroll positions are lost.
  const STAYING = 'iframe, frame, webview, object, embed, video, audio';

  // Elements whose content was scrolled, noticed as it happens (cheaper than asking every
  // element at lift time).
  const scrolled = new Set();
  if (global.document) {
    global.document.addEventListener('scroll', (e) => {
      if (e.target && e.target.nodeType === 1) scrolled.add(e.target);
    }, true);
  }

  function holdersOfScrolledContent() {
    const holders = new Set();
    scrolled.forEach((el) => {
      if (!el.isConnected || (!el.scrollTop && !el.scrollLeft)) {
        scrolled.delete(el);
        return;
      }
      for (let n = el; n; n = n.parentElement) holders.add(n);
    });
    return holders;
  }

  function canMoveOut(el, holders) {
    if (holders.has(el) || el.querySelector(STAYING)) return false;
    const active = global.document.activeElement;
    return !(active && active !== global.document.body && el.contains(active));
  }

  // (items) -> a lift: { items (the lifted ones), has(item), moveTo(dx, dy), bounds(), drop() }.
  // While lifted, an item's x and y read and write its place including the offset; the caller
  // moves the items that were not lifted itself. bounds() is the union of the lifted items'
  // bounds where they are shown: those that stand where the picture puts them are measured
  // once and moved with the offset, one whose geometry was written since is measured on each
  // call.
  C.liftItems = function liftItems(items) {
    const doc = global.document;
    const host = C.dom.fileLayer;
    // apart: the lifted items written since the lift, whose bounds are read one by one.
    const group = { dx: 0, dy: 0, bounds: null, apart: [], hold: () => null };
    const movers = host ? Array.from(items || []).filter((it) => it && it.el && it.el.parentNode === host && !lifted.has(it)) : [];
    const moverEls = new Set(movers.map((it) => it.el));
    const staying = [];
    if (host) {
      for (let el = host.firstElementChild; el; el = el.nextElementSibling) if (!moverEls.has(el)) staying.push(el);
    }
    const holders = holdersOfScrolledContent();
    const layer = doc.createElement('div');
    layer.className = 'lift-layer';
    let list;
    let outs;
    const holdGround = movers.length > 0 && staying.length < movers.length && staying.every((el) => canMoveOut(el, holders));
    // The file layer spans the whole page: moved as it is, it would stretch the scrolled
    // extent on every frame, which repaints the scroll bars and re-layers the page. Without
    // a size of its own it moves only its items, which are placed in pixels from its corner.
    const hostSize = host ? { w: host.style.width, h: host.style.height } : null;
    if (holdGround) {
      list = movers;
      outs = staying;
      layer.style.zIndex = '0';
      host.insertBefore(layer, host.firstChild);
      host.style.willChange = 'transform';
      host.style.width = '0px';
      host.style.height = '0px';
    } else {
      list = movers.filter((it) => canMoveOut(it.el, holders));
      outs = list.map((it) => it.el);
      layer.style.zIndex = String(C.state.topZIndex);
      if (list.length) host.appendChild(layer);
    }
    // at: where the element stands in the layer; turn: its own transform once nudged.
    // held: an item's own small layer once it is placed apart (see nudge).
    list.forEach((item) => lifted.set(item, {
      group, x: item.x, y: item.y, w: item.w, h: item.h, at: { x: item.x, y: item.y }, turn: undefined, shown: '', ox: 0, oy: 0, apart: false, held: null,
    }));
    const marks = outs.map((el) => {
      const mark = doc.createComment('');
      el.parentNode.insertBefore(mark, el);
      layer.appendChild(el);
      return mark;
    });
    let dropped = false;
    const members = new Set(list);
    // The held layers stand in the file layer after everything else (above the lift layer):
    // with the file layer still, one moves by the picture's offset and its item's own; with
    // the file layer moving, by its item's own offset alone.
    const held = [];
    const showHeld = (h) => {
      const x = h.ox + (holdGround ? 0 : group.dx);
      const y = h.oy + (holdGround ? 0 : group.dy);
      h.wrap.style.transform = `translate(${x}px, ${y}px)`;
    };
    // An element that could not leave its place unharmed keeps it (see canMoveOut).
    group.hold = (el) => {
      if (dropped || held.length >= HELD_LAYERS || (el.parentNode !== layer && el.parentNode !== host)) return null;
      if (!canMoveOut(el, holders)) return null;
      const wrap = doc.createElement('div');
      wrap.className = 'lift-layer';
      wrap.style.zIndex = String(C.state.topZIndex);
      const mark = doc.createComment('');
      el.parentNode.insertBefore(mark, el);
      wrap.appendChild(el);
      host.appendChild(wrap);
      const h = {
        el, wrap, mark, ox: 0, oy: 0, shown: false,
        show(ox, oy) {
          if (h.shown && ox === h.ox && oy === h.oy) return;
          h.ox = ox;
          h.oy = oy;
          h.shown = true;
          showHeld(h);
        },
      };
      held.push(h);
      return h;
    };
    return {
      items: list,
      has: (item) => !dropped && members.has(item),
      bounds() {
        if (dropped || !list.length) return null;
        if (!group.bounds) {
          const still = group.apart.length ? list.filter((it) => { const l = lifted.get(it); return !(l && l.apart); }) : list;
          group.bounds = { at: { dx: group.dx, dy: group.dy }, box: C.unionItemBounds(still) };
        }
        const { at, box } = group.bounds;
        const moved = box && { x: box.x + (group.dx - at.dx), y: box.y + (group.dy - at.dy), w: box.w, h: box.h };
        if (!group.apart.length) return moved;
        const rects = group.apart.map((it) => C.itemWorldAABB(it));
        rects.push(moved);
        return C._camera.unionRects(rects);
      },
      moveTo(dx, dy) {
        if (dropped) return;
        group.dx = dx;
        group.dy = dy;
        if (holdGround) {
          host.style.transform = `translate(${dx}px, ${dy}px)`;
          layer.style.transform = `translate(${-dx}px, ${-dy}px)`;
        } else {
          layer.style.transform = `translate(${dx}px, ${dy}px)`;
          held.forEach(showHeld);
        }
      },
      drop() {
        if (dropped) return;
        dropped = true;
        list.forEach((item) => {
          const lift = lifted.get(item);
          const { x, y } = item;
          lifted.delete(item);
          if (lift && lift.group === group) {
            // Unless something else wrote a transform meanwhile.
            if (lift.turn !== undefined && item.el.style.transform === lift.shown) item.el.style.transform = lift.turn;
            item.x = x;
            item.y = y;
          }
        });
        // An element removed meanwhile stays removed; its mark goes. The held elements go
        // back first: their marks stand among the lifted ones.
        held.forEach(({ el, wrap, mark }) => {
          if (el.parentNode === wrap && mark.parentNode) mark.parentNode.replaceChild(el, mark);
          else if (mark.parentNode) mark.parentNode.removeChild(mark);
          if (wrap.parentNode) wrap.parentNode.removeChild(wrap);
        });
        outs.forEach((el, i) => {
          const mark = marks[i];
          if (el.parentNode === layer && mark.parentNode) mark.parentNode.replaceChild(el, mark);
          else if (mark.parentNode) mark.parentNode.removeChild(mark);
        });
        if (layer.parentNode) layer.parentNode.removeChild(layer);
        if (holdGround) {
          host.style.transform = '';
          host.style.willChange = '';
          host.style.width = hostSize.w;
          host.style.height = hostSize.h;
        }
      },
    };
  };

  // Lock and skin looks that follow the record's universal fields.
  C.decorateItem = function decorateItem(item) {
    if (!item || !item.el) return;
    item.el.classList.toggle('item-layout-locked', Boolean(item.layoutLocked));
    try {
      if (C.frameSkins && typeof C.frameSkins.apply === 'function') C.frameSkins.apply(item.el, item.type, item);
      if (C.fillSkins && typeof C.fillSkins.apply === 'function') C.fillSkins.apply(item.el, item.type, item);
    } catch (err) {
      console.error('Vantrel: item skin failed', err);
    }
  };

  C.registerSelectable = function registerSelectable(wrapper, type, extraData, id) {
    const extra = extraData && typeof extraData === 'object' ? extraData : {};
    const item = { el: wrapper, type };
    defineGeometry(item, wrapper);
    Object.keys(extra).forEach((key) => {
      if (GEOMETRY.indexOf(key) < 0 && key !== 'el' && key !== 'type') item[key] = extra[key];
    });
    const given = extra.id || id;
    if (given) {
      item.id = String(given);
      C.raiseIdCounter(item.id);
    } else {
      item.id = C.generateId(type);
    }
    wrapper.dataset.itemId = item.id;
    wrapper.dataset.itemType = type;
    C.state.selectableItems.push(item);
    C.decorateItem(item);
    if (typeof C.installItemPointer === 'function') C.installItemPointer(item);
    return item;
  };

  // Moves or resizes an item just made (rect: {x, y, w, h}, whole numbers) and brings its
  // `create` undo record up to the new place, so undo and redo restore what the user saw.
  C.placeNewItem = function placeNewItem(item, rect) {
    if (!item || !rect || GEOMETRY.every((k) => Math.round(item[k]) === rect[k])) return false;
    const resized = Math.round(item.w) !== rect.w || Math.round(item.h) !== rect.h;
    GEOMETRY.forEach((k) => { item[k] = rect[k]; });
    const handler = C.itemTypes[item.type];
    if (resized && handler && typeof handler.onResize === 'function') {
      try { handler.onResize(item); } catch (err) { console.error(`Vantrel: resizing ${item.id} failed`, err); }
    }
    const stack = C.state.undoStack || [];
    const rec = stack.find((u) => u && u.type === 'create' && u.itemSnapshot && u.itemSnapshot.id === item.id);
    if (rec) rec.itemSnapshot = C.snapshotItem(item);
    return true;
  };

  C.findItemById = function findItemById(id) {
    if (id === undefined || id === null) return null;
    const key = String(id);
    const items = C.state.selectableItems;
    for (let i = 0; i < items.length; i += 1) if (items[i].id === key) return items[i];
    return null;
  };

  C.removeItemFromScene = function removeItemFromScene(item, options) {
    if (!item) return;
    const o = options || {};
    const handler = C.itemTypes[item.type];
    if (!o.skipCleanup && handler && typeof handler.cleanup === 'function') {
      try {
        handler.cleanup(item);
      } catch (err) {
        console.error(`Vantrel: cleanup of ${item.id} failed`, err);
      }
    }
    if (item.el && item.el.parentNode) item.el.parentNode.removeChild(item.el);
    const list = C.state.selectableItems;
    const at = list.indexOf(item);
    if (at >= 0) list.splice(at, 1);
    const wasSelected = C.state.selectedItems.delete(item);
    if (item.el) item.el.classList.remove('selected');
    if (wasSelected && typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
  };

  // ---------------------------------------------------------------------------------------
  // Page entries, snapshots, re-creation

  const round = (v) => Math.round(Number(v) || 0);

  // Where a view lens (the focus layout) shows the item at another place and size, the real
  // geometry it keeps; null otherwise.
  function realGeometry(item) {
    const lens = C.focusLayout;
    const g = lens && typeof lens.realGeom === 'function' ? lens.realGeom(item) : null;
    return g || null;
  }

  // The entry of one item in page.json order: id, type, rounded geometry (the real one while a
  // lens shows it otherwise), the universal keys, the type's keys, inspectorDock last. Saves,
  // snapshots and copies all build their entries here. Returns {entry, pending} where pending
  // is the promise of an asynchronous serialize, if any.
  function buildEntry(item, assets, geometry) {
    const g = geometry || realGeometry(item) || item;
    const entry = { id: item.id, type: item.type, x: round(g.x), y: round(g.y), w: round(g.w), h: round(g.h) };
    if (typeof item.title === 'string' && item.title !== '') entry.title = item.title;
    LORE_FIELDS.forEach((key) => {
      if (item[key] !== undefined && item[key] !== null) entry[key] = clone(item[key]);
    });
    if (item.layoutLocked) entry.layoutLocked = true;
    if (item.hideInOperate) entry.hideInOperate = true;
    if (typeof C.writeItemShadeFields === 'function') C.writeItemShadeFields(item, entry);
    if (typeof item.frameSkin === 'string') entry.frameSkin = item.frameSkin;
    if (typeof item.fillSkin === 'string') entry.fillSkin = item.fillSkin;
    const handler = C.itemTypes[item.type];
    let pending = null;
    if (handler && typeof handler.serialize === 'function') {
      const result = handler.serialize(item, entry, assets || []);
      if (result && typeof result.then === 'function') pending = result;
    }
    const finish = () => {
      if (item.inspectorDock !== undefined && !has(entry, 'inspectorDock')) entry.inspectorDock = clone(item.inspectorDock);
      return entry;
    };
    if (pending) return { entry, pending: pending.then(finish) };
    finish();
    return { entry, pending: null };
  }

  C.snapshotItem = function snapshotItem(item) {
    if (!item) return null;
    const { entry } = buildEntry(item, []);
    return clone(entry);
  };

  function applyUniversalFields(item, entry) {
    if (!item || !entry) return item;
    if (typeof entry.title === 'string') item.title = entry.title;
    LORE_FIELDS.forEach((key) => {
      if (has(entry, key)) item[key] = clone(entry[key]);
    });
    item.layoutLocked = Boolean(entry.layoutLocked);
    if (entry.hideInOperate) item.hideInOperate = true;
    if (typeof entry.frameSkin === 'string') item.frameSkin = entry.frameSkin;
    if (typeof entry.fillSkin === 'string') item.fillSkin = entry.fillSkin;
    if (entry.inspectorDock !== undefined) item.inspectorDock = clone(entry.inspectorDock);
    if (typeof C.readItemShadeFields === 'function') C.readItemShadeFields(item, entry);
    if (typeof C.finishItemShadeRestore === 'function') C.finishItemShadeRestore(item, entry);
    C.decorateItem(item);
    return item;
  }
  C.applyUniversalFields = applyUniversalFields;

  function currentPageDir() {
    return typeof C.getPageDir === 'function' ? C.getPageDir(C.state.currentPageNumber) : '';
  }

  // Rebuilds an item from its page entry or snapshot through its type. Answers the item (or
  // null), or a promise of it when the type's deserialize is asynchronous.
  C.recreateItem = function recreateItem(snapshot) {
    if (!snapshot || typeof snapshot !== 'object') return null;
    const handler = C.itemTypes[snapshot.type];
    const area = !handler && C.areas ? C.areas.pendingForKind(snapshot.type) : null;
    if (area) {
      // Its module loads first; then the whole chain of wrappers runs again.
      return C.areas.ensure(area).then(() => C.recreateItem(snapshot), () => null);
    }
    if (!handler || typeof handler.deserialize !== 'function') {
      console.warn(`Vantrel: no item type "${snapshot.type}" to recreate ${snapshot.id}`);
      return null;
    }
    const entry = clone(snapshot);
    const result = handler.deserialize(entry, currentPageDir());
    if (result && typeof result.then === 'function') {
      return result.then((item) => (item ? applyUniversalFields(item, entry) : null));
    }
    return result ? applyUniversalFields(result, entry) : null;
  };

  C._items = { idNumber, buildEntry, applyUniversalFields, HANDLES, LORE_FIELDS, ID_COUNTER_FILE };
})(window.Vantrel, window);
