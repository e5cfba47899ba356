'use strict';
// The pages for people who set up or troubleshoot real-user monitoring, asked
// with curl on a monitored node server: the debug information page (read by
// jq), the browser agent's log postback and the liveness check.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { ADDON, startServer, optionText, runFixture, uemScript, shopUem } = require('./support');
const { scratchDirectory } = require('../../testing/node/scratch');

// Debugging applies to the session "DBG1" only; the page and the postback are on.
const UEM = {
  ...shopUem({ rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ab', agentOptions: 'x=1' }),
  uemDebuggingState: { sessionIdFilter: ['DBG1'], debugPageEnabledOnBeaconURI: true,
    debugJavaScriptAgentPostback: true },
};
const DEBUG_SESSION = 'qvCookie==3=sn=DBG1';

const text = (answer) => Buffer.from(answer.body, 'base64').toString();
const jq = (input, filter = '.') => JSON.parse(execFileSync('jq', ['-c', filter], { input }).toString());

function logsBelow(directory) {
  return fs.readdirSync(directory, { recursive: true }).map((name) => path.join(directory, name))
    .filter((file) => fs.statSync(file).isFile()).map((file) => fs.readFileSync(file, 'utf8')).join('\n');
}

test('debug, log postback and troubleshooting pages answer in place of the application', async () => {
  const server = await startServer(uemScript(UEM));
  const storage = scratchDirectory('kestrova-node-uem-debug');
  try {
    const cases = {
      page: ['/corvaLineMonitor?debuginfo', ['-H', 'B: "2\\', '-H', 'A: 1', '-H', 'Authorization: Basic c2VjcmV0',
        '-b', `b=2; ${DEBUG_SESSION}; a=secret`]],
      otherSession: ['/corvaLineMonitor?debuginfo', ['-b', 'qvCookie==3=sn=ELSE']],
      postback: ['/corvaLineMonitor?debuglog', ['--data-binary', 'first line\nINFO forged line']],
      oversized: ['/corvaLineMonitor?debuglog', ['--data-binary', 'x'.repeat(61441)]],
      check: ['/corvaLineMonitor?type=check', []],
    };
    const run = await runFixture('uem-agent', { KESTROVA_NODE_ADDON: ADDON,
      KESTROVA_OPTIONS: optionText(server.url, { storage }), KESTROVA_CASES: JSON.stringify(cases) });
    assert.strictEqual(run.code, 0, run.stderr);
    const { answers, seen } = run.result;
    assert.deepStrictEqual(seen, []);

    const { page } = answers;
    assert.strictEqual(page.status, 200);
    assert.strictEqual(page.headers['content-type'], 'application/json');
    assert.strictEqual(page.headers['x-content-type-options'], 'nosniff');
    assert.strictEqual(page.headers['cache-control'], 'no-cache');
    const info = jq(text(page));
    assert.match(info.agentID, /^[0-9a-f]{8}$/);
    assert.strictEqual(info.agentType, 'nodejs');
    assert.strictEqual(info.clientIP, '127.0.0.1');
    assert.strictEqual(info.uemMode, 'server+enduser');
    assert.strictEqual(info.uemSensor, 'active');
    assert.strictEqual(info.applicationId, 'shop');
    assert.strictEqual(info.featureHash, 'ab');
    assert.strictEqual(info.agentOptions, 'x=1');
    assert.strictEqual(typeof info.uemConfigRevision, 'number');
    // Headers in the order of the request's header map, the quote and
    // backslash read back unchanged; credentials and cookies other than the
    // agent's own masked.
    const names = jq(text(page), '.requestHeaders | keys_unsorted');
    assert.ok(names.indexOf('a') >= 0 && names.indexOf('a') < names.indexOf('b'), text(page));
    assert.strictEqual(info.requestHeaders.b, '"2\\');
    assert.strictEqual(info.requestHeaders.authorization, '***');
    assert.strictEqual(info.requestHeaders.cookie, '***');
    assert.deepStrictEqual(Object.keys(info.cookies), ['a', 'b', 'qvCookie']);
    assert.deepStrictEqual(info.cookies, { a: '***', b: '***', qvCookie: '=3=sn=DBG1' });
    assert.ok(!text(page).includes('secret') && !text(page).includes('c2VjcmV0'), text(page));

    const other = answers.otherSession;
    assert.strictEqual(other.status, 200);
    assert.strictEqual(other.headers['content-type'], 'text/plain');
    assert.strictEqual(text(other), 'Debug page not enabled');

    // The browser agent's log in the agent log between its framing lines, its
    // own line break escaped; a body over the limit leaves the framing empty.
    for (const name of ['postback', 'oversized']) {
      assert.strictEqual(answers[name].status, 200, name);
      assert.strictEqual(text(answers[name]), 'OK(nodejs)', name);
    }
    const logs = logsBelow(storage);
    // (The agent log indents the lines that continue an entry.)
    assert.match(logs, /Received JavaScript agent log: <<<\n ?first line\\x0aINFO forged line\n ?>>>/);
    assert.match(logs, /Received JavaScript agent log: <<<\n ?\n ?>>>/);
    assert.ok(!/^ ?INFO forged line/m.test(logs));

    const { check } = answers;
    assert.strictEqual(check.status, 200);
    assert.strictEqual(check.headers['content-type'], 'text/plain; charset=UTF-8');
    assert.match(text(check), /^state=ok&agentType=nodejs&agentVersion=[0-9][0-9A-Za-z.*_%-]*$/);
  } finally {
    await server.stop();
    fs.rmSync(storage, { recursive: true, force: true });
  }
});
