'use strict';
// The largest bandwidth test image (bwstate=6, 1024066 bytes) in node: the
// native cost of one answer the agent builds itself (context, handleRequest,
// the image read back), in µs; then requests per second under wrk with the
// agent answering, against the same server without the agent sending a
// prebuilt buffer of the same size. A benchmark: it prints, it asserts nothing.
// Usage: node bench/node/bandwidth.js <build directory>   (wrk installed)
const path = require('node:path');
const { compareThroughput, microsPerCall, run, startAgent } = require('./agentAnswers');
const { uemServerScript } = require('./demoServer');

const build = path.resolve(process.argv[2] || 'build');
const ADDON = path.join(build, 'nodejs/libkestrovanode_48.node');
const SCRIPT = uemServerScript({ defaultRUMConfiguration: { rumEnabled: true, featureHash: 'b' } });
const QUERY = 'bwstate=6';
const SIZE = 1024066;

function nativeCost(url, storage) {
  const { agent, traced } = startAgent(ADDON, url, storage);
  const requestData = { scheme: 'http', host: 'shop', url: '/corvaLineMonitor', query: QUERY, method: 'GET',
    clientIP: '127.0.0.1' };
  const headers = { host: 'shop', 'user-agent': 'bench' };
  let size = 0;
  const us = microsPerCall(() => {
    const context = agent.uemSensor.createUemSensorContext(requestData, headers);
    context.handleRequest(traced, 1);
    size = context.getResponseBody().length;
  }, 200, 2000);
  console.log(`one bwstate=6 image built and read back ${us.toFixed(2).padStart(9)} µs   (${size} bytes)`);
  agent.shutdown();
  if (size !== SIZE) console.log(`the agent did not answer the bandwidth request (${size} bytes)`);
}

run(async () => {
  if (!process.env.KESTROVA_BENCH_LOAD) process.env.KESTROVA_BENCH_LOAD = 'wrk';
  await compareThroughput({
    build, addon: ADDON, name: 'bandwidth', script: SCRIPT, nativeCost,
    env: { KESTROVA_BENCH_IMAGE: '1' },
    request: { path: `/corvaLineMonitor?${QUERY}`, method: 'GET', headers: { 'user-agent': 'bench' } },
    skipped: 'install wrk (or run npm install in bench/node for autocannon)',
    describe: (mode) => `bwstate=6, ${mode === 'plain' ? 'no agent (prebuilt 1 MB buffer)' : 'agent builds the image'}`,
    ratio: 'images built by the agent against the prebuilt buffer',
  });
});
