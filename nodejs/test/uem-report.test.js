'use strict';
// Traced requests of a real node server carry the application report and the
// visit state of real-user monitoring (the application and UEM web-request
// attachments), decoded by protoc from the sub-paths that the test monitoring
// server received.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture, uemScript, decodeSubPath, shopUem } = require('./support');

const UEM = shopUem({ rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ICA', jsAgentVersion: 10137 });

// The UEM configuration, then a server id so that paths start.
const SCRIPT = { responses: [...uemScript(UEM).responses, {
  contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
  content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] },
}] };

test('traced requests carry the application their URL rule chose and their visit', async () => {
  const server = await startServer(SCRIPT);
  try {
    const run = await runFixture('traced-server', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url),
      KESTROVA_UEM: '1' });
    assert.strictEqual(run.code, 0, run.stderr);
    assert.deepStrictEqual(run.result.statuses, [200, 404, 200]);

    // A path still open when the sender runs goes out in parts: a later part may carry only the status.
    const requests = server.ofType('SUB_PATH').map(decodeSubPath)
      .filter((text) => text.includes('webRequest {') && text.includes('application {'));
    assert.strictEqual(requests.length, 3, requests.join('\n----\n'));
    for (const text of requests) {
      const [application] = text.match(/application \{[^]*?\n  \}/) || [''];
      assert.ok(application, text);
      for (const expected of [/applicationName \{\s+ccsid: 1209\s+value: "shop"/, /choiceReason: 2\b/,
        /ruleAppliedMatchType: 2\b/, /ruleAppliedPattern \{\s+ccsid: 1209\s+value: "\/"/,
        /ruleAppliedIgnoreCase: true/, /detectionReasonHeader \{\s+ccsid: 1209\s+value: "Host"/,
        /detectionReasonHost \{/, /detectionReasonPort: [1-9]\d*\b/, /ruleAppliedMatchTypeEx: 1\b/,
        /applicationMatchTarget: 1\b/]) {
        assert.match(application, expected);
      }
      // The visit's state: a new session's id, and the page view's ids.
      const [uem] = text.match(/uemWebRequest \{[^]*?\n  \}/) || [''];
      assert.match(uem, /sessionCookie \{\s+ccsid: 1209\s+value: "[0-9A-F]{32}/, text);
      assert.match(uem, /requestId: -?\d+\s+responseId: -?\d+/);
    }
  } finally {
    await server.stop();
  }
});
