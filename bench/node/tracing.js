'use strict';
// Tracing calls of the agent add-on in node, in ns per call, against an empty
// JavaScript function and against the OpenTelemetry SDK's startSpan/end with a
// no-op exporter; then the demo server's requests per second with and without
// the agent (autocannon). Each measure runs once per round, the rounds
// interleaved, and prints its median and range. The calls run in a child
// pinned to one core, in batches with the event loop turning between them, so
// that what a library settles asynchronously (the span exporter's promises)
// is paid for inside the time; the demo server runs on that core, the load
// on others. A benchmark: it prints, it asserts nothing.
// Usage: node bench/node/tracing.js <build directory> [rounds]   (npm install in bench/node first)
//   KESTROVA_BENCH_SERVER_CORE (default 2), KESTROVA_BENCH_CLIENT_CORES (default 4-5),
//   KESTROVA_BENCH_CALLS_ONLY=1: the calls only
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { otherCores } = require('./cores');
const { requestsPerSecond } = require('./demoServer');
const { firstLine } = require('./firstLine');
const { summary } = require('./statistics');

const build = path.resolve(process.argv[2] || 'build');
const rounds = Number(process.argv[3] || 5);
const serverCore = process.env.KESTROVA_BENCH_SERVER_CORE || '2';
const clientCores = process.env.KESTROVA_BENCH_CLIENT_CORES || '4-5';
const ADDON = path.join(build, 'nodejs/libkestrovanode_48.node');
const SCRIPT = { responses: [{
  contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
  content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] },
}] };
const options = (url, storage) => `server=${url},tenant=bench,tenanttoken=bench,storage=${storage},` +
  'loglevelcon=none,periodictaskintervalms=1000';
const BATCH = 1000;
const turn = () => new Promise((resolve) => setImmediate(resolve));

// ns per call of body over `calls` calls, BATCH at a time with an event-loop
// turn after each batch, the turns inside the time.
async function nsPerCall(calls, body) {
  for (let i = 0; i < Math.min(calls, 10000); i++) body(i);
  await turn();
  const started = process.hrtime.bigint();
  for (let done = 0; done < calls; done += BATCH) {
    for (let i = done; i < done + BATCH; i++) body(i);
    await turn();
  }
  return Number(process.hrtime.bigint() - started) / calls;
}

