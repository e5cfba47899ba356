'use strict';
// Report beacons end to end: the stand-in browser agent in headless Chromium
// and curl post beacons to a monitored node server; the agent answers them
// with its configuration and forwards each as a UEM signal message, which the
// test monitoring server decodes with the official protobuf library.
const test = require('node:test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture, uemScript, standInAgentArchive, STAND_IN_AGENT_VERSION,
  hasChromium, shopUem } = require('./support');

const UEM = shopUem({ rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ab',
  jsAgentVersion: Number(STAND_IN_AGENT_VERSION) });

// A text field of the decoded message (protocols.dispatching.String, its
// bytes in base64).
const text = (field) => (field ? Buffer.from(field.value || '', 'base64').toString('utf8') : undefined);

test('beacons from Chromium and curl arrive as UEM signal messages', async () => {
  const chromium = hasChromium();
  const server = await startServer(uemScript(UEM, [standInAgentArchive()]));
  try {
    const run = await runFixture('uem-beacon', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url),
      KESTROVA_CHROMIUM: chromium ? '1' : '0' });
    assert.strictEqual(run.code, 0, run.stderr);
    const { curl, dom } = run.result;
    assert.match(curl, /^OK\(nodejs\)\|name=vemoragentjs\|config=reportUrl%3D%2FcorvaLineMonitor[^|]*\|featureHash=ab\|/);
    assert.match(run.result.oversized, /^FL\(nodejs,PostBodyTooBig\)\|name=vemoragentjs\|/);

    const fromCurl = await server.waitFor((record) => record.contentType === 'UEM' &&
      text(record.content.userAgent) === 'beacon-test/1');
    assert.ok(fromCurl, JSON.stringify(server.records.map((record) => record.contentType)));
    assert.strictEqual(fromCurl.messageType, 'protocols.messages.UemSignalMessage');
    const signal = fromCurl.content;
    assert.strictEqual(text(signal.queryString), 'a=1;qvLatC=9');
    assert.strictEqual(text(signal.postBody), '$m=1');
    assert.strictEqual(text(signal.remoteIP), '127.0.0.1');
    assert.strictEqual(text(signal.applicationName), 'shop');
    assert.strictEqual(signal.latency, 9);

    if (!chromium) return;
    const reply = /data-standin-beacon="([^"]*)"/.exec(dom);
    assert.ok(reply, dom.slice(0, 2000));
    assert.match(reply[1].replace(/&amp;/g, '&'), /^200 OK\(nodejs\)\|name=vemoragentjs\|config=/);
    const fromBrowser = await server.waitFor((record) => record.contentType === 'UEM' &&
      /HeadlessChrome/.test(text(record.content.userAgent) || ''));
    assert.ok(fromBrowser, 'no beacon from Chromium');
    const page = fromBrowser.content;
    assert.match(text(page.queryString), /^qvLatC=123p45;referer=http%3A%2F%2F127\.0\.0\.1%3A\d+%2Fshop%2Findex\.html;visitID=V\d+$/);
    assert.match(text(page.postBody), /^\$a=standin\$t=V\d+$/);
    assert.strictEqual(page.latency, 123);
    assert.strictEqual(text(page.applicationName), 'shop');
    assert.strictEqual(text(page.referer), `http://127.0.0.1:${run.result.port}/shop/index.html`);
    assert.ok(text(page.sessionCookie), 'the visit has a session');
  } finally {
    await server.stop();
  }
});
