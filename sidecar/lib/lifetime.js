'use strict';
// The sidecar never outlives the host: when its parent goes (the host crashed or was killed),
// the parent id changes to whoever adopted us, and we shut down.

const PARENT_CHECK_MS = 200;

function watchParent(onGone, { intervalMs = PARENT_CHECK_MS } = {}) {
  const parent = process.ppid;
  const timer = setInterval(() => {
    if (process.ppid !== parent) {
      clearInterval(timer);
      onGone();
    }
  }, intervalMs);
  timer.unref();
  return () => clearInterval(timer);
}

// The parent-death signal (SIGTERM) and the usual quit signals end the run in order.
function onQuitSignals(handler) {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, handler);
}

module.exports = { watchParent, onQuitSignals };
