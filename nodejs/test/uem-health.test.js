'use strict';
// The health-check page on a monitored node server: curl and headless
// Chromium ask the monitor signal URL with the query "healthcheck", and the
// agent answers with a page that runs module 9 of the stand-in browser agent
// of the version in force.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const fs = require('node:fs');

const { ADDON, startServer, optionText, runFixture, uemScript, standInAgentArchive, hasChromium,
  shopUem } = require('./support');

const VERSION = '10163';
const UEM = { ...shopUem({ rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ab', jsAgentVersion: 42 }),
  defaultRUMConfiguration: { rumEnabled: true, featureHash: 'b', jsAgentVersion: Number(VERSION) } };

const MODULE = fs.readFileSync(`${__dirname}/jsagent/9_healthcheck/9_healthcheck.js`, 'utf8');
const page = (script, version) => "<html>\n<head>\n<script type='text/javascript'>\n" + script +
  '</script>\n</head>\n<body>\n<h1>HEALTHCHECK PAGE IS READY</h1>\n' +
  `<p><b>Version: ${version}</b></p>\n</body></html>\n`;

async function ask(jsAgents, cases, browse) {
  const server = await startServer(uemScript(UEM, jsAgents));
  try {
    const run = await runFixture('uem-agent', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url),
      KESTROVA_CASES: JSON.stringify(cases), ...(browse ? { KESTROVA_BROWSE: browse } : {}) });
    assert.strictEqual(run.code, 0, run.stderr);
    // Chromium may ask for the site's icon; nothing else reaches the application.
    assert.deepStrictEqual(run.result.seen.filter((path) => path !== '/favicon.ico'), []);
    return run.result;
  } finally {
    await server.stop();
  }
}

test('the health-check page runs module 9 of the version in force', async () => {
  const browse = hasChromium() ? '/shop/corvaLineMonitor?healthcheck' : undefined;
  const { answers, dom } = await ask([standInAgentArchive(VERSION)], {
    // A referer on the shop application's pages chooses nothing: the page
    // is the default application's.
    normal: ['/corvaLineMonitor?healthcheck', ['-H', 'Referer: http://127.0.0.1/shop/index.html']],
    debug: ['/x/corvaLineMonitor?healthcheck=1', ['-b', 'qvUseDebugAgent=true']],
    posted: ['/corvaLineMonitor?healthcheck', ['--data-binary', 'never read']],
  }, browse);
  const expected = { normal: page(MODULE, VERSION), debug: page(MODULE.replace('ran: 9', 'ran: 9-debug'), VERSION),
    posted: page(MODULE, VERSION) };
  for (const [name, body] of Object.entries(expected)) {
    const answer = answers[name];
    assert.strictEqual(answer.status, 200, name);
    assert.strictEqual(answer.headers['content-type'], 'text/html; charset=UTF-8', name);
    assert.strictEqual(Buffer.from(answer.body, 'base64').toString(), body, name);
    assert.strictEqual(answer.headers['set-cookie'], undefined, name);
    assert.strictEqual(answer.headers['cache-control'], undefined, name);
  }
  if (browse) {
    const root = /<html([^>]*)>/.exec(dom);
    assert.ok(root, dom);
    assert.match(root[1], /data-standin-healthcheck="ran: 9"/, dom);
    assert.match(dom, /<h1>HEALTHCHECK PAGE IS READY<\/h1>/);
  }
});

test('without pieces for the version the page is still ready, with an empty script', async () => {
  const { answers } = await ask([], { empty: ['/corvaLineMonitor?healthcheck', []] });
  assert.strictEqual(answers.empty.status, 200);
  assert.strictEqual(Buffer.from(answers.empty.body, 'base64').toString(), page('', VERSION));
});
