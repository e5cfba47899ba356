'use strict';
// Report beacons in node: the native cost of one beacon the agent answers
// itself (context, handleRequest, a 4 KB body handed over, the reply read), in
// µs; then beacon requests per second (autocannon, or wrk) with the agent
// answering and forwarding them, against the same server without the agent
// reading the body and replying itself. A benchmark: it prints, it asserts nothing.
// Usage: node bench/node/beacon.js <build directory>   (npm install in bench/node, or wrk installed)
const path = require('node:path');
const { compareThroughput, microsPerCall, run, startAgent } = require('./agentAnswers');
const { uemServerScript } = require('./demoServer');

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
  const { agent, traced } = startAgent(ADDON, url, storage);
  const requestData = { scheme: 'http', host: 'shop', url: '/corvaLineMonitor', query: QUERY, method: 'POST',
    clientIP: '127.0.0.1' };
  const headers = { host: 'shop', ...BEACON.headers };
  const body = Buffer.from(BODY);
  let reply = '';
  const us = microsPerCall(() => {
    const context = agent.uemSensor.createUemSensorContext(requestData, headers);
    context.handleRequest(traced, 1);
    context.updateRequestBody(body);
    reply = context.getResponseBody();
  }, 1000, 10000);
  console.log(`one beacon answered and forwarded (4 KB body) ${us.toFixed(2).padStart(9)} µs` +
    `   (reply ${String(reply).slice(0, 12)}...)`);
  agent.shutdown();
}

run(() => compareThroughput({
  build, addon: ADDON, name: 'beacon', script: SCRIPT, nativeCost,
  env: { KESTROVA_BENCH_BEACON: '1' },
  request: BEACON,
  skipped: 'run npm install in bench/node, or install wrk',
  describe: (mode) =>
    `4 KB beacon, ${mode === 'plain' ? 'no agent (application replies)' : 'agent answers and forwards'}`,
  ratio: 'beacons answered by the agent against no agent',
}));
