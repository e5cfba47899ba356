'use strict';
// The UemSensor and NiUemSensorContext classes in node: what they answer,
// how they refuse bad calls without harming the process, and that collected
// contexts give their memory back.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture } = require('./support');

test('the sensor classes answer, refuse bad calls and leave no memory behind', async () => {
  const server = await startServer({});
  try {
    const run = await runFixture('uem-api', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url) },
      ['--expose-gc']);
    assert.strictEqual(run.code, 0, run.stderr);
    const { result } = run;
    assert.strictEqual(result.beforeInitialize, 'undefined');
    const noNew = { error: 'SyntaxError', message: 'use constructor function create object' };
    assert.deepStrictEqual(result.sensorWithoutNew, noNew);
    assert.deepStrictEqual(result.contextWithoutNew, noNew);
    assert.strictEqual(result.configure, 'undefined');
    assert.deepStrictEqual(result.created, { type: 'NiUemSensorContext', isPathBlocked: false, special: false,
      serverId: 0, mobileTag: 'undefined', status: -1 });
    assert.strictEqual(result.serialAsString.error, 'SyntaxError');
    assert.match(result.serialAsString.message, /^parameter 2: expected an object of type number but got type string/);
    // The refused call ran nothing: the headers are the request's own.
    assert.deepStrictEqual(result.headersUnchanged, { host: 'web:80', 'user-agent': 'curl' });
    assert.deepStrictEqual(result.handled, { isSpecialRequest: false, postBodyNeeded: false, maxPostBodySize: 0 });
    assert.strictEqual(result.headersChanged['X-corvaline-Origin-URL'], 'http://web/index.html?a=1');
    assert.strictEqual(result.requestDataWithArray, 'http://web/index.html?a=1');
    assert.strictEqual(result.wrongReceiver.error, 'TypeError');
    assert.ok(['TypeError', 'SyntaxError'].includes(result.wrongTrace.error), JSON.stringify(result.wrongTrace));
    // The getter's exception ends the conversion; node goes on.
    assert.match(JSON.stringify(result.throwingGetter), /parameter 1: expected an object of type StringMapI/);
    // Texts beyond ASCII come back as they went (a lone surrogate as U+FFFD),
    // one key takes both spellings' values, inherited names count and values
    // that are no text do not; an array value and an index name read the same
    // as before.
    const headers = { Accept: ['one', 'two'], 'x-inherited': 'yes', 'x-latin': 'blu\u00e9', 'x-lone': 'a\ufffdb',
      'x-wide': 'snow \u2603 and \u{1F600}' };
    assert.deepStrictEqual(result.headerRoundTrip, headers);
    assert.deepStrictEqual(result.headerRoundTripWithArray, { ...headers, cookie: ['a=1', 'b=2'] });
    const many = {};
    for (let i = 0; i < 70; i++) many[`x-h${String(i).padStart(2, '0')}`] = `v${i}`;
    many['x-h05'] = ['v5', 'again'];
    assert.deepStrictEqual(result.headerRoundTripMany, many);
    assert.deepStrictEqual(result.headersAfterEmptyData, { '3:': ':', host: 'web', 'x-a': '1:2' });
    assert.match(result.headerIndexName.message, /^parameter 2: expected an object of type StringMapI/);
    // Random header objects of every form, up to 2,000 names, read as modelled.
    assert.deepStrictEqual(result.headerObjectsAsModelled, []);
    assert.deepStrictEqual(result.bare, { handle: { isSpecialRequest: false, postBodyNeeded: false, maxPostBodySize: 0 },
      injecting: 'undefined', started: false, tag: 'undefined', status: 0, body: 'undefined', request: {},
      response: {}, updated: false });
    // AddressSanitizer keeps freed memory in quarantine: there only the calls are checked.
    if (!(process.env.LD_PRELOAD || '').includes('asan')) {
      assert.ok(result.growth < 24 * 1024 * 1024, `rss grew by ${result.growth} bytes`);
    }
  } finally {
    await server.stop();
  }
});
