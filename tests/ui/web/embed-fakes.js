'use strict';
// A fake of the bridge members the embedded views use: each member records its call and
// answers from a table (a value, or a function of the arguments; a throw rejects), and
// onEmbedEvent keeps the listeners so a test can emit the host's events by name.

const { plain } = require('../page-fixtures.js');

// The host's usual answers to the view commands: opened, done, no developer tools.
const EMBED_ANSWERS = {
  powerEmbedEnsure: { opened: true },
  powerEmbedSetBounds: true,
  powerEmbedSetVisible: true,
  powerEmbedSetClipHoles: true,
  powerEmbedDestroy: true,
  powerEmbedNavigate: true,
  powerEmbedReload: true,
  powerEmbedBack: true,
  powerEmbedForward: true,
  powerEmbedEval: true,
  powerEmbedEvalResult: true,
  powerEmbedDevtools: false,
  openExternal: '',
};

// members: name -> default answer; answers: name -> answer replacing the default.
function fakeEmbedBridge(members, answers = {}) {
  const calls = [];
  const listeners = {};
  const api = {
    onEmbedEvent(name, cb) {
      (listeners[name] = listeners[name] || []).push(cb);
      return () => {};
    },
  };
  Object.keys(members).forEach((name) => {
    api[name] = (...args) => {
      calls.push([name, ...plain(args.map((a) => (a === undefined ? null : a)))]);
      const answer = Object.prototype.hasOwnProperty.call(answers, name) ? answers[name] : members[name];
      try {
        return Promise.resolve(typeof answer === 'function' ? answer(...args) : answer);
      } catch (err) {
        return Promise.reject(err);
      }
    };
  });
  return {
    api,
    calls,
    answers,
    named: (name) => calls.filter((c) => c[0] === name).map((c) => c.slice(1)),
    clear: () => { calls.length = 0; },
    emit: (name, payload) => (listeners[name] || []).forEach((cb) => cb(payload)),
  };
}

// Timeouts run only when the test advances the clock; intervals and frames never run.
function fakeTimers(window) {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  window.setTimeout = (fn, ms) => { seq += 1; timers.set(seq, { fn, at: now + (Number(ms) || 0) }); return seq; };
  window.clearTimeout = (id) => timers.delete(id);
  window.setInterval = () => 0;
  window.clearInterval = () => {};
  window.requestAnimationFrame = () => 0;
  window.cancelAnimationFrame = () => {};
  return {
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const next = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!next) break;
        timers.delete(next[0]);
        now = next[1].at;
        next[1].fn();
      }
      now = end;
    },
  };
}

module.exports = { fakeEmbedBridge, fakeTimers, EMBED_ANSWERS };
