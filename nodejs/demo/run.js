'use strict';
// The demo: starts the test monitoring server and the traced demo application,
// sends it a few requests (the last from a second traced tier, carrying its
// link), stops everything and prints what the server received.
// Usage: node nodejs/demo/run.js <build directory>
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

function options(url, name) {
  const storage = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-demo-'));
  return `server=${url},tenant=demo-tenant,tenanttoken=demo-token,storage=${storage},agentname=${name},` +
    'loglevelcon=none,periodictaskintervalms=500';
}

function runApp(url, name, args = []) {
  const child = spawn(process.execPath, [path.join(__dirname, 'app.js'), ...args], {
    env: { ...process.env, KESTROVA_NODE_ADDON: addon, KESTROVA_OPTIONS: options(url, name) },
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

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
