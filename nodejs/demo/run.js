'use strict';
// The demo: starts the test monitoring server and the traced demo application,
// sends it a few requests (the last from a second traced tier, carrying its
// link), stops everything and prints what the server received. With --beacon
// it posts a browser agent's report beacon instead and prints the agent's
// reply and the UEM signal message the server received.
// Usage: node nodejs/demo/run.js <build directory> [--beacon]
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { startServer } = require('../harness/testServer');

const build = path.resolve(process.argv[2] || 'build');
const addon = path.join(build, 'nodejs/libkestrovanode_48.node');
const root = path.resolve(__dirname, '../..');
const PROTO_PATHS = [path.join(root, 'nodejs/test/data'), path.join(root, 'correlation/test/data')];

// The agents' storage directories, removed when the demo ends.
const storages = [];
process.on('exit', () => {
  for (const directory of storages) fs.rmSync(directory, { recursive: true, force: true });
});

function options(url, name) {
  const storage = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-demo-'));
  storages.push(storage);
  return `server=${url},tenant=demo-tenant,tenanttoken=demo-token,storage=${storage},agentname=${name},` +
    'loglevelcon=none,periodictaskintervalms=500';
}

function runApp(url, name, args = [], extraEnv = {}) {
  const child = spawn(process.execPath, [path.join(__dirname, 'app.js'), ...args], {
    env: { ...process.env, KESTROVA_NODE_ADDON: addon, KESTROVA_OPTIONS: options(url, name), ...extraEnv },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const first = new Promise((resolve) => lines.once('line', (line) => resolve(JSON.parse(line))));
  const ended = new Promise((resolve) => child.once('exit', resolve));
  return { child, first, ended };
}

function get(port, requestPath) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: requestPath }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    }).on('error', reject);
  });
}

function decodeNodes(record) {
  if (!record.contentBytes) return '';
  return execFileSync('protoc', [...PROTO_PATHS.map((dir) => `--proto_path=${dir}`),
    '--decode=kestrovatest.SubPathView', 'subpath-view.proto'],
  { input: Buffer.from(record.contentBytes, 'base64') }).toString();
}

// The web-request fields of a decoded node text, one line.
function webRequestSummary(text) {
  const field = (name) => {
    const match = new RegExp(`${name} \\{[^}]*value: "([^"]*)"`).exec(text);
    return match ? match[1] : undefined;
  };
  const status = /responseStatus: (\d+)/.exec(text);
  return { method: field('requestMethod'), uri: field('uri'), query: field('queryString'),
    host: field('hostName'), client: field('clientIp'), status: status ? Number(status[1]) : undefined };
}

// The server's initial set-up: the real-user monitoring sensor deployed and
// one application, "shop", for every URL.
const UEM_SET_UP = { responses: [{
  contentType: 'INITIAL_SETUP', messageType: 'protocols.messages.InitialSetupResponse',
  content: { clusterTimeResponse: { clusterTime: String(Date.now()) }, configurationResponse: {
    uemConfiguration: { revision: '1', json: JSON.stringify({ applicationConfigurations: [{ applicationId: 'shop',
      uemSettings: { rumEnabled: true } }], detectionConfiguration: { detectionRules: [{ targetServicePattern: 'shop',
      filterConfig: { domain: '/', domainMatch: 'Contains', target: 'url' } }] } }) },
    runtimeConfiguration: { revision: '1', json: JSON.stringify({ knowledgeSensorConfigurations: { entries: [
      { sensorKey: 'com.halvestro.apm.knowledgesensor.java.userexperience', enabled: true, capture: true }] } }) },
  } },
}] };

// A report beacon as a browser agent posts it: the page-context cookie, the
// latency token in the query, the measurements in the body.
function postBeacon(port) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/corvaLineMonitor?a=1;qvLatC=42',
      headers: { Cookie: 'qvPC=1v1', 'User-Agent': 'kestrova-demo-browser', 'Content-Type': 'text/plain' } },
    (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve(`${response.statusCode} ${body}`));
    });
    request.on('error', reject);
    request.end('$demo=1');
  });
}

async function beacon() {
  const server = await startServer(path.join(build, 'testing/kestrova-test-server'), UEM_SET_UP);
  const app = runApp(server.url, 'demo-app', [], { KESTROVA_DEMO_UEM: '1' });
  try {
    const { port } = await app.first;
    console.log(`The agent answered the beacon: ${await postBeacon(port)}`);
    const record = await server.waitFor((line) => line.contentType === 'UEM');
    if (!record) throw new Error('no UEM signal message arrived');
    const text = (field) => (field ? Buffer.from(field.value || '', 'base64').toString() : '');
    const signal = record.content;
    console.log(`\nThe test monitoring server received a ${record.messageType} (content type UEM):`);
    console.log(`  query ${text(signal.queryString)}, body ${text(signal.postBody)}, latency ${signal.latency}`);
    console.log(`  user agent ${text(signal.userAgent)}, client ${text(signal.remoteIP)}, ` +
      `application ${text(signal.applicationName)}, agent ${signal.agentId}`);
  } finally {
    app.child.kill('SIGTERM');
    await app.ended;
    await server.stop();
  }
}

async function main() {
  const server = await startServer(path.join(build, 'testing/kestrova-test-server'), { responses: [{
    contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
    content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] },
  }] });
  const app = runApp(server.url, 'demo-app');
  try {
    const { port } = await app.first;
    const statuses = [];
    for (const requestPath of ['/', '/hello?name=demo', '/missing']) statuses.push(await get(port, requestPath));
    const caller = runApp(server.url, 'demo-caller', ['--call', `http://127.0.0.1:${port}/from-second-tier`]);
    const called = await caller.first;
    await caller.ended;
    app.child.kill('SIGTERM');
    await app.ended;

    console.log(`Requests answered by the demo application: ${statuses.join(', ')}; ` +
      `second tier: ${called.status} (link ${called.link})`);
    console.log('\nWhat the test monitoring server received:');
    for (const setUp of server.ofType('INITIAL_SETUP')) {
      const identification = setUp.content.identification || {};
      const version = identification.technologyVersion
        ? Buffer.from(identification.technologyVersion.value, 'base64').toString() : '';
      console.log(`  identification: agent ${identification.name ? Buffer.from(identification.name.value, 'base64').toString() : '?'}, ` +
        `type ${identification.agentType}, pid ${identification.pid}, technology version ${version}`);
    }
    console.log(`  heartbeats: ${server.ofType('HEARTBEAT').length}`);
    for (const record of server.ofType('SUB_PATH')) {
      const { agentId, tagId, metaData } = record.content;
      const parent = metaData.parentAgentId !== undefined ? ` parent agent ${metaData.parentAgentId}` : '';
      const text = decodeNodes(record);
      const web = text.includes('webRequest {') ? ` web request ${JSON.stringify(webRequestSummary(text))}` : '';
      console.log(`  sub-path: agent ${agentId} tag ${tagId} sensor ${metaData.sensorId}${parent}` +
        ` nodes ${record.content.nodes.length}${web}`);
    }
    console.log(`  shutdown messages: ${server.ofType('SHUTDOWN').length}`);
  } finally {
    app.child.kill('SIGTERM');
    await server.stop();
  }
}

(process.argv.includes('--beacon') ? beacon() : main()).catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