// The child's part: the measures, one per round each, interleaved; prints one
// JSON line { name: [ns per round] }.
async function calls(url) {
  const storage = require('../../testing/node/scratch').scratchDirectory('kestrova-tracing');
  const addon = require(ADDON);
  const agent = new addon.NiAgent(options(url, storage), ADDON, () => {}, () => {});
  agent.initialize({ nodeVersion: process.version });
  const { correlation } = agent;
  const until = Date.now() + 10000;
  while (!correlation.startPath(103).valid && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  const method = new addon.MethodId();

  const empty = function empty(x) { return x; };
  let open = correlation.startPath(103);
  // What the harness does for one request, without the HTTP part.
  const { AttachmentFieldId: Field } = correlation;
  const measures = [
    ['empty JavaScript function', 2e6, (i) => empty(i)],
    ['startPath + endPath', 1e5, () => correlation.startPath(103).endPath()],
    ['methodEnter + methodExit', 1e5, (i) => {
      open.methodEnter(2, method, 0, false, false);
      open.methodExit(2);
      if (i % 500 === 499) {
        open.endPath();
        open = correlation.startPath(103);
      }
    }],
    ['one request: path, attachment, 6 fields, node', 5e4, () => {
      const request = correlation.startPath(103);
      const attachment = request.getAttachment(1, 22);
      request.methodEnter(1, method, 10, false, false);
      attachment.setFieldString(Field.WEBREQUEST_REQUEST_METHOD, 'GET', false);
      attachment.setFieldString(Field.WEBREQUEST_URI, '/hello', false);
      attachment.setFieldString(Field.WEBREQUEST_QUERY_STRING, 'x=1', false);
      attachment.setFieldString(Field.WEBREQUEST_REQUESTED_HOSTNAME, '127.0.0.1:8080', false);
      attachment.setFieldKeyValue(Field.WEBREQUEST_REQUEST_HEADERS, 'host', false, '127.0.0.1:8080', false);
      attachment.setFieldInteger(Field.WEBREQUEST_RESPONSE_STATUS, 200);
      request.methodExit(1);
      request.endPath();
    }],
  ];
  let otel = null;
  try {
    otel = require('@opentelemetry/sdk-trace-base');
  } catch {
    otel = null;
  }
  if (otel) {
    const exporter = { export: (spans, done) => done({ code: 0 }), shutdown: () => Promise.resolve() };
    const provider = new otel.BasicTracerProvider();
    provider.addSpanProcessor(new otel.SimpleSpanProcessor(exporter));
    const tracer = provider.getTracer('bench');
    measures.push(['OpenTelemetry startSpan + end (no-op export)', 1e5, () => tracer.startSpan('request').end()]);
  }
  const results = Object.fromEntries(measures.map(([name]) => [name, []]));
  for (let round = 0; round < rounds; round++) {
    for (const [name, count, body] of measures) results[name].push(await nsPerCall(count, body));
  }
  open.endPath();
  agent.shutdown();
  console.log(JSON.stringify({ results, otel: otel !== null }));
}

async function throughput(url, storage) {
  const ratios = [];
  const rates = { false: [], true: [] };
  for (let round = 0; round < rounds; round++) {
    for (const traced of [false, true]) {
      const rate = await requestsPerSecond({ KESTROVA_NODE_ADDON: traced ? ADDON : '',
        KESTROVA_OPTIONS: options(url, storage) }, undefined, serverCore);
      if (rate === null) {
        console.log('throughput skipped: run npm install in bench/node');
        return;
      }
      rates[traced].push(rate);
    }
    ratios.push(rates.true[round] / rates.false[round]);
  }
  console.log(`demo server without the agent: ${summary(rates.false, 0)} requests/s`);
  console.log(`demo server with the agent:    ${summary(rates.true, 0)} requests/s`);
  console.log(`traced / untraced throughput, per round: ${summary(ratios, 3)} (goal: at least 0.90)`);
}

async function main() {
  // The load (autocannon, in this process, or wrk, its child) stays off the server's core.
  execFileSync('taskset', ['-a', '-p', '-c', clientCores, String(process.pid)], { stdio: 'ignore' });
  const storage = require('../../testing/node/scratch').scratchDirectory('kestrova-tracing');
  const scriptFile = path.join(storage, 'script.json');
  fs.writeFileSync(scriptFile, JSON.stringify(SCRIPT));
  // The test server on the other cores, its records dropped: decoding them
  // takes most of a core at this rate, which must not come from the load or
  // the measured server.
  const monitoring = spawn('taskset', ['-c', otherCores(serverCore, clientCores),
    path.join(build, 'testing/kestrova-test-server'), '--script', scriptFile, '--record', '/dev/null'],
  { stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    const { listening } = JSON.parse(await firstLine(monitoring, /listening/));
    const url = `${listening}/communication`;
    const child = spawn('taskset', ['-c', serverCore, process.execPath, __filename, build, String(rounds),
      '--calls', url], { stdio: ['ignore', 'pipe', 'inherit'] });
    const { results, otel } = JSON.parse(await firstLine(child, /results/));
    console.log(`${rounds} rounds on core ${serverCore}, ns per call, median (range):`);
    for (const [name, values] of Object.entries(results)) console.log(`  ${name.padEnd(46)} ${summary(values, 1)}`);
    if (!otel) console.log('OpenTelemetry SDK baseline skipped: run npm install in bench/node');
    if (!process.env.KESTROVA_BENCH_CALLS_ONLY) await throughput(url, storage);
  } finally {
    monitoring.kill('SIGTERM');
  }
}

const run = process.argv[4] === '--calls' ? calls(process.argv[5]) : main();
run.catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
