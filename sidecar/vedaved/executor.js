'use strict';
// The graph executor: runs one graph at a time. It checks the graph, sets the nodes up in
// node-list order, delivers payloads through one FIFO queue drained in setImmediate batches (so
// cycles never recurse and requests are answered between batches), and publishes status, logs,
// values and chart frames as `vedaved-event`s. Every run has a generation: whatever a node of an
// older run emits is dropped.

const crypto = require('node:crypto');
const { manifestOf } = require('./manifest');
const { readLlmConfig, createLlmService } = require('./llm');
const { controlDefault, CONTROL } = require('./catalog');
const { makeMessage } = require('./payloads');

const MAX_NODES = 1000;
const MAX_EDGES = 4000;
const MAX_QUEUE = 100000;
const BATCH = 2000;
const LOGS_PER_SECOND = 200;
const DISPOSE_BUDGET_MS = 1000;
// CAD requests are never dropped on the way to the page, so each node sends at most this many a
// second; a request of the same operation as the one still waiting replaces it.
const CAD_PER_SECOND = 30;
const CAD_PENDING_MAX = 256;
const STATES = new Set(['idle', 'ok', 'warn', 'error']);

function fail(code, message) {
  return { ok: false, code, message };
}

function plainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function errorText(err) {
  return err && typeof err.message === 'string' ? err.message : String(err);
}

function issueText(instanceId, error) {
  const issue = error.issues[0];
  const where = issue.path.length ? `${instanceId}.${issue.path.join('.')}` : instanceId;
  return `${where}: ${issue.message}`;
}

function portsOf(def, side) {
  const ports = { ...(def[side] || {}) };
  if (side === 'outputs') ports.error = { type: 'Message' };
  return ports;
}

class Executor {
  /**
   * emit: (event) => void, one `vedaved-event` payload (timestamp added here)
   * panels: PanelChannels
   * definitions: () => Map of type id to node definition
   */
  constructor({ emit, emitPanel, panels, definitions }) {
    this._emit = emit;
    this._emitPanel = emitPanel;
    this._panels = panels;
    this._definitions = definitions;
    this._gen = 0;
    this._run = null;
    this._busy = false;
    this._manifests = new Map();
  }

  get running() {
    return this._run !== null;
  }

  get runningSpec() {
    return this._run ? this._run.spec : null;
  }

  status() {
    const run = this._run;
    return {
      state: run ? 'running' : 'idle',
      startedAt: run ? run.startedAt : null,
      graphId: run ? run.graphId : null,
      nodeCount: run ? run.nodes.size : 0,
      phoneState: null,
    };
  }

  _manifest(def) {
    if (!this._manifests.has(def)) this._manifests.set(def, manifestOf(def));
    return this._manifests.get(def);
  }

  // Returns {nodes (ordered entries), edges} or a failure object.
  check(spec) {
    if (!plainObject(spec)) return fail('invalid-graph', 'graph spec must be an object');
    if (!Array.isArray(spec.nodes)) return fail('invalid-graph', 'nodes must be an array');
    const edgesIn = spec.edges === undefined ? [] : spec.edges;
    if (!Array.isArray(edgesIn)) return fail('invalid-graph', 'edges must be an array');
    if (spec.nodes.length > MAX_NODES) return fail('invalid-graph', `at most ${MAX_NODES} nodes`);
    if (edgesIn.length > MAX_EDGES) return fail('invalid-graph', `at most ${MAX_EDGES} edges`);
    const llm = readLlmConfig(spec._llm);
    if (llm.error) return fail('invalid-graph', llm.error);
    const defs = this._definitions();
    const nodes = new Map();
    for (const [i, entry] of spec.nodes.entries()) {
      if (!plainObject(entry) || typeof entry.id !== 'string' || entry.id === '') {
        return fail('invalid-graph', `nodes[${i}] needs a string id`);
      }
      if (nodes.has(entry.id)) return fail('invalid-graph', `duplicate node id: ${entry.id}`);
      const def = defs.get(entry.type);
      if (!def) return fail('unknown-node-type', `${entry.id}: unknown node type ${entry.type}`);
      if (entry.config !== undefined && entry.config !== null && !plainObject(entry.config)) {
        return fail('invalid-config', `${entry.id}: config must be an object`);
      }
      const parsed = def.configSchema.safeParse(entry.config || {});
      if (!parsed.success) return fail('invalid-config', issueText(entry.id, parsed.error));
      nodes.set(entry.id, { id: entry.id, def, config: parsed.data });
    }
    const edges = [];
    for (const [i, edge] of edgesIn.entries()) {
      const from = edge && edge.from;
      const to = edge && edge.to;
      if (!plainObject(from) || !plainObject(to)) return fail('invalid-edge', `edges[${i}] needs from and to`);
      const a = nodes.get(from.node);
      const b = nodes.get(to.node);
      if (!a) return fail('invalid-edge', `edges[${i}]: no node ${from.node}`);
      if (!b) return fail('invalid-edge', `edges[${i}]: no node ${to.node}`);
      const out = portsOf(a.def, 'outputs')[from.port];
      const inp = portsOf(b.def, 'inputs')[to.port];
      if (!out) return fail('invalid-edge', `edges[${i}]: ${a.id} has no output ${from.port}`);
      if (!inp) return fail('invalid-edge', `edges[${i}]: ${b.id} has no input ${to.port}`);
      if (out.type !== inp.type) {
        return fail('invalid-edge', `edges[${i}]: ${a.id}.${from.port} (${out.type}) does not fit ${b.id}.${to.port} (${inp.type})`);
      }
      edges.push({ from: a.id, fromPort: from.port, to: b.id, toPort: to.port });
    }
    return { nodes, edges, llm: llm.config };
  }

