'use strict';
// Mobile beacons end to end: curl plays the mobile agent against a monitored
// node server; the agent answers with the mobile configuration and forwards
// a posted beacon as a mobile signal message, which the test monitoring
// server decodes with the official protobuf library.
const test = require('node:test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture, uemScript, shopUem } = require('./support');

// Mobile applications without a configuration of their own take the default
// one, on which user-side capturing is on.
const UEM = { ...shopUem({ rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ab' }),
  defaultRUMConfiguration: { rumEnabled: true } };

const text = (field) => (field ? Buffer.from(field.value || '', 'base64').toString('utf8') : undefined);

test('mobile beacons are answered with the configuration and posted ones forwarded', async () => {
  const server = await startServer(uemScript(UEM));
  try {
    const run = await runFixture('mobile-beacon', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url) });
    assert.strictEqual(run.code, 0, run.stderr);
    const replies = run.result;
    const configuration = /^type=m&si=120&cl=1&cr=1&er=1&bn=corvaLineMonitor&id=(-?\d+)&tc=100$/;
    assert.match(replies.newSession, /^type=m&si=120&cl=1&cr=1&er=1&bn=corvaLineMonitor&id=-?\d+&tc=100&mp=1$/);
    assert.strictEqual(replies.noApplication, 'type=m&cp=0');
    assert.strictEqual(replies.emptyApplication, 'type=m&cp=0');
    assert.match(replies.getWithBody, configuration);
    assert.match(replies.oversized, configuration);
    assert.match(replies.posted, configuration);

    // The posted beacon went last: once it is in, nothing else was sent.
    const posted = await server.waitFor((record) => record.contentType === 'QVANG_MOBILE');
    assert.ok(posted, JSON.stringify(server.records.map((record) => record.contentType)));
    assert.strictEqual(posted.messageType, 'protocols.messages.QvangMobileSignalMessage');
    const signal = posted.content;
    assert.strictEqual(Buffer.from(signal.crashReport, 'base64').toString(), 'abc');
    assert.strictEqual(signal.crashReportState, 'MOBILE_CRASH_REPORT_ATTACHED');
    assert.match(text(signal.requestUrl), /^http:\/\/127\.0\.0\.1:\d+\/corvaLineMonitor$/);
    assert.strictEqual(text(signal.query), 'type=m&app=My%20App&srvid=-1&ns=true');
    assert.strictEqual(text(signal.applicationName), 'My App');
    assert.strictEqual(text(signal.remoteIp), '127.0.0.1');
    assert.ok(Math.abs(Number(signal.startTimeStamp) - Date.now()) < 600000, signal.startTimeStamp);
    assert.strictEqual(server.ofType('QVANG_MOBILE').length, 1);
  } finally {
    await server.stop();
  }
});
