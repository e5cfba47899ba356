'use strict';
// node:test's API for the test files, test() bounded by the time CTest gives
// the file (KESTROVA_TEST_LIMIT seconds, cmake/KestrovaTesting.cmake): a test
// still running when a tenth of that time is left fails, naming itself, and
// the file's later tests get what is left. CTest would otherwise end the
// whole file at its limit, its output naming no test. The tenth is for the
// file's after() hooks (stopping what a failed test left running) and its
// report. Without a limit (a file run by hand), tests are not bounded.
const nodeTest = require('node:test');

const limit = Number(process.env.KESTROVA_TEST_LIMIT) * 1000;
const deadline = limit > 0 ? performance.timeOrigin + 0.9 * limit : Infinity;

// The test's function, failing at the deadline. (One taking node's done
// callback is left as it is: none here does.)
function bounded(fn) {
  if (deadline === Infinity || typeof fn !== 'function' || fn.length > 1) return fn;
  return async (t) => {
    let timer;
    const ranOut = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`still running as the file's time limit of ${limit / 1000} s ` +
        'drew near: the test waits for something that does not come')), Math.max(0, deadline - Date.now()));
    });
    try {
      return await Promise.race([fn(t), ranOut]);
    } finally {
      clearTimeout(timer);
    }
  };
}

// test([name][, options][, fn]) as node:test takes it.
function test(...args) {
  const last = args.length - 1;
  return nodeTest(...args.slice(0, last), bounded(args[last]));
}

module.exports = Object.assign(test, nodeTest, { test });
