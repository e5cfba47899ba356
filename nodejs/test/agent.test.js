'use strict';
// NiAgent in the real node against the test monitoring server: identification,
// configuration hand-over during initialize, failure texts, levels, shutdown
// and what keeps (or must not keep) the process alive.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');

const { ADDON, startServer, unreachableServer, optionText, runFixture, decodeSubPath } = require('./support');
const { scratchDirectory } = require('../../testing/node/scratch');

function logsBelow(directory) {
  return fs.readdirSync(directory, { recursive: true }).map((name) => path.join(directory, name))
    .filter((file) => fs.statSync(file).isFile()).map((file) => fs.readFileSync(file, 'utf8')).join('\n');
}

const environment = (url, extra = {}) => ({ KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(url), ...extra });

test('an agent identifies itself with version 48 and hands the server configuration over during initialize',
  async () => {
    const server = await startServer({ responses: [{
      contentType: 'INITIAL_SETUP', messageType: 'protocols.messages.InitialSetupResponse',
      content: { clusterTimeResponse: { clusterTime: String(Date.now()) },
        configurationResponse: { runtimeConfiguration: { revision: '12', json: '{"a":1}' }, enabled: false } },
    }] });
    try {
      const run = await runFixture('lifecycle', environment(server.url));
      assert.strictEqual(run.code, 0, run.stderr);
      const { result } = run;
      assert.deepStrictEqual(result.construct,
        ['appName', 'fileLogLevel', 'consoleLogLevel', 'LogLevel', 'correlation', 'uemSensor']);
      assert.deepStrictEqual(result.second,
        { error: 'Error', message: 'NodeAgent class must not be instantiated twice' });
      // The update posted while the agent started reached JavaScript before initialize returned.
      assert.ok(result.initialize.configurationsSeen >= 1, JSON.stringify(result));
      assert.deepStrictEqual(result.configurations[0], { rtc: { a: 1 }, rtcRevision: '12', agentActive: false });
      assert.deepStrictEqual(result.levelAsString, { error: 'SyntaxError',
        message: 'parameter 2: expected an object of type LogLevel but got type string' });
      assert.deepStrictEqual(result.levels, [8, 42]);
      assert.deepStrictEqual(result.shutdown, [8, 4, null]);
      assert.strictEqual(result.afterShutdown, 'constructed');

      const [setUp] = server.ofType('INITIAL_SETUP');
      const identification = setUp.content.identification;
      assert.strictEqual(Buffer.from(identification.technologyVersion.value, 'base64').toString(), '48');
      assert.strictEqual(identification.agentType, 'AGENT_TYPE_NODEJS');
      // The explicit shutdown told the server once; the exit hook did not again.
      assert.strictEqual(server.ofType('SHUTDOWN').length, 1);
    } finally {
      await server.stop();
    }
  });

test('the exit hook shuts an agent down that JavaScript left running', async () => {
  const server = await startServer();
  try {
    const run = await runFixture('lifecycle', environment(server.url, { KESTROVA_KEEP_RUNNING: '1' }));
    assert.strictEqual(run.code, 0, run.stderr);
    assert.strictEqual(run.result.initialize.error, undefined, JSON.stringify(run.result));
    assert.strictEqual(server.ofType('SHUTDOWN').length, 1);
  } finally {
    await server.stop();
  }
});

test('an unreachable server leaves initialize to succeed with one warning', async () => {
  const server = await unreachableServer();
  const { url } = server;
  const storage = scratchDirectory('kestrova-node-unreachable');
  try {
    const run = await runFixture('lifecycle', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(url, { storage }) });
    assert.strictEqual(run.code, 0, run.stderr);
    assert.deepStrictEqual(run.result.initialize, { configurationsSeen: 0 });
    assert.deepStrictEqual(run.result.shutdown, [8, 4, null]);
    const logs = logsBelow(storage);
    assert.strictEqual(logs.split('Unable to do initial setup because no server is reachable').length - 1, 1, logs);
  } finally {
    await server.stop();
    fs.rmSync(storage, { recursive: true, force: true });
  }
});

test('an initialised agent keeps no libuv handle alive and a stalled server does not hold the exit', async () => {
  // The server answers the cluster time and the initial set-up, then stalls
  // every post; the same run against a server that answers everything is the
  // measure of node's start and the agent's life on this machine.
  const stalling = { actions: [{}, {}, ...Array(30).fill({ stall: true })] };
  for (const extra of [{ KESTROVA_KEEP_RUNNING: '1' }, {}]) {
    const millis = {};
    for (const [name, script] of [['answering', undefined], ['stalled', stalling]]) {
      const server = await startServer(script);
      try {
        const run = await runFixture('lifecycle', environment(server.url, extra));
        assert.strictEqual(run.code, 0, run.stderr);
        assert.strictEqual(run.result.initialize.error, undefined, JSON.stringify(run.result));
        millis[name] = run.millis;
      } finally {
        await server.stop();
      }
    }
    // Without the bounds the exit waited 30 s per stalled request, and an
    // asynchronous transfer in flight held the shutdown for 6 s more. The
    // bounded shutdown costs about 3 s more than an answering server's; the
    // margin leaves room for a loaded machine and still fails at the first
    // 30 s wait.
    assert.ok(millis.stalled < millis.answering + 15000, `${JSON.stringify(extra)} took ${JSON.stringify(millis)} ms`);
  }
});

