'use strict';
// What the benchmarks of requests the agent answers itself share: an agent
// started on the add-on with one traced path, the native cost of one call
// in µs, and requests per second with the agent answering against the same
// server without the agent, both against the test monitoring server.
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('../../nodejs/harness/testServer');
const { requestsPerSecond } = require('./demoServer');
const { scratchDirectory } = require('../../testing/node/scratch');

function agentOptions(url, storage) {
  return `server=${url},tenant=bench,tenanttoken=bench,storage=${storage},` +
    'loglevelcon=none,periodictaskintervalms=1000';
}

// An initialized agent of the add-on and a traced path for its requests.
function startAgent(addonPath, url, storage) {
  const addon = require(addonPath);
  const agent = new addon.NiAgent(agentOptions(url, storage), addonPath, () => {}, () => {});
  agent.initialize({ nodeVersion: process.version });
  return { agent, traced: agent.correlation.startPath(103) };
}

// µs per call of `one`, timed over `count` calls after `warmUp` calls.
function microsPerCall(one, warmUp, count) {
  for (let i = 0; i < warmUp; i++) one();
  const started = process.hrtime.bigint();
  for (let i = 0; i < count; i++) one();
  return Number(process.hrtime.bigint() - started) / count / 1000;
}

// Runs the test server on `script`, measures `nativeCost(url, storage)`, then
// (unless KESTROVA_BENCH_CALLS_ONLY) `request` per second without the agent
// ('plain') and with it ('agent'), the demo server set up by `env`; prints
// `describe(mode)` per mode and `ratio` for agent against plain.
async function compareThroughput({ build, addon, name, script, nativeCost, env, request, skipped, describe, ratio }) {
  const storage = scratchDirectory(`kestrova-bench-${name}`);
  const server = await startServer(path.join(build, 'testing/kestrova-test-server'), script);
  try {
    nativeCost(server.url, storage);
    if (process.env.KESTROVA_BENCH_CALLS_ONLY) return;
    const options = agentOptions(server.url, storage);
    const rates = {};
    for (const mode of ['plain', 'agent']) {
      rates[mode] = await requestsPerSecond({ ...env, KESTROVA_OPTIONS: options,
        KESTROVA_NODE_ADDON: mode === 'plain' ? '' : addon, KESTROVA_BENCH_UEM: mode === 'agent' ? '1' : '' }, request);
      if (rates[mode] === null) {
        console.log(`throughput skipped: ${skipped}`);
        return;
      }
      console.log(`${describe(mode)}: ${rates[mode]} requests/s`);
    }
    console.log(`${ratio}: ${(rates.agent / rates.plain).toFixed(2)}`);
  } finally {
    await server.stop();
    fs.rmSync(storage, { recursive: true, force: true });
  }
}

// Runs the benchmark's main function; a failure sets the exit code.
function run(main) {
  main().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}

module.exports = { compareThroughput, microsPerCall, run, startAgent };
