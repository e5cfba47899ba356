'use strict';
// The add-on's classes in the real node, without an agent: the module's
// exports, construction, receivers, the argument decoders' errors, the value
// types and the closed tracing gate.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const addon = require(process.env.KESTROVA_NODE_ADDON);
const { Attachment, Tessline, Link, Correlation, MethodId } = addon;

const CLASSES = ['Attachment', 'Tessline', 'Link', 'Correlation', 'NiAgent', 'MethodId', 'UemSensor',
  'NiInterceptor', 'NiUemSensorContext'];

test('the module defines its nine classes in order, each refusing a call without new', () => {
  assert.deepStrictEqual(Object.keys(addon), CLASSES);
  for (const name of CLASSES) {
    assert.strictEqual(typeof addon[name], 'function', name);
    assert.throws(() => addon[name](), { name: 'SyntaxError', message: 'use constructor function create object' },
      name);
  }
});

test('a method called on a receiver of another class never reaches native code', () => {
  for (const [method, receiver] of [[MethodId.prototype.toString, {}], [Link.prototype.serialize, new MethodId()],
    [Tessline.prototype.endPath, new Link()], [Correlation.prototype.startPath, new Tessline()]]) {
    assert.throws(() => method.call(receiver, 103), TypeError);
  }
});

test('argument errors name the position, the expected and the passed type', () => {
  const link = new Link();
  const syntax = (passed) => ({ name: 'SyntaxError',
    message: `parameter 1: expected an object of type Link but got type ${passed}` });
  const cases = [
    [[], syntax('empty Local<>')],
    [[null], syntax('null')],
    [[undefined], syntax('undefined')],
    [[5], syntax('number')],
    [['x'], syntax('string')],
    [[() => 1], { name: 'TypeError', message: 'expected an object of type Link' }],
    [[{}], { name: 'TypeError', message: 'expected an object of type Link' }],
    [[new MethodId()], { name: 'TypeError', message: 'expected an object of type Link' }],
  ];
  for (const [args, expected] of cases) assert.throws(() => link.equals(...args), expected, String(args));
  // Later positions count from 1 as well; a String object is no string primitive for a number.
  assert.throws(() => new Tessline().addLink(true, 103), { name: 'SyntaxError',
    message: 'parameter 3: expected an object of type Link but got type empty Local<>' });
  assert.throws(() => new Tessline().addLink(true, '103', new Link()), { name: 'SyntaxError',
    message: 'parameter 2: expected an object of type SensorId but got type string' });
  assert.throws(() => new Correlation().deserializeLinkFromString(42), { name: 'SyntaxError',
    message: 'parameter 1: expected an object of type string but got type number' });
});

test('a throwing valueOf or Proxy reaches the caller as its own exception', () => {
  const number = new Number(1);
  number.valueOf = () => { throw new Error('from valueOf'); };
  assert.throws(() => new Tessline().methodExit(number), { message: 'from valueOf' });
  const string = new String('FW4;1');
  string.toString = () => { throw new Error('from toString'); };
  assert.throws(() => new Correlation().deserializeLinkFromString(string), { message: 'from toString' });
  const hostile = new Proxy({}, {
    get() { throw new Error('trap'); }, getPrototypeOf() { throw new Error('trap'); },
  });
  assert.throws(() => new Link().equals(hostile), { name: 'TypeError' });
  assert.strictEqual(new Correlation().deserializeLinkFromBlob(hostile).valid, false);
  // The process still works afterwards.
  assert.strictEqual(new MethodId().toString(), '0');
});

test('value types hold their invalid value, compare by value and are read-only where it matters', () => {
  for (const Type of [MethodId, Link, Tessline]) {
    const value = new Type();
    assert.strictEqual(value.valid, false);
    assert.strictEqual(value.toString(), '0');
    assert.strictEqual(value.equals(new Type()), true);
    // An accessor without setter ignores an assignment.
    value.valid = true;
    assert.deepStrictEqual([Reflect.set(value, 'valid', true), value.valid], [true, false]);
  }
  assert.strictEqual(new Attachment().toString(), '0:0');
  const correlation = new Correlation();
  for (const name of ['cInvalidPath', 'cInvalidLink', 'cInvalidAttachment', 'cInvalidMethodId']) {
    assert.strictEqual(correlation[name], new Correlation()[name], name);
    assert.strictEqual(correlation[name].valid, false, name);
  }
  assert.strictEqual(correlation.SensorId, new Correlation().SensorId);
  assert.deepStrictEqual(Object.keys(correlation.MethodCategory),
    ['None', 'FileSystemAccess', 'Database', 'WebRequest', 'AsyncCall']);
  assert.strictEqual(Object.keys(correlation.AttachmentFieldId).length, 111);
  assert.strictEqual(Reflect.set(correlation.SensorId, 'SENSOR_ID_NODEJS', 1), false);
  assert.strictEqual(Reflect.deleteProperty(correlation, 'SensorId'), false);
  assert.strictEqual(correlation.SensorId.SENSOR_ID_NODEJS, 103);
  assert.throws(() => { correlation.SensorId.SENSOR_ID_NODEJS = 1; }, TypeError);
});

test('without an agent every tracing call gives its negative result', () => {
  const correlation = new Correlation();
  const path = new Tessline();
  assert.strictEqual(correlation.startPath(103), correlation.cInvalidPath);
  assert.strictEqual(correlation.deserializeLinkFromString('FW4;1;2;3'), correlation.cInvalidLink);
  assert.strictEqual(correlation.deserializeLinkFromBlob(Buffer.from([1, 2, 3])), correlation.cInvalidLink);
  for (const [method, args] of [['endPath', []], ['methodEnter', [1, new MethodId(), 0, false, false]],
    ['methodEnterSuspended', [1, new MethodId(), 0, false, false]], ['methodExit', [1]], ['methodSuspend', [1]],
    ['methodResume', [1]], ['methodException', [1]], ['addLink', [true, 103, new Link()]]]) {
    assert.strictEqual(path[method](...args), false, method);
  }
  assert.strictEqual(path.createLink(), correlation.cInvalidLink);
  assert.strictEqual(path.getAttachment(1, 22), correlation.cInvalidAttachment);
  assert.strictEqual(path.createAddSerializeLink(true, 103), undefined);
  assert.strictEqual(path.createAddSerializeLinkToBlob(true, 103), undefined);
  assert.strictEqual(new Attachment().setFieldString(2, '/x', false), false);
  const link = new Link();
  assert.strictEqual(link.serialize(), '');
  assert.strictEqual(link.toBlob().length, 0);
  assert.strictEqual(link.duplicate(), link.duplicate());
  assert.strictEqual(link.duplicate(), correlation.cInvalidLink);
});
