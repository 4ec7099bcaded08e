'use strict';
// Shared by the run tests: an in-process sidecar with the run modules, Debian's Python first
// on PATH (numpy and matplotlib live there), and waiting for a run's end event.

const { Sidecar } = require('../../sidecar/lib/sidecar');
const core = require('../../sidecar/modules/core');
const { TOKEN, call, subscribe, until } = require('./helpers');

if (!(process.env.PATH || '').startsWith('/usr/bin:')) {
  process.env.PATH = `/usr/bin:${process.env.PATH || ''}`;
}

async function startRunSidecar(t, modules, options = {}) {
  const sidecar = new Sidecar({ token: TOKEN, exit: () => {}, ...options });
  sidecar.use(core);
  for (const module of modules) sidecar.use(module);
  const port = await sidecar.listen(0);
  const events = await subscribe(port);
  await until(() => sidecar.events.size === 1, 'the subscriber');
  t.after(async () => {
    events.socket.destroy();
    await sidecar.shutdown();
  });
  const op = (name, payload) => call(port, { op: name, token: TOKEN, payload });
  const parsed = () => events.lines.map((line) => JSON.parse(line));
  // The events of one id, waiting for its end event (exit or error).
  const endOf = async (prefix, key, id, timeoutMs = 30000) => {
    const isEnd = (e) => e[key] === id && (e.type === `${prefix}-exit` || e.type === `${prefix}-error`);
    await until(() => parsed().some(isEnd), `the end of ${id}`, timeoutMs);
    // Anything late would show up here.
    await new Promise((r) => setTimeout(r, 100));
    return parsed().filter((e) => e[key] === id);
  };
  const textOf = (events, type) => events.filter((e) => e.type === type).map((e) => e.data).join('');
  return { sidecar, port, events, op, parsed, endOf, textOf };
}

// Processes whose command line holds `marker`.
function processesWith(marker) {
  const fs = require('node:fs');
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8');
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const zombie = stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z';
      if (cmd.includes(marker) && !zombie && Number(name) !== process.pid) found.push(Number(name));
    } catch { /* gone */ }
  }
  return found;
}

module.exports = { startRunSidecar, processesWith, until };
