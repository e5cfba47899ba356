'use strict';
// A traced hello server saturated on one core for a number of seconds, the
// test monitoring server recording: how many requests were answered, how many
// of their sub-paths reached the server within 2 s after the load stopped and
// in all (with the shutdown's flush), and what the agent says it skipped (its
// log's PATH-CREATION-SKIPPED lines and its self-monitoring). A benchmark: it
// prints, it asserts nothing.
// Usage: node bench/node/saturation.js <build directory> [seconds] [runs]
//   KESTROVA_BENCH_SERVER_CORE (default 2), KESTROVA_BENCH_CLIENT_CORES (default 4-5),
//   KESTROVA_BENCH_CONNECTIONS (default 16)
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const build = path.resolve(process.argv[2] || 'build');
const seconds = Number(process.argv[3] || 30);
const runs = Number(process.argv[4] || 1);
const serverCore = process.env.KESTROVA_BENCH_SERVER_CORE || '2';
const clientCores = process.env.KESTROVA_BENCH_CLIENT_CORES || '4-5';
const connections = Number(process.env.KESTROVA_BENCH_CONNECTIONS || 16);
const ADDON = path.join(build, 'nodejs/libkestrovanode_48.node');
const SCRIPT = { responses: [{
  contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
  content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] },
}] };

function firstLine(child, pattern) {
  const lines = readline.createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`${child.spawnfile} ended with ${code}`)));
    lines.on('line', (line) => { if (pattern.test(line)) resolve(line); });
  });
}

// The load client's part runs in a child on its own cores: it sends requests
// over keep-alive connections for the given time and prints how many were
// answered.
function loadChild(port, millis) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: connections });
  let answered = 0;
  let failed = 0;
  let stopped = false;
  let open = 0;
  const next = () => {
    if (stopped) {
      if (open === 0) {
        console.log(JSON.stringify({ answered, failed }));
        agent.destroy();
      }
      return;
    }
    open += 1;
    http.get({ host: '127.0.0.1', port, path: `/hello?n=${answered + failed}`, agent }, (response) => {
      response.resume();
      response.on('end', () => { open -= 1; answered += 1; next(); });
    }).on('error', () => { open -= 1; failed += 1; next(); });
  };
  for (let i = 0; i < connections; i++) next();
  setTimeout(() => { stopped = true; }, millis);
}

// Sub-paths of requests among the records so far (a line test: the records
// of a 30 s run do not fit a JSON parse each in time).
async function countRequestSubPaths(file) {
  let count = 0;
  const lines = readline.createInterface({ input: fs.createReadStream(file) });
  for await (const line of lines) {
    if (line.includes('"contentType":"SUB_PATH"') && line.includes('"methodCategory":10')) count += 1;
  }
  return count;
}

// CPU seconds of a process's threads by thread name, the busiest first.
function threadSeconds(pid) {
  const byName = new Map();
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      byName.set(name, (byName.get(name) || 0) + (Number(fields[11]) + Number(fields[12])) / 100);
    } catch {
      // The thread ended meanwhile.
    }
  }
  return [...byName].sort((a, b) => b[1] - a[1]);
}

function agentLogLines(storage, pattern) {
  const found = [];
  const visit = (directory) => {
    for (const entry of fs.readdirSync(directory, { withFileTypes: true })) {
      const full = path.join(directory, entry.name);
      if (entry.isDirectory()) visit(full);
      else if (entry.name.endsWith('.log')) {
        for (const line of fs.readFileSync(full, 'utf8').split('\n')) if (pattern.test(line)) found.push(line);
      }
    }
  };
  visit(storage);
  return found;
}

