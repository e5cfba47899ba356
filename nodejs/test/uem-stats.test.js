'use strict';
// The browser agent statistics of a real node process: started with the agent,
// sent as the change of each counter per sampling, and stopped with it.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { startServer, optionText, runFixture } = require('./support');

const TEST_ADDON = process.env.KESTROVA_NODE_TEST_ADDON;
// Counter order: agent file answered 200, 204, 304, 400, 500; report beacons.
const METRIC_IDS = [80200, 80205, 80201, 80206, 80207, 80202];

test('the browser agent statistics reach the test monitoring server and stop with the agent', async () => {
  const server = await startServer();
  try {
    const counts = [3, 0, 1, 0, 2, 5];
    const run = await runFixture('jsagent-stats', { KESTROVA_NODE_ADDON: TEST_ADDON,
      KESTROVA_OPTIONS: optionText(server.url), COUNTS: JSON.stringify(counts) });
    assert.strictEqual(run.code, 0, run.stderr);
    assert.deepStrictEqual(run.result, { first: true, second: true, afterShutdown: true });
    const items = server.ofType('AGENT_TIMESERIES_V3').flatMap((record) => record.content.metricList || [])
      .flatMap((list) => list.metricItems || [])
      .filter((item) => METRIC_IDS.includes(Number(item.tsIdentifier)));
    // Both rounds of counts arrived, and every sampling sent a change (unchanged counters 0).
    METRIC_IDS.forEach((id, index) => {
      const mine = items.filter((item) => Number(item.tsIdentifier) === id);
      assert.ok(mine.length >= 2, `${id}: ${JSON.stringify(mine)}`);
      const sum = mine.reduce((total, item) => total + item.statCounter.sum, 0);
      assert.strictEqual(sum, 2 * counts[index], `${id}: ${JSON.stringify(mine)}`);
      assert.ok(mine.every((item) => Number(item.statCounter.count) >= 1), JSON.stringify(mine));
    });
  } finally {
    await server.stop();
  }
});
