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
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { SCRIPT } = require('./agentScript');
const { homePreload, untracedCheck } = require('./benchServer');
const { BROWSER_HEADERS } = require('./browserHeaders');
const { load, loadTool } = require('./loadClient');
const { nodeLine } = require('./nodeLine');
const { median } = require('./statistics');
const { scratchDirectory } = require('../../testing/node/scratch');

const build = path.resolve(process.argv[2] || 'build');
const seconds = Number(process.argv[3] || 5);
const serverCore = process.env.KESTROVA_BENCH_SERVER_CORE || '2';
const clientCores = process.env.KESTROVA_BENCH_CLIENT_CORES || '4-6';
const connections = process.env.KESTROVA_BENCH_CONNECTIONS || '64';
const rounds = Number(process.argv[4] || 1);
const top = Number(process.env.KESTROVA_BENCH_TOP || 25);
const { line, node, addon } = nodeLine(build);

const APP = { KESTROVA_BENCH_APP: '1' };
const MODES = [
  { name: 'express-like, plain', env: { KESTROVA_NODE_ADDON: '', ...APP } },
  { name: 'express-like, traced', env: { KESTROVA_NODE_ADDON: addon, ...APP } },
  { name: 'express-like, RUM', env: { KESTROVA_NODE_ADDON: addon, KESTROVA_BENCH_UEM: '1', ...APP } },
  // Started as an installed agent starts: the preload, through the build's home and its loader chain.
  { name: 'express-like, preloaded', env: { KESTROVA_NODE_ADDON: '', ...APP }, preload: true },
];

// A child's JSON lines as they come, and a way to wait for one.
function lines(child) {
  const seen = [];
  let wake = () => {};
  readline.createInterface({ input: child.stdout }).on('line', (text) => {
    seen.push(text);
    wake();
  });
  const until = async (test) => {
    for (let at = 0; ; ) {
      for (; at < seen.length; at++) if (test(seen[at])) return seen[at];
      if (child.exitCode !== null) throw new Error('the server ended');
      await new Promise((resolve) => { wake = resolve; });
    }
  };
  return { seen, until };
}

const field = (text, name) => Number((new RegExp(`\\b${name}=([0-9.]+)`).exec(text) || [])[1] || 0);

async function measure(mode, url, storage, backendPort, preload) {
  const env = { ...process.env, ...mode.env, KESTROVA_BENCH_BACKEND_PORT: String(backendPort),
    KESTROVA_OPTIONS: `server=${url},tenant=bench,tenanttoken=bench,storage=${storage},loglevelcon=none`,
    KESTROVA_BENCH_PROBE_FILE: path.join(storage, 'probe.json') };
  const server = spawn('taskset', ['-c', serverCore, node, '--trace-gc-nvp',
    '--require', path.join(__dirname, 'heapProbe.js'), ...(mode.preload ? ['--require', preload] : []),
    path.join(__dirname, 'server.js')], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const untraced = untracedCheck(server);
  try {
    const output = lines(server);
    const { port } = JSON.parse(await output.until((text) => text.startsWith('{"port"')));
    untraced();
    const tool = loadTool();
    await load(tool, port, 2, connections, clientCores, BROWSER_HEADERS);
    server.kill('SIGUSR2');
    await output.until((text) => text.includes('"probe":"started"'));
    const from = output.seen.length;
    const { requests } = await load(tool, port, seconds, connections, clientCores, BROWSER_HEADERS);
    const to = output.seen.length;
    server.kill('SIGUSR2');
    await output.until((text) => text.includes('"probe":"stopped"'));
    untraced();
    const probe = JSON.parse(fs.readFileSync(env.KESTROVA_BENCH_PROBE_FILE, 'utf8'));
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
    server.kill('SIGTERM');
    await new Promise((resolve) => (server.exitCode !== null ? resolve() : server.once('exit', resolve)));
  }
}

// Helper processes and their first JSON line.
async function helper(args, pattern) {
  const child = spawn(args[0], args.slice(1), { stdio: ['ignore', 'pipe', 'ignore'] });
  const output = lines(child);
  return { child, first: JSON.parse(await output.until((text) => pattern.test(text))) };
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
  const storage = scratchDirectory('kestrova-survivors');
  const scriptFile = path.join(storage, 'script.json');
  fs.writeFileSync(scriptFile, JSON.stringify(SCRIPT));
  const helpers = [];
  try {
    const monitoring = await helper([path.join(build, 'testing/kestrova-test-server'), '--script', scriptFile,
      '--record', '/dev/null'], /listening/);
    helpers.push(monitoring.child);
    const backend = await helper([process.execPath, path.join(__dirname, 'backend.js')], /port/);
    helpers.push(backend.child);
    const results = new Map(chosen.map((mode) => [mode.name, []]));
    for (let round = 0; round < rounds; round++) {
      for (const mode of chosen) {
        results.get(mode.name).push(await measure(mode, `${monitoring.first.listening}/communication`, storage,
          backend.first.port, preload));
      }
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
  } finally {
    for (const child of helpers) child.kill('SIGTERM');
    fs.rmSync(storage, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
