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

  closeAll() {
    for (const socket of this._subscribers) socket.destroy();
    this._subscribers.clear();
  }
}

module.exports = { EventHub, DEFAULT_BACKLOG_BYTES };
