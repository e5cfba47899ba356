'use strict';
// The session-state cookie's domain as the server's top-level-domain rules
// give it: Debian's public suffix list sent with the configuration, an
// application with no domain of its own, and curl naming the host.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { scratchDirectory } = require('../../testing/node/scratch');

const { ADDON, startServer, optionText, runFixture, uemScript, shopUem, publicSuffixRules,
  PUBLIC_SUFFIX_LIST } = require('./support');

const UEM = shopUem({ rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ICA', jsAgentVersion: 10137,
  cookieAppId: 'shop' });
const RULES = publicSuffixRules(7);

// The stored part's bytes as protoc encodes the rules from text format.
function encodedRules(rules) {
  const quoted = (bytes) => `"${[...bytes].map((byte) => (byte >= 0x20 && byte < 0x7f && byte !== 0x22
    && byte !== 0x5c ? String.fromCharCode(byte) : `\\${byte.toString(8).padStart(3, '0')}`)).join('')}"`;
  const text = [`version: ${rules.version}`, `data: ${quoted(Buffer.from(rules.data, 'base64'))}`,
    ...rules.punyDict.map(({ key, value }) => `punyDict { key: ${quoted(Buffer.from(key))} `
      + `value: ${quoted(Buffer.from(value))} }`)].join('\n');
  return execFileSync('protoc', [`--proto_path=${path.join(__dirname, '../../shared/libprotostream/proto')}`,
    '--encode=protocols.messages.configuration.ToplevelDomainBinary', 'protocols/messages/configuration.proto'],
  { input: text, maxBuffer: 16 << 20 });
}

function findFile(directory, name) {
  for (const entry of fs.readdirSync(directory, { withFileTypes: true })) {
    const full = path.join(directory, entry.name);
    if (entry.isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    } else if (entry.name === name) {
      return full;
    }
  }
  return undefined;
}

test('the public suffix list decides the domain of the state cookie', {
  skip: !fs.existsSync(PUBLIC_SUFFIX_LIST) && "Debian's publicsuffix is not installed",
}, async () => {
  const storage = scratchDirectory('kestrova-domain-storage');
  const server = await startServer(uemScript(UEM, [], { toplevelDomainBinary: RULES }));
  try {
    // host: the cookie's Domain attribute, or null for a host-only cookie.
    const cases = {
      'w1.shop.example.co.uk': '.example.co.uk',
      // Only the ASCII form that the server pairs with the list's Unicode
      // rule "公司.cn" makes this a public suffix; "cn" alone would give
      // ".xn--55qx5d.cn".
      'w1.shop.xn--55qx5d.cn': '.shop.xn--55qx5d.cn',
      // A host no domain can be made of safely.
      'a.zz;x=1': null,
    };
    const fixture = await runFixture('uem-session', { KESTROVA_NODE_ADDON: ADDON,
      KESTROVA_OPTIONS: optionText(server.url, { storage }),
      CASES: JSON.stringify(Object.fromEntries(Object.keys(cases).map((host) => [host,
        { path: '/page', args: ['-H', `Host: ${host}`] }]))) });
    assert.strictEqual(fixture.code, 0, fixture.stderr);

    // The agent keeps the rules exactly as the server sent them.
    const stored = findFile(storage, 'toplevelDomainConfig');
    assert.ok(stored, 'no stored top-level-domain rules');
    assert.ok(fs.readFileSync(stored).equals(encodedRules(RULES)), 'stored rules differ from the sent ones');

    for (const [host, domain] of Object.entries(cases)) {
      const cookies = fixture.result[host].cookies.filter((cookie) => cookie.startsWith('qvCookie='));
      assert.strictEqual(cookies.length, 1, `${host}: ${JSON.stringify(fixture.result[host].cookies)}`);
      const attributes = cookies[0].split('; ').slice(1).filter((attribute) => attribute.startsWith('Domain='));
      assert.deepStrictEqual(attributes, domain === null ? [] : [`Domain=${domain}`], `${host}: ${cookies[0]}`);
    }
  } finally {
    await server.stop();
    fs.rmSync(storage, { recursive: true, force: true });
  }
});
