'use strict';
// The benchmark server (server.js) as a mode of a node benchmark starts it,
// pinned to a core, and the processes beside it: the test monitoring server
// and the express-like application's backend. A preloaded mode starts as an
// installed agent starts: the preload of the given build's home, for the node
// measured (the checkout's preload would start from the checkout's own build
// instead). When the preload cannot start the agent the application runs
// untraced and says so on stderr: such a run measures a plain application,
// so it fails.
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { SCRIPT } = require('./agentScript');
const { BROWSER_HEADERS } = require('./browserHeaders');
const { homeOf, installedLines, nodeOfModuleVersion } = require('../../nodejs/harness/installation');
const { scratchDirectory } = require('../../testing/node/scratch');

// The express-like application (expressLike.js) asked with a browser's 16
// request headers: plain, traced with the add-on, with real-user monitoring,
// and preloaded.
function expressLikeModes(addon) {
  const APP = { KESTROVA_BENCH_APP: '1' };
  const headers = BROWSER_HEADERS;
  const baseline = 'express-like, plain';
  return [
    { name: 'express-like, plain', env: { KESTROVA_NODE_ADDON: '', ...APP }, headers },
    { name: 'express-like, traced', env: { KESTROVA_NODE_ADDON: addon, ...APP }, headers, baseline },
    { name: 'express-like, RUM', env: { KESTROVA_NODE_ADDON: addon, KESTROVA_BENCH_UEM: '1', ...APP }, headers,
      baseline },
    // Started as an installed agent starts: the preload, through the build's home and its loader chain.
    { name: 'express-like, preloaded', env: { KESTROVA_NODE_ADDON: '', ...APP }, headers, preload: true, baseline },
  ];
}

// The preload of the build's home; throws when the build has no home or the
// home holds no agent for that node.
function homePreload(build, node) {
  const home = homeOf(build);
  if (!home) throw new Error(`${build} holds no agent home: build it first`);
  const version = node === process.execPath ? process.versions.modules
    : execFileSync(node, ['-p', 'process.versions.modules'], { encoding: 'utf8' }).trim();
  const lines = installedLines(home);
  if (!lines.includes(version)) {
    throw new Error(`${home} holds no agent for ${nodeOfModuleVersion(version)} (${node}), only for ` +
      `${lines.map(nodeOfModuleVersion).join(', ') || 'no node line'}`);
  }
  return path.join(home, 'nodejs/preload.js');
}

// A child's lines of standard output as they come (seen), and a way to wait
// for one (until); waiting fails once the child has ended.
function lines(child, name) {
  const seen = [];
  let wake = () => {};
  readline.createInterface({ input: child.stdout }).on('line', (text) => {
    seen.push(text);
    wake();
  });
  child.once('exit', () => wake());
  const until = async (test) => {
    for (let at = 0; ; ) {
      for (; at < seen.length; at++) if (test(seen[at])) return seen[at];
      if (child.exitCode !== null || child.signalCode !== null) throw new Error(`${name} ended`);
      await new Promise((resolve) => { wake = resolve; });
    }
  };
  return { seen, until };
}

// Ends a child and waits until it has.
async function stop(child) {
  child.kill('SIGTERM');
  if (child.exitCode === null && child.signalCode === null) await new Promise((resolve) => child.once('exit', resolve));
}

// Watches a server's stderr for the preload's "runs untraced"; the function
// returned throws when it came.
function untracedCheck(server) {
  let said;
  readline.createInterface({ input: server.stderr }).on('line', (text) => {
    if (said === undefined && text.includes('runs untraced')) said = text;
  });
  return () => {
    if (said !== undefined) throw new Error(`the benchmark server did not start the agent: ${said}`);
  };
}

// server.js for a mode, pinned to a core: node, its arguments, the preload
// when the mode is preloaded (preload: homePreload's), the mode's
// environment and then env. Resolves once it listens with
// { child, port, output (lines), untraced (throws when it runs untraced), stop }.
async function startServer(mode, { core, node, nodeArgs = [], preload, env }) {
  const child = spawn('taskset', ['-c', core, node, ...nodeArgs, ...(mode.preload ? ['--require', preload] : []),
    path.join(__dirname, 'server.js')],
    { env: { ...process.env, ...mode.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const server = { child, output: lines(child, 'the benchmark server'), untraced: untracedCheck(child),
    stop: () => stop(child) };
  try {
    server.port = JSON.parse(await server.output.until((text) => text.startsWith('{"port"'))).port;
    server.untraced();
    return server;
  } catch (error) {
    await stop(child);
    throw error;
  }
}

// A helper process, pinned to a core unless that is undefined, and its first
// JSON line that matches the pattern.
async function helper(core, args, pattern) {
  const child = core === undefined ? spawn(args[0], args.slice(1), { stdio: ['ignore', 'pipe', 'ignore'] })
    : spawn('taskset', ['-c', core, ...args], { stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    return { child, first: JSON.parse(await lines(child, args[0]).until((text) => pattern.test(text))) };
  } catch (error) {
    child.kill('SIGTERM');
    throw error;
  }
}

// Runs body({ url, backendPort, storage }) with the test monitoring server of
// the build (the benchmarks' script, its records dropped) and the backend,
// each on its core (see helper), and a scratch folder; ends them and removes
// the folder after.
async function withHelpers(build, stem, { monitorCore, backendCore }, body) {
  const storage = scratchDirectory(stem);
  const scriptFile = path.join(storage, 'script.json');
  fs.writeFileSync(scriptFile, JSON.stringify(SCRIPT));
  const helpers = [];
  try {
    const monitoring = await helper(monitorCore, [path.join(build, 'testing/kestrova-test-server'),
      '--script', scriptFile, '--record', '/dev/null'], /listening/);
    helpers.push(monitoring.child);
    const backend = await helper(backendCore, [process.execPath, path.join(__dirname, 'backend.js')], /port/);
    helpers.push(backend.child);
    return await body({ url: `${monitoring.first.listening}/communication`, backendPort: backend.first.port,
      storage });
  } finally {
    for (const child of helpers) child.kill('SIGTERM');
    fs.rmSync(storage, { recursive: true, force: true });
  }
}

module.exports = { expressLikeModes, homePreload, startServer, helper, withHelpers };
