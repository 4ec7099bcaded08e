'use strict';
// The event side of the protocol: every `subscribe` connection gets each event line. A reader
// that falls behind loses high-rate lines only; control lines (exits, errors, status) are always
// queued, so a run's end is never lost.

const { isHighRate } = require('./protocol');

// Bytes waiting in a subscriber's write buffer beyond which high-rate lines are dropped. Node
// writes straight to the kernel while it can, so a backlog here means the reader is behind.
const DEFAULT_BACKLOG_BYTES = 64 * 1024;

class EventHub {
  constructor({ backlogBytes = DEFAULT_BACKLOG_BYTES } = {}) {
    this._backlogBytes = backlogBytes;
    this._subscribers = new Set();
    this.dropped = 0;
  }

  get size() {
    return this._subscribers.size;
  }

  add(socket) {
    this._subscribers.add(socket);
    const remove = () => this._subscribers.delete(socket);
    socket.once('close', remove);
    socket.once('error', remove);
  }

  // `event` is an object with a string `type`; it is serialised once for all subscribers.
  emit(event) {
    if (this._subscribers.size === 0) return;
    const line = `${JSON.stringify(event)}\n`;
    const droppable = isHighRate(event);
    for (const socket of this._subscribers) {
      if (socket.destroyed || !socket.writable) continue;
      if (droppable && socket.writableLength >= this._backlogBytes) {
        this.dropped += 1;
        continue;
      }
      socket.write(line);
    }
  }

  // Whether some subscriber is behind by the backlog limit or more. Producers that may pause
  // (a child's output pipes) hold off while this is true, so the sidecar never grows.
  backlogged() {
    for (const socket of this._subscribers) {
      if (!socket.destroyed && socket.writable && socket.writableLength >= this._backlogBytes) {
        return true;
      }
    }
    return false;
  }

  // Calls fn once no subscriber is backlogged any more (at once when none is).
  whenDrained(fn) {
    const waiting = [...this._subscribers].filter((socket) => !socket.destroyed && socket.writable
      && socket.writableLength >= this._backlogBytes);
    if (waiting.length === 0) {
      fn();
      return;
    }
    let done = false;
    const check = () => {
      if (done || this.backlogged()) return;
      done = true;
      for (const socket of waiting) {
        socket.removeListener('drain', check);
        socket.removeListener('close', check);
      }
      fn();
    };
    for (const socket of waiting) {
      socket.on('drain', check);
      socket.on('close', check);
    }
  }

  closeAll() {
    for (const socket of this._subscribers) socket.destroy();
    this._subscribers.clear();
  }
}

module.exports = { EventHub, DEFAULT_BACKLOG_BYTES };
