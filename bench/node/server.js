'use strict';
// The benchmark's HTTP server: traced through the harness when
// KESTROVA_NODE_ADDON names the add-on, plain otherwise; with KESTROVA_BENCH_PAGE
// it serves a 20 KB HTML page (gzip-compressed with KESTROVA_BENCH_GZIP), and
// with KESTROVA_BENCH_UEM the requests also pass real-user monitoring; with
// KESTROVA_BENCH_BEACON it answers posted beacons itself (the baseline of
// the agent answering them); with KESTROVA_BENCH_IMAGE it sends a prebuilt
// buffer of the largest bandwidth test image's size (the baseline of the
// agent building that image per request); with KESTROVA_BENCH_APP it is the
// express-like application (expressLike.js) asking the backend of
// KESTROVA_BENCH_BACKEND_PORT. With KESTROVA_BENCH_SLOW_PAGE it sends a
// 900 KB page with its length set, in 16 KB pieces, as an application that
// honours back-pressure writes one (the next piece after 'drain').
// Prints {"port":N}; traced, on SIGTERM, {"traced":N,"untraced":M} after the agent's shutdown.
const http = require('node:http');

const PAGE = `<!DOCTYPE html><html><head><title>shop</title></head><body>${'<p>twenty kilobytes</p>\n'.repeat(850)}` +
  '</body></html>\n';
const GZIPPED = require('node:zlib').gzipSync(PAGE);
const IMAGE = Buffer.alloc(1024066);
const SLOW_PAGE = process.env.KESTROVA_BENCH_SLOW_PAGE && Buffer.from('<!DOCTYPE html><html><head>' +
  `<link rel="stylesheet" href="/site.css"><title>shop</title></head><body>${
    '<p>nine hundred kilobytes</p>\n'.repeat(31000)}</body></html>\n`);
function sendInPieces(response) {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-length': SLOW_PAGE.length });
  let at = 0;
  const more = () => {
    while (at < SLOW_PAGE.length) {
      const piece = SLOW_PAGE.subarray(at, at + 16384);
      at += piece.length;
      if (!response.write(piece)) return;
    }
    response.end();
  };
  response.on('drain', more);
  more();
}
const handler = process.env.KESTROVA_BENCH_APP ? require('./expressLike').handler
: process.env.KESTROVA_BENCH_SLOW_PAGE ? (request, response) => sendInPieces(response)
: process.env.KESTROVA_BENCH_IMAGE ? (request, response) => {
  response.writeHead(200, { 'content-type': 'image/bmp', 'cache-control': 'no-cache' });
  response.end(IMAGE);
} : process.env.KESTROVA_BENCH_BEACON ? (request, response) => {
  // What an application does with a beacon it answers itself: read the body, reply.
  request.resume();
  request.on('end', () => {
    response.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' });
    response.end('OK(plain)');
  });
} : process.env.KESTROVA_BENCH_GZIP ? (request, response) => {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-encoding': 'gzip' });
  response.end(GZIPPED);
} : process.env.KESTROVA_BENCH_PAGE ? (request, response) => {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end(PAGE);
} : (request, response) => {
  response.writeHead(200, { 'content-type': 'text/plain' });
  response.end('hello\n');
};
let server;
if (process.env.KESTROVA_NODE_ADDON) {
  const { start } = require('../../nodejs/harness/agent');
  const harness = start({ addonPath: process.env.KESTROVA_NODE_ADDON, options: process.env.KESTROVA_OPTIONS,
    uem: Boolean(process.env.KESTROVA_BENCH_UEM) });
  server = harness.createServer(handler);
  // The test build of the add-on can switch the runtime monitors off.
  if (process.env.KESTROVA_RUNTIME_MONITORS === 'off') require(process.env.KESTROVA_NODE_ADDON).setRuntimeMonitors(false);
  // The requests the agent traced and those it refused a path, once the agent has flushed.
  process.once('SIGTERM', () => server.close(() => {
    harness.shutdown();
    console.log(JSON.stringify(harness.counts));
  }));
} else {
  server = http.createServer(handler);
  process.once('SIGTERM', () => server.close());
}
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
