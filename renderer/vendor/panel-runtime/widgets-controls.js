/*
 * The standard control widgets: toggle, rotary selector, fader, knob, illuminated button and
 * pushbutton. Each paints its DOM chrome from the render context and reports input through
 * predict and commit; trigger widgets commit pulses ({timestamp}), never booleans. Adds their
 * definitions to the internal standard list; needs the widget helpers.
 */
(function (PR, I, z) {
  'use strict';

  var w = I.w;
  var label = z.string().default('');
  var V = '0.0.1';

  function legend(host, refs, text) {
    if (refs.legendText !== text) {
      refs.legend.textContent = text;
      refs.legendText = text;
    }
  }

  function themed(ctx, refs, parts) {
    if (refs.theme !== ctx.theme) {
      w.partVars(ctx.el, ctx.theme, parts);
      refs.theme = ctx.theme;
    }
  }

  function isActivation(ev) {
    return ev.type === 'keydown' && (ev.key === ' ' || ev.key === 'Enter');
  }

  // ---- toggle
  var TOGGLE_PARTS = ['bezel', 'plate', 'bat', 'legend', 'lamp'];
  I.stdlib.push(PR.defineWidget({
    id: 'panel/toggle',
    name: 'Toggle',
    version: V,
    meta: { parts: TOGGLE_PARTS, animated: false, rateHz: 15 },
    bindings: { value: { portType: 'Trigger', role: 'control' } },
    config: z.object({ label: label }),
    render: function (ctx) {
      var refs = w.chrome(ctx.el, 'panel/toggle', function (root, r) {
        var plate = w.el('div', 'pw-plate', root);
        r.bat = w.el('div', 'pw-bat', plate);
        r.lamp = w.el('div', 'pw-lamp', root);
        r.legend = w.el('div', 'pw-legend', root);
      });
      themed(ctx, refs, TOGGLE_PARTS);
      legend(ctx.el, refs, ctx.config.label);
      var on = !!ctx.display('value');
      refs.root.classList.toggle('pw-on', on);
      refs.lamp.classList.toggle('on', on);
    },
    onInput: function (ctx, ev) {
      if (ev.type === 'click' || isActivation(ev)) {
        if (ev.type === 'keydown') w.prevent(ev);
        ctx.commit('value', w.pulse());
      }
    },
  }));

  // ---- rotary selector
  var SELECTOR_PARTS = ['bezel', 'plate', 'skirt', 'cap', 'pointer', 'detent', 'legend'];
  function optionsOf(ctx) {
    var ch = ctx.channel('value');
    if (ch && Array.isArray(ch.options) && ch.options.length) return ch.options;
    return Array.isArray(ctx.config.options) ? ctx.config.options : [];
  }
  I.stdlib.push(PR.defineWidget({
    id: 'panel/rotary-selector',
    name: 'Rotary selector',
    version: V,
    meta: { parts: SELECTOR_PARTS, animated: false, rateHz: 15 },
    bindings: { value: { portType: 'Message', role: 'control' } },
    config: z.object({ label: label, options: z.array(z.string()).optional() }),
    render: function (ctx) {
      var refs = w.chrome(ctx.el, 'panel/rotary-selector', function (root, r) {
        r.skirt = w.el('div', 'pw-skirt', root);
        r.cap = w.el('div', 'pw-cap', r.skirt);
        w.el('div', 'pw-pointer', r.cap);
        r.value = w.el('div', 'pw-value', root);
        r.legend = w.el('div', 'pw-legend', root);
      });
      themed(ctx, refs, SELECTOR_PARTS);
      legend(ctx.el, refs, ctx.config.label);
      var options = optionsOf(ctx);
      var value = ctx.display('value');
      var index = Math.max(0, options.indexOf(value));
      var angle = options.length > 1 ? -135 + (index / (options.length - 1)) * 270 : 0;
      refs.cap.style.transform = 'rotate(' + angle + 'deg)';
      refs.cap.style.opacity = value === undefined || value === null ? '0.35' : '1';
      refs.value.textContent = value === undefined || value === null ? '' : String(value);
    },
    onInput: function (ctx, ev) {
      var options = optionsOf(ctx);
      if (!options.length) return;
      var delta = 0;
      if (ev.type === 'pointerdown') delta = 1;
      else if (ev.type === 'keydown') {
        if (ev.key === 'ArrowRight' || ev.key === 'ArrowUp' || ev.key === ' ') delta = 1;
        else if (ev.key === 'ArrowLeft' || ev.key === 'ArrowDown') delta = -1;
        if (delta) w.prevent(ev);
      }
      if (!delta) return;
      var index = options.indexOf(ctx.display('value'));
      if (index < 0) index = 0;
      var next = options[(index + delta + options.length) % options.length];
      ctx.predict('value', next);
      ctx.commit('value', next);
    },
  }));

  // ---- fader
  var FADER_PARTS = ['bezel', 'track', 'cap', 'legend', 'scale'];
  function readout(v, unit, decimals) {
    var text = v.toFixed(decimals);
    return unit ? text + ' ' + unit : text;
  }
  function spanOf(ctx, vertical) {
    var rect = ctx.el.getBoundingClientRect();
    return (vertical ? rect.height : rect.width) / ctx.scale;
  }
  function faderValue(ctx, ev) {
    var vertical = ctx.config.orientation !== 'horizontal';
    var span = spanOf(ctx, vertical);
    if (!(span > 0)) return undefined;
    var r = w.rangeOf(ctx);
    var t = vertical ? 1 - ev.localY / span : ev.localX / span;
    var n = r.min + t * (r.max - r.min);
    if (ev.shiftKey) {
      var current = w.numeric(ctx.display('value'));
      if (current === undefined) current = n;
      n = current + (n - current) * 0.1;
    }
    return w.snap(n, r.min, r.max, r.step);
  }
  function stepKey(ctx, ev, fallbackCurrent) {
    var r = w.rangeOf(ctx);
    var step = typeof r.step === 'number' && r.step > 0 ? r.step : (r.max - r.min) / 100;
    if (ev.shiftKey) step *= 0.1;
    var current = w.numeric(ctx.display('value'));
    if (current === undefined) current = fallbackCurrent(r);
    switch (ev.key) {
      case 'ArrowUp': case 'ArrowRight': return { r: r, next: current + step };
      case 'ArrowDown': case 'ArrowLeft': return { r: r, next: current - step };
      default: return { r: r, key: ev.key, current: current };
    }
  }
  I.stdlib.push(PR.defineWidget({
    id: 'panel/fader',
    name: 'Fader',
    version: V,
    meta: { parts: FADER_PARTS, animated: false, rateHz: 15 },
    bindings: { value: { portType: 'Sample', role: 'control' } },
    config: z.object({ orientation: z.enum(['vertical', 'horizontal']).default('vertical'), label: label }),
    render: function (ctx) {
      var refs = w.chrome(ctx.el, 'panel/fader', function (root, r) {
        r.track = w.el('div', 'pw-track', root);
        r.cap = w.el('div', 'pw-cap', r.track);
        r.value = w.el('div', 'pw-value', root);
        r.legend = w.el('div', 'pw-legend', root);
      });
      themed(ctx, refs, FADER_PARTS);
      legend(ctx.el, refs, ctx.config.label);
      var vertical = ctx.config.orientation !== 'horizontal';
      refs.root.classList.toggle('pw-horizontal', !vertical);
      var v = w.numeric(ctx.display('value'));
      if (v === undefined) {
        refs.cap.style.display = 'none';
        refs.value.textContent = '';
        return;
      }
      var r = w.rangeOf(ctx);
      var t = (v - r.min) / (r.max - r.min || 1);
      refs.cap.style.display = '';
      if (vertical) {
        refs.cap.style.top = (1 - t) * 100 + '%';
        refs.cap.style.left = '50%';
      } else {
        refs.cap.style.left = t * 100 + '%';
        refs.cap.style.top = '50%';
      }
      var ch = ctx.channel('value');
      refs.value.textContent = readout(v, ch && ch.unit, Math.abs(v) >= 10 ? 1 : 2);
    },
    onInput: function (ctx, ev) {
      var state = ctx.el.__pwFader || (ctx.el.__pwFader = { dragging: false });
      var next;
      if (ev.type === 'pointerdown') {
        w.capture(ctx, ev);
        state.dragging = true;
        next = faderValue(ctx, ev);
      } else if (ev.type === 'pointermove') {
        if (!state.dragging) return;
        next = faderValue(ctx, ev);
      } else if (ev.type === 'pointerup' || ev.type === 'pointercancel') {
        state.dragging = false;
        return;
      } else if (ev.type === 'keydown') {
        var step = stepKey(ctx, ev, function () { return 0; });
        if (step.next === undefined) {
          if (step.key === 'Home') step.next = step.r.min;
          else if (step.key === 'End') step.next = step.r.max;
          else return;
        }
        w.prevent(ev);
        next = w.snap(step.next, step.r.min, step.r.max, step.r.step);
      } else {
        return;
      }
      if (next === undefined) return;
      ctx.predict('value', next);
      ctx.commit('value', next);
    },
  }));

  // ---- knob
  var KNOB_PARTS = ['bezel', 'skirt', 'cap', 'pointer', 'legend', 'scale'];
  I.stdlib.push(PR.defineWidget({
    id: 'panel/knob',
    name: 'Knob',
    version: V,
    meta: { parts: KNOB_PARTS, animated: false, rateHz: 15 },
    bindings: { value: { portType: 'Sample', role: 'control' } },
    config: z.object({ label: label }),
    render: function (ctx) {
      var refs = w.chrome(ctx.el, 'panel/knob', function (root, r) {
        r.skirt = w.el('div', 'pw-skirt', root);
        r.cap = w.el('div', 'pw-cap', r.skirt);
        w.el('div', 'pw-pointer', r.cap);
        r.value = w.el('div', 'pw-value', root);
        r.legend = w.el('div', 'pw-legend', root);
      });
      themed(ctx, refs, KNOB_PARTS);
      legend(ctx.el, refs, ctx.config.label);
      var v = w.numeric(ctx.display('value'));
      if (v === undefined) {
        refs.cap.style.opacity = '0.35';
        refs.value.textContent = '';
        return;
      }
      var r = w.rangeOf(ctx);
      refs.cap.style.opacity = '1';
      refs.cap.style.transform = 'rotate(' + w.mapRange(v, r.min, r.max, -135, 135) + 'deg)';
      var ch = ctx.channel('value');
      refs.value.textContent = ch && ch.unit ? readout(v, ch.unit, 1) : v.toFixed(2);
    },
    onInput: function (ctx, ev) {
      var state = ctx.el.__pwKnob || (ctx.el.__pwKnob = { dragging: false, y: 0, start: 0 });
      var r = w.rangeOf(ctx);
      var next;
      if (ev.type === 'pointerdown') {
        w.capture(ctx, ev);
        var current = w.numeric(ctx.display('value'));
        state.dragging = true;
        state.y = ev.localY;
        state.start = current === undefined ? r.min : current;
        return;
      } else if (ev.type === 'pointermove') {
        if (!state.dragging) return;
        var dy = state.y - ev.localY;
        state.y = ev.localY;
        var pixels = Math.max(ctx.el.getBoundingClientRect().height / ctx.scale, 40);
        var delta = (dy / pixels) * (r.max - r.min);
        if (ev.shiftKey) delta *= 0.1;
        next = w.snap(state.start + delta, r.min, r.max, r.step);
        state.start = next;
      } else if (ev.type === 'pointerup' || ev.type === 'pointercancel') {
        state.dragging = false;
        return;
      } else if (ev.type === 'keydown') {
        var step = stepKey(ctx, ev, function (range) { return range.min; });
        if (step.next === undefined) return;
        w.prevent(ev);
        next = w.snap(step.next, r.min, r.max, r.step);
      } else {
        return;
      }
      ctx.predict('value', next);
      ctx.commit('value', next);
    },
  }));

  // ---- buttons
  function button(id, name, parts, lamp, commitOnRelease) {
    return PR.defineWidget({
      id: id,
      name: name,
      version: V,
      meta: { parts: parts, animated: false, rateHz: 15 },
      bindings: { value: { portType: 'Trigger', role: 'control' } },
      config: z.object({ label: label, shape: z.enum(['round', 'square']).default('round') }),
      render: function (ctx) {
        var refs = w.chrome(ctx.el, id, function (root, r) {
          var plate = w.el('div', 'pw-plate', root);
          r.cap = w.el('div', 'pw-cap', plate);
          if (lamp) r.lamp = w.el('div', 'pw-lamp', r.cap);
          r.legend = w.el('div', 'pw-legend', root);
        });
        themed(ctx, refs, parts);
        legend(ctx.el, refs, ctx.config.label);
        refs.root.classList.toggle('pw-square', ctx.config.shape === 'square');
        refs.root.classList.toggle('pw-pressed', !!(ctx.el.__pwButton && ctx.el.__pwButton.pressed));
        if (refs.lamp) refs.lamp.classList.toggle('on', ctx.display('value') === true);
      },
      onInput: function (ctx, ev) {
        var state = ctx.el.__pwButton || (ctx.el.__pwButton = { pressed: false, key: false });
        var root = ctx.el.__pwChrome && ctx.el.__pwChrome.root;
        var show = function (pressed) {
          state.pressed = pressed;
          if (root) root.classList.toggle('pw-pressed', pressed);
        };
        var activation = ev.key === ' ' || ev.key === 'Enter';
        if (ev.type === 'pointerdown') {
          w.capture(ctx, ev);
          show(true);
        } else if (ev.type === 'pointerup') {
          var wasPressed = state.pressed;
          show(false);
          if (commitOnRelease && wasPressed) {
            var rect = ctx.el.getBoundingClientRect();
            var inside = ev.localX >= 0 && ev.localY >= 0 &&
              ev.localX <= rect.width / ctx.scale && ev.localY <= rect.height / ctx.scale;
            if (inside) ctx.commit('value', w.pulse());
          }
        } else if (ev.type === 'pointercancel') {
          show(false);
        } else if (ev.type === 'click') {
          if (!commitOnRelease) ctx.commit('value', w.pulse());
        } else if (ev.type === 'keydown' && activation) {
          w.prevent(ev);
          if (ev.original && ev.original.repeat) return;
          state.key = true;
          show(true);
        } else if (ev.type === 'keyup' && activation) {
          w.prevent(ev);
          if (!state.key || !state.pressed) return;
          state.key = false;
          show(false);
          ctx.commit('value', w.pulse());
        }
      },
    });
  }

  I.controlButtons = {
    illuminated: button('panel/illuminated-button', 'Illuminated button', ['bezel', 'plate', 'cap', 'lamp', 'legend'], true, false),
    push: button('panel/pushbutton', 'Pushbutton', ['bezel', 'plate', 'cap', 'legend'], false, true),
  };
})(PanelRuntime, internal, z);
