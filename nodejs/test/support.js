'use strict';
// Test support: the test monitoring server as a child program, the option text
// aimed at it, and node child processes running a fixture script (the agent is
// process-wide, so every agent scenario runs in a process of its own).
const { execFile, execFileSync, spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const readline = require('node:readline');
const url = require('node:url');

const { startServer: startServerProgram, decodeSubPath } = require('../harness/testServer');
const { scratchDirectory, shortScratchDirectory, removeScratchDirectory } = require('../../testing/node/scratch');
const { buildDirectory } = require('../../testing/node/places');

const ADDON = process.env.KESTROVA_NODE_ADDON;

// Servers and applications a failed test left running (one that threw before
// its finally) are stopped once the file's tests are done: their pipes would
// keep the file's process, and so its ctest entry, to its time limit.
// Only a test file's process loads the test runner: the fixtures that borrow a
// helper from here print their one JSON line and nothing more.
const running = new Set();
if (require.main && require.main.filename.endsWith('.test.js')) {
  require('node:test').after(() => Promise.all([...running].map((stop) => stop())));
}
function stoppedAtTheEnd(handle) {
  const stop = handle.stop.bind(handle);
  const once = () => {
    running.delete(once);
    return stop();
  };
  running.add(once);
  handle.stop = once;
  return handle;
}

const startServer = async (script, extraArgs) =>
  stoppedAtTheEnd(await startServerProgram(process.env.KESTROVA_TEST_SERVER, script, extraArgs));

function optionText(url, extra = {}) {
  let storage = extra.storage;
  // Tests that name none get one, removed when the test process ends.
  if (storage === undefined) storage = scratchDirectory('kestrova-node-storage');
  const options = { server: url, tenant: 'tenant-uuid', tenanttoken: 'test-token', storage, loglevelcon: 'none',
    loglevel: 'info', periodictaskintervalms: '200', ...extra };
  return Object.entries(options).map(([key, value]) => `${key}=${value}`).join(',');
}

// The stand-in browser agent (test/jsagent) packed by zip as the archive
// "jsagent-<version>.zip" the monitoring server sends (the stand-in's own
// version unless another is given): { version, data } with the archive's
// bytes in base64. Each script's debug variant is the
// script with "debug" after every id it records.
const STAND_IN_AGENT_VERSION = '1000001372018';
const STAND_IN_MODULES = ['core', '0_bootstrap', 'a_mark', 'b_mark', '9_healthcheck'];
function standInAgentArchive(version = STAND_IN_AGENT_VERSION) {
  const directory = scratchDirectory('kestrova-jsagent');
  const archive = path.join(directory, `jsagent-${version}.zip`);
  try {
    const tree = path.join(directory, 'tree');
    fs.cpSync(path.join(__dirname, 'jsagent'), tree, { recursive: true });
    for (const folder of STAND_IN_MODULES) {
      for (const name of fs.readdirSync(path.join(tree, folder)).filter((file) => file.endsWith('.js'))) {
        const script = fs.readFileSync(path.join(tree, folder, name), 'utf8');
        fs.writeFileSync(path.join(tree, folder, name.replace(/\.js$/, '_dbg.js')),
          script.replace(/(ran: \['core|mark\("[a-z]|bootstrap agent|ran: 9)/g, '$1-debug'));
      }
    }
    execFileSync('zip', ['-q', '-X', '-r', archive, ...STAND_IN_MODULES], { cwd: tree });
    return { version, data: fs.readFileSync(archive).toString('base64') };
  } finally {
    fs.rmSync(directory, { recursive: true, force: true });
  }
}

// A UEM configuration with one application, "shop", chosen by a URL rule
// (contains "/"; rules ignore case unless told), with the given settings.
function shopUem(uemSettings, globalUemConfiguration = { jsAgentUrl: 'vemoragentjs' }) {
  return {
    revision: 3,
    globalUemConfiguration,
    applicationConfigurations: [{ applicationId: 'shop', uemSettings }],
    detectionConfiguration: { detectionRules: [{ targetServicePattern: 'shop',
      filterConfig: { domain: '/', domainMatch: 'Contains', target: 'url' } }] },
  };
}

// Debian's public suffix list as the top-level-domain rules of a
// configuration response: the list's text, and every rule written in Unicode
// paired with its ASCII (punycode) form as node's URL code makes it.
const PUBLIC_SUFFIX_LIST = '/usr/share/publicsuffix/public_suffix_list.dat';
function publicSuffixRules(version) {
  const list = fs.readFileSync(PUBLIC_SUFFIX_LIST);
  const punyDict = [];
  for (const line of list.toString('utf8').split('\n')) {
    const rule = line.split(' ')[0].replace(/^(!|\*\.)/, '');
    if (rule.startsWith('//') || /^[\x00-\x7f]*$/.test(rule)) continue;
    const ascii = url.domainToASCII(rule);
    if (ascii) punyDict.push({ key: rule, value: ascii });
  }
  return { version: String(version), data: list.toString('base64'), punyDict };
}

// A server script whose initial set-up deploys the real-user monitoring
// sensor and hands out the given UEM configuration (and, when given, browser
// agent archives and more parts of the configuration response, say
// { toplevelDomainBinary: publicSuffixRules(7) }).
function uemScript(uem, jsAgents = [], moreParts = {}) {
  const sensors = { knowledgeSensorConfigurations: { entries: [
    { sensorKey: 'com.halvestro.apm.knowledgesensor.java.userexperience', enabled: true, capture: true }] } };
  return { responses: [{
    contentType: 'INITIAL_SETUP', messageType: 'protocols.messages.InitialSetupResponse',
    content: { clusterTimeResponse: { clusterTime: String(Date.now()) },
      configurationResponse: { uemConfiguration: { revision: '3', json: JSON.stringify(uem) },
        runtimeConfiguration: { revision: '2', json: JSON.stringify(sensors) },
        ...(jsAgents.length ? { jsAgentMultiBinaries: jsAgents } : {}), ...moreParts } },
  }] };
}

// Runs fixtures/<name>.js in a new node with the given environment; resolves
// with its exit code, its last JSON line on stdout and the time it took.
// onLine, when given, sees every JSON line of stdout as it comes.
function runFixture(name, env = {}, nodeArgs = [], onLine = undefined) {
  const started = Date.now();
  const child = spawn(process.execPath, [...nodeArgs, path.join(__dirname, 'fixtures', `${name}.js`)], {
    env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  let pending = '';
  child.stdout.on('data', (chunk) => {
    stdout += chunk;
    if (!onLine) return;
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines.filter(Boolean)) {
      try { onLine(JSON.parse(line)); } catch { /* not a JSON line */ }
    }
  });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  return new Promise((resolve) => child.once('exit', (code, signal) => {
    const lines = stdout.trim().split('\n').filter(Boolean);
    let result;
    try { result = JSON.parse(lines[lines.length - 1]); } catch { result = undefined; }
    resolve({ code, signal, result, stdout, stderr, millis: Date.now() - started });
  }));
}

// A test CA, a server certificate for 127.0.0.1 signed by it, and an
// unrelated CA.
function makeCertificates() {
  const dir = scratchDirectory('kestrova-node-tls');
  process.once('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const openssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2',
    '-subj', '/CN=KestrovaTestCA');
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'other.key', '-out', 'other.pem', '-days', '2',
    '-subj', '/CN=OtherCA');
  openssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
  openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '2', '-extfile', 'ext.cnf');
  return (name) => path.join(dir, name);
}

// fixtures/<name>.js (or the script given) as an application that knows
// nothing of the agent, with the agent preloaded (node --require
// harness/preload.js, or the preload file given) unless preload is false,
// node's own options nodeArgs and the application's arguments args, started
// through the wrapper's command when one is given (it runs node), in the
// working folder cwd (the test's without one): its first
// JSON line once it prints it (onLine sees every later one), its process id,
// its stderr, whether it still runs, the signal that ended it, and a stop.
const PRELOAD = path.join(__dirname, '../harness/preload.js');
async function startApplication(name, env,
  { preload = true, onLine = () => {}, nodeArgs = [], args = [], script, wrapper = [], cwd } = {}) {
  const file = script || path.join(__dirname, 'fixtures', `${name}.js`);
  const preloadArgs = preload === false ? [] : ['--require', preload === true ? PRELOAD : preload];
  const [program, ...programArgs] = [...wrapper, process.execPath, ...nodeArgs, ...preloadArgs, file, ...args];
  const child = spawn(program, programArgs,
    { env: { ...process.env, ...env }, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const first = await new Promise((resolve, reject) => {
    let answered = false;
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (answered) onLine(JSON.parse(line));
      else resolve(JSON.parse(line));
      answered = true;
    });
    child.once('exit', (code) => reject(new Error(`the application ended with ${code}: ${stderr}`)));
  });
  return stoppedAtTheEnd({ first, pid: child.pid, stderr: () => stderr,
    alive: () => child.exitCode === null && child.signalCode === null, signal: () => child.signalCode,
    stop: async () => { child.kill('SIGTERM'); await ended; } });
}

// The home as a user installs it, made once per test process: the build's
// home component installed stripped into a scratch prefix. The preload a user
// starts an application through lies in a home's nodejs folder.
let installed;
function installedHome() {
  if (!installed) {
    installed = path.join(scratchDirectory('kestrova-installed'), 'prefix');
    execFileSync(process.env.KESTROVA_CMAKE, ['--install', buildDirectory(), '--prefix', installed, '--component', 'kestrova',
      '--strip'], { stdio: 'ignore' });
  }
  return installed;
}
const preloadOf = (prefix) => path.join(prefix, 'nodejs/preload.js');

// A monitoring server no agent reaches: a port of 127.0.0.1 held for the
// test that drops every connection at once. A stopped server's port is no
// such thing: another test's server may get it next.
async function unreachableServer() {
  const holder = net.createServer((socket) => socket.destroy());
  await new Promise((resolve, reject) => holder.once('error', reject).listen(0, '127.0.0.1', resolve));
  const { port } = holder.address();
  return { port, url: `http://127.0.0.1:${port}/communication`,
    stop: () => new Promise((resolve) => holder.close(() => resolve())) };
}

// The body of a GET to 127.0.0.1; options go to http.get (say { agent: false }).
function get(port, requestPath, options = {}) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: requestPath, ...options }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve(body));
    }).on('error', reject);
  });
}

