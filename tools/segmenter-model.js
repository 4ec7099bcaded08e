'use strict';
// Writes the camera's selfie segmentation model: the general 256 x 256 selfie model of the
// @mediapipe/selfie_segmentation package, given the metadata the vision task library reads
// before it accepts a float model (the input is an RGB image normalised with mean 0 and
// std 255; the one output is a person confidence mask):
//
//   node tools/segmenter-model.js <selfie_segmentation.tflite> <out .tflite>
//
// The graph itself is not touched. A TFLite model is a flatbuffer whose offsets to its parts
// are relative and point forward, so the original bytes are kept whole at the end of the new
// file and a new root table is written in front of them: it points at the original operator
// codes, subgraphs and so on, and at new lists of buffers and metadata entries, which hold the
// original ones plus the "TFLITE_METADATA" buffer. The metadata itself is a small flatbuffer of
// the published metadata schema (file identifier "M001"), built here with only the tables it
// needs.

const fs = require('node:fs');
const path = require('node:path');
const flatbuffers = require('flatbuffers');

const MODEL_IDENTIFIER = 'TFL3';
const METADATA_IDENTIFIER = 'M001';
const METADATA_NAME = 'TFLITE_METADATA';
// Where the original model starts in the new file; a multiple of 64 keeps every tensor
// buffer at the alignment it had.
const ORIGINAL_ALIGN = 64;

// Model table slots (tflite schema).
const MODEL = { version: 0, operatorCodes: 1, subgraphs: 2, description: 3, buffers: 4, metadataBuffer: 5, metadata: 6, signatureDefs: 7 };
const MODEL_SLOTS = 8;

// Metadata schema enums and union tags.
const COLOR_SPACE = { RGB: 1, GRAYSCALE: 2 };
const CONTENT_IMAGE_PROPERTIES = 2;
const PROCESS_NORMALIZATION = 1;

// ---------------------------------------------------------------------------------------
// Reading the original model

function reader(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const check = (pos, size) => {
    if (pos < 0 || pos + size > bytes.length) throw new Error(`offset ${pos} lies outside the model`);
  };
  const u32 = (pos) => { check(pos, 4); return view.getUint32(pos, true); };
  const i32 = (pos) => { check(pos, 4); return view.getInt32(pos, true); };
  const u16 = (pos) => { check(pos, 2); return view.getUint16(pos, true); };
  // The absolute position of each field of the table at `table` (0 when absent).
  function fields(table, slots) {
    const vtable = table - i32(table);
    const vtableSize = u16(vtable);
    const out = [];
    for (let i = 0; i < slots; i += 1) {
      const at = 4 + i * 2;
      const rel = at < vtableSize ? u16(vtable + at) : 0;
      out.push(rel ? table + rel : 0);
    }
    return out;
  }
  const deref = (pos) => pos + u32(pos);
  function vector(pos) {
    const start = deref(pos);
    const count = u32(start);
    const items = [];
    for (let i = 0; i < count; i += 1) items.push(deref(start + 4 + i * 4));
    return items;
  }
  function string(pos) {
    const start = deref(pos);
    const len = u32(start);
    check(start + 4, len);
    return Buffer.from(bytes.subarray(start + 4, start + 4 + len)).toString('utf8');
  }
  return { u32, fields, deref, vector, string };
}

// ---------------------------------------------------------------------------------------
// The metadata flatbuffer

