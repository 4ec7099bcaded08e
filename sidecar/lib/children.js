'use strict';
// Processes the sidecar starts on the host's behalf (Python runs, terminals, tools). They are
// tracked here so that shutdown and the host's death end them too.

class ChildSet {
  constructor() {
    this._children = new Map(); // pid -> {child, group}
  }

  get size() {
    return this._children.size;
  }

  // `group`: the child leads its own process group (spawned detached), and the whole group is
  // signalled, so whatever it started goes with it.
  track(child, { group = false } = {}) {
    if (!child || !child.pid) return child;
    const pid = child.pid;
    this._children.set(pid, { child, group });
    child.once('exit', () => this._children.delete(pid));
    return child;
  }

  signalAll(signal) {
    for (const [pid, { child, group }] of this._children) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      try {
        process.kill(group ? -pid : pid, signal);
      } catch {
        // already gone
      }
    }
  }

  // Asks politely, then kills what is left after graceMs.
  endAll(graceMs) {
    if (this._children.size === 0) return Promise.resolve();
    this.signalAll('SIGTERM');
    return new Promise((resolve) => {
      setTimeout(() => {
        this.signalAll('SIGKILL');
        resolve();
      }, graceMs);
    });
  }
}

module.exports = { ChildSet };
