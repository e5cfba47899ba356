'use strict';
// The milestone of real-user monitoring: headless Chromium loads a page from a
// monitored node server, finds exactly one agent tag in it, reads back the
// configuration string unchanged (also with '"', '<' and '&' in a value), and
// runs the stand-in browser agent that it fetched from the same server; the
// same for a page the application sends gzip-compressed.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const zlib = require('node:zlib');

const { ADDON, startServer, optionText, runFixture, uemScript, standInAgentArchive, STAND_IN_AGENT_VERSION,
  hasChromium, shopUem } = require('./support');

const MARKER = 'note=a"b<c&d>e\'f';
const UEM = shopUem({ rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ab', agentOptions: MARKER,
  jsAgentVersion: Number(STAND_IN_AGENT_VERSION) });

// The value of an HTML attribute as a browser reads it: entities decoded.
function unescapeAttribute(text) {
  return text.replace(/&(quot|lt|gt|amp|#39|#x27);/g, (entity, name) => (
    { quot: '"', lt: '<', gt: '>', amp: '&', '#39': "'", '#x27': "'" }[name]));
}

for (const coding of ['plain', 'gzip']) {
  test(`Chromium runs the agent the ${coding} page names, with its configuration intact`,
    { skip: !hasChromium() && 'no chromium' }, async () => {
      const server = await startServer(uemScript(UEM, [standInAgentArchive()]));
      try {
        const run = await runFixture('uem-browser', { KESTROVA_NODE_ADDON: ADDON,
          KESTROVA_OPTIONS: optionText(server.url), KESTROVA_PAGE_CODING: coding });
        assert.strictEqual(run.code, 0, run.stderr);
        const { dom, served } = run.result;
        const sentPage = served['/shop/index.html'];
        const page = coding === 'gzip' ? zlib.gunzipSync(Buffer.from(sentPage, 'latin1')).toString('latin1') : sentPage;
        // The one tag as sent: its data-qvconfig attribute, escaped.
        const tags = page.match(/<script\b[^>]*data-qvconfig=[^>]*>/g) || [];
        assert.strictEqual(tags.length, 1, page);
        const attribute = /data-qvconfig="([^"]*)"/.exec(tags[0]);
        assert.ok(attribute, tags[0]);
        const built = unescapeAttribute(attribute[1]);
        assert.ok(built.includes(MARKER), built);

        const root = /<html([^>]*)>/.exec(dom)[1];
        const mark = (name) => {
          const found = new RegExp(`${name}="([^"]*)"`).exec(root);
          return found ? unescapeAttribute(found[1]) : undefined;
        };
        assert.strictEqual(mark('data-standin-ran'), '1', dom.slice(0, 2000));
        assert.strictEqual(mark('data-standin-modules'), 'core,a,b');
        assert.strictEqual(mark('data-standin-tags'), '1');
        assert.strictEqual(decodeURIComponent(mark('data-standin-config')), built);
        // Fetched from the application's own server.
        const src = new URL(mark('data-standin-src'));
        assert.strictEqual(src.host, `127.0.0.1:${run.result.port}`);
        assert.ok(served[src.pathname + src.search], Object.keys(served).join(' '));
      } finally {
        await server.stop();
      }
    });
}
