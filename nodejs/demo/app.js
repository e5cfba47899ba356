'use strict';
// The demo application: a plain http server that knows nothing of the agent
// (the demo loads the agent with node --require nodejs/harness/preload.js).
// It serves a text at every path, an HTML page at /page, 404 at /missing and
// at /report a summary of a large report it builds (enough garbage for the
// collector to run), prints {"port":N} once it listens and runs until SIGTERM.
const http = require('node:http');

const PAGE = '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Demo shop</title></head>\n' +
  '<body><h1>Demo shop</h1><p>A page served by the demo application.</p></body></html>\n';

const server = http.createServer((request, response) => {
  if (request.url === '/page') {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(PAGE);
    return;
  }
  if (request.url === '/report') {
    const rows = Array.from({ length: 50000 }, (_, index) => ({ index, name: `item ${index}`, price: index % 97 }));
    const report = JSON.stringify(rows);
    response.writeHead(200, { 'content-type': 'text/plain' });
    response.end(`report of ${rows.length} rows, ${report.length} bytes\n`);
    return;
  }
  const status = request.url.startsWith('/missing') ? 404 : 200;
  response.writeHead(status, { 'content-type': 'text/plain' });
  response.end(status === 200 ? `hello from ${request.url}\n` : 'not here\n');
});
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
process.once('SIGTERM', () => server.close());
