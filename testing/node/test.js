'use strict';
// node:test's API for the test files, test() and it() bounded by the time
// CTest gives the file (KESTROVA_TEST_LIMIT seconds,
// cmake/KestrovaTesting.cmake): a test still running when a tenth of that
// time is left fails, naming itself, and the file's later tests get what is
// left. CTest would otherwise end the whole file at its limit, its output
// naming no test. The tenth is for the file's after() hooks (stopping what a
// failed test left running) and its report. Without a limit (a file run by
// hand), tests are not bounded.
//
// node's own --test-timeout (on the command line, a little above this bound)
// gives every test the same time however late it starts, and node 20 and 22
// apply it to the file's process as a whole, naming only the file: so the
// bound of what is left is set here, for every form of test function.
const nodeTest = require('node:test');

const limit = Number(process.env.KESTROVA_TEST_LIMIT) * 1000;
const deadline = limit > 0 ? performance.timeOrigin + 0.9 * limit : Infinity;

function ranOut() {
  return new Error(`still running as the file's time limit of ${limit / 1000} s drew near: ` +
    'the test waits for something that does not come');
}

// Calls ranOut's failure through fail once the deadline passes, until the returned stop is called.
function atDeadline(fail) {
  const timer = setTimeout(() => fail(ranOut()), Math.max(0, deadline - Date.now()));
  return () => clearTimeout(timer);
}

// The test's function, failing at the deadline: one that returns (or gives a
// promise), and one that takes node's done callback (node tells them apart by
// the function's length).
function bounded(fn) {
  if (deadline === Infinity || typeof fn !== 'function') return fn;
  if (fn.length > 1) {
    return (t, done) => {
      let ended = false;
      const end = (error) => {
        if (ended) return;
        ended = true;
        stop();
        done(error);
      };
      const stop = atDeadline(end);
      try {
        fn(t, end);
      } catch (error) {
        end(error);
      }
    };
  }
  return async (t) => {
    let stop;
    const late = new Promise((resolve, reject) => {
      stop = atDeadline(reject);
    });
    try {
      return await Promise.race([fn(t), late]);
    } finally {
      stop();
    }
  };
}

// A form of node:test's test([name][, options][, fn]) with its function
// bounded.
function boundedForm(form) {
  return (...args) => {
    const last = args.length - 1;
    return form(...args.slice(0, last), bounded(args[last]));
  };
}

// Each form with its skip, todo and only variants.
function boundedForms(form) {
  return Object.assign(boundedForm(form), {
    skip: boundedForm(form.skip), todo: boundedForm(form.todo), only: boundedForm(form.only) });
}

const test = boundedForms(nodeTest.test);
const it = boundedForms(nodeTest.it);
const { skip, todo, only } = test;

module.exports = Object.assign(test, nodeTest, { test, it, skip, todo, only });
