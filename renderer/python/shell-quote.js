/*
 * POSIX shell quoting: registers C.shellQuote (value) -> the value as one shell word, and
 * C.shellQuoteJoin (values) -> the words joined by single spaces. Needs nothing.
 *
 * A word of only safe characters stays as it is; anything else is wrapped in single quotes,
 * inside which the shell expands nothing ($(...), backticks, $VAR and globs stay text), with
 * each inner single quote written as '\''. The empty value is ''. Pure: used by items that
 * build command lines from wired values.
 */
(function (C) {
  'use strict';

  const SAFE_WORD = /^[A-Za-z0-9_@%+=:,./-]+$/;

  function shellQuote(value) {
    const text = value === undefined || value === null ? '' : String(value);
    if (SAFE_WORD.test(text)) return text;
    return `'${text.replace(/'/g, "'\\''")}'`;
  }

  function shellQuoteJoin(values) {
    return (Array.isArray(values) ? values : []).map(shellQuote).join(' ');
  }

  C.shellQuote = shellQuote;
  C.shellQuoteJoin = shellQuoteJoin;
})(window.Vantrel);
