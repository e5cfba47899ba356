'use strict';
// Report beacons in node: the native cost of one beacon the agent answers
// itself (context, handleRequest, a 4 KB body handed over, the reply read), in
// µs; then beacon requests per second (autocannon, or wrk) with the agent
// answering and forwarding them, against the same server without the agent
// reading the body and replying itself. A benchmark: it prints, it asserts nothing.
// Usage: node bench/node/beacon.js <build directory>   (npm install in bench/node, or wrk installed)
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer } = require('../../nodejs/harness/testServer');
const { requestsPerSecond, uemServerScript } = require('./demoServer');

const build = path.resolve(process.argv[2] || 'build');
const ADDON = path.join(build, 'nodejs/libkestrovanode_48.node');
const UEM = { applicationConfigurations: [{ applicationId: 'shop', uemSettings: { rumEnabled: true } }],
  detectionConfiguration: { detectionRules: [{ targetServicePattern: 'shop',
    filterConfig: { domain: '/', domainMatch: 'Contains', target: 'url' } }] } };
const SCRIPT = uemServerScript(UEM);
const QUERY = 'a=1;qvLatC=12p3;visitID=V1';
const BODY = `$${'m=measurement;'.repeat(273)}`.slice(0, 4096);
const BEACON = { path: `/corvaLineMonitor?${QUERY}`, method: 'POST', body: BODY,
  headers: { cookie: 'qvPC=1v1', 'content-type': 'text/plain;charset=UTF-8', 'user-agent': 'bench' } };

function nativeCost(url, storage) {
  const addon = require(ADDON);
  const agent = new addon.NiAgent(`server=${url},tenant=bench,tenanttoken=bench,storage=${storage},` +
    'loglevelcon=none,periodictaskintervalms=1000', ADDON, () => {}, () => {});
  agent.initialize({ nodeVersion: process.version });
  const traced = agent.correlation.startPath(103);
  const requestData = { scheme: 'http', host: 'shop', url: '/corvaLineMonitor', query: QUERY, method: 'POST',
    clientIP: '127.0.0.1' };
  const headers = { host: 'shop', ...BEACON.headers };
  const body = Buffer.from(BODY);
  let reply = '';
  const one = () => {
    const context = agent.uemSensor.createUemSensorContext(requestData, headers);
    context.handleRequest(traced, 1);
    context.updateRequestBody(body);
    reply = context.getResponseBody();
  };
  for (let i = 0; i < 1000; i++) one();
  const count = 10000;
  const started = process.hrtime.bigint();
  for (let i = 0; i < count; i++) one();
  const us = Number(process.hrtime.bigint() - started) / count / 1000;
  console.log(`one beacon answered and forwarded (4 KB body) ${us.toFixed(2).padStart(9)} µs` +
    `   (reply ${String(reply).slice(0, 12)}...)`);
  agent.shutdown();
}

async function main() {
  const storage = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-bench-beacon-'));
  const server = await startServer(path.join(build, 'testing/kestrova-test-server'), SCRIPT);
  try {
    nativeCost(server.url, storage);
    if (process.env.KESTROVA_BENCH_CALLS_ONLY) return;
    const options = `server=${server.url},tenant=bench,tenanttoken=bench,storage=${storage},` +
      'loglevelcon=none,periodictaskintervalms=1000';
    const rates = {};
    for (const mode of ['plain', 'agent']) {
      rates[mode] = await requestsPerSecond({ KESTROVA_OPTIONS: options, KESTROVA_BENCH_BEACON: '1',
        KESTROVA_NODE_ADDON: mode === 'plain' ? '' : ADDON, KESTROVA_BENCH_UEM: mode === 'agent' ? '1' : '' }, BEACON);
      if (rates[mode] === null) {
        console.log('throughput skipped: run npm install in bench/node, or install wrk');
        return;
      }
      console.log(`4 KB beacon, ${mode === 'plain' ? 'no agent (application replies)' : 'agent answers and forwards'}: ` +
        `${rates[mode]} requests/s`);
    }
    console.log(`beacons answered by the agent against no agent: ${(rates.agent / rates.plain).toFixed(2)}`);
  } finally {
    await server.stop();
    fs.rmSync(storage, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