  async start(spec) {
    if (this._run || this._busy) return fail('already-running', 'a graph is already running');
    const checked = this.check(spec);
    if (checked.ok === false) return checked;
    this._busy = true;
    try {
      return await this._setUp(spec, checked);
    } finally {
      this._busy = false;
    }
  }

  async _setUp(spec, checked) {
    this._gen += 1;
    const run = {
      gen: this._gen,
      graphId: `vg-${crypto.randomBytes(4).toString('hex')}`,
      startedAt: Date.now(),
      spec,
      nodes: new Map(),
      queue: [],
      head: 0,
      draining: false,
      queueDropped: 0,
      held: [],
      llm: createLlmService(checked.llm),
      tick: null,
    };
    for (const [id, entry] of checked.nodes) {
      run.nodes.set(id, {
        id,
        def: entry.def,
        config: entry.config,
        handlers: new Map(),
        targets: new Map(),
        disposers: [],
        configHooks: [],
        logs: 0,
        logsHeld: 0,
      });
    }
    for (const edge of checked.edges) {
      const node = run.nodes.get(edge.from);
      if (!node.targets.has(edge.fromPort)) node.targets.set(edge.fromPort, []);
      node.targets.get(edge.fromPort).push({ node: run.nodes.get(edge.to), port: edge.toPort });
    }
    this._run = run;
    const ready = [];
    for (const node of run.nodes.values()) {
      try {
        await node.def.setup(this._hostFor(run, node));
        ready.push(node);
      } catch (err) {
        ready.push(node);
        this._gen += 1;
        this._run = null;
        run.llm.abortAll('setup failed');
        await this._dispose(ready);
        return fail('node-setup-failed', `${node.id}: ${errorText(err)}`);
      }
    }
    if (run.gen !== this._gen) {
      // A stop arrived while an asynchronous setup was pending.
      await this._dispose(ready);
      return fail('node-setup-failed', 'the graph was stopped while it was being set up');
    }
    const held = run.held;
    run.held = null;
    this._event(run, { type: 'started', graphId: run.graphId, nodeCount: run.nodes.size });
    for (const event of held) this._event(run, event);
    run.tick = setInterval(() => this._secondTick(run), 1000);
    run.tick.unref();
    this._emitPanel({ kind: 'status', status: 'running' });
    return { ok: true, graphId: run.graphId, nodeCount: run.nodes.size };
  }

  async stop(reason = 'user') {
    const run = this._run;
    if (!run) return { ok: true };
    this._gen += 1;
    this._run = null;
    clearInterval(run.tick);
    run.queue = [];
    run.head = 0;
    run.llm.abortAll('graph stopped');
    this._panels.clearPending();
    await this._dispose([...run.nodes.values()]);
    setImmediate(() => {
      this._emit({ type: 'stopped', graphId: run.graphId, reason, timestamp: Date.now() });
      this._emitPanel({ kind: 'status', status: 'stopped' });
    });
    return { ok: true };
  }

  // onDispose callbacks, 1 s at most in all.
  async _dispose(nodes) {
    const all = (async () => {
      for (const node of nodes) {
        for (const fn of node.disposers) {
          try {
            await fn();
          } catch {
            // a node that fails to clean up must not keep the others from it
          }
        }
      }
    })();
    let timer;
    const budget = new Promise((resolve) => { timer = setTimeout(resolve, DISPOSE_BUDGET_MS); });
    await Promise.race([all, budget]);
    clearTimeout(timer);
  }

