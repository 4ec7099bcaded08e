/*
 * The terminal-command item `termcmd`: one shell command kept on the page as a black chip with
 * a gold border and a run button. Items wired into it add arguments at run time; the line runs
 * in the terminal panel. Its output is the trimmed command text.
 *
 * Registers the item type, C.createTerminalCommand, C.runTermCmd, the action
 * "generateTerminalCommand" (the context-menu entry for one selected text item) and the
 * inspector row "Cmd" with "Run". Needs core-items.js, python-dom.js and shell-quote.js (C.shellQuote); uses
 * C.terminalExecuteCommand, C.dataFlow, C.getConnectionsToItem, C.registerDuzurIzu,
 * C.registerAction and C.registerInspector at the moment of use.
 *
 * The command text runs as the user typed it; wired values and wire names used as flags are
 * written as single shell words (C.shellQuote), so text flowing in from other items can never
 * run as code.
 */
(function (C, global) {
  'use strict';

  const TYPE = 'termcmd';
  const DEFAULT_W = 280;
  const DEFAULT_H = 36;
  const MIN_SIZE = { w: 120, h: 30 };
  const DEFAULT_COLOR = '#ffff00';
  const BLUR_COMMIT_MS = 100;
  const INTERIOR = ['.terminal-command-text', '.terminal-command-edit-input'];
  const doc = global.document;

  const str = (v) => (v === undefined || v === null ? '' : String(v));
  const markDirty = () => { if (typeof C.markDirty === 'function') C.markDirty(); };
  let editing = null; // {item, input, commit}

  // ---------------------------------------------------------------------------------------
  // The command line

  function quote(word) {
    if (typeof C.shellQuote === 'function') return C.shellQuote(word);
    return `'${String(word).replace(/'/g, "'\\''")}'`;
  }

  // wires: [{name, value, portAware}] in connection order (value read by port when aware).
  function buildCommandLine(command, wires) {
    const base = str(command).trim();
    if (!base) return '';
    const parts = [base];
    (Array.isArray(wires) ? wires : []).forEach((w) => {
      const name = str(w && w.name).trim();
      const value = str(w && w.value);
      if (value === '') return;
      if (name && !w.portAware) parts.push(quote(name));
      parts.push(quote(value));
    });
    return parts.join(' ');
  }

  function wiredValues(item) {
    if (typeof C.getConnectionsToItem !== 'function') return [];
    const flow = C.dataFlow;
    const read = (source, port) => {
      if (!flow || typeof flow.getItemOutput !== 'function') return '';
      const v = port === undefined ? flow.getItemOutput(source) : flow.getItemOutput(source, port);
      return v === undefined || v === null ? '' : String(v);
    };
    return C.getConnectionsToItem(item.id).filter((c) => c && c.sourceItem).map(({ conn, sourceItem }) => {
      const name = typeof conn.name === 'string' ? conn.name.trim() : '';
      const portAware = Boolean(flow && typeof flow.isPortAware === 'function' && flow.isPortAware(sourceItem));
      return { name, portAware, value: portAware ? read(sourceItem, name) : read(sourceItem) };
    });
  }

  function runTermCmd(item) {
    if (!item || item.type !== TYPE) return null;
    const line = buildCommandLine(item.commandText, wiredValues(item));
    if (!line || typeof C.terminalExecuteCommand !== 'function') return null;
    return C.terminalExecuteCommand(line);
  }

  // ---------------------------------------------------------------------------------------
  // The item

  const el = (tag, cls, text) => C.pythonDom.el(tag, cls, text);

  function setCommand(item, text) {
    item.commandText = str(text);
    if (item.textEl) item.textEl.textContent = item.commandText;
    markDirty();
    if (C.dataFlow && typeof C.dataFlow.notifyChanged === 'function') C.dataFlow.notifyChanged(item);
  }

  function startEdit(item) {
    if (editing && editing.item !== item) editing.commit();
    if (editing) return;
    const input = el('input', 'terminal-command-edit-input');
    input.type = 'text';
    input.spellcheck = false;
    input.value = item.commandText;
    input.style.color = item.textEl.style.color;
    item.textEl.hidden = true;
    item.textEl.parentNode.insertBefore(input, item.textEl);
    let done = false;
    const finish = (keep) => {
      if (done) return;
      done = true;
      if (editing && editing.input === input) editing = null;
      input.remove();
      item.textEl.hidden = false;
      if (keep) setCommand(item, input.value.trim());
    };
    editing = { item, input, commit: () => finish(true) };
    ['keydown', 'keyup', 'keypress'].forEach((t) => input.addEventListener(t, (e) => {
      e.stopPropagation();
      if (t !== 'keydown') return;
      if (e.key === 'Enter') {
        e.preventDefault();
        finish(true);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        finish(false);
      }
    }));
    // A click on the run button lands before the edit is committed.
    input.addEventListener('blur', () => global.setTimeout(() => finish(true), BLUR_COMMIT_MS));
    input.addEventListener('pointerdown', (e) => e.stopPropagation());
    input.focus();
    input.select();
  }

  function make(text, x, y, w, h, id, options, restoring) {
    const o = options && typeof options === 'object' ? options : {};
    const width = Math.max(MIN_SIZE.w, Number(w) > 0 ? Number(w) : DEFAULT_W);
    const height = Math.max(MIN_SIZE.h, Number(h) > 0 ? Number(h) : DEFAULT_H);
    const wrapper = C.createSelectableWrapper(x, y, width, height);
    wrapper.classList.add('terminal-command-wrapper');
    const face = el('div', 'terminal-command');
    const run = el('button', 'terminal-command-run');
    run.type = 'button';
    run.title = 'Run this command in Terminal';
    const textEl = el('div', 'terminal-command-text', str(text));
    const color = typeof o.textColor === 'string' && o.textColor ? o.textColor
      : (C.state && C.state.strokeColor) || DEFAULT_COLOR;
    textEl.style.color = color;
    face.append(run, textEl);
    wrapper.appendChild(face);
    if (C.dom && C.dom.fileLayer) C.dom.fileLayer.appendChild(wrapper);
    const item = C.registerSelectable(wrapper, TYPE, {}, id);
    item.commandText = str(text);
    item.textEl = textEl;
    run.addEventListener('pointerdown', (e) => e.stopPropagation());
    run.addEventListener('click', (e) => {
      e.stopPropagation();
      runTermCmd(item);
    });
    textEl.addEventListener('dblclick', (e) => {
      e.stopPropagation();
      startEdit(item);
    });
    wrapper.addEventListener('dblclick', () => startEdit(item));
    if (typeof C.registerDuzurIzu === 'function') {
      const off = C.registerDuzurIzu(wrapper, { kind: TYPE, item, interior: INTERIOR.slice() });
      item._termcmdUnregister = typeof off === 'function' ? off : null;
    }
    if (!restoring) {
      markDirty();
      if (typeof C.pushUndo === 'function' && typeof C.snapshotItem === 'function') {
        C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
      }
    }
    return item;
  }

  C.registerItemType(TYPE, {
    minSize: MIN_SIZE,
    freeResize: true,
    serialize(item, entry) {
      entry.commandText = str(item.commandText);
      entry.textColor = (item.textEl && item.textEl.style.color) || DEFAULT_COLOR;
    },
    deserialize(entry) {
      return make(entry.commandText, entry.x, entry.y, entry.w, entry.h, entry.id, entry, true);
    },
    cleanup(item) {
      if (editing && editing.item === item) editing = null;
      if (typeof item._termcmdUnregister === 'function') {
        try { item._termcmdUnregister(); } catch (err) { console.error(err); }
      }
    },
  });
  C.registerItemOutput(TYPE, (item) => str(item.commandText).trim());

  C.createTerminalCommand = (text, x, y, w, h, id) => make(text, x, y, w, h, id, null, false);
  C.runTermCmd = runTermCmd;

  // ---------------------------------------------------------------------------------------
  // "Generate Terminal Command" on one selected text item

  function generateFrom(textItem) {
    const out = C.dataFlow && typeof C.dataFlow.getItemOutput === 'function' && !textItem.mathMode
      ? C.dataFlow.getItemOutput(textItem) : (textItem.textEl ? textItem.textEl.textContent : '');
    const text = str(out).trim();
    if (!text) return null;
    const x = Number.isFinite(Number(textItem.x)) ? Number(textItem.x) : 100;
    const bottom = Number(textItem.y) + Number(textItem.h);
    const y = Number.isFinite(bottom) ? bottom + 10 : 100;
    return C.createTerminalCommand(text, x, y, DEFAULT_W, DEFAULT_H);
  }

  // The context menu offers it (core-menus.js) before this area has loaded.
  if (typeof C.registerAction === 'function') {
    C.registerAction('generateTerminalCommand', {
      label: 'Generate Terminal Command',
      run: () => {
        const sel = C.state && C.state.selectedItems;
        const item = sel && sel.size === 1 ? Array.from(sel)[0] : null;
        return item && item.type === 'text' ? generateFrom(item) : null;
      },
    });
  }

  // ---------------------------------------------------------------------------------------
  // The inspector

  const fieldsOf = new WeakMap();

  function syncBody(ctx, body) {
    const input = fieldsOf.get(body);
    if (input && ctx && ctx.item && doc.activeElement !== input) input.value = str(ctx.item.commandText);
  }

  if (typeof C.registerInspector === 'function') {
    C.registerInspector(TYPE, {
      buildBody(ctx, body) {
        const item = ctx.item;
        const row = el('div', 'ts-row');
        const input = el('input', 'ts-title-input termcmd-inspector-cmd');
        input.type = 'text';
        input.spellcheck = false;
        const runBtn = el('button', 'ts-btn termcmd-inspector-run', 'Run');
        runBtn.type = 'button';
        row.append(el('span', 'ts-label', 'Cmd'), input, runBtn);
        body.appendChild(row);
        const commit = () => { if (input.value !== item.commandText) setCommand(item, input.value); };
        input.addEventListener('keydown', (e) => {
          e.stopPropagation();
          if (e.key === 'Enter') {
            e.preventDefault();
            commit();
          }
        });
        input.addEventListener('change', commit);
        input.addEventListener('blur', commit);
        runBtn.addEventListener('click', () => runTermCmd(item));
        fieldsOf.set(body, input);
        syncBody(ctx, body);
      },
      syncBody,
    });
  }

  C._terminalCommand = { buildCommandLine, wiredValues, generateFrom, startEdit, DEFAULT_COLOR };
})(window.Vantrel, window);
