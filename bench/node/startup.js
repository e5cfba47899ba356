'use strict';
// What the start-up chain adds to an application's start: the time from
// spawning node with the demo application until its first answer, for the
// plain application, with the home's agent add-on of this node's line loaded
// directly (KESTROVA_NODE_ADDON, no loader) and through the build's agent home (loader
// add-on, technology loader, agent add-on), each against the test monitoring
// server up and against a server address where nothing listens. The process
// has no host agent, so the technology loader asks the server for the
// process-group settings first. Each mode runs once per round, the rounds
// interleaved; it prints each mode's median and range in ms. A benchmark: it
// prints, it asserts nothing. A silent server (one that never answers) costs
// the loader's bound instead, about 32 s: KESTROVA_BENCH_SILENT=1 adds it.
// Usage: node bench/node/startup.js <build directory> [rounds]
const { spawn } = require('node:child_process');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const { startServer } = require('../../nodejs/harness/testServer');
const { setUpScript } = require('../../nodejs/demo/standIn');
const { homeOf, lineFolder, AGENT_ADDON } = require('../../nodejs/harness/installation');
const { scratchDirectory, removeScratchDirectory } = require('../../testing/node/scratch');
const { summary } = require('./statistics');

const build = path.resolve(process.argv[2] || 'build');
const rounds = Number(process.argv[3] || 10);
const APP = path.join(__dirname, '../../nodejs/demo/app.js');
const home = homeOf(build);
// The same agent add-on the chain loads, for the node that runs this.
const ADDON = home && path.join(lineFolder(home), AGENT_ADDON);

// ms from spawn to the first answer of the application.
async function startToAnswer(nodeArgs, env) {
  const { KESTROVA_NODE_ADDON, ...inherited } = process.env;
  const started = process.hrtime.bigint();
  const child = spawn(process.execPath, [...nodeArgs, APP], { env: { ...inherited, ...env },
    stdio: ['ignore', 'pipe', 'inherit'] });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  try {
    const port = await new Promise((resolve, reject) => {
      child.stdout.once('data', (chunk) => resolve(JSON.parse(String(chunk).split('\n')[0]).port));
      child.once('exit', (code) => reject(new Error(`the application ended with ${code}`)));
    });
    await new Promise((resolve, reject) => http.get({ host: '127.0.0.1', port, path: '/' }, (response) => {
      response.resume();
      response.on('end', resolve);
    }).on('error', reject));
    return Number(process.hrtime.bigint() - started) / 1e6;
  } finally {
    child.kill('SIGTERM');
    await ended;
  }
}

// A loopback port where nothing listens, and one that accepts and never answers.
async function unansweredAddresses() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const downPort = probe.address().port;
  await new Promise((resolve) => probe.close(resolve));
  const silent = net.createServer(() => {});
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  silent.unref();
  return { down: `http://127.0.0.1:${downPort}/communication`,
    silent: `http://127.0.0.1:${silent.address().port}/communication` };
}

async function main() {
  if (!home) throw new Error(`${build} holds no agent home: build it first`);
  const server = await startServer(path.join(build, 'testing/kestrova-test-server'), setUpScript());
  const addresses = await unansweredAddresses();
  const options = (url) => {
    const storage = scratchDirectory('kestrova-bench-startup');
    return { env: `server=${url},tenant=bench,tenanttoken=bench,storage=${storage},loglevelcon=none`, storage };
  };
  const preload = path.join(home, 'nodejs/preload.js');
  const checkoutPreload = path.join(__dirname, '../../nodejs/harness/preload.js');
  const modes = [['plain application', () => [[], {}, server.url]]];
  for (const [name, url] of [['server up', server.url], ['server down', addresses.down],
    ...(process.env.KESTROVA_BENCH_SILENT === '1' ? [['server silent', addresses.silent]] : [])]) {
    modes.push([`add-on loaded directly, ${name}`, () => [['--require', checkoutPreload], { KESTROVA_NODE_ADDON: ADDON }, url]]);
    modes.push([`through the loader chain, ${name}`, () => [['--require', preload], {}, url]]);
  }
  const times = new Map(modes.map(([name]) => [name, []]));
  try {
    for (let round = 0; round < rounds; round++) {
      for (const [name, mode] of modes) {
        const [nodeArgs, env, url] = mode();
        const { env: optionText, storage } = options(url);
        times.get(name).push(await startToAnswer(nodeArgs, { ...env, KESTROVA_OPTIONS: optionText }));
        removeScratchDirectory(storage);
      }
    }
  } finally {
    await server.stop();
  }
  console.log(`Process start to first answer (ms, median (min-max) of ${rounds} rounds), node ${process.version}:`);
  for (const [name, values] of times) console.log(`  ${name.padEnd(44)} ${summary(values, 0)}`);
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
