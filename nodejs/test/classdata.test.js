'use strict';
// The server's requests for file contents: accepted files arrive as a ZIP
// archive in chunks, refused ones and names outside the application's or the
// agent's tree get FILE_NOT_FOUND, a full queue INTERNAL_ERROR and the switch
// FILE_ACCESS_DISABLED.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { ADDON, startServer, optionText, runFixture } = require('./support');
const { scratchDirectory } = require('../../testing/node/scratch');

function varint(value) {
  const bytes = [];
  for (; value > 0x7f; value >>>= 7) bytes.push((value & 0x7f) | 0x80);
  bytes.push(value);
  return Buffer.from(bytes);
}
const lengthDelimited = (field, bytes) => Buffer.concat([varint((field << 3) | 2), varint(bytes.length), bytes]);
// A ClassDataDescriptor naming the file: typeOrFileName (2) = String { value (2) }.
const descriptor = (name) => lengthDelimited(2, lengthDelimited(2, Buffer.from(name))).toString('base64');
const fileRequest = (handleid, name, extra = {}) => ({ contentType: 'FILE_UPLOAD', content: { filetypeId: 'CLASS_DATA',
  filedescriptor: descriptor(name), chunksize: 4096, handleid: String(handleid), ...extra } });
const answers = (server) => new Map(server.records.filter((record) => record.contentType === 'FILE_UPLOAD'
  && record.content.handleid !== undefined).map((record) => [Number(record.content.handleid), record]));

test('file contents: uploaded when accepted, refused otherwise, bounded queue', async () => {
  const root = fs.realpathSync(scratchDirectory('kestrova-classdata'));
  const uploads = scratchDirectory('kestrova-uploads');
  const served = path.join(root, 'lib', 'served.js');
  fs.mkdirSync(path.dirname(served));
  const content = Buffer.from(Array.from({ length: 20000 }, (_, index) => `line ${index}\n`).join(''));
  fs.writeFileSync(served, content);
  fs.writeFileSync(path.join(root, 'refused.js'), 'no\n');
  fs.symlinkSync('/etc/hostname', path.join(root, 'link.js'));
  const server = await startServer(undefined, ['--uploads', uploads]);
  try {
    const run = runFixture('classdata', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url),
      CLASSDATA_ROOT: `${root}/`, CLASSDATA_MILLIS: '9000' }, [], (line) => {
      if (!line.ready) return;
      server.send({ serverRequests: [fileRequest(1, served), fileRequest(2, path.join(root, 'refused.js')),
        fileRequest(3, '/etc/hostname'), fileRequest(4, path.join(root, 'link.js')),
        fileRequest(5, `${root}/lib/../lib/served.js`), fileRequest(6, '', { requestingServer: -1 })] });
      // While the JavaScript thread is held, at most 10 requests wait.
      setTimeout(() => server.send({ serverRequests: [fileRequest(7, 'block')] }), 1500);
      setTimeout(() => server.send({ serverRequests: Array.from({ length: 12 },
        (_, index) => fileRequest(100 + index, served)) }), 2500);
    });
    const { code, stderr, result } = await run;
    assert.strictEqual(code, 0, stderr);
    assert.ok(result.asked.includes(served), JSON.stringify(result));

    const byHandle = answers(server);
    const errorOf = (handle) => byHandle.has(handle) && byHandle.get(handle).content.errorCode;
    assert.deepStrictEqual([2, 3, 4, 5, 6, 7].map(errorOf), Array(6).fill('FILE_NOT_FOUND'));
    assert.strictEqual(byHandle.get(6).header.target, 'ALL_SERVERS');
    const busy = Array.from({ length: 12 }, (_, index) => errorOf(100 + index));
    assert.ok(busy.filter((error) => error === 'INTERNAL_ERROR').length >= 1, JSON.stringify(busy));

    const archive = path.join(uploads, 'upload-1');
    execFileSync('unzip', ['-tq', archive]);
    const [entry] = execFileSync('zipinfo', ['-1', archive], { encoding: 'utf8' }).split('\n');
    assert.ok(execFileSync('unzip', ['-p', archive, entry]).equals(content));
    assert.ok(server.records.filter((record) => record.contentType === 'FILE_UPLOAD_CHUNK'
      || /CHUNK/.test(record.contentType)).length > 1, 'in chunks');
  } finally {
    await server.stop();
    fs.rmSync(root, { recursive: true, force: true });
    fs.rmSync(uploads, { recursive: true, force: true });
  }
});

test('the switch refuses every request with FILE_ACCESS_DISABLED', async () => {
  const root = fs.realpathSync(scratchDirectory('kestrova-classdata'));
  const file = path.join(root, 'a.js');
  fs.writeFileSync(file, '1;\n');
  const server = await startServer();
  try {
    const run = runFixture('classdata', { KESTROVA_NODE_ADDON: ADDON, CLASSDATA_ROOT: `${root}/`, CLASSDATA_MILLIS: '3000',
      KESTROVA_OPTIONS: optionText(server.url, { debugNodeJsClassDataRequestFeatureDisabled: 'true' }) }, [],
    (line) => { if (line.ready) server.send({ serverRequests: [fileRequest(1, file)] }); });
    const { code, stderr, result } = await run;
    assert.strictEqual(code, 0, stderr);
    assert.deepStrictEqual(result.asked, []);
    assert.strictEqual(answers(server).get(1).content.errorCode, 'FILE_ACCESS_DISABLED');
  } finally {
    await server.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
