'use strict';
// The agent preloaded with page injection into a plain http (and https)
// server that uses every shape of node's response API: what the client
// receives equals what the same server sends without the agent, except the
// injected tag, the agent's own cookies and the headers injected pages get;
// every request, finished or not, gives exactly one sub-path. The agent's
// cookies follow the application's (also one set in a writeHead wrapper),
// each client gets its own session cookie, and the header objects and arrays
// the application gives node on every response stay as they were.
const test = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const path = require('node:path');
const zlib = require('node:zlib');

const { ADDON, startServer, optionText, decodeSubPath, startApplication, waitFor } = require('./support');
const { agentLogLines } = require('../harness/agentLog');
const { setUpScript } = require('../demo/standIn');
const { scratchDirectory } = require('../../testing/node/scratch');

const TAG = /<script type="text\/javascript" src="\/vemoragentjs_ICA_10137\.js" [^>]*><\/script>/g;
// The agent's own cookies, and the headers it gives the pages it injects.
const AGENT_COOKIE = /^(qvPC|qvCookie|qjVisitor)=/;
const INJECTION_HEADERS = ['x-kestrova-js-injection', 'x-vemor-js-agent'];

// Path, method, whether the page gets the tag (UNTAGGED: taken for injection,
// but no tag goes in); 'abort' ends the request once the response starts,
// 'poll' once the application has the request; 'continue' and 'expect' send
// an Expect header (the server's checkContinue and checkExpectation listeners
// answer). A page whose head went out before its body with its length
// (flush-headers) goes untagged.
const UNTAGGED = 'untagged';
const SHAPES = [
  ['/length-end', 'GET', true], ['/length-write-end', 'GET', true], ['/length-head-write', 'GET', true],
  ['/head-end', 'GET', true], ['/untagged-end', 'GET', UNTAGGED], ['/untagged-length', 'GET', UNTAGGED],
  ['/untagged-length', 'HEAD', false], ['/untagged-write', 'GET', UNTAGGED], ['/untagged-write', 'HEAD', false],
  ['/length-end', 'HEAD', false],
  ['/constant-head', 'GET', true], ['/constant-cookies', 'GET', true], ['/constant-raw-head', 'GET', true],
  ['/constant-raw-pairs', 'GET', true], ['/session-on-write', 'GET', true], ['/session-on-end', 'GET', true],
  ['/policy-none', 'GET', false], ['/policy-self', 'GET', true], ['/continue', 'continue', true],
  ['/continue-request', 'continue', true], ['/expectation', 'expect', true],
  ['/cookies-set-header', 'GET', true], ['/cookies-write-head', 'GET', true],
  ['/cookie-write-head-single', 'GET', true], ['/raw-array', 'GET', false], ['/raw-array-page', 'GET', true],
  ['/raw-pairs-page', 'GET', true], ['/message-and-headers', 'GET', true], ['/end-hex', 'GET', false],
  ['/write-base64', 'GET', false], ['/page-hex', 'GET', true], ['/page-base64', 'GET', true],
  ['/page-latin1', 'GET', true], ['/text-latin1', 'GET', false], ['/page-callbacks', 'GET', true],
  ['/end-chunk-callback', 'GET', true], ['/flush-headers', 'GET', UNTAGGED], ['/head', 'HEAD', false],
  ['/no-content', 'GET', false], ['/reset-content', 'GET', false], ['/not-modified', 'GET', false],
  ['/gzip', 'GET', true], ['/deflate', 'GET', true], ['/br', 'GET', false],
  ['/aborted', 'abort', true], ['/long-poll', 'poll', false], ['/callbacks', 'GET', false],
];

// Pages cut into pieces at random byte positions (the seed in the label of a
// failure), with their length set before the body, in writeHead or not at
// all, the last piece given to end or not: each one gets the tag.
function generatedShapes(seed, count) {
  let state = seed;
  const random = (below) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return (state >>> 12) % below;
  };
  const PAGE_LENGTH = 127;
  return Array.from({ length: count }, () => {
    const cuts = [...new Set(Array.from({ length: random(4) }, () => 1 + random(PAGE_LENGTH - 1)))].sort((a, b) => a - b);
    const length = ['none', 'set', 'head'][random(3)];
    const last = random(2) ? 'piece' : 'none';
    return [`/generated?length=${length}&cuts=${cuts.join(',')}&last=${last}&seed=${seed}`, 'GET', true];
  });
}

