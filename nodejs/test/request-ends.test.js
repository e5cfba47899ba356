'use strict';
// The agent preloaded with page injection into an application on a server
// subclass, against the same application without the agent: three pipelined
// requests whose client leaves during the first each give one sub-path, with
// no missing method exit when the collector runs; the socket gives the
// client's address after the client has gone as it does without the agent;
// and the header object the subclass's emit kept stays as it was, while the
// request's headers carry what the sensor added.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const { ADDON, startServer, optionText, decodeSubPath, startApplication, get, waitFor } = require('./support');
const { agentLogLines } = require('../harness/agentLog');
const { setUpScript, webRequestSummary } = require('../demo/standIn');
const { scratchDirectory } = require('../../testing/node/scratch');

// The application's JSON answer, each on a connection of its own.
const answer = async (port, requestPath) => JSON.parse(await get(port, requestPath, { agent: false }));

const PIPELINED = ['/slow', '/queued?1', '/queued?2'];

// The application with or without the agent: the header object its emit
// kept, the three pipelined requests with the client gone after they
// arrived, and the addresses its socket gave after the client left.
async function drive(env, preload) {
  const arrived = new Set();
  const app = await startApplication('request-ends', env,
    { preload, nodeArgs: ['--expose-gc'], onLine: (line) => arrived.add(line.arrived) });
  try {
    const { port } = app.first;
    // With the agent, once its configuration is there the sensor adds its header.
    const kept = await waitFor(async () => {
      const reply = await answer(port, '/kept');
      return (!preload || reply.application) && reply;
    });
    const client = net.connect(port, '127.0.0.1');
    client.on('error', () => {});
    client.write(PIPELINED.map((url) => `GET ${url} HTTP/1.1\r\nHost: shop\r\n\r\n`).join(''));
    assert.ok(await waitFor(() => PIPELINED.every((url) => arrived.has(url))), [...arrived].join());
    client.destroy();
    const { addresses } = await waitFor(async () => {
      const report = await answer(port, '/report');
      return report.addresses.length > 0 && report;
    });
    return { kept, addresses, stderr: app.stderr() };
  } finally {
    await app.stop();
  }
}

test('pipelined requests whose client left, the client address after it left, headers kept by a subclass',
  async () => {
    const server = await startServer(setUpScript());
    const storage = scratchDirectory('kestrova-ends');
    try {
      const plain = await drive({}, false);
      const traced = await drive({ KESTROVA_NODE_ADDON: ADDON, KESTROVA_UEM: '1',
        KESTROVA_OPTIONS: optionText(server.url, { storage }) }, true);
      assert.strictEqual(traced.stderr, '');
      assert.deepStrictEqual(traced.addresses, plain.addresses);
      assert.deepStrictEqual(plain.kept, { unchanged: true, application: false });
      assert.deepStrictEqual(traced.kept, { unchanged: true, application: true });
      // One sub-path a request, each ended once (the report's comes last).
      const summaries = () => server.ofType('SUB_PATH').map((record) => webRequestSummary(decodeSubPath(record)));
      assert.ok(await waitFor(() => summaries().some((line) => line.startsWith('GET /report '))), summaries().join('\n'));
      const requests = summaries().filter((line) => !/ \/(kept|report) /.test(line)).sort();
      assert.deepStrictEqual(requests, ['GET /queued?1 -> ?', 'GET /queued?2 -> ?', 'GET /slow -> ?']);
      assert.deepStrictEqual(agentLogLines(storage).filter((line) => /MethodExitMissing|\] severe\b/.test(line)), []);
    } finally {
      await server.stop();
      fs.rmSync(storage, { recursive: true, force: true });
    }
  });