function buildMetadata() {
  const b = new flatbuffers.Builder(1024);
  const floats = (values) => {
    b.startVector(4, values.length, 4);
    for (let i = values.length - 1; i >= 0; i -= 1) b.addFloat32(values[i]);
    return b.endVector();
  };
  const offsets = (list) => {
    b.startVector(4, list.length, 4);
    for (let i = list.length - 1; i >= 0; i -= 1) b.addOffset(list[i]);
    return b.endVector();
  };
  const imageContent = (colorSpace) => {
    b.startObject(2); // ImageProperties
    b.addFieldInt8(0, colorSpace, 0);
    const props = b.endObject();
    b.startObject(3); // Content
    b.addFieldInt8(0, CONTENT_IMAGE_PROPERTIES, 0);
    b.addFieldOffset(1, props, 0);
    return b.endObject();
  };
  const tensor = (name, description, content, processUnits) => {
    const nameOff = b.createString(name);
    const descOff = b.createString(description);
    b.startObject(7); // TensorMetadata
    b.addFieldOffset(0, nameOff, 0);
    b.addFieldOffset(1, descOff, 0);
    b.addFieldOffset(3, content, 0);
    if (processUnits) b.addFieldOffset(4, processUnits, 0);
    return b.endObject();
  };

  const mean = floats([0]);
  const std = floats([255]);
  b.startObject(2); // NormalizationOptions
  b.addFieldOffset(0, mean, 0);
  b.addFieldOffset(1, std, 0);
  const normalization = b.endObject();
  b.startObject(2); // ProcessUnit
  b.addFieldInt8(0, PROCESS_NORMALIZATION, 0);
  b.addFieldOffset(1, normalization, 0);
  const unit = b.endObject();

  const input = tensor('image', 'Input image to be segmented.', imageContent(COLOR_SPACE.RGB), offsets([unit]));
  const output = tensor('segmentation_mask', 'Confidence that each pixel shows the person.', imageContent(COLOR_SPACE.GRAYSCALE), null);

  const inputs = offsets([input]);
  const outputs = offsets([output]);
  const subgraphName = b.createString('SelfieSegmenter');
  b.startObject(10); // SubGraphMetadata
  b.addFieldOffset(0, subgraphName, 0);
  b.addFieldOffset(2, inputs, 0);
  b.addFieldOffset(3, outputs, 0);
  const subgraph = b.endObject();

  const subgraphs = offsets([subgraph]);
  const name = b.createString('Selfie segmentation');
  const description = b.createString('Finds the person in a selfie picture.');
  const license = b.createString('Apache License. Version 2.0 http://www.apache.org/licenses/LICENSE-2.0.');
  const parser = b.createString('1.0.0');
  b.startObject(8); // ModelMetadata
  b.addFieldOffset(0, name, 0);
  b.addFieldOffset(1, description, 0);
  b.addFieldOffset(3, subgraphs, 0);
  b.addFieldOffset(5, license, 0);
  b.addFieldOffset(7, parser, 0);
  const root = b.endObject();
  b.finish(root, METADATA_IDENTIFIER);
  return Buffer.from(b.asUint8Array());
}

// ---------------------------------------------------------------------------------------
// The new front of the model

// A growing little-endian byte area whose objects are placed in order; offsets to objects
// further on are patched once those are placed.
function area() {
  let bytes = Buffer.alloc(4096);
  let size = 0;
  const grow = (n) => {
    while (size + n > bytes.length) {
      const next = Buffer.alloc(bytes.length * 2);
      bytes.copy(next);
      bytes = next;
    }
  };
  return {
    get size() { return size; },
    align(n, extra = 0) {
      while ((size + extra) % n) { grow(1); bytes[size++] = 0; }
    },
    u8(v) { grow(1); bytes.writeUInt8(v, size); size += 1; return size - 1; },
    u16(v) { grow(2); bytes.writeUInt16LE(v, size); size += 2; return size - 2; },
    u32(v) { grow(4); bytes.writeUInt32LE(v >>> 0, size); size += 4; return size - 4; },
    i32(v) { grow(4); bytes.writeInt32LE(v, size); size += 4; return size - 4; },
    raw(buf) { grow(buf.length); buf.copy(bytes, size); size += buf.length; return size - buf.length; },
    setU32(at, v) { bytes.writeUInt32LE(v >>> 0, at); },
    setI32(at, v) { bytes.writeInt32LE(v, at); },
    done() { return bytes.subarray(0, size); },
  };
}

// A table of 4-byte fields (offsets or scalars). `slots` lists, per slot, null (absent) or
// a field; returns the table's position and each field's position.
function writeTable(a, slots) {
  a.align(4);
  const present = slots.map((s) => s !== null);
  const vtableSize = 4 + slots.length * 2;
  const tableSize = 4 + present.filter(Boolean).length * 4;
  const vtable = a.u16(vtableSize);
  a.u16(tableSize);
  let rel = 4;
  slots.forEach((s) => {
    a.u16(s === null ? 0 : rel);
    if (s !== null) rel += 4;
  });
  a.align(4);
  const table = a.i32(0);
  a.setI32(table, table - vtable);
  const at = slots.map((s) => (s === null ? 0 : a.u32(0)));
  return { table, at };
}

