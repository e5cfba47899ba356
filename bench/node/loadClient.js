'use strict';
// Sends GET requests over a few keep-alive connections for a number of
// seconds after a warm-up and prints {"requests":N,"seconds":S} for the
// measured time. Usage: node loadClient.js <port> <seconds> <connections> [warm-up seconds]
const http = require('node:http');

const [port, seconds, connections, warmup = 1] = process.argv.slice(2).map(Number);
const agent = new http.Agent({ keepAlive: true, maxSockets: connections });
const options = { host: '127.0.0.1', port, path: '/hello?x=1', agent, headers: { 'user-agent': 'bench', accept: '*/*' } };
let counting = false;
let stopped = false;
let requests = 0;
let started = 0n;

function next() {
  if (stopped) return;
  const request = http.get(options, (response) => {
    response.resume();
    response.on('end', () => {
      if (counting) requests += 1;
      next();
    });
  });
  request.on('error', (error) => {
    if (stopped) return;
    console.error(error.message);
    process.exitCode = 1;
    stopped = true;
    agent.destroy();
  });
}

for (let i = 0; i < connections; i++) next();
setTimeout(() => {
  counting = true;
  started = process.hrtime.bigint();
  // The parent reads the server's CPU time when this line appears.
  console.log('measuring');
  setTimeout(() => {
    counting = false;
    stopped = true;
    const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
    console.log(JSON.stringify({ requests, seconds: elapsed }));
    agent.destroy();
  }, seconds * 1000);
}, warmup * 1000);
