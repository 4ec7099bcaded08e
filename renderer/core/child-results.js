/*
 * Results the child windows send to the main page: the quick note's text ("note"), a snip
 * ("screenshot", or "screenshot-float" after "Screenshot Float") and a recording ("audio").
 * The module that places a kind of result registers its taker with
 * C.registerChildResultTaker(kind, taker); one taker per kind, a second one is refused. A
 * result that no module takes, or whose taker fails, is not dropped silently: a toast says
 * so and the console keeps the result (the note's text, the data URL of a picture or a
 * recording). Needs core.js and core-toast.js; listens through the bridge's
 * onTrayNoteResult, onTrayScreenshotResult, onTrayScreenshotFloatResult and
 * onTrayAudioResult when they are there.
 */
(function (C) {
  'use strict';

  const TAG = '[child results]';
  const TOAST_MS = 8000;
  const TOAST_TEXT_MAX = 200;

  // kind -> what the user calls it, and the bridge member that delivers it.
  const KINDS = {
    note: { what: 'Quick note', plural: 'quick notes', member: 'onTrayNoteResult' },
    screenshot: { what: 'Screenshot', plural: 'screenshots', member: 'onTrayScreenshotResult' },
    'screenshot-float': { what: 'Screenshot', plural: 'floating screenshots', member: 'onTrayScreenshotFloatResult' },
    audio: { what: 'Recording', plural: 'recordings', member: 'onTrayAudioResult' },
  };

  C.childResultTakers = C.hookTable('childResultTakers', () => ({}));
  const takerRegistry = C.makeRegistry('child result taker', C.childResultTakers);

  // taker: (result) -> anything (a promise is awaited); a throw or rejection counts as not
  // taken. result: { kind, text } for a note, { kind, dataUrl } for a screenshot,
  // { kind, audioDataUrl, durationSec } for a recording.
  C.registerChildResultTaker = function registerChildResultTaker(kind, taker) {
    if (!Object.prototype.hasOwnProperty.call(KINDS, kind)) throw new Error(`Vantrel: no child result kind "${kind}"`);
    if (typeof taker !== 'function') throw new Error(`Vantrel: child result taker "${kind}" needs a function`);
    return takerRegistry.add(kind, taker);
  };

  const text = (v) => (v === undefined || v === null ? '' : String(v));

  function shorten(s, max) {
    const one = s.replace(/\s+/g, ' ').trim();
    return one.length > max ? `${one.slice(0, max - 1)}…` : one;
  }

  // The toast for a result nobody took, and what the console keeps of it. Pure.
  function unclaimedNotice(result) {
    const kind = KINDS[result.kind];
    if (result.kind === 'note') {
      return {
        toast: `${kind.what} not placed: nothing here takes ${kind.plural} yet. "${shorten(result.text, TOAST_TEXT_MAX)}" is kept in the log.`,
        log: `${TAG} ${result.kind} not taken; its text:\n${result.text}`,
      };
    }
    const data = result.kind === 'audio' ? result.audioDataUrl : result.dataUrl;
    const length = result.kind === 'audio' && Number.isFinite(result.durationSec) ? ` (${Math.round(result.durationSec)} s)` : '';
    return {
      toast: `${kind.what}${length} not placed: nothing here takes ${kind.plural} yet. Its data is kept in the log.`,
      log: `${TAG} ${result.kind} not taken; its data URL:\n${data}`,
    };
  }

  function keep(result) {
    const notice = unclaimedNotice(result);
    console.warn(notice.log);
    if (typeof C.showToast === 'function') C.showToast(notice.toast, { type: 'warn', duration: TOAST_MS });
  }

  // Hands a result to its kind's taker, or keeps it. Answers true when a taker took it.
  async function deliver(result) {
    const taker = Object.prototype.hasOwnProperty.call(C.childResultTakers, result.kind)
      ? C.childResultTakers[result.kind] : null;
    if (taker) {
      try {
        await taker(result);
        return true;
      } catch (err) {
        console.error(`${TAG} the ${result.kind} taker failed`, err);
      }
    }
    keep(result);
    return false;
  }

  function listen() {
    const api = C.api;
    if (!api) return;
    const on = (kind, make) => {
      const member = api[KINDS[kind].member];
      if (typeof member !== 'function') return;
      member((a, b) => {
        deliver(make(a, b)).catch((err) => console.error(`${TAG} ${kind} result lost`, err));
      });
    };
    on('note', (t) => ({ kind: 'note', text: text(t) }));
    on('screenshot', (url) => ({ kind: 'screenshot', dataUrl: text(url) }));
    on('screenshot-float', (url) => ({ kind: 'screenshot-float', dataUrl: text(url) }));
    on('audio', (url, seconds) => ({ kind: 'audio', audioDataUrl: text(url), durationSec: Number(seconds) }));
  }

  listen();

  C.childResults = { deliver, unclaimedNotice, KINDS };
})(window.Vantrel);
