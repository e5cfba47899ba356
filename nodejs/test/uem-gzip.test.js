'use strict';
// Compressed pages on a real node http server: gzip, zlib deflate and raw
// deflate bodies written in 1 to 20 pieces leave with one browser agent tag,
// still in their own coding.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture, uemScript, shopUem } = require('./support');

const UEM = shopUem({ rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ICA', jsAgentVersion: 10137 });

test('gzip and deflate pages get one tag and keep their coding', async () => {
  const server = await startServer(uemScript(UEM));
  try {
    const run = await runFixture('uem-gzip', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url) });
    assert.strictEqual(run.code, 0, run.stderr);
    const { page, results } = run.result;
    assert.strictEqual(results.length, 60);
    const tagPattern = /<script type="text\/javascript" src="\/vemoragentjs_ICA_10137\.js" [^>]*><\/script>/g;
    for (const { name, writes, decoded, ownCoding, encoding } of results) {
      const label = `${name} in ${writes} writes`;
      assert.strictEqual(encoding, name === 'gzip' ? 'gzip' : 'deflate', label);
      // Each request draws its own response id.
      const ids = (body) => body.replace(/rpid=-?\d+/g, 'rpid=N');
      assert.strictEqual(ids(ownCoding), ids(decoded), label);
      const tags = decoded.match(tagPattern) || [];
      assert.strictEqual(tags.length, 1, `${label}: ${decoded.slice(0, 300)}`);
      assert.strictEqual(decoded.replace(tags[0], ''), page, label);
    }
  } finally {
    await server.stop();
  }
});
