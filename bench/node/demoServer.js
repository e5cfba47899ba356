'use strict';
// The benchmarks' demo server (server.js) as a child process, and its
// requests per second under autocannon's load (null when autocannon is not
// installed: npm install in bench/node).
const path = require('node:path');
const { spawn } = require('node:child_process');
const readline = require('node:readline');

// env: what server.js reads (KESTROVA_NODE_ADDON, KESTROVA_OPTIONS, ...).
function startDemoServer(env) {
  const child = spawn(process.execPath, [path.join(__dirname, 'server.js')], {
    env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: child.stdout });
  return new Promise((resolve) => lines.once('line', (line) => resolve({ child, port: JSON.parse(line).port })));
}

async function requestsPerSecond(env) {
  let autocannon;
  try {
    autocannon = require('autocannon');
  } catch {
    return null;
  }
  const { child, port } = await startDemoServer(env);
  const result = await autocannon({ url: `http://127.0.0.1:${port}/hello?x=1`, connections: 32, duration: 5 });
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
  return result.requests.average;
}

module.exports = { requestsPerSecond };
