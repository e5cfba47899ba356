'use strict';
// The agent preloaded into an application that knows nothing of it
// (node --require harness/preload.js app.js): its http servers traced against
// the test monitoring server, one log line when that server names no server
// to send paths to, an untraced application when the agent has no options or
// its add-on was built for another node, worker threads left untraced with a
// line that says so, and the command the stand-in monitoring server prints
// working as written from any directory.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const http2 = require('node:http2');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const { ADDON, startServer, optionText, startApplication, get, waitFor, tracedUris } = require('./support');
const { agentLogLines: logLines } = require('../harness/agentLog');
const { buildDirectory } = require('../../testing/node/places');
const { scratchDirectory } = require('../../testing/node/scratch');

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

// A POST that sends its body only once the server says 100 Continue: whether it did, and the answer.
function postAfterContinue(port, requestPath) {
  return new Promise((resolve, reject) => {
    let continued = false;
    const outgoing = http.request({ host: '127.0.0.1', port, path: requestPath, method: 'POST',
      headers: { Expect: '100-continue' } }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ continued, body }));
    });
    outgoing.on('continue', () => {
      continued = true;
      outgoing.end('body');
    });
    outgoing.on('error', reject);
  });
}

test('an unchanged application\'s requests are traced, whichever way its handlers are added, with a quiet log',
  async () => {
  const server = await startServer(NAMES_A_SERVER);
  const storage = scratchDirectory('kestrova-preload');
  const app = await startHelloWorld({ KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url, { storage }) });
  try {
    const [first, second] = app.ports;
    assert.strictEqual(await get(first, '/hello'), 'hello world\n');
    assert.strictEqual(await get(second, '/other?x=1'), 'hello from /other?x=1\n');
    // Without a checkContinue listener node still answers 100 Continue itself.
    assert.deepStrictEqual(await postAfterContinue(first, '/continue'), { continued: true, body: 'hello world\n' });
    const uris = () => tracedUris(server);
    const seen = await waitFor(() => (uris().length >= 3 ? uris() : undefined));
    assert.deepStrictEqual(seen && [...seen].sort(), ['/continue', '/hello', '/other'],
      JSON.stringify(server.records));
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
    const storage = scratchDirectory('kestrova-preload');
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

test('an add-on built for another node leaves the application unchanged, with one line naming both nodes',
  { skip: !process.env.KESTROVA_OTHER_NODE_ADDON && 'no add-on built for another node' }, async () => {
    const other = process.env.KESTROVA_OTHER_NODE_ADDON;
    const app = await startHelloWorld({ KESTROVA_NODE_ADDON: other,
      KESTROVA_OPTIONS: optionText('http://127.0.0.1:9/communication') });
    try {
      assert.strictEqual(await get(app.ports[0], '/'), 'hello world\n');
    } finally {
      await app.stop();
    }
    const line = /^kestrova: the application runs untraced: starting the agent from (.*): built for node \d+ \(module version (\d+)\), (.*)\n$/
      .exec(app.stderr());
    assert.ok(line, app.stderr());
    assert.strictEqual(line[1], other);
    assert.notStrictEqual(line[2], process.versions.modules);
    assert.strictEqual(line[3], `and this is node ${process.versions.node} (module version ${process.versions.modules})`);
  });

test('http2 servers serve untraced, and the log says so once', async () => {
  const server = await startServer(NAMES_A_SERVER);
  const storage = scratchDirectory('kestrova-preload');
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

test('a worker thread runs untraced, and stderr says that worker threads are not traced', async () => {
  const server = await startServer(NAMES_A_SERVER);
  const app = await startApplication('worker-thread', { KESTROVA_NODE_ADDON: ADDON,
    KESTROVA_OPTIONS: optionText(server.url) });
  try {
    assert.strictEqual(app.first.worker, 42);
    assert.strictEqual(await get(app.first.port, '/main'), 'hello world\n');
    // The main thread is traced.
    assert.ok(await waitFor(() => server.ofType('SUB_PATH').length > 0), JSON.stringify(server.records));
  } finally {
    await app.stop();
    await server.stop();
  }
  assert.strictEqual(app.stderr(), 'kestrova: worker threads are not traced\n');
});

// The stand-in server's output up to "What arrives:": the command it prints
// (continued lines joined) and the storage directory it names; later lines go to onLine.
function readStandIn(standIn, onLine) {
  return new Promise((resolve, reject) => {
    const lines = [];
    let done = false;
    readline.createInterface({ input: standIn.stdout }).on('line', (line) => {
      if (done) {
        onLine(line);
        return;
      }
      lines.push(line);
      if (line !== 'What arrives:') return;
      done = true;
      const text = lines.join('\n');
      const command = /start the application with\n([\s\S]*)\nThe agent's log goes below/.exec(text);
      const storage = /The agent's log goes below (.*)/.exec(text);
      resolve({ command: command && command[1].replace(/\\\n/g, ' '), storage: storage && storage[1], text });
    });
    standIn.once('exit', (code) => reject(new Error(`the stand-in server ended with ${code}: ${lines.join('\n')}`)));
  });
}

test("the stand-in server's printed command starts an application with the agent from any directory", async () => {
  const build = buildDirectory();
  const arrived = [];
  const standIn = spawn(process.execPath, [path.join(__dirname, '../demo/standIn.js'), build],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const standInEnded = new Promise((resolve) => standIn.once('exit', resolve));
  const elsewhere = scratchDirectory('kestrova-elsewhere');
  let app;
  let printed;
  try {
    printed = await readStandIn(standIn, (line) => arrived.push(line));
    assert.ok(printed.command && printed.storage, printed.text);
    assert.ok(fs.statSync(printed.storage).isDirectory() && printed.storage.startsWith(os.tmpdir()), printed.text);
    // As a newcomer runs it: from another directory, with app.js their application.
    const command = printed.command.replace(/ app\.js$/, ` ${path.join(__dirname, 'fixtures/hello-world.js')}`);
    const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !name.startsWith('KESTROVA_')));
    const child = spawn('/bin/sh', ['-c', command], { cwd: elsewhere, env, detached: true,
      stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    app = { child, ended: new Promise((resolve) => child.once('exit', resolve)), stderr: () => stderr };
    const first = await new Promise((resolve, reject) => {
      readline.createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line)));
      child.once('exit', (code) => reject(new Error(`the application ended with ${code}: ${stderr}`)));
    });
    assert.strictEqual(await get(first.ports[0], '/newcomer'), 'hello world\n');
    const traced = await waitFor(() => arrived.some((line) => /SUB_PATH .*: GET \/newcomer -> 200$/.test(line)));
    assert.ok(traced, arrived.join('\n'));
    // The agent's log went to the storage directory printed.
    assert.ok(logLines(printed.storage).some((line) => line.length > 0), printed.storage);
  } finally {
    if (app) {
      process.kill(-app.child.pid, 'SIGTERM');
      await app.ended;
    }
    standIn.kill('SIGTERM');
    await standInEnded;
    fs.rmSync(elsewhere, { recursive: true, force: true });
    if (printed && printed.storage) fs.rmSync(printed.storage, { recursive: true, force: true });
  }
  assert.strictEqual(app.stderr(), '');
});
