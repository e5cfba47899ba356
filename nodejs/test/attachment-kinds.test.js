'use strict';
// Every attachment kind the add-on exports to JavaScript, filled through the
// harness on the calls of a traced request in a real node, reaches the test
// monitoring server with the values set: protoc decodes the sub-paths it
// received.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { ADDON, startServer, optionText, runFixture, decodeSubPath } = require('./support');


const SCRIPT = { responses: [{
  contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
  content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] },
}] };

// A C-escaped protoc string as its bytes.
function unescape(quoted) {
  const bytes = [];
  const text = quoted.slice(1, -1);
  const simple = { n: 10, r: 13, t: 9, '"': 34, "'": 39, '\\': 92 };
  for (let i = 0; i < text.length; i++) {
    if (text[i] !== '\\') {
      bytes.push(...Buffer.from(text[i], 'latin1'));
    } else if (/[0-7]/.test(text[i + 1])) {
      const digits = text.slice(i + 1, i + 4).match(/^[0-7]{1,3}/)[0];
      bytes.push(parseInt(digits, 8));
      i += digits.length;
    } else {
      bytes.push(simple[text[i + 1]]);
      i += 1;
    }
  }
  return Buffer.from(bytes);
}

// protoc's text form as objects: a field seen twice becomes an array; a
// string value a Buffer; a number a Number while exact, else its text;
// unknown fields keep their numbers as names.
function parseText(text) {
  const root = {};
  const stack = [root];
  const add = (object, name, value) => {
    if (!(name in object)) object[name] = value;
    else if (Array.isArray(object[name])) object[name].push(value);
    else object[name] = [object[name], value];
  };
  for (const line of text.split('\n').map((raw) => raw.trim()).filter(Boolean)) {
    if (line === '}') {
      stack.pop();
      continue;
    }
    const open = line.match(/^(\w+) \{$/);
    if (open) {
      const child = {};
      add(stack[stack.length - 1], open[1], child);
      stack.push(child);
      continue;
    }
    const [, name, raw] = line.match(/^(\w+): (.*)$/);
    let value = raw;
    if (raw.startsWith('"')) value = unescape(raw);
    else if (raw === 'true' || raw === 'false') value = raw === 'true';
    else if (Number.isSafeInteger(Number(raw)) || /[.e]/.test(raw)) value = Number(raw);
    add(stack[stack.length - 1], name, value);
  }
  return root;
}

const list = (value) => (value === undefined ? [] : Array.isArray(value) ? value : [value]);
// A HashableString's text, as the JavaScript part set it (ccsid 1209, UTF-8).
const text = (hashable) => {
  assert.ok(hashable, 'string field missing');
  assert.strictEqual(hashable.ccsid, 1209);
  return hashable.value.toString('utf8');
};

// Every string and bytes value below a decoded message.
const textsIn = (value) => (Buffer.isBuffer(value) ? [value.toString('latin1')]
  : value && typeof value === 'object' ? Object.values(value).flatMap(textsIn) : []);

function nodesOf(record) {
  if (!record.contentBytes) return [];
  const decoded = decodeSubPath(record);
  return list(parseText(decoded).nodes);
}

test('every exported kind set through the harness decodes at the monitoring server with its values', async () => {
  const server = await startServer(SCRIPT);
  try {
    const run = await runFixture('attachment-kinds', { KESTROVA_NODE_ADDON: ADDON,
      KESTROVA_OPTIONS: optionText(server.url) });
    assert.strictEqual(run.code, 0, run.stderr);
    const { status, answers } = run.result;
    assert.strictEqual(status, 200);
    const accepted = (count) => Array(count).fill(true);
    assert.deepStrictEqual(answers, {
      externalCall: accepted(4),
      messagingClient: [...accepted(15), false, false],
      messagingServer: accepted(7),
      remoteClient: accepted(9),
      remoteServer: [...accepted(4), false],
      awsLambdaService: accepted(4),
      awsLambdaClient: accepted(4),
      serviceCallAttributes: accepted(7),
      uemMobile: [true],
    });

    const nodes = server.ofType('SUB_PATH').flatMap(nodesOf);
    // Each kind on exactly one node, written once.
    const only = (name) => {
      const found = nodes.filter((node) => node[name]);
      assert.strictEqual(found.length, 1, `${name}: ${JSON.stringify(nodes)}`);
      return found[0][name];
    };
    const loopback = { portNo: undefined, ipnumbers: { protocoltype: 4, value: Buffer.from([127, 0, 0, 1]) } };
    const endpoint = (container, port) => assert.deepStrictEqual(container, { ...loopback, portNo: port });

    const external = only('externalCall');
    assert.strictEqual(external.callType, 1);
    assert.strictEqual(text(external.operationName), 'GET');
    assert.strictEqual(text(external.hostName), 'localhost');
    endpoint(external.hostIpContainer, 6379);

    const client = only('clientSideMessaging');
    assert.strictEqual(text(client.destination), 'orders');
    assert.strictEqual(client.messageType, 2);
    assert.strictEqual(client.messageSize, 5000000000);
    assert.strictEqual(text(client.queueVendorName), 'RabbitMQ');
    assert.strictEqual(text(client.messageContent), 'body');
    assert.strictEqual(client.messageContent.truncated, true);
    assert.strictEqual(text(client.destinationType), 'queue');
    endpoint(client.ipContainer, 5672);
    assert.strictEqual(client.topology, 1);
    assert.strictEqual(client.isTemporaryQueue, true);
    assert.strictEqual(text(client.mqQueueManagerName), 'QM1');
    assert.strictEqual(text(client.vendorMessageId), 'm-1');
    assert.strictEqual(text(client.vendorCorrelationId), 'c-1');
    assert.deepStrictEqual([client.vendorMessageIdBytes, client.vendorCorrelationIdBytes], [Buffer.alloc(0),
      Buffer.alloc(0)]);
    assert.deepStrictEqual(client.featureFlags, { willHaveDestinationType: true, willHaveIpContainer: true,
      willHaveTopology: false, willHaveTemporaryQueue: false, willHaveQueueVendorName: false,
      willHaveMqQueueManagerName: true });

    const consumer = only('serverSideMessaging');
    assert.strictEqual(text(consumer.destination), 'invoices');
    assert.strictEqual(consumer.transmissionType, 2);
    assert.strictEqual(consumer.messageSize, 12);
    assert.strictEqual(text(consumer.queueVendorName), 'Kafka');
    endpoint(consumer.ipContainer, 9092);
    assert.strictEqual(consumer.messageReceived, true);
    // Messaging never writes the host name itself.
    for (const message of [client, consumer]) assert.ok(!textsIn(message).includes('localhost'));

    const remote = only('remoteClient');
    assert.strictEqual(remote.protocolType, 8);
    assert.strictEqual(text(remote.wireProtocolName), 'grpc');
    assert.strictEqual(text(remote.serviceMethod), 'GetOrder');
    assert.strictEqual(text(remote.serviceName), 'shop.Orders');
    assert.strictEqual(text(remote.serviceEndpoint), 'localhost:50051');
    endpoint(remote.hostIpContainer, 50051);
    assert.strictEqual(remote.channelType, 1);
    assert.strictEqual(text(remote.channelEndpoint), '127.0.0.1:50051');

    const served = only('remoteServer');
    assert.deepStrictEqual(Object.keys(served).sort(), ['protocolType', 'serviceMethod', 'serviceName']);
    assert.strictEqual(served.protocolType, 6);
    assert.strictEqual(text(served.serviceMethod), 'ListOrders');

    const service = only('awsLambdaService');
    assert.deepStrictEqual([service.functionName, service.invokedFunctionArn, service.region, service.accountId]
      .map(text), ['resize', 'arn:aws:lambda:eu-west-1:123456789012:function:resize', 'eu-west-1', '123456789012']);
    const lambda = only('awsLambdaClient');
    assert.deepStrictEqual([lambda.functionName, lambda.region, lambda.requestId, lambda.traceId].map(text),
      ['thumbnail', 'us-east-1', 'req-7', 'Root=1-5e1b4151-5ac6c58f5b5daa6532e4f2e8']);

    // Three attributes in the order set, each with its id and typed value; only the first has a creator.
    const attributes = list(only('serviceCallAttributes').serviceCallAttributes);
    assert.deepStrictEqual(attributes.map((attribute) => [text(attribute.attributeId), attribute.attributeCreator]),
      [['tenant', 1], ['ratio', undefined], ['plan', undefined]]);
    assert.deepStrictEqual(attributes[0].attributeValue, { type: 3, integerContent: 42 });
    assert.deepStrictEqual(attributes[1].attributeValue, { type: 4, doubleContent: 0.25 });
    assert.strictEqual(attributes[2].attributeValue.type, 5);
    assert.strictEqual(text(attributes[2].attributeValue.stringIdContent), 'gold');

    assert.strictEqual(text(only('uemMobileWebRequest').mobileTag), 'MT_3_1_2');
  } finally {
    await server.stop();
  }
});
