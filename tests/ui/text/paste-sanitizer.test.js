'use strict';
// The paste sanitiser: hostile clipboard HTML reduced to the readable set (nothing active,
// nothing loaded), class rules of pasted style sheets as inline styles, the fragment markers,
// the plain-text fallback, and outputs that sanitise to themselves.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('../harness.js');

const R = '<div class="vx-paste-rich" style="white-space:normal">';

const HOSTILE = [
  ['<p onclick="x()" class="q" style="color:red;position:absolute">a</p>', `${R}<p style="color:red">a</p></div>`],
  ['<img src=x onerror="top.__hit=1">hi', 'hi'],
  ['<a href=" JaVaScRiPt:x">t</a>', 't'],
  ['<a href="java&#9;script:x">t</a>', 't'],
  ['<a href="data:text/html,x">t</a>', 't'],
  ['<a href="https://e.org/?a=1&amp;b=2" target="_blank" onmouseover="x">t</a>', '<a href="https://e.org/?a=1&amp;b=2">t</a>'],
  ['<p style="background:url(https://x.test/a.png);color:blue;width:expression(1);font-family:\\75 rl(x)">x</p>',
    `${R}<p style="color:blue">x</p></div>`],
  ['<style>@import url(https://x.test/s.css); p{color:red;background-image:url(https://x.test/b.png)}</style><p>a</p>',
    `${R}<p style="color:red">a</p></div>`],
  ['<noscript><p title="</noscript><img src=x onerror=top.__hit=1>"></p></noscript>', ''],
  ['<iframe src="https://x.test"></iframe><form><input><button>b</button></form>', ''],
  ['<svg><a href="javascript:x"><text>t</text></a></svg>', ''],
  ['<html><body>x<!--StartFragment--><b onclick="x">in</b><!--EndFragment-->y</body></html>', '<b>in</b>'],
  ['<table><tr><td colspan="2">a</td><td colspan="10000">b</td></tr></table>',
    `${R}<table><tbody><tr><td colspan="2">a</td><td>b</td></tr></tbody></table></div>`],
  ['<span style="color:attr(x);font-size:calc(1em + 2px);background-color:rgb(1,2,3)">s</span>',
    '<span style="font-size:calc(1em + 2px);background-color:rgb(1,2,3)">s</span>'],
];

test('hostile pastes: the readable set only, each output a fixed point', () => {
  const app = loadApp();
  try {
    const { C, window } = app;
    for (const [input, want] of HOSTILE) {
      const got = C.normalizePastedText(input, '');
      assert.equal(got, want, input);
      assert.equal(C.normalizePastedText(got, ''), got, `fixed point: ${input}`);
    }
    assert.equal(window.__hit, undefined);
  } finally {
    app.close();
  }
});

test('office pastes: class rules become inline styles; the plain text when HTML has nothing', () => {
  const app = loadApp();
  try {
    const { C } = app;
    const css = '/* p.Gone{color:red} */ @media print { p.Print{color:green} } div p{color:blue}'
      + ' a:hover{color:pink} p.MsoNormal, li.MsoNormal{margin:0;color:#111} .Title{font-size:20pt} h1{color:navy}';
    const rules = C.textPaste.parseSimpleCssRules(css);
    assert.deepEqual(JSON.parse(JSON.stringify(rules.map((r) => [r.kind, r.tag, r.className]))),
      [['tagclass', 'p', 'MsoNormal'], ['tagclass', 'li', 'MsoNormal'], ['class', '', 'Title'], ['tag', 'h1', '']]);
    assert.ok(!rules.some((r) => /red|green|blue|pink/.test(r.decls)));

    assert.equal(C.textPaste.filterStyleDeclarations(
      'margin-left:.5in;text-align:center;position:absolute;background-image:url(x.png);color:#123456;'
      + 'width:expression(1);font-size:12pt;background:yellow'),
    'margin-left:.5in;text-align:center;color:#123456;font-size:12pt;background-color:yellow');

    // Later and more specific rules win; the inline style wins over all of them.
    const html = '<style>p{color:gray} .Title{color:teal;font-weight:bold} p.Title{color:olive}</style>'
      + '<p class="Title" style="font-style:italic">a</p><span class="Title">b</span>';
    assert.equal(C.normalizePastedText(html, ''),
      `${R}<p style="color:olive;font-weight:bold;font-style:italic">a</p><span style="color:teal;font-weight:bold">b</span></div>`);

    const plain = '<span class="vx-paste-plain" style="white-space:pre-wrap;tab-size:4">';
    assert.equal(C.normalizePastedText('<img src="x.png">', 'alt'), `${plain}alt</span>`);
    assert.equal(C.normalizePastedText('<img src="x.png">', ''), '');
    assert.equal(C.normalizePastedText('', '  a\tb\r\nc\r<tag>&'), `${plain}  a\tb\nc\n&lt;tag&gt;&amp;</span>`);
    assert.equal(C.normalizePastedText('<b>x</b> <i>y</i>', 'x y'), '<b>x</b> <i>y</i>', 'inline runs are not wrapped');
    assert.equal(C.normalizePastedText('<a href="ftp://h/f">f</a>', 'f'), 'f');
    assert.equal(C.normalizePastedText('<br>', ''), '<br>', 'a line break is a payload');
  } finally {
    app.close();
  }
});
