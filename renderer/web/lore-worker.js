/*
 * The lore worker: runs C.llmWriter.matchLore off the page's thread, so that a page whose lore
 * keys hold a hostile expression cannot freeze the window (the page ends this worker when it
 * does not answer in time). Started by matchLoreGuarded with `new Worker('web/lore-worker.js')`.
 *
 * Message in: {id, items, gathered, cap, scan, rolls} (plain copies of the lore boxes, the
 * gathered parts and the scan; `rolls` are the chance rolls drawn by the page, used in
 * order). Replies: {id, ok: true, result} or {id, ok: false, message}. The page advances
 * the scan itself.
 */
'use strict';

(function (self) {
  const writer = () => self.Vantrel && self.Vantrel.llmWriter;
  if (typeof self.importScripts === 'function' && !writer()) self.importScripts('llm-writer.js');

  self.onmessage = (e) => {
    const msg = (e && e.data) || {};
    try {
      const rolls = Array.isArray(msg.rolls) ? msg.rolls.slice() : [];
      const result = writer().matchLore(msg.items, msg.gathered, {
        cap: msg.cap,
        scan: msg.scan, // a copy: read for the counters; the page advances its own
        random: () => (rolls.length ? rolls.shift() : Math.random()),
      });
      self.postMessage({ id: msg.id, ok: true, result });
    } catch (err) {
      self.postMessage({ id: msg.id, ok: false, message: String((err && err.message) || err) });
    }
  };
})(self);
