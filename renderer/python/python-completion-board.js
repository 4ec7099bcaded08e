/*
 * The CircuitPython completion provider, registered in C.pythonCompletionProviders under
 * "circuitpython-board": after "board." the pins of the item's board (C.circuitpythonPinmap),
 * after a module name and a dot that module's common members; otherwise the baseline list
 * with the CircuitPython module names added. Needs python-completion.js and
 * circuitpython-pinmap.js, loaded before it.
 */
(function (C) {
  'use strict';

  const MODULES = ['board', 'digitalio', 'analogio', 'busio', 'pwmio', 'time', 'microcontroller',
    'neopixel', 'supervisor', 'sdcardio', 'storage', 'sdioio'];
  const MEMBERS = {
    digitalio: ['DigitalInOut', 'Direction', 'Pull', 'DriveMode'],
    analogio: ['AnalogIn', 'AnalogOut'],
    busio: ['I2C', 'SPI', 'UART'],
    pwmio: ['PWMOut'],
    time: ['sleep', 'monotonic', 'monotonic_ns', 'localtime', 'mktime', 'struct_time'],
    microcontroller: ['cpu', 'pin', 'reset', 'nvm', 'watchdog', 'RunMode'],
    supervisor: ['runtime', 'reload', 'set_next_code_file', 'ticks_ms'],
    neopixel: ['NeoPixel'],
    sdcardio: ['SDCard'],
    sdioio: ['SDCard'],
    storage: ['mount', 'umount', 'VfsFat', 'remount'],
  };
  // A dotted name, a dot, then an optional partial member, at the end of the line.
  const MEMBER_AT_END = /([A-Za-z_][\w]*(?:\.[A-Za-z_][\w]*)*)\.(\w*)$/;

  const byLocale = (a, b) => a.localeCompare(b);
  const registry = () => C.pythonCompletionProviders || null;

  // The entries offered after `object.`, or an empty list for an object we do not know.
  function membersOf(object, item) {
    if (object === 'board') {
      const map = C.circuitpythonPinmap;
      const entry = map ? map.get(item && item._boardId) : null;
      return entry && Array.isArray(entry.pins) ? entry.pins : [];
    }
    return Object.prototype.hasOwnProperty.call(MEMBERS, object) ? MEMBERS[object] : [];
  }

  function boardProvider(cm, item) {
    const cur = cm.getCursor();
    const before = String(cm.getLine(cur.line) || '').slice(0, cur.ch);
    const m = MEMBER_AT_END.exec(before);
    if (m) {
      const members = membersOf(m[1], item);
      if (members.length) {
        const partial = m[2].toLowerCase();
        const list = Array.from(new Set(members))
          .filter((w) => w.toLowerCase().startsWith(partial))
          .sort(byLocale);
        return { list, from: { line: cur.line, ch: cur.ch - m[2].length }, to: { line: cur.line, ch: cur.ch } };
      }
    }
    const reg = registry();
    const base = reg ? reg.get(reg.DEFAULT_ID) : null;
    if (typeof base === 'function' && base !== boardProvider) {
      const result = base(cm, item);
      if (result) {
        const cmp = reg.wordAtCursor ? reg.wordAtCursor(cm).text.toLowerCase() : '';
        const list = result.list.slice();
        MODULES.forEach((name) => {
          if (list.indexOf(name) < 0 && name.toLowerCase().startsWith(cmp)) list.push(name);
        });
        list.sort(byLocale);
        return { list, from: result.from, to: result.to };
      }
    }
    const token = cm.getTokenAt(cur) || { start: cur.ch, string: '' };
    const text = String(token.string || '').slice(0, cur.ch - token.start);
    const word = /^\w+$/.test(text) ? text : '';
    return {
      list: MODULES.filter((name) => name.toLowerCase().startsWith(word.toLowerCase())).sort(byLocale),
      from: { line: cur.line, ch: cur.ch - word.length },
      to: { line: cur.line, ch: cur.ch },
    };
  }

  const reg = registry();
  if (reg) reg.register('circuitpython-board', boardProvider);
  C.pythonBoardCompletion = { MODULES, MEMBERS, membersOf, provider: boardProvider };
})(window.Vantrel);
