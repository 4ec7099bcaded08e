/*
 * The output pane of the Python editor: C.pythonOutput.createPane (element) -> pane with
 * append (text, class), clear (), flush () and dispose (). Text is queued and written once per
 * animation frame, next to the text of the same class where it can, so a script printing
 * without end never holds the page; the pane keeps its last 1,000,000 characters behind the
 * note "[earlier output trimmed]". Also tailOf (buffer, limit). Uses C.outputBlocks, when
 * loaded, so blocks out of view are not laid out as they arrive.
 */
(function (C, global) {
  'use strict';

  const PANE_LIMIT = 1000000;
  const CHUNK = 4096;
  // Characters written to the pane per frame at most, so a flood never holds a frame long.
  const FRAME_BUDGET = 131072;
  const TRIMMED_NOTE = '[earlier output trimmed]';
  const doc = global.document;

  const nextFrame = (fn) => (typeof global.requestAnimationFrame === 'function'
    ? global.requestAnimationFrame(fn) : global.setTimeout(fn, 16));
  const cancelFrame = (id) => (typeof global.cancelAnimationFrame === 'function'
    ? global.cancelAnimationFrame(id) : global.clearTimeout(id));

  const tailOf = (buffer, limit) => (buffer.length > limit ? buffer.slice(buffer.length - limit) : buffer);

  function createPane(el, options) {
    const limit = (options && options.limit) || PANE_LIMIT;
    // The queue: texts and their classes from `head` on; consumed entries are dropped in
    // batches, so a flood of small writes costs one push each.
    let texts = [];
    let classes = [];
    let head = 0;
    let pendingChars = 0;
    let frame = null;
    let chunks = []; // blocks of the pane, oldest first
    let atLineStart = true;
    let total = 0;
    let note = null;
    // Blocks written in a frame are laid out only once they come near the view.
    const shelf = C.outputBlocks ? C.outputBlocks.createShelf(el) : null;

    function markTrimmed() {
      if (note) return;
      note = doc.createElement('div');
      note.className = 'py-meta py-trimmed';
      note.textContent = TRIMMED_NOTE;
      el.insertBefore(note, el.firstChild);
    }

    // Queued text past the pane's size never reaches the page. Cut in steps (an eighth over
    // the size at most), so a run of many small writes does not copy the queue per write.
    function trimPending() {
      while (pendingChars > limit && head < texts.length) {
        const first = texts[head];
        const excess = pendingChars - limit;
        if (first.length <= excess) {
          head += 1;
          pendingChars -= first.length;
        } else {
          texts[head] = first.slice(excess);
          pendingChars -= excess;
        }
        markTrimmed();
      }
      compact();
    }

    function compact() {
      if (head > 4096 && head * 2 > texts.length) {
        texts = texts.slice(head);
        classes = classes.slice(head);
        head = 0;
      }
    }

    // The pane's text sits in blocks of about CHUNK characters, split at line ends, so
    // appending lays out the last block only and trimming drops whole blocks from the front.
    function newChunk() {
      const block = doc.createElement('div');
      block.className = 'py-chunk';
      el.appendChild(block);
      const chunk = { block, spans: [], len: 0 };
      chunks.push(chunk);
      return chunk;
    }

    function appendTo(chunk, text, cls) {
      const last = chunk.spans[chunk.spans.length - 1];
      if (last && last.className === cls) {
        last.firstChild.appendData(text);
      } else {
        const span = doc.createElement('span');
        span.className = cls;
        span.appendChild(doc.createTextNode(text));
        chunk.block.appendChild(span);
        chunk.spans.push(span);
      }
      chunk.len += text.length;
      total += text.length;
      if (shelf) shelf.wrote(chunk.block, text);
    }

    function write(text, cls) {
      let rest = text;
      while (rest) {
        let chunk = chunks[chunks.length - 1];
        if (!chunk || (chunk.len >= CHUNK && atLineStart)) chunk = newChunk();
        let piece = rest;
        if (chunk.len + rest.length > CHUNK) {
          const nl = rest.indexOf('\n', Math.max(0, CHUNK - chunk.len - 1));
          if (nl >= 0) piece = rest.slice(0, nl + 1);
        }
        appendTo(chunk, piece, cls);
        rest = rest.slice(piece.length);
        atLineStart = piece.charCodeAt(piece.length - 1) === 10;
      }
    }

    function trimPane() {
      while (total > limit && chunks.length) {
        const first = chunks[0];
        const excess = total - limit;
        if (first.len <= excess) {
          first.block.remove();
          chunks.shift();
          total -= first.len;
        } else {
          const span = first.spans[0];
          const node = span.firstChild;
          const cut = Math.min(node.length, excess);
          if (cut === node.length) {
            span.remove();
            first.spans.shift();
          } else node.deleteData(0, cut);
          first.len -= cut;
          total -= cut;
        }
        markTrimmed();
      }
    }

    // Writes the queue, at most `budget` characters of it (the oldest first); what is left
    // waits for the next frame.
    function flush(budget) {
      if (frame !== null) {
        cancelFrame(frame);
        frame = null;
      }
      if (head >= texts.length) return;
      if (pendingChars > limit) trimPending();
      let room = budget > 0 ? budget : Infinity;
      // Runs of one class become one write.
      let run = [];
      let runClass = null;
      const put = () => {
        if (run.length) write(run.join(''), runClass);
        run = [];
      };
      while (head < texts.length && room > 0) {
        let t = texts[head];
        const c = classes[head];
        if (t.length <= room) {
          head += 1;
        } else {
          texts[head] = t.slice(room);
          t = t.slice(0, room);
        }
        if (c !== runClass) put();
        runClass = c;
        run.push(t);
        room -= t.length;
        pendingChars -= t.length;
      }
      put();
      if (head >= texts.length) dropQueue();
      else compact();
      trimPane();
      if (shelf) shelf.settle();
      el.scrollTop = el.scrollHeight;
      if (shelf) shelf.reveal();
      if (head < texts.length) schedule();
    }

    // The queue emptied and any frame cancelled.
    function dropQueue() {
      if (frame !== null) cancelFrame(frame);
      frame = null;
      texts = [];
      classes = [];
      head = 0;
      pendingChars = 0;
    }

    function schedule() {
      if (frame === null) frame = nextFrame(() => { frame = null; flush(FRAME_BUDGET); });
    }

    return {
      append(text, cls) {
        const t = String(text === undefined || text === null ? '' : text);
        if (!t) return;
        texts.push(t);
        classes.push(cls || 'py-stdout');
        pendingChars += t.length;
        if (pendingChars > limit + (limit >> 3)) trimPending();
        schedule();
      },
      clear() {
        dropQueue();
        chunks = [];
        atLineStart = true;
        total = 0;
        note = null;
        if (shelf) shelf.clear();
        el.textContent = '';
      },
      flush: () => flush(0),
      dispose() {
        dropQueue();
        if (shelf) shelf.dispose();
      },
      get length() { return total + pendingChars; },
    };
  }

  C.pythonOutput = { createPane, tailOf, PANE_LIMIT, TRIMMED_NOTE };
})(window.Vantrel, window);
