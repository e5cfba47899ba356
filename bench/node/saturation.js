'use strict';
// A traced hello server saturated on one core for a number of seconds, the
// test monitoring server recording: how many requests were answered, how many
// of their sub-paths reached the server within 2 s after the load stopped and
// in all (with the shutdown's flush), how many requests the harness traced
// and how many got no path, and what the agent's log says it skipped (its
// PATH-CREATION-SKIPPED lines) and its self-monitoring counted. A benchmark:
// it prints, it asserts nothing.
// Usage: node bench/node/saturation.js <build directory> [seconds] [runs] [--drill] [--slow MS] [--options K=V,...]
//   KESTROVA_BENCH_SERVER_CORE (default 2), KESTROVA_BENCH_CLIENT_CORES (default 4-5),
//   KESTROVA_BENCH_CONNECTIONS (default 16)
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { agentLogLines } = require('../../nodejs/harness/agentLog');
const { otherCores } = require('./cores');
const { firstLine } = require('./firstLine');
const { scratchDirectory } = require('../../testing/node/scratch');

const build = path.resolve(process.argv[2] || 'build');
const seconds = Number(process.argv[3] || 30);
const runs = Number(process.argv[4] || 1);
// With --drill the test server fails in every way it can while the load runs.
const drill = process.argv.includes('--drill');
// With --slow MS every post waits that long for its answer: the agent's queue
// fills and it must refuse paths, and count them.
const slowIndex = process.argv.indexOf('--slow');
const slowMillis = slowIndex > 0 ? Number(process.argv[slowIndex + 1]) : 0;
// With --options K=V,... more agent options (backupqueuesize=67108864, say).
const optionsIndex = process.argv.indexOf('--options');
const moreOptions = optionsIndex > 0 ? `,${process.argv[optionsIndex + 1]}` : '';
const serverCore = process.env.KESTROVA_BENCH_SERVER_CORE || '2';
const clientCores = process.env.KESTROVA_BENCH_CLIENT_CORES || '4-5';
const connections = Number(process.env.KESTROVA_BENCH_CONNECTIONS || 16);
const ADDON = path.join(build, 'nodejs/libkestrovanode_48.node');
const SCRIPT = { responses: [{
  contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
  content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] },
}] };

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

// Sub-paths of requests in a record file, each (agent, tag id, sequence)
// once, and how many came again (a resend after a failed post); and the
// path counters of the self-monitoring sets, the last set kept. It reads what
// was added since its last call; a line test, since the records of a 30 s run
// do not fit a JSON parse each in time.
function recordReader(file) {
  const seen = new Set();
  let offset = 0;
  let rest = '';
  let lines = 0;
  let selfMonitoring = null;
  const read = () => {
    const size = fs.existsSync(file) ? fs.statSync(file).size : 0;
    if (size > offset) {
      const chunk = Buffer.alloc(size - offset);
      const fd = fs.openSync(file, 'r');
      try {
        fs.readSync(fd, chunk, 0, chunk.length, offset);
      } finally {
        fs.closeSync(fd);
      }
      offset = size;
      const text = rest + chunk.toString('utf8');
      const parts = text.split('\n');
      rest = parts.pop();
      for (const line of parts) {
        if (line.includes('"contentType":"SELF_MONITORING_SET"')) {
          selfMonitoring = selfMonitoringCounters(JSON.parse(line).content);
          continue;
        }
        if (!line.includes('"contentType":"SUB_PATH"') || !line.includes('"methodCategory":10')) continue;
        const key = /"agentId":(\d+),"tagId":(-?\d+),"sequence":(\d+)/.exec(line);
        lines += 1;
        seen.add(key ? key.slice(1).join(':') : `line ${lines}`);
      }
    }
  };
  return {
    subPaths: () => {
      read();
      return seen.size;
    },
    duplicates: () => lines - seen.size,
    // The last self-monitoring set read: { start, counters by name } or null.
    selfMonitoring: () => {
      read();
      return selfMonitoring;
    },
  };
}

