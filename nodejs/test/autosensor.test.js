'use strict';
// CPU samples handed over from JavaScript reach the test monitoring server as
// the node's autosensor events, with their line numbers.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture } = require('./support');

const SCRIPT = { responses: [{
  contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
  content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] },
}] };

test('setAutoSensorFrames reaches the server as autosensor events with line numbers', async () => {
  const server = await startServer(SCRIPT);
  try {
    const run = await runFixture('autosensor', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url) });
    assert.strictEqual(run.code, 0, run.stderr);
    const type = { name: 'TypeError', message: 'expected an object of type MethodId' };
    const notArray = (passed) => ({ name: 'SyntaxError',
      message: `parameter 1: expected an object of type Array but got type ${passed}` });
    assert.deepStrictEqual(run.result.answers, [true, true, type, type, false, notArray('object'),
      notArray('number'), notArray('empty Local<>'), notArray('null'), false]);
    // The switching calls may deliver traces of their own.
    const traced = run.result.traces.filter((text) => text.includes('"Array"'));
    assert.strictEqual(traced.length, 1, JSON.stringify(run.result.traces));
    const entries = JSON.parse(traced[0]);
    assert.deepStrictEqual(entries.slice(1), [
      { paramIndex: 0, paramTypeName: 'Parameter', valueType: 'Array', value: 'Array[3]' },
      { paramTypeName: 'ReturnValue', valueType: 'boolean', value: '0' },
    ]);
    assert.strictEqual(entries[0].valueType, 'Attachment');

    const nodes = server.ofType('SUB_PATH').flatMap((record) => record.content.nodes || []);
    const sampled = nodes.filter((node) => node.autosensor);
    assert.strictEqual(sampled.length, 1, JSON.stringify(nodes));
    const events = sampled[0].autosensor.events;
    assert.strictEqual(events.length, 2, JSON.stringify(events));
    // The first sample goes out whole; the second shares its outer frame.
    assert.deepStrictEqual(events[0].newFrameLines, [5, 9]);
    assert.strictEqual(events[0].commonFrameCount || 0, 0);
    assert.deepStrictEqual(events[1].newFrameLines, [6]);
    assert.strictEqual(events[1].commonFrameCount, 1);
  } finally {
    await server.stop();
  }
});
