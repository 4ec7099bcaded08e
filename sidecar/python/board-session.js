'use strict';
// One open serial port to a CircuitPython board. While idle its bytes go to `onData` as they
// come; the raw REPL (Ctrl-A) runs code: the code and Ctrl-D go out, the board answers "OK",
// the output, Ctrl-D, the error text, Ctrl-D and ">". One raw-REPL job at a time.

const ENTER_RAW = Buffer.from('\r\x01');
const INTERRUPT = Buffer.from('\r\x03\x03');
const LEAVE_RAW = Buffer.from('\x02');
const RAW_BANNER = 'raw REPL; CTRL-B to exit\r\n>';
const EOT = 0x04;
const WRITE_CHUNK = 256;
const PROMPT_TIMEOUT_MS = 5000;
const SETTLE_MS = 100;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class BoardSession {
  /** port: an open duplex with write(bytes, cb), on('data'); onData(bytes) while idle */
  constructor(id, port, onData) {
    this.id = id;
    this._port = port;
    this._onData = onData;
    this._rx = Buffer.alloc(0);
    this._capturing = false;
    this._waiters = new Set();
    this._queue = Promise.resolve();
    this.closed = false;
    port.on('data', (chunk) => this._received(Buffer.from(chunk)));
  }

  _received(chunk) {
    if (!this._capturing) {
      this._onData(chunk);
      return;
    }
    this._rx = Buffer.concat([this._rx, chunk]);
    for (const waiter of [...this._waiters]) waiter();
  }

  write(bytes) {
    return new Promise((resolve, reject) => {
      this._port.write(bytes, (err) => (err ? reject(err) : resolve()));
    });
  }

  // Resolves once test(rx) returns a value other than undefined; rejects after timeoutMs
  // (0: never) or when the port closes.
  _until(test, timeoutMs) {
    return new Promise((resolve, reject) => {
      let timer = null;
      const check = () => {
        if (this.closed) {
          finish();
          reject(new Error('the board was disconnected'));
          return;
        }
        const value = test(this._rx);
        if (value === undefined) return;
        finish();
        resolve(value);
      };
      const finish = () => {
        this._waiters.delete(check);
        if (timer) clearTimeout(timer);
      };
      this._waiters.add(check);
      if (timeoutMs) {
        timer = setTimeout(() => {
          finish();
          reject(new Error('the board did not answer'));
        }, timeoutMs);
      }
      check();
    });
  }

  // Runs `job` alone on the port.
  _exclusive(job) {
    const next = this._queue.then(job, job);
    this._queue = next.then(() => {}, () => {});
    return next;
  }

  /**
   * Runs code through the raw REPL -> {ok, output, error}. onOutput(bytes) sees the output as
   * it arrives (streamed runs).
   */
  exec(code, onOutput = null) {
    return this._exclusive(async () => {
      this._capturing = true;
      this._rx = Buffer.alloc(0);
      try {
        await this.write(INTERRUPT);
        await sleep(SETTLE_MS);
        this._rx = Buffer.alloc(0);
        await this.write(ENTER_RAW);
        await this._until((rx) => (rx.includes(RAW_BANNER) ? true : undefined), PROMPT_TIMEOUT_MS);
        this._rx = Buffer.alloc(0);
        const bytes = Buffer.from(code, 'utf8');
        for (let at = 0; at < bytes.length; at += WRITE_CHUNK) await this.write(bytes.subarray(at, at + WRITE_CHUNK));
        await this.write(Buffer.from([EOT]));
        await this._until((rx) => (rx.length >= 2 ? true : undefined), PROMPT_TIMEOUT_MS);
        if (this._rx.subarray(0, 2).toString() !== 'OK') {
          return { ok: false, output: '', error: `raw REPL refused the code: ${this._rx.toString('utf8')}` };
        }
        // Output up to the first Ctrl-D, handed on as it arrives.
        let sent = 2;
        const output = await this._until((rx) => {
          const end = rx.indexOf(EOT, 2);
          const upto = end === -1 ? rx.length : end;
          if (onOutput && upto > sent) onOutput(rx.subarray(sent, upto));
          sent = Math.max(sent, upto);
          return end === -1 ? undefined : rx.subarray(2, end);
        }, 0);
        const errorStart = 2 + output.length + 1;
        const error = await this._until((rx) => {
          const end = rx.indexOf(EOT, errorStart);
          return end === -1 ? undefined : rx.subarray(errorStart, end);
        }, 0);
        await this.write(LEAVE_RAW);
        await sleep(SETTLE_MS);
        const errorText = error.toString('utf8');
        return { ok: errorText === '', output: output.toString('utf8'), error: errorText || null };
      } finally {
        this._capturing = false;
        this._rx = Buffer.alloc(0);
      }
    });
  }

  interrupt() {
    return this.write(Buffer.from('\x03'));
  }

  // Ctrl-C, then Ctrl-D in the normal REPL: the board reloads and runs code.py.
  async softReboot() {
    await this.write(Buffer.from('\r\x03'));
    await sleep(SETTLE_MS);
    await this.write(Buffer.from('\x04'));
  }

  markClosed() {
    this.closed = true;
    for (const waiter of [...this._waiters]) waiter();
  }

  close() {
    return new Promise((resolve) => {
      if (this.closed) return resolve();
      this.markClosed();
      return this._port.close(() => resolve());
    });
  }
}

module.exports = { BoardSession };
