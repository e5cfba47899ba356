'use strict';
// The demo: starts the test monitoring server (a local stand-in for the real
// one) and the demo application with the agent preloaded, sends the
// application a few requests (the last from a second traced process, the
// calling tier), loads its HTML page and posts the beacon a browser would send
// back, stops everything and prints what the agents sent. Both processes
// start through the preload of the build's agent home (<build>/home), which
// serves the node that runs the demo when the build holds its line. With
// --beacon it does the page and its beacon only.
// Usage: node nodejs/demo/run.js <build directory> [--beacon]
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { agentLogLines } = require('../harness/agentLog');
const installation = require('../harness/installation');
const { decodeSubPath } = require('../harness/testServer');
const { startStandInServer, text, agentKey, webRequestSummary } = require('./standIn');

const USAGE = 'usage: node nodejs/demo/run.js <build directory> [--beacon]';
// The agents' names, as every block below calls them.
const APP = 'demo-app';
const CALLER = 'demo-caller';
// How long the demo waits for something the agents send on their own.
const WAIT_MILLIS = 20000;

// The Node agent's time series the demo shows, by metric id: how each
// sample's figures add up over the run (all: the sum of every sample's sum;
// average: over every sample), and how to print the result.
const MB = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;
const MS_FROM_NS = (nanos) => `${(nanos / 1e6).toFixed(2)} ms`;
const METRICS = [
  ['event loop', [[2004, 'all', (n) => `${n} iterations`], [2005, 'average', (ns) => `${MS_FROM_NS(ns)} per iteration`],
    [2007, 'average', (ns) => `timers ${MS_FROM_NS(ns)} late`], [2009, 'average', (n) => `${n.toFixed(1)} active handles`]]],
  ['garbage collection', [[169, 'all', (n) => `${n} collections`], [170, 'all', (ms) => `${ms.toFixed(2)} ms in pauses`],
    [2002, 'average', (bytes) => `${MB(bytes)} in use after a collection`]]],
  ['heap', [[2001, 'average', (bytes) => `V8 heap ${MB(bytes)} used`], [2000, 'average', (bytes) => `of ${MB(bytes)}`],
    [2003, 'average', (bytes) => `resident set ${MB(bytes)}`]]],
];

// The agents' storage directories (their logs among them), removed when the demo ends.
const storages = [];
process.on('exit', () => {
  for (const directory of storages) fs.rmSync(directory, { recursive: true, force: true });
});

function optionText(url, name) {
  const storage = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-demo-'));
  storages.push(storage);
  return `server=${url},tenant=demo-tenant,tenanttoken=demo-token,storage=${storage},agentname=${name},` +
    'loglevelcon=none,periodictaskintervalms=250';
}

// A node process with the agent: its first line of output, its end.
function spawnTraced(args, env) {
  // The agent comes from the home, never from an add-on named for development.
  const { KESTROVA_NODE_ADDON, ...inherited } = process.env;
  const child = spawn(process.execPath, args, { env: { ...inherited, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const first = new Promise((resolve, reject) => {
    lines.once('line', (line) => resolve(JSON.parse(line)));
    child.once('exit', (code) => reject(new Error(`${args[args.length - 1]} ended with ${code} before it answered`)));
  });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  return { child, first, ended };
}

function request(port, requestPath, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const outgoing = http.request({ host: '127.0.0.1', port, path: requestPath, method, headers }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: text }));
    });
    outgoing.on('error', reject);
    outgoing.end(body);
  });
}

