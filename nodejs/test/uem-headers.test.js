'use strict';
// The sensor is handed only the request headers it reads: with a browser's
// sixteen request headers, the ones it reads still reach it (the session
// cookie it keeps, the conditional header of a cached page it rewrites), its
// changes reach the application, and every other header reaches the
// application as node parsed it. A request object the application made
// itself keeps its own header object as it was.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture, uemScript, shopUem } = require('./support');

const UEM = shopUem({ rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ICA', jsAgentVersion: 10137,
  etagSuffix: '-k1' }, { jsAgentUrl: 'vemoragentjs', clientIPDetectionHeaders: ['X-Forwarded-For'] });

const SESSION = 'qvCookie==3=sn=S=perc=100000=ol=0=mul=1=app:shop=1';
const BROWSER = {
  connection: 'close',
  'sec-ch-ua': '"Chromium";v="120", "Not?A_Brand";v="8"',
  'sec-ch-ua-mobile': '?0',
  'sec-ch-ua-platform': '"Linux"',
  'upgrade-insecure-requests': '1',
  'user-agent': 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
  accept: 'text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8',
  'sec-fetch-site': 'same-origin',
  'sec-fetch-mode': 'navigate',
  'sec-fetch-user': '?1',
  'sec-fetch-dest': 'document',
  referer: 'http://shop.example.com/start',
  'accept-encoding': 'gzip, deflate, br',
  'accept-language': 'en-GB,en;q=0.9',
  cookie: `${SESSION}; other=1`,
  'x-forwarded-for': '203.0.113.9',
};

test('a browser request: what the sensor reads reaches it, its changes come back, the rest stays', async () => {
  const server = await startServer(uemScript(UEM));
  try {
    const run = await runFixture('uem-headers', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url),
      KESTROVA_BROWSER_HEADERS: JSON.stringify(BROWSER) });
    assert.strictEqual(run.code, 0, run.stderr);
    const { seen, answers, own } = run.result;
    for (const [name, sent] of [['/browser', BROWSER], ['/cached', BROWSER]]) {
      const { headers, raw } = seen[name];
      // The sensor names the page's application; nothing else it was not handed changes.
      assert.strictEqual(headers['x-corvaline-application'], '1%3B1%3Bshop', name);
      for (const [header, value] of Object.entries(sent)) {
        if (header !== 'cookie') assert.strictEqual(headers[header], value, `${name} ${header}`);
      }
      assert.match(headers.cookie, /(^|; )other=1($|;)/, name);
      const cached = name === '/cached' ? ['if-none-match'] : [];
      assert.deepStrictEqual(Object.keys(headers).filter((header) => !(header in sent)).sort(),
        ['host', ...cached, 'x-corvaline-application', 'x-corvaline-origin-url']);
      // node's raw headers stay as they came.
      assert.deepStrictEqual(raw.filter((item, i) => i % 2 === 0).map((item) => item.toLowerCase()).sort(),
        ['host', ...Object.keys(sent), ...cached].sort());
    }
    // The session cookie reached the sensor: the session it names goes on
    // (a new one would have an id of 32 hexadecimal digits).
    for (const answer of Object.values(answers)) {
      assert.strictEqual(answer.status, 200);
      assert.match(answer.cookies.find((cookie) => cookie.startsWith('qvCookie=')) || '', /^qvCookie=S\|shop\|/);
    }
    // The cached page's conditional header comes back without the agent's mark.
    assert.strictEqual(seen['/cached'].headers['if-none-match'], '"abc"');
    // The application's own header object: the sensor's headers came in a new one.
    assert.strictEqual(seen['/own'].headers['x-corvaline-application'], '1%3B1%3Bshop');
    assert.strictEqual(seen['/own'].headers['x-own'], '1');
    assert.deepStrictEqual(own, { unchanged: true, distinct: true });
  } finally {
    await server.stop();
  }
});
