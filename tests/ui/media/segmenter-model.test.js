'use strict';
// The camera's segmentation model as the build writes it: the package's selfie model, read
// back through the derived file's new root, keeps its graph and buffers, and carries the
// metadata entry the vision task library reads (RGB input, mean 0, std 255; one output mask).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const flatbuffers = require('flatbuffers');
const { deriveModel } = require('../../../tools/segmenter-model.js');

const SOURCE = path.join(__dirname, '../../../node_modules/@mediapipe/selfie_segmentation/selfie_segmentation.tflite');

// Table fields through a flatbuffers ByteBuffer: a field's absolute position or 0.
function tableReader(bytes) {
  const bb = new flatbuffers.ByteBuffer(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length));
  const field = (table, slot) => {
    const rel = bb.__offset(table, 4 + slot * 2);
    return rel ? table + rel : 0;
  };
  const ref = (table, slot) => bb.__indirect(field(table, slot));
  const vector = (table, slot) => {
    const at = field(table, slot);
    const start = bb.__vector(at);
    return Array.from({ length: bb.__vector_len(at) }, (_, i) => start + i * 4);
  };
  const table = (pos) => bb.__indirect(pos);
  const string = (t, slot) => bb.__string(field(t, slot));
  const floats = (t, slot) => {
    const at = field(t, slot);
    const start = bb.__vector(at);
    return Array.from({ length: bb.__vector_len(at) }, (_, i) => bb.readFloat32(start + i * 4));
  };
  return { bb, field, ref, vector, table, string, floats };
}

test('the derived model keeps the graph and adds the metadata the task library needs', () => {
  const original = fs.readFileSync(SOURCE);
  const derived = deriveModel(original);
  assert.equal(derived.toString('latin1', 4, 8), 'TFL3');

  const o = tableReader(original);
  const d = tableReader(derived);
  const oRoot = o.bb.readInt32(0);
  const dRoot = d.bb.readInt32(0);
  const base = derived.length - original.length;
  // Operator codes and subgraphs are the original bytes, only further on in the file.
  for (const slot of [1, 2]) assert.equal(d.ref(dRoot, slot), o.ref(oRoot, slot) + base, `slot ${slot}`);
  const oBuffers = o.vector(oRoot, 4).map((p) => o.table(p) + base);
  const dBuffers = d.vector(dRoot, 4).map((p) => d.table(p));
  assert.deepEqual(dBuffers.slice(0, -1), oBuffers);

  const entries = d.vector(dRoot, 6).map((p) => d.table(p));
  assert.equal(entries.length, 1);
  assert.equal(d.string(entries[0], 0), 'TFLITE_METADATA');
  const bufferIndex = d.bb.readUint32(d.field(entries[0], 1));
  assert.equal(bufferIndex, dBuffers.length - 1);
  const dataAt = d.field(dBuffers[bufferIndex], 0);
  const start = d.bb.__vector(dataAt);
  assert.equal(start % 16, 0, 'the nested metadata is 16-aligned');
  const meta = derived.subarray(start, start + d.bb.__vector_len(dataAt));
  assert.equal(meta.toString('latin1', 4, 8), 'M001');

  const m = tableReader(meta);
  const root = m.bb.readInt32(0);
  const subgraphs = m.vector(root, 3).map((p) => m.table(p));
  assert.equal(subgraphs.length, 1);
  const [input] = m.vector(subgraphs[0], 2).map((p) => m.table(p));
  const outputs = m.vector(subgraphs[0], 3).map((p) => m.table(p));
  assert.equal(outputs.length, 1);
  const content = m.ref(input, 3);
  assert.equal(m.bb.readUint8(m.field(content, 0)), 2, 'image properties');
  assert.equal(m.bb.readInt8(m.field(m.ref(content, 1), 0)), 1, 'RGB');
  const [unit] = m.vector(input, 4).map((p) => m.table(p));
  assert.equal(m.bb.readUint8(m.field(unit, 0)), 1, 'normalisation');
  const norm = m.ref(unit, 1);
  assert.deepEqual([m.floats(norm, 0), m.floats(norm, 1)], [[0], [255]]);
});

test('a model that is not TFLite, or already carries metadata, is refused', () => {
  assert.throws(() => deriveModel(Buffer.from('not a model at all')), /TFL3/);
  const once = deriveModel(fs.readFileSync(SOURCE));
  assert.throws(() => deriveModel(once), /already carries metadata/);
});
