/*
 * The channel provider of kind "vedaved": binds a panel to a Vedaved graph item on the same
 * page. Registers C.VedavedProvider (callable with or without `new`) and C.vedavedPanelBus
 * (the shared bus, exposed for tests). Needs, at the moment of use: C.api or the window's
 * electronAPI (onPanelEvent, panelSubscribe, panelUnsubscribe, panelInject, panelCatalog)
 * and C.findItemById.
 *
 * Every provider in this web view shares one bus: one panel-event listener while any provider
 * is started, one sidecar subscription per channel name (a slot) at the highest rate asked,
 * and value events coalesced to the latest per channel per animation frame. Replies to
 * subscribe are matched by a per-slot generation counter, so a slow reply never brings back a
 * dropped subscription. Starting or stopping a provider never runs or stops the graph.
 */
(function (C, global) {
  'use strict';

  const TAG = '[VedavedProvider]';
  const LIVE_STATUS = ['running', 'disconnected', 'stopped'];

  // A float window's reduced core may not set C.api; its bridge is the same object.
  const api = () => C.api || global.electronAPI || {};
  const call = (name, ...args) => {
    const fn = api()[name];
    if (typeof fn !== 'function') return Promise.reject(new Error(`${name} unavailable`));
    try {
      return Promise.resolve(fn.apply(api(), args));
    } catch (err) {
      return Promise.reject(err);
    }
  };
  const quiet = (promise) => promise.then(() => {}, () => {});

  // ---------------------------------------------------------------------------------------
  // Pure rules

  function isPowerOn(value) {
    if (value === true || value === 1) return true;
    if (typeof value === 'string') return ['true', '1', 'on', 'yes'].indexOf(value.trim().toLowerCase()) >= 0;
    return false;
  }

  function hasPowerControl(channels) {
    return channels.some((ch) => ch && ch.name === 'power' && ch.direction === 'control');
  }

  function isGated(ch) {
    return Boolean(ch) && ch.direction === 'publish' && ch.portType === 'Sample';
  }

  function idleValue(ch) {
    const min = ch && ch.range ? ch.range.min : undefined;
    return typeof min === 'number' && Number.isFinite(min) ? min : 0;
  }

  // ---------------------------------------------------------------------------------------
  // The shared bus

  const bus = {
    providers: [],
    off: null,
    slots: new Map(),
    pending: new Map(),
    flushHandle: null,
    flushByFrame: false,
  };

  function scheduleFlush() {
    if (bus.flushHandle !== null) return;
    if (typeof global.requestAnimationFrame === 'function') {
      bus.flushByFrame = true;
      bus.flushHandle = global.requestAnimationFrame(flush);
    } else {
      bus.flushByFrame = false;
      bus.flushHandle = setTimeout(flush, 0);
    }
  }

  function cancelFlush() {
    if (bus.flushHandle === null) return;
    if (bus.flushByFrame && typeof global.cancelAnimationFrame === 'function') global.cancelAnimationFrame(bus.flushHandle);
    else if (!bus.flushByFrame) clearTimeout(bus.flushHandle);
    bus.flushHandle = null;
  }

  function flush() {
    bus.flushHandle = null;
    const events = Array.from(bus.pending.values());
    bus.pending.clear();
    events.forEach((event) => bus.providers.slice().forEach((p) => p._receive(event)));
  }

  function onEvent(event) {
    if (!event || typeof event !== 'object' || !event.kind) return;
    if (event.kind === 'status') {
      bus.providers.slice().forEach((p) => p._receive(event));
      return;
    }
    if (event.kind !== 'value' && event.kind !== 'config') return;
    const name = event.channel === undefined || event.channel === null ? '' : String(event.channel);
    if (!name) return;
    // Latest wins, but the channel keeps its first place in the order.
    bus.pending.set(name, Object.assign({}, event, { channel: name }));
    scheduleFlush();
  }

  function join(provider) {
    if (bus.providers.indexOf(provider) >= 0) return;
    bus.providers.push(provider);
    if (bus.providers.length === 1) {
      try {
        const off = api().onPanelEvent ? api().onPanelEvent(onEvent) : null;
        bus.off = typeof off === 'function' ? off : null;
      } catch (err) {
        console.warn(TAG, 'could not listen for panel events', err);
        bus.off = null;
      }
    }
  }

  function leave(provider) {
    const at = bus.providers.indexOf(provider);
    if (at < 0) return;
    bus.providers.splice(at, 1);
    if (bus.providers.length) return;
    cancelFlush();
    bus.pending.clear();
    if (bus.off) {
      try {
        bus.off();
      } catch (err) {
        // The listener goes with the page anyway.
      }
    }
    bus.off = null;
  }

  function slotRate(slot) {
    return slot.records.reduce((most, r) => Math.max(most, r.maxHz), 1);
  }

  function stamp(slot, subId) {
    slot.subId = subId;
    slot.records.forEach((r) => { r.subId = subId; });
  }

  function sendSubscribe(slot) {
    slot.generation += 1;
    const generation = slot.generation;
    slot.inFlight = true;
    slot.maxHz = slotRate(slot);
    call('panelSubscribe', slot.name, slot.maxHz).then((reply) => {
      const current = generation === slot.generation && bus.slots.get(slot.name) === slot && slot.records.length > 0;
      if (reply && reply.ok && reply.subId) {
        if (current) {
          slot.inFlight = false;
          stamp(slot, reply.subId);
        } else {
          quiet(call('panelUnsubscribe', reply.subId));
        }
        return;
      }
      if (generation === slot.generation) slot.inFlight = false;
    }, () => {
      if (generation === slot.generation) slot.inFlight = false;
    });
  }

  // Drops the sidecar subscription of a slot (the slot itself may stay).
  function dropSubscription(slot) {
    slot.generation += 1;
    slot.inFlight = false;
    if (slot.subId) quiet(call('panelUnsubscribe', slot.subId));
    stamp(slot, null);
  }

  function addRecord(record) {
    let slot = bus.slots.get(record.name);
    if (!slot) {
      slot = { name: record.name, maxHz: record.maxHz, subId: null, generation: 0, inFlight: false, records: [record] };
      record.slot = slot;
      bus.slots.set(record.name, slot);
      sendSubscribe(slot);
      return;
    }
    const before = slot.maxHz;
    slot.records.push(record);
    record.slot = slot;
    record.subId = slot.subId;
    if (record.maxHz > before) {
      dropSubscription(slot);
      sendSubscribe(slot);
    }
  }

  function removeRecord(record) {
    const slot = record.slot;
    record.cancelled = true;
    record.slot = null;
    if (!slot) return;
    const at = slot.records.indexOf(record);
    if (at >= 0) slot.records.splice(at, 1);
    if (!slot.records.length) {
      dropSubscription(slot);
      if (bus.slots.get(slot.name) === slot) bus.slots.delete(slot.name);
      return;
    }
    if (slotRate(slot) !== slot.maxHz) {
      dropSubscription(slot);
      sendSubscribe(slot);
    }
  }

  function retrySlots() {
    bus.slots.forEach((slot) => {
      if (!slot.subId && !slot.inFlight && slot.records.length) sendSubscribe(slot);
    });
  }

  // ---------------------------------------------------------------------------------------
  // The provider

  function VedavedProvider(options) {
    if (!(this instanceof VedavedProvider)) return new VedavedProvider(options);
    const o = options && typeof options === 'object' ? options : {};
    this.kind = 'vedaved';
    this.status = 'stopped';
    this.graphItemId = o.graphItemId === undefined || o.graphItemId === null ? '' : String(o.graphItemId);
    this.delivered = 0;
    this.values = new Map();
    this.records = [];
    this.wantLive = false;
    this.onStatusChange = typeof o.onStatusChange === 'function' ? o.onStatusChange : null;
  }

  VedavedProvider.prototype.catalog = function catalog() {
    const item = this.graphItemId && typeof C.findItemById === 'function' ? C.findItemById(this.graphItemId) : null;
    if (!item || typeof item.getPanelCatalog !== 'function') return [];
    try {
      const cat = item.getPanelCatalog();
      const list = cat && Array.isArray(cat.channels) ? cat.channels : [];
      return JSON.parse(JSON.stringify(list));
    } catch (err) {
      return [];
    }
  };

  // The gating rules against the current catalogue: null when not gated.
  VedavedProvider.prototype._gate = function gate() {
    const channels = this.catalog();
    if (!hasPowerControl(channels)) return null;
    const byName = new Map(channels.map((ch) => [ch.name, ch]));
    const power = byName.get('power');
    const value = this.values.has('power') ? this.values.get('power') : power.default;
    return { byName, on: isPowerOn(value) };
  };

  VedavedProvider.prototype.getValue = function getValue(name) {
    const gate = this._gate();
    if (gate && !gate.on && isGated(gate.byName.get(name))) return idleValue(gate.byName.get(name));
    if (this.values.has(name)) return this.values.get(name);
    const ch = this.catalog().find((c) => c.name === name);
    return ch ? ch.default : undefined;
  };

  VedavedProvider.prototype.subscribe = function subscribe(name, maxHz, callback) {
    const record = {
      name: String(name), maxHz: Math.max(1, Number(maxHz) || 0), cb: callback, subId: null,
      cancelled: false, slot: null,
    };
    this.records.push(record);
    addRecord(record);
    const self = this;
    return function unsubscribe() {
      if (record.cancelled) return;
      const at = self.records.indexOf(record);
      if (at >= 0) self.records.splice(at, 1);
      removeRecord(record);
    };
  };

  // A button's press reaches a Trigger control as a pulse, which the graph's control reads as
  // text; it is sent as the switched state, true or false.
  VedavedProvider.prototype.commit = function commit(name, value) {
    if (!this.wantLive || this.status !== 'running') return;
    const ch = this.catalog().find((c) => c.name === name);
    if (!ch || ch.direction !== 'control') return;
    let sent = value;
    if (ch.portType === 'Trigger' && typeof value !== 'boolean') {
      sent = !isPowerOn(this.values.has(name) ? this.values.get(name) : ch.default);
    }
    quiet(call('panelInject', name, sent));
  };

  VedavedProvider.prototype.start = function start() {
    if (this.wantLive) return;
    this.wantLive = true;
    join(this);
    // Without a graph: the sidecar answers with its status.
    quiet(call('panelCatalog'));
  };

  VedavedProvider.prototype.stop = function stop() {
    this.wantLive = false;
    this.records.splice(0).forEach(removeRecord);
    leave(this);
    this._setStatus('stopped');
  };

  VedavedProvider.prototype._setStatus = function setStatus(status) {
    if (this.status === status) return;
    this.status = status;
    if (this.onStatusChange) {
      try {
        this.onStatusChange(status);
      } catch (err) {
        console.warn(TAG, 'status callback failed', err);
      }
    }
  };

  VedavedProvider.prototype._deliver = function deliver(name, value, subId) {
    this.records.slice().forEach((r) => {
      if (r.cancelled || r.name !== name) return;
      if (subId && r.subId && subId !== r.subId) return;
      this.delivered += 1;
      try {
        r.cb(value);
      } catch (err) {
        console.warn(TAG, 'subscriber failed', err);
      }
    });
  };

  VedavedProvider.prototype._receive = function receive(event) {
    try {
      if (event.kind === 'status') {
        if (LIVE_STATUS.indexOf(event.status) < 0) return;
        if (event.status === 'running') retrySlots();
        if (this.wantLive) this._setStatus(event.status);
        return;
      }
      const name = event.channel;
      const wasGate = name === 'power' ? this._gate() : null;
      this.values.set(name, event.value);
      const gate = this._gate();
      if (gate && name === 'power') {
        if (wasGate && wasGate.on && !gate.on) {
          gate.byName.forEach((ch) => {
            if (isGated(ch)) this._deliver(ch.name, idleValue(ch), null);
          });
        }
        this._deliver(name, event.value, event.subId);
        return;
      }
      if (gate && !gate.on && isGated(gate.byName.get(name))) {
        this._deliver(name, idleValue(gate.byName.get(name)), event.subId);
        return;
      }
      this._deliver(name, event.value, event.subId);
    } catch (err) {
      console.warn(TAG, 'event failed', err);
    }
  };

  C.VedavedProvider = VedavedProvider;
  C.vedavedPanelBus = {
    state: bus,
    isPowerOn,
    listening: () => bus.off !== null || bus.providers.length > 0,
  };
})(window.Vantrel, window);
