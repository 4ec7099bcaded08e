'use strict';
// Stored text-box markup, cleaned: kept, dropped and unwrapped elements, allowed styles, safe
// links, legacy font elements as spans, our own paste classes; nothing in it loads or runs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

test('the stored-markup sanitiser', () => {
  const app = loadApp();
  try {
    const { C, window } = app;
    const clean = (html) => C.sanitizeStoredHtml(html);
    const table = [
      ['<p onclick="x" class="q" style="color:red;position:absolute">a</p>', '<p style="color:red">a</p>'],
      ['x<img src=x onerror="window.ran=1">y', 'xy'],
      ['a<script>window.ran=2</script>b', 'ab'],
      ['<a href="javascript:x">t</a>', 't'],
      ['<a href=" JaVa\tscript:x">t</a>', 't'],
      ['<a href="https://example.org/" target="_blank" onmouseover="x">t</a>', '<a href="https://example.org/">t</a>'],
      ['<a href="mailto:a@b.c">m</a><a href="/rel">r</a>', '<a href="mailto:a@b.c">m</a>r'],
      ['<font color="#ff0000">a</font>', '<span style="color:#ff0000">a</span>'],
      ['<font face="Georgia" size="4">a</font>', '<span style="font-family:Georgia;font-size:18px">a</span>'],
      ['<font>plain</font>', 'plain'],
      ['<div style="text-align:center;background:url(x);width:expression(alert(1))">c</div>', '<div style="text-align:center">c</div>'],
      ['<div style="background:#123">c</div><div style="background:linear-gradient(red,blue)">d</div>', '<div style="background-color:#123">c</div><div>d</div>'],
      ['<p align="RIGHT">r</p>', '<p style="text-align:right">r</p>'],
      ['<custom-tag><em>e</em></custom-tag><svg><text>s</text></svg>', '<em>e</em>'],
      ['<table><tr><td colspan="2" rowspan="0">a</td><td colspan="10000">b</td></tr></table>',
        '<table><tbody><tr><td colspan="2">a</td><td>b</td></tr></tbody></table>'],
      ['<iframe src="https://example.org"></iframe><form><input value="v"></form>k', 'k'],
      ['<span class="vx-paste-plain other" style="white-space:pre-wrap;tab-size:4">a  b</span>',
        '<span class="vx-paste-plain" style="white-space:pre-wrap;tab-size:4">a  b</span>'],
      ['<div class="vx-paste-rich" style="white-space:normal"><ul><li>i</li></ul></div>',
        '<div class="vx-paste-rich" style="white-space:normal"><ul><li>i</li></ul></div>'],
      ['hello<div>world</div>', 'hello<div>world</div>'],
      ['a &lt;b&gt; &amp; c', 'a &lt;b&gt; &amp; c'],
      ['', ''],
    ];
    for (const [input, want] of table) assert.equal(clean(input), want, input);
    assert.equal(window.ran, undefined, 'nothing ran');
    assert.equal(clean(clean(table[0][0])), table[0][1], 'cleaning twice changes nothing');

    // A paste without the paste sanitiser inserts the clipboard's plain text as typed.
    const plain = C._textSanitize.plainPasteHtml('  a\tb\r\nc\r<tag>&');
    assert.equal(plain, '<span class="vx-paste-plain" style="white-space:pre-wrap;tab-size:4">  a\tb\nc\n&lt;tag&gt;&amp;</span>');
  } finally {
    app.close();
  }
});