// A self-signed certificate for 127.0.0.1.
function makeCertificate() {
  const dir = scratchDirectory('kestrova-shapes-tls');
  process.once('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'key.pem', '-out', 'cert.pem',
    '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { cwd: dir, stdio: 'pipe' });
  return { SHAPES_TLS_KEY: path.join(dir, 'key.pem'), SHAPES_TLS_CERT: path.join(dir, 'cert.pem') };
}

// The fixture application, with or without the agent: its port, the paths it
// holds unanswered, its stderr and a stop.
async function startShapes(env, preload) {
  const waiting = new Set();
  const app = await startApplication('response-shapes', env,
    { preload, onLine: (message) => waiting.add(message.waiting) });
  return { ...app, port: app.first.port, waiting };
}

// Paths whose responses carry the application's cookies, asked three times in a row.
const COOKIE_PATHS = ['/constant-head', '/constant-cookies', '/constant-raw-head', '/constant-raw-pairs',
  '/session-on-write', '/session-on-end'];
const EXPECT = { continue: { Expect: '100-continue' }, expect: { Expect: 'kestrova-test' } };

// One request on a connection of its own: status, message, raw headers and body.
function fetch(app, tls, requestPath, kind) {
  const method = kind === 'HEAD' ? 'HEAD' : 'GET';
  const client = tls ? https : http;
  return new Promise((resolve, reject) => {
    const outgoing = client.request({ host: '127.0.0.1', port: app.port, path: requestPath, method, agent: false,
      rejectUnauthorized: false, headers: EXPECT[kind] }, (response) => {
      const chunks = [];
      const result = () => ({ status: response.statusCode, message: response.statusMessage,
        headers: response.rawHeaders, body: Buffer.concat(chunks) });
      if (kind === 'abort') {
        outgoing.destroy();
        resolve(result());
        return;
      }
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve(result()));
    });
    outgoing.on('error', (error) => (kind === 'abort' || kind === 'poll' ? resolve(undefined) : reject(error)));
    outgoing.end();
    if (kind === 'poll') {
      waitFor(() => app.waiting.has(requestPath)).then(() => {
        outgoing.destroy();
        resolve(undefined);
      });
    }
  });
}

// Header name (lower case) -> values in order, without the date.
function headerLists(rawHeaders) {
  const lists = new Map();
  for (let i = 0; i < rawHeaders.length; i += 2) {
    const name = rawHeaders[i].toLowerCase();
    if (name === 'date') continue;
    lists.set(name, [...(lists.get(name) || []), rawHeaders[i + 1]]);
  }
  return lists;
}

function decoded(response) {
  const coding = headerLists(response.headers).get('content-encoding');
  if (!coding) return response.body.toString('latin1');
  const decode = { gzip: zlib.gunzipSync, deflate: zlib.inflateSync, br: zlib.brotliDecompressSync }[coding[0]];
  return decode(response.body).toString('latin1');
}

// The framing headers of a response, each length checked against the body
// the client got (all of it, unless the client left early).
function framing(label, response, kind) {
  const lists = headerLists(response.headers);
  const length = lists.get('content-length');
  if (length && kind !== 'HEAD' && kind !== 'abort') {
    assert.deepStrictEqual(length, [String(response.body.length)], label);
  }
  return { length: length && (kind === 'HEAD' ? length : 'the body\'s'), chunked: lists.get('transfer-encoding') };
}

// What the client got from the agent's server, less what the agent may add,
// against what it got without the agent: framed alike (a length where node
// sends one, chunks where it sends them). A page injected whose client went
// away early has no tag yet.
function assertSameButInjection(label, withAgent, without, injected, tagged, kind) {
  assert.strictEqual(withAgent.status, without.status, label);
  assert.strictEqual(withAgent.message, without.message, label);
  const body = decoded(withAgent);
  const tags = body.match(TAG) || [];
  assert.strictEqual(tags.length, tagged ? 1 : 0, `${label}: ${body}`);
  assert.strictEqual(body.replace(TAG, ''), decoded(without), label);
  if (!tagged) assert.deepStrictEqual(withAgent.body, without.body, label);
  assert.deepStrictEqual(framing(label, withAgent, kind), framing(label, without, kind), label);
  const ours = headerLists(withAgent.headers);
  const theirs = headerLists(without.headers);
  const cookies = ours.get('set-cookie') || [];
  const ownCookies = cookies.filter((cookie) => !AGENT_COOKIE.test(cookie));
  assert.deepStrictEqual(ownCookies, theirs.get('set-cookie') || [], label);
  for (const name of ['set-cookie', 'content-length']) {
    ours.delete(name);
    theirs.delete(name);
  }
  if (injected) for (const name of INJECTION_HEADERS) ours.delete(name);
  assert.deepStrictEqual(Object.fromEntries(ours), Object.fromEntries(theirs), label);
}

