'use strict';
// The main road in the real node: an HTTP server traced through the harness
// sends its requests to the test monitoring server as sub-paths carrying the
// web-request fields (request headers only as the web-request sensor's
// configuration asks); a linked request names its parent; a dropped running
// trace object ends its path when collected.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture, decodeSubPath } = require('./support');

// Paths start once the server names a server id in its cluster runtime info.
const SCRIPT = { responses: [{
  contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
  content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] },
}] };

test('traced requests reach the server as sub-paths with their web-request fields', async () => {
  const server = await startServer(SCRIPT);
  try {
    const run = await runFixture('traced-server', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url),
      KESTROVA_COLLECT: '1' }, ['--expose-gc']);
    assert.strictEqual(run.code, 0, run.stderr);
    assert.deepStrictEqual(run.result.statuses, [200, 404, 200]);
    assert.match(run.result.link, /^FW\d;/);

    const subPaths = server.ofType('SUB_PATH');
    const requests = subPaths.filter((record) => record.content.nodes.some((node) => node.methodCategory === 10));
    assert.strictEqual(requests.length, 3, JSON.stringify(subPaths));
    const decoded = requests.map(decodeSubPath);
    const expectations = [
      ['/hello', 'GET', 200, 'name=x'],
      ['/missing', 'GET', 404, undefined],
      ['/linked', 'GET', 200, undefined],
    ];
    for (const [uri, method, status, query] of expectations) {
      const text = decoded.find((candidate) => candidate.includes(`value: "${uri}"`));
      assert.ok(text, `no sub-path for ${uri}: ${decoded.join('\n----\n')}`);
      assert.match(text, /webRequest \{/);
      assert.match(text, new RegExp(`requestMethod \\{\\s+ccsid: 1209\\s+value: "${method}"`));
      assert.match(text, new RegExp(`responseStatus: ${status}\\b`));
      assert.match(text, /clientIp \{\s+ccsid: 1209\s+value: "127\.0\.0\.1"/);
      if (query) assert.match(text, new RegExp(`queryString \\{\\s+ccsid: 1209\\s+value: "${query}"`));
    }
    // The request that carried the caller's link names its parent.
    const linked = requests[decoded.findIndex((text) => text.includes('value: "/linked"'))];
    assert.strictEqual(linked.content.metaData.parentAgentId, linked.content.agentId);
    assert.ok(requests.filter((record) => record.content.metaData.parentAgentId !== undefined).length === 1);

    // The trace whose object was dropped ended when it was collected.
    const dropped = subPaths.filter((record) => record.content.nodes.some((node) => node.methodCategory === 3));
    assert.strictEqual(dropped.length, 1);
    assert.strictEqual(dropped[0].content.lastMessage, true);
  } finally {
    await server.stop();
  }
});

test('request headers reach the server as the web-request sensor configuration asks, whatever their case', async () => {
  const sensors = { knowledgeSensorConfigurations: { entries: [{ sensorKey: 'com.halvestro.apm.knowledgesensor.webrequest',
    enabled: true, capture: true, sensorProperties: [{ requestHeadersToCapture: ['x-SHOP', '*'] }] }] } };
  const server = await startServer({ responses: [{
    contentType: 'INITIAL_SETUP', messageType: 'protocols.messages.InitialSetupResponse',
    content: { configurationResponse: { runtimeConfiguration: { revision: '2', json: JSON.stringify(sensors) } } },
  }, ...SCRIPT.responses] });
  try {
    const run = await runFixture('traced-server', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url),
      KESTROVA_AWAIT_RUNTIME_CONFIGURATION: '1' });
    assert.strictEqual(run.code, 0, run.stderr);
    const decoded = server.ofType('SUB_PATH').map(decodeSubPath);
    const hello = decoded.find((text) => text.includes('value: "/hello"'));
    assert.ok(hello, decoded.join('\n----\n'));
    // The configured name only ("*" is no capture-all switch), with the value
    // node gives it: a Latin-1 text, sent as UTF-8.
    assert.match(hello, /requestHeaders \{[^]*value: "x-shop"[^]*value: "blu\\303\\251"/);
    assert.doesNotMatch(hello, /x-other|user-agent|"red"/);
    const missing = decoded.find((text) => text.includes('value: "/missing"'));
    assert.doesNotMatch(missing, /requestHeaders/);
  } finally {
    await server.stop();
  }
});

test('without a configuration asking for them no request header reaches the server', async () => {
  const server = await startServer(SCRIPT);
  try {
    const run = await runFixture('traced-server', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url) });
    assert.strictEqual(run.code, 0, run.stderr);
    const decoded = server.ofType('SUB_PATH').map(decodeSubPath);
    assert.ok(decoded.some((text) => text.includes('value: "/hello"')), decoded.join('\n----\n'));
    for (const text of decoded) assert.doesNotMatch(text, /requestHeaders/);
  } finally {
    await server.stop();
  }
});
