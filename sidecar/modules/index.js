'use strict';
// The area modules, in registration order. Each registers its own operations; an op that no
// module serves is answered with `unknown-op`.

module.exports = [
  require('./core'),
  require('./smoke'),
  require('./python'),
  require('./terminal'),
  require('./boards'),
  require('./vedaved'),
  require('./media'),
];
