'use strict';
// Developer smoke checks that need hardware: a phone over ADB and a board on a serial port.
// Neither is reachable from this machine's sidecar, so both answer plainly that they cannot run.

module.exports = {
  name: 'smoke',
  register(ops) {
    ops.register('vedaved-adb-smoke', async () => ({
      ok: false,
      code: 'unavailable',
      message: 'ADB smoke needs a connected phone, which this sidecar cannot reach',
    }));
    ops.register('vedaved-serial-smoke', async () => ({
      ok: false,
      code: 'unavailable',
      message: 'serial smoke needs a connected board, which this sidecar cannot reach',
    }));
  },
};
