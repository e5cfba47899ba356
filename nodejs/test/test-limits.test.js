'use strict';
// A test that waits for what never comes fails by its name within bounds of
// its own, not at CTest's limit for the file (which ends the whole file, its
// output naming no test): a wait whose progress keeps rising ends at its
// ceiling, and a test(), an it() and a done-style test that never end fail
// as the file's time runs out, the tests after them still running.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { runFixture } = require('./support');

// Each test's result line ("ok" or "not ok") and what node's TAP report says below it.
function results(tap) {
  const found = {};
  const blocks = tap.split(/^(?=\s*(?:not )?ok \d+ - )/m);
  for (const block of blocks) {
    const [, result, name] = /^\s*((?:not )?ok) \d+ - (.*)$/m.exec(block) || [];
    if (name) found[name] = { result, report: block };
  }
  return found;
}

test('a wait with rising progress and every form of test that never ends fail by their names', async () => {
  // (Its runner reports in TAP, not to this file's runner as NODE_TEST_CONTEXT would have it.)
  const run = await runFixture('endless-waits', { KESTROVA_TEST_LIMIT: '20', NODE_TEST_CONTEXT: undefined },
    ['--test', '--test-reporter=tap']);
  const found = results(run.stdout);
  const of = (name) => found[name] || { result: 'missing', report: run.stdout + run.stderr };
  assert.strictEqual(of('a wait whose progress keeps rising').result, 'not ok', run.stdout);
  assert.match(of('a wait whose progress keeps rising').report, /the wait ended without an answer/);
  for (const name of ['a test that never ends', 'an it() that never ends', 'a done-style test that never calls done']) {
    assert.strictEqual(of(name).result, 'not ok', run.stdout);
    assert.match(of(name).report, /still running as the file's time limit of 20 s drew near/);
  }
  assert.strictEqual(of('a quick test after them').result, 'ok', run.stdout);
  assert.notStrictEqual(run.code, 0, run.stdout);
});
