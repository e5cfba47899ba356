'use strict';
// Requests per second and CPU per request of the benchmark server (server.js)
// plain, traced, and traced with real-user monitoring: the hello answer, the
// 20 KB page (injected also when asked with a browser's 16 request headers)
// and the express-like application (expressLike.js: traced, its page injected,
// and traced as an installed agent starts, through the preload), each
// mode once per round, interleaved. The server is pinned to one core, the
// native load generator (loadClient.js: wrk, or autocannon with workers) to
// others, the test monitoring server and the application's backend each to a
// core of their own. Prints per mode the median and range of requests/s, of
// the main thread's and the process's CPU µs per request and of the main
// thread's busy share, and the ratios to the plain mode of the same round as
// medians over the rounds. A ratio is a throughput ratio only if both servers
// were saturated: rounds where either main thread was less than 95 % busy are
// left out of that ratio, and with none left it is withheld. A benchmark: it
// prints, it asserts nothing; compare ratios of one run only.
// Usage: node bench/node/throughput.js <build directory> [rounds] [seconds]
//   KESTROVA_BENCH_NODE_LINE=22|24: a further node line of the build (nodeLine.js),
//   KESTROVA_BENCH_SERVER_CORE (default 2), KESTROVA_BENCH_CLIENT_CORES (default 4-6),
//   KESTROVA_BENCH_MONITOR_CORE (default 3), KESTROVA_BENCH_BACKEND_CORE (default 7),
//   KESTROVA_BENCH_CONNECTIONS (default 64), KESTROVA_BENCH_LOAD=autocannon,
//   KESTROVA_BENCH_ONLY=<text>[,<text>...] (only the modes whose name holds one, with their baselines)
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { expressLikeModes, homePreload, startServer, withHelpers } = require('./benchServer');
const { BROWSER_HEADERS } = require('./browserHeaders');
const { load, loadTool } = require('./loadClient');
const { nodeLine } = require('./nodeLine');
const { median, summary } = require('./statistics');

const build = path.resolve(process.argv[2] || 'build');
const rounds = Number(process.argv[3] || 8);
const seconds = Math.max(2, Number(process.argv[4] || 5));
const serverCore = process.env.KESTROVA_BENCH_SERVER_CORE || '2';
const clientCores = process.env.KESTROVA_BENCH_CLIENT_CORES || '4-6';
const monitorCore = process.env.KESTROVA_BENCH_MONITOR_CORE || '3';
const backendCore = process.env.KESTROVA_BENCH_BACKEND_CORE || '7';
const connections = process.env.KESTROVA_BENCH_CONNECTIONS || '64';
const { line, node, addon: ADDON } = nodeLine(build);
const TICKS = 100; // USER_HZ of /proc's CPU times
const WARMUP_SECONDS = 2;
const SETTLE_MS = 500;
const SATURATED = 0.95; // a main thread's busy share below which a round's ratios mean nothing

const PAGE = { KESTROVA_BENCH_PAGE: '1' };
const RUM = { KESTROVA_NODE_ADDON: ADDON, KESTROVA_BENCH_UEM: '1' };
const MODES = [
  { name: 'hello, plain', env: { KESTROVA_NODE_ADDON: '' } },
  { name: 'hello, traced', env: { KESTROVA_NODE_ADDON: ADDON }, baseline: 'hello, plain' },
  { name: '20 KB page, plain', env: { KESTROVA_NODE_ADDON: '', ...PAGE } },
  { name: '20 KB page, traced', env: { KESTROVA_NODE_ADDON: ADDON, ...PAGE }, baseline: '20 KB page, plain' },
  { name: '20 KB page, with RUM', env: { ...RUM, ...PAGE }, baseline: '20 KB page, plain' },
  { name: 'page 16 headers, plain', env: { KESTROVA_NODE_ADDON: '', ...PAGE }, headers: BROWSER_HEADERS },
  { name: 'page 16 headers, RUM', env: { ...RUM, ...PAGE }, headers: BROWSER_HEADERS,
    baseline: 'page 16 headers, plain' },
  ...expressLikeModes(ADDON),
];

// CPU time of one thread and its time waiting for a core, in ns
// (/proc/<pid>/task/<tid>/schedstat): what the thread ran, and what it could
// not run because the shared core was busy with something else.
function schedstat(pid, tid) {
  const [run, wait] = fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ').map(Number);
  return { run, wait };
}

