'use strict';
// Sends a number of GET requests over a few keep-alive connections and exits;
// with KESTROVA_BENCH_BROWSER=1 each carries a browser's 16 request headers.
// Usage: node requestClient.js <port> <requests> <connections>
const http = require('node:http');
const { BROWSER_HEADERS } = require('./browserHeaders');

const [port, total, connections] = process.argv.slice(2).map(Number);
const headers = process.env.KESTROVA_BENCH_BROWSER === '1' ? BROWSER_HEADERS : { 'user-agent': 'bench', accept: '*/*' };
const agent = new http.Agent({ keepAlive: true, maxSockets: connections });
let sent = 0;
let done = 0;

function next() {
  if (sent >= total) return;
  sent += 1;
  const request = http.get({ host: '127.0.0.1', port, path: '/hello?x=1', agent,
    headers }, (response) => {
    response.resume();
    response.on('end', () => {
      done += 1;
      if (done === total) agent.destroy();
      else next();
    });
  });
  request.on('error', (error) => {
    console.error(error.message);
    process.exitCode = 1;
    agent.destroy();
  });
}

for (let i = 0; i < connections; i++) next();
