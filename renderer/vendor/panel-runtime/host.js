/*
 * PanelHost: one mounted panel face. Validates the live document against the provider's
 * catalogue, mounts each widget (ascending z) in its own absolutely positioned element,
 * applies the mode (edit, run: live, unbound, disconnected), runs one animation-frame loop for
 * the animated widgets and any running provider that ticks, and reconciles the values a widget
 * predicts while the user drags it with the values the provider confirms. Never starts or
 * stops the provider. Registers PanelHost and PREDICTION_WINDOW_MS; needs the schema, validate
 * and theme parts of the runtime.
 */
(function (PR, I) {
  'use strict';

  var PREDICTION_WINDOW_MS = 80;
  var RING = 64;
  var INPUT_TYPES = ['pointerdown', 'pointermove', 'pointerup', 'pointercancel', 'click', 'keydown', 'keyup', 'wheel'];
  var WARN_IN_EDIT = { pointerdown: true, click: true, keydown: true };

  function consoleLog() {
    var out = function (level) {
      return function () {
        var args = Array.prototype.slice.call(arguments);
        (console[level] || console.log).apply(console, ['[panel]'].concat(args));
      };
    };
    return { debug: out('debug'), info: out('info'), warn: out('warn'), error: out('error') };
  }

  function roundScale(n) {
    var v = Math.round(Number(n));
    return Number.isFinite(v) && v >= 1 ? v : 1;
  }

  function wallNow() {
    return Date.now();
  }

  // Trigger widgets commit pulses: objects carrying a timestamp.
  function isPulse(value) {
    return value !== null && typeof value === 'object' && Object.prototype.hasOwnProperty.call(value, 'timestamp');
  }

  function push(ring, entry) {
    ring.push(entry);
    while (ring.length > RING) ring.shift();
  }

  function raf(fn) {
    if (typeof requestAnimationFrame === 'function') return requestAnimationFrame(fn);
    return setTimeout(function () { fn(wallNow()); }, 16);
  }

  function cancelRaf(handle) {
    if (typeof cancelAnimationFrame === 'function') cancelAnimationFrame(handle);
    else clearTimeout(handle);
  }

  function PanelHost(options) {
    var opts = options || {};
    if (!opts.el) throw new Error('PanelHost needs an element');
    this.el = opts.el;
    this.doc = opts.doc;
    this.widgets = opts.widgets || new Map();
    this.skins = opts.skins || new Map();
    this.provider = opts.provider || null;
    this.log = opts.log || consoleLog();
    this.mode = opts.mode === 'edit' ? 'edit' : 'run';
    this.scale = roundScale(opts.scale === undefined ? 1 : opts.scale);
    this.debug = !!opts.debug;
    this.clock = typeof opts.now === 'function' ? opts.now : null;
    this.skinId = this.doc && typeof this.doc.skin === 'string' ? this.doc.skin : '';
    this.divergenceLog = [];
    this.frameTimes = [];
    this.destroyed = false;
    this.mounted = [];
    this.frameNow = 0;
    this.loopHandle = 0;
    this.build();
  }

  PanelHost.prototype.catalogue = function () {
    var p = this.provider;
    try {
      return p && typeof p.catalog === 'function' ? p.catalog() || [] : [];
    } catch (err) {
      this.log.warn('provider catalog failed', err);
      return [];
    }
  };

  PanelHost.prototype.running = function () {
    return !!this.provider && this.provider.status === 'running';
  };

  PanelHost.prototype.build = function () {
    var plans = PR.validateDocument(this.doc, this.widgets, this.catalogue()).binds;
    this.buildFace();
    this.mountAll(plans);
    this.applyMode();
  };

  PanelHost.prototype.buildFace = function () {
    var el = this.el;
    var logical = (this.doc && this.doc.logical) || { w: 1, h: 1 };
    el.classList.add('panel-root');
    el.setAttribute('data-mode', this.mode);
    el.style.setProperty('--panel-logical-w', String(logical.w));
    el.style.setProperty('--panel-logical-h', String(logical.h));
    el.style.setProperty('--panel-scale', String(this.scale));
    el.style.width = logical.w * this.scale + 'px';
    el.style.height = logical.h * this.scale + 'px';
    while (el.firstChild) el.removeChild(el.firstChild);
  };

  PanelHost.prototype.mountAll = function (plans) {
    var self = this;
    var planById = new Map();
    plans.forEach(function (plan) { planById.set(plan.widgetId, plan); });
    var specs = ((this.doc && this.doc.widgets) || []).map(function (spec, index) {
      return { spec: spec, index: index };
    });
    specs.sort(function (a, b) {
      var za = typeof a.spec.z === 'number' ? a.spec.z : 0;
      var zb = typeof b.spec.z === 'number' ? b.spec.z : 0;
      return za - zb || a.index - b.index;
    });
    var used = new Set();
    specs.forEach(function (entry) {
      var spec = entry.spec;
      var def = I.lookup(self.widgets, spec.type);
      // Ids are not checked for uniqueness: each spec takes the next plan made for it.
      var plan = plans.find(function (p, i) { return !used.has(i) && p.widgetId === spec.id && p.type === spec.type; });
      if (!def || !plan) return;
      used.add(plans.indexOf(plan));
      self.mounted.push(self.mount(spec, def, plan));
    });
  };

  PanelHost.prototype.mount = function (spec, def, plan) {
    var self = this;
    var config;
    try {
      config = def.config.parse(spec.config || {});
    } catch (err) {
      this.log.warn('Widget ' + spec.id + ' config failed; using defaults.');
      config = def.config.parse({});
    }
    var el = document.createElement('div');
    el.className = 'panel-widget';
    el.setAttribute('data-id', spec.id);
    el.setAttribute('data-type', spec.type);
    el.tabIndex = 0;
    var m = {
      el: el,
      canvas: null,
      def: def,
      spec: spec,
      plan: plan,
      config: config,
      face: plan.face,
      values: {},
      predicted: {},
      predictions: {},
      unsubs: [],
      frame: 0,
      lastPaint: -Infinity,
      live: false,
      dirty: false,
      failed: false,
      theme: null,
      cssVars: [],
    };
    if (def.meta && def.meta.animated) {
      m.canvas = document.createElement('canvas');
      m.canvas.className = 'panel-widget-canvas';
      el.appendChild(m.canvas);
    }
    this.layout(m);
    this.resolveTheme(m);
    if (typeof def.onInput === 'function') this.listen(m);
    this.el.appendChild(el);
    return m;
  };

  PanelHost.prototype.layout = function (m) {
    var s = this.scale;
    var spec = m.spec;
    var st = m.el.style;
    st.position = 'absolute';
    st.left = spec.x * s + 'px';
    st.top = spec.y * s + 'px';
    st.width = spec.w * s + 'px';
    st.height = spec.h * s + 'px';
    st.zIndex = String(typeof spec.z === 'number' ? spec.z : 0);
    if (m.canvas) {
      m.canvas.width = Math.max(1, Math.round(spec.w * s));
      m.canvas.height = Math.max(1, Math.round(spec.h * s));
      m.canvas.style.width = spec.w * s + 'px';
      m.canvas.style.height = spec.h * s + 'px';
    }
  };

  PanelHost.prototype.currentSkin = function () {
    return this.skinId ? I.lookup(this.skins, this.skinId) : undefined;
  };

  // Every part a widget of this panel's map declares (read again when the map changes size).
  PanelHost.prototype.knownParts = function () {
    if (this.knownPartsFor !== this.widgets || this.knownPartsSize !== this.widgets.size) {
      var known = new Set();
      this.widgets.forEach(function (def) {
        var parts = def && def.meta && Array.isArray(def.meta.parts) ? def.meta.parts : [];
        parts.forEach(function (name) { known.add(name); });
      });
      this.knownPartsSet = known;
      this.knownPartsFor = this.widgets;
      this.knownPartsSize = this.widgets.size;
    }
    return this.knownPartsSet;
  };

  PanelHost.prototype.resolveTheme = function (m) {
    var resolved = I.resolveTheme(this.currentSkin(), m.def, this.scale, this.log, this.knownParts());
    m.cssVars.forEach(function (name) { m.el.style.removeProperty(name); });
    m.cssVars = resolved.vars.map(function (pair) {
      m.el.style.setProperty(pair[0], pair[1]);
      return pair[0];
    });
    m.theme = resolved.theme;
  };

  PanelHost.prototype.listen = function (m) {
    var self = this;
    INPUT_TYPES.forEach(function (type) {
      m.el.addEventListener(type, function (event) { self.input(m, type, event); },
        type === 'wheel' ? { passive: false } : undefined);
    });
  };

  PanelHost.prototype.input = function (m, type, event) {
    if (this.destroyed) return;
    if (this.mode === 'edit') {
      if (WARN_IN_EDIT[type]) this.log.warn('input refused in edit mode (' + m.spec.id + ')');
      return;
    }
    if (m.failed) return;
    var isKey = type === 'keydown' || type === 'keyup';
    var localX = 0;
    var localY = 0;
    if (!isKey && typeof event.clientX === 'number') {
      var rect = m.el.getBoundingClientRect();
      localX = (event.clientX - rect.left) / this.scale;
      localY = (event.clientY - rect.top) / this.scale;
    }
    var ev = {
      type: type,
      original: event,
      localX: localX,
      localY: localY,
      shiftKey: !!event.shiftKey,
      altKey: !!event.altKey,
      ctrlKey: !!event.ctrlKey,
      key: isKey ? event.key : undefined,
    };
    try {
      m.def.onInput(this.context(m, this.frameNow || wallNow()), ev);
    } catch (err) {
      this.fail(m, err, 'Widget ' + m.spec.id + ' onInput failed');
    }
  };

  PanelHost.prototype.context = function (m, now) {
    var self = this;
    return {
      el: m.el,
      canvas: m.canvas,
      now: now,
      theme: m.theme,
      config: m.config,
      scale: this.scale,
      face: m.face,
      values: m.values,
      predicted: m.predicted,
      log: this.log,
      display: function (slot) {
        if (m.face === 'unbound' || m.face === 'error' || m.face === 'disconnected') return undefined;
        if (Object.prototype.hasOwnProperty.call(m.predicted, slot)) return m.predicted[slot];
        return m.values[slot];
      },
      channel: function (slot) {
        var s = m.plan.slots[slot];
        return s && s.catalog ? s.catalog : undefined;
      },
      predict: function (slot, value) { self.predict(m, slot, value); },
      commit: function (slot, value) { self.commit(m, slot, value); },
    };
  };

  PanelHost.prototype.refusal = function (m, what, slot) {
    if (this.mode === 'edit') {
      this.log.warn(what + ' refused in edit mode (' + m.spec.id + '.' + slot + ')');
      return true;
    }
    if (!this.running()) {
      this.log.warn(what + ' refused while disconnected (' + m.spec.id + '.' + slot + ')');
      return true;
    }
    return false;
  };

  PanelHost.prototype.predict = function (m, slot, value) {
    if (this.destroyed || this.refusal(m, 'predict', slot)) return;
    if (m.face === 'unbound' || m.face === 'error') return;
    var previous = m.predictions[slot];
    m.predictions[slot] = {
      value: value,
      at: wallNow(),
      lastCommit: previous ? previous.lastCommit : undefined,
      hasCommit: !!(previous && previous.hasCommit),
    };
    m.predicted[slot] = value;
    if (!(m.def.meta && m.def.meta.animated)) this.paint(m, this.frameNow || wallNow());
  };

  PanelHost.prototype.commit = function (m, slot, value) {
    if (this.destroyed || this.refusal(m, 'commit', slot)) return;
    var planned = m.plan.slots[slot];
    if (!planned || planned.unbound) return;
    var record = planned.catalog;
    var expected = record.portType === 'Trigger' && isPulse(value) ? !m.values[slot] : value;
    var previous = m.predictions[slot];
    var keepPrevious = previous && !isPulse(previous.value);
    m.predictions[slot] = {
      value: keepPrevious ? previous.value : expected,
      at: previous ? previous.at : wallNow(),
      lastCommit: expected,
      hasCommit: true,
    };
    m.predicted[slot] = m.predictions[slot].value;
    if (!(m.def.meta && m.def.meta.animated)) this.paint(m, this.frameNow || wallNow());
    this.provider.commit(planned.channel, value);
  };

  PanelHost.prototype.confirm = function (m, slot, value) {
    if (this.destroyed) return;
    m.values[slot] = value;
    var p = m.predictions[slot];
    if (p) {
      var at = wallNow();
      var age = at - p.at;
      if (Object.is(value, p.value)) {
        delete m.predictions[slot];
        delete m.predicted[slot];
      } else {
        push(this.divergenceLog, {
          widgetId: m.spec.id, slot: slot, predicted: p.value, confirmed: value, age: age, at: at,
        });
        if (this.debug) {
          this.log.info('divergence ' + m.spec.id + '.' + slot + ' predicted=' + String(p.value) + ' confirmed=' +
            String(value) + ' window=' + PREDICTION_WINDOW_MS + 'ms age=' + age + 'ms');
        }
        var held = p.hasCommit && Object.is(value, p.lastCommit) && age <= PREDICTION_WINDOW_MS;
        if (!held) {
          delete m.predictions[slot];
          delete m.predicted[slot];
        }
      }
    }
    if (m.def.meta && m.def.meta.animated) return;
    m.dirty = true;
    if (m.frame) return;
    var self = this;
    m.frame = raf(function (ts) {
      m.frame = 0;
      if (!m.dirty || self.destroyed) return;
      m.dirty = false;
      self.paint(m, self.clock ? self.clock() : ts);
    });
  };

  PanelHost.prototype.paint = function (m, now) {
    m.el.setAttribute('data-face', m.face);
    if (m.failed) return;
    try {
      m.def.render(this.context(m, now));
    } catch (err) {
      this.fail(m, err, 'Widget ' + m.spec.id + ' render failed');
    }
  };

  PanelHost.prototype.fail = function (m, err, line) {
    var message = err && err.message ? err.message : String(err);
    m.failed = true;
    m.face = 'error';
    this.teardownLive(m);
    m.el.setAttribute('data-face', 'error');
    m.el.setAttribute('data-error', message);
    this.log.error(line, err);
    var cover = m.el.querySelector(':scope > .panel-error-face');
    if (!cover) {
      cover = document.createElement('div');
      cover.className = 'panel-error-face';
      m.el.appendChild(cover);
    }
    cover.textContent = message;
    this.updateLoop();
  };

  PanelHost.prototype.renderAll = function () {
    var now = this.frameNow || wallNow();
    var self = this;
    this.mounted.forEach(function (m) { self.paint(m, now); });
  };

  PanelHost.prototype.teardownLive = function (m) {
    m.unsubs.forEach(function (off) {
      try { off(); } catch (err) { /* a provider that fails to unsubscribe keeps nothing of ours */ }
    });
    m.unsubs = [];
    if (m.frame) cancelRaf(m.frame);
    m.frame = 0;
    m.dirty = false;
    m.live = false;
  };

  PanelHost.prototype.rateOf = function (m) {
    var meta = m.def.meta || {};
    if (typeof meta.rateHz === 'number' && meta.rateHz > 0) return meta.rateHz;
    return meta.animated ? 30 : 15;
  };

  PanelHost.prototype.applyMode = function () {
    var self = this;
    var now = this.frameNow || wallNow();
    this.el.setAttribute('data-mode', this.mode);
    this.mounted.forEach(function (m) {
      self.teardownLive(m);
      if (m.failed) {
        m.el.setAttribute('data-face', 'error');
        return;
      }
      if (self.mode === 'edit') {
        m.face = 'edit';
        m.values = {};
        m.predicted = {};
        m.predictions = {};
      } else if (I.slotNames(m.def).length === 0) {
        m.face = m.plan.face;
      } else if (!self.running()) {
        m.face = 'disconnected';
        m.values = {};
        m.predicted = {};
        m.predictions = {};
      } else if (m.plan.face === 'unbound') {
        m.face = 'unbound';
      } else {
        self.startLive(m);
      }
      self.paint(m, now);
    });
    this.updateLoop();
  };

  PanelHost.prototype.startLive = function (m) {
    var self = this;
    var rate = this.rateOf(m);
    var provider = this.provider;
    m.face = 'normal';
    Object.keys(m.plan.slots).forEach(function (slot) {
      var planned = m.plan.slots[slot];
      if (planned.unbound) return;
      var current = typeof provider.getValue === 'function' ? provider.getValue(planned.channel) : undefined;
      if (current !== undefined) m.values[slot] = current;
      m.unsubs.push(provider.subscribe(planned.channel, rate, function (value) { self.confirm(m, slot, value); }));
    });
    m.live = true;
  };

  PanelHost.prototype.tickingProvider = function () {
    var p = this.provider;
    return p && p.status === 'running' && typeof p.tick === 'function' ? p : null;
  };

  PanelHost.prototype.loopWanted = function () {
    if (this.destroyed || this.mode !== 'run') return false;
    if (this.tickingProvider()) return true;
    return this.mounted.some(function (m) { return m.live && m.def.meta && m.def.meta.animated; });
  };

  PanelHost.prototype.updateLoop = function () {
    var self = this;
    var wanted = this.loopWanted();
    if (wanted && !this.loopHandle) {
      this.loopHandle = raf(function frame(ts) {
        self.loopHandle = 0;
        if (!self.loopWanted()) return;
        self.frame(self.clock ? self.clock() : ts);
        if (!self.loopHandle && self.loopWanted()) self.loopHandle = raf(frame);
      });
    } else if (!wanted && this.loopHandle) {
      cancelRaf(this.loopHandle);
      this.loopHandle = 0;
    }
  };

  PanelHost.prototype.frame = function (now) {
    var self = this;
    this.frameNow = now;
    var ticking = this.tickingProvider();
    if (ticking) {
      try {
        ticking.tick(now);
      } catch (err) {
        this.log.warn('provider tick failed', err);
      }
    }
    push(this.frameTimes, now);
    this.mounted.forEach(function (m) {
      if (!m.live || !(m.def.meta && m.def.meta.animated)) return;
      if (now - m.lastPaint >= 1000 / self.rateOf(m)) {
        self.paint(m, now);
        m.lastPaint = now;
      }
    });
  };

  PanelHost.prototype.setMode = function (mode) {
    var next = mode === 'edit' ? 'edit' : 'run';
    if (next === this.mode || this.destroyed) return;
    this.mode = next;
    this.applyMode();
  };

  PanelHost.prototype.setScale = function (n) {
    var next = roundScale(n);
    if (next === this.scale || this.destroyed) return;
    this.scale = next;
    var logical = (this.doc && this.doc.logical) || { w: 1, h: 1 };
    this.el.style.setProperty('--panel-scale', String(next));
    this.el.style.width = logical.w * next + 'px';
    this.el.style.height = logical.h * next + 'px';
    var self = this;
    this.mounted.forEach(function (m) {
      self.layout(m);
      self.resolveTheme(m);
    });
    this.renderAll();
  };

  PanelHost.prototype.setSkin = function (id) {
    var next = typeof id === 'string' ? id : '';
    if (next === this.skinId || this.destroyed) return;
    this.skinId = next;
    if (this.doc) {
      if (next) this.doc.skin = next;
      else delete this.doc.skin;
    }
    this.refreshTheme();
  };

  PanelHost.prototype.refreshTheme = function () {
    if (this.destroyed) return;
    var self = this;
    this.mounted.forEach(function (m) { self.resolveTheme(m); });
    this.renderAll();
  };

  PanelHost.prototype.teardownAll = function () {
    var self = this;
    this.mounted.forEach(function (m) { self.teardownLive(m); });
    this.mounted = [];
  };

  PanelHost.prototype.reload = function () {
    if (this.destroyed) return;
    this.teardownAll();
    this.skinId = this.doc && typeof this.doc.skin === 'string' ? this.doc.skin : this.skinId;
    this.build();
  };

  PanelHost.prototype.syncProviderStatus = function () {
    if (this.destroyed || this.mode !== 'run') return;
    this.applyMode();
  };

  PanelHost.prototype.destroy = function () {
    if (this.destroyed) return;
    this.destroyed = true;
    if (this.loopHandle) cancelRaf(this.loopHandle);
    this.loopHandle = 0;
    this.teardownAll();
    while (this.el.firstChild) this.el.removeChild(this.el.firstChild);
  };

  PanelHost.prototype.surfaceSnapshot = function () {
    return this.mounted.map(function (m) {
      return { id: m.spec.id, type: m.spec.type, animated: !!(m.def.meta && m.def.meta.animated), hasCanvas: !!m.canvas };
    });
  };

  PanelHost.prototype.hostFps = function () {
    var t = this.frameTimes;
    if (t.length < 2) return 0;
    var span = t[t.length - 1] - t[0];
    return span > 0 ? ((t.length - 1) / span) * 1000 : 0;
  };

  PanelHost.prototype.layoutSnapshot = function () {
    return ((this.doc && this.doc.widgets) || []).map(function (s) {
      return { id: s.id, x: s.x, y: s.y, w: s.w, h: s.h, type: s.type };
    });
  };

  PR.PanelHost = PanelHost;
  PR.PREDICTION_WINDOW_MS = PREDICTION_WINDOW_MS;
  I.isPulse = isPulse;
  I.consoleLog = consoleLog;
})(PanelRuntime, internal);
