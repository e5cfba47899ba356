'use strict';
// The property interceptor: an empty handler behaves as Reflect on the target,
// handler functions see the target as receiver and their throws reach the
// accessor, construction errors, and no target means no interception.
const test = require('../../testing/node/test');
const assert = require('node:assert');

const addon = require(process.env.KESTROVA_NODE_ADDON);
const { NiInterceptor } = addon;

test('with an empty handler every access acts as Reflect on the target', () => {
  const symbol = Symbol('s');
  const fresh = () => {
    const target = { a: 1, b: 'two', [symbol]: 3 };
    Object.defineProperty(target, 'fixed', { value: 4, enumerable: false });
    target[0] = 'zero';
    return target;
  };
  const target = fresh();
  const mirror = fresh();
  const interceptor = new NiInterceptor({}, target);
  const cases = [
    ['get a', () => interceptor.a, () => Reflect.get(mirror, 'a')],
    ['get 0', () => interceptor[0], () => Reflect.get(mirror, 0)],
    ['get missing', () => interceptor.missing, () => Reflect.get(mirror, 'missing')],
    ['has a', () => 'a' in interceptor, () => Reflect.has(mirror, 'a')],
    ['has 0', () => 0 in interceptor, () => Reflect.has(mirror, 0)],
    ['has missing', () => 'missing' in interceptor, () => Reflect.has(mirror, 'missing')],
    ['has missing index', () => 9 in interceptor, () => Reflect.has(mirror, 9)],
    ['own missing', () => Object.hasOwn(interceptor, 'missing'), () => Object.hasOwn(mirror, 'missing')],
    ['own missing index', () => Object.hasOwn(interceptor, 9), () => Object.hasOwn(mirror, 9)],
    ['descriptor of missing', () => Object.getOwnPropertyDescriptor(interceptor, 'missing'),
      () => Object.getOwnPropertyDescriptor(mirror, 'missing')],
    ['delete missing', () => delete interceptor.missing, () => Reflect.deleteProperty(mirror, 'missing')],
    ['keys', () => Object.keys(interceptor), () => Object.keys(mirror)],
    ['own keys', () => Reflect.ownKeys(interceptor), () => Reflect.ownKeys(mirror)],
    ['descriptor', () => Object.getOwnPropertyDescriptor(interceptor, 'fixed'),
      () => Object.getOwnPropertyDescriptor(mirror, 'fixed')],
    ['set c', () => { interceptor.c = 5; return target.c; }, () => { Reflect.set(mirror, 'c', 5); return mirror.c; }],
    ['set 1', () => { interceptor[1] = 'one'; return target[1]; }, () => { Reflect.set(mirror, 1, 'one'); return mirror[1]; }],
    ['delete b', () => delete interceptor.b, () => Reflect.deleteProperty(mirror, 'b')],
    ['delete 0', () => delete interceptor[0], () => Reflect.deleteProperty(mirror, 0)],
    ['after deletes', () => [target.b, target[0], 'b' in interceptor], () => [mirror.b, mirror[0], 'b' in mirror]],
    ['keys after', () => Object.keys(interceptor).sort(), () => Object.keys(mirror).sort()],
  ];
  for (const [name, viaInterceptor, viaReflect] of cases) {
    assert.deepStrictEqual(viaInterceptor(), viaReflect(), name);
  }
  assert.deepStrictEqual(Object.keys(target).sort(), Object.keys(mirror).sort());
  // The wrapper itself holds nothing.
  assert.deepStrictEqual(Object.getOwnPropertyNames(Object.getPrototypeOf(interceptor)), ['constructor']);
});

