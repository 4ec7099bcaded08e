'use strict';
// Tag reading for the media index: title, artist, album artist, album, track number, duration
// and the first embedded picture of one music file, through music-metadata (an ES module, so
// it is loaded with import() on first use and shared after that).
//
// Music files come from anywhere and are untrusted: every parser error, a truncated file or an
// unknown format yields null (the caller lists the file by its name), never an exception. A
// picture larger than MAX_PICTURE_BYTES is dropped.

const MAX_PICTURE_BYTES = 8 * 1024 * 1024;

let parserLoad = null;
function parser() {
  if (!parserLoad) {
    parserLoad = import('music-metadata').catch((err) => {
      parserLoad = null;
      throw err;
    });
  }
  return parserLoad;
}

const text = (value) => (typeof value === 'string' ? value.trim() : '');

// Tags of `file`, or null when it cannot be read. `picture` is a Buffer or null.
async function readTags(file) {
  let meta;
  try {
    const { parseFile } = await parser();
    meta = await parseFile(file, { duration: false });
  } catch (err) {
    return null;
  }
  const common = (meta && meta.common) || {};
  const format = (meta && meta.format) || {};
  const no = common.track && Number.isInteger(common.track.no) && common.track.no > 0 ? common.track.no : 0;
  const duration = Number.isFinite(format.duration) && format.duration > 0 ? format.duration : 0;
  let picture = null;
  const first = Array.isArray(common.picture) ? common.picture[0] : null;
  if (first && first.data && first.data.length > 0 && first.data.length <= MAX_PICTURE_BYTES) {
    picture = Buffer.from(first.data.buffer, first.data.byteOffset, first.data.length);
  }
  return {
    title: text(common.title),
    artist: text(common.artist),
    albumArtist: text(common.albumartist),
    album: text(common.album),
    trackNo: no,
    duration,
    picture,
  };
}

module.exports = { readTags, MAX_PICTURE_BYTES };
