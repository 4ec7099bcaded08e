'use strict';
// The protocol's own operations: `ping` for the host's liveness check and `shutdown`, which
// answers first and then ends the sidecar and everything it started.

module.exports = {
  name: 'core',
  register(ops, ctx) {
    ops.register('ping', async () => ({ ok: true }));
    ops.register('shutdown', async () => {
      // After this reply has been handed to the socket.
      setImmediate(() => ctx.shutdown());
      return { ok: true };
    });
  },
};
