'use strict';
// The benchmarks' demo server (server.js) as a child process, and its
// requests per second under autocannon's load, or wrk's when autocannon is not
// installed (npm install in bench/node) or KESTROVA_BENCH_LOAD=wrk; null
// without either.
const path = require('node:path');
const { execFile, execFileSync, spawn } = require('node:child_process');
const readline = require('node:readline');

// env: what server.js reads (KESTROVA_NODE_ADDON, KESTROVA_OPTIONS, ...).
function startDemoServer(env) {
  const child = spawn(process.execPath, [path.join(__dirname, 'server.js')], {
    env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: child.stdout });
  return new Promise((resolve) => lines.once('line', (line) => resolve({ child, port: JSON.parse(line).port })));
}

function hasWrk() {
  try {
    execFileSync('wrk', ['--version'], { stdio: 'ignore' });
    return true;
  } catch (error) {
    // wrk prints its version and exits with 1.
    return error.status === 1;
  }
}

// 32 connections for 5 s on two threads; the "Requests/sec" line.
function wrk(url) {
  return new Promise((resolve, reject) => execFile('wrk', ['-t2', '-c32', '-d5s', url], (error, stdout) => {
    if (error) { reject(error); return; }
    resolve(Number(/Requests\/sec:\s*([\d.]+)/.exec(stdout)[1]));
  }));
}

async function requestsPerSecond(env) {
  let autocannon = null;
  if (process.env.KESTROVA_BENCH_LOAD !== 'wrk') {
    try {
      autocannon = require('autocannon');
    } catch {
      autocannon = null;
    }
  }
  if (autocannon === null && !hasWrk()) return null;
  const { child, port } = await startDemoServer(env);
  const url = `http://127.0.0.1:${port}/hello?x=1`;
  const perSecond = autocannon !== null ? (await autocannon({ url, connections: 32, duration: 5 })).requests.average
    : await wrk(url);
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
  return perSecond;
}

module.exports = { requestsPerSecond };
