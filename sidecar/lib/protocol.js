'use strict';
// The wire format shared with the host: one JSON request line per connection, answered by one
// JSON line; the per-run token that every request line must carry; and which event lines count
// as high-rate telemetry (those may be dropped, every other line never is).
//
// The host writes the token as the line's first member, {"token":"…","op":…}, so a long
// request shows that it comes from the host before it has arrived whole.

const crypto = require('node:crypto');

const TOKEN_ENV = 'VANTREL_SIDECAR_TOKEN';

// Compares through fixed-length digests, so neither the content nor the length of the
// expected token shows in the time a refusal takes.
function tokenMatches(expected, given) {
  if (typeof expected !== 'string' || expected === '' || typeof given !== 'string') return false;
  const a = crypto.createHash('sha256').update(expected, 'utf8').digest();
  const b = crypto.createHash('sha256').update(given, 'utf8').digest();
  return crypto.timingSafeEqual(a, b);
}

// The head of a request line that shows the token: `{"token":"<token>"`, as the host writes it.
function tokenHead(token) {
  return Buffer.from(`{"token":${JSON.stringify(token)}`, 'utf8');
}

// Whether `head` (exactly as long as `expected`, see tokenHead) is that head. Compared through
// digests like the token itself.
function headMatches(expected, head) {
  if (!Buffer.isBuffer(expected) || !Buffer.isBuffer(head) || head.length !== expected.length) {
    return false;
  }
  const a = crypto.createHash('sha256').update(expected).digest();
  const b = crypto.createHash('sha256').update(head).digest();
  return crypto.timingSafeEqual(a, b);
}

function failure(code, message) {
  return { ok: false, code, message };
}

// Reads one request line. Returns {request} with {op, payload} or {reply} with the refusal to
// send back. The token is checked before the operation is even looked at.
function parseRequest(line, token) {
  let value;
  try {
    value = JSON.parse(line);
  } catch (err) {
    return { reply: failure('bad-request', `request is not JSON: ${err.message}`) };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return { reply: failure('bad-request', 'request must be a JSON object') };
  }
  if (!tokenMatches(token, value.token)) {
    return { reply: failure('unauthorized', 'missing or wrong token') };
  }
  if (typeof value.op !== 'string' || value.op === '') {
    return { reply: failure('bad-request', 'request has no op') };
  }
  return { request: { op: value.op, payload: value.payload } };
}

// One reply line. `undefined` (a handler that returned nothing) goes out as null.
function replyLine(value) {
  const text = JSON.stringify(value === undefined ? null : value);
  return `${text === undefined ? 'null' : text}\n`;
}

// Scope frames, live values and configuration echoes: the lines a slow reader may lose.
function isHighRate(event) {
  if (!event || typeof event !== 'object') return false;
  const inner = event.event;
  if (!inner || typeof inner !== 'object') return false;
  if (event.type === 'vedaved-event') return inner.type === 'data' || inner.type === 'value';
  if (event.type === 'panel-event') return inner.kind === 'config' || inner.kind === 'value';
  return false;
}

module.exports = {
  TOKEN_ENV, tokenMatches, tokenHead, headMatches, parseRequest, replyLine, failure, isHighRate,
};
