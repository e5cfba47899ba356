'use strict';
// Loads the test add-on into the real node and checks what it exports.
const test = require('../../node/test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');

const addonPath = process.env.KESTROVA_TEST_ADDON;

test('the add-on loads and registers with the running module version', () => {
  assert.ok(addonPath, 'KESTROVA_TEST_ADDON must name the built add-on');
  const addon = require(addonPath);
  assert.strictEqual(addon.moduleVersion(), Number(process.versions.modules));
  assert.strictEqual(addon.echo('abc'), 'echo: abc');
});

test('a wrong argument raises a TypeError, not a crash', () => {
  const addon = require(addonPath);
  assert.throws(() => addon.echo(42), { name: 'TypeError', message: 'expected a string' });
});

test('the add-on exports nothing but what node needs and links no libuv or libnode', () => {
  const dynsyms = execFileSync('readelf', ['--dyn-syms', '--wide', addonPath], { encoding: 'utf8' });
  const exported = dynsyms.split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f.length >= 8 && f[6] !== 'UND' && /^(GLOBAL|WEAK)$/.test(f[4]))
    .map((f) => f[7]);
  for (const name of exported) {
    assert.match(name, /^node_register_module_v\d+$/, `unexpected exported symbol ${name}`);
  }
  const deps = execFileSync('ldd', [addonPath], { encoding: 'utf8' });
  assert.doesNotMatch(deps, /libuv|libnode/);
});
