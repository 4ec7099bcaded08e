/*
 * User operations as actions: C.registerAction(id, {label, shortcut, enabled, checked, run})
 * registers one operation once (a second id, or a second action claiming a key chord, is
 * refused), and C.runAction is the one dispatcher the menu bar, the context menu and the
 * keyboard all go through, so a menu shows exactly the shortcut the key runs and both agree on
 * whether the action is available. Shortcuts are written platform-neutral ("Mod+Z", "Alt+O",
 * "Delete"; Mod is Cmd on macOS, Ctrl elsewhere) and shown as the platform writes them.
 * Also C.actionForKey (event -> id), C.actionEnabled, C.actionEntry (the menu entry of an
 * action now), C.shortcutText, and C.menuActions filled for the older callers. Needs core.js; uses C.showToast when present.
 */
(function (C, global) {
  'use strict';

  const MODIFIERS = ['Mod', 'Alt', 'Shift'];
  // Keys written by name in a shortcut, as KeyboardEvent.key spells them.
  const NAMED_KEYS = new Set(['Delete', 'Backspace', 'Escape', 'Enter', 'Tab', 'Space', 'Insert',
    'Home', 'End', 'PageUp', 'PageDown', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown',
    'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12']);
  const SHOWN_KEYS = { Delete: 'Del', Escape: 'Esc', ArrowLeft: 'Left', ArrowRight: 'Right',
    ArrowUp: 'Up', ArrowDown: 'Down', PageUp: 'PgUp', PageDown: 'PgDn' };
  const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'OS', 'CapsLock']);

  // ---------------------------------------------------------------------------------------
  // Shortcuts (pure)

  // "mod+shift+z" -> "Mod+Shift+Z": modifiers in a fixed order, the key in its canonical
  // spelling. Throws on an unknown modifier or key, so a typo fails at registration.
  function canonicalShortcut(text) {
    if (typeof text !== 'string' || text.trim() === '') throw new Error('Vantrel: an empty shortcut');
    const raw = text.trim();
    const plusKey = raw.endsWith('++');
    const parts = (plusKey ? raw.slice(0, -2) : raw).split('+').map((p) => p.trim());
    const key = plusKey ? '+' : parts.pop();
    const mods = new Set();
    parts.forEach((p) => {
      const name = MODIFIERS.find((m) => m.toLowerCase() === p.toLowerCase());
      if (!name) throw new Error(`Vantrel: unknown modifier "${p}" in shortcut "${text}"`);
      mods.add(name);
    });
    const canonKey = canonicalKey(key);
    if (!canonKey) throw new Error(`Vantrel: unknown key in shortcut "${text}"`);
    return MODIFIERS.filter((m) => mods.has(m)).concat(canonKey).join('+');
  }

  function canonicalKey(key) {
    if (typeof key !== 'string' || key === '') return null;
    if (key.length === 1) return key === ' ' ? 'Space' : key.toUpperCase();
    const named = Array.from(NAMED_KEYS).find((k) => k.toLowerCase() === key.toLowerCase());
    if (named) return named;
    if (key.toLowerCase() === 'del') return 'Delete';
    if (key.toLowerCase() === 'esc') return 'Escape';
    return null;
  }

  // The key of an event as a shortcut names it. Letters and digits come from `key`; when a
  // layout or a held Alt turns them into another character, from the physical `code`.
  function eventKey(e) {
    const key = typeof e.key === 'string' ? e.key : '';
    const code = typeof e.code === 'string' ? e.code : '';
    if (MODIFIER_KEYS.has(key)) return null;
    if (key === ' ' || (key === '' && code === 'Space')) return 'Space';
    if (key.length === 1 && /[a-z0-9]/i.test(key)) return key.toUpperCase();
    const letter = /^Key([A-Z])$/.exec(code) || /^Digit([0-9])$/.exec(code);
    if ((key.length === 1 || key === '' || key === 'Dead' || key === 'Unidentified') && letter) return letter[1];
    if (key.length === 1) return key.toUpperCase();
    return NAMED_KEYS.has(key) ? key : null;
  }

  // The chord an event presses, in the canonical form, or null for a bare modifier. The
  // platform's other control key (Ctrl on macOS, Meta elsewhere) makes a chord no shortcut
  // can name.
  function eventChord(e, isMac) {
    if (!e) return null;
    const key = eventKey(e);
    if (!key) return null;
    const mod = isMac ? e.metaKey : e.ctrlKey;
    const other = isMac ? e.ctrlKey : e.metaKey;
    const parts = [];
    if (other) parts.push(isMac ? 'Ctrl' : 'Meta');
    if (mod) parts.push('Mod');
    if (e.altKey) parts.push('Alt');
    if (e.shiftKey) parts.push('Shift');
    parts.push(key);
    return parts.join('+');
  }

  // "Mod+Shift+Z" as the user reads it: Ctrl+Shift+Z, or Cmd+Shift+Z on macOS.
  function shortcutText(canonical, isMac) {
    if (!canonical) return '';
    const parts = canonical.split('+');
    const key = canonical.endsWith('++') ? '+' : parts.pop();
    if (canonical.endsWith('++')) parts.splice(-2, 2);
    return parts.map((m) => (m === 'Mod' ? (isMac ? 'Cmd' : 'Ctrl') : m))
      .concat(SHOWN_KEYS[key] || key).join('+');
  }

  function shortcutList(value) {
    if (value === undefined || value === null || value === '') return [];
    const list = Array.isArray(value) ? value : [value];
    return list.map(canonicalShortcut);
  }

  // ---------------------------------------------------------------------------------------
  // The registry

  C.actions = C.hookTable('actions', () => ({}));
  const registry = C.makeRegistry('action', C.actions);
  const byChord = new Map();
  // The older table of menu actions: id -> a function running the action through the door.
  C.menuActions = C.hookTable('menuActions', () => ({}));

  C.registerAction = function registerAction(id, spec) {
    const s = spec && typeof spec === 'object' ? spec : {};
    if (typeof s.run !== 'function') throw new Error(`Vantrel: action "${id}" needs a run function`);
    if (s.enabled !== undefined && typeof s.enabled !== 'function') {
      throw new Error(`Vantrel: the enabled test of action "${id}" must be a function`);
    }
    const shortcuts = shortcutList(s.shortcut);
    shortcuts.forEach((chord) => {
      if (byChord.has(chord)) {
        throw new Error(`Vantrel: shortcut ${chord} of action "${id}" already runs "${byChord.get(chord)}"`);
      }
    });
    if (new Set(shortcuts).size !== shortcuts.length) throw new Error(`Vantrel: action "${id}" names a shortcut twice`);
    if (s.why !== undefined && typeof s.why !== 'string' && typeof s.why !== 'function') {
      throw new Error(`Vantrel: the reason of action "${id}" must be a text or a function`);
    }
    const action = Object.freeze({
      id,
      why: s.why === undefined ? null : s.why,
      label: s.label === undefined ? id : s.label,
      shortcuts: Object.freeze(shortcuts),
      enabled: s.enabled || null,
      checked: typeof s.checked === 'function' ? s.checked : null,
      run: s.run,
    });
    registry.add(id, action);
    shortcuts.forEach((chord) => byChord.set(chord, id));
    C.menuActions[id] = () => C.runAction(id, { source: 'menu' });
    return action;
  };

  const own = (id) => (typeof id === 'string' && Object.prototype.hasOwnProperty.call(C.actions, id)
    ? C.actions[id] : null);

  C.hasAction = (id) => Boolean(own(id));

  // Whether the action can run now; an unknown id or a failing test answers false.
  C.actionEnabled = function actionEnabled(id) {
    const action = own(id);
    if (!action) return false;
    if (!action.enabled) return true;
    try {
      return Boolean(action.enabled());
    } catch (err) {
      console.error(`Vantrel: the enabled test of "${id}" failed`, err);
      return false;
    }
  };

  // The action a key press runs, or null.
  C.actionForKey = function actionForKey(e) {
    const chord = eventChord(e, C.isMac);
    return chord && byChord.has(chord) ? byChord.get(chord) : null;
  };

  C.shortcutText = (chord) => shortcutText(chord, C.isMac);

  function textOf(value, id) {
    if (typeof value !== 'function') return value;
    try {
      return value();
    } catch (err) {
      console.error(`Vantrel: a label of "${id}" failed`, err);
      return id;
    }
  }

  // The menu entry of an action at this moment: its label, the first shortcut as shown, the
  // enabled test, and the tick of a toggle. Null for an unknown id.
  const NOT_NOW = 'Not available now: it needs something this page or selection does not have';

  C.actionEntry = function actionEntry(id) {
    const action = own(id);
    if (!action) return null;
    const entry = { label: String(textOf(action.label, id)), action: id, disabled: !C.actionEnabled(id) };
    // A disabled entry says why: the action's own reason, else that it does not apply now.
    if (entry.disabled) entry.why = String((action.why && textOf(action.why, id)) || NOT_NOW);
    if (action.shortcuts.length) entry.shortcut = C.shortcutText(action.shortcuts[0]);
    if (action.checked) entry.checked = Boolean(textOf(action.checked, id));
    return entry;
  };

  function failed(id, err) {
    console.error(`Vantrel: action ${id} failed`, err);
    if (typeof C.showToast === 'function') C.showToast('That command failed.', { type: 'error' });
  }

  // The one door: runs an enabled action with the context of its caller ({source: "menu",
  // "context", "key" or "button", event}). Answers false when the action is unknown, not
  // available now, or answers false itself (it left the event to the browser); a failure is
  // logged and shown.
  C.runAction = function runAction(id, context) {
    const action = own(id);
    if (!action) {
      console.warn(`Vantrel: no action "${id}"`);
      return false;
    }
    if (!C.actionEnabled(id)) return false;
    let result;
    try {
      result = action.run(context || {});
    } catch (err) {
      failed(id, err);
      return true;
    }
    if (result && typeof result.then === 'function') {
      result.then(null, (err) => failed(id, err));
      return true;
    }
    return result !== false;
  };

  C._actions = { canonicalShortcut, eventChord, eventKey, shortcutText, byChord };
})(window.Vantrel, window);