// The URI of a SUB_PATH record's web request (undefined without one), and
// those of all the server's sub-paths.
const uriOf = (record) => (/uri \{[^}]*value: "([^"]*)"/.exec(decodeSubPath(record)) || [])[1];
const tracedUris = (server) => server.ofType('SUB_PATH').map(uriOf).filter(Boolean);

// The probe's first truthy answer (a promise's too), polled until millis
// pass without progress (then its last answer). Progress is progress()
// rising, say the count of what the server has received: a busy machine
// slows what a test waits for, and the wait lasts while it still moves, up to
// ten times millis in all (a count that never stops rising ends the wait
// too). The bound is times KESTROVA_TEST_TIME_FACTOR (the sanitizer builds'
// slowdown).
async function waitFor(probe, millis = 30000, progress = () => 0) {
  const bound = millis * timeFactor();
  const ceiling = Date.now() + 10 * bound;
  let until = Date.now() + bound;
  let reached = await progress();
  for (;;) {
    const found = await probe();
    if (found) return found;
    const now = await progress();
    if (now > reached) {
      reached = now;
      until = Math.min(Date.now() + bound, ceiling);
    }
    if (Date.now() > until) return found;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// How much slower than a plain build the build under test runs (ctest gives it: cmake/KestrovaTesting.cmake).
const timeFactor = () => Number(process.env.KESTROVA_TEST_TIME_FACTOR) || 1;

// A method key: the MD5 digest's first 8 bytes of the names, big-endian.
const methodKey = (...texts) => BigInt(`0x${crypto.createHash('md5').update(texts.join('')).digest('hex').slice(0, 16)}`);

// Whether headless Chromium is installed (the browser tests skip without it).
function hasChromium() {
  try {
    execFileSync('chromium', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// The DOM headless Chromium ends with after loading the URL (scripts run,
// five seconds of virtual time). Its profile is also its TMPDIR, where it
// makes its singleton socket: a folder below /tmp, removed after.
function chromiumDom(address) {
  const profile = shortScratchDirectory('kestrova-chromium');
  const args = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-extensions', `--user-data-dir=${profile}`,
    '--virtual-time-budget=5000', '--dump-dom', address];
  const options = { timeout: 60000, maxBuffer: 1 << 24, env: { ...process.env, TMPDIR: profile } };
  return new Promise((resolve, reject) => execFile('chromium', args, options, (error, stdout, stderr) => {
    removeScratchDirectory(profile);
    if (error) reject(new Error(`chromium: ${error.message}\n${stderr}`)); else resolve(stdout);
  }));
}

module.exports = { ADDON, startServer, unreachableServer, optionText, runFixture, startApplication, installedHome, preloadOf, get, waitFor,
  timeFactor, uemScript, methodKey, makeCertificates, standInAgentArchive, uriOf, tracedUris,
  STAND_IN_AGENT_VERSION, hasChromium, chromiumDom, decodeSubPath, shopUem, publicSuffixRules, PUBLIC_SUFFIX_LIST };
