'use strict';
// The benchmarks' demo server (server.js) as a child process, and its
// requests per second under autocannon's load, or wrk's when autocannon is not
// installed (npm install in bench/node) or KESTROVA_BENCH_LOAD=wrk; null
// without either.
const fs = require('node:fs');
const path = require('node:path');
const { execFile, spawn } = require('node:child_process');
const readline = require('node:readline');
const { hasWrk } = require('./loadClient');
const { scratchDirectory } = require('../../testing/node/scratch');

// env: what server.js reads (KESTROVA_NODE_ADDON, KESTROVA_OPTIONS, ...);
// cores: a taskset list the server is pinned to, or undefined.
function startDemoServer(env, cores) {
  const server = [process.execPath, path.join(__dirname, 'server.js')];
  const command = cores ? ['taskset', '-c', cores, ...server] : server;
  const child = spawn(command[0], command.slice(1), {
    env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: child.stdout });
  return new Promise((resolve) => lines.once('line', (line) => resolve({ child, port: JSON.parse(line).port })));
}

// 32 connections for 5 s on two threads; the "Requests/sec" line. A request
// other than a plain GET goes through a wrk script in a directory of its own.
function wrk(url, request) {
  let directory = null;
  const args = ['-t2', '-c32', '-d5s'];
  if (request) {
    directory = scratchDirectory('kestrova-wrk');
    const script = path.join(directory, 'request.lua');
    const headers = Object.entries(request.headers || {})
      .map(([name, value]) => `wrk.headers[${JSON.stringify(name)}] = ${JSON.stringify(value)}`).join('\n');
    fs.writeFileSync(script, `wrk.method = ${JSON.stringify(request.method)}\nwrk.body = ${JSON.stringify(request.body)}\n${headers}\n`);
    args.push('-s', script);
  }
  return new Promise((resolve, reject) => execFile('wrk', [...args, url], (error, stdout) => {
    if (directory) fs.rmSync(directory, { recursive: true, force: true });
    if (error) { reject(error); return; }
    resolve(Number(/Requests\/sec:\s*([\d.]+)/.exec(stdout)[1]));
  }));
}

// request: { path, method, headers, body } in place of GET /hello?x=1;
// serverCores: where the server runs (the load runs where the caller does).
async function requestsPerSecond(env, request = undefined, serverCores = undefined) {
  let autocannon = null;
  if (process.env.KESTROVA_BENCH_LOAD !== 'wrk') {
    try {
      autocannon = require('autocannon');
    } catch {
      autocannon = null;
    }
  }
  if (autocannon === null && !hasWrk()) return null;
  const { child, port } = await startDemoServer(env, serverCores);
  const url = `http://127.0.0.1:${port}${request ? request.path : '/hello?x=1'}`;
  const load = request ? { method: request.method, headers: request.headers, body: request.body } : {};
  const perSecond = autocannon !== null
    ? (await autocannon({ url, connections: 32, duration: 5, ...load })).requests.average
    : await wrk(url, request);
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
  return perSecond;
}

// A test monitoring server script that deploys the real-user monitoring sensor
// with the given UEM configuration and names server 3.
function uemServerScript(uem) {
  const sensors = { knowledgeSensorConfigurations: { entries: [
    { sensorKey: 'com.halvestro.apm.knowledgesensor.java.userexperience', enabled: true, capture: true }] } };
  return { responses: [{
    contentType: 'INITIAL_SETUP', messageType: 'protocols.messages.InitialSetupResponse',
    content: { clusterTimeResponse: { clusterTime: String(Date.now()) },
      configurationResponse: { uemConfiguration: { revision: '1', json: JSON.stringify(uem) },
        runtimeConfiguration: { revision: '1', json: JSON.stringify(sensors) } } },
  }, {
    contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
    content: { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] },
  }] };
}

module.exports = { requestsPerSecond, startDemoServer, uemServerScript };
