'use strict';
// NiAgent in the real node against the test monitoring server: identification,
// configuration hand-over during initialize, failure texts, levels, shutdown
// and what keeps (or must not keep) the process alive.
const test = require('node:test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture } = require('./support');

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

test('an unreachable server fails initialize with its Error', async () => {
  const server = await startServer();
  const { url } = server;
  await server.stop();
  const run = await runFixture('lifecycle', environment(url));
  assert.strictEqual(run.code, 0, run.stderr);
  assert.deepStrictEqual(run.result.initialize, { error: 'Error', message: 'failed to initialize agent' });
});

test('an initialised agent keeps no libuv handle alive and a stalled server does not hold the exit', async () => {
  // The server answers the cluster time and the initial set-up, then stalls every post.
  const script = { actions: [{}, {}, ...Array(30).fill({ stall: true })] };
  for (const extra of [{ KESTROVA_KEEP_RUNNING: '1' }, {}]) {
    const server = await startServer(script);
    try {
      const run = await runFixture('lifecycle', environment(server.url, extra));
      assert.strictEqual(run.code, 0, run.stderr);
      assert.strictEqual(run.result.initialize.error, undefined, JSON.stringify(run.result));
      // Without the bounds the exit waited 30 s per stalled request, and an
      // asynchronous transfer in flight held the shutdown for 6 s more. The
      // bounded shutdown takes about 3 s; the bound leaves room for node's
      // start on a loaded machine and still fails at the first 30 s wait.
      assert.ok(run.millis < 20000, `${JSON.stringify(extra)} took ${run.millis} ms`);
    } finally {
      await server.stop();
    }
  }
});
