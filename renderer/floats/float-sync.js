/*
 * Live float sync: registers C.floatSync, loaded by the main page and by both float pages before
 * any user of it. `shouldApply` is the rule both sides use to accept a scene packet; `createLink`
 * is the one engine behind the main window's links and the float pages' own link (200 ms send
 * timer, C._floatApplying while a body is applied, the last agreed body, unchanged bodies never
 * sent, large bodies fetched, packets held while the item mounts or a push is in flight);
 * `merge3` joins two sides' edits made on one base. Needs nothing else on C.
 *
 * Convergence: every push carries `baseGen`, the generation its body was built on. A side keeps
 * one push in flight and holds arriving packets until the host answers it, so the host's order
 * is the one order. A packet built on the receiver's last agreed generation, meeting no unsent
 * local edit, is applied as it is; anything else is merged three ways (base from the last
 * bodies by generation) and the merge is pushed back when it differs from what arrived.
 */
(function (C) {
  'use strict';

  const PUSH_DELAY_MS = 200;
  const HISTORY = 16;
  const PARENTS = 64;
  const CLOSE_WAIT_MS = 1000;
  const MAX_BODY_CHARS = 64 * 1024 * 1024;

  function shouldApply(packet, lastApplied, myOrigin) {
    if (!packet || packet.gen === undefined || packet.gen === null) return false;
    if (packet.origin && packet.origin === myOrigin) return false;
    if (lastApplied !== null && lastApplied !== undefined && !(Number(packet.gen) > Number(lastApplied))) {
      return false;
    }
    return true;
  }

  // ---------------------------------------------------------------------------------------
  // Three-way merge

  function isPlain(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function equal(a, b) {
    if (a === b) return true;
    if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') {
      return typeof a === 'number' && typeof b === 'number' && Number.isNaN(a) && Number.isNaN(b);
    }
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    if (Array.isArray(a)) {
      if (a.length !== b.length) return false;
      for (let i = 0; i < a.length; i += 1) if (!equal(a[i], b[i])) return false;
      return true;
    }
    const ka = Object.keys(a);
    if (ka.length !== Object.keys(b).length) return false;
    for (const k of ka) {
      if (!Object.prototype.hasOwnProperty.call(b, k) || !equal(a[k], b[k])) return false;
    }
    return true;
  }

  function isRecordList(v) {
    if (!Array.isArray(v)) return false;
    const seen = new Set();
    for (const r of v) {
      if (!isPlain(r) || r.id === undefined || r.id === null || seen.has(r.id)) return false;
      seen.add(r.id);
    }
    return true;
  }

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  // Both changed one value: a conflict, decided by `prefer`; the loser is noted.
  function pick(ctx, path, ours, theirs) {
    const winner = ctx.prefer === 'ours' ? ours : theirs;
    ctx.conflicts.push({ path: path.slice(), ours, theirs, kept: ctx.prefer === 'ours' ? 'ours' : 'theirs' });
    return winner;
  }

  // A key (or record) present on one side only.
  function oneSided(ctx, path, inBase, baseValue, value, otherSide) {
    if (!inBase) return { keep: true, value }; // added on that side
    if (equal(baseValue, value)) return { keep: false }; // removed on the other side
    // Removed on one side, changed on the other: the change is kept, so nothing is lost.
    ctx.conflicts.push({ path: path.slice(), removedBy: otherSide });
    return { keep: true, value };
  }

  function mergeObjects(ctx, path, base, ours, theirs, partialTheirs) {
    const b = isPlain(base) ? base : {};
    const out = {};
    for (const k of Object.keys(ours)) {
      path.push(k);
      if (has(theirs, k)) out[k] = mergeValue(ctx, path, has(b, k) ? b[k] : undefined, ours[k], theirs[k]);
      else if (partialTheirs) out[k] = ours[k];
      else {
        const r = oneSided(ctx, path, has(b, k), b[k], ours[k], 'theirs');
        if (r.keep) out[k] = r.value;
      }
      path.pop();
    }
    for (const k of Object.keys(theirs)) {
      if (has(ours, k)) continue;
      path.push(k);
      const r = oneSided(ctx, path, has(b, k), b[k], theirs[k], 'ours');
      if (r.keep) out[k] = r.value;
      path.pop();
    }
    return out;
  }

  function mergeRecords(ctx, path, base, ours, theirs) {
    const byId = (list) => {
      const m = new Map();
      if (isRecordList(list)) for (const r of list) m.set(r.id, r);
      return m;
    };
    const b = byId(base);
    const o = byId(ours);
    const t = byId(theirs);
    const out = [];
    for (const r of theirs) {
      path.push(r.id);
      if (o.has(r.id)) out.push(mergeValue(ctx, path, b.get(r.id), o.get(r.id), r));
      else {
        const kept = oneSided(ctx, path, b.has(r.id), b.get(r.id), r, 'ours');
        if (kept.keep) out.push(kept.value);
      }
      path.pop();
    }
    for (const r of ours) {
      if (t.has(r.id)) continue;
      path.push(r.id);
      const kept = oneSided(ctx, path, b.has(r.id), b.get(r.id), r, 'theirs');
      if (kept.keep) out.push(kept.value);
      path.pop();
    }
    return out;
  }

  function mergeValue(ctx, path, base, ours, theirs, partialTheirs) {
    if (partialTheirs && isPlain(ours) && isPlain(theirs)) return mergeObjects(ctx, path, base, ours, theirs, true);
    if (equal(ours, theirs)) return ours;
    if (base !== undefined && equal(base, ours)) return theirs;
    if (base !== undefined && equal(base, theirs)) return ours;
    if (isPlain(ours) && isPlain(theirs)) return mergeObjects(ctx, path, base, ours, theirs, partialTheirs);
    if (isRecordList(ours) && isRecordList(theirs)) return mergeRecords(ctx, path, base, ours, theirs);
    return pick(ctx, path, ours, theirs);
  }

  // Joins two edits of one base: objects by key, records (arrays of objects with distinct `id`)
  // by id, cells (keys of a cell object) by address; any other value both sides changed comes
  // from `prefer` ("ours" or "theirs", the default). `partialTheirs`: top-level keys that the
  // other side does not carry stay as ours (the two sides' bodies need not hold the same keys).
  // Answers { value, conflicts }.
  function merge3(base, ours, theirs, options) {
    const o = options || {};
    const ctx = { prefer: o.prefer === 'ours' ? 'ours' : 'theirs', conflicts: [] };
    const value = mergeValue(ctx, [], base, ours, theirs, Boolean(o.partialTheirs));
    return { value, conflicts: ctx.conflicts };
  }

  // ---------------------------------------------------------------------------------------
  // The link engine

  function json(value) {
    return JSON.stringify(value === undefined ? null : value);
  }

  function parse(text, fallback) {
    if (typeof text !== 'string' || text === '') return fallback;
    try { return JSON.parse(text); } catch (err) { return fallback; }
  }

  function warn(tag, message, err) {
    if (typeof console !== 'undefined') console.warn(`${tag} ${message}`, err || '');
  }

  /*
   * options: origin ("main" or "float"); push(payload) -> promise of the gen or null, payload
   * {origin, body, baseGen, simTransfer?}; get() -> promise of the stored packet; adapter:
   * capture() -> body, apply(body, info) -> true when taken, editing() -> the user is typing
   * in this side's item now (optional); delayMs (200); tag (log prefix); mounted (false: hold
   * packets until `mounted` is called; default true); keepAgreed (default true: the CAD page
   * passes false and sends whatever it captures).
   */
  function createLink(options) {
    const o = options || {};
    const origin = o.origin || 'float';
    const adapter = o.adapter || {};
    const tag = o.tag || '[float-sync]';
    const delayMs = Number.isFinite(o.delayMs) ? o.delayMs : PUSH_DELAY_MS;
    const keepAgreed = o.keepAgreed !== false;

    const link = {
      origin,
      lastApplied: 0,
      agreed: '',
      history: new Map(),
      parents: new Map(),
      applying: false,
      mounted: o.mounted !== false,
      detached: false,
      pending: null,
      closed: false,
      timer: null,
      held: [],
      chain: Promise.resolve(),
      inFlight: false,
      sends: 0,
    };

    function remember(gen, text) {
      link.history.set(Number(gen), text);
      while (link.history.size > HISTORY) link.history.delete(link.history.keys().next().value);
    }

    function capture() {
      return adapter.capture();
    }

    function captureText() {
      try { return json(capture()); } catch (err) { warn(tag, 'capture failed', err); return null; }
    }

    function setApplying(on) {
      link.applying = on;
      if (on) {
        link.savedApplying = C._floatApplying;
        C._floatApplying = true;
      } else {
        C._floatApplying = link.savedApplying || false;
        link.savedApplying = undefined;
      }
    }

    function applyBody(body, info) {
      setApplying(true);
      try {
        return adapter.apply(body, info || {}) === true;
      } catch (err) {
        warn(tag, 'apply failed', err);
        return false;
      } finally {
        setApplying(false);
      }
    }

    // Runs operations one after another: a push and its answer, then the next packet.
    function enqueue(op) {
      const run = link.chain.then(op).catch((err) => warn(tag, 'sync step failed', err));
      link.chain = run;
      return run;
    }

    function cancelTimer() {
      if (link.timer) clearTimeout(link.timer);
      link.timer = null;
    }

    function schedule() {
      if (link.closed || link.applying || C._floatApplying || !link.mounted || link.detached) return;
      cancelTimer();
      link.timer = setTimeout(() => {
        link.timer = null;
        flush();
      }, delayMs);
    }

    async function send(extra) {
      if (link.closed && !extra?.final) return;
      if (!link.mounted || link.detached) return;
      const forced = Boolean(extra && extra.simTransfer);
      let body;
      try { body = capture(); } catch (err) { warn(tag, 'capture failed', err); return; }
      const text = json(body);
      if (keepAgreed && text === link.agreed && !forced) return;
      if (text.length > MAX_BODY_CHARS) {
        warn(tag, 'body larger than 64 MiB not sent');
        return;
      }
      const previous = link.agreed;
      link.agreed = text;
      const payload = { origin, body, baseGen: link.lastApplied };
      if (extra && extra.simTransfer) payload.simTransfer = extra.simTransfer;
      link.inFlight = true;
      link.sends += 1;
      let gen = null;
      try {
        gen = await o.push(payload);
      } catch (err) {
        warn(tag, 'push failed', err);
      } finally {
        link.inFlight = false;
      }
      if (gen === null || gen === undefined || !Number.isFinite(Number(gen))) {
        link.agreed = previous; // a later edit tries again
        return;
      }
      // The host's answer orders this body: what arrives numbered lower is older than it.
      noteParent(gen, payload.baseGen);
      if (Number(gen) > Number(link.lastApplied)) link.lastApplied = Number(gen);
      remember(gen, text);
    }

    function flush(extra) {
      cancelTimer();
      return enqueue(async () => {
        await send(extra);
        await drainHeld();
      });
    }

    async function fetchIfNeeded(packet) {
      if (!packet.pull && packet.body !== undefined) return packet;
      let fetched = null;
      try { fetched = await o.get(); } catch (err) { fetched = null; }
      if (!fetched || fetched.body === undefined || fetched.body === null) return null;
      return fetched;
    }

    // Which generation each body was built on, for every packet seen (also those dropped as
    // old) and every own push.
    function noteParent(gen, baseGen) {
      if (gen === undefined || gen === null || baseGen === undefined || baseGen === null) return;
      link.parents.set(Number(gen), Number(baseGen));
      while (link.parents.size > PARENTS) link.parents.delete(link.parents.keys().next().value);
    }

    // The base of a merge: the newest body of this side's own line (pushed or applied here)
    // that the packet descends from. None found: no base, so a key one side lacks counts as
    // added by the other, never as removed, and nothing is lost.
    function baseFor(packet) {
      let gen = packet.baseGen;
      for (let step = 0; step < PARENTS && gen !== undefined && gen !== null; step += 1) {
        if (link.history.has(Number(gen))) return parse(link.history.get(Number(gen)));
        gen = link.parents.get(Number(gen));
      }
      return undefined;
    }

    async function process(packet) {
      if (packet) noteParent(packet.gen, packet.baseGen);
      if (!shouldApply(packet, link.lastApplied, origin)) return;
      const p = await fetchIfNeeded(packet);
      if (!p || !shouldApply(p, link.lastApplied, origin)) return;
      noteParent(p.gen, p.baseGen);
      const gen = Number(p.gen);
      const theirsText = json(p.body);
      if (link.detached) {
        link.pending = p.body;
        link.lastApplied = gen;
        remember(gen, theirsText);
        return;
      }
      const oursText = captureText();
      const unsent = oursText !== null && keepAgreed && oursText !== link.agreed;
      const onBase = p.baseGen !== undefined && p.baseGen !== null && Number(p.baseGen) === Number(link.lastApplied);
      const asIs = !keepAgreed || oursText === null || (!unsent && (onBase || p.baseGen === undefined || p.baseGen === null));
      let body = p.body;
      let conflicts = [];
      if (!asIs) {
        const prefer = typeof adapter.editing === 'function' && adapter.editing() ? 'ours' : 'theirs';
        const merged = merge3(baseFor(p), parse(oursText), p.body, { prefer, partialTheirs: true });
        body = merged.value;
        conflicts = merged.conflicts;
      }
      const mergedDiffers = !asIs && json(body) !== theirsText;
      if (!applyBody(body, { merged: !asIs, conflicts, packet: p })) return;
      link.lastApplied = gen;
      remember(gen, theirsText);
      if (!keepAgreed) return;
      const now = captureText();
      // A merge that holds more than what arrived goes back to the other side.
      link.agreed = mergedDiffers ? theirsText : (now === null ? theirsText : now);
      if (mergedDiffers) await send();
    }

    async function drainHeld() {
      while (link.held.length && link.mounted && !link.inFlight) {
        const packet = link.held.shift();
        await process(packet);
      }
    }

    function receive(packet) {
      if (!packet || link.closed) return Promise.resolve();
      if (!link.mounted) {
        link.held = [packet]; // the newest is enough before the item exists
        return Promise.resolve();
      }
      link.held.push(packet);
      link.held.sort((a, b) => Number(a.gen) - Number(b.gen));
      return enqueue(drainHeld);
    }

    // The item exists now (float pages): take the generation it was built from, then the
    // packets that arrived meanwhile.
    function markMounted(gen) {
      link.mounted = true;
      link.lastApplied = Number(gen) || 0;
      const text = captureText();
      link.agreed = text === null ? '' : text;
      if (link.lastApplied) remember(link.lastApplied, link.agreed);
      return enqueue(drainHeld);
    }

    function detach() {
      cancelTimer();
      link.detached = true;
    }

    // The item is back: what the other side sent meanwhile wins and is not sent back;
    // without it the page's state goes out.
    function attach() {
      link.detached = false;
      return enqueue(async () => {
        if (link.pending !== null) {
          const body = link.pending;
          link.pending = null;
          applyBody(body, { attach: true });
          const now = captureText();
          link.agreed = now === null ? '' : now;
          return;
        }
        await send();
      });
    }

    // Sends the last edit and waits (at most 1 s) for it and the push in flight.
    function close(waitMs) {
      cancelTimer();
      const done = flush({ final: true });
      link.closed = true;
      const limit = Number.isFinite(waitMs) ? waitMs : CLOSE_WAIT_MS;
      return Promise.race([done, new Promise((resolve) => setTimeout(resolve, limit))]);
    }

    Object.assign(link, { schedule, flush, receive, markMounted, detach, attach, close, cancelTimer });
    return link;
  }

  C.floatSync = {
    shouldApply,
    createLink,
    merge3,
    equal,
    PUSH_DELAY_MS,
    HISTORY,
    MAX_BODY_CHARS,
  };
})(window.Vantrel = window.Vantrel || {});
