'use strict';
// Test support: the test monitoring server as a child program, the option text
// aimed at it, and node child processes running a fixture script (the agent is
// process-wide, so every agent scenario runs in a process of its own).
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const ADDON = process.env.KESTROVA_NODE_ADDON;
const SERVER = process.env.KESTROVA_TEST_SERVER;

async function startServer(script) {
  const args = [];
  if (script) {
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-script-')), 'script.json');
    fs.writeFileSync(file, JSON.stringify(script));
    args.push('--script', file);
  }
  const child = spawn(SERVER, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  const records = [];
  const lines = readline.createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`test server ended with ${code}`)));
    lines.on('line', (line) => {
      const record = JSON.parse(line);
      if (record.listening) resolve(record.port);
      else records.push(record);
    });
  });
  const stopped = new Promise((resolve) => child.once('exit', resolve));
  return {
    port,
    url: `http://127.0.0.1:${port}/communication`,
    records,
    ofType: (type) => records.filter((record) => record.contentType === type),
    async waitFor(predicate, millis = 10000) {
      const until = Date.now() + millis;
      while (Date.now() < until) {
        const found = records.find(predicate);
        if (found) return found;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return undefined;
    },
    async stop() {
      child.kill('SIGTERM');
      await stopped;
    },
  };
}

function optionText(url, extra = {}) {
  const storage = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-node-storage-'));
  const options = { server: url, tenant: 'tenant-uuid', tenanttoken: 'test-token', storage, loglevelcon: 'none',
    loglevel: 'info', periodictaskintervalms: '200', ...extra };
  return Object.entries(options).map(([key, value]) => `${key}=${value}`).join(',');
}

// Runs fixtures/<name>.js in a new node with the given environment; resolves
// with its exit code, its last JSON line on stdout and the time it took.
function runFixture(name, env = {}, nodeArgs = []) {
  const started = Date.now();
  const child = spawn(process.execPath, [...nodeArgs, path.join(__dirname, 'fixtures', `${name}.js`)], {
    env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  return new Promise((resolve) => child.once('exit', (code, signal) => {
    const lines = stdout.trim().split('\n').filter(Boolean);
    let result;
    try { result = JSON.parse(lines[lines.length - 1]); } catch { result = undefined; }
    resolve({ code, signal, result, stdout, stderr, millis: Date.now() - started });
  }));
}

module.exports = { ADDON, startServer, optionText, runFixture };
