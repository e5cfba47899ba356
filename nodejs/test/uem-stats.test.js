'use strict';
// The browser agent statistics of a real node process: started with the agent,
// sent as the change of each counter per sampling, and stopped with it.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { startServer, optionText, startApplication, waitFor } = require('./support');

const TEST_ADDON = process.env.KESTROVA_NODE_TEST_ADDON;
// Counter order: agent file answered 200, 204, 304, 400, 500; report beacons.
const METRIC_IDS = [80200, 80205, 80201, 80206, 80207, 80202];

test('the browser agent statistics reach the test monitoring server and stop with the agent', async () => {
  const server = await startServer();
  const lines = [];
  let app;
  try {
    const counts = [3, 0, 1, 0, 2, 5];
    const itemsOf = (id) => server.ofType('AGENT_TIMESERIES_V3').flatMap((record) => record.content.metricList || [])
      .flatMap((list) => list.metricItems || []).filter((item) => Number(item.tsIdentifier) === id);
    const sumOf = (id) => itemsOf(id).reduce((total, item) => total + item.statCounter.sum, 0);
    // Each round is waited for as the server receives it: a busy machine
    // starts and samples late.
    const sent = (round) => METRIC_IDS.every((id, index) => sumOf(id) === round * counts[index] &&
      itemsOf(id).length >= round);
    app = await startApplication('jsagent-stats', { KESTROVA_NODE_ADDON: TEST_ADDON,
      KESTROVA_OPTIONS: optionText(server.url), COUNTS: JSON.stringify(counts) },
    { preload: false, onLine: (line) => lines.push(line) });
    assert.deepStrictEqual(app.first, { first: true });
    const received = () => server.ofType('AGENT_TIMESERIES_V3').length;
    assert.ok(await waitFor(() => sent(1), 30000, received), JSON.stringify(METRIC_IDS.map(itemsOf)));
    process.kill(app.pid, 'SIGUSR2');
    assert.ok(await waitFor(() => sent(2), 30000, received), JSON.stringify(METRIC_IDS.map(itemsOf)));
    process.kill(app.pid, 'SIGUSR2');
    assert.ok(await waitFor(() => !app.alive(), 30000), app.stderr());
    assert.deepStrictEqual(lines, [{ second: true }, { afterShutdown: true }], app.stderr());
    // The counts moved after the shutdown were never sent; every sampling sent a change (unchanged counters 0).
    METRIC_IDS.forEach((id, index) => {
      const mine = itemsOf(id);
      assert.strictEqual(sumOf(id), 2 * counts[index], `${id}: ${JSON.stringify(mine)}`);
      assert.ok(mine.every((item) => Number(item.statCounter.count) >= 1), JSON.stringify(mine));
    });
  } finally {
    if (app) await app.stop();
    await server.stop();
  }
});
