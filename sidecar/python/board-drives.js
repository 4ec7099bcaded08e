'use strict';
// What the board module knows of the machine: serial ports (serialport's list, or sysfs when
// that fails, as it does without udevadm), CIRCUITPY drives from /proc/self/mountinfo with
// what boot_out.txt says of the board, the pairing of the two, and safe file access inside a
// drive (safe segments, canonical containment, atomic writes).

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const DRIVE_NAME = /^CIRCUITPY\d*$/;

function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8').trim();
  } catch {
    return null;
  }
}

// The USB device folder above a sysfs device: the first ancestor with idVendor.
function usbDeviceOf(sysPath) {
  let dir;
  try {
    dir = fs.realpathSync(sysPath);
  } catch {
    return null;
  }
  while (dir && dir !== '/' && dir !== '/sys') {
    if (fs.existsSync(path.join(dir, 'idVendor'))) {
      return {
        vendorId: readText(path.join(dir, 'idVendor')),
        productId: readText(path.join(dir, 'idProduct')),
        serialNumber: readText(path.join(dir, 'serial')),
        manufacturer: readText(path.join(dir, 'manufacturer')),
      };
    }
    dir = path.dirname(dir);
  }
  return null;
}

// Serial ports from sysfs: ttyACM*/ttyUSB* devices that sit on a USB device.
function sysfsPorts(root = '/sys/class/tty') {
  let names;
  try {
    names = fs.readdirSync(root);
  } catch {
    return [];
  }
  const ports = [];
  for (const name of names.sort()) {
    if (!/^tty(ACM|USB)\d+$/.test(name)) continue;
    const usb = usbDeviceOf(path.join(root, name, 'device'));
    ports.push({
      path: `/dev/${name}`,
      manufacturer: usb ? usb.manufacturer : null,
      serialNumber: usb ? usb.serialNumber : null,
      vendorId: usb ? usb.vendorId : null,
      productId: usb ? usb.productId : null,
    });
  }
  return ports;
}

// {ports, serialError}: serialport's list, else sysfs; serialError when neither answered.
async function listPorts() {
  try {
    const { SerialPort } = require('serialport');
    const listed = await SerialPort.list();
    return {
      ports: listed.map((p) => ({
        path: p.path,
        manufacturer: p.manufacturer || null,
        serialNumber: p.serialNumber || null,
        vendorId: p.vendorId || null,
        productId: p.productId || null,
      })),
      serialError: null,
    };
  } catch (err) {
    try {
      return { ports: sysfsPorts(), serialError: null };
    } catch (inner) {
      return { ports: [], serialError: err.message };
    }
  }
}

// mountinfo escapes space, tab, newline and backslash as octal.
function unescapeMount(text) {
  return text.replace(/\\([0-7]{3})/g, (_, octal) => String.fromCharCode(parseInt(octal, 8)));
}

// "Adafruit CircuitPython 9.0.0 on 2024-03-19; Adafruit Feather RP2040 with rp2040\n
//  Board ID:adafruit_feather_rp2040\nUID:..."
function parseBootOut(text) {
  const out = { version: null, boardName: null, boardId: null, uid: null };
  if (!text) return out;
  const first = text.split('\n')[0];
  const version = /CircuitPython\s+(\S+)/.exec(first);
  if (version) out.version = version[1];
  const name = /;\s*(.+?)(?:\s+with\s+\S+)?\s*$/.exec(first);
  if (name) out.boardName = name[1];
  const id = /^Board ID:\s*(\S+)/m.exec(text);
  if (id) out.boardId = id[1];
  const uid = /^UID:\s*(\S+)/m.exec(text);
  if (uid) out.uid = uid[1];
  return out;
}

// CIRCUITPY drives: mount points so named that hold boot_out.txt.
function listDrives(mountinfo = '/proc/self/mountinfo') {
  let text;
  try {
    text = fs.readFileSync(mountinfo, 'utf8');
  } catch {
    return [];
  }
  const drives = [];
  const seen = new Set();
  for (const line of text.split('\n')) {
    const fields = line.split(' ');
    if (fields.length < 10) continue;
    const mountPath = unescapeMount(fields[4]);
    if (!DRIVE_NAME.test(path.basename(mountPath)) || seen.has(mountPath)) continue;
    const bootOut = readText(path.join(mountPath, 'boot_out.txt'));
    if (bootOut === null) continue;
    seen.add(mountPath);
    const dash = fields.indexOf('-');
    const source = dash > 0 ? unescapeMount(fields[dash + 2] || '') : '';
    const block = source.startsWith('/dev/') ? usbDeviceOf(`/sys/class/block/${path.basename(source)}`) : null;
    drives.push({
      mountPath,
      ...parseBootOut(bootOut),
      serialNumber: block ? block.serialNumber : null,
      vendorId: block ? block.vendorId : null,
    });
  }
  return drives;
}

const lower = (v) => (v ? String(v).toLowerCase() : null);