// utime + stime of the whole process in ticks of /proc/<pid>/stat.
function processTicks(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

async function measure(tool, mode, { url, storage, backendPort }, preload) {
  const server = await startServer(mode, { core: serverCore, node, preload, env: {
    KESTROVA_BENCH_BACKEND_PORT: String(backendPort),
    KESTROVA_OPTIONS: `server=${url},tenant=bench,tenanttoken=bench,storage=${storage},loglevelcon=none` } });
  const { port } = server;
  const { pid } = server.child;
  try {
    await load(tool, port, WARMUP_SECONDS, connections, clientCores, mode.headers);
    const sample = () => ({ main: schedstat(pid, pid), ticks: processTicks(pid),
      at: process.hrtime.bigint() });
    // CPU is read over the measured run; the busy share over its middle, apart
    // from the load tool's start and end, when the server waits for it.
    const before = sample();
    const middle = [];
    const timers = [SETTLE_MS, seconds * 1000 - SETTLE_MS].map((delay) => setTimeout(() => middle.push(sample()), delay));
    const { requests, seconds: elapsed } = await load(tool, port, seconds, connections, clientCores, mode.headers);
    const after = sample();
    timers.forEach(clearTimeout);
    if (middle.length < 2) throw new Error('the load ended early');
    server.untraced();
    const [from, to] = middle;
    const mainRun = to.main.run - from.main.run;
    // Busy share: of the time the main thread had a core to run on, the part
    // it ran; idle time means the load did not keep it saturated.
    return { perSecond: requests / elapsed, mainUs: (after.main.run - before.main.run) / 1e3 / requests,
      processUs: ((after.ticks - before.ticks) / TICKS) * 1e6 / requests,
      busy: mainRun / Math.max(1, Number(to.at - from.at) - (to.main.wait - from.main.wait)) };
  } finally {
    await server.stop();
  }
}

// A ratio's column: median and range over the rounds where both modes were saturated.
function ratioColumn(runs, plain) {
  const saturated = runs.map((run, i) => i).filter((i) => runs[i].busy >= SATURATED && plain[i].busy >= SATURATED);
  if (saturated.length === 0) {
    const busy = (list) => (median(list.map((run) => run.busy)) * 100).toFixed(1);
    return `withheld: no round with both main threads ${SATURATED * 100} % busy (medians ${busy(runs)} % and ` +
      `plain ${busy(plain)} %)`;
  }
  return `${summary(saturated.map((i) => runs[i].perSecond / plain[i].perSecond), 2).padEnd(20)} ` +
    `${summary(saturated.map((i) => runs[i].mainUs / plain[i].mainUs), 2)}` +
    (saturated.length < runs.length ? ` (${saturated.length} of ${runs.length} rounds saturated)` : '');
}

async function main() {
  const only = process.env.KESTROVA_BENCH_ONLY?.split(',');
  const named = (mode) => only.some((text) => mode.name.includes(text));
  const chosen = only ? MODES.filter((mode) => named(mode) ||
    MODES.some((other) => named(other) && other.baseline === mode.name)) : MODES;
  const preload = chosen.some((mode) => mode.preload) ? homePreload(build, node) : undefined;
  // The monitoring server and the backend each on a core of its own, apart from the server and its load.
  await withHelpers(build, 'kestrova-throughput', { monitorCore, backendCore }, async (helpers) => {
    const tool = loadTool();
    const results = new Map(chosen.map((mode) => [mode.name, []]));
    for (let round = 0; round < rounds; round++) {
      for (const mode of chosen) {
        results.get(mode.name).push(await measure(tool, mode, helpers, preload));
      }
    }
    console.log(`node ${line} (${node}); load average ${os.loadavg().map((value) => value.toFixed(1)).join(' ')} ` +
      `on ${os.cpus().length} ` +
      `cores; ${rounds} rounds of ${seconds} s; server on core ${serverCore}, ${tool.name} on ${clientCores}, ` +
      `${connections} connections; monitoring server on core ${monitorCore}, backend on core ${backendCore}`);
    console.log(`${'mode'.padEnd(24)} ${'requests/s'.padEnd(22)} ${'main thread µs/req'.padEnd(20)} ` +
      `${'process µs/req'.padEnd(20)} ${'main busy %'.padEnd(18)} throughput to plain  CPU to plain`);
    for (const mode of chosen) {
      const runs = results.get(mode.name);
      const ratios = mode.baseline && results.has(mode.baseline) ? ratioColumn(runs, results.get(mode.baseline)) : '';
      console.log(`${mode.name.padEnd(24)} ${summary(runs.map((run) => run.perSecond), 0).padEnd(22)} ` +
        `${summary(runs.map((run) => run.mainUs), 1).padEnd(20)} ${summary(runs.map((run) => run.processUs), 1)
          .padEnd(20)} ${summary(runs.map((run) => run.busy * 100), 1).padEnd(18)} ${ratios}`);
    }
  });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
