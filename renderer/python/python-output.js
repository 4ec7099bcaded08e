/*
 * The output pane of the Python editor: C.pythonOutput.createPane (element) -> pane with
 * append (text, class), clear (), flush () and dispose (). Text is queued and written once per
 * animation frame, next to the text of the same class where it can, so a script printing
 * without end never holds the page; the pane keeps its last 1,000,000 characters behind the
 * note "[earlier output trimmed]". Also tail (buffer, text, limit), the run buffers' rule:
 * append and keep the last `limit` characters, trimming in steps so a long run does not copy
 * the whole buffer per chunk.
 */
(function (C, global) {
  'use strict';

  const PANE_LIMIT = 1000000;
  const TRIMMED_NOTE = '[earlier output trimmed]';
  const doc = global.document;

  const nextFrame = (fn) => (typeof global.requestAnimationFrame === 'function'
    ? global.requestAnimationFrame(fn) : global.setTimeout(fn, 16));
  const cancelFrame = (id) => (typeof global.cancelAnimationFrame === 'function'
    ? global.cancelAnimationFrame(id) : global.clearTimeout(id));

  // The buffer with text appended, cut to about its last `limit` characters: it may run up to
  // an eighth over between cuts; readers take tailOf (buffer, limit) for the exact tail.
  function tail(buffer, text, limit) {
    const next = buffer + text;
    return next.length > limit + (limit >> 3) ? next.slice(next.length - limit) : next;
  }

  const tailOf = (buffer, limit) => (buffer.length > limit ? buffer.slice(buffer.length - limit) : buffer);

  function createPane(el, options) {
    const limit = (options && options.limit) || PANE_LIMIT;
    let pending = []; // [{text, cls}]
    let pendingChars = 0;
    let frame = null;
    let segments = []; // spans in the pane, oldest first
    let total = 0;
    let note = null;

    function markTrimmed() {
      if (note) return;
      note = doc.createElement('div');
      note.className = 'py-meta py-trimmed';
      note.textContent = TRIMMED_NOTE;
      el.insertBefore(note, el.firstChild);
    }

    // Queued text past the pane's size never reaches the page.
    function trimPending() {
      while (pendingChars > limit && pending.length) {
        const first = pending[0];
        const excess = pendingChars - limit;
        if (first.text.length <= excess) {
          pending.shift();
          pendingChars -= first.text.length;
        } else {
          first.text = first.text.slice(excess);
          pendingChars -= excess;
        }
        markTrimmed();
      }
    }

    function write(text, cls) {
      const last = segments[segments.length - 1];
      if (last && last.className === cls) {
        last.firstChild.appendData(text);
      } else {
        const span = doc.createElement('span');
        span.className = cls;
        span.appendChild(doc.createTextNode(text));
        el.appendChild(span);
        segments.push(span);
      }
      total += text.length;
    }

    function trimPane() {
      while (total > limit && segments.length) {
        const first = segments[0];
        const node = first.firstChild;
        const excess = total - limit;
        if (node.length <= excess) {
          first.remove();
          segments.shift();
          total -= node.length;
        } else {
          node.deleteData(0, excess);
          total -= excess;
        }
        markTrimmed();
      }
    }

    function flush() {
      if (frame !== null) {
        cancelFrame(frame);
        frame = null;
      }
      if (!pending.length) return;
      const batch = pending;
      pending = [];
      pendingChars = 0;
      // Runs of one class become one write.
      let text = '';
      let cls = null;
      batch.forEach((p) => {
        if (p.cls !== cls && text) {
          write(text, cls);
          text = '';
        }
        cls = p.cls;
        text += p.text;
      });
      if (text) write(text, cls);
      trimPane();
      el.scrollTop = el.scrollHeight;
    }

    return {
      append(text, cls) {
        const t = String(text === undefined || text === null ? '' : text);
        if (!t) return;
        pending.push({ text: t, cls: cls || 'py-stdout' });
        pendingChars += t.length;
        if (pendingChars > limit) trimPending();
        if (frame === null) frame = nextFrame(() => { frame = null; flush(); });
      },
      clear() {
        if (frame !== null) cancelFrame(frame);
        frame = null;
        pending = [];
        pendingChars = 0;
        segments = [];
        total = 0;
        note = null;
        el.textContent = '';
      },
      flush,
      dispose() {
        if (frame !== null) cancelFrame(frame);
        frame = null;
        pending = [];
      },
      get length() { return total + pendingChars; },
    };
  }

  C.pythonOutput = { createPane, tail, tailOf, PANE_LIMIT, TRIMMED_NOTE };
})(window.Vantrel, window);
