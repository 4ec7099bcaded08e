/*
 * Tapes: timed channel values recorded from a running panel and played back. Registers
 * parsePanelTape, TapeRecorder (records what subscribers were handed, starting state first)
 * and ReplayProvider (a read-only provider over a tape, driven by tick or seek; it never
 * loops and refuses every commit). Needs the schemas and the mock provider's catalogues.
 */
(function (PR, I, z) {
  'use strict';

  var tapeSchema = z.object({
    panelTapeVersion: z.literal(1),
    fixture: z.string().optional(),
    catalog: z.array(I.schemas.channelRecord).optional(),
    events: z.array(I.schemas.tapeEvent),
  });

  PR.parsePanelTape = function (value) {
    return tapeSchema.parse(value);
  };

  function copy(v) {
    return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
  }

  // ---- recorder ----

  function TapeRecorder(options) {
    var opts = options || {};
    var started = Date.now();
    this.now = typeof opts.now === 'function' ? opts.now : function () { return Date.now() - started; };
    this.list = [];
  }

  TapeRecorder.prototype.push = function (name, value) {
    var t = Number(this.now()) || 0;
    var last = this.list[this.list.length - 1];
    if (last && last.t === t && last.name === name) {
      last.value = copy(value);
      return;
    }
    this.list.push({ t: t, name: String(name), value: copy(value) });
  };

  TapeRecorder.prototype.events = function () {
    return this.list.map(function (e) { return { t: e.t, name: e.name, value: copy(e.value) }; });
  };

  TapeRecorder.prototype.wrap = function (provider) {
    var self = this;
    var catalogue = [];
    try {
      catalogue = provider.catalog() || [];
    } catch (err) {
      catalogue = [];
    }
    catalogue.forEach(function (ch) {
      var value = provider.getValue(ch.name);
      if (value !== undefined) self.push(ch.name, value);
    });
    return {
      get kind() { return provider.kind; },
      get status() { return provider.status; },
      recorder: self,
      live: provider,
      catalog: function () { return provider.catalog(); },
      getValue: function (name) { return provider.getValue(name); },
      commit: function (name, value) { return provider.commit(name, value); },
      start: function () { return provider.start(); },
      stop: function () { return provider.stop(); },
      subscribe: function (name, maxHz, cb) {
        return provider.subscribe(name, maxHz, function (value) {
          self.push(name, value);
          cb(value);
        });
      },
    };
  };

  // ---- replay ----

  function ReplayProvider(options) {
    var opts = options || {};
    this.kind = 'replay';
    this.status = 'stopped';
    this.fixture = opts.fixture === undefined ? 'stereo-demo' : opts.fixture;
    this.now = typeof opts.now === 'function' ? opts.now : function () { return Date.now(); };
    this.channels = Array.isArray(opts.catalog) && opts.catalog.length
      ? copy(opts.catalog) : PR.mockCatalogFor(this.fixture);
    var list = Array.isArray(opts.tape) ? opts.tape : [];
    // A stable sort by time.
    this.events = list.map(function (e, i) { return { e: e, i: i }; })
      .sort(function (a, b) { return (a.e.t - b.e.t) || (a.i - b.i); })
      .map(function (x) { return { t: Number(x.e.t), name: String(x.e.name), value: x.e.value }; });
    this.defaults = new Map();
    this.values = new Map();
    this.subs = new Set();
    this.cursor = 0;
    this.lastSeek = -Infinity;
    this.origin = 0;
    this.hasOrigin = false;
    this.refusedCommits = 0;
    var self = this;
    this.channels.forEach(function (ch) { self.defaults.set(ch.name, I.typeDefault(ch)); });
    this.resetValues();
    while (this.cursor < this.events.length && this.events[this.cursor].t <= 0) {
      this.apply(this.events[this.cursor]);
      this.cursor += 1;
    }
  }

  ReplayProvider.prototype.resetValues = function () {
    var self = this;
    this.values = new Map();
    this.defaults.forEach(function (v, name) { self.values.set(name, v); });
  };

  ReplayProvider.prototype.apply = function (event) {
    this.values.set(event.name, event.value);
    this.subs.forEach(function (sub) {
      if (sub.name !== event.name) return;
      sub.value = event.value;
      sub.dirty = true;
    });
  };

  ReplayProvider.prototype.catalog = function () {
    return this.channels.map(function (ch) { return copy(ch); });
  };

  ReplayProvider.prototype.getValue = function (name) {
    return this.values.get(name);
  };

  ReplayProvider.prototype.subscribe = function (name, maxHz, cb) {
    var rate = Math.max(1, Number(maxHz) || 0);
    var sub = { name: name, interval: 1000 / rate, cb: cb, dirty: true, value: this.values.get(name), last: -Infinity };
    this.subs.add(sub);
    var subs = this.subs;
    return function () { subs.delete(sub); };
  };

  ReplayProvider.prototype.commit = function () {
    this.refusedCommits += 1;
  };

  ReplayProvider.prototype.start = function () {
    if (this.status === 'running') return;
    this.status = 'running';
    var t = Number(this.now());
    if (t > 0) {
      this.origin = t;
      this.hasOrigin = true;
    }
  };

  ReplayProvider.prototype.reset = function () {
    var self = this;
    this.resetValues();
    // From the start again: the defaults are delivered at once.
    this.subs.forEach(function (sub) {
      sub.value = self.defaults.get(sub.name);
      sub.dirty = true;
      sub.last = -Infinity;
    });
    this.cursor = 0;
    this.lastSeek = -Infinity;
  };

  ReplayProvider.prototype.stop = function () {
    this.status = 'disconnected';
    this.hasOrigin = false;
    this.reset();
  };

  ReplayProvider.prototype.tick = function (now) {
    var t = Number(now);
    if (!Number.isFinite(t)) t = Number(this.now());
    if (!this.hasOrigin) {
      this.origin = t;
      this.hasOrigin = true;
    }
    this.seek(t - this.origin);
  };

  ReplayProvider.prototype.advance = function (now) {
    this.tick(now);
  };

  ReplayProvider.prototype.seek = function (t) {
    if (t < this.lastSeek) this.reset();
    this.lastSeek = t;
    while (this.cursor < this.events.length && this.events[this.cursor].t <= t) {
      this.apply(this.events[this.cursor]);
      this.cursor += 1;
    }
    Array.from(this.subs).forEach(function (sub) {
      if (!sub.dirty || t - sub.last < sub.interval) return;
      sub.dirty = false;
      sub.last = t;
      try {
        sub.cb(sub.value);
      } catch (err) {
        // A subscriber that throws does not stop the others.
      }
    });
  };

  PR.TapeRecorder = TapeRecorder;
  PR.ReplayProvider = ReplayProvider;
})(PanelRuntime, internal, z);
