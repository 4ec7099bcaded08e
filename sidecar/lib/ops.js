'use strict';
// The dispatch table: each area module registers the operations it serves. An operation is an
// async function (payload, ctx) => reply; whatever it returns goes back to the host unchanged.

const { failure } = require('./protocol');

// Names the host sends: lower-case words joined by hyphens.
const OP_NAME = /^[a-z][a-z0-9]*(-[a-z0-9]+)*$/;

class OpTable {
  constructor() {
    this._ops = new Map();
  }

  register(name, handler) {
    if (!OP_NAME.test(name)) throw new Error(`op name must be kebab case: ${name}`);
    if (typeof handler !== 'function') throw new Error(`op ${name} needs a handler function`);
    if (this._ops.has(name)) throw new Error(`op registered twice: ${name}`);
    this._ops.set(name, handler);
  }

  has(name) {
    return this._ops.has(name);
  }

  names() {
    return [...this._ops.keys()];
  }

  // Never throws: an unknown op and a failing handler become failure objects.
  async dispatch(op, payload, ctx) {
    const handler = this._ops.get(op);
    if (!handler) return failure('unknown-op', `unknown op: ${op}`);
    try {
      return await handler(payload, ctx);
    } catch (err) {
      return failure('op-failed', err && err.message ? err.message : String(err));
    }
  }
}

module.exports = { OpTable };