function deriveModel(original) {
  if (original.length < 8 || original.toString('latin1', 4, 8) !== MODEL_IDENTIFIER) {
    throw new Error('not a TFLite model (no "TFL3" identifier)');
  }
  const r = reader(original);
  const root = r.u32(0);
  const fields = r.fields(root, MODEL_SLOTS);
  const oldBuffers = fields[MODEL.buffers] ? r.vector(fields[MODEL.buffers]) : [];
  const oldMetadata = fields[MODEL.metadata] ? r.vector(fields[MODEL.metadata]) : [];
  oldMetadata.forEach((m) => {
    const [name] = r.fields(m, 2);
    if (name && r.string(name) === METADATA_NAME) throw new Error('the model already carries metadata');
  });
  const metadata = buildMetadata();

  const a = area();
  a.u32(0); // root offset, set below
  a.raw(Buffer.from(MODEL_IDENTIFIER, 'latin1'));
  // Fields pointing into the original model are patched once its place is known.
  const toOriginal = [];
  const toFront = [];

  const model = writeTable(a, Array.from({ length: MODEL_SLOTS }, (_, i) => (fields[i] || i === MODEL.buffers || i === MODEL.metadata ? i : null)));
  a.setU32(0, model.table);
  if (fields[MODEL.version]) a.setU32(model.at[MODEL.version], r.u32(fields[MODEL.version]));
  [MODEL.operatorCodes, MODEL.subgraphs, MODEL.description, MODEL.metadataBuffer, MODEL.signatureDefs].forEach((slot) => {
    if (fields[slot]) toOriginal.push({ at: model.at[slot], target: r.deref(fields[slot]) });
  });

  // buffers: the original ones, then the metadata's.
  a.align(4);
  toFront.push({ at: model.at[MODEL.buffers], target: a.u32(oldBuffers.length + 1) });
  oldBuffers.forEach((target) => toOriginal.push({ at: a.u32(0), target }));
  const newBufferRef = a.u32(0);
  // metadata: the original entries, then "TFLITE_METADATA" naming the new buffer.
  toFront.push({ at: model.at[MODEL.metadata], target: a.u32(oldMetadata.length + 1) });
  oldMetadata.forEach((target) => toOriginal.push({ at: a.u32(0), target }));
  const newMetadataRef = a.u32(0);

  const entry = writeTable(a, [0, 1]);
  a.setU32(newMetadataRef, entry.table - newMetadataRef);
  a.setU32(entry.at[1], oldBuffers.length);
  a.align(4);
  const name = Buffer.from(METADATA_NAME, 'utf8');
  const nameAt = a.u32(name.length);
  a.raw(name);
  a.u8(0);
  toFront.push({ at: entry.at[0], target: nameAt });

  const buffer = writeTable(a, [0]);
  a.setU32(newBufferRef, buffer.table - newBufferRef);
  // The metadata bytes start 16-aligned, so the nested flatbuffer reads in place.
  a.align(16, 4);
  const dataAt = a.u32(metadata.length);
  a.raw(metadata);
  toFront.push({ at: buffer.at[0], target: dataAt });

  a.align(ORIGINAL_ALIGN);
  const base = a.size;
  toFront.forEach(({ at, target }) => a.setU32(at, target - at));
  toOriginal.forEach(({ at, target }) => a.setU32(at, base + target - at));
  return Buffer.concat([a.done(), original]);
}

module.exports = { deriveModel, buildMetadata };

if (require.main === module) {
  const [input, output] = process.argv.slice(2);
  if (!input || !output) {
    console.error('usage: node tools/segmenter-model.js <selfie_segmentation.tflite> <out .tflite>');
    process.exit(2);
  }
  try {
    const derived = deriveModel(fs.readFileSync(input));
    fs.mkdirSync(path.dirname(output), { recursive: true });
    const temp = `${output}.tmp-${process.pid}`;
    fs.writeFileSync(temp, derived);
    fs.renameSync(temp, output);
  } catch (err) {
    console.error(`segmenter-model: ${input}: ${err.message}`);
    process.exit(1);
  }
}
