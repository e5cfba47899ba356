'use strict';
// The agent preloaded into an application that knows nothing of it
// (node --require harness/preload.js app.js): its http servers traced against
// the test monitoring server, one log line when that server names no server
// to send paths to, and an untraced application when the agent has no options.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const http2 = require('node:http2');
const os = require('node:os');
const path = require('node:path');

const { ADDON, startServer, optionText, decodeSubPath, startApplication, waitFor } = require('./support');
const { agentLogLines: logLines } = require('../harness/agentLog');

const RUNTIME_INFO = { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] };
// A server that names its server id in the initial set-up, as a real one does.
const NAMES_A_SERVER = { responses: [{
  contentType: 'INITIAL_SETUP', messageType: 'protocols.messages.InitialSetupResponse',
  content: { clusterTimeResponse: { clusterTime: String(Date.now()) }, clusterRuntimeInfoResponse: RUNTIME_INFO },
}, {
  contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
  content: RUNTIME_INFO,
}] };
const NO_SERVER_ID_LINE = "No path started: the monitoring server has not sent the cluster's runtime information";

// fixtures/hello-world.js with the agent preloaded: its ports once it listens, its stderr, a stop.
async function startHelloWorld(env) {
  const app = await startApplication('hello-world', env);
  return { ...app, ports: app.first.ports };
}

function get(port, requestPath) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: requestPath }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve(body));
    }).on('error', reject);
  });
}

test('an unchanged application\'s requests are traced, whichever way its handlers are added, with a quiet log',
  async () => {
  const server = await startServer(NAMES_A_SERVER);
  const storage = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-preload-'));
  const app = await startHelloWorld({ KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url, { storage }) });
  try {
    const [first, second] = app.ports;
    assert.strictEqual(await get(first, '/hello'), 'hello world\n');
    assert.strictEqual(await get(second, '/other?x=1'), 'hello from /other?x=1\n');
    const uris = () => server.ofType('SUB_PATH').map(decodeSubPath)
      .map((decoded) => (/uri \{[^}]*value: "([^"]*)"/.exec(decoded) || [])[1]).filter(Boolean);
    const seen = await waitFor(() => (uris().length >= 2 ? uris() : undefined));
    assert.deepStrictEqual(seen && [...seen].sort(), ['/hello', '/other'], JSON.stringify(server.records));
  } finally {
    await app.stop();
    await server.stop();
  }
  assert.strictEqual(app.stderr(), '');
  // The sub-paths came over the asynchronous channel, and nothing there surprised the agent.
  const severe = logLines(storage).filter((line) => /\] severe\b/.test(line));
  fs.rmSync(storage, { recursive: true, force: true });
  assert.deepStrictEqual(severe, []);
});

test('against a server that names no server id the requests are served untraced and the log says why once',
  async () => {
    const server = await startServer();
    const storage = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-preload-'));
    const app = await startHelloWorld({ KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url, { storage }) });
    try {
      for (let i = 0; i < 3; ++i) assert.strictEqual(await get(app.ports[0], `/${i}`), 'hello world\n');
      const said = await waitFor(() => {
        const lines = logLines(storage).filter((line) => line.includes(NO_SERVER_ID_LINE));
        return lines.length ? lines : undefined;
      });
      assert.strictEqual(said.length, 1, logLines(storage).join('\n'));
      assert.deepStrictEqual(server.ofType('SUB_PATH'), []);
    } finally {
      await app.stop();
      await server.stop();
      fs.rmSync(storage, { recursive: true, force: true });
    }
  });

test('without options the application runs untraced and says so on stderr', async () => {
  const app = await startHelloWorld({ KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: '' });
  try {
    assert.strictEqual(await get(app.ports[0], '/'), 'hello world\n');
  } finally {
    await app.stop();
  }
  assert.strictEqual(app.stderr(), 'kestrova: the application runs untraced: KESTROVA_OPTIONS is not set\n');
});

test('http2 servers serve untraced, and the log says so once', async () => {
  const server = await startServer(NAMES_A_SERVER);
  const storage = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-preload-'));
  const app = await startApplication('http2-server', { KESTROVA_NODE_ADDON: ADDON,
    KESTROVA_OPTIONS: optionText(server.url, { storage }) });
  try {
    const session = http2.connect(`http://127.0.0.1:${app.first.port}`);
    const body = await new Promise((resolve, reject) => {
      let text = '';
      const stream = session.request({ ':path': '/two' });
      stream.setEncoding('utf8');
      stream.on('data', (chunk) => { text += chunk; });
      stream.on('end', () => resolve(text));
      stream.on('error', reject);
    });
    session.close();
    assert.strictEqual(body, 'hello from /two\n');
    const said = await waitFor(() => {
      const lines = logLines(storage).filter((line) => line.includes('http2 servers are not traced'));
      return lines.length ? lines : undefined;
    });
    assert.strictEqual(said && said.length, 1, logLines(storage).join('\n'));
  } finally {
    await app.stop();
    await server.stop();
  }
  assert.strictEqual(app.stderr(), '');
  fs.rmSync(storage, { recursive: true, force: true });
});
