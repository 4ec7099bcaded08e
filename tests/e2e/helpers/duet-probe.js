'use strict';
// The Duet probe (tools/duet_probe.cpp) as a peer for the end-to-end tests: JSON lines in,
// JSON lines out.

const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const PROBE = process.env.VANTREL_DUET_PROBE || path.join(ROOT, 'build', 'vantrel-duet-probe');

class Probe {
  constructor() {
    if (!fs.existsSync(PROBE)) throw new Error(`${PROBE} does not exist: build it first (make build)`);
    this.proc = spawn(PROBE, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.events = [];
    this.seen = 0;
    this.wakers = [];
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      this.events.push(JSON.parse(line));
      for (const wake of this.wakers.splice(0)) wake();
    });
    this.exited = new Promise((resolve) => this.proc.on('exit', resolve));
  }

  send(command) {
    this.proc.stdin.write(JSON.stringify(command) + '\n');
  }

  // The next event (after those already taken) that matches; a generous deadline only guards
  // against a hang.
  async next(match, ms = 20000, what = 'matching') {
    const deadline = Date.now() + ms;
    for (;;) {
      const index = this.events.findIndex((e, i) => i >= this.seen && match(e));
      if (index >= 0) {
        this.seen = index + 1;
        return this.events[index];
      }
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no ${what} event; got ${JSON.stringify(this.events)}`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.wakers.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  event(name, ms) {
    return this.next((e) => e.event === name, ms, name);
  }

  async bind(options = {}) {
    this.send({ op: 'bind', bind: '127.0.0.1:0', ...options });
    return this.event('bound');
  }

  async quit() {
    if (this.proc.exitCode !== null) return;
    this.send({ op: 'quit' });
    await this.exited;
  }
}

module.exports = { Probe, PROBE };