  tunableSet(instanceId, fieldName, value) {
    const run = this._run;
    if (!run) return fail('not-running', 'no graph is running');
    const node = run.nodes.get(instanceId);
    if (!node) return fail('unknown-instance', `no node ${instanceId} in the running graph`);
    if (!(node.def.tunableFields || []).includes(fieldName)) {
      return fail('not-tunable', `${instanceId}.${fieldName} cannot change while the graph runs`);
    }
    const field = this._manifest(node.def).configFields.find((f) => f.name === fieldName);
    let next = value;
    if (field && field.type === 'number' && typeof next === 'number' && Number.isFinite(next)) {
      if (field.min !== undefined) next = Math.max(field.min, next);
      if (field.max !== undefined) next = Math.min(field.max, next);
    }
    const parsed = node.def.configSchema.safeParse({ ...node.config, [fieldName]: next });
    if (!parsed.success) return fail('invalid-value', issueText(instanceId, parsed.error));
    node.config[fieldName] = parsed.data[fieldName];
    const changedKeys = [fieldName];
    for (const hook of node.configHooks) {
      try {
        hook(node.config, changedKeys);
      } catch (err) {
        this._nodeError(run, node, err, { phase: 'config' });
      }
    }
    this._event(run, {
      type: 'config', nodeId: node.def.id, instanceId, changedKeys, newValues: { [fieldName]: node.config[fieldName] },
    });
    if (node.def.id === CONTROL && fieldName === 'value') {
      const name = String(node.config.name).trim();
      const typed = controlDefault(node.config.portType, node.config.value);
      this._panels.config(name, typed === undefined ? null : typed);
    }
    return { ok: true };
  }

  // A panel's change of a control channel: the Control node's `value`, as text.
  inject(channel, value) {
    const run = this._run;
    if (!run) return fail('not-running', 'no graph is running');
    const node = [...run.nodes.values()].find((n) => n.def.id === CONTROL
      && String(n.config.name).trim() === channel);
    if (!node) return fail('unknown-channel', `no control channel ${channel}`);
    const text = value === null || value === undefined ? '' : String(value);
    return this.tunableSet(node.id, 'value', text);
  }

  _event(run, event) {
    if (run.gen !== this._gen) return;
    if (run.held) {
      run.held.push(event);
      return;
    }
    this._emit({ ...event, timestamp: event.timestamp || Date.now() });
  }

  _nodeError(run, node, err, context = {}) {
    if (run.gen !== this._gen) return;
    const message = errorText(err);
    this._event(run, { type: 'error', nodeId: node.def.id, instanceId: node.id, message });
    this._event(run, { type: 'status', nodeId: node.def.id, instanceId: node.id, state: 'error', text: message });
    this._enqueue(run, node, 'error', makeMessage(JSON.stringify({ message, context }), node.id));
  }

  _log(run, node, level, text) {
    node.logs += 1;
    if (node.logs > LOGS_PER_SECOND) {
      node.logsHeld += 1;
      return;
    }
    this._event(run, { type: 'log', level, nodeId: node.def.id, instanceId: node.id, message: String(text) });
  }

  _secondTick(run) {
    if (run.gen !== this._gen) return;
    for (const node of run.nodes.values()) {
      if (node.logsHeld > 0) {
        this._event(run, {
          type: 'log', level: 'warn', nodeId: node.def.id, instanceId: node.id,
          message: `${node.logsHeld} log lines over ${LOGS_PER_SECOND} per second were not shown`,
        });
      }
      node.logs = 0;
      node.logsHeld = 0;
    }
    if (run.queueDropped > 0) {
      this._event(run, {
        type: 'log', level: 'warn', nodeId: '_runtime',
        message: `${run.queueDropped} messages dropped: the delivery queue is full`,
      });
      run.queueDropped = 0;
    }
  }

  _enqueue(run, node, port, payload) {
    const targets = node.targets.get(port);
    if (!targets) return;
    for (const target of targets) {
      if (run.queue.length - run.head >= MAX_QUEUE) {
        run.queueDropped += 1;
        continue;
      }
      run.queue.push({ node: target.node, port: target.port, payload });
    }
    if (!run.draining) {
      run.draining = true;
      setImmediate(() => this._drain(run));
    }
  }

