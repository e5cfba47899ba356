'use strict';
// The largest bandwidth test image (bwstate=6, 1024066 bytes) in node: the
// native cost of one answer the agent builds itself (context, handleRequest,
// the image read back), in µs; then requests per second under wrk with the
// agent answering, against the same server without the agent sending a
// prebuilt buffer of the same size. A benchmark: it prints, it asserts nothing.
// Usage: node bench/node/bandwidth.js <build directory>   (wrk installed)
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer } = require('../../nodejs/harness/testServer');
const { requestsPerSecond, uemServerScript } = require('./demoServer');

const build = path.resolve(process.argv[2] || 'build');
const ADDON = path.join(build, 'nodejs/libkestrovanode_48.node');
const SCRIPT = uemServerScript({ defaultRUMConfiguration: { rumEnabled: true, featureHash: 'b' } });
const QUERY = 'bwstate=6';
const SIZE = 1024066;

function nativeCost(url, storage) {
  const addon = require(ADDON);
  const agent = new addon.NiAgent(`server=${url},tenant=bench,tenanttoken=bench,storage=${storage},` +
    'loglevelcon=none,periodictaskintervalms=1000', ADDON, () => {}, () => {});
  agent.initialize({ nodeVersion: process.version });
  const traced = agent.correlation.startPath(103);
  const requestData = { scheme: 'http', host: 'shop', url: '/corvaLineMonitor', query: QUERY, method: 'GET',
    clientIP: '127.0.0.1' };
  const headers = { host: 'shop', 'user-agent': 'bench' };
  let size = 0;
  const one = () => {
    const context = agent.uemSensor.createUemSensorContext(requestData, headers);
    context.handleRequest(traced, 1);
    size = context.getResponseBody().length;
  };
  for (let i = 0; i < 200; i++) one();
  const count = 2000;
  const started = process.hrtime.bigint();
  for (let i = 0; i < count; i++) one();
  const us = Number(process.hrtime.bigint() - started) / count / 1000;
  console.log(`one bwstate=6 image built and read back ${us.toFixed(2).padStart(9)} µs   (${size} bytes)`);
  agent.shutdown();
  if (size !== SIZE) console.log(`the agent did not answer the bandwidth request (${size} bytes)`);
}

async function main() {
  if (!process.env.KESTROVA_BENCH_LOAD) process.env.KESTROVA_BENCH_LOAD = 'wrk';
  const storage = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-bench-bandwidth-'));
  const server = await startServer(path.join(build, 'testing/kestrova-test-server'), SCRIPT);
  try {
    nativeCost(server.url, storage);
    if (process.env.KESTROVA_BENCH_CALLS_ONLY) return;
    const options = `server=${server.url},tenant=bench,tenanttoken=bench,storage=${storage},` +
      'loglevelcon=none,periodictaskintervalms=1000';
    const request = { path: `/corvaLineMonitor?${QUERY}`, method: 'GET', headers: { 'user-agent': 'bench' } };
    const rates = {};
    for (const mode of ['plain', 'agent']) {
      rates[mode] = await requestsPerSecond({ KESTROVA_OPTIONS: options, KESTROVA_BENCH_IMAGE: '1',
        KESTROVA_NODE_ADDON: mode === 'plain' ? '' : ADDON, KESTROVA_BENCH_UEM: mode === 'agent' ? '1' : '' }, request);
      if (rates[mode] === null) {
        console.log('throughput skipped: install wrk (or run npm install in bench/node for autocannon)');
        return;
      }
      console.log(`bwstate=6, ${mode === 'plain' ? 'no agent (prebuilt 1 MB buffer)' : 'agent builds the image'}: ` +
        `${rates[mode]} requests/s`);
    }
    console.log(`images built by the agent against the prebuilt buffer: ${(rates.agent / rates.plain).toFixed(2)}`);
  } finally {
    await server.stop();
    fs.rmSync(storage, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
