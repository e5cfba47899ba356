'use strict';
// Tracing calls of the agent add-on in node, in ns per call, against an empty
// JavaScript function and against the OpenTelemetry SDK's startSpan/end with a
// no-op exporter; then the demo server's requests per second with and without
// the agent (autocannon). A benchmark: it prints, it asserts nothing.
// Usage: node bench/node/tracing.js <build directory>   (npm install in bench/node first)
const path = require('node:path');
const { startServer } = require('../../nodejs/harness/testServer');
const { requestsPerSecond } = require('./demoServer');

const build = path.resolve(process.argv[2] || 'build');
const ADDON = path.join(build, 'nodejs/libkestrovanode_48.node');
const SCRIPT = { responses: [{
  contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
  content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] },
}] };
const storage = require('./ownStorage').ownStorage('tracing');
const options = (url) => `server=${url},tenant=bench,tenanttoken=bench,storage=${storage},` +
  'loglevelcon=none,periodictaskintervalms=1000';

function nsPerCall(name, iterations, body) {
  for (let i = 0; i < Math.min(iterations, 10000); i++) body(i);
  const started = process.hrtime.bigint();
  for (let i = 0; i < iterations; i++) body(i);
  const ns = Number(process.hrtime.bigint() - started) / iterations;
  console.log(`${name.padEnd(44)} ${ns.toFixed(1).padStart(9)} ns/call`);
  return ns;
}

async function tracingCalls(url) {
  const addon = require(ADDON);
  const agent = new addon.NiAgent(options(url), ADDON, () => {}, () => {});
  agent.initialize({ nodeVersion: process.version });
  const { correlation } = agent;
  const until = Date.now() + 10000;
  while (!correlation.startPath(103).valid && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  const method = new addon.MethodId();

  const empty = function empty(x) { return x; };
  nsPerCall('empty JavaScript function', 5e6, (i) => empty(i));
  nsPerCall('startPath + endPath', 2e5, () => correlation.startPath(103).endPath());
  const open = correlation.startPath(103);
  nsPerCall('methodEnter + methodExit', 2e5, (i) => {
    open.methodEnter(2, method, 0, false, false);
    open.methodExit(2);
    if (i % 500 === 499) open.endPath();
  });

  // What the harness does for one request, without the HTTP part.
  const { AttachmentFieldId: Field } = correlation;
  nsPerCall('one request: path, attachment, 6 fields, node', 1e5, () => {
    const path = correlation.startPath(103);
    const attachment = path.getAttachment(1, 22);
    path.methodEnter(1, method, 10, false, false);
    attachment.setFieldString(Field.WEBREQUEST_REQUEST_METHOD, 'GET', false);
    attachment.setFieldString(Field.WEBREQUEST_URI, '/hello', false);
    attachment.setFieldString(Field.WEBREQUEST_QUERY_STRING, 'x=1', false);
    attachment.setFieldString(Field.WEBREQUEST_REQUESTED_HOSTNAME, '127.0.0.1:8080', false);
    attachment.setFieldKeyValue(Field.WEBREQUEST_REQUEST_HEADERS, 'host', false, '127.0.0.1:8080', false);
    attachment.setFieldInteger(Field.WEBREQUEST_RESPONSE_STATUS, 200);
    path.methodExit(1);
    path.endPath();
  });

  let otel;
  try {
    otel = require('@opentelemetry/sdk-trace-base');
  } catch {
    console.log('OpenTelemetry SDK baseline skipped: run npm install in bench/node');
  }
  if (otel) {
    const exporter = { export: (spans, done) => done({ code: 0 }), shutdown: () => Promise.resolve() };
    const provider = new otel.BasicTracerProvider();
    provider.addSpanProcessor(new otel.SimpleSpanProcessor(exporter));
    const tracer = provider.getTracer('bench');
    nsPerCall('OpenTelemetry startSpan + end (no-op export)', 2e5, () => tracer.startSpan('request').end());
  }
  agent.shutdown();
}

async function throughput(url) {
  const results = {};
  for (const traced of [false, true]) {
    const rate = await requestsPerSecond({ KESTROVA_NODE_ADDON: traced ? ADDON : '', KESTROVA_OPTIONS: options(url) });
    if (rate === null) {
      console.log('throughput skipped: run npm install in bench/node');
      return;
    }
    results[traced] = rate;
    console.log(`demo server ${traced ? 'with' : 'without'} the agent: ${rate} requests/s`);
  }
  console.log(`traced / untraced throughput: ${(results.true / results.false).toFixed(3)} (goal: at least 0.90)`);
}

async function main() {
  const server = await startServer(path.join(build, 'testing/kestrova-test-server'), SCRIPT);
  try {
    await tracingCalls(server.url);
    if (!process.env.KESTROVA_BENCH_CALLS_ONLY) await throughput(server.url);
  } finally {
    await server.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
