/*
 * Joins one Vedaved graph editor to the sidecar's single graph executor: registers
 * C.vedavedRuntimeBridge ({attach, formatLogBody, LOG_LIMIT, TUNABLE_DEBOUNCE_MS}). Needs C.api
 * (vedavedStart, vedavedStop, vedavedStatus, vedavedTunableSet, onVedavedEvent) at the moment of
 * use, and an editor with getSpec, resetAllStatus, setTunableSink, pushData, highlightStatus,
 * highlightError and flashConfigEvent (and getUnknownNodes with C.vedavedFormat, when present:
 * a graph holding nodes of types no plug-in provides is not started, its status names them).
 *
 * attach(editor, ui) owns the Run and Stop buttons, the status line, the phone badge and the
 * event log (at most 500 rows, written as text), forwards tunable edits 150 ms after the last
 * one per (instance, field), and keeps the latest value of every host-bound value channel.
 */
(function (C) {
  'use strict';

  const TAG = '[vedaved-runtime-bridge]';
  const LOG_LIMIT = 500;
  const TUNABLE_DEBOUNCE_MS = 150;
  const PHONE_STATES = ['disconnected', 'connecting', 'connected', 'running'];
  const PHONE_LABELS = {
    disconnected: 'Phone: offline',
    connecting: 'Phone: connecting...',
    connected: 'Phone: ready',
    running: 'Phone: running',
  };

  function shortId(nodeId) {
    const t = nodeId === undefined || nodeId === null ? '' : String(nodeId);
    return t.slice(t.lastIndexOf('/') + 1);
  }

  function who(ev) {
    return `${shortId(ev.nodeId)}#${ev.instanceId === undefined ? '' : ev.instanceId}`;
  }

  function formatLogBody(ev) {
    switch (ev.type) {
      case 'log': {
        let head = `[${ev.level || 'info'}] `;
        if (ev.nodeId) head += `${shortId(ev.nodeId)}${ev.instanceId ? `#${ev.instanceId}` : ''} `;
        return head + (ev.message === undefined ? '' : String(ev.message));
      }
      case 'status':
        return `[status] ${who(ev)} = ${ev.state}${ev.text ? ` (${ev.text})` : ''}`;
      case 'error':
        return `[error] ${who(ev)}: ${ev.message ? ev.message : '(no message)'}`;
      case 'started':
        return `[started] graph=${ev.graphId} nodes=${ev.nodeCount}`;
      case 'stopped':
        return `[stopped] graph=${ev.graphId} reason=${ev.reason}`;
      case 'config':
        return `[config] ${who(ev)} { ${(Array.isArray(ev.changedKeys) ? ev.changedKeys : []).join(', ')} }`;
      default:
        return JSON.stringify(ev);
    }
  }

  function pad(n, width) {
    return String(n).padStart(width, '0');
  }

  function formatTime(ts) {
    if (typeof ts !== 'number' || !Number.isFinite(ts)) return '';
    const d = new Date(ts);
    return `${pad(d.getHours(), 2)}:${pad(d.getMinutes(), 2)}:${pad(d.getSeconds(), 2)}.${pad(d.getMilliseconds(), 3)}`;
  }

  function errText(err) {
    return err && err.message ? err.message : String(err);
  }

  function attach(editor, ui) {
    const u = ui || {};
    const api = () => C.api || null;
    const state = { running: false, forwarding: false, destroyed: false };
    const bridgeValues = new Map();
    const pending = new Map();
    let unsubscribe = null;

    if (!api() || typeof api().vedavedStart !== 'function') {
      console.warn(`${TAG} electronAPI.vedaved* missing - bridge inactive`);
    }

    function setStatus(kind, textValue) {
      const el = u.statusEl;
      if (el) {
        el.classList.remove('cg-status-running', 'cg-status-error');
        if (kind === 'running') el.classList.add('cg-status-running');
        if (kind === 'error') el.classList.add('cg-status-error');
        el.textContent = textValue || kind;
      }
      if (u.runBtn) u.runBtn.disabled = kind === 'running';
      if (u.stopBtn) u.stopBtn.disabled = kind !== 'running';
    }

    function setPhone(phoneState) {
      const el = u.phoneStatusEl;
      if (!el) return;
      PHONE_STATES.forEach((s) => el.classList.remove(`cg-phone-${s}`));
      Array.from(el.classList).filter((c) => c.indexOf('cg-phone-') === 0 && c !== 'cg-phone-status-label')
        .forEach((c) => el.classList.remove(c));
      el.classList.add(`cg-phone-${phoneState}`);
      const label = el.querySelector('.cg-phone-status-label');
      if (label) label.textContent = PHONE_LABELS[phoneState] || `Phone: ${phoneState}`;
    }

    function addRow(ev) {
      const list = u.logListEl;
      if (!list) return;
      const doc = list.ownerDocument;
      const row = doc.createElement('div');
      row.className = `cg-log-row cg-log-${ev.level || ev.type}`;
      const time = doc.createElement('span');
      time.className = 'cg-log-time';
      time.textContent = formatTime(ev.timestamp);
      const body = doc.createElement('span');
      body.className = 'cg-log-body';
      body.textContent = formatLogBody(ev);
      row.appendChild(time);
      row.appendChild(body);
      list.appendChild(row);
      while (list.children.length > LOG_LIMIT) list.removeChild(list.firstChild);
      scrollLogSoon(list);
    }

    // The log follows its newest row once a frame: rows can come many a second, and reading
    // scrollHeight after each would lay the page out each time.
    let scrollFrame = 0;
    function scrollLogSoon(list) {
      const win = list.ownerDocument.defaultView;
      if (!win || typeof win.requestAnimationFrame !== 'function') {
        list.scrollTop = list.scrollHeight;
        return;
      }
      if (scrollFrame) return;
      scrollFrame = win.requestAnimationFrame(() => {
        scrollFrame = 0;
        list.scrollTop = list.scrollHeight;
      });
    }

    function runtimeRow(type, message, extra) {
      addRow(Object.assign({ type, nodeId: '_runtime', message, timestamp: Date.now() }, extra || {}));
    }

    function callEditor(name, ...args) {
      if (editor && typeof editor[name] === 'function') {
        try {
          return editor[name](...args);
        } catch (err) {
          console.warn(`${TAG} editor.${name} failed:`, err);
        }
      }
      return undefined;
    }

    function clearPending() {
      pending.forEach((p) => clearTimeout(p.timer));
      pending.clear();
    }

    function sendTunable(instanceId, fieldName, value) {
      const a = api();
      if (!a || typeof a.vedavedTunableSet !== 'function') return;
      Promise.resolve().then(() => a.vedavedTunableSet(instanceId, fieldName, value)).then((reply) => {
        if (reply && reply.ok) return;
        const code = reply && reply.code ? reply.code : 'unknown';
        const message = reply && reply.message ? reply.message : '';
        runtimeRow('error', `tunable-set failed: ${code} / ${message}`, { instanceId });
      }, (err) => runtimeRow('error', `tunable-set crashed: ${errText(err)}`, { instanceId }));
    }

    function schedule(instanceId, fieldName, value) {
      if (!state.forwarding) return;
      const key = `${instanceId}\u0000${fieldName}`;
      const before = pending.get(key);
      if (before) clearTimeout(before.timer);
      const timer = setTimeout(() => {
        pending.delete(key);
        sendTunable(instanceId, fieldName, value);
      }, TUNABLE_DEBOUNCE_MS);
      pending.set(key, { value, timer });
    }

    function setForwarding(on) {
      state.forwarding = on;
      if (on) {
        callEditor('setTunableSink', schedule);
      } else {
        clearPending();
        callEditor('setTunableSink', null);
      }
    }

    function becomeRunning(statusText) {
      const was = state.running;
      state.running = true;
      setStatus('running', statusText);
      setForwarding(true);
      if (!was && typeof u.onRunningChange === 'function') u.onRunningChange(true);
    }

    function becomeIdle(statusText) {
      const was = state.running;
      state.running = false;
      setForwarding(false);
      if (was && typeof u.onRunningChange === 'function') u.onRunningChange(false);
      setStatus('idle', statusText || 'idle');
    }

    async function run(opts) {
      const o = opts || {};
      if (state.running) return true;
      // A graph with nodes no installed plug-in provides cannot start: say which plug-in.
      const unknown = callEditor('getUnknownNodes') || [];
      if (unknown.length && C.vedavedFormat) {
        const plugins = Array.from(new Set(unknown.map((n) => C.vedavedFormat.pluginOfType(n.type))));
        setStatus('error', `missing plug-in: ${plugins.join(', ')}`);
        runtimeRow('error', C.vedavedFormat.describeUnknownNodes(unknown));
        return false;
      }
      const a = api();
      if (!a || typeof a.vedavedStart !== 'function') {
        setStatus('error', 'runtime unavailable');
        return false;
      }
      if (o.ifIdle && typeof a.vedavedStatus === 'function') {
        try {
          const st = await a.vedavedStatus();
          if (st && st.state === 'running') return false;
        } catch (err) {
          // the status is only a courtesy check; start anyway
        }
      }
      const live = callEditor('getSpec') || {};
      if (u.runBtn) u.runBtn.disabled = true;
      if (u.statusEl) u.statusEl.textContent = 'starting\u2026';
      callEditor('resetAllStatus');
      let spec;
      try {
        spec = JSON.parse(JSON.stringify(live));
      } catch (err) {
        spec = live;
      }
      if (typeof u.getCadItemId === 'function') spec._cadItemId = u.getCadItemId() || '';
      if (typeof u.getLlmConfig === 'function') {
        const llm = u.getLlmConfig();
        if (llm && llm.baseUrl) spec._llm = { baseUrl: llm.baseUrl, defaultModel: llm.defaultModel || '' };
      }
      let reply;
      try {
        reply = await a.vedavedStart(spec);
      } catch (err) {
        setStatus('error', 'start crashed');
        runtimeRow('error', errText(err));
        return false;
      }
      if (reply && reply.ok === true) {
        const graphId = reply.graphId || '';
        becomeRunning(`running ${graphId}`);
        addRow({ type: 'started', graphId: reply.graphId, nodeCount: reply.nodeCount, timestamp: Date.now() });
        return true;
      }
      if (reply && reply.code === 'already-running') {
        becomeRunning('running (already active)');
        addRow({ type: 'log', level: 'warn', nodeId: '_runtime', timestamp: Date.now(),
          message: 'graph already running - synced UI; click Stop to end it' });
        return true;
      }
      const code = reply && reply.code;
      setStatus('error', code ? `start failed (${code})` : 'start failed');
      runtimeRow('error', (reply && (reply.message || reply.code)) || 'unknown error');
      return false;
    }

    async function stop() {
      if (!state.running) return;
      const a = api();
      if (u.stopBtn) u.stopBtn.disabled = true;
      if (u.statusEl) u.statusEl.textContent = 'stopping\u2026';
      let reply;
      try {
        reply = await a.vedavedStop();
      } catch (err) {
        setStatus('error', 'stop crashed');
        runtimeRow('error', errText(err));
        return;
      }
      if (reply && reply.ok === true) {
        // The executor's "stopped" event may land before this reply; its status, with the
        // reason, is the later word and stays.
        if (state.running) becomeIdle('idle');
        return;
      }
      const code = reply && reply.code;
      setStatus('error', code ? `stop failed (${code})` : 'stop failed');
    }

    function onEvent(ev) {
      if (!ev || typeof ev !== 'object' || state.destroyed) return;
      if (ev.type === 'data') {
        callEditor('pushData', ev.instanceId, ev);
        return;
      }
      if (ev.type === 'value') {
        const channel = ev.channel === undefined || ev.channel === null ? '' : String(ev.channel);
        bridgeValues.set(channel, ev.value);
        if (typeof u.onBridgeValue === 'function') {
          try {
            u.onBridgeValue(channel, ev.value);
          } catch (err) {
            // a failing hook must not stop the stream
          }
        }
        return;
      }
      if (ev.type === 'cad') return;
      addRow(ev);
      switch (ev.type) {
        case 'started':
          becomeRunning(`running ${ev.graphId || ''}`);
          break;
        case 'stopped':
          bridgeValues.clear();
          becomeIdle(`idle (${ev.reason || 'stopped'})`);
          callEditor('resetAllStatus');
          setPhone('disconnected');
          break;
        case 'status':
          callEditor('highlightStatus', ev.instanceId, { state: ev.state, text: ev.text });
          break;
        case 'error':
          callEditor('highlightError', ev.instanceId, ev.message);
          break;
        case 'config':
          callEditor('flashConfigEvent', ev.instanceId, ev.changedKeys, ev.newValues);
          break;
        case 'phone-bridge':
          if (ev.state) setPhone(ev.state);
          break;
        default:
          break;
      }
    }

    const onRun = () => { run(); };
    const onStop = () => { stop(); };
    const onClear = () => {
      if (u.logListEl) while (u.logListEl.firstChild) u.logListEl.removeChild(u.logListEl.firstChild);
    };
    if (u.runBtn) u.runBtn.addEventListener('click', onRun);
    if (u.stopBtn) u.stopBtn.addEventListener('click', onStop);
    if (u.logClearEl) u.logClearEl.addEventListener('click', onClear);
    setStatus('idle', 'idle');
    setPhone('disconnected');

    const a0 = api();
    if (a0 && typeof a0.onVedavedEvent === 'function') {
      const off = a0.onVedavedEvent(onEvent);
      unsubscribe = typeof off === 'function' ? off : null;
    }
    if (a0 && typeof a0.vedavedStatus === 'function') {
      Promise.resolve().then(() => a0.vedavedStatus()).then((st) => {
        if (state.destroyed || !st) return;
        if (st.state === 'running' && !state.running) becomeRunning(`running ${st.graphId || ''}`);
        if (st.phoneState) setPhone(st.phoneState);
      }, () => {});
    }

    return {
      destroy() {
        state.destroyed = true;
        if (u.runBtn) u.runBtn.removeEventListener('click', onRun);
        if (u.stopBtn) u.stopBtn.removeEventListener('click', onStop);
        if (u.logClearEl) u.logClearEl.removeEventListener('click', onClear);
        setForwarding(false);
        if (unsubscribe) unsubscribe();
        unsubscribe = null;
      },
      getBridgeValue(channel) {
        if (channel === null || channel === undefined) return undefined;
        return bridgeValues.get(String(channel));
      },
      isRunning: () => state.running,
      run,
    };
  }

  if (C.vedavedRuntimeBridge) throw new Error('C.vedavedRuntimeBridge is already registered');
  C.vedavedRuntimeBridge = { attach, formatLogBody, formatTime, LOG_LIMIT, TUNABLE_DEBOUNCE_MS };
})(window.Vantrel);
