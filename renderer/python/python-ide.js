/*
 * The Python editor item `python-ide` (C.createPythonIde, C.pythonIde): a CodeMirror 5 editor,
 * a toolbar (Run, Stop, Clear, Auto, Reset where the back-end has one, Pop out, the picker
 * slot, the status line) and an output pane fed as a run streams. Runs go to the back-end the
 * item names in C.pythonBackends; wired values are the script's inputs; the last run's output,
 * error, exit code and up to four chart payloads are the item's ports. A run's events reach
 * the item only while that run is current, so a late event of an old run changes nothing.
 *
 * Registers the item type, its port-aware output, the "editPythonIde" undo record and
 * C.pythonIde {applyCode, runScript, ...}. Needs python-backends.js, python-output.js and
 * python-dom.js;
 * uses CodeMirror (with its hint add-on), C.pythonCompletionProviders, C.pythonSession,
 * C.createChartsBox, C.connectItems, C.dataFlow, C.registerDuzurIzu and
 * C.wireFloatingToolWindow, each looked up at the moment of use.
 */
(function (C, global) {
  'use strict';

  const TYPE = 'python-ide';
  const DEFAULT_W = 560;
  const DEFAULT_H = 420;
  const MIN_SIZE = { w: 320, h: 220 };
  const STARTER = '# Write Python here, then press Run (Ctrl+Enter)\nprint("Hello from Vantrel")\n';
  const AUTO_DELAY_MS = 400;
  const BUFFER_LIMIT = 16 * 1024 * 1024;
  const SLOTS = 4;
  const CHART_GAP = 40;
  const EDIT_RECORD = 'editPythonIde';
  const BACKEND_IDS = ['local-cpython', 'pyodide', 'circuitpython-board'];
  const INTERIOR = ['.python-ide-editor', '.python-ide-output', '.CodeMirror'];
  const doc = global.document;

  // item -> {cm, pane, status, buttons, timer, resizeObserver, unregister, popout}
  const live = new WeakMap();

  const str = (v) => (typeof v === 'string' ? v : '');
  const strOrNull = (v) => (typeof v === 'string' && v !== '' ? v : null);
  const out = () => C.pythonOutput;
  const session = () => (C.pythonSession && typeof C.pythonSession === 'object' ? C.pythonSession : null);

  function toast(message, type) {
    if (typeof C.showToast === 'function') {
      try { C.showToast(message, { type: type || 'info' }); } catch (err) { console.error(err); }
    }
  }

  const markDirty = () => { if (typeof C.markDirty === 'function') C.markDirty(); };
  const notify = (item) => {
    if (C.dataFlow && typeof C.dataFlow.notifyChanged === 'function') C.dataFlow.notifyChanged(item);
  };

  // ---------------------------------------------------------------------------------------
  // Pure rules

  // Port name -> which of the last run's values it reads.
  const PORTS = {
    stderr: 'stderr', err: 'stderr',
    exit: 'exit', code: 'exit',
    chart: 0, plot: 0, figure: 0,
    chart2: 1, plot2: 1, figure2: 1,
    chart3: 2, plot3: 2, figure3: 2,
    chart4: 3, plot4: 3, figure4: 3,
  };

  function portKey(port) {
    const key = String(port === undefined || port === null ? '' : port).trim().toLowerCase();
    return Object.prototype.hasOwnProperty.call(PORTS, key) ? PORTS[key] : 'stdout';
  }

  function portValue(item, port) {
    const key = portKey(port);
    const tailOf = (b) => out().tailOf(str(b), BUFFER_LIMIT);
    if (key === 'stderr') return tailOf(item._stderrBuf);
    if (key === 'exit') return typeof item._lastExitCode === 'number' ? item._lastExitCode : '';
    if (key === 'stdout') return tailOf(item._stdoutBuf);
    const slots = Array.isArray(item._chartPayloads) ? item._chartPayloads : [];
    if (key === 0) return slots[0] || item._chartPayload || '';
    return slots[key] || '';
  }

  // The slot a wire to a chart fills, from its name; null for names of no slot.
  function slotForWireName(name) {
    const key = String(name === undefined || name === null ? '' : name).trim().toLowerCase();
    if (key === '') return 0;
    const v = PORTS[key];
    return typeof v === 'number' && Object.prototype.hasOwnProperty.call(PORTS, key) ? v : null;
  }

  // The slot an envelope asks for: its chartIndex, truncated and clamped to 0..3, else 0.
  function chartSlot(text) {
    let env = null;
    try { env = JSON.parse(text); } catch (err) { return 0; }
    const n = env && typeof env === 'object' ? env.chartIndex : undefined;
    if (typeof n !== 'number' || !Number.isFinite(n)) return 0;
    return Math.max(0, Math.min(SLOTS - 1, Math.trunc(n)));
  }

  // Inbound values -> the run's inputs: every value to argv and stdin, named ones to named.
  function gatherInputs(values) {
    const argv = [];
    const named = {};
    (Array.isArray(values) ? values : []).forEach((v) => {
      const text = v && v.value !== null && v.value !== undefined ? String(v.value) : '';
      argv.push(text);
      if (v && typeof v.name === 'string' && v.name !== '') named[v.name] = text;
    });
    return { argv, named, stdin: argv.join('\n'), count: argv.length };
  }

  function idleLabel(item) {
    const label = str(item._interpreterLabel);
    const n = Number(item._lastInputCount) || 0;
    if (!n) return label;
    return `${label} | ${n === 1 ? '1 input' : `${n} inputs`}`;
  }

  // ---------------------------------------------------------------------------------------
  // The code editor

  function createEditor(host, value, item, onChange) {
    const CM = global.CodeMirror;
    if (typeof CM === 'function') {
      try {
        return createCodeMirror(CM, host, value, item, onChange);
      } catch (err) {
        console.error('[python-ide] the code editor could not start; a plain one stands in', err);
        host.textContent = '';
      }
    }
    // Without CodeMirror the item still edits and runs its code.
    const ta = doc.createElement('textarea');
    ta.className = 'python-ide-plain';
    ta.spellcheck = false;
    ta.value = value;
    host.appendChild(ta);
    ta.addEventListener('input', () => onChange(ta.value));
    ta.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        runScript(item);
      }
    });
    return {
      getValue: () => ta.value,
      setValue: (v) => { ta.value = v; },
      refresh() {},
      focus: () => ta.focus(),
      plain: true,
    };
  }

  // The code editor's options, for the item's editor and the pop-out's.
  function editorOptions(item, value) {
    return {
      value,
      mode: 'python',
      theme: 'material-darker',
      lineNumbers: true,
      indentUnit: 4,
      tabSize: 4,
      indentWithTabs: false,
      matchBrackets: true,
      autoCloseBrackets: true,
      lineWrapping: false,
      viewportMargin: Infinity,
      extraKeys: editorKeys(item),
    };
  }

  function createCodeMirror(CM, host, value, item, onChange) {
    const cm = CM(host, editorOptions(item, value));
    cm.on('change', () => onChange(cm.getValue()));
    return cm;
  }

  function editorKeys(item) {
    const run = () => { runScript(item); };
    return {
      'Ctrl-Enter': run,
      'Cmd-Enter': run,
      'Ctrl-Space': (cm) => complete(cm, item),
      Tab: (cm) => {
        if (cm.somethingSelected()) cm.indentSelection('add');
        else cm.replaceSelection('    ');
      },
    };
  }

  function complete(cm, item) {
    const reg = C.pythonCompletionProviders;
    if (!cm || typeof cm.showHint !== 'function' || !reg || typeof reg.get !== 'function') return;
    const provider = reg.get(item._backendId);
    if (typeof provider !== 'function') return;
    cm.showHint({ hint: (editor) => provider(editor, item), completeSingle: false });
  }

  // ---------------------------------------------------------------------------------------
  // Building the item

  const el = (tag, cls, text) => C.pythonDom.el(tag, cls, text);
  const button = (cls, label, title, onClick) => C.pythonDom.button(`python-ide-btn ${cls}`, label, title, onClick);

  // Presses on the editor, the pane and the buttons are theirs, not an item drag.
  function keepPress(node) {
    node.addEventListener('pointerdown', (e) => { if (e.button === 0) e.stopPropagation(); });
  }

  function buildToolbar(item, withAll) {
    const bar = el('div', 'python-ide-toolbar');
    const buttons = {
      run: button('python-ide-run', 'Run', 'Run (Ctrl+Enter)', () => runScript(item)),
      stop: button('python-ide-stop', 'Stop', 'Stop the run', () => stopRun(item)),
      clear: button('python-ide-clear', 'Clear', 'Clear the output', () => clearOutput(item)),
    };
    bar.append(buttons.run, buttons.stop, buttons.clear);
    if (withAll) {
      buttons.auto = button('python-ide-auto', 'Auto', 'Run again when a wired input changes', () => toggleAuto(item));
      buttons.reset = button('python-ide-reset', 'Reset', 'Reset Pyodide kernel', () => resetBackend(item));
      buttons.popout = button('python-ide-popout', 'Pop out', 'Edit in a floating window', () => openPopout(item));
      const picker = el('span', 'python-ide-picker-slot');
      bar.append(buttons.auto, buttons.reset, buttons.popout, picker);
      buttons.picker = picker;
    }
    Object.keys(buttons).forEach((k) => { if (buttons[k].tagName === 'BUTTON') keepPress(buttons[k]); });
    const status = el('span', 'python-ide-status');
    bar.appendChild(status);
    return { bar, buttons, status };
  }

  function build(item, code) {
    const wrapper = item.el;
    wrapper.classList.add('python-ide-wrapper');
    const root = el('div', 'python-ide');
    const top = buildToolbar(item, true);
    const editorHost = el('div', 'python-ide-editor');
    const paneEl = el('div', 'python-ide-output');
    keepPress(editorHost);
    keepPress(paneEl);
    root.append(top.bar, editorHost, paneEl);
    wrapper.appendChild(root);
    const ide = {
      root,
      status: top.status,
      buttons: top.buttons,
      pane: out().createPane(paneEl),
      paneEl,
      timer: null,
      resizeObserver: null,
      unregister: null,
      popout: null,
      cm: null,
    };
    live.set(item, ide);
    ide.cm = createEditor(editorHost, code, item, (value) => {
      if (value === item.code) return;
      item.code = value;
      markDirty();
    });
    if (typeof global.ResizeObserver === 'function') {
      ide.resizeObserver = new global.ResizeObserver(() => { if (ide.cm) ide.cm.refresh(); });
      ide.resizeObserver.observe(wrapper);
    }
    return ide;
  }

  // Every toolbar of the item: its own and the pop-out's.
  function toolbars(item) {
    const ide = live.get(item);
    if (!ide) return [];
    const list = [{ buttons: ide.buttons, status: ide.status }];
    if (ide.popout) list.push({ buttons: ide.popout.buttons, status: ide.popout.status });
    return list;
  }

  function panes(item) {
    const ide = live.get(item);
    if (!ide) return [];
    return ide.popout ? [ide.pane, ide.popout.pane] : [ide.pane];
  }

  function paint(item) {
    const ide = live.get(item);
    if (!ide) return;
    const backend = C.pythonBackends ? C.pythonBackends.get(item._backendId) : null;
    const canReset = Boolean(backend && backend.capabilities && backend.capabilities.reset);
    toolbars(item).forEach((t) => {
      t.buttons.run.disabled = Boolean(item._running);
      t.buttons.stop.disabled = !item._running;
      if (t.buttons.auto) t.buttons.auto.classList.toggle('active', Boolean(item._autoRun));
      if (t.buttons.reset) t.buttons.reset.hidden = !canReset;
      const text = item._running ? 'Running...' : idleLabel(item);
      t.status.textContent = text;
      t.status.title = text;
    });
  }

  function write(item, text, cls) {
    panes(item).forEach((p) => p.append(text, cls));
  }

  // ---------------------------------------------------------------------------------------
  // Runs

  function detect(item) {
    const backend = C.pythonBackends ? C.pythonBackends.get(item._backendId) : null;
    if (!backend || typeof backend.detect !== 'function') return Promise.resolve(null);
    return Promise.resolve().then(() => backend.detect(item)).then((found) => {
      if (!live.has(item) || !found) return found;
      item._interpreterLabel = str(found.label);
      paint(item);
      return found;
    }).catch(() => null);
  }

  function stopBackend(item) {
    const handle = item._runHandle;
    if (!handle || !C.pythonBackends) return;
    const backend = C.pythonBackends.get(handle.backendId);
    if (backend && typeof backend.stop === 'function') {
      try { Promise.resolve(backend.stop(handle)).catch(() => {}); } catch (err) { console.error(err); }
    }
  }

  function detachSession(item) {
    const s = session();
    if (s && typeof s.detach === 'function') s.detach(item);
  }

  function finish(item) {
    item._runHandle = null;
    item._runToken = null;
    item._running = false;
    paint(item);
    detachSession(item);
  }

  // The last run's output and errors, as offered to wired items.
  function resetBuffers(item) {
    item._stdoutTail = C.outputBlocks.createTail(BUFFER_LIMIT);
    item._stderrTail = C.outputBlocks.createTail(BUFFER_LIMIT);
  }

  function runScript(item) {
    const ide = live.get(item);
    if (!item || item.type !== TYPE || !ide) return false;
    if (item._runHandle || item._running) {
      stopBackend(item);
      detachSession(item);
      item._runHandle = null;
      item._runToken = null;
      item._running = false;
    }
    if (ide.timer) {
      global.clearTimeout(ide.timer);
      ide.timer = null;
    }
    const backend = C.pythonBackends ? C.pythonBackends.get(item._backendId) : null;
    if (!backend || typeof backend.run !== 'function') {
      write(item, '\n[error] No execution backend available.\n', 'py-stderr');
      return false;
    }
    const values = C.dataFlow && typeof C.dataFlow.getInboundValues === 'function'
      ? C.dataFlow.getInboundValues(item.id) : [];
    const inputs = gatherInputs(values);
    item._lastInputCount = inputs.count;
    panes(item).forEach((p) => p.clear());
    resetBuffers(item);
    item._chartPayloads = ['', '', '', ''];
    item._chartPayload = '';
    const board = backend.id === 'circuitpython-board';
    const s = session();
    if (board && s && typeof s.prepareSerial === 'function') s.prepareSerial(item);
    item._running = true;
    paint(item);

    const token = {};
    item._runToken = token;
    const current = () => item._runToken === token && live.has(item);
    const handlers = {
      onStdout(text) {
        if (!current()) return;
        item._stdoutTail.append(text);
        write(item, text, 'py-stdout');
        const ss = session();
        if (board && ss && typeof ss.appendSerial === 'function') ss.appendSerial(item, String(text));
      },
      onStderr(text) {
        if (!current()) return;
        item._stderrTail.append(text);
        write(item, text, 'py-stderr');
      },
      onFigure(figure) {
        if (current()) publishFigure(item, figure);
      },
      onSession(line) {
        const ss = session();
        if (current() && ss && typeof ss.onLine === 'function') ss.onLine(item, line);
      },
      onExit(code) {
        if (!current()) return;
        item._lastExitCode = Number(code);
        write(item, `\n[process exited with code ${code}]\n`, 'py-meta');
        finish(item);
        notify(item);
      },
      onError(message) {
        // A run that ended stays ended; a newer run is left alone.
        if (!live.has(item) || (item._runToken !== token && item._runToken !== null)) return;
        write(item, `\n[error] ${message}\n`, 'py-stderr');
        finish(item);
        notify(item);
        toast(String(message), 'error');
      },
      onStart(info) {
        if (!current() || !info) return;
        if (info.cold) write(item, '[loading Pyodide\u2026 first run is a few seconds]\n', 'py-meta');
        if (info.interpreter && !item._interpreterLabel) {
          item._interpreterLabel = `Python (${info.interpreter})`;
        }
      },
    };
    let handle = null;
    try {
      handle = backend.run(item, currentCode(item), { argv: inputs.argv, named: inputs.named, stdin: inputs.stdin }, handlers);
    } catch (err) {
      handlers.onError(err && err.message ? err.message : String(err));
      return false;
    }
    if (item._runToken === token) item._runHandle = handle || null;
    return true;
  }

  function stopRun(item) {
    if (item && item._runHandle) stopBackend(item);
  }

  function resetBackend(item) {
    const backend = C.pythonBackends ? C.pythonBackends.get(item._backendId) : null;
    if (!backend || typeof backend.reset !== 'function') return;
    const wasRunning = Boolean(item._runHandle);
    if (wasRunning) stopBackend(item);
    Promise.resolve().then(() => backend.reset()).catch(() => {});
    write(item, '\n[kernel reset]\n', 'py-meta');
    if (wasRunning) finish(item);
  }

  function clearOutput(item) {
    panes(item).forEach((p) => p.clear());
  }

  function toggleAuto(item) {
    item._autoRun = !item._autoRun;
    paint(item);
    markDirty();
  }

  function onUpstreamChanged(item) {
    const ide = live.get(item);
    if (!ide) return;
    if (item._running) {
      const s = session();
      if (s && typeof s.onUpstreamChanged === 'function') s.onUpstreamChanged(item);
      return;
    }
    if (!item._autoRun) return;
    if (ide.timer) global.clearTimeout(ide.timer);
    ide.timer = global.setTimeout(() => {
      ide.timer = null;
      if (live.has(item) && !item._running) runScript(item);
    }, AUTO_DELAY_MS);
  }

  // ---------------------------------------------------------------------------------------
  // Figures and charts

  function publishFigure(item, figure) {
    if (!figure || (figure.kind !== 'series' && figure.kind !== 'json')) return;
    const data = figure.data;
    const text = data && typeof data === 'object' ? JSON.stringify(data) : String(data === undefined || data === null ? '' : data);
    const slot = chartSlot(text);
    const slots = Array.isArray(item._chartPayloads) ? item._chartPayloads : ['', '', '', ''];
    item._chartPayloads = slots;
    if (slot === 0) {
      for (let i = 1; i < SLOTS; i += 1) slots[i] = '';
    }
    if (slots[slot]) write(item, `[figure] later figure replaced slot ${slot}\n`, 'py-meta');
    slots[slot] = text;
    item._chartPayload = slots[0];
    let env = null;
    try { env = JSON.parse(text); } catch (err) { env = null; }
    if (env && typeof env === 'object' && typeof env.note === 'string' && env.note) {
      write(item, `[figure] ${env.note}\n`, 'py-meta');
    }
    const s = session();
    let taken = false;
    if (s && typeof s.applyFigure === 'function') {
      try { taken = Boolean(s.applyFigure(item, slot, text)); } catch (err) { console.error(err); }
    }
    if (!taken) {
      let filled = 0;
      slots.forEach((p, i) => { if (p) filled = i + 1; });
      spawnCharts(item, Math.min(SLOTS, filled));
    }
    notify(item);
  }

  // Outgoing wires to chart items, each with the slot its name maps to.
  function chartWires(item) {
    if (typeof C.getConnectionsFromItem !== 'function') return [];
    return C.getConnectionsFromItem(item.id)
      .filter((v) => v.targetItem && v.targetItem.type === 'charts')
      .map((v) => ({ conn: v.conn, chart: v.targetItem, slot: slotForWireName(v.conn.name) }));
  }

  const portNameOf = (slot) => (slot === 0 ? 'chart' : `chart${slot + 1}`);

  function spawnCharts(item, n, always) {
    if (typeof C.createChartsBox !== 'function') return [];
    const wires = chartWires(item);
    if (!wires.length && item._backendId !== 'pyodide' && !always) return [];
    const wired = new Set(wires.map((w) => w.slot));
    const made = [];
    const height = (C.charts && C.charts.DEFAULT_H) || 320;
    for (let slot = 0; slot < n; slot += 1) {
      if (wired.has(slot) || (slot === 0 && wires.length)) continue;
      const chart = C.createChartsBox(item.x + item.w + CHART_GAP, item.y + slot * (height + 16), 0, 0, { sourceDriven: true });
      if (!chart) continue;
      const opts = { name: portNameOf(slot), showName: true };
      if (typeof C.connectItems === 'function') C.connectItems(item.id, chart.id, opts);
      else if (typeof C.addConnection === 'function') C.addConnection(item.id, chart.id, null, opts);
      made.push(chart);
    }
    if (made.length) notify(item);
    return made;
  }

  // ---------------------------------------------------------------------------------------
  // Code

  function currentCode(item) {
    const ide = live.get(item);
    return ide && ide.cm ? ide.cm.getValue() : str(item.code);
  }

  function setCode(item, text) {
    const ide = live.get(item);
    item.code = text;
    if (ide && ide.cm && ide.cm.getValue() !== text) ide.cm.setValue(text);
  }

  function applyCode(item, text) {
    if (!item || item.type !== TYPE || !live.has(item) || !live.get(item).cm) return false;
    const next = String(text === undefined || text === null ? '' : text);
    const old = currentCode(item);
    if (next === old) return true;
    setCode(item, next);
    if (!C.state || !C.state.isUndoRedoing) {
      if (typeof C.pushUndo === 'function') C.pushUndo({ type: EDIT_RECORD, itemId: item.id, oldCode: old, newCode: next });
    }
    markDirty();
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // Back-end choice (the picker calls these too)

  function setBackend(item, id) {
    item._backendId = BACKEND_IDS.indexOf(id) >= 0 ? id : 'local-cpython';
    item._interpreterLabel = '';
    paint(item);
    detect(item);
    markDirty();
  }

  // The picker, when loaded, owns a choice (it also clears or reloads the board file menu).
  const picker = () => (C.pythonBackendPicker && typeof C.pythonBackendPicker.apply === 'function' ? C.pythonBackendPicker : null);

  function attachHooks(item) {
    item._selectBoard = (board) => {
      const b = board && typeof board === 'object' ? board : {};
      if (picker()) {
        picker().apply(item, 'circuitpython-board', b);
        return;
      }
      item._boardPath = strOrNull(b.path);
      item._boardId = strOrNull(b.boardId);
      item._boardMount = strOrNull(b.mountPath);
      setBackend(item, 'circuitpython-board');
    };
    item._selectLocalBackend = () => {
      if (picker()) picker().apply(item, 'local-cpython', null);
      else setBackend(item, 'local-cpython');
    };
  }

  // ---------------------------------------------------------------------------------------
  // Pop-out

  function popoutPlace(canvasW, canvasH, minTop) {
    return {
      left: Math.max(20, (canvasW - 720) / 2),
      top: Math.max(minTop + 10, (canvasH - 520) / 2),
    };
  }

  function minFloatingTop() {
    const bar = doc.getElementById('toolbar');
    return bar ? bar.getBoundingClientRect().bottom : 0;
  }

  function openPopout(item) {
    const ide = live.get(item);
    if (!ide) return null;
    if (ide.popout) {
      ide.popout.win.hidden = false;
      if (ide.popout.cm && typeof ide.popout.cm.focus === 'function') ide.popout.cm.focus();
      return ide.popout;
    }
    const win = el('div', 'python-ide-popout-window');
    const title = el('div', 'python-ide-popout-title ftw-titlebar');
    title.appendChild(el('span', 'python-ide-popout-name', 'Python IDE'));
    const close = el('button', 'python-ide-popout-close', '\u00d7');
    close.type = 'button';
    close.title = 'Close (edits stay in the canvas item)';
    title.appendChild(close);
    const top = buildToolbar(item, false);
    const editorHost = el('div', 'python-ide-editor');
    const paneEl = el('div', 'python-ide-output');
    win.append(title, top.bar, editorHost, paneEl);
    const host = doc.getElementById('canvas-container') || doc.body;
    const r = host.getBoundingClientRect();
    const place = popoutPlace(r.width || global.innerWidth || 1280, r.height || global.innerHeight || 800, minFloatingTop());
    win.style.left = `${place.left}px`;
    win.style.top = `${place.top}px`;
    win.style.width = '720px';
    win.style.height = '520px';
    doc.body.appendChild(win);
    let cm = null;
    if (ide.cm && typeof ide.cm.linkedDoc === 'function' && typeof global.CodeMirror === 'function') {
      const linked = ide.cm.linkedDoc({ sharedHist: true });
      cm = global.CodeMirror(editorHost, editorOptions(item, linked));
    }
    const pop = { win, cm, buttons: top.buttons, status: top.status, pane: out().createPane(paneEl) };
    ide.popout = pop;
    const closePopout = () => closePopoutOf(item);
    close.addEventListener('click', (e) => {
      e.stopPropagation();
      closePopout();
    });
    if (typeof C.wireFloatingToolWindow === 'function') {
      C.wireFloatingToolWindow(win, { titlebar: title, defaultW: 720, defaultH: 520, minW: 360, minH: 260 });
    }
    paint(item);
    if (cm) cm.refresh();
    return pop;
  }

  function closePopoutOf(item) {
    const ide = live.get(item);
    const pop = ide ? ide.popout : null;
    if (!pop) return;
    ide.popout = null;
    if (pop.cm && ide.cm && typeof ide.cm.unlinkDoc === 'function') {
      try { ide.cm.unlinkDoc(pop.cm.getDoc()); } catch (err) { console.error(err); }
    }
    pop.pane.dispose();
    if (typeof pop.win._floatToolDispose === 'function') pop.win._floatToolDispose();
    pop.win.remove();
  }

  // ---------------------------------------------------------------------------------------
  // The item

  function make(x, y, w, h, options, id, restoring) {
    const o = options && typeof options === 'object' ? options : {};
    const width = Math.max(MIN_SIZE.w, Number(w) > 0 ? Number(w) : DEFAULT_W);
    const height = Math.max(MIN_SIZE.h, Number(h) > 0 ? Number(h) : DEFAULT_H);
    const wrapper = C.createSelectableWrapper(x, y, width, height);
    if (C.dom && C.dom.fileLayer) C.dom.fileLayer.appendChild(wrapper);
    const item = C.registerSelectable(wrapper, TYPE, {}, id);
    const code = typeof o.code === 'string' ? o.code : STARTER;
    Object.assign(item, {
      code,
      _autoRun: o.autoRun !== false,
      _backendId: BACKEND_IDS.indexOf(o.backendId) >= 0 ? o.backendId : 'local-cpython',
      _boardPath: strOrNull(o.boardPath),
      _boardId: strOrNull(o.boardId),
      _boardMount: strOrNull(o.boardMount),
      _boardFile: strOrNull(o.boardFile),
      _fullDisk: o.fullDisk === true,
      _sessionBinds: normalizeBinds(o.sessionBinds),
      _runHandle: null,
      _runToken: null,
      _running: false,
      _lastExitCode: null,
      _chartPayloads: ['', '', '', ''],
      _chartPayload: '',
      _interpreterLabel: '',
      _lastInputCount: 0,
    });
    resetBuffers(item);
    Object.defineProperty(item, '_stdoutBuf', { configurable: true, get: () => item._stdoutTail.text });
    Object.defineProperty(item, '_stderrBuf', { configurable: true, get: () => item._stderrTail.text });
    attachHooks(item);
    const ide = build(item, code);
    if (typeof C.registerDuzurIzu === 'function') {
      const off = C.registerDuzurIzu(wrapper, { kind: TYPE, item, interior: INTERIOR.slice() });
      ide.unregister = typeof off === 'function' ? off : null;
    }
    if (picker() && typeof picker().mount === 'function' && ide.buttons.picker) {
      try { picker().mount(item, ide.buttons.picker); } catch (err) { console.error(err); }
    }
    paint(item);
    detect(item);
    if (item._backendId === 'circuitpython-board' && item._boardMount) {
      const menu = C.pythonBoardFiles;
      if (menu && typeof menu.load === 'function') {
        try { menu.load(item, { quiet: true }); } catch (err) { console.error(err); }
      }
    }
    if (!restoring) {
      markDirty();
      if (typeof C.pushUndo === 'function' && typeof C.snapshotItem === 'function') {
        C.pushUndo({ type: 'create', itemSnapshot: C.snapshotItem(item) });
      }
    }
    return item;
  }

  function normalizeBinds(list) {
    if (!Array.isArray(list)) return [];
    return list.filter((b) => b && typeof b === 'object' && typeof b.name === 'string' && b.id !== undefined && b.id !== null)
      .map((b) => ({ name: b.name, kind: typeof b.kind === 'string' ? b.kind : 'text', id: String(b.id) }));
  }

  function cleanup(item) {
    const ide = live.get(item);
    if (!ide) return;
    if (ide.unregister) {
      try { ide.unregister(); } catch (err) { console.error(err); }
    }
    if (ide.resizeObserver) ide.resizeObserver.disconnect();
    stopBackend(item);
    detachSession(item);
    item._runHandle = null;
    item._runToken = null;
    item._running = false;
    if (ide.timer) global.clearTimeout(ide.timer);
    ide.timer = null;
    closePopoutOf(item);
    if (picker() && typeof picker().unmount === 'function') picker().unmount(item);
    ide.pane.dispose();
    live.delete(item);
  }

  C.registerItemType(TYPE, {
    minSize: MIN_SIZE,
    freeResize: true,
    serialize(item, entry) {
      entry.code = currentCode(item);
      entry.autoRun = item._autoRun !== false;
      entry.backendId = item._backendId;
      entry.boardPath = item._boardPath;
      entry.boardId = item._boardId;
      entry.boardMount = item._boardMount;
      entry.boardFile = item._boardFile;
      entry.fullDisk = Boolean(item._fullDisk);
      entry.sessionBinds = (item._sessionBinds || []).map((b) => ({ name: b.name, kind: b.kind, id: b.id }));
    },
    deserialize(entry) {
      return make(entry.x, entry.y, entry.w, entry.h, entry, entry.id, true);
    },
    cleanup,
    onResize(item) {
      const ide = live.get(item);
      if (ide && ide.cm) ide.cm.refresh();
    },
    onUpstreamChanged,
  });

  C.registerItemOutput(TYPE, portValue, { portAware: true });

  const replayCode = (which) => async (r) => {
    const item = r ? C.findItemById(r.itemId) : null;
    if (item && item.type === TYPE && live.has(item) && typeof r[which] === 'string') {
      setCode(item, r[which]);
      markDirty();
    }
  };
  C.registerUndoType(EDIT_RECORD, { undo: replayCode('oldCode'), redo: replayCode('newCode') });

  C.createPythonIde = (x, y, w, h, options, id) => make(x, y, w, h, options, id, false);
  C.pythonIde = {
    TYPE,
    STARTER,
    DEFAULT_W,
    DEFAULT_H,
    applyCode,
    setBackend,
    runScript,
    stop: stopRun,
    clearOutput,
    openPopout,
    closePopout: closePopoutOf,
    spawnCharts,
    publishFigure,
    editorOf: (item) => (live.has(item) ? live.get(item).cm : null),
    complete,
  };
  C._pythonIde = { portValue, portKey, slotForWireName, chartSlot, gatherInputs, idleLabel, popoutPlace, live };
})(window.Vantrel, window);
