'use strict';
// test() (./test.js) for a script that runs as several ctest entries, its
// tests taking minutes each on a busy machine (cmake/KestrovaTesting.cmake:
// kestrova_add_node_tests PARTS). With KESTROVA_TEST_PART=<k>/<n> the
// script's top-level tests are dealt out in turn: the i-th (from 0) runs when
// i % n is k - 1, and the others are skipped. Without it, all run.
const test = require('./test');

const [part, parts] = (process.env.KESTROVA_TEST_PART || '1/1').split('/').map(Number);
let declared = 0;

module.exports = function partOfTest(...args) {
  return (declared++ % parts === part - 1 ? test : test.skip)(...args);
};
