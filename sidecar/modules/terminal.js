'use strict';
// Terminal commands: `terminal-exec` runs one command line through the user's shell (when
// /etc/shells lists it, else /bin/sh), in its own process group, with standard input closed;
// `terminal-kill` ends it. Output and the end come back as terminal-* events by command id.

const fs = require('node:fs');
const os = require('node:os');
const { RunTable } = require('../python/runs');

const FALLBACK_SHELL = '/bin/sh';

function listedShells(text) {
  return text.split('\n').map((line) => line.trim()).filter((line) => line && !line.startsWith('#'));
}

// $SHELL when it is an absolute path that /etc/shells lists, else /bin/sh.
function chooseShell(env = process.env, shellsText = null) {
  const wanted = env.SHELL || '';
  if (!wanted.startsWith('/')) return FALLBACK_SHELL;
  let text = shellsText;
  if (text === null) {
    try {
      text = fs.readFileSync('/etc/shells', 'utf8');
    } catch {
      return FALLBACK_SHELL;
    }
  }
  return listedShells(text).includes(wanted) ? wanted : FALLBACK_SHELL;
}

function isFolder(dir) {
  try {
    return fs.statSync(dir).isDirectory();
  } catch {
    return false;
  }
}

module.exports = {
  name: 'terminal',
  chooseShell,
  register(ops, ctx) {
    const runs = new RunTable({
      prefix: 'terminal', idKey: 'commandId', events: ctx.events, children: ctx.children,
    });
    ctx.onShutdown(() => runs.killAll());

    ops.register('terminal-exec', async (payload) => {
      const p = payload || {};
      if (typeof p.commandId !== 'string' || p.commandId === '') {
        return { success: false, error: 'commandId must be a non-empty string' };
      }
      if (typeof p.command !== 'string') return { success: false, error: 'command must be a string' };
      if (!runs.reserve(p.commandId)) {
        return { success: false, error: `command id already running: ${p.commandId}` };
      }
      const cwd = typeof p.cwd === 'string' && p.cwd !== '' ? p.cwd : os.homedir();
      if (!isFolder(cwd)) {
        const msg = `working folder not found: ${cwd}`;
        setImmediate(() => runs.fail(p.commandId, msg));
        return { success: false, error: msg };
      }
      const shell = chooseShell();
      runs.start(p.commandId, { command: shell, args: ['-c', p.command], cwd, env: process.env });
      return { success: true, shell };
    });

    ops.register('terminal-kill', async (payload) => {
      const id = payload && payload.commandId;
      return typeof id === 'string' && runs.kill(id);
    });
  },
};
