'use strict';
// Panel channel subscriptions: each subscription gets `panel-event` values of its channel at
// most maxHz a second, the latest value always delivered in the end.

const MAX_SUBSCRIPTIONS = 4096;
const DEFAULT_HZ = 60;

class PanelChannels {
  constructor(emit, { now = Date.now } = {}) {
    this._emit = emit;
    this._now = now;
    this._subs = new Map();
    this._byChannel = new Map();
    this._next = 1;
  }

  get size() {
    return this._subs.size;
  }

  // Returns {subId} or {error}.
  subscribe(channel, maxHz) {
    if (this._subs.size >= MAX_SUBSCRIPTIONS) return { error: `at most ${MAX_SUBSCRIPTIONS} subscriptions` };
    const hz = maxHz === null || maxHz === undefined ? DEFAULT_HZ : Math.min(1000, Math.max(1, maxHz));
    const subId = `ps-${this._next}`;
    this._next += 1;
    const sub = { subId, channel, intervalMs: 1000 / hz, lastSent: -Infinity, pending: null, timer: null };
    this._subs.set(subId, sub);
    if (!this._byChannel.has(channel)) this._byChannel.set(channel, new Set());
    this._byChannel.get(channel).add(sub);
    return { subId };
  }

  unsubscribe(subId) {
    const sub = this._subs.get(subId);
    if (!sub) return false;
    clearTimeout(sub.timer);
    this._subs.delete(subId);
    const set = this._byChannel.get(sub.channel);
    set.delete(sub);
    if (set.size === 0) this._byChannel.delete(sub.channel);
    return true;
  }

  hasSubscribers(channel) {
    return this._byChannel.has(channel);
  }

  publish(channel, value) {
    const set = this._byChannel.get(channel);
    if (!set) return;
    const now = this._now();
    for (const sub of set) {
      if (now - sub.lastSent >= sub.intervalMs && !sub.timer) {
        this._send(sub, 'value', value, now);
      } else {
        sub.pending = { value, timestamp: now };
        if (!sub.timer) {
          const wait = Math.max(0, sub.intervalMs - (now - sub.lastSent));
          sub.timer = setTimeout(() => this._flush(sub), wait);
        }
      }
    }
  }

  // A control's new typed value: sent at once to every subscription of the channel.
  config(channel, value) {
    const set = this._byChannel.get(channel);
    if (!set) return;
    for (const sub of set) {
      this._emit({ kind: 'config', channel, value, timestamp: this._now(), subId: sub.subId });
    }
  }

  // Drops values still waiting (a run ended); subscriptions stay.
  clearPending() {
    for (const sub of this._subs.values()) {
      clearTimeout(sub.timer);
      sub.timer = null;
      sub.pending = null;
    }
  }

  _flush(sub) {
    sub.timer = null;
    if (!sub.pending || !this._subs.has(sub.subId)) return;
    const { value } = sub.pending;
    sub.pending = null;
    this._send(sub, 'value', value, this._now());
  }

  _send(sub, kind, value, now) {
    sub.lastSent = now;
    this._emit({ kind, channel: sub.channel, value, timestamp: now, subId: sub.subId });
  }
}

module.exports = { PanelChannels, MAX_SUBSCRIPTIONS, DEFAULT_HZ };
