'use strict';
// Requests per second and CPU per request of the benchmark server (server.js)
// plain, traced, and traced with real-user monitoring (the 20 KB page for the
// last two pairs), each mode once per round, interleaved, the server pinned to
// one core and a native load generator (loadClient.js: wrk, or autocannon with
// workers) on others. Prints per mode the median and range of requests/s, of
// the main thread's and the process's CPU µs per request and of the main
// thread's busy share, and the ratios to plain of the same round as medians
// over the rounds. A ratio is a throughput ratio only if plain's server was
// saturated: rounds where plain's main thread was less than 95 % busy are left
// out of the ratios, and with none left the ratios are withheld. A benchmark:
// it prints, it asserts nothing; compare ratios of one run only.
// Usage: node bench/node/throughput.js <build directory> [rounds] [seconds]
//   KESTROVA_BENCH_SERVER_CORE (default 2), KESTROVA_BENCH_CLIENT_CORES (default 4-6),
//   KESTROVA_BENCH_CONNECTIONS (default 64), KESTROVA_BENCH_LOAD=autocannon
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { otherCores } = require('./cores');
const { firstLine } = require('./firstLine');
const { load, loadTool } = require('./loadClient');
const { median, summary } = require('./statistics');

const build = path.resolve(process.argv[2] || 'build');
const rounds = Number(process.argv[3] || 8);
const seconds = Math.max(2, Number(process.argv[4] || 5));
const serverCore = process.env.KESTROVA_BENCH_SERVER_CORE || '2';
const clientCores = process.env.KESTROVA_BENCH_CLIENT_CORES || '4-6';
const connections = process.env.KESTROVA_BENCH_CONNECTIONS || '64';
const ADDON = path.join(build, 'nodejs/libkestrovanode_48.node');
const TICKS = 100; // USER_HZ of /proc's CPU times
const WARMUP_SECONDS = 2;
const SETTLE_MS = 500;
const SATURATED = 0.95; // plain's main-thread busy share below which a round's ratios mean nothing

const UEM = { globalUemConfiguration: { jsAgentUrl: 'vemoragentjs' },
  defaultRUMConfiguration: { rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ICA', jsAgentVersion: 1 } };
const SENSORS = { knowledgeSensorConfigurations: { entries: [
  { sensorKey: 'com.halvestro.apm.knowledgesensor.java.userexperience', enabled: true, capture: true }] } };
const SCRIPT = { responses: [{ contentType: 'INITIAL_SETUP', messageType: 'protocols.messages.InitialSetupResponse',
  content: { clusterTimeResponse: { clusterTime: String(Date.now()) },
    configurationResponse: { uemConfiguration: { revision: '1', json: JSON.stringify(UEM) },
      runtimeConfiguration: { revision: '1', json: JSON.stringify(SENSORS) } } } },
{ contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
  content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] } }] };

