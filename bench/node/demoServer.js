'use strict';
// Starts bench/node/server.js in a child with the given environment and
// resolves with the child and the port it listens on.
const path = require('node:path');
const { spawn } = require('node:child_process');
const readline = require('node:readline');

function startDemoServer(env) {
  const child = spawn(process.execPath, [path.join(__dirname, 'server.js')], {
    env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: child.stdout });
  return new Promise((resolve) => lines.once('line', (line) => resolve({ child, port: JSON.parse(line).port })));
}

async function stopDemoServer(child) {
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
}

module.exports = { startDemoServer, stopDemoServer };
