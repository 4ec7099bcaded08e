/*
 * Named nets: C.namedNets, a bus of samples ({timestamp, value, unit?, color?}) on net names
 * (case-sensitive) for the instruments of a session: publish, publishBatch, subscribe (a
 * subscriber hears the last sample at once, then every new one) and listPublishedNets.
 * Nothing is saved. Needs core.js.
 */
(function (C) {
  'use strict';

  // A sample from what a publisher hands over: a bare value or {value, unit, color, timestamp}.
  function makeSample(input, options, clock) {
    const o = options && typeof options === 'object' ? options : {};
    const src = input && typeof input === 'object' && Object.prototype.hasOwnProperty.call(input, 'value') ? input : { value: input };
    const ts = Number.isFinite(src.timestamp) ? src.timestamp : (Number.isFinite(o.timestamp) ? o.timestamp : clock());
    const sample = { timestamp: ts, value: src.value };
    const unit = src.unit !== undefined ? src.unit : o.unit;
    const color = src.color !== undefined ? src.color : o.color;
    if (typeof unit === 'string' && unit !== '') sample.unit = unit;
    if (typeof color === 'string' && color !== '') sample.color = color;
    return sample;
  }

  function createBus(clock) {
    const now = clock || (() => Date.now());
    const last = new Map();
    const subscribers = new Map();

    function deliver(name, sample) {
      (subscribers.get(name) || []).slice().forEach((fn) => {
        try { fn(sample, name); } catch (err) { console.error(`Vantrel: a subscriber of net ${name} failed`, err); }
      });
    }

    function publish(name, value, options) {
      if (typeof name !== 'string' || name === '') return null;
      const sample = makeSample(value, options, now);
      last.set(name, sample);
      deliver(name, sample);
      return sample;
    }

    // A list of {name, value, ...} or an object of name -> value: all stored before any
    // subscriber hears, so a subscriber reading other nets sees the whole batch.
    function publishBatch(batch, options) {
      const rows = Array.isArray(batch)
        ? batch.filter((r) => r && typeof r.name === 'string')
        : Object.keys(batch || {}).map((name) => ({ name, value: batch[name] }));
      const done = rows.filter((r) => r.name !== '').map((r) => {
        const sample = makeSample(r, options, now);
        last.set(r.name, sample);
        return [r.name, sample];
      });
      done.forEach(([name, sample]) => deliver(name, sample));
      return done.length;
    }

    function subscribe(name, fn) {
      if (typeof name !== 'string' || name === '' || typeof fn !== 'function') return () => {};
      if (!subscribers.has(name)) subscribers.set(name, []);
      subscribers.get(name).push(fn);
      if (last.has(name)) {
        try { fn(last.get(name), name); } catch (err) { console.error(`Vantrel: a subscriber of net ${name} failed`, err); }
      }
      return () => {
        const list = subscribers.get(name) || [];
        const at = list.indexOf(fn);
        if (at >= 0) list.splice(at, 1);
      };
    }

    // Every net that has a sample, by name, with its last sample.
    function listPublishedNets() {
      return Array.from(last.keys()).sort().map((name) => Object.assign({ name }, last.get(name)));
    }

    return { publish, publishBatch, subscribe, listPublishedNets, getLast: (name) => last.get(name) || null };
  }

  C.namedNets = createBus();

  C._nets = { makeSample, createBus };
})(window.Vantrel);