  _drain(run) {
    run.draining = false;
    if (run.gen !== this._gen) return;
    const end = Math.min(run.queue.length, run.head + BATCH);
    while (run.head < end && run.gen === this._gen) {
      const item = run.queue[run.head];
      run.queue[run.head] = undefined;
      run.head += 1;
      this._deliver(run, item);
    }
    if (run.head > 4096 && run.head * 2 > run.queue.length) {
      run.queue = run.queue.slice(run.head);
      run.head = 0;
    }
    if (run.gen === this._gen && run.head < run.queue.length && !run.draining) {
      run.draining = true;
      setImmediate(() => this._drain(run));
    }
  }

  _deliver(run, { node, port, payload }) {
    const handlers = node.handlers.get(port);
    if (!handlers) return;
    for (const handler of handlers) {
      try {
        const result = handler(payload);
        if (result && typeof result.then === 'function') {
          result.then(null, (err) => this._nodeError(run, node, err, { port }));
        }
      } catch (err) {
        this._nodeError(run, node, err, { port });
      }
    }
  }

  _hostFor(run, node) {
    const live = () => run.gen === this._gen;
    const inputs = portsOf(node.def, 'inputs');
    const outputs = portsOf(node.def, 'outputs');
    const base = { nodeId: node.def.id, instanceId: node.id };
    const host = {
      config: node.config,
      on: (port, handler) => {
        if (!inputs[port]) {
          this._nodeError(run, node, new Error(`undeclared input port: ${port}`), { port });
          return;
        }
        if (!node.handlers.has(port)) node.handlers.set(port, []);
        node.handlers.get(port).push(handler);
      },
      emit: (port, payload) => {
        if (!live()) return;
        if (!outputs[port]) {
          this._nodeError(run, node, new Error(`undeclared output port: ${port}`), { port });
          return;
        }
        this._enqueue(run, node, port, payload);
      },
      emitValue: (channel, value) => {
        if (!live()) return;
        this._event(run, { type: 'value', ...base, channel, value });
        this._panels.publish(String(channel), value);
      },
      viz: (frame) => {
        if (!live()) return;
        this._event(run, { ...frame, type: 'data', ...base });
      },
      setStatus: (status) => {
        if (!live()) return;
        const state = status && STATES.has(status.state) ? status.state : 'ok';
        const text = status && status.text !== undefined ? String(status.text) : '';
        this._event(run, { type: 'status', ...base, state, text });
      },
      log: {
        info: (text) => { if (live()) this._log(run, node, 'info', text); },
        debug: (text) => { if (live()) this._log(run, node, 'debug', text); },
      },
      error: (err, context) => this._nodeError(run, node, err, context),
      onDispose: (fn) => { if (typeof fn === 'function') node.disposers.push(fn); },
      onConfigChange: (fn) => { if (typeof fn === 'function') node.configHooks.push(fn); },
    };
    if ((node.def.capabilities || []).includes('llm')) {
      host.llm = { chat: (request) => run.llm.chat(request) };
    }
    if ((node.def.capabilities || []).includes('cad')) {
      host.cad = this._cadSender(run, node, base, live);
    }
    return host;
  }

  // host.cad(op, payload): a `cad` event for the page's CAD box, paced per node.
  _cadSender(run, node, base, live) {
    const gap = 1000 / CAD_PER_SECOND;
    const pending = [];
    let last = -Infinity;
    let timer = null;
    const send = ({ op, payload }) => {
      last = Date.now();
      this._event(run, { type: 'cad', op, ...base, payload });
    };
    const flush = () => {
      timer = null;
      if (!live() || pending.length === 0) return;
      send(pending.shift());
      if (pending.length) schedule();
    };
    const schedule = () => {
      if (timer) return;
      timer = setTimeout(flush, Math.max(0, last + gap - Date.now()));
      timer.unref();
    };
    node.disposers.push(() => {
      clearTimeout(timer);
      timer = null;
      pending.length = 0;
    });
    return (op, payload) => {
      if (!live() || typeof op !== 'string' || op === '') return;
      const request = { op, payload: payload === undefined ? null : payload };
      if (pending.length === 0 && Date.now() - last >= gap) {
        send(request);
        return;
      }
      const tail = pending[pending.length - 1];
      if (tail && tail.op === op) pending[pending.length - 1] = request;
      else {
        if (pending.length >= CAD_PENDING_MAX) pending.shift();
        pending.push(request);
      }
      schedule();
    };
  }
}

module.exports = {
  Executor, MAX_NODES, MAX_EDGES, MAX_QUEUE, LOGS_PER_SECOND, DISPOSE_BUDGET_MS, CAD_PER_SECOND,
};
