'use strict';
// The demo application: a small HTTP server traced by the agent through the
// harness. It prints {"port":N} once it listens and runs until SIGTERM.
// With --call URL it is the calling tier instead: it sends one traced request
// to URL, carrying its link in the request header, and exits.
const http = require('node:http');
const { start } = require('../harness/agent');

// KESTROVA_DEMO_UEM=1: real-user monitoring on (the agent answers beacons).
const harness = start({ addonPath: process.env.KESTROVA_NODE_ADDON, options: process.env.KESTROVA_OPTIONS,
  uem: process.env.KESTROVA_DEMO_UEM === '1' });
const { correlation } = harness;

// Paths start once the server named a server id; the agent learns it in its first periods.
async function startPathWhenReady() {
  const until = Date.now() + 10000;
  for (;;) {
    const path = correlation.startPath(correlation.SensorId.SENSOR_ID_NODEJS);
    if (path.valid || Date.now() > until) return path;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function call(url) {
  const path = await startPathWhenReady();
  path.methodEnter(1, new harness.addon.MethodId(), correlation.MethodCategory.WebRequest, false, false);
  const link = path.createAddSerializeLink(true, correlation.SensorId.SENSOR_ID_NODEJS);
  const status = await new Promise((resolve, reject) => {
    http.get(url, { headers: link ? { [harness.LINK_HEADER]: link } : {} }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    }).on('error', reject);
  });
  path.methodExit(1);
  path.endPath();
  console.log(JSON.stringify({ called: url, status, link: link || null }));
  harness.shutdown();
}

function serve() {
  const server = harness.createServer((request, response) => {
    const status = request.url.startsWith('/missing') ? 404 : 200;
    response.writeHead(status, { 'content-type': 'text/plain' });
    response.end(status === 200 ? `hello from ${request.url}\n` : 'not here\n');
  });
  server.listen(0, '127.0.0.1', async () => {
    await startPathWhenReady().then((path) => path.endPath());
    console.log(JSON.stringify({ port: server.address().port }));
  });
  process.once('SIGTERM', () => server.close(() => harness.shutdown()));
}

const at = process.argv.indexOf('--call');
if (at > 0) call(process.argv[at + 1]).catch((error) => { console.error(error); process.exitCode = 1; });
else serve();
