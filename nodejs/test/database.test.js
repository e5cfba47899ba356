'use strict';
// A database call's pool and statement attachments set from JavaScript reach
// the test monitoring server as node fields 18 and 19, the URL's passwords
// masked.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { ADDON, startServer, optionText, runFixture } = require('./support');
const { scratchDirectory } = require('../../testing/node/scratch');

const SCRIPT = { responses: [{
  contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
  content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] },
}] };

// Every file below dir, read whole.
function filesBelow(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return filesBelow(full);
    return entry.isFile() ? [fs.readFileSync(full, 'latin1')] : [];
  });
}

const text = (hashable) => (hashable && hashable.value ? Buffer.from(hashable.value, 'base64').toString() : '');

test('pool and statement attachments reach the server with the URL password masked', async () => {
  const server = await startServer(SCRIPT);
  const storage = scratchDirectory('kestrova-node-database');
  try {
    const run = await runFixture('database', { KESTROVA_NODE_ADDON: ADDON,
      KESTROVA_OPTIONS: optionText(server.url, { storage }) });
    assert.strictEqual(run.code, 0, run.stderr);
    assert.deepStrictEqual(run.result.answers, [true, true, true, true, true, true, true, true, false]);

    const nodes = server.ofType('SUB_PATH').flatMap((record) => record.content.nodes || []);
    const database = nodes.filter((node) => node.connectionPool);
    assert.strictEqual(database.length, 1, JSON.stringify(nodes));
    const { connectionPool, sql } = database[0];
    assert.strictEqual(text(connectionPool.url), 'postgres://app:****@db.local:5432/orders?password=****');
    assert.strictEqual(text(connectionPool.dbName), 'orders');
    assert.strictEqual(text(connectionPool.dbHost), 'db.local');
    assert.strictEqual(connectionPool.hostIpContainer.portNo, 5432);
    assert.ok(sql, JSON.stringify(database[0]));
    // The sender's processing turned the method type (6, a query) into its service type.
    assert.strictEqual(sql.serviceType, 104);
    assert.strictEqual(sql.rowsReturned, 3);
    // The normalised statement travels through the string cache: the node carries its hash only.
    assert.match(String(sql.sql.hash), /^[1-9]\d*$/);
    assert.strictEqual(text(sql.sql), '');
    assert.ok(!JSON.stringify(server.ofType('SUB_PATH')).includes('s3cret'));
    // The agent registered its database rule; no log line carries the password.
    const logs = filesBelow(storage).join('\n');
    assert.match(logs, /Registered AggregationRule ADK-DB/);
    assert.ok(!logs.includes('s3cret'));
  } finally {
    await server.stop();
    fs.rmSync(storage, { recursive: true, force: true });
  }
});
