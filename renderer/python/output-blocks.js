/*
 * Streamed output held and shown at the cost of what is seen: registers C.outputBlocks with
 * createShelf (scroller), createTail (limit) and estimateRows (text, columns, startColumn).
 * Needs nothing.
 *
 * The Python editor's pane and the terminal write a flood of output into blocks of text. A
 * block the engine has never laid out costs a layout of all its text in the frame it arrives,
 * even out of view, so a flood pays for every character it shows, not only for what is seen.
 * A shelf parks the blocks written in a frame (content-visibility: hidden, sized by an estimate
 * of their wrapped lines) and lets go of those within a screen of the view; the rest are let
 * go as the view scrolls near them, and in idle time after the output stops, newest first, so
 * that in the end every block is as its stylesheet says (find, selection and reading aloud
 * reach all of them). Letting go only removes the inline styles set here.
 */
(function (C, global) {
  'use strict';

  const FALLBACK_CHAR_PX = 7.2;
  const FALLBACK_LINE_PX = 16;
  // Output quiet this long before parked blocks are let go in idle time.
  const QUIET_MS = 400;

  // Rows that `text` takes where lines wrap at `columns`, when it follows a line already
  // `startColumn` characters long. Returns {rows, column}: the rows of the lines it ends, and
  // the length of the line it leaves open.
  function estimateRows(text, columns, startColumn) {
    const cols = Math.max(1, Math.floor(columns) || 1);
    let rows = 0;
    let column = startColumn || 0;
    let from = 0;
    for (let nl = text.indexOf('\n'); nl !== -1; nl = text.indexOf('\n', from)) {
      const len = column + nl - from;
      rows += len > cols ? Math.ceil(len / cols) : 1;
      column = 0;
      from = nl + 1;
    }
    return { rows, column: column + text.length - from };
  }

  const idle = (fn) => (typeof global.requestIdleCallback === 'function'
    ? global.requestIdleCallback(fn, { timeout: 1000 }) : global.setTimeout(fn, 16));
  const cancelIdle = (id) => (typeof global.cancelIdleCallback === 'function'
    ? global.cancelIdleCallback(id) : global.clearTimeout(id));

  /**
   * A shelf for the blocks inside `scroller`. Writers call
   *   wrote (block, text)   text was added to the block (a new block or an open one)
   *   settle ()             after a frame's writes: parks what was written
   *   reveal ()             after the writer's scroll: lets go of what is near the view
   *   forget (block)        the block left the page
   *   clear (), dispose ()
   */
  function createShelf(scroller) {
    const parked = new Set(); // blocks, oldest first
    const written = new Map(); // block -> text added since the last settle
    const sizes = new WeakMap(); // block -> {rows, column} at `metrics.columns`
    const measured = new WeakMap(); // parent -> {width, linePx, columns}
    let quietTimer = null;
    let idleId = null;

    function measure(parent) {
      const width = parent.clientWidth;
      const metrics = measured.get(parent);
      if (metrics && metrics.width === width) return metrics;
      const doc = parent.ownerDocument;
      const probe = doc.createElement('span');
      probe.textContent = '0'.repeat(64);
      probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;';
      parent.appendChild(probe);
      const rect = probe.getBoundingClientRect();
      probe.remove();
      const style = global.getComputedStyle ? global.getComputedStyle(parent) : null;
      const padding = style
        ? (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0) : 0;
      const charPx = rect.width > 0 ? rect.width / 64 : FALLBACK_CHAR_PX;
      const linePx = rect.height > 0 ? rect.height : FALLBACK_LINE_PX;
      const columns = width > 0 ? Math.max(1, Math.floor((width - padding) / charPx)) : 80;
      const next = { width, linePx, columns };
      measured.set(parent, next);
      return next;
    }

    // Sizes a parked block by its wrapped lines: from all its text the first time (or after
    // the width changed), else by what was added since.
    function size(block, text, m) {
      const known = sizes.get(block);
      let next;
      if (!known || known.columns !== m.columns) {
        // A block not yet sized holds only what was written to it since the last settle.
        const all = known ? block.textContent : text;
        next = { ...estimateRows(all, m.columns, 0), columns: m.columns };
      } else {
        const added = estimateRows(text, m.columns, known.column);
        next = { rows: known.rows + added.rows, column: added.column, columns: m.columns };
      }
      sizes.set(block, next);
      const rows = next.rows + (next.column > 0 ? Math.ceil(next.column / m.columns) : 0);
      block.style.containIntrinsicSize = `auto ${Math.max(1, rows) * m.linePx}px`;
    }

    function letGo(block) {
      parked.delete(block);
      block.style.contentVisibility = '';
    }

    // Lets go of the parked blocks within a screen of the view: every position is read before
    // any block changes, so this lays the page out once.
    function revealNearView() {
      if (!parked.size) return;
      const view = scroller.getBoundingClientRect();
      const margin = Math.max(scroller.clientHeight, 1);
      const near = [];
      for (const block of Array.from(parked)) {
        if (!block.isConnected) {
          parked.delete(block);
          continue;
        }
        const r = block.getBoundingClientRect();
        if (r.bottom >= view.top - margin && r.top <= view.bottom + margin) near.push(block);
      }
      near.forEach(letGo);
    }

    function stopIdle() {
      if (quietTimer !== null) global.clearTimeout(quietTimer);
      if (idleId !== null) cancelIdle(idleId);
      quietTimer = null;
      idleId = null;
    }

    // Once output is quiet, one parked block per idle period, newest first.
    function drainWhenQuiet() {
      stopIdle();
      if (!parked.size) return;
      quietTimer = global.setTimeout(function step() {
        quietTimer = null;
        idleId = idle(() => {
          idleId = null;
          const blocks = Array.from(parked);
          const block = blocks[blocks.length - 1];
          if (!block) return;
          if (block.isConnected) letGo(block);
          else parked.delete(block);
          if (parked.size) step();
        });
      }, QUIET_MS);
    }

    function onScroll() {
      revealNearView();
    }
    scroller.addEventListener('scroll', onScroll, { passive: true });

    return {
      wrote(block, text) {
        if (!text) return;
        const before = written.get(block);
        written.set(block, before === undefined ? text : before + text);
      },
      // Parks what was written since the last settle (hidden first, so measuring lays none of
      // it out). The writer then scrolls and calls reveal.
      settle() {
        if (!written.size) return;
        const blocks = [];
        written.forEach((text, block) => {
          if (!block.isConnected) return;
          block.style.contentVisibility = 'hidden';
          blocks.push([block, text]);
        });
        written.clear();
        // Measured before any size is set, so this lays the page out once.
        const byParent = new Map();
        blocks.forEach(([block]) => {
          const parent = block.parentNode;
          if (!byParent.has(parent)) byParent.set(parent, measure(parent));
        });
        blocks.forEach(([block, text]) => {
          size(block, text, byParent.get(block.parentNode));
          parked.delete(block);
          parked.add(block);
        });
        drainWhenQuiet();
      },
      // Lets go of the parked blocks within a screen of the view.
      reveal: revealNearView,
      forget(block) {
        written.delete(block);
        parked.delete(block);
      },
      clear() {
        stopIdle();
        written.clear();
        parked.clear();
      },
      dispose() {
        stopIdle();
        written.clear();
        parked.clear();
        scroller.removeEventListener('scroll', onScroll);
      },
      get parkedCount() { return parked.size; },
    };
  }

  // The last `limit` characters of a stream of texts, kept as the texts themselves: the oldest
  // drop off whole as newer ones arrive, so a long stream never copies megabytes to cut its
  // buffer. The string is put together when read and kept until the next append. `dropped`:
  // some of the stream is no longer held.
  function createTail(limit) {
    let parts = [];
    let head = 0;
    let size = 0; // characters in parts from head on
    let joined = '';
    let stale = false;
    let dropped = false;
    return {
      append(text) {
        const t = String(text === undefined || text === null ? '' : text);
        if (!t) return;
        parts.push(t);
        size += t.length;
        while (size - parts[head].length >= limit) {
          size -= parts[head].length;
          head += 1;
          dropped = true;
        }
        if (head > 1024 && head * 2 > parts.length) {
          parts = parts.slice(head);
          head = 0;
        }
        stale = true;
      },
      get text() {
        if (stale) {
          const all = parts.slice(head).join('');
          joined = all.length > limit ? all.slice(all.length - limit) : all;
          stale = false;
        }
        return joined;
      },
      get length() { return Math.min(size, limit); },
      get dropped() { return dropped || size > limit; },
    };
  }

  C.outputBlocks = { createShelf, createTail, estimateRows };
})(window.Vantrel, window);
