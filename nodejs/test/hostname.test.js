'use strict';
// The agent's c-ares host-name resolution inside the real node (which brings
// its own c-ares): the resolver the engine holds asks a DNS stub on a
// loopback UDP port that this test runs, for A and AAAA records.
const dgram = require('node:dgram');
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { startServer, optionText, runFixture } = require('./support');

const TEST_ADDON = process.env.KESTROVA_NODE_TEST_ADDON;

// A DNS server on 127.0.0.1: answers A (1) and AAAA (28) questions from the
// table, NOERROR without answers for a known name lacking the type, NXDOMAIN
// for an unknown name. Counts the questions per "name/type".
async function startDnsStub(table) {
  const socket = dgram.createSocket('udp4');
  const asked = {};
  socket.on('message', (query, peer) => {
    if (query.length < 12) return;
    let offset = 12;
    const labels = [];
    while (offset < query.length && query[offset] !== 0) {
      labels.push(query.subarray(offset + 1, offset + 1 + query[offset]).toString('latin1'));
      offset += 1 + query[offset];
    }
    const questionEnd = offset + 5;
    if (questionEnd > query.length) return;
    const name = labels.join('.').toLowerCase();
    const type = query.readUInt16BE(offset + 1);
    asked[`${name}/${type}`] = (asked[`${name}/${type}`] || 0) + 1;
    const record = table[name];
    const rdatas = !record ? [] : (type === 1 ? record.ipv4 : type === 28 ? record.ipv6 : [])
      .map((text) => (type === 1 ? Buffer.from(text.split('.').map(Number)) : ipv6Bytes(text)));
    const header = Buffer.alloc(12);
    header.writeUInt16BE(query.readUInt16BE(0), 0);
    header.writeUInt16BE(0x8180 | (record ? 0 : 3), 2);
    header.writeUInt16BE(1, 4);
    header.writeUInt16BE(rdatas.length, 6);
    const answers = rdatas.map((rdata) => {
      const fixed = Buffer.alloc(12);
      fixed.writeUInt16BE(0xc00c, 0);
      fixed.writeUInt16BE(type, 2);
      fixed.writeUInt16BE(1, 4);
      fixed.writeUInt32BE(60, 6);
      fixed.writeUInt16BE(rdata.length, 10);
      return Buffer.concat([fixed, rdata]);
    });
    socket.send(Buffer.concat([header, query.subarray(12, questionEnd), ...answers]), peer.port, peer.address);
  });
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  return { server: `127.0.0.1:${socket.address().port}`, asked, close: () => socket.close() };
}

function ipv6Bytes(text) {
  const [head, tail = ''] = text.split('::');
  const groups = (part) => (part ? part.split(':').map((group) => parseInt(group, 16)) : []);
  const left = groups(head);
  const right = groups(tail);
  const all = [...left, ...Array(8 - left.length - right.length).fill(0), ...right];
  const bytes = Buffer.alloc(16);
  all.forEach((group, index) => bytes.writeUInt16BE(group, index * 2));
  return bytes;
}

test('the engine\'s resolver answers from the DNS stub inside node', async () => {
  const dns = await startDnsStub({
    'backend.kestrova.test': { ipv4: ['192.0.2.10', '192.0.2.11'], ipv6: ['2001:db8::10'] },
    'v4only.kestrova.test': { ipv4: ['198.51.100.7'], ipv6: [] },
  });
  const server = await startServer();
  try {
    const run = await runFixture('hostname', {
      KESTROVA_NODE_ADDON: TEST_ADDON, KESTROVA_OPTIONS: optionText(server.url), KESTROVA_DNS_SERVERS: dns.server,
      KESTROVA_HOST_NAMES: 'backend.kestrova.test=3,v4only.kestrova.test=1,missing.kestrova.test=0,localhost=1' });
    assert.strictEqual(run.code, 0, run.stderr);
    const { result } = run;
    assert.strictEqual(result.error, undefined, result.error);
    const names = result.names;
    for (const name of Object.keys(names)) assert.strictEqual(names[name].engineResolves, true, name);
    assert.deepStrictEqual(names['backend.kestrova.test'].addresses.sort(),
      ['192.0.2.10', '192.0.2.11', '2001:db8::10']);
    // The AAAA no-data answer keeps the IPv4 address; an unknown name has none.
    assert.deepStrictEqual(names['v4only.kestrova.test'].addresses, ['198.51.100.7']);
    assert.deepStrictEqual(names['missing.kestrova.test'].addresses, []);
    // Loopback names are answered locally, never asked.
    assert.deepStrictEqual(names.localhost.addresses, ['127.0.0.1']);
    for (const type of [1, 28]) {
      assert.ok(dns.asked[`backend.kestrova.test/${type}`] >= 1, JSON.stringify(dns.asked));
      assert.ok(dns.asked[`v4only.kestrova.test/${type}`] >= 1, JSON.stringify(dns.asked));
    }
    assert.ok(!Object.keys(dns.asked).some((key) => key.startsWith('localhost')), JSON.stringify(dns.asked));
  } finally {
    dns.close();
    await server.stop();
  }
});
