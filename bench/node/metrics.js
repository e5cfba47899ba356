'use strict';
// The runtime monitors' cost in node, with the test build of the add-on: the
// demo server's requests per second with the loop and collection monitors on
// and off (autocannon), the collections' pause time with the hooks on and off
// as the gc performance entries show it, and one sampling step of the metrics
// processor in µs. A benchmark: it prints, it asserts nothing.
// Usage: node --expose-gc bench/node/metrics.js <build directory>   (npm install in bench/node first)
const path = require('node:path');
const { PerformanceObserver } = require('node:perf_hooks');
const { startServer } = require('../../nodejs/harness/testServer');
const { requestsPerSecond } = require('./demoServer');

const build = path.resolve(process.argv[2] || 'build');
const ADDON = path.join(build, 'nodejs/libkestrovanode_test.node');
// The dispatcher's own period stays away from the timed steps.
const storage = require('../../testing/node/scratch').scratchDirectory('kestrova-metrics');
const options = (url, period = 600000) => `server=${url},tenant=bench,tenanttoken=bench,storage=${storage},` +
  `loglevelcon=none,periodictaskintervalms=${period}`;

function gcPauses(rounds) {
  const entries = [];
  const observer = new PerformanceObserver((list) => entries.push(...list.getEntries()));
  observer.observe({ entryTypes: ['gc'] });
  let keep = [];
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < 2000; i++) keep.push({ i, text: `x${i}` });
    if (keep.length > 20000) keep = [];
    if (round % 50 === 0) global.gc();
  }
  return new Promise((resolve) => setTimeout(() => {
    observer.disconnect();
    resolve({ count: entries.length, millis: entries.reduce((sum, entry) => sum + entry.duration, 0) });
  }, 50));
}

async function inProcess(url) {
  const addon = require(ADDON);
  const agent = new addon.NiAgent(options(url), ADDON, () => {}, () => {});
  agent.initialize({ nodeVersion: process.version });
  for (const on of [false, true, false, true]) {
    addon.setRuntimeMonitors(on);
    const { count, millis } = await gcPauses(2000);
    console.log(`collections with the hooks ${on ? 'on ' : 'off'}: ${count} pauses, ${millis.toFixed(1)} ms, ` +
      `${(1000 * millis / count).toFixed(1)} µs each`);
  }
  addon.samplingStepNanos(1000);
  console.log(`one sampling step: ${(addon.samplingStepNanos(20000) / 1000).toFixed(2)} µs`);
  agent.shutdown();
}

async function throughput(url) {
  const results = { true: [], false: [] };
  for (const monitors of [false, true, false, true]) {
    const rate = await requestsPerSecond({ KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: options(url, 1000),
      KESTROVA_RUNTIME_MONITORS: monitors ? 'on' : 'off' });
    if (rate === null) {
      console.log('throughput skipped: run npm install in bench/node');
      return;
    }
    results[monitors].push(rate);
    console.log(`traced demo server, monitors ${monitors ? 'on ' : 'off'}: ${rate} requests/s`);
  }
  const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
  console.log(`monitors on / off throughput: ${(mean(results.true) / mean(results.false)).toFixed(3)}`);
}

async function main() {
  const server = await startServer(path.join(build, 'testing/kestrova-test-server'));
  try {
    await inProcess(server.url);
    if (!process.env.KESTROVA_BENCH_IN_PROCESS_ONLY) await throughput(server.url);
  } finally {
    await server.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