// Pure: ports and drives of one board share a USB serial number; failing that, the only
// port and the only drive of one vendor go together.
function pairBoards(ports, drives) {
  const pairs = [];
  const freePorts = [...ports];
  const freeDrives = [...drives];
  const take = (list, item) => list.splice(list.indexOf(item), 1);
  for (const port of [...freePorts]) {
    if (!port.serialNumber) continue;
    const drive = freeDrives.find((d) => d.serialNumber && lower(d.serialNumber) === lower(port.serialNumber));
    if (!drive) continue;
    pairs.push({ port, drive, confidence: 'serial-number' });
    take(freePorts, port);
    take(freeDrives, drive);
  }
  for (const port of [...freePorts]) {
    if (!port.vendorId) continue;
    const samePorts = freePorts.filter((p) => lower(p.vendorId) === lower(port.vendorId));
    const sameDrives = freeDrives.filter((d) => lower(d.vendorId) === lower(port.vendorId));
    if (samePorts.length !== 1 || sameDrives.length !== 1) continue;
    pairs.push({ port, drive: sameDrives[0], confidence: 'vendor' });
    take(freePorts, port);
    take(freeDrives, sameDrives[0]);
  }
  const driveEntry = (d) => ({
    mountPath: d.mountPath, boardId: d.boardId || null, version: d.version || null, boardName: d.boardName || null,
  });
  return {
    pairs: pairs.map((p) => ({ port: { path: p.port.path }, drive: driveEntry(p.drive), confidence: p.confidence })),
    unpairedPorts: freePorts.map((p) => ({ path: p.path, manufacturer: p.manufacturer || null })),
    unpairedDrives: freeDrives.map(driveEntry),
  };
}

// The relative path's segments, or null when one is unsafe.
function safeSegments(relPath) {
  if (typeof relPath !== 'string' || relPath === '' || relPath.includes('\0')) return null;
  const segments = relPath.split('/').filter((s) => s !== '' && s !== '.');
  if (segments.length === 0 || segments.some((s) => s === '..' || s.includes('\\'))) return null;
  return segments;
}

function isInside(root, target) {
  const rel = path.relative(root, target);
  return rel === '' || (!rel.startsWith('..') && !path.isAbsolute(rel));
}

// The file's path inside a detected drive, checked on the canonical path of its folder.
// Returns {file} or {error, code}.
function resolveOnDrive(drives, mountPath, relPath, { forWrite = false } = {}) {
  if (typeof mountPath !== 'string' || !drives.some((d) => d.mountPath === mountPath)) {
    return { code: 'not-a-drive', error: `not a CIRCUITPY drive: ${mountPath}` };
  }
  const segments = safeSegments(relPath);
  if (!segments) return { code: 'bad-path', error: `unsafe path: ${relPath}` };
  let root;
  try {
    root = fs.realpathSync(mountPath);
  } catch (err) {
    return { code: 'not-a-drive', error: err.message };
  }
  const folder = path.join(root, ...segments.slice(0, -1));
  // Folders are made one at a time, never through a link.
  let at = root;
  for (const segment of segments.slice(0, -1)) {
    at = path.join(at, segment);
    let stat = null;
    try {
      stat = fs.lstatSync(at);
    } catch {
      stat = null;
    }
    if (stat && !stat.isDirectory()) return { code: 'bad-path', error: `not a folder: ${relPath}` };
    if (!stat && !forWrite) return { code: 'not-found', error: `no such folder: ${relPath}` };
    if (!stat) fs.mkdirSync(at);
  }
  let realFolder;
  try {
    realFolder = fs.realpathSync(folder);
  } catch (err) {
    return { code: 'not-found', error: err.message };
  }
  const file = path.join(realFolder, segments[segments.length - 1]);
  if (!isInside(root, realFolder)) return { code: 'bad-path', error: `outside the drive: ${relPath}` };
  try {
    const stat = fs.lstatSync(file);
    if (stat.isSymbolicLink()) return { code: 'bad-path', error: `a link: ${relPath}` };
  } catch {
    // a new file
  }
  return { file, root };
}

// Temporary file in the same folder, flushed, renamed over the target.
function writeAtomic(file, data) {
  const temp = path.join(path.dirname(file), `.${path.basename(file)}.${crypto.randomBytes(6).toString('hex')}.tmp`);
  const fd = fs.openSync(temp, 'wx', 0o644);
  try {
    fs.writeSync(fd, data);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  try {
    fs.renameSync(temp, file);
  } catch (err) {
    fs.rmSync(temp, { force: true });
    throw err;
  }
}

const pyName = (name) => /\.(py|mpy)$/i.test(name);

// Root .py files (code.py and boot.py first), then modules in lib, then the files of the
// package folders in lib; deeper folders are not listed.
function listPy(root) {
  const entries = (dir) => {
    try {
      return fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      return [];
    }
  };
  const byName = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  const rank = (name) => ({ 'code.py': 0, 'boot.py': 1 }[name.toLowerCase()] ?? 2);
  const top = entries(root).filter((e) => e.isFile() && /\.py$/i.test(e.name)).map((e) => e.name)
    .sort((a, b) => rank(a) - rank(b) || byName(a, b));
  const libEntries = entries(path.join(root, 'lib'));
  const modules = libEntries.filter((e) => e.isFile() && pyName(e.name)).map((e) => `lib/${e.name}`).sort(byName);
  const packages = [];
  for (const dir of libEntries.filter((e) => e.isDirectory()).map((e) => e.name).sort(byName)) {
    for (const e of entries(path.join(root, 'lib', dir))) {
      if (e.isFile() && pyName(e.name)) packages.push(`lib/${dir}/${e.name}`);
    }
  }
  return [...top, ...modules, ...packages.sort(byName)];
}

module.exports = {
  listPorts, sysfsPorts, listDrives, parseBootOut, pairBoards, safeSegments, resolveOnDrive,
  writeAtomic, listPy,
};