// Paths start once the server names a server id in its cluster runtime info.
const SERVER_ID_SCRIPT = { responses: [{
  contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
  content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] },
}] };

// The fixture's JSON lines as they come, and a way to wait for one.
function lineReader(child) {
  const seen = [];
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    let value;
    try { value = JSON.parse(line); } catch { return; }
    seen.push(value);
    for (const entry of waiting.splice(0)) {
      if (entry.predicate(value)) entry.resolve(value); else waiting.push(entry);
    }
  });
  return (predicate, millis) => new Promise((resolve, reject) => {
    const found = seen.find(predicate);
    if (found) return resolve(found);
    const timer = setTimeout(() => reject(new Error(`no such line within ${millis} ms: ${JSON.stringify(seen)}`)), millis);
    return waiting.push({ predicate, resolve: (value) => { clearTimeout(timer); resolve(value); } });
  });
}

// Runs the late-server fixture; nextLine waits for one of its JSON lines.
function startLateServer(options) {
  const child = spawn(process.execPath, [path.join(__dirname, 'fixtures', 'late-server.js')], {
    env: { ...process.env, KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: options }, stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  // 'close' comes after the output's last bytes, 'exit' may come before them.
  const exited = new Promise((resolve) => child.once('close', resolve));
  return { child, nextLine: lineReader(child), exited, stdout: () => stdout, stderr: () => stderr };
}

// Started while its server is down, the application listens at once and
// answers, and its requests are traced from the start: those made before the
// server ever answered wait in the agent's backup queue. Once the server is up,
// the agent fetches the cluster time and the server ids by its periodic
// requests, and the requests made before and after arrive.
test('started with its server down, the application listens at once and its requests before and after arrive once it is up',
  async () => {
    const first = await startServer(SERVER_ID_SCRIPT);
    const { port, url } = first;
    await first.stop();
    let server;
    const started = Date.now();
    const app = startLateServer(optionText(url));
    try {
      // Its start did not wait for the server: it listens and answers while
      // no server exists (the server starts only after this line). How long
      // node and the agent take to start is no measure of that (a sanitizer
      // build on a loaded machine takes seconds), so no time is asserted.
      const early = await app.nextLine((line) => line.before, 120000);
      assert.deepStrictEqual(early.before, [200, 200], JSON.stringify(early));
      // The outage under test: the server comes up 5 s after the application
      // started, on its port. Nothing is asserted about this time; every wait
      // below polls for its event with a deadline.
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, started + 5000 - Date.now())));
      server = await startServer(SERVER_ID_SCRIPT, ['--port', String(port)]);
      app.child.stdin.write('after\n');
      assert.deepStrictEqual((await app.nextLine((line) => line.after, 60000)).after, [200, 200]);
      const uris = ['/before-1', '/before-2', '/after-1', '/after-2'];
      const live = server;
      const arrived = () => {
        const texts = live.ofType('SUB_PATH').map(decodeSubPath).join('\n');
        return uris.filter((uri) => texts.includes(`value: "${uri}"`));
      };
      const until = Date.now() + 60000;
      while (arrived().length < uris.length && Date.now() < until) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      assert.deepStrictEqual(arrived(), uris, app.stderr());
      assert.ok(server.ofType('AGENT_CONFIG').length > 0, 'the configuration is asked for later');
      app.child.stdin.write('stop\n');
      assert.strictEqual(await app.exited, 0, app.stderr());
    } finally {
      app.child.kill();
      if (server) await server.stop();
    }
  });

// The finest levels and the communication debug flags on, a working and a
// dead server URL both with a password: the password reaches no log line, no
// standard stream and no file the agent writes.
test('a password in the server URL appears nowhere the agent writes', async () => {
  const dead = await unreachableServer();
  const deadPort = dead.port;
  const server = await startServer(SERVER_ID_SCRIPT);
  const storage = scratchDirectory('kestrova-node-password');
  try {
    const withPassword = (port) => `http://monitor:S3cretPw@127.0.0.1:${port}/communication`;
    const options = optionText(`${withPassword(deadPort)};${withPassword(server.port)}`, { storage,
      loglevel: 'finest', loglevelcon: 'finest', debugCommunicationNative: 'true', debugHttpNative: 'true' });
    // The application runs until the agent has reached the server: it tries
    // the dead URL first, which takes long on a loaded machine.
    const app = startLateServer(options);
    try {
      await app.nextLine((line) => line.before, 120000);
      assert.ok(await server.waitFor(() => true, 120000), 'the agent reached the server');
      app.child.stdin.write('stop\n');
      assert.strictEqual(await app.exited, 0, app.stderr());
    } finally {
      app.child.kill();
    }
    const logs = logsBelow(storage);
    assert.match(logs, /Dispatcher started - using http:\/\/\*\*\*\*@127\.0\.0\.1/);
    for (const [where, text] of [['files', logs], ['stdout', app.stdout()], ['stderr', app.stderr()]]) {
      assert.ok(text.length > 0, where);
      assert.ok(!text.includes('S3cretPw'), `${where}: ${text.split('\n').filter((line) => line.includes('S3cretPw')).join('\n')}`);
    }
  } finally {
    await server.stop();
    await dead.stop();
    fs.rmSync(storage, { recursive: true, force: true });
  }
});