const uriOf = (record) => (/uri \{[^}]*value: "([^"]*)"/.exec(decodeSubPath(record)) || [])[1];

async function driveShapes(tls) {
  const env = tls ? makeCertificate() : {};
  const server = await startServer(setUpScript());
  const storage = scratchDirectory('kestrova-shapes');
  const plain = await startShapes(env, false);
  const traced = await startShapes({ ...env, KESTROVA_NODE_ADDON: ADDON, KESTROVA_UEM: '1',
    KESTROVA_OPTIONS: optionText(server.url, { storage }) }, true);
  try {
    // Pages are injected once the agent has its configuration: wait for the first injected page.
    const probe = async () => decoded(await fetch(traced, tls, '/probe', 'GET')).match(TAG);
    assert.ok(await waitFor(probe), 'no page was injected');
    const requested = new Map();
    const failures = [];
    const answers = new Map();
    for (const [requestPath, kind, injected] of [...SHAPES, ...generatedShapes(Date.now() % 100000, 24)]) {
      const without = await fetch(plain, tls, requestPath, kind);
      const withAgent = await fetch(traced, tls, requestPath, kind);
      const uri = requestPath.split('?')[0];
      requested.set(uri, (requested.get(uri) || 0) + 1);
      answers.set(`${kind} ${requestPath}`, withAgent);
      try {
        if (kind === 'poll') assert.strictEqual(withAgent, without);
        else {
          assertSameButInjection(`${kind} ${requestPath}`, withAgent, without, Boolean(injected),
            injected === true && kind !== 'abort', kind);
        }
      } catch (error) {
        failures.push(error.message);
      }
    }
    assert.strictEqual(failures.join('\n'), '');
    // HEAD answers an untagged page with the length GET sends.
    for (const requestPath of ['/untagged-length', '/untagged-write']) {
      const length = (kind) => headerLists(answers.get(`${kind} ${requestPath}`).headers).get('content-length');
      assert.deepStrictEqual(length('HEAD'), length('GET'), requestPath);
    }
    // Three clients in a row: each gets a session cookie of its own, after the application's cookies.
    for (const requestPath of COOKIE_PATHS) {
      const sessions = new Set();
      for (let client = 0; client < 3; client++) {
        const cookies = headerLists((await fetch(traced, tls, requestPath, 'GET')).headers).get('set-cookie') || [];
        requested.set(requestPath, requested.get(requestPath) + 1);
        const firstOwn = cookies.findIndex((cookie) => AGENT_COOKIE.test(cookie));
        assert.ok(firstOwn > 0 && cookies.slice(firstOwn).every((cookie) => AGENT_COOKIE.test(cookie)),
          `${requestPath}: ${cookies}`);
        const session = cookies.filter((cookie) => cookie.startsWith('qvCookie='));
        assert.strictEqual(session.length, 1, `${requestPath}: ${cookies}`);
        sessions.add(session[0].split(';')[0]);
      }
      assert.strictEqual(sessions.size, 3, `${requestPath}: ${[...sessions]}`);
    }
    // Each of the four constant paths answered four times (a response's finish may follow its client's end).
    const constants = await waitFor(async () => {
      const answer = JSON.parse((await fetch(traced, tls, '/constants', 'GET')).body);
      return answer.checked === 4 * 4 && answer;
    });
    assert.deepStrictEqual(constants, { checked: 4 * 4, changed: [] });
    assert.ok(traced.alive(), traced.stderr());
    // Every request gives one sub-path, the ones the client gave up on too.
    // Each record is decoded once (protoc runs synchronously, and the server's output must keep flowing).
    const counts = new Map();
    let decodedRecords = 0;
    const counted = () => {
      const subPaths = server.ofType('SUB_PATH');
      for (; decodedRecords < subPaths.length; ++decodedRecords) {
        const uri = uriOf(subPaths[decodedRecords]);
        if (uri && uri !== '/probe' && uri !== '/constants') counts.set(uri, (counts.get(uri) || 0) + 1);
      }
      return counts;
    };
    await waitFor(() => [...requested].every(([uri, times]) => (counted().get(uri) || 0) >= times));
    assert.deepStrictEqual(Object.fromEntries(counted()), Object.fromEntries(requested));
  } finally {
    await plain.stop();
    await traced.stop();
    await server.stop();
  }
  assert.strictEqual(traced.stderr(), '');
  const log = agentLogLines(storage);
  fs.rmSync(storage, { recursive: true, force: true });
  assert.deepStrictEqual(log.filter((line) => /\] severe\b|MethodExitMissing|UEM: /.test(line)), []);
}

test('every response shape of a plain http server reaches the client as without the agent', () => driveShapes(false));

test('the same over https', () => driveShapes(true));
