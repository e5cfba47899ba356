'use strict';
// Real-user monitoring in node: the native cost of one request's calls
// (context, handleRequest, request headers, responseStarted, one 20 KB body
// piece injected), in µs; then the requests per second of a 20 KB page
// without the agent, traced, and traced with real-user monitoring
// (autocannon, or wrk), and the injected page's rate against no agent (the
// goal is at least 0.85); the same page gzip-compressed by the application,
// without the agent and injected (decompressed and compressed again); and the
// peak memory of a server sending 200 slow clients at once a 900 KB page with
// its length set, written as back-pressure allows, without the agent and
// injected. A benchmark: it prints, it asserts nothing.
// Usage: node bench/node/uem.js <build directory>   (npm install in bench/node, or wrk installed)
//   KESTROVA_BENCH_SLOW_ONLY=1 runs only the slow clients.
const path = require('node:path');
const { startServer } = require('../../nodejs/harness/testServer');
const net = require('node:net');
const fs = require('node:fs');
const { requestsPerSecond, startDemoServer, uemServerScript } = require('./demoServer');

const build = path.resolve(process.argv[2] || 'build');
const ADDON = path.join(build, 'nodejs/libkestrovanode_48.node');
const UEM = { globalUemConfiguration: { jsAgentUrl: 'vemoragentjs' },
  defaultRUMConfiguration: { rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ICA', jsAgentVersion: 1 } };
const SCRIPT = uemServerScript(UEM);
const storage = require('../../testing/node/scratch').scratchDirectory('kestrova-uem');
const options = (url) => `server=${url},tenant=bench,tenanttoken=bench,storage=${storage},` +
  'loglevelcon=none,periodictaskintervalms=1000';
const PAGE = Buffer.from(`<!DOCTYPE html><html><head><title>shop</title></head><body>${
  '<p>twenty kilobytes</p>\n'.repeat(850)}</body></html>\n`);

function nativeCost(url) {
  const addon = require(ADDON);
  const agent = new addon.NiAgent(options(url), ADDON, () => {}, () => {});
  agent.initialize({ nodeVersion: process.version });
  const path0 = agent.correlation.startPath(103);
  const requestData = { scheme: 'http', host: 'shop', url: '/index.html', query: 'a=1', method: 'GET',
    clientIP: '127.0.0.1' };
  const headers = { host: 'shop', 'user-agent': 'bench', accept: 'text/html', cookie: 'a=1' };
  const response = { 'content-type': 'text/html; charset=utf-8' };
  const one = () => {
    const context = agent.uemSensor.createUemSensorContext(requestData, headers);
    context.handleRequest(path0, 1);
    context.getChangedRequestHeaders();
    if (context.responseStarted(response)) context.injectJsAgentTag(PAGE, true);
    context.getChangedResponseHeaders();
  };
  for (let i = 0; i < 2000; i++) one();
  const count = 20000;
  const started = process.hrtime.bigint();
  for (let i = 0; i < count; i++) one();
  const us = Number(process.hrtime.bigint() - started) / count / 1000;
  console.log(`one monitored request (20 KB page injected)   ${us.toFixed(2).padStart(9)} µs`);
  agent.shutdown();
}

async function throughput(url) {
  const rates = {};
  for (const mode of ['plain', 'traced', 'uem']) {
    const perSecond = await requestsPerSecond({ KESTROVA_OPTIONS: options(url), KESTROVA_BENCH_PAGE: '1',
      KESTROVA_NODE_ADDON: mode === 'plain' ? '' : ADDON, KESTROVA_BENCH_UEM: mode === 'uem' ? '1' : '' });
    if (perSecond === null) {
      console.log('throughput skipped: run npm install in bench/node, or install wrk');
      return;
    }
    rates[mode] = perSecond;
    console.log(`20 KB page, ${mode.padEnd(6)}: ${perSecond} requests/s`);
  }
  console.log(`injected page against no agent: ${(rates.uem / rates.plain).toFixed(2)} (goal >= 0.85)`);
  for (const mode of ['plain', 'uem']) {
    rates[`gzip ${mode}`] = await requestsPerSecond({ KESTROVA_OPTIONS: options(url), KESTROVA_BENCH_PAGE: '1',
      KESTROVA_BENCH_GZIP: '1', KESTROVA_NODE_ADDON: mode === 'plain' ? '' : ADDON,
      KESTROVA_BENCH_UEM: mode === 'uem' ? '1' : '' });
    console.log(`20 KB page gzip, ${mode.padEnd(6)}: ${rates[`gzip ${mode}`]} requests/s`);
  }
  console.log(`injected gzip page against no agent: ${(rates['gzip uem'] / rates['gzip plain']).toFixed(2)}`);
}

// One client reading a response slowly (64 KB, then a pause of 50 ms) until
// the server closes the connection; the bytes it read.
function slowClient(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let bytes = 0;
    let sinceBreak = 0;
    socket.on('data', (chunk) => {
      bytes += chunk.length;
      sinceBreak += chunk.length;
      if (sinceBreak < 65536) return;
      sinceBreak = 0;
      socket.pause();
      setTimeout(() => socket.resume(), 50);
    });
    socket.on('end', () => resolve(bytes));
    socket.on('error', reject);
    socket.write('GET /page HTTP/1.1\r\nHost: shop\r\nUser-Agent: bench\r\nConnection: close\r\n\r\n');
  });
}

// The peak resident memory of the server (VmHWM) after 200 slow clients at
// once, and after a first round of 20 that warms it.
async function slowClients(url) {
  const peaks = {};
  for (const mode of ['plain', 'uem']) {
    const { child, port } = await startDemoServer({ KESTROVA_OPTIONS: options(url), KESTROVA_BENCH_SLOW_PAGE: '1',
      KESTROVA_NODE_ADDON: mode === 'plain' ? '' : ADDON, KESTROVA_BENCH_UEM: mode === 'uem' ? '1' : '' });
    const peak = () => Number(/VmHWM:\s*(\d+)/.exec(fs.readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]) / 1024;
    // Injection starts once the agent has its configuration.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    await Promise.all(Array.from({ length: 20 }, () => slowClient(port)));
    const warm = peak();
    const read = await Promise.all(Array.from({ length: 200 }, () => slowClient(port)));
    peaks[mode] = peak();
    console.log(`200 slow clients, 900 KB sized page, ${mode.padEnd(5)}: peak ${peaks[mode].toFixed(1)} MB ` +
      `(${warm.toFixed(1)} MB after 20), ${Math.min(...read)}-${Math.max(...read)} bytes each`);
    child.kill('SIGTERM');
    await new Promise((resolve) => child.once('exit', resolve));
  }
  console.log(`injected peak over plain: ${(peaks.uem - peaks.plain).toFixed(1)} MB`);
}

async function main() {
  const server = await startServer(path.join(build, 'testing/kestrova-test-server'), SCRIPT);
  try {
    if (!process.env.KESTROVA_BENCH_SLOW_ONLY) {
      nativeCost(server.url);
      if (!process.env.KESTROVA_BENCH_CALLS_ONLY) await throughput(server.url);
    }
    if (!process.env.KESTROVA_BENCH_CALLS_ONLY) await slowClients(server.url);
  } finally {
    await server.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
