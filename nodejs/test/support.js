'use strict';
// Test support: the test monitoring server as a child program, the option text
// aimed at it, and node child processes running a fixture script (the agent is
// process-wide, so every agent scenario runs in a process of its own).
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { startServer: startServerProgram } = require('../harness/testServer');

const ADDON = process.env.KESTROVA_NODE_ADDON;
const startServer = (script) => startServerProgram(process.env.KESTROVA_TEST_SERVER, script);

function optionText(url, extra = {}) {
  const storage = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-node-storage-'));
  const options = { server: url, tenant: 'tenant-uuid', tenanttoken: 'test-token', storage, loglevelcon: 'none',
    loglevel: 'info', periodictaskintervalms: '200', ...extra };
  return Object.entries(options).map(([key, value]) => `${key}=${value}`).join(',');
}

// A server script whose initial set-up deploys the real-user monitoring
// sensor and hands out the given UEM configuration.
function uemScript(uem) {
  const sensors = { knowledgeSensorConfigurations: { entries: [
    { sensorKey: 'com.halvestro.apm.knowledgesensor.java.userexperience', enabled: true, capture: true }] } };
  return { responses: [{
    contentType: 'INITIAL_SETUP', messageType: 'protocols.messages.InitialSetupResponse',
    content: { clusterTimeResponse: { clusterTime: String(Date.now()) },
      configurationResponse: { uemConfiguration: { revision: '3', json: JSON.stringify(uem) },
        runtimeConfiguration: { revision: '2', json: JSON.stringify(sensors) } } },
  }] };
}

// Runs fixtures/<name>.js in a new node with the given environment; resolves
// with its exit code, its last JSON line on stdout and the time it took.
// onLine, when given, sees every JSON line of stdout as it comes.
function runFixture(name, env = {}, nodeArgs = [], onLine = undefined) {
  const started = Date.now();
  const child = spawn(process.execPath, [...nodeArgs, path.join(__dirname, 'fixtures', `${name}.js`)], {
    env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  let pending = '';
  child.stdout.on('data', (chunk) => {
    stdout += chunk;
    if (!onLine) return;
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines.filter(Boolean)) {
      try { onLine(JSON.parse(line)); } catch { /* not a JSON line */ }
    }
  });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  return new Promise((resolve) => child.once('exit', (code, signal) => {
    const lines = stdout.trim().split('\n').filter(Boolean);
    let result;
    try { result = JSON.parse(lines[lines.length - 1]); } catch { result = undefined; }
    resolve({ code, signal, result, stdout, stderr, millis: Date.now() - started });
  }));
}

module.exports = { ADDON, startServer, optionText, runFixture, uemScript };