const MODES = [
  { name: 'hello, plain', env: { KESTROVA_NODE_ADDON: '' } },
  { name: 'hello, traced', env: { KESTROVA_NODE_ADDON: ADDON }, baseline: 'hello, plain' },
  { name: '20 KB page, plain', env: { KESTROVA_NODE_ADDON: '', KESTROVA_BENCH_PAGE: '1' } },
  { name: '20 KB page, traced', env: { KESTROVA_NODE_ADDON: ADDON, KESTROVA_BENCH_PAGE: '1' },
    baseline: '20 KB page, plain' },
  { name: '20 KB page, with RUM', env: { KESTROVA_NODE_ADDON: ADDON, KESTROVA_BENCH_PAGE: '1', KESTROVA_BENCH_UEM: '1' },
    baseline: '20 KB page, plain' },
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

async function measure(tool, mode, url, storage) {
  const env = { ...process.env, ...mode.env,
    KESTROVA_OPTIONS: `server=${url},tenant=bench,tenanttoken=bench,storage=${storage},loglevelcon=none` };
  const server = spawn('taskset', ['-c', serverCore, process.execPath, path.join(__dirname, 'server.js')],
    { env, stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    const { port } = JSON.parse(await firstLine(server, /port/));
    await load(tool, port, WARMUP_SECONDS, connections, clientCores);
    const sample = () => ({ main: schedstat(server.pid, server.pid), ticks: processTicks(server.pid),
      at: process.hrtime.bigint() });
    // CPU is read over the measured run; the busy share over its middle, apart
    // from the load tool's start and end, when the server waits for it.
    const before = sample();
    const middle = [];
    const timers = [SETTLE_MS, seconds * 1000 - SETTLE_MS].map((delay) => setTimeout(() => middle.push(sample()), delay));
    const { requests, seconds: elapsed } = await load(tool, port, seconds, connections, clientCores);
    const after = sample();
    timers.forEach(clearTimeout);
    if (middle.length < 2) throw new Error('the load ended early');
    const [from, to] = middle;
    const mainRun = to.main.run - from.main.run;
    // Busy share: of the time the main thread had a core to run on, the part
    // it ran; idle time means the load did not keep it saturated.
    return { perSecond: requests / elapsed, mainUs: (after.main.run - before.main.run) / 1e3 / requests,
      processUs: ((after.ticks - before.ticks) / TICKS) * 1e6 / requests,
      busy: mainRun / Math.max(1, Number(to.at - from.at) - (to.main.wait - from.main.wait)) };
  } finally {
    server.kill('SIGTERM');
    await new Promise((resolve) => (server.exitCode !== null ? resolve() : server.once('exit', resolve)));
  }
}

async function main() {
  const storage = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-throughput-'));
  const scriptFile = path.join(storage, 'script.json');
  fs.writeFileSync(scriptFile, JSON.stringify(SCRIPT));
  // Apart from the server and its load, its records dropped.
  const monitoring = spawn('taskset', ['-c', otherCores(serverCore, clientCores),
    path.join(build, 'testing/kestrova-test-server'), '--script', scriptFile, '--record', '/dev/null'],
  { stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    const { listening } = JSON.parse(await firstLine(monitoring, /listening/));
    monitoring.stdout.resume();
    const url = `${listening}/communication`;
    const tool = loadTool();
    const results = new Map(MODES.map((mode) => [mode.name, []]));
    for (let round = 0; round < rounds; round++) {
      for (const mode of MODES) results.get(mode.name).push(await measure(tool, mode, url, storage));
    }
    console.log(`load average ${os.loadavg().map((value) => value.toFixed(1)).join(' ')}; ${rounds} rounds of ` +
      `${seconds} s; server on core ${serverCore}, ${tool.name} on ${clientCores}, ${connections} connections`);
    console.log(`${'mode'.padEnd(22)} ${'requests/s'.padEnd(22)} ${'main thread µs/req'.padEnd(20)} ` +
      `${'process µs/req'.padEnd(20)} ${'main busy %'.padEnd(18)} throughput to plain  CPU to plain`);
    for (const mode of MODES) {
      const runs = results.get(mode.name);
      let ratios = '';
      if (mode.baseline) {
        const plain = results.get(mode.baseline);
        const saturated = runs.map((run, i) => i).filter((i) => plain[i].busy >= SATURATED);
        ratios = saturated.length === 0
          ? `withheld: plain's main thread ${(median(plain.map((run) => run.busy)) * 100).toFixed(1)} % busy, under ` +
            `${SATURATED * 100} % in every round`
          : `${summary(saturated.map((i) => runs[i].perSecond / plain[i].perSecond), 2).padEnd(20)} ` +
            `${summary(saturated.map((i) => runs[i].mainUs / plain[i].mainUs), 2)}` +
            (saturated.length < rounds ? ` (${saturated.length} of ${rounds} rounds saturated)` : '');
      }
      console.log(`${mode.name.padEnd(22)} ${summary(runs.map((run) => run.perSecond), 0).padEnd(22)} ` +
        `${summary(runs.map((run) => run.mainUs), 1).padEnd(20)} ${summary(runs.map((run) => run.processUs), 1)
          .padEnd(20)} ${summary(runs.map((run) => run.busy * 100), 1).padEnd(18)} ${ratios}`);
    }
  } finally {
    monitoring.kill('SIGTERM');
    fs.rmSync(storage, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
