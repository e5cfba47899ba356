'use strict';
// Ambient CPU sampling in real node: a CPU-bound run reaches the test server as
// a stack-sampling packet whose functions a node:inspector profile of the same
// run also shows; a first run with interval 0 sends nothing.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const { fileURLToPath } = require('node:url');

const { ADDON, startServer, optionText, runFixture, methodKey } = require('./support');

const packets = (server) => server.records.filter((record) => record.contentType === 'STACK_SAMPLING_THREAD_STACKS');

test('a CPU-bound run is sent with the functions the inspector saw', async () => {
  const server = await startServer();
  try {
    const { code, stderr, result } = await runFixture('ambient',
      { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url) });
    assert.strictEqual(code, 0, stderr);
    assert.ok(result && result.inspectorNodes, JSON.stringify(result));
    assert.ok(await server.waitFor((record) => packets(server).length >= 2), 'two packets');
    // The inspector names a CommonJS script by its URL; V8 by its path.
    const names = new Map();
    for (const [name, url] of result.inspectorNodes) {
      const path = url.startsWith('file:') ? fileURLToPath(url) : url;
      names.set(methodKey('', name || '<anonymous>', path), name);
    }
    const [first] = packets(server);
    const { content } = first;
    assert.strictEqual(content.stackType, 3);
    assert.ok(content.runCount >= 500 && content.runCount <= 2000, JSON.stringify(content.runCount));
    // Method ids travel as signed 64-bit numbers.
    const reported = content.sampleNodes.map((node) => names.get(BigInt.asUintN(64, BigInt(node.methodId))));
    assert.ok(reported.includes('burnCpu'), JSON.stringify(reported));
    const known = reported.filter((name) => name !== undefined).length;
    assert.ok(known >= 0.8 * reported.length, JSON.stringify(reported));
    // Parents come after their children, ids run from 1.
    const position = new Map(content.sampleNodes.map((node, index) => [node.nodeId, index]));
    for (const node of content.sampleNodes) {
      if (node.parentId !== 0) assert.ok(position.get(node.parentId) > position.get(node.nodeId));
    }
    assert.deepStrictEqual([...position.keys()].sort((a, b) => a - b), content.sampleNodes.map((_, index) => index + 1));
  } finally {
    await server.stop();
  }
});

test('a first run with interval 0 sends nothing and says why', async () => {
  const server = await startServer();
  try {
    const { code, stderr } = await runFixture('ambient', { KESTROVA_NODE_ADDON: ADDON, AMBIENT_MODE: 'zero',
      KESTROVA_OPTIONS: optionText(server.url, { loglevelcon: 'info' }) });
    assert.strictEqual(code, 0, stderr);
    assert.match(stderr, /AmbientSampling: not creating sampling message \(dispatcher=0x[0-9a-f]+, currentSamplingInterval=0, treeCount=\d+/);
    assert.strictEqual(packets(server).length, 0);
  } finally {
    await server.stop();
  }
});
