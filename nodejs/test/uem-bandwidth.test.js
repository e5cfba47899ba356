'use strict';
// The bandwidth test images on a monitored node server, asked with curl and
// read back by `file`: the size and format of each step, the old-browser
// BMP, and 404 for bad steps and for applications without the test.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');

const { ADDON, startServer, optionText, runFixture, uemScript, shopUem } = require('./support');

// "shop" (chosen by URL) has the test; "plain" (named by header) has not.
const SHOP = shopUem({ rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ab' });
const UEM = { ...SHOP, applicationConfigurations: [...SHOP.applicationConfigurations,
  { applicationId: 'plain', uemSettings: { rumEnabled: true, featureHash: 'a' } }] };

const GIF = (width) => `GIF image data, version 89a, ${width} x 1024`;
const BMP = (width) => `PC bitmap, Windows 3.x format, ${width} x 1024 x 1`;

test('bandwidth steps answer images of their size; bad steps and other applications 404', async () => {
  const table = {
    'bwstate=0': [200, 35, 'image/gif', GIF(1)],
    'bwstate=1': [200, 3107, 'image/gif', GIF(3)],
    'bwstate=1&ie=8': [200, 3138, 'image/bmp', BMP(3)],
    'bwstate=1&ie=10': [200, 3107, 'image/gif', GIF(3)],
    'bwstate=2': [200, 10306, 'image/bmp', BMP(10)],
    'bwstate=6': [200, 1024066, 'image/bmp', BMP(1000)],
    'bwstate=7': [404],
    'bwstate=-1': [404],
    'bwstate=x': [404],
    'bwstate=1 for plain': [404],
  };
  const cases = Object.fromEntries(Object.keys(table).map((name) => [name, [
    `/shop/corvaLineMonitor?${name.split(' ')[0]}`,
    name.endsWith('plain') ? ['-H', 'X-corvaLine-Application: plain'] : []]]));
  const server = await startServer(uemScript(UEM));
  try {
    const run = await runFixture('uem-agent', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url),
      KESTROVA_CASES: JSON.stringify(cases) });
    assert.strictEqual(run.code, 0, run.stderr);
    assert.deepStrictEqual(run.result.seen, []);
    for (const [name, [status, size, type, description]] of Object.entries(table)) {
      const answer = run.result.answers[name];
      const body = Buffer.from(answer.body, 'base64');
      assert.strictEqual(answer.status, status, name);
      if (status === 404) {
        assert.strictEqual(body.toString(), 'FL(nodejs)', name);
        continue;
      }
      assert.strictEqual(body.length, size, name);
      assert.strictEqual(answer.headers['content-type'], type, name);
      assert.strictEqual(answer.headers['cache-control'], 'no-cache', name);
      assert.strictEqual(answer.headers['set-cookie'], undefined, name);
      // The header is what `file` reads; more would outlast its reading.
      const read = execFileSync('file', ['-b', '-'], { input: body.subarray(0, 4096) }).toString();
      assert.ok(read.startsWith(description), `${name}: ${read}`);
    }
  } finally {
    await server.stop();
  }
});
