'use strict';
// The agent for an unchanged application: node --require <this file> app.js
// starts the agent with the option text of KESTROVA_OPTIONS and traces every
// request of the application's http and https servers (however their
// handlers are added, those of checkContinue and checkExpectation listeners
// too); http2 servers are not traced. The add-on is KESTROVA_NODE_ADDON, else
// the one built in build/ or build-demo/ of this checkout. KESTROVA_UEM=1 also
// passes every request through the real-user monitoring sensor (page
// injection, beacons). Without KESTROVA_OPTIONS, or when the agent cannot
// start, the application runs untraced, with one line on stderr saying why
// (for an add-on built for another node: which node it was built for);
// worker threads (where the preload runs again) are not traced, and say so.
const fs = require('node:fs');
const http = require('node:http');
const http2 = require('node:http2');
const https = require('node:https');
const path = require('node:path');
const { isMainThread } = require('node:worker_threads');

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
  // Every request event of every http and https server goes through the
  // traced handler, which hands it on to the application's own listeners.
  for (const prototype of [http.Server.prototype, https.Server.prototype]) traceRequests(prototype, harness);
  // http2 servers (their compatibility API too) stay untraced: the log says so once.
  for (const name of ['createServer', 'createSecureServer']) {
    const create = http2[name];
    http2[name] = function (...args) {
      if (!http2Said) {
        http2Said = true;
        harness.agent.log(5, 'http2 servers are not traced: their requests are served untraced');
      }
      return create.apply(this, args);
    };
  }
  return undefined;
}

let http2Said = false;

// A server's traced handler, made on its first request.
const TRACED = Symbol('kestrovaTraced');

// The events with which node hands a request to the application: 'request',
// or, when the server has listeners for them, 'checkContinue' (node then
// leaves 100 Continue to the listener) and 'checkExpectation'. Node counts
// the listeners itself, so none are added here.
function traceRequests(prototype, harness) {
  const { emit } = prototype;
  prototype.emit = function (event, request, response) {
    if (event !== 'request' && event !== 'checkContinue' && event !== 'checkExpectation') {
      return Reflect.apply(emit, this, arguments);
    }
    let traced = this[TRACED];
    if (traced === undefined) {
      const server = this;
      traced = harness.traced((tracedRequest, tracedResponse, tracedEvent) => emit.call(server, tracedEvent,
        tracedRequest, tracedResponse));
      this[TRACED] = traced;
    }
    return traced(request, response, event);
  };
}

// The module versions of the Node.js lines (process.versions.modules), to name
// the node an add-on was built for.
const NODE_OF_MODULE_VERSION = { 108: 18, 111: 19, 115: 20, 120: 21, 127: 22, 131: 23, 137: 24, 141: 25 };

function nodeOfModuleVersion(version) {
  const major = NODE_OF_MODULE_VERSION[version];
  return `${major ? `node ${major}` : 'a node'} (module version ${version})`;
}

// Node says that an add-on was built for another node in five lines with
// advice (npm rebuild) that does not build this add-on: one line instead.
function problemOf(error) {
  const mismatch = error.code === 'ERR_DLOPEN_FAILED' &&
    /^The module '(.*)'\n[^]*?NODE_MODULE_VERSION (\d+)\.[^]*?NODE_MODULE_VERSION (\d+)\./.exec(error.message);
  if (!mismatch) return error.message;
  const [, addonPath, built, running] = mismatch;
  return `${addonPath} was built for ${nodeOfModuleVersion(built)}, ` +
    `and this is node ${process.versions.node} (module version ${running})`;
}

if (!isMainThread) {
  process.stderr.write('kestrova: worker threads are not traced\n');
} else {
  let problem;
  try {
    problem = install();
  } catch (error) {
    problem = problemOf(error);
  }
  if (problem) process.stderr.write(`kestrova: the application runs untraced: ${problem}\n`);
}
