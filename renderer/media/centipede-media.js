/*
 * Media helpers shared by the centipede menu's tiles and the cpoop: the file extension a copy
 * is saved under (from its media type), the media type of a saved file (from its name), the
 * Base64 part of a data URL, and the reading of a saved copy back from the page folder.
 * Registers C.centipedeMedia. Needs images.js (C._images.isSafeFile) at the moment of use.
 *
 * Pages from outside: a saved file name is read only when it is one plain name inside the
 * page folder; anything else loads the copy empty and keeps the record. A saved media type
 * outside image/, video/ and audio/ never reaches a data URL: the type guessed from the file
 * name stands in for it.
 */
(function (C) {
  'use strict';

  const EXT_BY_MIME = [
    ['png', '.png'], ['jpeg', '.jpg'], ['jpg', '.jpg'], ['gif', '.gif'], ['webp', '.webp'],
    ['webm', '.webm'], ['mp4', '.mp4'], ['mpeg', '.mp3'], ['wav', '.wav'], ['ogg', '.ogg'],
  ];
  const MIME_BY_EXT = {
    '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.gif': 'image/gif',
    '.webp': 'image/webp', '.mp4': 'video/mp4', '.webm': 'video/webm', '.mp3': 'audio/mpeg',
    '.wav': 'audio/wav', '.ogg': 'audio/ogg',
  };
  const MEDIA_MIME = /^(image|video|audio)\/[a-z0-9][a-z0-9.+-]*$/i;

  const str = (v) => (typeof v === 'string' ? v : '');

  // The extension a copy of this media type is saved under; kind picks the fallback.
  function extForMime(mime, kind) {
    const m = str(mime).toLowerCase();
    for (let i = 0; i < EXT_BY_MIME.length; i += 1) if (m.includes(EXT_BY_MIME[i][0])) return EXT_BY_MIME[i][1];
    if (kind === 'image') return '.png';
    if (kind === 'video') return '.mp4';
    if (kind === 'sound') return '.webm';
    return '.bin';
  }

  function extOfName(name) {
    const m = /(\.[^./\\]+)$/.exec(str(name));
    return m ? m[1].toLowerCase() : '';
  }

  function mimeForName(name) {
    const ext = extOfName(name);
    return Object.prototype.hasOwnProperty.call(MIME_BY_EXT, ext) ? MIME_BY_EXT[ext] : 'application/octet-stream';
  }

  // The media type a data URL may carry: the saved one when it is a picture, video or sound
  // type, else the one guessed from the file name.
  function mediaMime(saved, fileName) {
    const m = str(saved).trim();
    return MEDIA_MIME.test(m) ? m.toLowerCase() : mimeForName(fileName);
  }

  function base64Of(dataUrl) {
    const url = str(dataUrl);
    const comma = url.indexOf(',');
    if (!url.startsWith('data:') || comma < 0 || !/;base64$/i.test(url.slice(0, comma))) return '';
    return url.slice(comma + 1);
  }

  function mimeOfDataUrl(dataUrl) {
    const m = /^data:([^;,]*)/i.exec(str(dataUrl));
    return m ? m[1].trim().toLowerCase() : '';
  }

  function isSafeFile(name) {
    const images = C._images;
    return Boolean(images && typeof images.isSafeFile === 'function' && images.isSafeFile(name));
  }

  // The Base64 bytes of a page-folder file, or '' when its name is not a plain one, it is not
  // there or cannot be read.
  async function readAsset(pageDir, name) {
    const api = C.api;
    if (!api || !isSafeFile(name) || !pageDir) return '';
    const path = typeof C.joinPath === 'function' ? C.joinPath(pageDir, name) : `${pageDir}/${name}`;
    try {
      if (typeof api.fileExists === 'function' && !(await api.fileExists(path))) return '';
      if (typeof api.readFileAsync === 'function') return str(await api.readFileAsync(path, 'base64'));
      return str(api.readFileBase64(path));
    } catch (err) {
      console.warn(`Vantrel: could not read ${name}`, err);
      return '';
    }
  }

  // A saved copy read back: {dataUrl} for media, {fileData} for files; empty when absent.
  async function loadCopy(pageDir, rec, isFile) {
    const bytes = await readAsset(pageDir, rec.mediaFile);
    if (!bytes) return {};
    if (isFile) return { fileData: bytes };
    return { dataUrl: `data:${mediaMime(rec.mime, rec.mediaFile)};base64,${bytes}` };
  }

  // Running ids "prefix_N" kept above every id seen; an id that could not name a saved file
  // is replaced by the next one.
  function idMaker(prefix) {
    let counter = 0;
    const pattern = new RegExp(`^${prefix}_(\\d+)$`);
    return (raw) => {
      let id = /^[A-Za-z0-9_-]{1,64}$/.test(str(raw)) ? raw : '';
      if (!id) {
        counter += 1;
        id = `${prefix}_${counter}`;
      }
      const m = pattern.exec(id);
      if (m) counter = Math.max(counter, Number(m[1]));
      return id;
    };
  }

  // An extension that may end a saved file's name (letters and digits), else ''.
  const safeExt = (ext) => (/^\.[A-Za-z0-9]{1,12}$/.test(str(ext)) ? ext : '');

  // Stops and unloads every player below root.
  function stopPlayers(root) {
    if (!root) return;
    root.querySelectorAll('audio, video').forEach((m) => {
      try {
        m.pause();
        m.removeAttribute('src');
        m.load();
      } catch (err) { /* a player that cannot reload has nothing left to play */ }
    });
  }

  // Saved records (by position) with the live copies' bytes added, so an undo snapshot needs
  // no page file: keys are the fields carried over when set.
  function withCopies(records, live, keys) {
    return records.map((rec, i) => {
      const src = live[i];
      if (!src || src.id !== rec.id) return rec;
      const full = Object.assign({}, rec);
      keys.forEach((k) => { if (src[k]) full[k] = src[k]; });
      return full;
    });
  }

  C.centipedeMedia = {
    extForMime, mimeForName, mediaMime, base64Of, mimeOfDataUrl, extOfName, isSafeFile, readAsset, loadCopy,
    idMaker, safeExt, stopPlayers, withCopies,
  };
})(window.Vantrel);
