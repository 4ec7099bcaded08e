/*
 * The terminal panel: a floating panel over the canvas where typed shell commands run in the
 * sidecar, each in its own collapsible section that streams its output. A section remembers
 * the page (and book) it was launched on, so its output or its command can be saved as an item
 * there, and "Back" returns to it.
 *
 * Registers C.openTerminalWindow, C.closeTerminalWindow, C.terminalExecuteCommand, the action
 * "toggleTerminal" (the toolbar button btn-terminal) and C._terminalWindow for tests. Needs
 * core.js, python-dom.js and output-blocks.js; uses C.api (terminalExec, terminalKill,
 * onTerminal*), C.createTextSnippet, C.createTerminalCommand, C.goToPage, C.windowTabs and
 * C.showToast at the moment of use.
 *
 * Output is text, never markup, and bounded: a section keeps its last SCREEN_LIMIT characters
 * on screen and its outputText its last TEXT_LIMIT, each behind a trim note, and appends at most
 * once per animation frame so a flood of output cannot stall the window. "X" ends what it
 * clears: the command is killed before its section goes.
 */
(function (C, global) {
  'use strict';

  const doc = global.document;
  const SCREEN_LIMIT = 1000000;
  const TEXT_LIMIT = 8 * 1024 * 1024;
  const TRIM_NOTE = '[earlier output trimmed]\n';
  const FOLLOW_PX = 80;
  const FALLBACK = { w: 480, h: 360 };

  const sections = new Map(); // command id -> section record
  let panel = null; // {win, bar, output, input, shelf}
  let listening = false;
  let counter = 0;
  let dragged = false;

  const api = () => C.api || null;

  function toast(message, type) {
    if (typeof C.showToast === 'function') {
      try { C.showToast(message, { type: type || 'info' }); } catch (err) { console.error(err); }
    }
  }

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function makeCommandId(now) {
    counter += 1;
    return `cmd_${now === undefined ? Date.now() : now}_${counter}`;
  }

  // The tail of `text` that fits in `limit`, behind the trim note when cut.
  function boundedTail(text, limit) {
    if (text.length <= limit) return text;
    const body = text.startsWith(TRIM_NOTE) ? text.slice(TRIM_NOTE.length) : text;
    const keep = limit - TRIM_NOTE.length;
    return TRIM_NOTE + body.slice(body.length - keep);
  }

  // What a section holds of its output: all of it, or its tail behind the trim note.
  function heldText(raw) {
    const text = raw.text;
    return raw.dropped ? TRIM_NOTE + text.slice(text.length - (TEXT_LIMIT - TRIM_NOTE.length)) : text;
  }

  function visibleCentre() {
    const scroll = C.dom && C.dom.canvasScroll;
    const zoom = (C.state && Number(C.state.zoom)) || 1;
    if (!scroll) return { x: 0, y: 0 };
    return {
      x: (scroll.scrollLeft + scroll.clientWidth / 2) / zoom,
      y: (scroll.scrollTop + scroll.clientHeight / 2) / zoom,
    };
  }

  function launchPage() {
    const st = C.state || {};
    const inBook = typeof C.inBookMode === 'function' && C.inBookMode();
    return { page: st.currentPageNumber, bookId: inBook && st.pageContext ? st.pageContext.bookId || null : null };
  }

  // ---------------------------------------------------------------------------------------
  // The panel

  const el = (tag, cls, text) => C.pythonDom.el(tag, cls, text);
  const button = (cls, label, title, onClick) => C.pythonDom.button(cls, label, title, onClick);

  function toolbarButton() {
    return doc.getElementById('btn-terminal');
  }

  function canvasRect() {
    const host = (C.dom && C.dom.canvasScroll) || doc.getElementById('canvas-container');
    const r = host ? host.getBoundingClientRect() : null;
    return {
      left: r ? r.left : 0,
      top: r ? r.top : 0,
      width: (r && r.width) || global.innerWidth || 1280,
      height: (r && r.height) || global.innerHeight || 800,
    };
  }

  function minFloatingTop() {
    const bar = doc.getElementById('toolbar');
    return bar ? bar.getBoundingClientRect().bottom : 0;
  }

  // Clamps a dragged position: the left edge within 0..(canvas width - 100), the top within
  // the lowest floating top..(canvas height - 50).
  function clampPosition(left, top, canvasW, canvasH, minTop) {
    return {
      left: Math.max(0, Math.min(left, canvasW - 100)),
      top: Math.max(minTop, Math.min(top, canvasH - 50)),
    };
  }

  function wireDrag(win, bar) {
    bar.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || e.target.closest('button')) return;
      e.preventDefault();
      const startX = e.clientX;
      const startY = e.clientY;
      const left0 = win.offsetLeft;
      const top0 = win.offsetTop;
      const move = (ev) => {
        const r = canvasRect();
        const p = clampPosition(left0 + ev.clientX - startX, top0 + ev.clientY - startY, r.width, r.height, minFloatingTop());
        win.style.left = `${p.left}px`;
        win.style.top = `${p.top}px`;
        dragged = true;
      };
      const up = () => {
        global.removeEventListener('pointermove', move);
        global.removeEventListener('pointerup', up);
      };
      global.addEventListener('pointermove', move);
      global.addEventListener('pointerup', up);
    });
  }

  function build() {
    const win = el('div', 'terminal-window');
    win.id = 'terminal-window';
    const bar = el('div', 'terminal-titlebar ftw-titlebar');
    bar.appendChild(el('span', 'terminal-title', 'Terminal'));
    bar.appendChild(button('terminal-close', '\u00d7', 'Close', () => C.closeTerminalWindow()));
    const output = el('div', 'terminal-output');
    const inputBar = el('div', 'terminal-input-bar');
    const input = el('input', 'terminal-input');
    input.type = 'text';
    input.placeholder = 'Type a command...';
    input.spellcheck = false;
    const saveCmd = button('terminal-save-cmd', 'Save Cmd', 'Save as Terminal Command object on current page', () => {
      const text = input.value.trim();
      if (text) createCommandItem(text);
    });
    inputBar.append(el('span', 'terminal-prompt', '>'), input, saveCmd);
    win.append(bar, output, inputBar);
    ['pointerdown', 'mousedown', 'click', 'dblclick', 'wheel', 'contextmenu'].forEach((t) => {
      win.addEventListener(t, (e) => e.stopPropagation());
    });
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key !== 'Enter') return;
      e.preventDefault();
      const text = input.value.trim();
      if (!text) return;
      input.value = '';
      execute(text);
    });
    input.addEventListener('keyup', (e) => e.stopPropagation());
    input.addEventListener('keypress', (e) => e.stopPropagation());
    doc.body.appendChild(win);
    const r = canvasRect();
    win.style.width = `${FALLBACK.w}px`;
    win.style.height = `${FALLBACK.h}px`;
    win.style.left = `${Math.max(0, r.left + (r.width - FALLBACK.w) / 2)}px`;
    win.style.top = `${Math.max(minFloatingTop(), r.top + (r.height - FALLBACK.h) / 2)}px`;
    wireDrag(win, bar);
    if (C.windowTabs && typeof C.windowTabs.attach === 'function') {
      try { C.windowTabs.attach(win, bar, 'terminal'); } catch (err) { console.error(err); }
    }
    // Blocks written in a frame are laid out only once they come near the view.
    const shelf = C.outputBlocks.createShelf(output);
    panel = { win, bar, output, input, shelf };
    return panel;
  }

  function listen() {
    const bridge = api();
    if (listening || !bridge) return;
    listening = true;
    const on = (member, fn) => { if (typeof bridge[member] === 'function') bridge[member](fn); };
    on('onTerminalStdout', (id, data) => append(id, data, null));
    on('onTerminalStderr', (id, data) => append(id, data, 'terminal-stderr'));
    on('onTerminalExit', (id, code) => {
      if (!sections.has(id)) return;
      append(id, `\n[Process exited with code ${code}]\n`, 'terminal-exit-msg');
      ended(id);
    });
    on('onTerminalError', (id, msg) => {
      if (!sections.has(id)) return;
      append(id, `\n[Error: ${msg}]\n`, 'terminal-error');
      ended(id);
    });
  }

  C.openTerminalWindow = function openTerminalWindow() {
    const p = panel || build();
    listen();
    p.win.hidden = false;
    global.setTimeout(() => { if (panel && !panel.win.hidden) panel.input.focus(); }, 50);
    return p;
  };

  C.closeTerminalWindow = function closeTerminalWindow() {
    if (panel) panel.win.hidden = true;
    const b = toolbarButton();
    if (b) b.classList.remove('active');
  };

  C.terminalExecuteCommand = function terminalExecuteCommand(command) {
    C.openTerminalWindow();
    const b = toolbarButton();
    if (b) b.classList.add('active');
    const text = String(command === undefined || command === null ? '' : command).trim();
    return text ? execute(text) : null;
  };

  function toggle() {
    if (panel && !panel.win.hidden) {
      C.closeTerminalWindow();
      return;
    }
    C.openTerminalWindow();
    const b = toolbarButton();
    if (b) b.classList.add('active');
  }

  // ---------------------------------------------------------------------------------------
  // Sections

  function execute(command) {
    if (!panel) build();
    listen();
    const id = makeCommandId();
    const launch = launchPage();
    const rec = addSection(id, command, launch);
    panel.output.scrollTop = panel.output.scrollHeight;
    const bridge = api();
    if (bridge && typeof bridge.terminalExec === 'function') {
      // A failed call is left to the sidecar's terminal-error event.
      try { Promise.resolve(bridge.terminalExec(id, command, null)).catch(() => {}); } catch (err) { console.error(err); }
    }
    return rec;
  }

  function addSection(id, command, launch) {
    const page = launch.page;
    const section = el('div', 'terminal-section');
    section.dataset.commandId = id;
    const header = el('div', 'terminal-section-header');
    const toggleBtn = button('terminal-collapse', 'v', 'Collapse/Expand', () => setCollapsed(rec, !rec.collapsed));
    const cmd = el('span', 'terminal-section-command', command);
    cmd.title = command;
    const spinner = el('span', 'terminal-spinner', '...');
    const backTitle = `Go to page ${page}${launch.bookId ? ' of the book it ran in' : ''}`;
    header.append(
      toggleBtn, cmd, spinner,
      button('terminal-save-one', 'Save CMD', `Save this command as a Terminal Command object on page ${page}`, () => saveCommand(rec)),
      button('terminal-save-all', 'Save All', `Save all output as text blob on page ${page}`, () => saveAll(rec)),
      button('terminal-back', 'Back', backTitle, () => goToLaunch(rec)),
      button('terminal-clear', 'X', 'Clear this command', () => clearSection(rec)),
    );
    const output = el('div', 'terminal-section-output');
    section.append(header, output);
    header.addEventListener('click', (e) => {
      if (!e.target.closest('button')) setCollapsed(rec, !rec.collapsed);
    });
    panel.output.appendChild(section);
    const rec = {
      id, section, output, spinner, toggleBtn, command, launchPage: launch, collapsed: false,
      raw: C.outputBlocks.createTail(TEXT_LIMIT), pending: [], pendingLen: 0, frame: 0, shown: 0, open: null, trimmedNote: null, running: true,
    };
    Object.defineProperty(rec, 'outputText', { enumerable: true, get: () => heldText(rec.raw) });
    sections.set(id, rec);
    return rec;
  }

  function setCollapsed(rec, collapsed) {
    rec.collapsed = collapsed;
    rec.toggleBtn.textContent = collapsed ? '>' : 'v';
    rec.output.hidden = collapsed;
  }

  function append(id, data, cls) {
    const rec = sections.get(id);
    if (!rec) return;
    const text = String(data === undefined || data === null ? '' : data);
    if (!text) return;
    rec.raw.append(text);
    const last = rec.pending[rec.pending.length - 1];
    if (last && last.cls === cls && last.text.length < CHUNK) last.text += text;
    else rec.pending.push({ text, cls });
    rec.pendingLen += text.length;
    if (rec.pendingLen > SCREEN_LIMIT) dropOlderThanScreen(rec);
    if (!rec.frame) rec.frame = requestFrame(() => flush(rec, FRAME_BUDGET));
  }

  // Output waiting for its frame never holds more than the screen keeps: what is older goes
  // now, never drawn, and with it everything already drawn, which is older still.
  function dropOlderThanScreen(rec) {
    let excess = rec.pendingLen - SCREEN_LIMIT;
    while (excess > 0 && rec.pending.length) {
      const head = rec.pending[0];
      if (head.text.length <= excess) {
        rec.pending.shift();
        excess -= head.text.length;
        rec.pendingLen -= head.text.length;
      } else {
        head.text = head.text.slice(excess);
        rec.pendingLen -= excess;
        excess = 0;
      }
    }
    rec.dropped = true;
    let node = rec.trimmedNote ? rec.trimmedNote.nextSibling : rec.output.firstChild;
    while (node) {
      const next = node.nextSibling;
      node.remove();
      node = next;
    }
    rec.open = null;
    rec.shown = 0;
  }

  function requestFrame(fn) {
    if (typeof global.requestAnimationFrame === 'function') return global.requestAnimationFrame(fn);
    return global.setTimeout(fn, 16);
  }

  function cancelFrame(id) {
    if (typeof global.cancelAnimationFrame === 'function') global.cancelAnimationFrame(id);
    else global.clearTimeout(id);
  }

  // Output goes into blocks of about CHUNK characters, each closed at a line end, so a line
  // never straddles two blocks; blocks are laid out only near the view (the panel's shelf)
  // and closed ones skip layout again once off screen, which keeps a flood of output from
  // stalling the window.
  const CHUNK = 8 * 1024;
  // Characters written in one frame at most; what waits beyond the screen limit is dropped
  // unwritten, so a flood costs a frame's share of drawing, not all of it.
  const FRAME_BUDGET = 256 * 1024;

  function openChunk(rec) {
    if (rec.open) return rec.open;
    const div = el('div', 'terminal-chunk');
    div._len = 0;
    rec.output.appendChild(div);
    rec.open = div;
    return div;
  }

  function closeChunk(rec) {
    const div = rec.open;
    if (!div) return;
    rec.open = null;
    div.classList.add('closed');
  }

  function put(rec, text, cls) {
    if (!text) return;
    const div = openChunk(rec);
    div.appendChild(cls ? el('span', cls, text) : doc.createTextNode(text));
    div._len += text.length;
    rec.shown += text.length;
    panel.shelf.wrote(div, text);
  }

  // Writes the section's pending output as text, trimming the oldest past the limit.
  // `budget`: characters written at most (a frame's share; all when not given), cut at a line
  // end where one is near; the rest waits for the next frame.
  function flush(rec, budget) {
    if (rec.frame && budget === undefined) cancelFrame(rec.frame);
    rec.frame = 0;
    if (!sections.has(rec.id) || !rec.pending.length) return;
    const box = panel.output;
    const follow = box.scrollHeight - box.scrollTop - box.clientHeight <= FOLLOW_PX;
    let room = budget === undefined ? Infinity : budget;
    while (rec.pending.length && room > 0) {
      const next = rec.pending[0];
      let text = next.text;
      if (text.length <= room) {
        rec.pending.shift();
      } else {
        text = text.slice(0, cutAt(text, room));
        next.text = next.text.slice(text.length);
      }
      write(rec, text, next.cls);
      rec.pendingLen -= text.length;
      room -= text.length;
    }
    trimScreen(rec);
    panel.shelf.settle();
    if (follow) box.scrollTop = box.scrollHeight;
    panel.shelf.reveal();
    if (rec.pending.length) rec.frame = requestFrame(() => flush(rec, FRAME_BUDGET));
  }

  // Where to cut `text` to write at most `room` of it: after the last line end in the room's
  // second half, else at the room, never between the halves of a surrogate pair.
  function cutAt(text, room) {
    const nl = text.lastIndexOf('\n', room - 1);
    if (nl >= room >> 1) return nl + 1;
    const code = text.charCodeAt(room - 1);
    return code >= 0xd800 && code <= 0xdbff && room > 1 ? room - 1 : room;
  }

  // Puts text into the open block, closing blocks at line ends once they are full.
  function write(rec, text, cls) {
    let rest = text;
    while (rest) {
      const room = CHUNK - (rec.open ? rec.open._len : 0);
      const cut = rest.length > room ? rest.lastIndexOf('\n', Math.max(room, 0)) : -1;
      if (cut === -1) {
        put(rec, rest, cls);
        if (rec.open._len >= CHUNK && rest.endsWith('\n')) closeChunk(rec);
        rest = '';
      } else {
        put(rec, rest.slice(0, cut + 1), cls);
        closeChunk(rec);
        rest = rest.slice(cut + 1);
      }
    }
  }

  function trimScreen(rec) {
    if (rec.shown <= SCREEN_LIMIT && !rec.dropped) return;
    if (!rec.trimmedNote) {
      rec.trimmedNote = el('span', 'terminal-trimmed', TRIM_NOTE);
      rec.output.insertBefore(rec.trimmedNote, rec.output.firstChild);
    }
    let excess = rec.shown - SCREEN_LIMIT;
    let chunk = rec.trimmedNote.nextSibling;
    while (chunk && excess > 0) {
      const nextChunk = chunk.nextSibling;
      if (chunk._len <= excess) {
        if (rec.open === chunk) rec.open = null;
        chunk.remove();
        excess -= chunk._len;
        rec.shown -= chunk._len;
      } else {
        let node = chunk.firstChild;
        while (node && excess > 0) {
          const next = node.nextSibling;
          const len = node.textContent.length;
          const drop = Math.min(len, excess);
          if (drop === len) node.remove();
          else node.textContent = node.textContent.slice(drop);
          chunk._len -= drop;
          rec.shown -= drop;
          excess -= drop;
          node = next;
        }
      }
      chunk = nextChunk;
    }
  }

  function ended(id) {
    const rec = sections.get(id);
    if (!rec) return;
    rec.running = false;
    rec.spinner.hidden = true;
  }

  function clearSection(rec) {
    const bridge = api();
    if (bridge && typeof bridge.terminalKill === 'function') {
      try { Promise.resolve(bridge.terminalKill(rec.id)).catch(() => {}); } catch (err) { console.error(err); }
    }
    if (rec.frame) cancelFrame(rec.frame);
    sections.delete(rec.id);
    rec.section.remove();
  }

  // Goes to the page the command ran on; true when it stands there now.
  async function goToLaunch(rec) {
    const { page, bookId } = rec.launchPage;
    if (typeof C.goToPage !== 'function') return false;
    let ok;
    try {
      ok = await C.goToPage(page, { bookId });
    } catch (err) {
      console.error('[terminal] could not go to page', err);
      toast(`Could not open page ${page}.`, 'error');
      return false;
    }
    if (!ok) {
      toast(`Page ${page} is no longer there.`, 'warning');
      return false;
    }
    return true;
  }

  async function saveAll(rec) {
    if (!(await goToLaunch(rec))) return null;
    if (typeof C.createTextSnippet !== 'function') return null;
    const c = visibleCentre();
    return C.createTextSnippet(`> ${rec.command}\n\n${rec.outputText}`, c.x - 150, c.y - 100, 350, 250);
  }

  async function saveCommand(rec) {
    if (!(await goToLaunch(rec))) return null;
    return createCommandItem(rec.command.trim());
  }

  function createCommandItem(text) {
    if (!text) return null;
    const make = () => {
      if (typeof C.createTerminalCommand !== 'function') return null;
      const c = visibleCentre();
      return C.createTerminalCommand(text, c.x - 140, c.y - 18, 280, 36);
    };
    return make();
  }

  if (typeof C.registerAction === 'function') {
    C.registerAction('toggleTerminal', { label: 'Terminal', run: () => toggle() });
  }

  C._terminalWindow = {
    makeCommandId, boundedTail, clampPosition, visibleCentre, sections, execute, saveAll, saveCommand, goToLaunch,
    clearSection, flush, panel: () => panel, SCREEN_LIMIT, TEXT_LIMIT, TRIM_NOTE,
  };
})(window.Vantrel, window);
