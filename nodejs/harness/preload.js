'use strict';
// The agent for an unchanged application: node --require <this file> app.js
// starts the agent with the option text of KESTROVA_OPTIONS and traces every
// request of the application's http servers (however their handlers are
// added). The add-on is KESTROVA_NODE_ADDON, else the one built in build/ or
// build-demo/ of this checkout. KESTROVA_UEM=1 also passes every request
// through the real-user monitoring sensor (page injection, beacons). Without
// KESTROVA_OPTIONS, or when the agent cannot start, the application runs
// untraced, with one line on stderr saying why.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const ADDON_NAME = 'libkestrovanode_48.node';

function findAddon() {
  if (process.env.KESTROVA_NODE_ADDON) return process.env.KESTROVA_NODE_ADDON;
  const root = path.resolve(__dirname, '../..');
  return ['build', 'build-demo'].map((folder) => path.join(root, folder, 'nodejs', ADDON_NAME))
    .find((candidate) => fs.existsSync(candidate));
}

function install() {
  const options = process.env.KESTROVA_OPTIONS;
  if (!options) return 'KESTROVA_OPTIONS is not set';
  const addonPath = findAddon();
  if (!addonPath) return `no ${ADDON_NAME} found (set KESTROVA_NODE_ADDON)`;
  const { start } = require('./agent');
  const harness = start({ addonPath, options, uem: process.env.KESTROVA_UEM === '1' });
  // Every 'request' event of every http server goes through the traced
  // handler, which hands it on to the application's own listeners.
  const { emit } = http.Server.prototype;
  http.Server.prototype.emit = function (event, ...args) {
    if (event !== 'request') return emit.call(this, event, ...args);
    const server = this;
    return harness.traced((request, response) => emit.call(server, 'request', request, response))(...args);
  };
  return undefined;
}

let problem;
try {
  problem = install();
} catch (error) {
  problem = error.message;
}
if (problem) process.stderr.write(`kestrova: the application runs untraced: ${problem}\n`);
