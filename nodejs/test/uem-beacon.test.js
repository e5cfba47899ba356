'use strict';
// Report beacons and newer (type js, js3) beacons end to end: the stand-in
// browser agent in headless Chromium and curl post beacons to a monitored
// node server; the agent answers them with its configuration and forwards
// each as a UEM signal message, which the test monitoring server decodes with
// the official protobuf library.
const { test, before, after } = require('../../testing/node/test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture, uemScript, standInAgentArchive, STAND_IN_AGENT_VERSION,
  hasChromium, shopUem } = require('./support');

// The newer beacons capture two request headers and two cookies; the names
// the requests lack are skipped.
const UEM = shopUem({ rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ab', cookieAppId: 'shop',
  jsAgentVersion: Number(STAND_IN_AGENT_VERSION) }, { jsAgentUrl: 'vemoragentjs',
  captureBeaconRequestHeaders: ['User-Agent', 'X-Absent', 'Content-Type'],
  captureBeaconCookies: ['qvPC', 'absent', 'qvCookie'] });

// A text field of the decoded message (protocols.dispatching.String, its
// bytes in base64).
const text = (field) => (field ? Buffer.from(field.value || '', 'base64').toString('utf8') : undefined);

// One monitored server for both tests: Chromium and curl post everything,
// then the tests read the replies and what reached the monitoring server.
const chromium = hasChromium();
let server;
let run;
before(async () => {
  server = await startServer(uemScript(UEM, [standInAgentArchive()]));
  run = await runFixture('uem-beacon', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url),
    KESTROVA_CHROMIUM: chromium ? '1' : '0' });
});
after(async () => {
  if (server) await server.stop();
});

// The newer beacons' query starts with their type; the report beacon's never does.
const isSignal = (record) => /^type=js/.test(text(record.content.queryString) || '');
// A captured header or cookie as [name, value].
const entry = (attribute) => [text(attribute.key), text(attribute.value)];

test('beacons from Chromium and curl arrive as UEM signal messages', async () => {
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
  const fromBrowser = await server.waitFor((record) => record.contentType === 'UEM' && !isSignal(record) &&
    /HeadlessChrome/.test(text(record.content.userAgent) || ''));
  assert.ok(fromBrowser, 'no beacon from Chromium');
  const page = fromBrowser.content;
  assert.match(text(page.queryString), /^qvLatC=123p45;referer=http%3A%2F%2F127\.0\.0\.1%3A\d+%2Fshop%2Findex\.html;visitID=V\d+$/);
  assert.match(text(page.postBody), /^\$a=standin\$t=V\d+$/);
  assert.strictEqual(page.latency, 123);
  assert.strictEqual(text(page.applicationName), 'shop');
  assert.strictEqual(text(page.referer), `http://127.0.0.1:${run.result.port}/shop/index.html`);
  assert.ok(text(page.sessionCookie), 'the visit has a session');
});

test('newer beacons from Chromium and curl arrive as UEM signal messages', async () => {
  assert.strictEqual(run.code, 0, run.stderr);
  const { signals } = run.result;
  const reply = new RegExp('^OK\\(nodejs\\)\\|name=vemoragentjs\\|config=reportUrl%3D%2FcorvaLineMonitor[^|]*' +
    `\\|featureHash=ab\\|version=\\|buildNumber=${STAND_IN_AGENT_VERSION}\\|lastModification=\\d+$`);
  assert.match(signals.js, reply);
  assert.match(signals.js7, reply);
  assert.match(signals.blocked, /^FL\(nodejs\)\|name=vemoragentjs\|config=[^|]*\|featureHash=ab\|/);
  assert.match(signals.oversized, /^FL\(nodejs,PostBodyTooBig\)\|name=vemoragentjs\|/);

  const fromCurl = async (name) => {
    const record = await server.waitFor((candidate) => candidate.contentType === 'UEM' &&
      text(candidate.content.userAgent) === `ng-test/${name}`);
    assert.ok(record, `no message for ${name}`);
    return record.content;
  };
  const js = await fromCurl('js');
  assert.strictEqual(text(js.referer), 'http://127.0.0.1/shop/ng');
  assert.strictEqual(text(js.visitId), 'VC2');
  assert.strictEqual(js.applicationDetectionReason, 'APPLICATION_DETECTION_BEACON');
  assert.strictEqual(text(js.detectionReasonHeader), '');
  assert.strictEqual(text(js.postBody), '$ng=js');
  assert.strictEqual(text(js.applicationName), 'shop');
  assert.strictEqual(js.latency, undefined);
  assert.deepStrictEqual(js.beaconRequestHeaders.map(entry),
    [['User-Agent', 'ng-test/js'], ['Content-Type', 'text/plain']]);
  assert.strictEqual(js.beaconCookies, undefined);
  const js7 = await fromCurl('js7');
  assert.strictEqual(text(js7.referer), 'http://127.0.0.1/shop/js7');
  assert.strictEqual(text(js7.visitId), 'VC7');
  assert.strictEqual(js7.applicationDetectionReason, 'APPLICATION_DETECTION_REQUEST_HEADER');
  assert.strictEqual(text(js7.detectionReasonHeader), 'Referer');
  // Neither the blocked visit nor the oversized body is forwarded.
  const agents = server.records.filter((record) => record.contentType === 'UEM')
    .map((record) => text(record.content.userAgent));
  assert.ok(!agents.includes('ng-test/blocked') && !agents.includes('ng-test/oversized'), agents.join());

  if (!chromium) return;
  const answered = /data-standin-signal="([^"]*)"/.exec(run.result.dom);
  assert.ok(answered, run.result.dom.slice(0, 2000));
  assert.match(answered[1].replace(/&amp;/g, '&').replace(/^200 /, ''), reply);
  const fromBrowser = await server.waitFor((record) => record.contentType === 'UEM' && isSignal(record) &&
    /HeadlessChrome/.test(text(record.content.userAgent) || ''));
  assert.ok(fromBrowser, 'no newer beacon from Chromium');
  assert.strictEqual(fromBrowser.messageType, 'protocols.messages.UemSignalMessage');
  const page = fromBrowser.content;
  assert.match(text(page.queryString), /^type=js3&rf=http%3A%2F%2F127\.0\.0\.1%3A\d+%2Fshop%2Findex\.html&vi=V\d+$/);
  assert.match(text(page.postBody), /^\$a=standin-ng\$t=V\d+$/);
  assert.strictEqual(text(page.referer), `http://127.0.0.1:${run.result.port}/shop/index.html`);
  assert.strictEqual(page.applicationDetectionReason, 'APPLICATION_DETECTION_BEACON');
  assert.strictEqual(page.signalMessageType, 'UEM_SIGNAL_BROWSER_VISIT');
  assert.strictEqual(text(page.applicationName), 'shop');
  assert.match(text(page.visitId), /^V\d+$/);
  // Headers and cookies in the configured order, the absent names skipped.
  assert.deepStrictEqual(page.beaconRequestHeaders.map(entry).map(([name]) => name), ['User-Agent', 'Content-Type']);
  assert.match(entry(page.beaconRequestHeaders[0])[1], /HeadlessChrome/);
  assert.deepStrictEqual(page.beaconCookies.map(entry).map(([name]) => name), ['qvPC', 'qvCookie']);
  assert.strictEqual(entry(page.beaconCookies[0])[1], `1v${text(page.visitId)}`);
});
