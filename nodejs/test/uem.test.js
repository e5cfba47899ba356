'use strict';
// Real-user monitoring on a real node http server: the request headers the
// application sees, the host of the page URL, the injected page for any
// split of its writes, and a page whose injection gives up.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture, uemScript, shopUem } = require('./support');

// One application "shop" that every URL selects, with a browser agent
// configuration (its feature hash) and automatic injection.
const UEM = shopUem({ rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ICA', jsAgentVersion: 10137,
  etagSuffix: '-k1' },
  { jsAgentUrl: 'vemoragentjs', hostDetectionHeaders: ['X-Front-Host'], injectionPreventingHeaders: ['X-No-Agent'] });

const SCRIPT = uemScript(UEM);

test('requests pass the sensor: headers for the application, injected pages for any split', async () => {
  const server = await startServer(SCRIPT);
  try {
    const run = await runFixture('uem-server', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url) });
    assert.strictEqual(run.code, 0, run.stderr);
    const { result } = run;
    const origins = Object.fromEntries(Object.entries(result.hosts)
      .map(([name, headers]) => [name, headers['x-corvaline-origin-url']]));
    assert.deepStrictEqual(origins, { 'web:80': 'http://web/echo', 'web:443': 'http://web/echo',
      'web:8080': 'http://web:8080/echo', front: 'http://front-a/echo', none: 'http:///echo' });
    for (const headers of Object.values(result.hosts)) {
      assert.strictEqual(headers['x-corvaline-application'], '1%3B1%3Bshop');
    }
    // A prevented page still names its application and origin.
    assert.strictEqual(result.prevented['x-corvaline-application'], '1%3B1%3Bshop');

    assert.deepStrictEqual(result.differing, []);
    const [tag] = result.onePiece.match(new RegExp('<script type="text/javascript" src="/vemoragentjs_ICA_10137\\.js" '
      + 'data-qvconfig="rid=RID_-?\\d+\\|rpid=-?\\d+\\|reportUrl=/corvaLineMonitor\\|'
      + 'agentUri=/vemoragentjs_ICA_10137\\.js"></script>')) || [''];
    assert.ok(tag, result.onePiece.slice(0, 400));
    assert.strictEqual(result.onePiece.split(tag).length, 2, result.onePiece.slice(0, 300));
    assert.strictEqual(result.onePiece.replace(tag, ''), result.page);
    assert.strictEqual(result.giveUp, result.giveUpExpected);
    // The injected page's own entity tag is marked; its revalidation reaches
    // the application with the application's tag and gets its 304.
    assert.deepStrictEqual(result.etag, { status: 200, etag: '"abc-k1"', injection: 'true', agent: 'true',
      revalidated: 304 });
    // The context of a request whose injected response ended answers as a
    // finished request: its decisions and ids as before, nothing left to
    // change, a late piece back as it came, no work done again.
    const { afterEnd } = result;
    assert.strictEqual(afterEnd.injected, true);
    assert.deepStrictEqual(afterEnd.after, { injecting: true, special: afterEnd.during.special,
      serverId: afterEnd.during.serverId, mobileTag: afterEnd.during.mobileTag, status: afterEnd.during.status,
      requestHeaders: {}, responseHeaders: {}, body: '', piece: '<p>late</p>', lastPiece: '', started: true,
      handled: { isSpecialRequest: false, postBodyNeeded: false, maxPostBodySize: 0 }, updated: false });
    assert.strictEqual(afterEnd.nextInjected, true);
    // A response the sensor declined (not a page) got the sensor's headers
    // and then ends for the sensor the same way, answering "not injecting".
    const { afterDeclined } = result;
    assert.strictEqual(afterDeclined.body, '{"a":1}');
    assert.strictEqual(afterDeclined.cookie, true);
    assert.deepStrictEqual(afterDeclined.after, { ...afterEnd.after, injecting: false, started: false,
      serverId: afterDeclined.during.serverId, mobileTag: afterDeclined.during.mobileTag });
  } finally {
    await server.stop();
  }
});
