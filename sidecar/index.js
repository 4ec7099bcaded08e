'use strict';
// Vantrel's sidecar. Started by the host as `node index.js --port 0` with the per-run token in
// VANTREL_SIDECAR_TOKEN; its first line on standard output is the ready line
// {"ok":true,"port":N}. Everything it prints later is only logged by the host.

const { Sidecar } = require('./lib/sidecar');
const { TOKEN_ENV } = require('./lib/protocol');
const { watchParent, onQuitSignals } = require('./lib/lifetime');
const modules = require('./modules');

function say(line) {
  process.stdout.write(`${line}\n`);
}

function refuse(error) {
  say(JSON.stringify({ ok: false, error }));
  process.exitCode = 1;
}

// The tests shorten the head deadline through the environment; nothing else sets it.
const HEAD_DEADLINE_ENV = 'VANTREL_SIDECAR_HEAD_DEADLINE_MS';

function headDeadline() {
  const text = process.env[HEAD_DEADLINE_ENV] || '';
  delete process.env[HEAD_DEADLINE_ENV];
  return /^[1-9]\d{0,6}$/.test(text) ? Number(text) : undefined;
}

function portArgument(argv) {
  const at = argv.indexOf('--port');
  if (at === -1) return 0;
  const text = argv[at + 1];
  if (!/^\d+$/.test(text || '')) return null;
  const port = Number(text);
  return port <= 65535 ? port : null;
}

async function main() {
  const token = process.env[TOKEN_ENV] || '';
  // Programs we start (Python, terminals) must not be able to talk to us.
  delete process.env[TOKEN_ENV];
  if (!token) return refuse(`${TOKEN_ENV} is not set`);
  const port = portArgument(process.argv.slice(2));
  if (port === null) return refuse('--port needs a number from 0 to 65535');

  const sidecar = new Sidecar({
    token,
    root: process.env.VANTREL_ROOT || '',
    appDataDir: process.env.VANTREL_APP_DATA_DIR || '',
    log: say,
    headDeadlineMs: headDeadline(),
  });
  for (const module of modules) sidecar.use(module);

  let listening;
  try {
    listening = await sidecar.listen(port);
  } catch (err) {
    return refuse(`listen failed: ${err.message}`);
  }
  watchParent(() => sidecar.shutdown());
  onQuitSignals(() => sidecar.shutdown());
  // Our output is a pipe to the host: when it breaks, the host has gone.
  process.stdout.on('error', () => sidecar.shutdown());
  say(JSON.stringify({ ok: true, port: listening }));
  return undefined;
}

main();
