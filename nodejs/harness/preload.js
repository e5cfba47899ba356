'use strict';
// The agent for an unchanged application: node --require <this file> app.js
// starts the agent with the option text of KESTROVA_OPTIONS and traces every
// request of the application's http and https servers (however their
// handlers are added, those of checkContinue and checkExpectation listeners
// too); http2 servers are not traced. It starts as the agent's home lays it
// out: the loader add-on of the running node's line asks the technology
// loader (with the line's module version as technology version) which agent
// add-on to load, and the agent gets the loader's version and wait. The home
// is the folder above this file in an install, else that of the checkout's
// build/ or build-demo/; KESTROVA_NODE_ADDON names an agent add-on to load
// directly instead (for development). KESTROVA_UEM=1 also passes every
// request through the real-user monitoring sensor (page injection, beacons).
// Without KESTROVA_OPTIONS, or when a step of the start fails, the
// application runs untraced, with one line on stderr saying which step and
// why (for a node whose line the home does not hold: the lines it holds; for
// an add-on built for another node: which node it was built for); worker
// threads (where the preload runs again) are not traced, and say so. Code
// that another user may write or add to is never loaded: this file, its
// folder and the one above it, the harness beside it (checked before it is
// required) and the home's chain; the line names the first such file or
// folder. The harness of a traced application is this module's `harness`.
const fs = require('node:fs');
const http = require('node:http');
const http2 = require('node:http2');
const https = require('node:https');
const path = require('node:path');
const { isMainThread } = require('node:worker_threads');

// Loaded once the preload's own folder is found trusted.
let installation;

// The one rule for what decides which code runs, stated as the agent's native
// check (util/TrustedFile.h) and scripts/install.sh state it: a part is root's
// or this user's, a regular file or a folder as it is used, and neither group
// nor others may write it, a sticky folder neither (others may add names to
// it: node would take "installation" for "./installation"). Why the part
// (links followed) is not trusted; undefined when it is or is missing (a part
// that is missing is said where it is needed).
function whyUntrusted(file, folder) {
  let info;
  try {
    info = fs.statSync(file);
  } catch {
    return undefined;
  }
  if (folder ? !info.isDirectory() : !info.isFile()) return folder ? 'not a folder' : 'not a regular file';
  if (info.uid !== 0 && info.uid !== process.geteuid()) return 'owned by another user';
  if ((info.mode & 0o022) !== 0) return 'writable by group or others';
  return undefined;
}

// The first of the parts ([path, whether a folder]) that is not trusted, in
// one sentence naming it; undefined when none.
function untrustedPart(parts) {
  for (const [file, folder] of parts) {
    const why = whyUntrusted(file, folder);
    if (why) return `${file} is ${why}`;
  }
  return undefined;
}

// This file, the harness beside it and the folders that hold them (in an
// install: the home and its nodejs/ folder).
function checkOwnCode() {
  const parts = [[path.dirname(__dirname), true], [__dirname, true], [__filename, false],
    ...['installation.js', 'agent.js'].map((name) => [path.join(__dirname, name), false])];
  const problem = untrustedPart(parts);
  if (problem) throw new StepFailure(`checking the home ${path.dirname(__dirname)}: ${problem}`);
}

// A step of the start that failed: its name and why.
class StepFailure extends Error {}

function step(name, action) {
  try {
    return action();
  } catch (error) {
    throw new StepFailure(`${name}: ${problemOf(error)}`);
  }
}

// The agent add-on as the home's technology loader names it for this node,
// and what the loader tells the agent.
function startThroughLoader(home, options) {
  const untrusted = untrustedPart(installation.chainOf(home));
  const problem = installation.lineProblem(home) || (untrusted && `checking the home ${home}: ${untrusted}`);
  if (problem) throw new StepFailure(problem);
  const loaderAddonPath = path.join(installation.lineFolder(home), installation.LOADER_ADDON);
  const loaderAddon = step(`loading the loader add-on ${loaderAddonPath}`, () => require(loaderAddonPath));
  const technologyLoader = path.join(home, installation.TECHNOLOGY_LOADER);
  // The loader add-on judges the technology loader before it maps it, and the
  // technology loader the path file and the agent add-on it names (its
  // bootstrap log says why it names none).
  const info = step(`asking the technology loader ${technologyLoader} for the agent add-on`,
    () => loaderAddon.getLoaderInfo(technologyLoader, options, process.versions.modules));
  return { addonPath: info.path, loaderInfo: { bootstrapVersion: info.version, waitConsumed: info.waitConsumed } };
}

// The agent add-on and loader information to start with.
function chooseAgent(options) {
  if (process.env.KESTROVA_NODE_ADDON) return { addonPath: process.env.KESTROVA_NODE_ADDON, loaderInfo: undefined };
  const homes = installation.homeCandidates(__dirname);
  if (homes.length === 0) {
    throw new StepFailure(`no agent home found: neither ${path.resolve(__dirname, '..')} nor a build of this ` +
      'checkout holds the technology loader (set KESTROVA_NODE_ADDON to load an agent add-on directly)');
  }
  // A checkout may have two builds: the first that serves this node.
  const home = homes.find((candidate) => !installation.lineProblem(candidate)) || homes[0];
  return startThroughLoader(home, options);
}

function install() {
  checkOwnCode();
  installation = require('./installation.js');
  const options = process.env.KESTROVA_OPTIONS;
  if (!options) return 'KESTROVA_OPTIONS is not set';
  const { addonPath, loaderInfo } = chooseAgent(options);
  const { start } = require('./agent.js');
  const harness = step(`starting the agent from ${addonPath}`,
    () => start({ addonPath, options, loaderInfo, uem: process.env.KESTROVA_UEM === '1' }));
  module.exports.harness = harness;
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

// Node says that an add-on was built for another node in five lines with
// advice (npm rebuild) that does not build this add-on: one line instead,
// after the step that names the add-on.
function problemOf(error) {
  if (!(error instanceof Error)) return String(error);
  const mismatch = error.code === 'ERR_DLOPEN_FAILED' &&
    /^The module '.*'\n[^]*?NODE_MODULE_VERSION (\d+)\.[^]*?NODE_MODULE_VERSION (\d+)\./.exec(error.message);
  if (!mismatch) return error.message;
  const [, built, running] = mismatch;
  return `built for ${installation.nodeOfModuleVersion(built)}, ` +
    `and this is node ${process.versions.node} (module version ${running})`;
}

module.exports = { harness: undefined };

if (!isMainThread) {
  process.stderr.write('kestrova: worker threads are not traced\n');
} else {
  let problem;
  try {
    problem = install();
  } catch (error) {
    problem = error instanceof StepFailure ? error.message : `starting the agent: ${problemOf(error)}`;
  }
  if (problem) process.stderr.write(`kestrova: the application runs untraced: ${problem}\n`);
}
