'use strict';
// Requests per second and CPU per request of the benchmark server (server.js)
// plain, traced, and traced with real-user monitoring (the 20 KB page for the
// last two pairs), each mode once per round, interleaved, the server pinned to
// one core and the load client to others. Prints per mode the median and range
// of requests/s and of the main thread's and the process's CPU µs per request,
// and the ratios to plain of the same round (their median and range). A
// benchmark: it prints, it asserts nothing; compare ratios of one run only.
// Usage: node bench/node/throughput.js <build directory> [rounds] [seconds]
//   KESTROVA_BENCH_SERVER_CORE (default 2), KESTROVA_BENCH_CLIENT_CORES (default 4-5),
//   KESTROVA_BENCH_CONNECTIONS (default 8)
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { otherCores } = require('./cores');
const { firstLine } = require('./firstLine');
const { summary } = require('./statistics');

const build = path.resolve(process.argv[2] || 'build');
const rounds = Number(process.argv[3] || 4);
const seconds = Number(process.argv[4] || 5);
const serverCore = process.env.KESTROVA_BENCH_SERVER_CORE || '2';
const clientCores = process.env.KESTROVA_BENCH_CLIENT_CORES || '4-5';
const connections = process.env.KESTROVA_BENCH_CONNECTIONS || '8';
const ADDON = path.join(build, 'nodejs/libkestrovanode_48.node');
const TICKS = 100; // USER_HZ of /proc's CPU times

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

// utime + stime in ticks of /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat.
function cpuTicks(file) {
  const text = fs.readFileSync(file, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

async function measure(mode, url, storage) {
  const env = { ...process.env, ...mode.env,
    KESTROVA_OPTIONS: `server=${url},tenant=bench,tenanttoken=bench,storage=${storage},loglevelcon=none` };
  const server = spawn('taskset', ['-c', serverCore, process.execPath, path.join(__dirname, 'server.js')],
    { env, stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    const { port } = JSON.parse(await firstLine(server, /port/));
    const client = spawn('taskset', ['-c', clientCores, process.execPath, path.join(__dirname, 'loadClient.js'),
      String(port), String(seconds), connections, '2'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: client.stdout });
    let before;
    const result = await new Promise((resolve, reject) => {
      client.once('exit', (code) => { if (code !== 0) reject(new Error(`load client ended with ${code}`)); });
      lines.on('line', (line) => {
        if (line === 'measuring') {
          before = [cpuTicks(`/proc/${server.pid}/task/${server.pid}/stat`), cpuTicks(`/proc/${server.pid}/stat`)];
          return;
        }
        const after = [cpuTicks(`/proc/${server.pid}/task/${server.pid}/stat`), cpuTicks(`/proc/${server.pid}/stat`)];
        const { requests, seconds: elapsed } = JSON.parse(line);
        resolve({ perSecond: requests / elapsed, mainUs: ((after[0] - before[0]) / TICKS) * 1e6 / requests,
          processUs: ((after[1] - before[1]) / TICKS) * 1e6 / requests });
      });
    });
    return result;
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
    const results = new Map(MODES.map((mode) => [mode.name, []]));
    for (let round = 0; round < rounds; round++) {
      for (const mode of MODES) results.get(mode.name).push(await measure(mode, url, storage));
    }
    console.log(`load average ${os.loadavg().map((value) => value.toFixed(1)).join(' ')}; ${rounds} rounds of ` +
      `${seconds} s; server on core ${serverCore}, client on ${clientCores}, ${connections} connections`);
    console.log(`${'mode'.padEnd(22)} ${'requests/s'.padEnd(22)} ${'main thread µs/req'.padEnd(20)} ` +
      `${'process µs/req'.padEnd(20)} throughput to plain  CPU to plain`);
    for (const mode of MODES) {
      const runs = results.get(mode.name);
      let ratios = '';
      if (mode.baseline) {
        const plain = results.get(mode.baseline);
        ratios = `${summary(runs.map((run, i) => run.perSecond / plain[i].perSecond), 2).padEnd(20)} ` +
          summary(runs.map((run, i) => run.mainUs / plain[i].mainUs), 2);
      }
      console.log(`${mode.name.padEnd(22)} ${summary(runs.map((run) => run.perSecond), 0).padEnd(22)} ` +
        `${summary(runs.map((run) => run.mainUs), 1).padEnd(20)} ${summary(runs.map((run) => run.processUs), 1)
          .padEnd(20)} ${ratios}`);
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
