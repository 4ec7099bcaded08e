'use strict';
// CodeMirror measures text through ranges, which jsdom does not lay out: zero boxes stand in.
// Pass as loadApp's beforeScripts.

module.exports = function codeMirrorLayout(w) {
  const zero = () => ({ left: 0, right: 0, top: 0, bottom: 0, width: 0, height: 0 });
  w.Range.prototype.getBoundingClientRect = zero;
  w.Range.prototype.getClientRects = () => ({ length: 0, item: () => null });
};