test('handler functions see the target and decide; their throws reach the accessor', () => {
  const calls = [];
  const target = { a: 1 };
  const handler = {
    getNamedProperty(name) { calls.push(['get', this === target, name]); if (name === 'bad') throw new RangeError('no'); return `<${name}>`; },
    setNamedProperty(name, value) { calls.push(['set', name, value]); this[name] = value * 2; return true; },
    queryNamedProperty() { return 'not a number'; },
    deleteNamedProperty(name) { calls.push(['delete', name]); return 0; },
    getIndexedProperty(index) { return typeof index === 'number' ? index + 100 : 'wrong'; },
    enumProperties() { return 'not an array'; },
  };
  const interceptor = new NiInterceptor(handler, target);
  handler.getNamedProperty = () => 'changed later';
  assert.strictEqual(interceptor.x, '<x>');
  assert.strictEqual(interceptor[7], 107);
  assert.throws(() => interceptor.bad, { name: 'RangeError', message: 'no' });
  interceptor.y = 21;
  assert.strictEqual(target.y, 42);
  assert.strictEqual(delete interceptor.a, false);
  assert.strictEqual(target.a, 1);
  assert.deepStrictEqual(Object.keys(interceptor), []);
  assert.deepStrictEqual(calls, [['get', true, 'x'], ['get', true, 'bad'], ['set', 'y', 21], ['delete', 'a']]);
  // Names and indices in one list reach V8 each in its own enumeration.
  const mixed = new NiInterceptor({ enumProperties: () => ['a', 3, '7', '08', Symbol.iterator, {}] }, { a: 1, 3: 3, 7: 7, '08': 8 });
  assert.deepStrictEqual(Object.keys(mixed), ['3', '7', 'a', '08']);
  // Every operation's throw reaches the accessor; a frozen target refuses quietly.
  const thrower = (operation) => () => { throw new RangeError(operation); };
  const throwing = new NiInterceptor(Object.fromEntries(['setNamedProperty', 'queryNamedProperty',
    'deleteNamedProperty', 'getIndexedProperty', 'setIndexedProperty', 'queryIndexedProperty', 'deleteIndexedProperty',
    'enumProperties'].map((name) => [name, thrower(name)])), { a: 1 });
  for (const [operation, access] of [['setNamedProperty', () => { throwing.x = 1; }],
    ['queryNamedProperty', () => 'x' in throwing], ['deleteNamedProperty', () => delete throwing.x],
    ['getIndexedProperty', () => throwing[1]], ['setIndexedProperty', () => { throwing[1] = 1; }],
    ['queryIndexedProperty', () => 1 in throwing], ['deleteIndexedProperty', () => delete throwing[1]],
    ['enumProperties', () => Object.keys(throwing)]]) {
    assert.throws(access, { name: 'RangeError', message: operation });
  }
  const frozen = Object.freeze({ f: 1 });
  const ofFrozen = new NiInterceptor({}, frozen);
  ofFrozen.f = 2;
  assert.deepStrictEqual([frozen.f, delete ofFrozen.f], [1, false]);
  // A handler entry that is no function is ignored for its operation.
  assert.strictEqual(new NiInterceptor({ getNamedProperty: 'text' }, { a: 5 }).a, 5);
});

test('construction errors and an interceptor without target', () => {
  assert.throws(() => NiInterceptor({}, {}), { name: 'SyntaxError', message: 'use constructor function create object' });
  for (const [handler, target] of [[{}, null], [{}, undefined], [undefined, {}], [{}, 5]]) {
    assert.throws(() => new NiInterceptor(handler, target), { name: 'Error', message: 'Interceptor creation failed' });
  }
  const throwingHandler = { get getNamedProperty() { throw new Error('getter'); } };
  assert.throws(() => new NiInterceptor(throwingHandler, {}), { message: 'Interceptor creation failed' });
  // No target: the object behaves as a plain one, handler or not.
  const plain = new NiInterceptor({ getNamedProperty: () => 'intercepted' });
  plain.own = 1;
  assert.strictEqual(plain.own, 1);
  assert.strictEqual(plain.other, undefined);
  assert.deepStrictEqual(Object.keys(plain), ['own']);
  assert.strictEqual(delete plain.own, true);
  assert.strictEqual('own' in plain, false);
});
