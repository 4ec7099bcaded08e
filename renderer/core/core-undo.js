/*
 * Undo and redo: one stack pair per page (50 records, redo cleared on push), nothing
 * recorded while a page loads or a record replays. The core replays create, delete, move,
 * resize, editText, editDrawing, editPalette, editDecisionMatrix and llmBatch itself; every
 * other type is registered once with both halves (C.registerUndoType), which also fills the
 * C.undoExtensions tables that older callers read. Also C.peekUndo / C.peekRedo,
 * C.undoRecordOwnerIds, C.flushPendingItemState, C.replayRedo, C.withoutHistory and
 * C.handleEditCommand, whose commands are registered as the Edit actions (undo, redo, cut,
 * copy, paste, delete, selectAll). After a push and after an undo or redo the lesson recorder's C.lesson.onUndoPushed
 * and onUndoApplied are told, when present. Needs core.js, core-actions.js and core-items.js.
 */
(function (C) {
  'use strict';

  const LIMIT = 50;
  const OWNER_TEXT_FIELDS = ['itemId', 'srcId', 'groupId', 'childId', 'stackId', 'fromId', 'toId'];
  const OWNER_OBJECT_FIELDS = ['itemSnapshot', 'oldSnapshot', 'newSnapshot', 'groupSnapshot',
    'mergedSnapshot', 'edge', 'a', 'b'];
  const OWNER_LIST_FIELDS = ['items', 'before', 'after', 'connections', 'edges', 'members',
    'childOrigs', 'childSnapshots', 'groupSnapshots', 'nonGroupSnapshots', 'originalSnapshots', 'records'];
  const OWNER_DEPTH = 4;

  // ---------------------------------------------------------------------------------------
  // Stacks

  // Keyed by pages root and page number, so coming back to a page finds its history.
  function historyKey() {
    const root = typeof C.getActivePagesRoot === 'function' ? C.getActivePagesRoot() : '';
    return `${root}#${C.state.currentPageNumber}`;
  }

  // The lesson recorder watches the history; it is looked up at each call and its failures
  // never reach the edit that was recorded.
  function notifyLesson(hook, ...args) {
    const lesson = C.lesson;
    if (!lesson || typeof lesson[hook] !== 'function') return;
    try {
      lesson[hook](...args);
    } catch (err) {
      console.error(`Vantrel: lesson ${hook} failed`, err);
    }
  }

  C.selectPageHistory = function selectPageHistory() {
    const st = C.state;
    const key = historyKey();
    let pair = st.undoHistories.get(key);
    if (!pair) {
      pair = { undo: [], redo: [] };
      st.undoHistories.set(key, pair);
    }
    st.undoStack = pair.undo;
    st.redoStack = pair.redo;
    return pair;
  };

  C.pushUndo = function pushUndo(record) {
    const st = C.state;
    if (st.isLoading || st.isUndoRedoing) return false;
    if (!record || typeof record !== 'object' || !record.type) return false;
    st.undoStack.push(record);
    if (st.undoStack.length > LIMIT) st.undoStack.splice(0, st.undoStack.length - LIMIT);
    st.redoStack.length = 0;
    notifyLesson('onUndoPushed', record);
    return true;
  };

  C.peekUndo = () => (C.state.undoStack.length ? C.state.undoStack[C.state.undoStack.length - 1] : null);
  C.peekRedo = () => (C.state.redoStack.length ? C.state.redoStack[C.state.redoStack.length - 1] : null);

  // ---------------------------------------------------------------------------------------
  // Owners

  function collectOwners(record, depth, out) {
    if (!record || typeof record !== 'object' || depth > OWNER_DEPTH) return;
    const add = (id) => {
      if ((typeof id === 'string' && id !== '') || typeof id === 'number') {
        const key = String(id);
        if (out.indexOf(key) < 0) out.push(key);
      }
    };
    OWNER_TEXT_FIELDS.forEach((f) => add(record[f]));
    OWNER_OBJECT_FIELDS.forEach((f) => {
      const v = record[f];
      if (v && typeof v === 'object') add(v.id);
    });
    OWNER_LIST_FIELDS.forEach((f) => {
      const list = record[f];
      if (!Array.isArray(list)) return;
      list.forEach((el) => {
        if (typeof el === 'string') add(el);
        else if (el && typeof el === 'object') {
          add(el.id);
          collectOwners(el, depth + 1, out);
        }
      });
    });
  }

  C.undoRecordOwnerIds = function undoRecordOwnerIds(record) {
    const out = [];
    collectOwners(record, 1, out);
    return out;
  };

  C.flushPendingItemState = function flushPendingItemState() {
    C.state.selectableItems.slice().forEach((item) => {
      if (typeof item._beforeUndoRedo !== 'function') return;
      try {
        item._beforeUndoRedo();
      } catch (err) {
        console.warn(`Vantrel: ${item.id} could not settle before history`, err);
      }
    });
  };

  // ---------------------------------------------------------------------------------------
  // Replays

  function removeById(id) {
    const item = C.findItemById(id);
    if (item) C.removeItemFromScene(item);
  }

  async function recreate(snapshot) {
    return C.recreateItem(snapshot);
  }

  async function replace(removeId, snapshot) {
    removeById(removeId);
    return recreate(snapshot);
  }

  function setRect(itemId, rect) {
    const item = C.findItemById(itemId);
    if (!item || !rect) return;
    ['x', 'y', 'w', 'h'].forEach((k) => {
      if (Number.isFinite(rect[k])) item[k] = rect[k];
    });
    const handler = C.itemTypes[item.type];
    if (handler && typeof handler.onResize === 'function') {
      try { handler.onResize(item); } catch (err) { console.error('Vantrel: onResize failed', err); }
    }
  }

  function resizeEntries(record) {
    if (Array.isArray(record.items)) return record.items;
    return [{ itemId: record.itemId, oldRect: record.oldRect, newRect: record.newRect }];
  }

  // editText from the writing tools carries the markup only: replay it as a snapshot swap.
  async function replayTextHtml(record, html) {
    const item = C.findItemById(record.itemId);
    if (!item) return;
    const snap = C.snapshotItem(item);
    snap.html = html;
    await replace(record.itemId, snap);
  }

  const SWAP_TYPES = ['editText', 'editDrawing', 'editPalette', 'editDecisionMatrix'];

  const CORE_UNDO = {
    async create(r) { if (r.itemSnapshot) removeById(r.itemSnapshot.id); },
    async delete(r) { for (const snap of r.items || []) await recreate(snap); },
    async move(r) {
      (r.items || []).forEach((m) => {
        const item = C.findItemById(m.itemId);
        if (item) { item.x = m.oldX; item.y = m.oldY; }
      });
    },
    async resize(r) { resizeEntries(r).forEach((m) => setRect(m.itemId, m.oldRect)); },
    async llmBatch(r) {
      const list = (r.records || []).slice().reverse();
      for (const inner of list) await replay(inner, 'undo');
    },
  };

  const CORE_REDO = {
    async create(r) { if (r.itemSnapshot) await recreate(r.itemSnapshot); },
    async delete(r) { (r.items || []).forEach((snap) => removeById(snap.id)); },
    async move(r) {
      (r.items || []).forEach((m) => {
        const item = C.findItemById(m.itemId);
        if (item) { item.x = m.newX; item.y = m.newY; }
      });
    },
    async resize(r) { resizeEntries(r).forEach((m) => setRect(m.itemId, m.newRect)); },
    async llmBatch(r) {
      for (const inner of r.records || []) await replay(inner, 'redo');
    },
  };

  SWAP_TYPES.forEach((type) => {
    CORE_UNDO[type] = async (r) => {
      if (r.oldSnapshot && r.newSnapshot) await replace(r.newSnapshot.id, r.oldSnapshot);
      else if (type === 'editText' && typeof r.oldHtml === 'string') await replayTextHtml(r, r.oldHtml);
    };
    CORE_REDO[type] = async (r) => {
      if (r.oldSnapshot && r.newSnapshot) await replace(r.oldSnapshot.id, r.newSnapshot);
      else if (type === 'editText' && typeof r.newHtml === 'string') await replayTextHtml(r, r.newHtml);
    };
  });

  // Record types of other modules: one registration each, both halves at once, a second
  // registration of a type (or of a core type) refused.
  C.undoTypes = C.hookTable('undoTypes', () => ({}));
  const undoTypeRegistry = C.makeRegistry('undo record type', C.undoTypes);
  C.registerUndoType = function registerUndoType(type, halves) {
    if (!halves || typeof halves.undo !== 'function' || typeof halves.redo !== 'function') {
      throw new Error(`Vantrel: undo record type "${type}" needs both undo and redo`);
    }
    if (Object.prototype.hasOwnProperty.call(CORE_UNDO, type)) {
      throw new Error(`Vantrel: undo record type "${type}" belongs to the core`);
    }
    undoTypeRegistry.add(type, halves);
    C.undoExtensions.undo[type] = halves.undo;
    C.undoExtensions.redo[type] = halves.redo;
    return halves;
  };

  function replayFunction(type, direction) {
    const own = Object.prototype.hasOwnProperty.call(C.undoTypes, type) ? C.undoTypes[type] : null;
    if (own) return own[direction];
    const ext = C.undoExtensions && C.undoExtensions[direction];
    return ext ? ext[type] : undefined;
  }

  // Applies one record in one direction; false when nobody knows its type.
  async function replay(record, direction) {
    if (!record || !record.type) return false;
    const core = direction === 'undo' ? CORE_UNDO : CORE_REDO;
    if (Object.prototype.hasOwnProperty.call(core, record.type)) {
      await core[record.type](record);
      return true;
    }
    const fn = replayFunction(record.type, direction);
    if (typeof fn !== 'function') {
      console.warn(`Vantrel: no ${direction} for history record "${record.type}"`);
      return false;
    }
    await fn(record);
    return true;
  }

  function afterReplay() {
    if (typeof C.updateConnections === 'function') C.updateConnections();
    C.updateContentBounds();
    if (typeof C.syncSelectionBbox === 'function') C.syncSelectionBbox();
  }

  // Runs fn with replays marked, so nothing they do lands in the history.
  async function replaying(fn) {
    const st = C.state;
    const was = st.isUndoRedoing;
    st.isUndoRedoing = true;
    try {
      return await fn();
    } finally {
      st.isUndoRedoing = was;
    }
  }

  // Runs fn at once with history closed: what it creates or changes leaves no record (a
  // module that records the whole change itself as one step).
  C.withoutHistory = function withoutHistory(fn) {
    const st = C.state;
    const was = st.isUndoRedoing;
    st.isUndoRedoing = true;
    try {
      return fn();
    } finally {
      st.isUndoRedoing = was;
    }
  };

  // One step at a time: a second Ctrl+Z waits for the first replay to finish.
  let chain = Promise.resolve();
  function serial(fn) {
    const run = chain.then(fn, fn);
    chain = run.catch(() => {});
    return run;
  }

  function step(from, to, direction) {
    return serial(async () => {
      C.flushPendingItemState();
      const st = C.state;
      const stackFrom = st[from];
      if (!stackFrom.length) return false;
      const record = stackFrom.pop();
      const stackTo = st[to];
      try {
        await replaying(() => replay(record, direction));
      } catch (err) {
        console.error(`Vantrel: ${direction} of "${record.type}" failed`, err);
      }
      stackTo.push(record);
      if (stackTo.length > LIMIT) stackTo.splice(0, stackTo.length - LIMIT);
      afterReplay();
      C.markDirty();
      notifyLesson('onUndoApplied', record, direction);
      return true;
    });
  }

  // The promise of the last queued replay (keyboard shortcuts do not hand theirs back).
  C.whenHistoryIdle = () => chain;

  C.undo = () => step('undoStack', 'redoStack', 'undo');
  C.redo = () => step('redoStack', 'undoStack', 'redo');

  // Forward replay without touching the stacks (used by modules that re-apply history).
  C.replayRedo = async function replayRedo(record) {
    if (!record || !record.type) return false;
    const ok = await replaying(() => replay(record, 'redo'));
    afterReplay();
    return ok;
  };

  C.replayPluggableRedo = async function replayPluggableRedo(record) {
    const fn = record && record.type ? replayFunction(record.type, 'redo') : null;
    if (typeof fn !== 'function') return false;
    await replaying(() => fn(record));
    afterReplay();
    return true;
  };

  // Edit commands of the page. Clipboard commands belong to the clipboard module, which wraps
  // this function; unhandled commands answer false.
  C.handleEditCommand = function handleEditCommand(command) {
    switch (command) {
      case 'undo': C.undo(); return true;
      case 'redo': C.redo(); return true;
      case 'selectAll':
        if (typeof C.selectAll === 'function') { C.selectAll(); return true; }
        return false;
      case 'delete':
        if (typeof C.deleteSelected === 'function') { C.deleteSelected(); return true; }
        return false;
      default:
        return false;
    }
  };

  // The Edit commands as actions, for the keys and the menus alike. Cut, copy and paste are
  // answered by the clipboard module's wrapper; a paste with nothing the page takes answers
  // false, so the key keeps the browser's own paste.
  const hasSelection = () => C.state.selectedItems.size > 0;
  [
    ['undo', 'Undo', 'Mod+Z', () => C.state.undoStack.length > 0],
    ['redo', 'Redo', ['Mod+Y', 'Mod+Shift+Z'], () => C.state.redoStack.length > 0],
    ['cut', 'Cut', 'Mod+X', hasSelection],
    ['copy', 'Copy', 'Mod+C', hasSelection],
    ['paste', 'Paste', 'Mod+V', undefined],
    ['delete', 'Delete', ['Delete', 'Backspace'], hasSelection],
    ['selectAll', 'Select All', 'Mod+A', () => typeof C.selectAll === 'function'],
  ].forEach(([id, label, shortcut, enabled]) => {
    C.registerAction(id, { label, shortcut, enabled, run: () => C.handleEditCommand(id) });
  });

  C.selectPageHistory();

  C._undo = { LIMIT, replay, collectOwners };
})(window.Vantrel);
