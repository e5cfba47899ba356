'use strict';
// The JSON call trace of the outermost native calls, switched on with
// setTestMode, in the real node (an agent constructed, never initialised).
const test = require('../../testing/node/test');
const assert = require('node:assert');
const { scratchDirectory } = require('../../testing/node/scratch');

const addon = require(process.env.KESTROVA_NODE_ADDON);

test('every outermost call reports its receiver, arguments and result in order', () => {
  const agent = new addon.NiAgent(`storage=${scratchDirectory('kestrova-calltrace')},loglevelcon=none`,
    process.env.KESTROVA_NODE_ADDON, () => {}, () => {});
  const traces = [];
  agent.setTestMode((text) => traces.push(text));
  // The switching call recorded nothing before tracing was on.
  assert.deepStrictEqual(traces, ['[]']);

  traces.length = 0;
  const first = new addon.MethodId();
  assert.strictEqual(first.equals(new addon.MethodId()), true);
  agent.log(4, 'say "hi"\\');
  assert.strictEqual(new addon.Link().toString(), '0');
  assert.deepStrictEqual(traces, [
    '[{"paramTypeName":"ReturnValue","valueType":"MethodId","value":"0"}]',
    '[{"paramTypeName":"ReturnValue","valueType":"MethodId","value":"0"}]',
    '[{"paramTypeName":"ThisObject","valueType":"MethodId","value":"0"},' +
      '{"paramIndex":0,"paramTypeName":"Parameter","valueType":"MethodId","value":"0"},' +
      '{"paramTypeName":"ReturnValue","valueType":"boolean","value":"1"}]',
    // Value texts stand unescaped.
    '[{"paramIndex":0,"paramTypeName":"Parameter","valueType":"LogLevel","value":"4"},' +
      '{"paramIndex":1,"paramTypeName":"Parameter","valueType":"string","value":"say "hi"\\"}]',
    '[{"paramTypeName":"ReturnValue","valueType":"Link","value":"0"}]',
    // A shorter text after longer ones carries nothing of them.
    '[{"paramTypeName":"ThisObject","valueType":"Link","value":"0"},' +
      '{"paramTypeName":"ReturnValue","valueType":"string","value":"0"}]',
  ]);
  for (const text of traces) JSON.parse(text.replace(/say "hi"\\/, 'x'));

  // A failing call still delivers what it recorded, and switching off stops the texts.
  traces.length = 0;
  assert.throws(() => first.equals(5), SyntaxError);
  assert.strictEqual(traces.length, 1);
  assert.match(traces[0], /^\[\{"paramTypeName":"ThisObject","valueType":"MethodId","value":"0"\}\]$/);
  agent.setTestMode();
  traces.length = 0;
  first.toString();
  assert.deepStrictEqual(traces, []);

  // A throwing callback is the callback's failure, never the traced call's.
  agent.setTestMode(() => { throw new Error('from the callback'); });
  assert.strictEqual(first.toString(), '0');
  agent.setTestMode();
});
