/*
 * Figure lines of local Python runs: registers C.pythonFigureSentinel. Needs nothing.
 *
 * A run's standard output line that begins with one of the prefixes below is a figure, not
 * text: svg and json carry Base64 of UTF-8 text (the SVG, or a vantrelChart envelope, kind
 * "series"), png carries the Base64 of the picture as it is. A line whose Base64 cannot be
 * decoded stays text. The decoder is fed output chunks as they come (a line may be split
 * anywhere, even inside its prefix) and hands on whole lines; flush hands on what is left.
 */
(function (C) {
  'use strict';

  const PREFIX_SVG = '__VANTREL_FIG__svg__';
  const PREFIX_PNG = '__VANTREL_FIG__png__';
  const PREFIX_JSON = '__VANTREL_FIG__json__';
  const KINDS = [[PREFIX_SVG, 'svg'], [PREFIX_PNG, 'png'], [PREFIX_JSON, 'series']];
  const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

  // The bytes of strict Base64, or null.
  function base64Bytes(text) {
    if (!BASE64.test(text)) return null;
    let binary;
    try {
      binary = window.atob(text);
    } catch (err) {
      return null;
    }
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // UTF-8, or the bytes read as Latin-1 when they are not valid UTF-8.
  function bytesToText(bytes) {
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch (err) {
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      return text;
    }
  }

  function parseLine(line) {
    const text = String(line);
    for (const [prefix, kind] of KINDS) {
      if (!text.startsWith(prefix)) continue;
      const rest = text.slice(prefix.length);
      if (kind === 'png') return { kind, data: rest };
      const bytes = base64Bytes(rest);
      return bytes ? { kind, data: bytesToText(bytes) } : null;
    }
    return null;
  }

  const MARK = '__VANTREL_FIG__';

  // Text as whole lines, each line's "\r\n" read as "\n".
  const plainLines = (text) => (text.indexOf('\r') === -1 ? text : text.replace(/\r\n/g, '\n'));

  // Where the first line from `start` on that begins with the mark starts, or the text's end.
  function figureLineAt(text, start) {
    if (text.startsWith(MARK, start)) return start;
    const nl = text.indexOf(`\n${MARK}`, start);
    return nl === -1 ? text.length : nl + 1;
  }

  // Each feed hands on its whole lines: the lines between figures as one text (a flood of
  // short lines is one call, not one per line), figures in their place among them.
  function createDecoder() {
    let buffer = '';
    return {
      feed(chunk, onText, onFigure) {
        buffer += chunk === undefined || chunk === null ? '' : String(chunk);
        const end = buffer.lastIndexOf('\n') + 1;
        if (end === 0) return;
        const whole = buffer.slice(0, end);
        buffer = buffer.slice(end);
        let start = 0;
        while (start < end) {
          const at = figureLineAt(whole, start);
          if (at > start && onText) onText(plainLines(whole.slice(start, at)));
          if (at === end) break;
          const lineEnd = whole.indexOf('\n', at);
          let line = whole.slice(at, lineEnd);
          if (line.endsWith('\r')) line = line.slice(0, -1);
          const figure = parseLine(line);
          if (figure) {
            if (onFigure) onFigure(figure);
          } else if (onText) {
            onText(`${line}\n`);
          }
          start = lineEnd + 1;
        }
      },
      // A partial last line is text, never a figure.
      flush(onText) {
        const rest = buffer;
        buffer = '';
        if (rest && onText) onText(rest);
      },
    };
  }

  function decodeAll(text) {
    const decoder = createDecoder();
    let out = '';
    const figures = [];
    const onText = (t) => { out += t; };
    decoder.feed(text, onText, (f) => figures.push(f));
    decoder.flush(onText);
    return { text: out, figures };
  }

  C.pythonFigureSentinel = {
    PREFIX_SVG, PREFIX_PNG, PREFIX_JSON, parseLine, createDecoder, decodeAll,
  };
})(window.Vantrel);
