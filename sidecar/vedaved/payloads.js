'use strict';
// Port payload helpers shared by the node types: message text and bytes, dot paths, and the
// texts the truthy words of Trigger controls accept.

const TRUE_WORDS = new Set(['true', '1', 'on', 'yes']);

function messageText(payload) {
  const body = payload && payload.payload;
  if (typeof body === 'string') return body;
  if (body instanceof Uint8Array) return Buffer.from(body).toString('utf8');
  if (body === undefined || body === null) return '';
  return String(body);
}

function messageBytes(payload) {
  const body = payload && payload.payload;
  if (body instanceof Uint8Array) return Buffer.from(body);
  return Buffer.from(typeof body === 'string' ? body : String(body ?? ''), 'utf8');
}

function makeMessage(text, deviceId = 'local', meta) {
  const message = { deviceId, timestamp: Date.now(), payload: Buffer.from(String(text), 'utf8') };
  if (meta !== undefined) message.meta = meta;
  return message;
}

const BAD_SEGMENTS = new Set(['', '__proto__', 'constructor', 'prototype']);

// The segments of a dot path, or null when the path is invalid.
function splitPath(key) {
  if (typeof key !== 'string') return null;
  const parts = key.split('.');
  return parts.some((p) => BAD_SEGMENTS.has(p)) ? null : parts;
}

const DIGITS = /^\d+$/;

// Own keys of objects and in-range all-digit indexes of arrays; anything else is undefined.
function readPath(root, parts) {
  let at = root;
  for (const part of parts) {
    if (Array.isArray(at)) {
      if (!DIGITS.test(part) || Number(part) >= at.length) return undefined;
      at = at[Number(part)];
    } else if (at !== null && typeof at === 'object') {
      if (!Object.prototype.hasOwnProperty.call(at, part)) return undefined;
      at = at[part];
    } else {
      return undefined;
    }
  }
  return at;
}

// Writes value at parts into root, creating containers; false when an array step is not digits.
function writePath(root, parts, value) {
  let at = root;
  for (let i = 0; i < parts.length; i += 1) {
    const part = parts[i];
    if (Array.isArray(at) && !DIGITS.test(part)) return false;
    const key = Array.isArray(at) ? Number(part) : part;
    if (i === parts.length - 1) {
      at[key] = value;
      return true;
    }
    let next = at[key];
    if (next === null || typeof next !== 'object') {
      next = DIGITS.test(parts[i + 1]) ? [] : {};
      at[key] = next;
    }
    at = next;
  }
  return true;
}

function isTrueWord(text) {
  return TRUE_WORDS.has(String(text ?? '').trim().toLowerCase());
}

function finiteNumberText(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : null;
}

module.exports = {
  messageText, messageBytes, makeMessage, splitPath, readPath, writePath, isTrueWord,
  finiteNumberText,
};
