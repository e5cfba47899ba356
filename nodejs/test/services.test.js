'use strict';
// NiAgent's services in the real node: test mode, runtime-flag readers,
// method registration, the auto-sensor rate limiter, function reflection and
// the Lambda function information.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const { startServer, optionText, runFixture, methodKey } = require('./support');
const { scratchDirectory } = require('../../testing/node/scratch');

const ADDON = process.env.KESTROVA_NODE_TEST_ADDON;
const addon = require(ADDON);


function reflectedTarget() {}
const REFLECTED_LINE = 15;  // the line of reflectedTarget, counted from 1

test('services of a constructed agent, then with the native interface switched off', () => {
  const agent = new addon.NiAgent(`storage=${scratchDirectory('kestrova-services')},loglevelcon=none`, ADDON,
    () => {}, () => {});
  const traces = [];
  agent.setTestMode((text) => traces.push(text));
  assert.deepStrictEqual(traces, ['[]']);
  agent.setTestMode();
  assert.throws(() => agent.setTestMode(() => {}, null),
    { name: 'SyntaxError', message: 'parameter 2: expected an object of type boolean but got type null' });

  assert.strictEqual(agent.getNumericalRunTimePropertyValue('test.unknownNumber', 3), 3);
  assert.strictEqual(agent.getNumericalRunTimePropertyValue('test.unknownNumber', 9), 3);
  assert.strictEqual(agent.getBooleanRunTimePropertyValue('test.unknownBoolean', true), true);
  assert.strictEqual(agent.getStringRunTimePropertyValue('test.unknownText', 'abc'), 'abc');
  assert.strictEqual(agent.getStringRunTimePropertyValue('test.unknownText', 'xyz'), 'abc');

  const first = agent.registerMethod('m', 'C', 'f.js');
  const second = agent.registerMethod('m', 'C', 'f.js');
  assert.notStrictEqual(first, second);
  assert.strictEqual(first.equals(second), true);
  assert.strictEqual(BigInt(`0x${first.toString()}`), methodKey('C', 'm', 'f.js'));

  // Switched off: neutral results, and initialize fails.
  agent.setTestMode(undefined, false);
  assert.strictEqual(agent.getNumericalRunTimePropertyValue('test.unknownNumber', 9), 9);
  const invalid = agent.registerMethod('m', 'C', 'f.js');
  assert.strictEqual(invalid, agent.correlation.cInvalidMethodId);
  assert.strictEqual(invalid.valid, false);
  assert.strictEqual(agent.checkAutoSensorInterval(), false);
  assert.throws(() => agent.initialize({}), { name: 'Error', message: 'failed to initialize agent' });
});

test('function reflection', () => {
  const agent = new addon.NiAgent(`storage=${scratchDirectory('kestrova-services')},loglevelcon=none`, ADDON,
    () => {}, () => {});
  const boundTwice = reflectedTarget.bind(null).bind(null);
  const holder = {};
  holder.method = function () {};
  const cases = [
    ['getFunctionName', [boundTwice], 'reflectedTarget'],
    ['getFunctionName', [function () {}], '<anonymous>'],
    ['getFunctionName', [() => {}, 'fallback'], 'fallback'],
    ['getInferredFunctionName', [holder.method], 'holder.method'],
    ['getFunctionScriptName', [boundTwice], __filename],
    ['getFunctionScriptName', [Math.max], ''],
    ['getFunctionLineNumber', [boundTwice], REFLECTED_LINE - 1],
    ['getFunctionLineNumber', [Math.max], -1],
    ['getConstructorName', [], ''],
    ['getConstructorName', [null], ''],
    ['getConstructorName', [5], 'Number'],
    ['getConstructorName', [new Map()], 'Map'],
  ];
  for (const [method, args, expected] of cases) {
    assert.strictEqual(agent[method](...args), expected, `${method}(${args})`);
  }
  assert.throws(() => agent.getFunctionName(reflectedTarget, new String('x')),
    { name: 'SyntaxError', message: 'parameter 2: expected an object of type String but got type object' });

  const info = agent.getFunctionInfo(boundTwice);
  assert.deepStrictEqual(Object.entries(info),
    [['fileName', __filename], ['lineNumber', REFLECTED_LINE - 1], ['functionName', 'reflectedTarget']]);
  assert.strictEqual(agent.getFunctionInfo(holder.method).functionName, 'holder.method');

  let chain = reflectedTarget;
  for (let level = 0; level < 5; level++) chain = chain.bind(null);
  assert.strictEqual(agent.getFunctionName(chain), 'reflectedTarget');
  for (let level = 5; level < 1030; level++) chain = chain.bind(null);
  assert.strictEqual(agent.getFunctionName(chain), `${'bound '.repeat(6)}reflectedTarget`);
});

test('the Lambda function information keeps its first 1209 bytes', () => {
  const agent = new addon.NiAgent(`storage=${scratchDirectory('kestrova-services')},loglevelcon=none`, ADDON,
    () => {}, () => {});
  agent.setAwsLambdaFunctionInfo('x'.repeat(2000));
  assert.strictEqual(addon.reportedPlatformString(), 'x'.repeat(1209));
});

test('an initialised agent registers once, rate-limits auto-sensor checks and warns about odd functions', async () => {
  const key = methodKey('Server', 'handle', '/srv/app.js');
  // Asked once the agent's request handlers are surely in place.
  const server = await startServer({ serverRequests: [
    { contentType: 'METHOD_METADATA_RESOLUTION', content: { id: [key.toString()] }, fromPost: 10 },
  ] });
  try {
    const run = await runFixture('services',
      { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: optionText(server.url, { loglevelcon: 'warning' }) });
    assert.strictEqual(run.code, 0, run.stderr);
    const { result } = run;
    assert.deepStrictEqual(result.methodIds, [key.toString(16), key.toString(16), false]);
    assert.deepStrictEqual(result.autoSensor, [true, false, true]);
    assert.strictEqual(result.builtinScript, '');
    assert.strictEqual(result.longChain, `${'bound '.repeat(6)}innermost`);
    assert.strictEqual(run.stderr.split('Unable to get resource name for max').length - 1, 1, run.stderr);
    assert.strictEqual(run.stderr.split('Stopped extracting bound function for ').length - 1, 1, run.stderr);

    const answer = server.records.find((record) => record.contentType === 'METHOD_METADATA_RESOLUTION'
      && record.header.mepType === 'RESPONSE');
    assert.ok(answer, JSON.stringify(server.records.map((record) => record.contentType)));
    assert.strictEqual(answer.content.methodMetadata.length, 1);
    const [descriptor] = answer.content.methodMetadata;
    assert.strictEqual(BigInt(descriptor.methodId), key);
    const textOf = (field) => Buffer.from(field.value, 'base64').toString();
    assert.deepStrictEqual([textOf(descriptor.className), textOf(descriptor.methodName), textOf(descriptor.fileName)],
      ['Server', 'handle', '/srv/app.js']);
  } finally {
    await server.stop();
  }
});
