'use strict';
// The agent answers its own URLs in place of the application: requests to the
// monitor signal URL get the not-processed reply, and the browser agent file
// is assembled from the stand-in agent archive that the monitoring server
// sent, with its caching, compression and cross-origin headers.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');

const { ADDON, startServer, optionText, runFixture, uemScript, standInAgentArchive, STAND_IN_AGENT_VERSION,
  shopUem } = require('./support');

const UEM = shopUem({ rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ab',
  jsAgentVersion: Number(STAND_IN_AGENT_VERSION) },
  { jsAgentUrl: 'vemoragentjs', sendJavaScriptAgentCompressed: true });

const read = (name) => fs.readFileSync(`${__dirname}/jsagent/${name}`, 'utf8');
const AGENT_AB = read('core/c_core.js') + read('a_mark/a_mark.js') + read('b_mark/b_mark.js');

test('the agent answers its own URLs; the application never sees them', async () => {
  const server = await startServer(uemScript(UEM, [standInAgentArchive()]));
  try {
    const cases = {
      beaconGet: ['/app/corvaLineMonitor?type=js', []],
      beaconXml: ['/app/corvaLineMonitor?type=xml', ['-X', 'POST', '-d', 'x']],
      healthPage: ['/x/corvaLineMonitor/Default.aspx?healthcheck=1', []],
      notSpecial: ['/appcorvaLineMonitor?type=js', []],
      agent: ['/x/vemoragentjs10137_ab_2018.js', []],
      current: [`/vemoragentjs_ab_${STAND_IN_AGENT_VERSION}.js`, []],
      gzip: [`/vemoragentjs_ab_${STAND_IN_AGENT_VERSION}.js`, ['-H', 'Accept-Encoding: GZip, br']],
      revalidation: ['/vemoragentjs_ab_7.js', ['-H', 'If-Modified-Since: whenever']],
      badVersion: ['/vemoragentjs_ab_12a.js', []],
      fallback: ['/vemoragentjs_ab_12.js', []],
    };
    const run = await runFixture('uem-agent', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url),
      KESTROVA_CASES: JSON.stringify(cases) });
    assert.strictEqual(run.code, 0, run.stderr);
    const { answers, seen } = run.result;
    const text = (answer) => Buffer.from(answer.body, 'base64').toString();

    assert.deepStrictEqual(seen, ['/appcorvaLineMonitor?type=js']);
    for (const name of ['beaconGet', 'beaconXml']) {
      assert.strictEqual(answers[name].status, 200, name);
      assert.strictEqual(text(answers[name]), 'FL(nodejs)', name);
    }
    assert.match(text(answers.healthPage), /<h1>HEALTHCHECK PAGE IS READY<\/h1>/);
    assert.strictEqual(text(answers.notSpecial), 'application');

    const { agent } = answers;
    assert.strictEqual(agent.status, 200);
    assert.strictEqual(agent.headers['cache-control'], 'public, max-age=31536000');
    assert.strictEqual(agent.headers['last-modified'], 'Wed, 03 Mar 2010 07:01:40 GMT');
    assert.strictEqual(agent.headers['access-control-allow-origin'], '*');
    assert.strictEqual(agent.headers['content-type'], 'text/javascript; charset=utf-8');
    const expires = Date.parse(agent.headers.expires) - Date.now();
    assert.ok(expires > 31536000e3 - 120e3 && expires <= 31536000e3 + 1e3, agent.headers.expires);
    assert.strictEqual(text(agent), AGENT_AB);
    assert.strictEqual(text(answers.current), AGENT_AB);

    const { gzip } = answers;
    assert.strictEqual(gzip.status, 200);
    assert.strictEqual(gzip.headers['content-encoding'], 'gzip');
    assert.strictEqual(gzip.headers.vary, 'Accept-Encoding');
    assert.strictEqual(execFileSync('gzip', ['-d', '-c'], { input: Buffer.from(gzip.body, 'base64') }).toString(),
      AGENT_AB);

    assert.strictEqual(answers.revalidation.status, 304);
    assert.strictEqual(answers.revalidation.headers['cache-control'], 'public, max-age=31536000');
    assert.strictEqual(answers.revalidation.headers['last-modified'], undefined);
    assert.strictEqual(answers.badVersion.status, 400);
    assert.strictEqual(text(answers.badVersion), '');
    assert.strictEqual(answers.fallback.status, 200);
    assert.strictEqual(answers.fallback.headers['cache-control'], 'public, max-age=3600');
    assert.strictEqual(answers.fallback.headers['last-modified'], undefined);
    assert.strictEqual(text(answers.fallback), AGENT_AB);
  } finally {
    await server.stop();
  }
});