async function waitFor(probe, millis) {
  const until = Date.now() + millis;
  while (!probe()) {
    if (Date.now() > until) return false;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return true;
}

// Agent id -> name, from the identifications the agents sent.
function agentNames(server) {
  const names = new Map();
  for (const record of server.ofType('INITIAL_SETUP')) {
    const identification = record.content.identification || {};
    names.set(agentKey(record.header.senderId), text(identification.name));
  }
  return (id) => names.get(agentKey(id)) || `agent ${agentKey(id)}`;
}

function printAgents(server, nameOf) {
  console.log('\nThe agents (one per process; each names itself in its first message to the server):');
  for (const record of server.ofType('INITIAL_SETUP')) {
    const identification = record.content.identification || {};
    console.log(`  ${nameOf(record.header.senderId)}: agent id ${agentKey(record.header.senderId)}, ` +
      `pid ${identification.pid}, technology version ${text(identification.technologyVersion)}`);
  }
  console.log('  (technology version: the number in the add-on\'s file name, libkestrovanode_48.node, which stays\n' +
    `   the same whatever Node.js loads it; this node's own module version is ${process.versions.modules})`);
}

function printPaths(server, nameOf, called) {
  console.log('\nTraced requests, as sub-paths: a sub-path is what one agent recorded of one request; its tag numbers\n' +
    'it within that agent; its nodes are the calls in it; every one here was started by the agent\'s Node.js\n' +
    'sensor (a sensor is the part of an agent that notices a kind of call):');
  for (const record of server.ofType('SUB_PATH')) {
    const { agentId, tagId, metaData } = record.content;
    const decoded = decodeSubPath(record);
    const nodes = record.content.nodes.length;
    const what = decoded.includes('webRequest {') ? webRequestSummary(decoded)
      : `its request to ${APP}, with the link it sent`;
    const parent = metaData.parentAgentId !== undefined
      ? `, the continuation of ${nameOf(metaData.parentAgentId)} tag ${metaData.parentTagId}` : '';
    console.log(`  ${nameOf(agentId)} tag ${tagId}: ${what} (${nodes} node${nodes === 1 ? '' : 's'})${parent}`);
  }
  console.log(`  (${CALLER} sent its link in the "x-kestrova" request header: ${called.link};\n` +
    `   so ${APP}'s sub-path of /from-second-tier continues ${CALLER}'s: one trace across two tiers)`);
}

// Metric id -> { sum, count } over every sample the demo application's agent sent.
function metricTotals(server) {
  const nameOf = agentNames(server);
  const totals = new Map();
  for (const record of server.ofType('AGENT_TIMESERIES_V3')) {
    if (nameOf(record.header.senderId) !== APP) continue;
    for (const list of record.content.metricList || []) {
      for (const item of list.metricItems || []) {
        if (!item.statCounter) continue;
        const total = totals.get(Number(item.tsIdentifier)) || { sum: 0, count: 0 };
        total.sum += Number(item.statCounter.sum || 0);
        total.count += Number(item.statCounter.count || 0);
        totals.set(Number(item.tsIdentifier), total);
      }
    }
  }
  return totals;
}

// Loop iterations, a collection and the heap figures have arrived.
function metricGroupsArrived(server) {
  const totals = metricTotals(server);
  return [2004, 169, 2001].every((id) => totals.has(id) && totals.get(id).sum > 0);
}

function printMetrics(server) {
  console.log(`\nRuntime metrics (time series ${APP} sent while it ran; one sample every 250 ms here):`);
  const totals = metricTotals(server);
  for (const [group, series] of METRICS) {
    const parts = series.map(([id, kind, show]) => {
      const total = totals.get(id);
      if (!total || total.count === 0) return undefined;
      return show(kind === 'all' ? total.sum : total.sum / total.count);
    }).filter(Boolean);
    console.log(`  ${group}: ${parts.length ? parts.join(', ') : 'none arrived'}`);
  }
}

// The page the application served, with the browser agent's script tag the
// agent put in; the beacon the browser agent of that page would post to the
// tag's report URL, the agent's answer, and the signal it forwarded to the
// server. Returns the lines to print, and whether all of it worked.
async function pageAndBeacon(server, port) {
  const lines = ['\nInjected page (the agent put the browser agent\'s script tag into the HTML page the application ' +
    'served):'];
  const page = await request(port, '/page');
  const tag = /<script[^>]*data-qvconfig="[^"]*"[^>]*><\/script>/.exec(page.body);
  if (!tag) return { lines: [...lines, `  no script tag in the page: ${page.body.slice(0, 300)}`], ok: false };
  lines.push(`  GET /page -> ${page.status}; the tag found in its <head>:`, `    ${tag[0]}`);
  const reportUrl = /reportUrl=([^|"]*)/.exec(tag[0])[1];
  const query = 'a=1;qvLatC=42';
  const beacon = await request(port, `${reportUrl}?${query}`, { method: 'POST', body: '$demo=1',
    headers: { Cookie: 'qvPC=1v1', 'User-Agent': 'kestrova-demo-browser', 'Content-Type': 'text/plain' } });
  const [state, ...properties] = beacon.body.split('|');
  lines.push(`\nBeacon (what the browser agent in that page posts to its report URL; the demo posts it in its place):`,
    `  POST ${reportUrl}?${query} -> ${beacon.status} ${state}, with the browser agent's settings:`);
  for (const property of properties) {
    const [name, value] = property.split('=');
    // "version" stays empty in every Node.js agent's answer (buildNumber is the browser agent's version).
    if (value) lines.push(`    ${name} = ${decodeURIComponent(value.replace(/\+/g, ' '))}`);
  }
  const signal = await server.waitFor((line) => line.contentType === 'UEM', WAIT_MILLIS);
  if (!signal) return { lines: [...lines, '  the agent forwarded no beacon to the server'], ok: false };
  const content = signal.content;
  lines.push(`  forwarded to the server: query ${text(content.queryString)}, body ${text(content.postBody)}, ` +
    `latency ${content.latency} ms, user agent ${text(content.userAgent)}, application ${text(content.applicationName)}`);
  return { lines, ok: beacon.status === 200 };
}

// Lines of the agents' logs at the severe level ("<time> UTC [<id>] severe  [native] ...").
const SEVERE_LINE = /^\S+ \S+ \S+ \[[^\]]*\] severe\b/;
function severeLogLines() {
  return storages.flatMap(agentLogLines).filter((line) => SEVERE_LINE.test(line));
}

async function main(build, beaconOnly) {
  const home = installation.homeOf(build);
  if (!home) throw new Error(`${build} holds no agent home (home/): build it first (scripts/demo.sh does)`);
  // A node whose line the build lacks would run the demo untraced: one line instead.
  const problem = installation.lineProblem(home);
  if (problem) throw new Error(`the demo needs the agent of this node: ${problem} (scripts/demo.sh run with this node ` +
    'first on PATH builds it)');
  const preload = path.join(home, 'nodejs/preload.js');
  const server = await startStandInServer(build);
  const app = spawnTraced(['--require', preload, path.join(__dirname, 'app.js')],
    { KESTROVA_OPTIONS: optionText(server.url, APP), KESTROVA_UEM: '1' });
  let ok = true;
  let called;
  let page;
  try {
    const { port } = await app.first;
    console.log(`The test monitoring server (a local stand-in for the real one) listens at ${server.url};\n` +
      `${APP} (nodejs/demo/app.js, started with node --require ${preload}) at http://127.0.0.1:${port}.`);
    if (!beaconOnly) {
      const paths = ['/', '/hello?name=demo', '/missing', '/report'];
      for (const requestPath of paths) await request(port, requestPath);
      console.log(`Sent ${APP} ${paths.join(', ')} (/report builds a large report: work for the garbage collector);`);
      const caller = spawnTraced([path.join(__dirname, 'caller.js'), preload, `http://127.0.0.1:${port}/from-second-tier`],
        { KESTROVA_OPTIONS: optionText(server.url, CALLER) });
      called = await caller.first;
      await caller.ended;
      console.log(`then ${CALLER} (nodejs/demo/caller.js, a second traced process) called /from-second-tier.`);
    }
    page = await pageAndBeacon(server, port);
    // The metrics come in their own time: wait until every group has arrived.
    if (!beaconOnly && !await waitFor(() => metricGroupsArrived(server), WAIT_MILLIS)) ok = false;
    app.child.kill('SIGTERM');
    await app.ended;
  } finally {
    app.child.kill('SIGTERM');
    await server.stop();
  }
  if (!beaconOnly) {
    const nameOf = agentNames(server);
    printAgents(server, nameOf);
    printPaths(server, nameOf, called);
    printMetrics(server);
  }
  console.log(page.lines.join('\n'));
  const severe = severeLogLines();
  console.log(severe.length ? `\nSevere lines in the agents' logs:\n  ${severe.join('\n  ')}`
    : '\nThe agents\' logs hold no severe line.');
  if (severe.length || !ok || !page.ok) process.exitCode = 1;
}

const args = process.argv.slice(2);
const beaconOnly = args.includes('--beacon');
const positional = args.filter((arg) => arg !== '--beacon');
if (positional.length !== 1 || positional[0].startsWith('-')) {
  console.error(USAGE);
  process.exitCode = 2;
} else {
  main(path.resolve(positional[0]), beaconOnly).catch((error) => {
    console.error(error.message);
    process.exitCode = 1;
  });
}
