'use strict';
// Memory dumps asked by the test monitoring server: one at a time, answered,
// announced by events, written as a V8 heap snapshot with its summary, in a
// folder and files that only the agent's user can read.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { ADDON, startServer, optionText, runFixture } = require('./support');
const { scratchDirectory } = require('../../testing/node/scratch');

const memoryDump = (senderId) => ({ contentType: 'MEMORY_DUMP', content: { type: 'FULL', shouldForceGC: false },
  senderId });
const text = (string) => Buffer.from(string.value, 'base64').toString();
const metadata = (map) => Object.fromEntries(map.entry.map((entry) => [entry.key, entry]));

test('memory dumps: one at a time, answered, announced and summarised', async () => {
  const server = await startServer();
  try {
    const environment = { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url),
      KESTROVA_EXPECTED_DUMPS: '2' };
    // Two requests in one answer: the second finds the first still running.
    const run = runFixture('heapdump', environment, [], (line) => {
      if (line.ready) server.send({ serverRequests: [memoryDump(0), memoryDump(-1)] });
    });
    // A request after a finished one starts normally.
    assert.ok(await server.waitFor((record) => record.contentType === 'EVENT_REFRESH_V2', 120000));
    server.send({ serverRequests: [memoryDump(7)] });
    const { code, stderr, result } = await run;
    assert.strictEqual(code, 0, stderr);

    const answers = server.ofType('MEMORY_DUMP').map((record) =>
      [text(record.content.status), text(record.content.result), record.header.target, record.header.targetId]);
    const folders = result.folders.map((name) => path.join(result.dumps, name));
    assert.strictEqual(folders.length, 2, JSON.stringify(result));
    // Each answer goes back to the server that asked (0 any, -1 all, else that
    // one); which of the first two runs is the request handler's choice.
    assert.deepStrictEqual(answers.map(([, , ...target]) => target).sort(),
      [['ALL_SERVERS', -1], ['ANY_SERVER', 0], ['SERVER', 7]], JSON.stringify(answers));
    assert.deepStrictEqual(answers.filter(([status]) => status === 'OK').map(([, folder]) => folder).sort(), folders);
    assert.deepStrictEqual(answers.filter(([status]) => status !== 'OK').map(([status, result]) => [status, result]),
      [['FAILED', 'pending heap dump request']]);
    assert.deepStrictEqual(answers.find(([, , target]) => target === 'SERVER').slice(0, 2), ['OK', folders[1]]);

    const activations = server.ofType('EVENT_ACTIVATION_V2');
    const refreshes = server.ofType('EVENT_REFRESH_V2');
    assert.strictEqual(activations.length, 2);
    assert.strictEqual(refreshes.length, 2);
    for (const folder of folders) {
      const file = path.join(folder, 'nodejs.heapsnapshot');
      assert.strictEqual(fs.statSync(folder).mode & 0o777, 0o700);
      assert.strictEqual(fs.statSync(file).mode & 0o777, 0o600);
      const { size } = fs.statSync(file);
      assert.ok(Array.isArray(JSON.parse(fs.readFileSync(file, 'utf8')).snapshot.meta.node_fields));

      const summaryText = fs.readFileSync(path.join(folder, 'summary.json'), 'utf8');
      const summary = JSON.parse(summaryText);
      assert.deepStrictEqual(Object.keys(summary), ['status', 'agentType', 'agentVersion', 'installerVersion',
        'PG name', 'PG', 'PG Hex', 'PGI', 'PGI Hex', 'PID', 'PID Hex', 'NaturalEventId', 'NaturalEventId Hex',
        'hostName', 'heapDumpFileName', 'heapDumpFileSize', 'commandline', 'created']);
      assert.strictEqual(summary.status, 'OK');
      assert.strictEqual(summary.agentType, 'nodejs');
      assert.strictEqual(summary.heapDumpFileName, 'nodejs.heapsnapshot');
      assert.strictEqual(summary.heapDumpFileSize, size);
      assert.match(summary.created, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$/);
      // 64-bit ids lose digits in JSON.parse: read them from the text.
      const id = (key) => BigInt(new RegExp(`"${key}": (\\d+),`).exec(summaryText)[1]);
      for (const key of ['PG', 'PGI', 'PID', 'NaturalEventId']) {
        assert.strictEqual(summary[`${key} Hex`], `0x${id(key).toString(16)}`, key);
      }
      assert.strictEqual(id('PID'), BigInt(result.pid));

      // The activation named the file before it was written, the refresh its size.
      const eventId = String(id('NaturalEventId'));
      const activation = activations.find((record) => record.content.eventId === eventId);
      const refresh = refreshes.find((record) => record.content.eventId === eventId);
      assert.ok(activation && refresh, eventId);
      assert.strictEqual(activation.content.eventType, 'PGI_MEMDUMP');
      assert.strictEqual(activation.content.entityId, String(id('PGI')));
      const activationData = metadata(activation.content.eventMetadata);
      assert.strictEqual(text(activationData.MEMDUMP_PATH.stringValue), file);
      assert.strictEqual(activationData.MEMDUMP_TRIGGER_MANUAL.boolValue, true);
      assert.strictEqual(metadata(refresh.content.changedEventMetadata).MEMDUMP_SIZE_IN_BYTES.int64Value, String(size));
    }
  } finally {
    await server.stop();
  }
});

test('heap snapshots: the meta of node\'s own, no followed link, a write failing half way', async () => {
  const folder = scratchDirectory('kestrova-snapshot');
  const file = path.join(folder, 'nodejs.heapsnapshot');
  const planted = path.join(folder, 'planted.heapsnapshot');
  const victim = path.join(folder, 'victim');
  fs.writeFileSync(victim, 'untouched');
  fs.symlinkSync(victim, planted);
  const environment = { KESTROVA_NODE_TEST_ADDON: process.env.KESTROVA_NODE_TEST_ADDON,
    SNAPSHOT_FILES: JSON.stringify([file, planted]), REFERENCE_FILE: path.join(folder, 'reference.heapsnapshot') };
  const { code, stderr, result } = await runFixture('snapshot-writer', environment);
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(result.failures, { [file]: '', [planted]: 'could not create heap dump file' });
  assert.deepStrictEqual(JSON.parse(fs.readFileSync(file, 'utf8')).snapshot.meta, result.referenceMeta);
  assert.strictEqual(fs.statSync(file).mode & 0o777, 0o600);
  assert.strictEqual(fs.readFileSync(victim, 'utf8'), 'untouched');

  // 64 KiB at most per file, with SIGXFSZ ignored: the write fails instead of ending node.
  const limited = path.join(folder, 'limited.heapsnapshot');
  const { spawnSync } = require('node:child_process');
  const child = spawnSync('/bin/sh', ['-c', `trap '' XFSZ; ulimit -f 128; exec "${process.execPath}" "$0"`,
    path.join(__dirname, 'fixtures', 'snapshot-writer.js')], {
    env: { ...process.env, ...environment, SNAPSHOT_FILES: JSON.stringify([limited]), REFERENCE_FILE: '' },
    encoding: 'utf8' });
  assert.strictEqual(child.status, 0, child.stderr);
  const failures = JSON.parse(child.stdout.trim().split('\n').pop()).failures;
  assert.deepStrictEqual(failures, { [limited]: 'error writing heap snapshot to file' });
  assert.ok(fs.statSync(limited).size > 0);
  fs.rmSync(folder, { recursive: true, force: true });
});
