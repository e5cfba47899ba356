'use strict';
// HTTPS to the monitoring server from inside the real node, which bundles its
// own OpenSSL and zlib and exports their symbols: the agent's TLS client
// verifies the server against the configured CA and delivers the traced
// requests, while node's own https client and zlib keep working beside it.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture, makeCertificates } = require('./support');

const SCRIPT = { responses: [{
  contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
  content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] },
}] };

const certificate = makeCertificates();
const startTlsServer = () => startServer(SCRIPT, ['--tls-cert', certificate('server.pem'),
  '--tls-key', certificate('server.key')]);

test('the agent delivers over TLS inside node while node\'s own TLS and zlib work', async () => {
  const server = await startTlsServer();
  try {
    assert.match(server.url, /^https:\/\/127\.0\.0\.1:\d+\/communication$/);
    const run = await runFixture('https', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_TLS_CA: certificate('ca.pem'),
      KESTROVA_MONITORING_PORT: String(server.port),
      KESTROVA_OPTIONS: optionText(server.url, { cainfo: certificate('ca.pem') }) });
    assert.strictEqual(run.code, 0, run.stderr);
    const { result } = run;
    assert.strictEqual(result.error, undefined, result.error);
    assert.strictEqual(result.pathsStarted, true);
    assert.deepStrictEqual(result.statuses, [200, 200, 200]);
    for (const phase of ['before', 'during', 'after']) {
      assert.strictEqual(typeof result[phase].tls, 'number', `${phase}: ${result[phase].tls}`);
      assert.strictEqual(result[phase].zlib, true, phase);
    }
    const requests = server.ofType('SUB_PATH')
      .filter((record) => record.content.nodes.some((node) => node.methodCategory === 10));
    assert.strictEqual(requests.length, 3, JSON.stringify(server.records.map((record) => record.contentType)));
  } finally {
    await server.stop();
  }
});

test('a server certificate that the configured CA does not vouch for lets nothing through', async () => {
  const server = await startTlsServer();
  try {
    const run = await runFixture('https', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_TLS_CA: certificate('ca.pem'),
      KESTROVA_MONITORING_PORT: String(server.port),
      KESTROVA_OPTIONS: optionText(server.url, { cainfo: certificate('other.pem') }) });
    assert.strictEqual(run.code, 0, run.stderr);
    const { result } = run;
    assert.strictEqual(result.error, undefined, result.error);
    // The application starts, answers and is traced (no server answered the
    // agent's set-up, so its paths wait in the backup queue); nothing goes
    // over the refused connection.
    assert.strictEqual(result.agentError, undefined);
    assert.strictEqual(result.pathsStarted, true);
    assert.deepStrictEqual(result.statuses, [200, 200, 200]);
    for (const phase of ['before', 'during', 'after']) {
      assert.strictEqual(typeof result[phase].tls, 'number', `${phase}: ${result[phase].tls}`);
      assert.strictEqual(result[phase].zlib, true, phase);
    }
    assert.deepStrictEqual(server.records, []);
  } finally {
    await server.stop();
  }
});