async function run(index) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-saturation-'));
  const storage = path.join(work, 'storage');
  fs.mkdirSync(storage);
  const scriptFile = path.join(work, 'script.json');
  const recordFile = path.join(work, 'records.jsonl');
  fs.writeFileSync(scriptFile, JSON.stringify(SCRIPT));
  const monitoring = spawn(path.join(build, 'testing/kestrova-test-server'),
    ['--script', scriptFile, '--record', recordFile], { stdio: ['ignore', 'pipe', 'ignore'] });
  let server;
  try {
    const { listening } = JSON.parse(await firstLine(monitoring, /listening/));
    const env = { ...process.env, KESTROVA_NODE_ADDON: ADDON,
      KESTROVA_OPTIONS: `server=${listening}/communication,tenant=bench,tenanttoken=bench,storage=${storage},` +
        'loglevelcon=none,periodictaskintervalms=1000' };
    server = spawn('taskset', ['-c', serverCore, process.execPath, path.join(__dirname, 'server.js')],
      { env, stdio: ['ignore', 'pipe', 'ignore'] });
    const serverExit = new Promise((resolve) => server.once('exit', resolve));
    const serverLines = [];
    readline.createInterface({ input: server.stdout }).on('line', (line) => serverLines.push(line));
    const portUntil = Date.now() + 60000;
    while (!serverLines.some((line) => /port/.test(line)) && Date.now() < portUntil && server.exitCode === null) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const { port } = JSON.parse(serverLines.find((line) => /port/.test(line)));
    // The agent's first sub-path: it has its server id and sends. Then every
    // warm-up request's sub-path, so that they stay out of the run's counts.
    let ready = 0;
    const started = Date.now();
    while (Date.now() - started < 30000) {
      await new Promise((resolve) => http.get({ host: '127.0.0.1', port, path: '/ready' },
        (response) => response.resume().on('end', resolve)).on('error', resolve));
      ready += 1;
      if (await countRequestSubPaths(recordFile) > 0) break;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    while (await countRequestSubPaths(recordFile) < ready && Date.now() - started < 40000) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const warmup = await countRequestSubPaths(recordFile);
    const client = spawn('taskset', ['-c', clientCores, process.execPath, __filename, '--load', String(port),
      String(seconds * 1000)], { stdio: ['ignore', 'pipe', 'inherit'] });
    const { answered, failed } = JSON.parse(await firstLine(client, /answered/));
    const stoppedAt = Date.now();
    // Until every answered request has its sub-path, or none came for 1.5 s
    // after the first 2 s (the rest may have no path), at most 10 s.
    let within2s = 0;
    let last = -1;
    let lastAt = 0;
    for (;;) {
      const count = await countRequestSubPaths(recordFile) - warmup;
      const at = Date.now() - stoppedAt;
      if (at <= 2000) within2s = count;
      if (count !== last) {
        last = count;
        lastAt = at;
      }
      if (count >= answered || (at > 2000 && at - lastAt > 1500) || at > 10000) break;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    const beforeShutdown = await countRequestSubPaths(recordFile) - warmup;
    const monitoringCpu = threadSeconds(monitoring.pid).reduce((sum, [, cpu]) => sum + cpu, 0);
    const threads = threadSeconds(server.pid).slice(0, 6).map(([name, cpu]) => `${name} ${cpu.toFixed(1)}`).join(', ');
    server.kill('SIGTERM');
    await serverExit;
    server = null;
    const all = await countRequestSubPaths(recordFile) - warmup;
    const countsLine = serverLines.find((line) => /untraced/.test(line));
    const counts = countsLine ? JSON.parse(countsLine) : { traced: NaN, untraced: NaN };
    // The warm-up's requests are among the server's counts.
    const traced = counts.traced - ready;
    const skippedLines = agentLogLines(storage, /PATH-CREATION-SKIPPED/);
    console.log(`run ${index + 1}: ${answered} requests answered in ${seconds} s (${failed} failed): ${traced} with a ` +
      `path, ${counts.untraced} without (the harness's counts); their sub-paths within 2 s: ${within2s} ` +
      `(${traced - within2s} missing), the last by ${lastAt} ms; before shutdown ` +
      `${beforeShutdown}, after it ${all} (${traced - all} missing)`);
    console.log(`  server threads' CPU s: ${threads}; the test monitoring server's: ${monitoringCpu.toFixed(1)}`);
    for (const line of skippedLines) console.log(`  agent log: ${line.trim()}`);
  } finally {
    if (server) server.kill('SIGKILL');
    monitoring.kill('SIGTERM');
    await new Promise((resolve) => (monitoring.exitCode !== null ? resolve() : monitoring.once('exit', resolve)));
    if (!process.env.KESTROVA_BENCH_KEEP) fs.rmSync(work, { recursive: true, force: true });
  }
}

async function main() {
  console.log(`load average ${os.loadavg().map((value) => value.toFixed(1)).join(' ')}; ${seconds} s at ` +
    `saturation; server on core ${serverCore}, client on ${clientCores}, ${connections} connections`);
  for (let index = 0; index < runs; index++) await run(index);
}

if (process.argv[2] === '--load') {
  loadChild(Number(process.argv[3]), Number(process.argv[4]));
} else {
  main().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}
