'use strict';
// The event-loop, garbage-collection and heap monitors of an initialised agent
// in the real node, checked against node's own perf_hooks and v8 figures, and
// the series reaching the test monitoring server.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture } = require('./support');

const TEST_ADDON = process.env.KESTROVA_NODE_TEST_ADDON;
const MILLIS = 1e6;

test('loop latency, collections and heap spaces agree with node, and stop with the agent', async () => {
  const server = await startServer();
  try {
    const run = await runFixture('monitoring', { KESTROVA_NODE_ADDON: TEST_ADDON,
      KESTROVA_OPTIONS: optionText(server.url, { periodictaskintervalms: '600000' }) }, ['--expose-gc']);
    assert.strictEqual(run.code, 0, run.stderr);
    const { result } = run;
    assert.strictEqual(result.error, undefined, result.error);
    // Started twice, the monitor registered its three handles once.
    assert.deepStrictEqual(result.handles, [3, 3]);

    const { loop } = result;
    // The busy wait is one iteration of about 1 s, as long as node's largest delay (give or take its
    // resolution and, on a loaded machine, the scheduler).
    assert.ok(loop.iterationMaxNs >= 1000 * MILLIS, JSON.stringify(loop));
    // Node's histogram reports the top of its bucket, up to a few per cent above the true delay.
    assert.ok(loop.iterationMaxNs > loop.delayMaxNs * 0.95 - 30 * MILLIS, JSON.stringify(loop));
    assert.ok(loop.iterationMaxNs < loop.delayMaxNs + 250 * MILLIS, JSON.stringify(loop));
    // The 200 ms timer came at least 600 ms late.
    assert.ok(loop.timerLatenessNs >= 600 * MILLIS && loop.timerLatenessNs <= loop.delayMaxNs, JSON.stringify(loop));

    assert.ok(result.gc.observed >= 20, JSON.stringify(result.gc));
    // An automatic collection can fall between the agent's reset and the start of the observed window.
    assert.ok(Math.abs(result.gc.counted - result.gc.observed) <= 1, JSON.stringify(result.gc));
    assert.ok(Math.abs(result.gc.pauseMillis - result.gc.observedMillis) < 5 + result.gc.observedMillis / 10,
      JSON.stringify(result.gc));

    assert.deepStrictEqual(result.heap.booked, [150, 60, 400]);
    assert.deepStrictEqual(result.heap.spaces, result.heap.expected);

    // Collections book a count of 0; loop iterations and heap figures book nothing.
    assert.deepStrictEqual(result.switchedOff, [0, 0, 0]);
    assert.deepStrictEqual(result.afterShutdown, [0, 0]);
    // The thread-pool probe keeps running for the second agent too.
    assert.ok(result.secondAgent.iterations > 0 && result.secondAgent.probes > 0, JSON.stringify(result.secondAgent));
  } finally {
    await server.stop();
  }
});

test('the Node series reach the test monitoring server', async () => {
  const server = await startServer();
  try {
    const run = await runFixture('lifecycle', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url),
      KESTROVA_KEEP_RUNNING: '1', KESTROVA_RUN_MILLIS: '2500' });
    assert.strictEqual(run.code, 0, run.stderr);
    const items = server.ofType('AGENT_TIMESERIES_V3').flatMap((record) => record.content.metricList || [])
      .flatMap((list) => list.metricItems || []);
    const ids = new Set(items.map((item) => Number(item.tsIdentifier)));
    for (const id of [2004, 2005, 2009, 90001, 169, 170, 60008, 166, 167]) {
      assert.ok(ids.has(id), `${id} missing in ${[...ids]}`);
    }
  } finally {
    await server.stop();
  }
});
