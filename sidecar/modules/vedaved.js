'use strict';
// Vedaved graphs and panel channels: runs one graph at a time (sidecar/vedaved/executor.js),
// lists and loads plug-ins at the first Vedaved request, and serves panel subscriptions. Graph
// events go out as `vedaved-event` lines, panel values as `panel-event` lines.

const { Executor } = require('../vedaved/executor');
const { PanelChannels } = require('../vedaved/panels');
const { catalogFromGraphSpec } = require('../vedaved/catalog');
const { manifestOf } = require('../vedaved/manifest');
const { scanPlugins } = require('../vedaved/plugins');
const { stdlibDefinitions } = require('../vedaved/stdlib');

function badPayload(field, message) {
  return { ok: false, code: 'bad-payload', message: `${field}: ${message}` };
}

function plainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function createVedaved(ctx) {
  const stdlib = stdlibDefinitions();
  let plugins = null;
  let definitions = null;

  const load = () => {
    if (plugins) return;
    const known = new Set(stdlib.map((d) => d.id));
    const scan = scanPlugins(ctx.appDataDir, known);
    plugins = { ...scan, lastUpdatedAt: Date.now() };
    definitions = new Map([...stdlib, ...scan.definitions].map((d) => [d.id, d]));
  };

  const emitPanel = (event) => ctx.events.emit({ type: 'panel-event', event });
  const panels = new PanelChannels(emitPanel);
  const executor = new Executor({
    emit: (event) => ctx.events.emit({ type: 'vedaved-event', event }),
    emitPanel,
    panels,
    definitions: () => {
      load();
      return definitions;
    },
  });
  const pluginManifests = () => plugins.definitions.map(manifestOf);
  return {
    executor,
    panels,
    load,
    plugins: () => {
      load();
      return plugins;
    },
    rescan: () => {
      plugins = null;
      load();
    },
    pluginManifests,
  };
}

module.exports = {
  name: 'vedaved',
  createVedaved,
  register(ops, ctx) {
    const v = createVedaved(ctx);
    ctx.onShutdown(() => v.executor.stop('shutdown'));

    ops.register('vedaved-start', async (payload) => v.executor.start(payload));
    ops.register('vedaved-stop', async () => v.executor.stop('user'));
    ops.register('vedaved-status', async () => v.executor.status());
    ops.register('vedaved-tunable-set', async (payload) => {
      const p = plainObject(payload) ? payload : {};
      if (typeof p.instanceId !== 'string' || p.instanceId === '') return badPayload('instanceId', 'must be a non-empty string');
      if (typeof p.fieldName !== 'string' || p.fieldName === '') return badPayload('fieldName', 'must be a non-empty string');
      return v.executor.tunableSet(p.instanceId, p.fieldName, p.value);
    });
    ops.register('vedaved-plugin-list', async () => {
      const { plugins, faults, lastUpdatedAt } = v.plugins();
      return { plugins, faults, lastUpdatedAt };
    });
    ops.register('vedaved-plugin-manifests', async () => {
      const { lastUpdatedAt } = v.plugins();
      return { manifests: v.pluginManifests(), lastUpdatedAt };
    });
    ops.register('vedaved-plugin-rescan', async () => {
      if (v.executor.running) return { ok: false, code: 'graph-running', message: 'stop the running graph before a rescan' };
      v.rescan();
      return { ok: true, manifests: v.pluginManifests(), lastUpdatedAt: v.plugins().lastUpdatedAt };
    });

    ops.register('panel-catalog', async (payload) => {
      let spec = v.executor.runningSpec;
      if (payload !== undefined && payload !== null) {
        if (!plainObject(payload)) return badPayload('payload', 'must be an object');
        if (payload.graphSpec !== undefined) {
          if (!plainObject(payload.graphSpec)) return badPayload('graphSpec', 'must be an object');
          spec = payload.graphSpec;
        }
      }
      const status = v.executor.running ? 'running' : 'stopped';
      setImmediate(() => ctx.events.emit({ type: 'panel-event', event: { kind: 'status', status } }));
      return { ok: true, ...catalogFromGraphSpec(spec) };
    });
    ops.register('panel-subscribe', async (payload) => {
      const p = plainObject(payload) ? payload : {};
      if (typeof p.channel !== 'string' || p.channel === '') return badPayload('channel', 'must be a non-empty string');
      if (p.maxHz !== undefined && p.maxHz !== null && !Number.isFinite(p.maxHz)) {
        return badPayload('maxHz', 'must be a number or null');
      }
      const result = v.panels.subscribe(p.channel, p.maxHz);
      if (result.error) return { ok: false, code: 'too-many-subscriptions', message: result.error };
      return { ok: true, subId: result.subId };
    });
    ops.register('panel-unsubscribe', async (payload) => {
      const p = plainObject(payload) ? payload : {};
      if (typeof p.subId !== 'string' || p.subId === '') return badPayload('subId', 'must be a non-empty string');
      if (!v.panels.unsubscribe(p.subId)) return { ok: false, code: 'unknown-subscription', message: `no subscription ${p.subId}` };
      return { ok: true };
    });
    ops.register('panel-inject', async (payload) => {
      const p = plainObject(payload) ? payload : {};
      if (typeof p.channel !== 'string' || p.channel === '') return badPayload('channel', 'must be a non-empty string');
      return v.executor.inject(p.channel, p.value);
    });
  },
};