// The path and dropped-message counters of a self-monitoring set. They are
// running totals, so the largest sample of the last set is the count up to
// its period's end.
const COUNTED = /^agent\.(correlation\.paths\.|communication\.(skippedMessages|backupqueue\.overflow))/;
function selfMonitoringCounters(set) {
  const counters = {};
  for (const entry of set.entries || []) {
    const name = Buffer.from(entry.key.value, 'base64').toString('utf8');
    if (COUNTED.test(name)) counters[name] = entry.value.max;
  }
  return { start: Number(set.timeframeStart), counters };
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

async function run(index) {
  const work = scratchDirectory('kestrova-saturation');
  const storage = path.join(work, 'storage');
  fs.mkdirSync(storage);
  const scriptFile = path.join(work, 'script.json');
  const recordFile = path.join(work, 'records.jsonl');
  fs.writeFileSync(scriptFile, JSON.stringify(SCRIPT));
  const records = recordReader(recordFile);
  const countSubPaths = records.subPaths;
  // On the cores the server and its load leave free.
  const startMonitoring = (port) => spawn('taskset', ['-c', otherCores(serverCore, clientCores),
    path.join(build, 'testing/kestrova-test-server'), '--script', scriptFile, '--record', recordFile,
    '--script-input', '--port', String(port)], { stdio: ['pipe', 'pipe', 'ignore'] });
  let monitoring = startMonitoring(0);
  let server;
  try {
    const { listening, port: monitoringPort } = JSON.parse(await firstLine(monitoring, /listening/));
    const env = { ...process.env, KESTROVA_NODE_ADDON: ADDON,
      KESTROVA_OPTIONS: `server=${listening}/communication,tenant=bench,tenanttoken=bench,storage=${storage},` +
        `loglevelcon=none,periodictaskintervalms=1000,debugSendSelfMonitoringNative=true${moreOptions}` };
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
      if (countSubPaths() > 0) break;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    while (countSubPaths() < ready && Date.now() - started < 40000) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const warmup = countSubPaths();
    const client = spawn('taskset', ['-c', clientCores, process.execPath, __filename, '--load', String(port),
      String(seconds * 1000)], { stdio: ['ignore', 'pipe', 'inherit'] });
    const clientResult = firstLine(client, /answered/);
    if (slowMillis > 0) {
      monitoring.stdin.write(`${JSON.stringify({ actions: Array(seconds * 1000).fill({ delayMillis: slowMillis }) })}\n`);
    }
    // Read the records as they come, so that the reads after the load are short.
    const reading = setInterval(countSubPaths, 500);
    if (drill) {
      // The fault drill, while the load runs: answers of 503, garbage and a
      // truncated body; then a stalled answer, the server killed and, 2 s
      // later, started again on its port.
      await new Promise((resolve) => setTimeout(resolve, seconds * 250));
      monitoring.stdin.write(`${JSON.stringify({ actions: [{ status: 503 }, { status: 503 }, { body: 'garbage' },
        { status: 503 }, { body: 'truncated' }, { body: 'garbage' }] })}\n`);
      await new Promise((resolve) => setTimeout(resolve, seconds * 250));
      monitoring.stdin.write(`${JSON.stringify({ actions: [{ stall: true }] })}\n`);
      await new Promise((resolve) => setTimeout(resolve, 3000));
      monitoring.kill('SIGKILL');
      await new Promise((resolve) => (monitoring.exitCode !== null ? resolve() : monitoring.once('exit', resolve)));
      await new Promise((resolve) => setTimeout(resolve, 2000));
      monitoring = startMonitoring(monitoringPort);
      await firstLine(monitoring, /listening/);
    }
    const { answered, failed } = JSON.parse(await clientResult);
    clearInterval(reading);
    const stoppedAt = Date.now();
    // Until every answered request has its sub-path, or none came for 1.5 s
    // after the first 2 s (the rest may have no path), at most 10 s.
    let within2s = 0;
    let last = -1;
    let lastAt = 0;
    for (;;) {
      const at = Date.now() - stoppedAt;
      const count = countSubPaths() - warmup;
      if (at <= 2000) within2s = count;
      if (count !== last) {
        last = count;
        lastAt = at;
      }
      if (count >= answered || (at > 2000 && at - lastAt > 1500) || at > 10000) break;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    const beforeShutdown = countSubPaths() - warmup;
    // A self-monitoring set of a period that began after the load (one every
    // six periods of 1 s) holds the final path counts. A slowed server gets it
    // behind the sub-paths still queued.
    const setUntil = Date.now() + 20000 + (slowMillis > 0 ? 150000 : 0);
    while (!(records.selfMonitoring() && records.selfMonitoring().start > stoppedAt) && Date.now() < setUntil) {
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    const selfMonitoring = records.selfMonitoring();
    const monitoringCpu = threadSeconds(monitoring.pid).reduce((sum, [, cpu]) => sum + cpu, 0);
    const threads = threadSeconds(server.pid).slice(0, 6).map(([name, cpu]) => `${name} ${cpu.toFixed(1)}`).join(', ');
    server.kill('SIGTERM');
    await serverExit;
    server = null;
    // A slowed server still records the posts it holds.
    if (slowMillis > 0) await new Promise((resolve) => setTimeout(resolve, slowMillis + 1000));
    const all = countSubPaths() - warmup;
    const countsLine = serverLines.find((line) => /untraced/.test(line));
    const counts = countsLine ? JSON.parse(countsLine) : { traced: NaN, untraced: NaN };
    // The warm-up's requests are among the server's counts.
    const traced = counts.traced - ready;
    const skippedLines = agentLogLines(storage)
      .filter((line) => /PATH-CREATION-SKIPPED|Skipping old messages|not flushed/.test(line));
    console.log(`run ${index + 1}: ${answered} requests answered in ${seconds} s (${failed} failed): ${traced} with a ` +
      `path, ${counts.untraced} without (the harness's counts); their sub-paths within 2 s: ${within2s} ` +
      `(${traced - within2s} missing), the last by ${lastAt} ms; before shutdown ` +
      `${beforeShutdown}, after it ${all} (${traced - all} missing, ${records.duplicates()} came twice)`);
    console.log(`  server threads' CPU s: ${threads}; the test monitoring server's: ${monitoringCpu.toFixed(1)}`);
    for (const line of skippedLines) console.log(`  agent log: ${line.trim()}`);
    if (selfMonitoring && selfMonitoring.start > stoppedAt) {
      const { counters } = selfMonitoring;
      console.log(`  self-monitoring after the load: ${counters['agent.correlation.paths.count']} paths tried, ` +
        `${counters['agent.correlation.paths.skipped']} skipped (the harness: ${counts.traced + counts.untraced} ` +
        `tried, ${counts.untraced} skipped); messages dropped: ${counters['agent.communication.skippedMessages']}, ` +
        `${counters['agent.communication.backupqueue.overflow.messages']} of them for room in the backup queue`);
    } else {
      console.log('  self-monitoring: no set of a period after the load came');
    }
  } finally {
    if (server) server.kill('SIGKILL');
    monitoring.kill('SIGTERM');
    await new Promise((resolve) => (monitoring.exitCode !== null ? resolve() : monitoring.once('exit', resolve)));
    if (!process.env.KESTROVA_BENCH_KEEP) fs.rmSync(work, { recursive: true, force: true });
  }
}

async function main() {
  console.log(`load average ${os.loadavg().map((value) => value.toFixed(1)).join(' ')}; ${seconds} s at ` +
    `saturation${drill ? ' with the fault drill' : ''}; server on core ${serverCore}, client on ${clientCores}, ${connections} connections`);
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
