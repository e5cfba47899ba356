'use strict';
// Reports from JavaScript in real node: the package list as custom properties
// (the application's own package found up to letter case and slashes, "grpc"
// also as a technology), nothing for lists without a usable package, and a
// support alert whose unprintable module stays an empty line.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { ADDON, startServer, optionText } = require('./support');
const { scratchDirectory } = require('../../testing/node/scratch');

const text = (string) => (string ? Buffer.from(string.value, 'base64').toString() : undefined);

function runApplication(directory, environment) {
  fs.writeFileSync(path.join(directory, 'main.js'), `require(${JSON.stringify(path.join(__dirname, 'fixtures', 'reports.js'))});\n`);
  const child = spawn(process.execPath, [path.join(directory, 'main.js')], {
    cwd: directory, env: { ...process.env, ...environment }, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  return new Promise((resolve) => child.once('exit', (code) => resolve({ code, stdout, stderr })));
}

test('package list, technologies and a support alert from JavaScript', async () => {
  const app = fs.realpathSync(scratchDirectory('kestrova-app'));
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'reporting-app', version: '4.5.6' }));
  const ownRoot = app.toUpperCase().replace(/\//g, '\\');
  const packages = [
    { name: 'express', version: '4.18.2' },
    { name: 'grpc', version: '1.24.0' },
    { name: 'reporting-app', version: '4.5.6', packageRoot: ownRoot },
    { name: 'other', version: '1.0.0', packageRoot: `${app}x` },
    ...['a', 'b', 'c', 'd', 'e', 'f'].map((name) => ({ name, version: `0.0.${name.charCodeAt(0)}` })),
    { name: 'no-version' },
  ];
  const server = await startServer();
  try {
    const options = optionText(server.url);
    const { code, stderr, stdout } = await runApplication(app, { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: options,
      REPORT_PACKAGES: JSON.stringify(packages) });
    assert.strictEqual(code, 0, stderr);
    assert.match(stdout, /"done":true/);

    const lists = server.ofType('CUSTOM_PROPERTIES').map((record) => record.content.customEntityProperties[0])
      .filter((entity) => entity.properties.some((property) => property.versionedModuleValue || property.applicationVersion));
    assert.strictEqual(lists.length, 1, JSON.stringify(lists));
    const [entity] = lists;
    assert.strictEqual(entity.meId.meType, 'PROCESS_GROUP_INSTANCE');
    const reported = entity.properties.map((property) => {
      const value = property.versionedModuleValue || property.applicationVersion;
      return [property.meAttribute, text(value.name), text(value.version)];
    });
    assert.deepStrictEqual(reported, [
      ['PROCESS_GROUP_INSTANCE_VERSIONED_MODULES', 'express', '4.18.2'],
      ['PROCESS_GROUP_INSTANCE_VERSIONED_MODULES', 'grpc', '1.24.0'],
      ['RECENT_APPLICATION_VERSIONS', 'reporting-app', '4.5.6'],
      ['PROCESS_GROUP_INSTANCE_VERSIONED_MODULES', 'other', '1.0.0'],
      ...['a', 'b', 'c', 'd', 'e', 'f'].map((name) => ['PROCESS_GROUP_INSTANCE_VERSIONED_MODULES', name,
        `0.0.${name.charCodeAt(0)}`]),
    ]);

    const technologies = server.ofType('CUSTOM_PROPERTIES').flatMap((record) => record.content.customEntityProperties)
      .flatMap((candidate) => candidate.properties).filter((property) => property.technologyValue)
      .map((property) => property.technologyValue);
    assert.ok(technologies.some((technology) => technology.knownTech === 'GRPC' && text(technology.edition) === 'Node.js'
      && text(technology.version) === '1.24.0'),
      JSON.stringify(technologies));

    const storage = /storage=([^,]*)/.exec(options)[1];
    const alerts = path.join(storage, 'log', 'supportalerts');
    const [folder] = fs.readdirSync(alerts);
    const summary = fs.readFileSync(path.join(alerts, folder, 'summary.txt'), 'utf8');
    assert.match(summary, /nodeVersion: v\d+\.\d+\.\d+\nmanagedAgentVersion: 1\.2\.3\nnodeScriptName: main\.js\nnodeAppName: reporting-app\n/);
    assert.match(summary, /exceptionMessage: Error: reported\nat x\nmoduleCache:\n {4}\/app\/a\.js\n {4}\n/);
    assert.strictEqual(fs.statSync(path.join(alerts, folder)).mode & 0o777, 0o700);
    assert.strictEqual(fs.statSync(path.join(alerts, folder, 'summary.txt')).mode & 0o777, 0o600);
  } finally {
    await server.stop();
    fs.rmSync(app, { recursive: true, force: true });
  }
});
