'use strict';
// Mobile requests end to end: curl plays the mobile agent against a monitored
// node server; the agent answers beacons with the mobile configuration,
// collectors with their call text and time synchronisation with the cluster
// time, and forwards what they carry as mobile signal messages, which the
// test monitoring server decodes with the official protobuf library.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture, uemScript, shopUem } = require('./support');

// Mobile applications without a configuration of their own take the default
// one, on which user-side capturing is on.
const UEM = { ...shopUem({ rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ab' }),
  defaultRUMConfiguration: { rumEnabled: true } };

const text = (field) => (field ? Buffer.from(field.value || '', 'base64').toString('utf8') : undefined);

test('mobile requests are answered and what they carry forwarded', async () => {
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

    assert.strictEqual(replies.info, 'corvaLine.c4(1,1,120,1,1,1,"0",2)\nimage/gif');
    assert.strictEqual(replies.status, 'corvaLine.c4(1,1,120,1,1,1,"corvaLineMonitor",2)\nimage/gif');
    assert.strictEqual(replies.mobileInfo, 'corvaLine.c4(1,1,120,1,1,1,"0",2)\nimage/gif');
    const [, arrival, departure] = /^type=mts&t1=(\d+)&t2=(\d+)$/.exec(replies.timeSync) || [];
    assert.ok(arrival && Number(departure) >= Number(arrival), replies.timeSync);
    assert.ok(Math.abs(Number(arrival) - Date.now()) < 600000, replies.timeSync);

    // The posted beacon went last: once it is in, everything else that was
    // sent is in too.
    const posted = await server.waitFor((record) => record.contentType === 'QVANG_MOBILE' &&
      record.content.crashReport !== undefined);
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
    // Besides the beacon only the two collector requests that carry data.
    const queries = server.ofType('QVANG_MOBILE').map((record) => text(record.content.query));
    assert.deepStrictEqual(queries, ['info&{o:c|b: My App |v:1}', 'info=', 'type=m&app=My%20App&srvid=-1&ns=true']);
    const [info, mobileInfo] = server.ofType('QVANG_MOBILE');
    assert.strictEqual(text(info.content.applicationName), 'My App');
    assert.strictEqual(text(mobileInfo.content.applicationName), 'My App');
    assert.strictEqual(info.content.crashReportState, undefined);
  } finally {
    await server.stop();
  }
});
