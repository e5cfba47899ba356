'use strict';
// What a request leaves for the old generation: the express-like application
// (expressLike.js, asked with a browser's 16 request headers) plain, traced,
// traced with real-user monitoring and traced as an installed agent starts
// (the preload through the build's home), each saturated as throughput.js
// saturates it (wrk, 64 connections, the server pinned to one core) for some
// seconds after a warm-up, with V8's --trace-gc-nvp and the sampling heap
// profiler of heapProbe.js. Prints per mode the bytes the scavenges promoted a
// request and those they kept (promoted or copied within the young
// generation), the scavenges and mark-compacts per 1000 requests and their
// pause a request; then the allocation sites whose objects outlived a scavenge
// (sampled bytes a request, mode against plain) and the live objects by kind
// right after the requests (a heap snapshot, mode against plain). A
// benchmark: it prints, it asserts nothing.
// Usage: node bench/node/survivors.js <build directory> [seconds] [rounds]
//   KESTROVA_BENCH_NODE_LINE=22|24 (nodeLine.js), KESTROVA_BENCH_ONLY=<text>,
//   KESTROVA_BENCH_SERVER_CORE (default 2), _CLIENT_CORES (default 4-6),
//   _CONNECTIONS (default 64), KESTROVA_BENCH_SNAPSHOT_FILE (heapProbe.js),
//   KESTROVA_BENCH_TOP=<sites shown> (default 25)
const fs = require('node:fs');
const path = require('node:path');
const { expressLikeModes, homePreload, startServer, withHelpers } = require('./benchServer');
const { BROWSER_HEADERS } = require('./browserHeaders');
const { load, loadTool } = require('./loadClient');
const { nodeLine } = require('./nodeLine');
const { median } = require('./statistics');

const build = path.resolve(process.argv[2] || 'build');
const seconds = Number(process.argv[3] || 5);
const serverCore = process.env.KESTROVA_BENCH_SERVER_CORE || '2';
const clientCores = process.env.KESTROVA_BENCH_CLIENT_CORES || '4-6';
const connections = process.env.KESTROVA_BENCH_CONNECTIONS || '64';
const rounds = Number(process.argv[4] || 1);
const top = Number(process.env.KESTROVA_BENCH_TOP || 25);
const { line, node, addon } = nodeLine(build);

const MODES = expressLikeModes(addon);

const field = (text, name) => Number((new RegExp(`\\b${name}=([0-9.]+)`).exec(text) || [])[1] || 0);

async function measure(mode, { url, storage, backendPort }, preload) {
  const probeFile = path.join(storage, 'probe.json');
  const server = await startServer(mode, { core: serverCore, node, preload,
    nodeArgs: ['--trace-gc-nvp', '--require', path.join(__dirname, 'heapProbe.js')],
    env: { KESTROVA_BENCH_BACKEND_PORT: String(backendPort),
      KESTROVA_OPTIONS: `server=${url},tenant=bench,tenanttoken=bench,storage=${storage},loglevelcon=none`,
      KESTROVA_BENCH_PROBE_FILE: probeFile } });
  const { output, port } = server;
  try {
    const tool = loadTool();
    await load(tool, port, 2, connections, clientCores, BROWSER_HEADERS);
    server.child.kill('SIGUSR2');
    await output.until((text) => text.includes('"probe":"started"'));
    const from = output.seen.length;
    const { requests } = await load(tool, port, seconds, connections, clientCores, BROWSER_HEADERS);
    const to = output.seen.length;
    server.child.kill('SIGUSR2');
    await output.until((text) => text.includes('"probe":"stopped"'));
    server.untraced();
    const probe = JSON.parse(fs.readFileSync(probeFile, 'utf8'));
    const gcs = output.seen.slice(from, to).filter((text) => text.includes(' gc='));
    const scavenges = gcs.filter((text) => / gc=s /.test(text));
    const compacts = gcs.filter((text) => / gc=(ms|mc) /.test(text));
    const sum = (list, name) => list.reduce((total, text) => total + field(text, name), 0);
    return { promoted: sum(scavenges, 'promoted') / requests,
      survived: (sum(scavenges, 'promoted') + sum(scavenges, 'new_space_survived')) / requests,
      scavenges: scavenges.length * 1000 / requests,
      compacts: compacts.length * 1000 / requests, pauseUs: sum(gcs, 'pause') * 1000 / requests,
      requests, sites: probe.sites, kinds: probe.kinds };
  } finally {
    await server.stop();
  }
}

// Rows of two maps of a name to a figure, mine against plain's (each read
// by value), the largest differences first: name, difference, mine.
function differences(mine, plain, value) {
  const rows = [];
  for (const key of new Set([...Object.keys(mine), ...Object.keys(plain)])) {
    rows.push([key, value(mine, key) - value(plain, key), value(mine, key)]);
  }
  return rows.sort((a, b) => Math.abs(b[1]) - Math.abs(a[1])).slice(0, top);
}

async function main() {
  const only = process.env.KESTROVA_BENCH_ONLY;
  const chosen = MODES.filter((mode) => !only || mode.name.includes(only) || mode.name.endsWith('plain'));
  const preload = chosen.some((mode) => mode.preload) ? homePreload(build, node) : undefined;
  await withHelpers(build, 'kestrova-survivors', {}, async (helpers) => {
    const results = new Map(chosen.map((mode) => [mode.name, []]));
    for (let round = 0; round < rounds; round++) {
      for (const mode of chosen) results.get(mode.name).push(await measure(mode, helpers, preload));
    }
    console.log(`node ${line} (${node}), ${rounds} rounds of ${seconds} s a mode (medians), server on core ${
      serverCore}, wrk on ${clientCores}, ${connections} connections`);
    console.log(`${'mode'.padEnd(24)} promoted B/req  survived B/req  scavenges/1000  mark-compacts/1000  ` +
      'GC pause µs/req');
    const medianOf = (runs, name) => median(runs.map((result) => result[name]));
    for (const [name, runs] of results) {
      console.log(`${name.padEnd(24)} ${medianOf(runs, 'promoted').toFixed(0).padStart(15)} ` +
        `${medianOf(runs, 'survived').toFixed(0).padStart(15)} ` +
        `${medianOf(runs, 'scavenges').toFixed(2).padStart(15)} ` +
        `${medianOf(runs, 'compacts').toFixed(3).padStart(19)} ` +
        `${medianOf(runs, 'pauseUs').toFixed(1).padStart(16)}`);
    }
    const plain = results.get(MODES[0].name)[0];
    for (const [name, runs] of results) {
      if (name === MODES[0].name) continue;
      const mine = runs[0];
      console.log(`\n${name}: allocation sites whose objects outlived a scavenge, sampled B/req (against plain, ` +
        'then its own)');
      const siteValue = (sites, key) => (sites[key] || 0) / (sites === mine.sites ? mine : plain).requests;
      for (const [key, difference, own] of differences(mine.sites, plain.sites, siteValue)) {
        console.log(`${difference.toFixed(1).padStart(9)} ${own.toFixed(1).padStart(9)}  ${key}`);
      }
      console.log(`\n${name}: live objects right after the requests by kind (count and bytes against plain)`);
      const kindBytes = (kinds, key) => (kinds[key] || [0, 0])[1];
      for (const [key, difference] of differences(mine.kinds, plain.kinds, kindBytes)) {
        const count = (mine.kinds[key] || [0])[0] - (plain.kinds[key] || [0])[0];
        console.log(`${String(count).padStart(9)} ${difference.toFixed(0).padStart(10)}  ${key}`);
      }
    }
  });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
