/*
 * The mock channel provider and its fixture catalogue ("stereo-demo": a power switch, a source
 * selector, ten equaliser bands and three meters). Synthesises meter values from the power and
 * the equaliser and delivers them to subscribers at their own bounded rate, always the latest
 * value. Registers mockCatalogFor and MockProvider.
 */
(function (PR, I) {
  'use strict';

  var BANDS = ['31', '62', '125', '250', '500', '1k', '2k', '4k', '8k', '16k'];

  function stereoDemo() {
    var list = [
      { name: 'power', direction: 'control', portType: 'Trigger', default: false },
      {
        name: 'source', direction: 'control', portType: 'Message',
        options: ['PHONO', 'TUNER', 'AUX', 'TAPE', 'MIC'], default: 'MIC',
      },
    ];
    BANDS.forEach(function (band) {
      list.push({
        name: 'eq.' + band, direction: 'control', portType: 'Sample', unit: 'dB',
        range: { min: -12, max: 12, step: 0.5 }, default: 0,
      });
    });
    list.push({ name: 'meter.L', direction: 'publish', portType: 'Sample', unit: 'dB', range: { min: -20, max: 3 } });
    list.push({ name: 'meter.R', direction: 'publish', portType: 'Sample', unit: 'dB', range: { min: -20, max: 3 } });
    list.push({ name: 'readout', direction: 'publish', portType: 'Sample', unit: 'dB', range: { min: -60, max: 6 } });
    return list;
  }

  var FIXTURES = { 'stereo-demo': stereoDemo };

  PR.mockCatalogFor = function (fixture) {
    var id = fixture === undefined || fixture === null ? 'stereo-demo' : String(fixture);
    if (!Object.prototype.hasOwnProperty.call(FIXTURES, id)) {
      throw new Error('Unknown mock fixture "' + id + '". Known: ' + Object.keys(FIXTURES).join(', '));
    }
    return FIXTURES[id]();
  };

  function typeDefault(ch) {
    if (ch.default !== undefined) return ch.default;
    if (ch.portType === 'Trigger') return false;
    if (ch.portType === 'Message') return ch.options && ch.options.length ? ch.options[0] : '';
    if (ch.range) return (ch.range.min + ch.range.max) / 2;
    return 0;
  }

  function MockProvider(options) {
    var opts = options || {};
    this.kind = 'mock';
    this.status = 'stopped';
    this.fixture = opts.fixture === undefined ? 'stereo-demo' : opts.fixture;
    this.internalHz = opts.internalHz === undefined ? 1000 : Number(opts.internalHz);
    this.now = typeof opts.now === 'function' ? opts.now : function () { return Date.now(); };
    this.channels = PR.mockCatalogFor(this.fixture);
    this.byName = new Map();
    this.values = new Map();
    this.subs = new Set();
    this.timer = null;
    this.startedAt = 0;
    var self = this;
    this.channels.forEach(function (ch) {
      self.byName.set(ch.name, ch);
      self.values.set(ch.name, typeDefault(ch));
    });
  }

  MockProvider.prototype.catalog = function () {
    return this.channels.map(function (ch) { return JSON.parse(JSON.stringify(ch)); });
  };

  MockProvider.prototype.getValue = function (name) {
    return this.values.get(name);
  };

  MockProvider.prototype.subscribe = function (name, maxHz, cb) {
    var rate = Math.max(1, Number(maxHz) || 0);
    var sub = { name: name, interval: 1000 / rate, cb: cb, dirty: true, value: this.values.get(name), last: -Infinity };
    this.subs.add(sub);
    var subs = this.subs;
    return function () { subs.delete(sub); };
  };

  MockProvider.prototype.set = function (name, value) {
    this.values.set(name, value);
    this.subs.forEach(function (sub) {
      if (sub.name !== name) return;
      sub.value = value;
      sub.dirty = true;
    });
  };

  MockProvider.prototype.commit = function (name, value) {
    var ch = this.byName.get(name);
    if (!ch || ch.direction !== 'control') return;
    if (ch.portType === 'Trigger') {
      this.set(name, !this.values.get(name));
      return;
    }
    if (ch.portType === 'Message') {
      var text = String(value);
      if (ch.options && ch.options.length && ch.options.indexOf(text) < 0) return;
      this.set(name, text);
      return;
    }
    var n = typeof value === 'number' ? value : Number(value);
    if (!Number.isFinite(n)) return;
    if (ch.range) n = Math.min(ch.range.max, Math.max(ch.range.min, n));
    this.set(name, n);
  };

  MockProvider.prototype.start = function () {
    if (this.status === 'running') return;
    this.status = 'running';
    this.startedAt = this.now();
    if (this.internalHz > 0) {
      var self = this;
      this.timer = setInterval(function () { self.tick(); }, Math.max(1, Math.round(1000 / this.internalHz)));
    }
  };

  MockProvider.prototype.stop = function () {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    this.status = 'stopped';
  };

  MockProvider.prototype.synthesize = function () {
    var on = !!this.values.get('power');
    var t = (this.now() - this.startedAt) / 1000;
    var boost = 0;
    this.values.forEach(function (value, name) {
      if (name.indexOf('eq.') === 0 && typeof value === 'number') boost += value / 120;
    });
    var w = 2 * Math.PI * 0.7 * t;
    var left = on ? -8 + 6 * Math.sin(w) + 10 * boost : -20;
    var right = on ? -8 + 6 * Math.sin(w + 0.4) + 10 * boost : -20;
    this.set('meter.L', left);
    this.set('meter.R', right);
    this.set('readout', on ? (left + right) / 2 : -60);
  };

  MockProvider.prototype.flush = function () {
    var now = this.now();
    Array.from(this.subs).forEach(function (sub) {
      if (!sub.dirty || now - sub.last < sub.interval) return;
      sub.dirty = false;
      sub.last = now;
      try {
        sub.cb(sub.value);
      } catch (err) {
        // A subscriber that throws does not stop the others.
      }
    });
  };

  MockProvider.prototype.tick = function () {
    if (this.byName.has('meter.L') && this.byName.has('meter.R') && this.byName.has('readout')) this.synthesize();
    this.flush();
  };

  PR.MockProvider = MockProvider;
  I.STEREO_BANDS = BANDS;
  I.typeDefault = typeDefault;
})(PanelRuntime, internal);
