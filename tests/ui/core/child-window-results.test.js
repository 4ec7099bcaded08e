'use strict';
// Results the child windows send to the main page (quick note, snips, recordings): taken by
// the module registered for their kind, otherwise shown in a toast and kept in the log.

const test = require('node:test');
const assert = require('node:assert/strict');
const { withPage, plain } = require('../page-fixtures.js');

// The bridge's four result listeners, with a way to fire them as the host's events would.
function resultEvents() {
  const callbacks = {};
  const api = {};
  ['onTrayNoteResult', 'onTrayScreenshotResult', 'onTrayScreenshotFloatResult', 'onTrayAudioResult'].forEach((member) => {
    api[member] = (cb) => { (callbacks[member] = callbacks[member] || []).push(cb); };
  });
  const fire = (member, ...args) => (callbacks[member] || []).forEach((cb) => cb(...args));
  return { api, fire, callbacks };
}

function withResults(fn) {
  const events = resultEvents();
  const logs = [];
  return withPage(async (app) => {
    app.fire = events.fire;
    app.logs = logs;
    app.toasts = () => Array.from(app.document.querySelectorAll('#toast-stack .toast'), (t) => t.textContent);
    await fn(app);
  }, {
    api: events.api,
    // The keeper alone: the modules that take these kinds stay out.
    skip: ['capture/screenshot.js', 'capture/tray-listeners.js'],
    beforeScripts(window) {
      for (const level of ['log', 'warn', 'error']) {
        const real = window.console[level].bind(window.console);
        window.console[level] = (...args) => {
          logs.push({ level, text: args.map(String).join(' ') });
          if (level === 'error') real(...args);
        };
      }
    },
  });
}

const flush = () => new Promise((r) => setTimeout(r, 0));

test('a result nobody takes shows a toast and stays in the log; one of each kind', () => withResults(async (app) => {
  const note = 'Buy milk\n<b>and</b> bread';
  const cases = [
    ['onTrayNoteResult', [note], /Quick note not placed.*"Buy milk <b>and<\/b> bread"/, note],
    ['onTrayScreenshotResult', ['data:image/png;base64,AAAA'], /Screenshot not placed/, 'data:image/png;base64,AAAA'],
    ['onTrayScreenshotFloatResult', ['data:image/png;base64,BBBB'], /Screenshot not placed/, 'data:image/png;base64,BBBB'],
    ['onTrayAudioResult', ['data:audio/webm;base64,CCCC', 4.4], /Recording \(4 s\) not placed/, 'data:audio/webm;base64,CCCC'],
  ];
  for (const [member, args, toast, kept] of cases) {
    app.logs.length = 0;
    app.fire(member, ...args);
    await flush();
    assert.match(app.toasts().at(-1), toast, member);
    assert.ok(app.logs.some((l) => l.level === 'warn' && l.text.includes(kept)), `${member} keeps its result in the log`);
  }
  // The note's markup is text in the toast, never elements.
  assert.equal(app.document.querySelector('#toast-stack b'), null);
}));

test('a long note is shortened in the toast and kept whole in the log', () => withResults(async (app) => {
  const long = `start ${'x'.repeat(5000)} end`;
  app.fire('onTrayNoteResult', long);
  await flush();
  const shown = app.toasts().at(-1);
  assert.ok(shown.length < 400 && shown.includes('…'), shown);
  assert.ok(app.logs.some((l) => l.text.endsWith(long)));
}));

test('a registered taker gets its kind and the fallback stands back; a second taker is refused; a failing taker falls back', () => withResults(async (app) => {
  const { C } = app;
  const taken = [];
  C.registerChildResultTaker('note', (r) => { taken.push(plain(r)); });
  assert.throws(() => C.registerChildResultTaker('note', () => {}), /already registered/);
  assert.throws(() => C.registerChildResultTaker('video', () => {}), /no child result kind/);
  assert.throws(() => C.registerChildResultTaker('audio', 'not a function'), /needs a function/);
  C.registerChildResultTaker('audio', async () => { throw new Error('no audio item'); });

  app.fire('onTrayNoteResult', 'hello');
  app.fire('onTrayAudioResult', 'data:audio/webm;base64,CCCC', 2);
  await flush();
  assert.deepEqual(taken, [{ kind: 'note', text: 'hello' }]);
  assert.deepEqual(app.toasts().map((t) => t.split(':')[0]), ['Recording (2 s) not placed']);
  assert.ok(app.logs.some((l) => l.level === 'error' && l.text.includes('audio taker failed')));
}));
