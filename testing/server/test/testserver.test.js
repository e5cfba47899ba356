'use strict';
// Starts kestrova-test-server as node tests and the demo do, posts one
// envelope and reads the recorded JSON line from the program's output.
const test = require('../../node/test');
const assert = require('node:assert');
const http = require('node:http');
const readline = require('node:readline');
const { spawn } = require('node:child_process');

const program = process.env.KESTROVA_TEST_SERVER;

// EnvelopeContainer { envelope { tenantUUID: "t" message { contentType: PING mepType: REQUEST messageContent: "" } } }
const body = Buffer.from([0x0a, 0x0b, 0x0a, 0x01, 0x74, 0x12, 0x06, 0x28, 0x02, 0x48, 0x09, 0x52, 0x00]);

function post(port, path, payload) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, path, method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream', 'Content-Length': payload.length } }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    request.end(payload);
  });
}

test('the program records posted messages as JSON lines and answers requests', async () => {
  assert.ok(program, 'KESTROVA_TEST_SERVER must name the built program');
  const child = spawn(program, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
    const listening = JSON.parse((await lines.next()).value);
    assert.ok(listening.port > 0);

    const answer = await post(listening.port, '/communication', body);
    assert.strictEqual(answer.status, 200);
    // One envelope with the PING response paired to the request.
    assert.ok(answer.body.length > 0);
    const record = JSON.parse((await lines.next()).value);
    assert.strictEqual(record.contentType, 'PING');
    assert.strictEqual(record.tenantUUID, 't');
    assert.strictEqual(record.header.mepType, 'REQUEST');

    const garbage = await post(listening.port, '/communication', Buffer.from('not an envelope'));
    assert.strictEqual(garbage.status, 400);
  } finally {
    child.kill('SIGTERM');
  }
});
