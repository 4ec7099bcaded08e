/*
 * Groups: the item type `group`, a page item that holds other items (nested groups too).
 * Moving it moves its contents; shrinking it scales them down to fit, down to a title bar
 * alone. At full size the user enters it (double-click, or a click on a child) to select,
 * drag and remove children; a child dragged past the edge pops out as an ordinary page drag;
 * an item dropped on a group joins it. Children live outside C.state.selectableItems, their
 * x and y relative to the group's content area. Registers C.createGroup,
 * C.createGroupFromSelection, C.createEmptyGroup, C.addItemToGroup, C.removeItemFromGroup,
 * C.ungroupItems, C.enterGroup, C.exitGroup, C.detectGroupDrop, C.updateGroupDropHighlight,
 * C.clearGroupDropHighlight, C.onItemResized, C.updateGroupScale, C.findChildById,
 * C.restoreGroupToFullSize, C.setGroupColor, the members of the actions groupSelection and
 * ungroupSelection, six history record types, a drag hook, a context-menu provider and the
 * "group" inspector. Wraps C.deleteSelected, C.findItemById, C.removeItemFromScene,
 * C.recreateItem, C.remapItemIds, C.setItemTitle and (when the swatches loaded first)
 * C.applySwatchColor. Needs core*.js; uses C.refuseDeleteIfLocked and C.isItemLayoutLocked
 * when present.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const PAD = 16;
  const EMPTY_W = 200;
  const MIN_H = 30;
  const MINIMISED_H = 50;
  const EMPTY_MSG_MIN = 100;
  const SHRINK = 0.9;
  const NAME_MAX = 64;
  const RENAME_W = 180;
  const DEFAULT_COLOR = '#4a9af5';
  const DEFAULT_NAME = 'Untitled Group';
  const DRAG_THRESHOLD = 3;
  const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;

  const st = () => C.state;
  const ignore = (fn) => { try { return fn(); } catch (err) { console.error('Vantrel: groups', err); return undefined; } };
  const isGroup = (it) => Boolean(it && it.type === 'group' && Array.isArray(it.children));
  const num = (v, d) => (Number.isFinite(Number(v)) && v !== null && v !== '' ? Number(v) : d);

  // ---------------------------------------------------------------------------------------
  // Pure rules

  // "#rrggbb" in lower case; anything that is not "#rgb" or "#rrggbb" reads as the default.
  function normalizeGroupColor(c) {
    const s = typeof c === 'string' ? c.trim() : '';
    if (!HEX.test(s)) return DEFAULT_COLOR;
    if (s.length === 4) return `#${s[1]}${s[1]}${s[2]}${s[2]}${s[3]}${s[3]}`.toLowerCase();
    return s.toLowerCase();
  }

  function rgbOf(hex) {
    const h = normalizeGroupColor(hex).slice(1);
    return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
  }

  const isFull = (w, h, fullW, fullH) => Math.abs(w / fullW - 1) < 0.01 && Math.abs(h / fullH - 1) < 0.01;

  // Scale and offset of the contents inside a box of w by h.
  function contentPlacement(w, h, fullW, fullH) {
    const scale = Math.min(w / fullW, h / fullH, 1);
    return { scale, x: (w - fullW * scale) / 2, y: (h - fullH * scale) / 2 };
  }

  function displayMode(h, childCount) {
    if (h < MINIMISED_H) return 'minimised';
    return childCount ? 'normal' : 'empty';
  }

  function emptyText(w, h) {
    return w >= EMPTY_MSG_MIN && h >= EMPTY_MSG_MIN ? 'Empty group.\nDrag something here to add it' : 'empty';
  }

  // Where an item of page rectangle r lands inside a group at full size (relative).
  function placeAtFull(r, g) {
    const w = Math.min(r.w, g.fullW);
    const h = Math.min(r.h, g.fullH);
    const x = Math.max(0, Math.min(r.x - g.x, g.fullW - w));
    const y = Math.max(0, Math.min(r.y - g.y, g.fullH - h));
    return { x, y, w, h };
  }

  // ... and inside a group that is not at full size: large items shrink, all are centred.
  function placeInScaled(r, fullW, fullH) {
    let { w, h } = r;
    if (w > SHRINK * fullW || h > SHRINK * fullH) {
      const k = Math.min((SHRINK * fullW) / w, (SHRINK * fullH) / h);
      w = Math.round(w * k);
      h = Math.round(h * k);
    }
    return { x: (fullW - w) / 2, y: (fullH - h) / 2, w, h };
  }

  function unionRect(rects) {
    const list = rects.filter(Boolean);
    if (!list.length) return null;
    const x0 = Math.min(...list.map((r) => r.x));
    const y0 = Math.min(...list.map((r) => r.y));
    const x1 = Math.max(...list.map((r) => r.x + r.w));
    const y1 = Math.max(...list.map((r) => r.y + r.h));
    return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
  }

  // ---------------------------------------------------------------------------------------
  // Look-ups

  const topLevel = () => st().selectableItems;
  const topGroups = () => topLevel().filter(isGroup);
  const findTop = (id) => topLevel().find((it) => it.id === String(id)) || null;

  function findChildIn(group, id) {
    for (const child of group.children) {
      if (child.id === id) return { child, group };
      if (isGroup(child)) {
        const deeper = findChildIn(child, id);
        if (deeper) return deeper;
      }
    }
    return null;
  }

  C.findChildById = function findChildById(id) {
    if (id === undefined || id === null) return null;
    const key = String(id);
    for (const g of topGroups()) {
      const hit = findChildIn(g, key);
      if (hit) return hit;
    }
    return null;
  };

  // The group an item sits in (by its parentGroup), or null.
  function parentOf(item) {
    if (!item || !item.parentGroup) return null;
    const g = C.findItemById(item.parentGroup);
    return isGroup(g) && g.children.indexOf(item) >= 0 ? g : null;
  }

  function isDescendant(group, candidate) {
    if (!isGroup(group)) return false;
    return group.children.some((ch) => ch === candidate || isDescendant(ch, candidate));
  }

  let entered = null;

  const replaying = () => Boolean(st().isLoading || st().isUndoRedoing);
  const markDirty = () => { if (!replaying()) C.markDirty(); };

  function setSelectedLook(item, on) {
    if (on) st().selectedItems.add(item);
    else st().selectedItems.delete(item);
    item.selected = on;
    if (item.el) item.el.classList.toggle('selected', on);
  }

  // ---------------------------------------------------------------------------------------
  // Look

  function applyColor(g) {
    const hex = normalizeGroupColor(g.groupColor);
    g.groupColor = hex;
    const [r, gr, b] = rgbOf(hex);
    g.titleEl.style.backgroundColor = `rgba(${r}, ${gr}, ${b}, 0.25)`;
    g.titleEl.style.borderColor = hex;
    g.innerEl.style.borderColor = hex;
    g.innerEl.style.backgroundColor = `rgba(${r}, ${gr}, ${b}, 0.12)`;
    g.nameEl.style.color = 'var(--panel-fg)';
    g.actionBtn.style.color = 'var(--panel-fg)';
    g.actionBtn.style.borderColor = 'rgba(255,255,255,0.3)';
    g.countEl.style.color = 'var(--panel-fg)';
  }

  function showName(g) {
    g.nameEl.textContent = typeof g.groupName === 'string' && g.groupName !== '' ? g.groupName : DEFAULT_NAME;
  }

  C.updateGroupScale = function updateGroupScale(g) {
    if (!isGroup(g)) return;
    const w = g.w;
    const h = g.h;
    const p = contentPlacement(w, h, g.fullW, g.fullH);
    g.scale = p.scale;
    g.contentEl.style.width = `${g.fullW}px`;
    g.contentEl.style.height = `${g.fullH}px`;
    g.contentEl.style.transform = `translate(${p.x}px, ${p.y}px) scale(${p.scale})`;
    const full = isFull(w, h, g.fullW, g.fullH);
    if (g.isEntered && !full) C.exitGroup(g);
    const open = Boolean(g.isEntered && full);
    g.innerEl.classList.toggle('unlocked', open);
    g.innerEl.classList.toggle('locked', !open);
    g.el.classList.toggle('entered', Boolean(g.isEntered));
    const action = full ? 'x' : 'arrows-diagonal';
    const shown = g.actionBtn.firstElementChild;
    if (!shown || shown.dataset.icon !== action) g.actionBtn.replaceChildren(C.icon(action));
    g.actionBtn.title = full ? 'Ungroup and delete' : 'Restore to full size';
    g.actionBtn.setAttribute('aria-label', g.actionBtn.title);
    const mode = displayMode(h, g.children.length);
    g.el.classList.toggle('titlebar-only', mode === 'minimised');
    g.innerEl.hidden = mode === 'minimised';
    g.emptyEl.hidden = mode !== 'empty';
    if (mode === 'empty') g.emptyEl.textContent = emptyText(w, h);
    g.isCompact = mode !== 'normal';
    g.countEl.textContent = g.children.length ? String(g.children.length) : '';
  };

  // ---------------------------------------------------------------------------------------
  // Creating

  function el(tag, cls, text) {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  C.createGroup = function createGroup(x, y, w, h, id, name, color) {
    const gw = Math.max(1, num(w, EMPTY_W));
    const gh = Math.max(MIN_H, num(h, MIN_H));
    const wrapper = C.createSelectableWrapper(num(x, 0), num(y, 0), gw, gh);
    wrapper.classList.add('group-wrapper');
    const titleEl = el('div', 'group-titlebar');
    const nameEl = el('span', 'group-name');
    const countEl = el('span', 'group-count');
    const actionBtn = el('button', 'group-action icon-btn');
    actionBtn.type = 'button';
    titleEl.appendChild(nameEl);
    titleEl.appendChild(countEl);
    titleEl.appendChild(actionBtn);
    const innerEl = el('div', 'group-inner locked');
    const contentEl = el('div', 'group-content');
    const emptyEl = el('div', 'group-empty-label');
    innerEl.appendChild(contentEl);
    innerEl.appendChild(emptyEl);
    wrapper.insertBefore(innerEl, wrapper.firstChild);
    wrapper.insertBefore(titleEl, innerEl.nextSibling);
    C.dom.fileLayer.appendChild(wrapper);
    const g = C.registerSelectable(wrapper, 'group', {
      children: [],
      groupName: typeof name === 'string' && name !== '' ? name.slice(0, NAME_MAX) : DEFAULT_NAME,
      groupColor: normalizeGroupColor(color),
      fullW: gw,
      fullH: gh,
      scale: 1,
      isEntered: false,
      isCompact: false,
      freeResize: true,
      titleEl, nameEl, countEl, actionBtn, innerEl, contentEl, emptyEl,
    }, id);
    wireGroup(g);
    showName(g);
    applyColor(g);
    C.updateGroupScale(g);
    markDirty();
    return g;
  };

  // A group's shell from its snapshot, holding the live items its entry names (undo, redo).
  function rebuildFromSnapshot(snap) {
    if (!snap) return null;
    const g = C.createGroup(snap.x, snap.y, snap.fullW || snap.w, snap.fullH || snap.h, snap.id, snap.groupName, snap.groupColor);
    g.fullW = Math.max(1, num(snap.fullW, g.w));
    g.fullH = Math.max(1, num(snap.fullH, g.h));
    (Array.isArray(snap.children) ? snap.children : []).forEach((entry) => {
      const item = findTop(entry.id);
      if (!item || item === g) return;
      addChild(g, item, { raw: true });
      setGeometry(item, entry);
    });
    g.w = num(snap.w, g.fullW);
    g.h = num(snap.h, g.fullH);
    C.updateGroupScale(g);
    return g;
  }

  function setGeometry(item, r) {
    ['x', 'y', 'w', 'h'].forEach((k) => { if (Number.isFinite(Number(r[k]))) item[k] = Number(r[k]); });
    const handler = C.itemTypes[item.type];
    if (handler && typeof handler.onResize === 'function') ignore(() => handler.onResize(item));
  }

  // ---------------------------------------------------------------------------------------
  // Children in and out (no history)

  // opts.raw: keep the item's geometry as it is (the caller places it).
  function addChild(g, item, opts) {
    const o = opts || {};
    const list = topLevel();
    const at = list.indexOf(item);
    if (at >= 0) list.splice(at, 1);
    setSelectedLook(item, false);
    if (!o.raw) {
      const r = { x: item.x, y: item.y, w: item.w, h: item.h };
      const place = isFull(g.w, g.h, g.fullW, g.fullH) ? placeAtFull(r, g) : placeInScaled(r, g.fullW, g.fullH);
      const resized = place.w !== r.w || place.h !== r.h;
      item.x = place.x;
      item.y = place.y;
      item.w = place.w;
      item.h = place.h;
      const handler = C.itemTypes[item.type];
      if (resized && handler && typeof handler.onResize === 'function') ignore(() => handler.onResize(item));
    }
    g.contentEl.appendChild(item.el);
    item.parentGroup = g.id;
    const index = Number.isInteger(o.index) ? Math.max(0, Math.min(o.index, g.children.length)) : g.children.length;
    if (g.children.indexOf(item) < 0) g.children.splice(index, 0, item);
    C.updateGroupScale(g);
  }

  function removeChild(g, item) {
    const at = g.children.indexOf(item);
    if (at >= 0) g.children.splice(at, 1);
    if (item.selected) setSelectedLook(item, false);
    item.x += g.x;
    item.y += g.y;
    if (C.dom.fileLayer) C.dom.fileLayer.appendChild(item.el);
    item.parentGroup = null;
    if (topLevel().indexOf(item) < 0) topLevel().push(item);
    C.updateGroupScale(g);
  }

  C.addItemToGroup = function addItemToGroup(item, group) {
    if (!item || !isGroup(group) || item === group || isDescendant(item, group)) return false;
    const prev = { x: item.x, y: item.y, w: item.w, h: item.h };
    addChild(group, item);
    C.pushUndo({
      type: 'addToGroup', childId: item.id, childType: item.type, groupId: group.id,
      prevX: prev.x, prevY: prev.y, prevW: prev.w, prevH: prev.h,
    });
    markDirty();
    return true;
  };

  C.removeItemFromGroup = function removeItemFromGroup(item, group) {
    const g = group || parentOf(item);
    if (!item || !isGroup(g) || g.children.indexOf(item) < 0) return false;
    const rel = { x: item.x, y: item.y };
    removeChild(g, item);
    C.pushUndo({ type: 'removeFromGroup', childId: item.id, groupId: g.id, relX: rel.x, relY: rel.y });
    markDirty();
    C.updateContentBounds();
    return true;
  };

  // ---------------------------------------------------------------------------------------
  // Grouping and dissolving

  C.createGroupFromSelection = function createGroupFromSelection() {
    const items = Array.from(st().selectedItems).filter((it) => topLevel().indexOf(it) >= 0);
    if (items.length < 2) return null;
    const box = unionRect(items.map((it) => (typeof C.itemWorldAABB === 'function' ? C.itemWorldAABB(it) : { x: it.x, y: it.y, w: it.w, h: it.h })));
    if (!box) return null;
    const childSnapshots = items.map((it) => C.snapshotItem(it));
    const g = C.createGroup(box.x - PAD, box.y - PAD, box.w + 2 * PAD, box.h + 2 * PAD);
    C.deselectAll();
    items.forEach((it) => addChild(g, it));
    C.selectItem(g, false);
    C.pushUndo({ type: 'createGroup', groupSnapshot: C.snapshotItem(g), childSnapshots });
    C.markDirty();
    C.updateContentBounds();
    return g;
  };

  C.createEmptyGroup = function createEmptyGroup() {
    const cam = C.pageCamera && typeof C.pageCamera.get === 'function' ? C.pageCamera.get() : null;
    const vw = cam && cam.vw > 0 ? cam.vw : 800;
    const vh = cam && cam.vh > 0 ? cam.vh : 600;
    const w = EMPTY_W;
    const h = Math.max(MIN_H, Math.round((EMPTY_W * vh) / vw));
    const cx = cam ? cam.cx : w / 2;
    const cy = cam ? cam.cy : h / 2;
    const g = C.createGroup(Math.round(cx - w / 2), Math.round(cy - h / 2), w, h);
    C.deselectAll();
    C.selectItem(g, false);
    C.pushUndo({ type: 'createGroup', groupSnapshot: C.snapshotItem(g), childSnapshots: [] });
    C.markDirty();
    C.updateContentBounds();
    return g;
  };

  // Every child onto the page, then the group goes (no history).
  function dissolve(g, select) {
    if (g.isEntered) C.exitGroup(g);
    const released = g.children.slice();
    released.forEach((ch) => removeChild(g, ch));
    C.removeItemFromScene(g);
    if (select) released.forEach((ch) => setSelectedLook(ch, true));
    return released;
  }

  C.ungroupItems = function ungroupItems(group) {
    if (!isGroup(group)) return false;
    if (group.isEntered) C.exitGroup(group);
    const childSnapshots = group.children.map((ch) => C.snapshotItem(ch));
    const groupSnapshot = C.snapshotItem(group);
    C.deselectAll();
    dissolve(group, true);
    C.syncSelectionBbox();
    C.pushUndo({ type: 'ungroup', groupSnapshot, childSnapshots });
    markDirty();
    C.updateContentBounds();
    return true;
  };

  C.restoreGroupToFullSize = function restoreGroupToFullSize(group) {
    if (!isGroup(group) || isFull(group.w, group.h, group.fullW, group.fullH)) return false;
    group.w = group.fullW;
    group.h = group.fullH;
    C.updateGroupScale(group);
    C.syncSelectionBbox();
    return true;
  };

  C.setGroupColor = function setGroupColor(group, color) {
    if (!isGroup(group)) return false;
    group.groupColor = normalizeGroupColor(color);
    applyColor(group);
    markDirty();
    return true;
  };

  C.onItemResized = function onItemResized(item) {
    if (!isGroup(item)) return;
    if (!item.children.length) {
      item.fullW = Math.max(1, item.w);
      item.fullH = Math.max(1, item.h);
    } else {
      if (item.w > item.fullW) item.w = item.fullW;
      if (item.h > item.fullH) item.h = item.fullH;
    }
    C.updateGroupScale(item);
  };
  C.hookTable('itemResizeEndCallbacks', () => []).push((item) => C.onItemResized(item));

  C.groupSelection = function groupSelection() {
    const n = st().selectedItems.size;
    if (n >= 2) return C.createGroupFromSelection();
    if (n === 0) return C.createEmptyGroup();
    return null;
  };

  C.ungroupSelection = function ungroupSelection() {
    const sel = Array.from(st().selectedItems);
    if (sel.length !== 1 || !isGroup(sel[0])) return false;
    return C.ungroupItems(sel[0]);
  };

  // ---------------------------------------------------------------------------------------
  // Entering and leaving

  C.enterGroup = function enterGroup(group) {
    if (!isGroup(group)) return false;
    if (entered && entered !== group) C.exitGroup(entered);
    entered = group;
    group.isEntered = true;
    C.updateGroupScale(group);
    return true;
  };

  C.exitGroup = function exitGroup(group) {
    const g = group || entered;
    if (!isGroup(g)) return false;
    g.isEntered = false;
    if (entered === g) entered = null;
    let changed = false;
    g.children.forEach((ch) => {
      if (ch.selected || st().selectedItems.has(ch)) {
        setSelectedLook(ch, false);
        changed = true;
      }
    });
    C.updateGroupScale(g);
    if (changed) C.syncSelectionBbox();
    return true;
  };

  C.enteredGroup = () => entered;

  // ---------------------------------------------------------------------------------------
  // Pointer: click-through, child drags, the pop-out

  function isLocked(item) {
    return typeof C.isItemLayoutLocked === 'function' ? C.isItemLayoutLocked(item) : Boolean(item.layoutLocked);
  }

  // The content pixel under a client point and the client pixels per content pixel.
  function contentPoint(g, clientX, clientY) {
    const r = g.contentEl.getBoundingClientRect();
    const k = r.width > 0 && g.fullW > 0 ? r.width / g.fullW : (st().zoom || 1) * g.scale;
    return { x: (clientX - r.left) / k, y: (clientY - r.top) / k, k };
  }

  function childAt(g, p) {
    for (let i = g.children.length - 1; i >= 0; i -= 1) {
      const ch = g.children[i];
      if (p.x >= ch.x && p.x <= ch.x + ch.w && p.y >= ch.y && p.y <= ch.y + ch.h) return ch;
    }
    return null;
  }

  function insideEl(node, x, y) {
    const r = node.getBoundingClientRect();
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
  }

  const EDITABLE = 'input, textarea, select, [contenteditable="true"], [contenteditable=""]';

  function onGroupPress(g, e) {
    if (e.button !== 0 || st().currentTool !== 'select' || C.pageInputBlocked() || st().spaceHeld) return;
    const t = e.target && e.target.nodeType === 1 ? e.target : null;
    if (!t || !t.closest) return;
    const grip = t.closest('.resize-handle');
    if (grip && grip.parentNode === g.el) return;
    // A selected child's own handles resize it.
    if (grip && g.isEntered && g.children.some((ch) => ch.el === grip.parentNode && ch.selected)) return;
    if (g.titleEl.contains(t)) return;
    if (!isFull(g.w, g.h, g.fullW, g.fullH)) return;
    const p = contentPoint(g, e.clientX, e.clientY);
    const hit = childAt(g, p);
    if (!hit) return;
    // Typing into an already selected child of the entered group stays the child's.
    if (g.isEntered && hit.selected && t.closest(EDITABLE)) return;
    e.stopPropagation();
    e.preventDefault();
    C.enterGroup(g);
    C.deselectAll();
    C.selectItem(hit, false);
    if (!isLocked(hit)) startChildDrag(g, hit, e);
  }

  // The pop-out waiting for the page drag it was handed to.
  let popPending = null;

  function startChildDrag(g, child, e) {
    const x0 = e.clientX;
    const y0 = e.clientY;
    const start = { x: child.x, y: child.y };
    const k = contentPoint(g, x0, y0).k || 1;
    let moved = false;
    const move = (ev) => {
      if (!moved && Math.abs(ev.clientX - x0) < DRAG_THRESHOLD && Math.abs(ev.clientY - y0) < DRAG_THRESHOLD) return;
      moved = true;
      if (!insideEl(g.el, ev.clientX, ev.clientY) && !isLocked(child)) {
        off();
        popOut(g, child, start, ev);
        return;
      }
      child.x = start.x + (ev.clientX - x0) / k;
      child.y = start.y + (ev.clientY - y0) / k;
    };
    const up = () => {
      off();
      if (!moved) return;
      st().hasDragMoved = true;
      swallowClick();
      child.w = Math.min(child.w, g.fullW);
      child.h = Math.min(child.h, g.fullH);
      child.x = Math.max(0, Math.min(child.x, g.fullW - child.w));
      child.y = Math.max(0, Math.min(child.y, g.fullH - child.h));
      if (child.x === start.x && child.y === start.y) return;
      C.pushUndo({ type: 'childMove', childId: child.id, groupId: g.id, oldX: start.x, oldY: start.y, newX: child.x, newY: child.y });
      C.markDirty();
    };
    const cancel = () => {
      off();
      child.x = start.x;
      child.y = start.y;
    };
    const off = () => {
      doc.removeEventListener('pointermove', move);
      doc.removeEventListener('pointerup', up);
      doc.removeEventListener('pointercancel', cancel);
    };
    doc.addEventListener('pointermove', move);
    doc.addEventListener('pointerup', up);
    doc.addEventListener('pointercancel', cancel);
  }

  function swallowClick() {
    const swallow = (ev) => {
      ev.stopPropagation();
      ev.preventDefault();
      doc.removeEventListener('click', swallow, true);
    };
    doc.addEventListener('click', swallow, true);
    global.setTimeout(() => doc.removeEventListener('click', swallow, true), 0);
  }

  // The child leaves the group under the pointer and goes on as an ordinary page drag.
  function popOut(g, child, start, ev) {
    const r = child.el.getBoundingClientRect();
    const at = C.toContentCoords(r.left, r.top);
    removeChild(g, child);
    child.x = at.x;
    child.y = at.y;
    C.deselectAll();
    C.selectItem(child, false);
    popPending = { child, groupId: g.id, relX: start.x, relY: start.y };
    C.engageSelectableFromChrome(child, {
      clientX: ev.clientX, clientY: ev.clientY, shiftKey: false, button: 0, pointerId: ev.pointerId,
      preventDefault() {}, stopPropagation() {},
    });
    C.updateContentBounds();
  }

  // After the page drag of a popped-out child: one removeFromGroup record that also holds
  // where the drag ended (the drag's own move record is folded into it).
  function settlePopOut(info) {
    const pend = popPending;
    popPending = null;
    const child = pend.child;
    const top = C.peekUndo();
    if (top && top.type === 'move' && Array.isArray(top.items) && top.items.length === 1 && top.items[0].itemId === child.id) {
      st().undoStack.pop();
    }
    C.pushUndo({
      type: 'removeFromGroup', childId: child.id, groupId: pend.groupId, relX: pend.relX, relY: pend.relY,
      newX: child.x, newY: child.y,
    });
    C.markDirty();
    return info;
  }

  function cancelPopOut() {
    const pend = popPending;
    popPending = null;
    const g = C.findItemById(pend.groupId);
    if (!isGroup(g)) return;
    addChild(g, pend.child, { raw: true });
    pend.child.x = pend.relX;
    pend.child.y = pend.relY;
  }

  // ---------------------------------------------------------------------------------------
  // Drops

  function dropTarget(clientX, clientY, dragged, moving) {
    if (!dragged) return null;
    if (isGroup(dragged) && dragged.isEntered) return null;
    const p = C.toContentCoords(clientX, clientY);
    const skip = new Set(moving || []);
    let best = null;
    let bestZ = -Infinity;
    topGroups().forEach((g) => {
      if (g === dragged || skip.has(g) || isDescendant(dragged, g)) return;
      if (p.x < g.x || p.x > g.x + g.w || p.y < g.y || p.y > g.y + g.h) return;
      const z = parseInt(g.el.style.zIndex, 10) || 0;
      if (z > bestZ) {
        best = g;
        bestZ = z;
      }
    });
    return best;
  }

  let highlighted = null;

  C.updateGroupDropHighlight = function updateGroupDropHighlight(clientX, clientY, draggedItem, moving) {
    const target = dropTarget(clientX, clientY, draggedItem, moving);
    if (highlighted && highlighted !== target) highlighted.el.classList.remove('group-drop-target');
    if (target) target.el.classList.add('group-drop-target');
    highlighted = target;
    return target;
  };

  C.clearGroupDropHighlight = function clearGroupDropHighlight() {
    if (highlighted) highlighted.el.classList.remove('group-drop-target');
    highlighted = null;
    doc.querySelectorAll('.group-drop-target').forEach((n) => n.classList.remove('group-drop-target'));
  };

  C.detectGroupDrop = function detectGroupDrop(draggedItem, moving) {
    const target = dropTarget(st().lastDragClientX, st().lastDragClientY, draggedItem, moving);
    if (!target) return null;
    C.addItemToGroup(draggedItem, target);
    C.syncSelectionBbox();
    return target;
  };

  C.itemDragHooks = C.hookTable('itemDragHooks', () => []);
  C.itemDragHooks.push({
    move(info) {
      C.updateGroupDropHighlight(info.clientX, info.clientY, info.item, info.moving);
    },
    end(info) {
      C.clearGroupDropHighlight();
      if (popPending && popPending.child === info.item) settlePopOut(info);
      if (info.moved) C.detectGroupDrop(info.item, info.moving);
    },
    cancel(info) {
      C.clearGroupDropHighlight();
      if (popPending && popPending.child === info.item) cancelPopOut();
    },
  });

  // ---------------------------------------------------------------------------------------
  // Renaming

  let renameBox = null;

  function closeRename() {
    if (!renameBox) return;
    const box = renameBox;
    renameBox = null;
    box.input.onblur = null;
    if (box.el.parentNode) box.el.parentNode.removeChild(box.el);
  }

  function openRename(g) {
    closeRename();
    const container = C.dom.container || doc.body;
    const pop = el('div', 'group-rename-popup');
    const input = el('input', 'group-rename-input');
    input.type = 'text';
    input.maxLength = NAME_MAX;
    input.value = typeof g.groupName === 'string' ? g.groupName : DEFAULT_NAME;
    pop.appendChild(input);
    container.appendChild(pop);
    const c = container.getBoundingClientRect();
    const n = g.nameEl.getBoundingClientRect();
    const cw = container.clientWidth || c.width;
    pop.style.left = `${Math.max(0, Math.min(n.left - c.left, cw - RENAME_W))}px`;
    pop.style.top = `${n.bottom - c.top + 2}px`;
    const commit = () => {
      if (!renameBox || renameBox.group !== g) return;
      const name = input.value.trim().slice(0, NAME_MAX) || DEFAULT_NAME;
      closeRename();
      g.groupName = name;
      showName(g);
      C.markDirty();
    };
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') {
        e.preventDefault();
        commit();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        closeRename();
      }
    });
    ['keyup', 'keypress', 'pointerdown', 'mousedown', 'click'].forEach((name) => pop.addEventListener(name, (e) => e.stopPropagation()));
    input.onblur = commit;
    renameBox = { el: pop, input, group: g };
    input.focus();
    input.select();
    return pop;
  }

  // ---------------------------------------------------------------------------------------
  // Wiring one group

  function wireGroup(g) {
    g.el.addEventListener('pointerdown', (e) => onGroupPress(g, e), true);
    g.actionBtn.addEventListener('pointerdown', (e) => e.stopPropagation());
    g.actionBtn.addEventListener('click', (e) => {
      e.stopPropagation();
      if (isFull(g.w, g.h, g.fullW, g.fullH)) {
        C.ungroupItems(g);
      } else if (C.restoreGroupToFullSize(g)) {
        C.markDirty();
      }
    });
    g.el.addEventListener('dblclick', (e) => {
      const t = e.target;
      if (t && t.closest && t.closest('.group-action, .resize-handle')) return;
      if (isFull(g.w, g.h, g.fullW, g.fullH) && !g.isEntered) {
        e.stopPropagation();
        C.enterGroup(g);
      }
    });
  }

  // A press outside the entered group leaves it; so does Escape.
  doc.addEventListener('pointerdown', (e) => {
    if (!entered || st().currentTool !== 'select') return;
    const t = e.target && e.target.nodeType === 1 ? e.target : null;
    if (t && (entered.el.contains(t) || (t.closest && t.closest('.floating-tool-window, .context-menu, .group-rename-popup')))) return;
    C.exitGroup(entered);
  }, true);

  doc.addEventListener('keydown', (e) => {
    if (!entered || e.key !== 'Escape') return;
    const t = e.target;
    if (t && t.closest && t.closest('input, textarea, [contenteditable="true"]')) return;
    e.stopPropagation();
    e.preventDefault();
    C.exitGroup(entered);
  }, true);

  // ---------------------------------------------------------------------------------------
  // Page entries

  function childEntry(child, assets, pending) {
    const entry = {
      id: child.id, type: child.type,
      x: Math.round(child.x), y: Math.round(child.y), w: Math.round(child.w), h: Math.round(child.h),
    };
    const handler = C.itemTypes[child.type];
    if (handler && typeof handler.serialize === 'function') {
      const r = handler.serialize(child, entry, assets);
      if (r && typeof r.then === 'function') pending.push(r);
    }
    return entry;
  }

  function serialize(g, entry, assets) {
    const pending = [];
    entry.fullW = g.fullW;
    entry.fullH = g.fullH;
    entry.groupName = typeof g.groupName === 'string' && g.groupName !== '' ? g.groupName : DEFAULT_NAME;
    entry.groupColor = normalizeGroupColor(g.groupColor);
    entry.children = g.children.map((ch) => childEntry(ch, assets || [], pending));
    return pending.length ? Promise.all(pending).then(() => undefined) : undefined;
  }

  // Children are made by their own types; their records stay out of the history.
  function makeChild(entry, pageDir) {
    const handler = C.itemTypes[entry && entry.type];
    if (!handler || typeof handler.deserialize !== 'function') return null;
    const s = st();
    const was = s.isUndoRedoing;
    s.isUndoRedoing = true;
    try {
      return handler.deserialize(JSON.parse(JSON.stringify(entry)), pageDir);
    } finally {
      s.isUndoRedoing = was;
    }
  }

  function deserialize(entry, pageDir) {
    const g = C.createGroup(entry.x, entry.y, entry.w, entry.h, entry.id, entry.groupName, entry.groupColor);
    g.fullW = Math.max(1, num(entry.fullW, g.w));
    g.fullH = Math.max(1, num(entry.fullH, g.h));
    const list = Array.isArray(entry.children) ? entry.children.filter((c) => c && typeof c === 'object') : [];
    const place = (ce, made) => {
      const item = made || findNewest(ce.id);
      if (!item || item === g || topLevel().indexOf(item) < 0) return;
      addChild(g, item, { raw: true });
      setGeometry(item, ce);
    };
    const waits = [];
    list.forEach((ce) => {
      let made = null;
      try {
        made = makeChild(ce, pageDir);
      } catch (err) {
        console.warn(`Vantrel: group child ${ce.id} skipped`, err);
        return;
      }
      if (made && typeof made.then === 'function') waits.push(made.then((item) => ({ ce, item }), () => ({ ce, item: null })));
      else place(ce, made);
    });
    C.updateGroupScale(g);
    if (!waits.length) return g;
    return Promise.all(waits).then((done) => {
      done.forEach(({ ce, item }) => place(ce, item));
      C.updateGroupScale(g);
      return g;
    });
  }

  function findNewest(id) {
    const list = topLevel();
    for (let i = list.length - 1; i >= 0; i -= 1) if (list[i].id === String(id)) return list[i];
    return null;
  }

  C.registerItemType('group', {
    serialize,
    deserialize,
    freeResize: true,
    minSize: { w: 100, h: MIN_H },
    // A group with children never grows past its full size.
    maxSize: (g) => (isGroup(g) && g.children.length ? { w: g.fullW, h: g.fullH } : null),
    onResize: (g) => C.onItemResized(g),
    // Removed for good: its remaining children go with it, each through its own cleanup.
    cleanup(g) {
      if (g.isEntered) C.exitGroup(g);
      if (renameBox && renameBox.group === g) closeRename();
      g.children.slice().forEach((ch) => C.removeItemFromScene(ch));
    },
    onClearPage() {
      entered = null;
      popPending = null;
      highlighted = null;
      closeRename();
    },
  });

  // ---------------------------------------------------------------------------------------
  // Core wraps

  C.wrap('findItemById', (previous) => function findItemById(id) {
    const found = previous.call(this, id);
    if (found) return found;
    const hit = C.findChildById(id);
    return hit ? hit.child : null;
  });

  // A child taken off the scene leaves its group; a record that replaces it (editText,
  // editPalette ...) finds the slot it left and puts the new item back there.
  const slots = new Map();
  let slotTimer = 0;

  C.wrap('removeItemFromScene', (previous) => function removeItemFromScene(item, options) {
    const g = item ? parentOf(item) : null;
    if (g) {
      const index = g.children.indexOf(item);
      slots.set(item.id, { groupId: g.id, index, x: item.x, y: item.y });
      g.children.splice(index, 1);
      item.parentGroup = null;
      if (item.selected) setSelectedLook(item, false);
      if (!slotTimer) {
        slotTimer = global.setTimeout(() => {
          slotTimer = 0;
          slots.clear();
        }, 0);
      }
    }
    const result = previous.call(this, item, options);
    if (g) C.updateGroupScale(g);
    return result;
  });

  // A snapshot of a child remembers its place, so an undone delete or a replaced child goes
  // back into its group.
  C.wrap('snapshotItem', (previous) => function snapshotItem(item) {
    const snap = previous.call(this, item);
    const g = snap && item ? parentOf(item) : null;
    if (g) snap.groupSlot = { groupId: g.id, index: g.children.indexOf(item), x: item.x, y: item.y };
    return snap;
  });

  function slotOf(snapshot) {
    const id = snapshot && snapshot.id !== undefined ? String(snapshot.id) : null;
    if (!id) return null;
    if (slots.has(id)) return slots.get(id);
    const gs = snapshot.groupSlot;
    if (gs && typeof gs === 'object' && gs.groupId !== undefined) {
      return { groupId: String(gs.groupId), index: Number(gs.index), x: num(gs.x, 0), y: num(gs.y, 0) };
    }
    return null;
  }

  function refill(snapshotId, item, slot) {
    if (!slot || !item || topLevel().indexOf(item) < 0) return item;
    slots.delete(snapshotId);
    const g = C.findItemById(slot.groupId);
    if (!isGroup(g)) return item;
    addChild(g, item, { raw: true, index: slot.index });
    item.x = slot.x;
    item.y = slot.y;
    return item;
  }

  C.wrap('recreateItem', (previous) => function recreateItem(snapshot) {
    const slot = slotOf(snapshot);
    const result = previous.call(this, snapshot);
    if (!slot) return result;
    const id = String(snapshot.id);
    if (result && typeof result.then === 'function') return result.then((item) => refill(id, item, slot));
    return refill(id, result, slot);
  });

  // Pasted groups: every child gets a fresh id, and wires among them follow the map.
  function freshId(type) {
    let id = C.generateId(type);
    while (C.findItemById(id)) id = C.generateId(type);
    return id;
  }

  C.wrap('remapItemIds', (previous) => function remapItemIds(snapshot, idMap, opts) {
    const s = previous.call(this, snapshot, idMap, opts) || snapshot;
    if (!s || s.type !== 'group' || !Array.isArray(s.children) || !idMap || typeof idMap !== 'object') return s;
    const renamed = Object.keys(idMap).some((k) => idMap[k] === s.id);
    if (!renamed) return s;
    s.children.forEach((ch) => {
      if (!ch || typeof ch !== 'object') return;
      const id = freshId(ch.type);
      if (ch.id !== undefined) idMap[String(ch.id)] = id;
      ch.id = id;
    });
    s.children = s.children.map((ch) => (ch && typeof ch === 'object' ? C.remapItemIds(ch, idMap, opts) || ch : ch));
    return s;
  });

  // A copied group carries the wires among its contents (and between them and the other
  // copied items); the page's copy only looks at top-level ends.
  function descendantIds(g, out) {
    g.children.forEach((ch) => {
      out.add(ch.id);
      if (isGroup(ch)) descendantIds(ch, out);
    });
    return out;
  }

  C.wrap('copySelection', (previous) => async function copySelection(...args) {
    const selected = Array.from(st().selectedItems);
    const groups = selected.filter((it) => isGroup(it) && topLevel().indexOf(it) >= 0);
    const clip = C.clipboard;
    if (!groups.length || !clip || typeof clip.write !== 'function' || typeof C.serializeConnections !== 'function') {
      return previous.apply(this, args);
    }
    const inner = new Set();
    groups.forEach((g) => descendantIds(g, inner));
    const all = new Set([...selected.map((it) => it.id), ...inner]);
    const extra = (C.serializeConnections() || [])
      .filter((w) => w && all.has(w.fromId) && all.has(w.toId) && (inner.has(w.fromId) || inner.has(w.toId)))
      .map((w) => JSON.parse(JSON.stringify(w)));
    const write = clip.write;
    clip.write = function writeWithInnerWires(payload) {
      const env = payload && payload.vantrel;
      if (env && typeof env === 'object' && Array.isArray(env.connections)) env.connections = env.connections.concat(extra);
      return write.call(this, payload);
    };
    try {
      return await previous.apply(this, args);
    } finally {
      clip.write = write;
    }
  });

  C.wrap('setItemTitle', (previous) => function setItemTitle(item, text) {
    const changed = previous.call(this, item, text);
    if (isGroup(item)) showName(item);
    return changed;
  });

  C.wrap('deleteSelected', (previous) => function deleteSelected(...args) {
    const selected = Array.from(st().selectedItems);
    const groups = selected.filter((it) => isGroup(it) && topLevel().indexOf(it) >= 0);
    if (!groups.length) return previous.apply(this, args);
    if (typeof C.refuseDeleteIfLocked === 'function' && C.refuseDeleteIfLocked()) return false;
    const others = selected.filter((it) => groups.indexOf(it) < 0);
    const nonGroupSnapshots = others.map((it) => C.snapshotItem(it));
    const groupSnapshots = groups.map((g) => C.snapshotItem(g));
    C.deselectAll();
    groups.forEach((g) => {
      if (g.isEntered) C.exitGroup(g);
      C.restoreGroupToFullSize(g);
      dissolve(g, false);
    });
    others.forEach((it) => C.removeItemFromScene(it));
    C.deselectAll();
    C.pushUndo({ type: 'deleteWithGroups', nonGroupSnapshots, groupSnapshots });
    C.markDirty();
    C.updateContentBounds();
    return true;
  });

  // The swatches load earlier: a colour picked for selected groups tints them instead.
  if (typeof C.applySwatchColor === 'function') {
    C.wrap('applySwatchColor', (previous) => function applySwatchColor(color, ...rest) {
      const groups = Array.from(st().selectedItems).filter(isGroup);
      if (!groups.length) return previous.call(this, color, ...rest);
      groups.forEach((g) => C.setGroupColor(g, color));
      return true;
    });
  }

  // ---------------------------------------------------------------------------------------
  // History

  function releaseTo(g, snapshots) {
    const byId = new Map((snapshots || []).map((s) => [String(s.id), s]));
    if (g.isEntered) C.exitGroup(g);
    g.children.slice().forEach((ch) => {
      removeChild(g, ch);
      const snap = byId.get(ch.id);
      if (snap) setGeometry(ch, snap);
    });
    C.removeItemFromScene(g);
  }

  C.registerUndoType('createGroup', {
    undo(r) {
      const g = r.groupSnapshot ? findTop(r.groupSnapshot.id) : null;
      if (isGroup(g)) releaseTo(g, r.childSnapshots);
    },
    redo(r) { rebuildFromSnapshot(r.groupSnapshot); },
  });

  C.registerUndoType('ungroup', {
    undo(r) { rebuildFromSnapshot(r.groupSnapshot); },
    redo(r) {
      const g = r.groupSnapshot ? findTop(r.groupSnapshot.id) : null;
      if (isGroup(g)) dissolve(g, false);
    },
  });

  C.registerUndoType('addToGroup', {
    undo(r) {
      const hit = C.findChildById(r.childId);
      if (!hit) return;
      removeChild(hit.group, hit.child);
      setGeometry(hit.child, { x: r.prevX, y: r.prevY, w: r.prevW, h: r.prevH });
    },
    redo(r) {
      const item = findTop(r.childId);
      const g = C.findItemById(r.groupId);
      if (item && isGroup(g)) addChild(g, item);
    },
  });

  C.registerUndoType('removeFromGroup', {
    undo(r) {
      const item = findTop(r.childId);
      const g = C.findItemById(r.groupId);
      if (!item || !isGroup(g)) return;
      addChild(g, item, { raw: true });
      item.x = r.relX;
      item.y = r.relY;
    },
    redo(r) {
      const hit = C.findChildById(r.childId);
      if (!hit) return;
      removeChild(hit.group, hit.child);
      if (Number.isFinite(r.newX) && Number.isFinite(r.newY)) {
        hit.child.x = r.newX;
        hit.child.y = r.newY;
      }
    },
  });

  function moveChild(r, x, y) {
    const hit = C.findChildById(r.childId);
    if (!hit) return;
    hit.child.x = x;
    hit.child.y = y;
  }
  C.registerUndoType('childMove', {
    undo(r) { moveChild(r, r.oldX, r.oldY); },
    redo(r) { moveChild(r, r.newX, r.newY); },
  });

  C.registerUndoType('deleteWithGroups', {
    async undo(r) {
      for (const snap of r.nonGroupSnapshots || []) await C.recreateItem(snap);
      (r.groupSnapshots || []).forEach((snap) => rebuildFromSnapshot(snap));
    },
    redo(r) {
      (r.groupSnapshots || []).forEach((snap) => {
        const g = findTop(snap.id);
        if (!isGroup(g)) return;
        C.restoreGroupToFullSize(g);
        dissolve(g, false);
      });
      (r.nonGroupSnapshots || []).forEach((snap) => {
        const it = C.findItemById(snap.id);
        if (it) C.removeItemFromScene(it);
      });
    },
  });

  // ---------------------------------------------------------------------------------------
  // Context menu

  C.registerContextMenuProvider((ctx) => {
    const w = ctx && ctx.clickedWrapper;
    if (!w || !w.dataset) return [];
    const item = C.findItemById(w.dataset.itemId);
    if (!item) return [];
    const g = parentOf(item);
    if (g && g.isEntered) {
      return [{ label: 'Remove from Group', action: () => C.removeItemFromGroup(item, g) }];
    }
    if (isGroup(item) && topLevel().indexOf(item) >= 0) {
      return [{ label: 'Rename Group', action: () => openRename(item) }];
    }
    return [];
  });

  // ---------------------------------------------------------------------------------------
  // The Info window's inspector for one group: its name and colour.

  const inspectorFields = new WeakMap();

  function inspectorSync(ctx, body) {
    const f = inspectorFields.get(body);
    const g = ctx && ctx.item;
    if (!f || !isGroup(g)) return;
    if (doc.activeElement !== f.name) f.name.value = typeof g.groupName === 'string' ? g.groupName : DEFAULT_NAME;
    if (doc.activeElement !== f.color) f.color.value = normalizeGroupColor(g.groupColor);
  }

  if (typeof C.registerInspector === 'function') {
    C.registerInspector('group', {
      buildBody(ctx, body) {
        const g = ctx.item;
        const name = el('input', 'ts-title-input iw-group-name');
        name.type = 'text';
        name.maxLength = NAME_MAX;
        const color = el('input', 'iw-group-color');
        color.type = 'color';
        const row = (label, input) => {
          const r = el('div', 'ts-row');
          r.append(el('span', 'ts-label', label), input);
          body.appendChild(r);
        };
        row('Name', name);
        row('Colour', color);
        name.addEventListener('change', () => {
          const text = name.value.trim().slice(0, NAME_MAX) || DEFAULT_NAME;
          if (typeof C.setItemTitle === 'function') C.setItemTitle(g, text);
          g.groupName = text;
          showName(g);
          C.markDirty();
        });
        color.addEventListener('input', () => C.setGroupColor(g, color.value));
        inspectorFields.set(body, { name, color });
        inspectorSync(ctx, body);
      },
      syncBody: inspectorSync,
    });
  }

  C._groups = {
    normalizeGroupColor, contentPlacement, displayMode, emptyText, placeAtFull, placeInScaled, isFull,
    dropTarget, openRename, closeRename, DEFAULT_NAME, DEFAULT_COLOR,
  };
})(window.Vantrel, window);
