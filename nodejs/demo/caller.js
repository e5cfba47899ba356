'use strict';
// The demo's calling tier: a traced process that sends one request to the URL
// given as its argument, carrying the link of its path in the request header,
// so that the called application's path joins its own. The agent starts
// through the preload named first (as an application's does, with the option
// text of KESTROVA_OPTIONS); the caller uses the preload's harness directly
// (a path, a node, a link), prints {"called":URL,"status":N,"link":TEXT} and
// exits. When the agent did not start, the preload's one line says why.
// Usage: node caller.js <preload.js> <URL>
const http = require('node:http');

const [preload, url] = process.argv.slice(2);
const { harness } = require(preload);

// A path starts once the agent knows a server id; the demo's server names one
// in its first answer, so this waits only while that answer is on its way.
async function startPath(correlation) {
  const until = Date.now() + 10000;
  for (;;) {
    const path = correlation.startPath(correlation.SensorId.SENSOR_ID_NODEJS);
    if (path.valid || Date.now() > until) return path;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function call() {
  const { correlation } = harness;
  const path = await startPath(correlation);
  if (!path.valid) throw new Error('the agent started no path (see its log)');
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
}

if (!harness) {
  process.exitCode = 1;
} else {
  call().catch((error) => {
    console.error(error.message);
    process.exitCode = 1;
  }).finally(() => harness.shutdown());
}
