'use strict';
// The agent preloaded with page injection into a plain http (and https)
// server that uses every shape of node's response API: what the client
// receives equals what the same server sends without the agent, except the
// injected tag, the agent's own cookies and the headers injected pages get;
// every request, finished or not, gives exactly one sub-path. The agent's
// cookies follow the application's (also one set in a writeHead wrapper),
// each client gets its own session cookie, and the header objects and arrays
// the application gives node on every response stay as they were. On raw
// connections, every way an application frames a page (pages that end inside
// an injection point never confirmed too) is compared byte for byte with
// plain node, a second request on each connection included; and a page with
// its length set streams as without the agent: its first byte before its
// end, node's errors for writes after the client left, back-pressure, and
// node's errors for an encoding it does not know.
const test = require('../../testing/node/parts');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const net = require('node:net');
const path = require('node:path');
const zlib = require('node:zlib');

const { ADDON, startServer, optionText, startApplication, waitFor, timeFactor, uriOf } = require('./support');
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
// answer). An injected page whose head goes before the end of its body with
// a length (UNSIZED) goes as node frames a body without one: chunks.
const UNTAGGED = 'untagged';
const UNSIZED = 'unsized';
const SHAPES = [
  ['/length-end', 'GET', true], ['/length-write-end', 'GET', true, UNSIZED],
  ['/length-head-write', 'GET', true, UNSIZED], ['/head-end', 'GET', true], ['/untagged-end', 'GET', UNTAGGED],
  ['/untagged-length', 'GET', UNTAGGED], ['/untagged-length', 'HEAD', false],
  ['/untagged-write', 'GET', UNTAGGED, UNSIZED], ['/untagged-write', 'HEAD', false],
  ['/length-end', 'HEAD', false],
  ['/constant-head', 'GET', true], ['/constant-cookies', 'GET', true], ['/constant-raw-head', 'GET', true],
  ['/constant-raw-pairs', 'GET', true], ['/session-on-write', 'GET', true], ['/session-on-end', 'GET', true],
  ['/policy-none', 'GET', false], ['/policy-self', 'GET', true], ['/continue', 'continue', true],
  ['/continue-request', 'continue', true], ['/expectation', 'expect', true],
  ['/cookies-set-header', 'GET', true], ['/cookies-write-head', 'GET', true],
  ['/cookie-write-head-single', 'GET', true], ['/raw-array', 'GET', false], ['/raw-array-page', 'GET', true],
  ['/raw-pairs-page', 'GET', true], ['/message-and-headers', 'GET', true], ['/end-hex', 'GET', false],
  ['/write-base64', 'GET', false], ['/page-hex', 'GET', true], ['/page-base64', 'GET', true],
  ['/page-latin1', 'GET', true], ['/page-wide', 'GET', true], ['/text-latin1', 'GET', false], ['/page-callbacks', 'GET', true],
  ['/end-chunk-callback', 'GET', true], ['/flush-headers', 'GET', true, UNSIZED], ['/head', 'HEAD', false],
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
    const writesFirst = length !== 'none' && (cuts.length > 0 || last === 'none');
    return [`/generated?length=${length}&cuts=${cuts.join(',')}&last=${last}&seed=${seed}`, 'GET', true,
      writesFirst ? UNSIZED : undefined];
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
// sends one, chunks where it sends them), unless unsized. A page injected
// whose client went away early has no tag yet.
function assertSameButInjection(label, withAgent, without, injected, tagged, kind, unsized) {
  assert.strictEqual(withAgent.status, without.status, label);
  assert.strictEqual(withAgent.message, without.message, label);
  const body = decoded(withAgent);
  const tags = body.match(TAG) || [];
  assert.strictEqual(tags.length, tagged ? 1 : 0, `${label}: ${body}`);
  assert.strictEqual(body.replace(TAG, ''), decoded(without), label);
  if (!tagged) assert.deepStrictEqual(withAgent.body, without.body, label);
  assert.deepStrictEqual(framing(label, withAgent, kind),
    unsized ? { length: undefined, chunked: ['chunked'] } : framing(label, without, kind), label);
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
  if (unsized) ours.delete('transfer-encoding');
  assert.deepStrictEqual(Object.fromEntries(ours), Object.fromEntries(theirs), label);
}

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
    // The requests' own pace bounds the waits for what they cause below.
    const started = Date.now();
    for (const [requestPath, kind, injected, unsized] of [...SHAPES, ...generatedShapes(Date.now() % 100000, 24)]) {
      const without = await fetch(plain, tls, requestPath, kind);
      const withAgent = await fetch(traced, tls, requestPath, kind);
      const uri = requestPath.split('?')[0];
      requested.set(uri, (requested.get(uri) || 0) + 1);
      answers.set(`${kind} ${requestPath}`, withAgent);
      try {
        if (kind === 'poll') assert.strictEqual(withAgent, without);
        else {
          assertSameButInjection(`${kind} ${requestPath}`, withAgent, without, Boolean(injected),
            injected === true && kind !== 'abort', kind, unsized === UNSIZED);
        }
      } catch (error) {
        failures.push(error.message);
      }
    }
    assert.strictEqual(failures.join('\n'), '');
    // HEAD answers an untagged page with the length GET sends (where the whole page goes with the head).
    for (const requestPath of ['/untagged-length']) {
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
    const pace = Math.max(30000, Date.now() - started);
    // Each of the four constant paths answered four times (a response's finish may follow its client's end).
    let checked = 0;
    const constants = await waitFor(async () => {
      const answer = JSON.parse((await fetch(traced, tls, '/constants', 'GET')).body);
      checked = answer.checked;
      return answer.checked === 4 * 4 && answer;
    }, pace, () => checked);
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
    await waitFor(() => [...requested].every(([uri, times]) => (counted().get(uri) || 0) >= times), pace,
      () => server.ofType('SUB_PATH').length);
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

// A response read off the front of the bytes of a connection as a strict
// client reads it: no body for HEAD, 1xx, 204 and 304, then chunks, a
// length, or the rest up to the connection's end (also where toClose says
// a length is not to be trusted). undefined while incomplete; a framing
// fault fails the test.
function parseResponse(bytes, method, closed, toClose = false) {
  const headEnd = bytes.indexOf('\r\n\r\n');
  if (headEnd < 0) return undefined;
  const lines = bytes.subarray(0, headEnd).toString('latin1').split('\r\n');
  const statusLine = lines.shift();
  // Each field: its name in lower case, its value, its line as sent.
  const fields = lines.map((line) => [line.slice(0, line.indexOf(':')).toLowerCase(),
    line.slice(line.indexOf(':') + 1).trim(), line]);
  const values = (name) => fields.filter(([field]) => field === name).map(([, value]) => value);
  const status = Number(statusLine.split(' ')[1]);
  const response = (body, size) => ({ statusLine, fields, body, size });
  let at = headEnd + 4;
  if (method === 'HEAD' || status < 200 || status === 204 || status === 304) return response(Buffer.alloc(0), at);
  if (values('transfer-encoding').length > 0) {
    assert.deepStrictEqual(values('transfer-encoding'), ['chunked'], statusLine);
    const parts = [];
    for (;;) {
      const lineEnd = bytes.indexOf('\r\n', at);
      if (lineEnd < 0) return undefined;
      const sizeText = bytes.subarray(at, lineEnd).toString('latin1');
      assert.match(sizeText, /^[0-9a-f]+$/i, `chunk size line at ${at}: ${bytes.toString('latin1')}`);
      const size = parseInt(sizeText, 16);
      const dataEnd = lineEnd + 2 + size;
      if (bytes.length < dataEnd + 2) return undefined;
      assert.strictEqual(bytes.subarray(dataEnd, dataEnd + 2).toString('latin1'), '\r\n', `chunk end at ${dataEnd}`);
      if (size === 0) return response(Buffer.concat(parts), dataEnd + 2);
      parts.push(bytes.subarray(lineEnd + 2, dataEnd));
      at = dataEnd + 2;
    }
  }
  const length = values('content-length');
  if (length.length > 0 && !toClose) {
    assert.strictEqual(length.length, 1, statusLine);
    const end = at + Number(length[0]);
    return bytes.length < end ? undefined : response(bytes.subarray(at, end), end);
  }
  return closed ? response(bytes.subarray(at), bytes.length) : undefined;
}

// A raw connection to 127.0.0.1: send, and the next response once complete
// (a deadline of 20 s), or the bytes once a test of them holds.
function rawConnection(port) {
  const socket = net.connect(port, '127.0.0.1');
  let bytes = Buffer.alloc(0);
  let closed = false;
  let wake = () => {};
  socket.on('data', (chunk) => {
    bytes = Buffer.concat([bytes, chunk]);
    wake();
  });
  socket.on('close', () => {
    closed = true;
    wake();
  });
  socket.on('error', () => {});
  async function until(test, what) {
    const bound = 20000 * timeFactor();
    const deadline = Date.now() + bound;
    for (;;) {
      const found = test(bytes, closed);
      if (found !== undefined) return found;
      if (closed) throw new Error(`the connection closed before ${what}: ${bytes.toString('latin1')}`);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no ${what} within ${bound / 1000} s: ${bytes.toString('latin1')}`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        wake = () => {
          clearTimeout(timer);
          resolve();
        };
      });
    }
  }
  return {
    socket,
    until,
    closed: () => closed,
    async next(method) {
      const response = await until((now, ended) => parseResponse(now, method, ended), 'a whole response');
      bytes = bytes.subarray(response.size);
      return response;
    },
  };
}

const rawRequest = (method, target, version, headers = {}) => `${method} ${target} HTTP/${version}\r\nHost: shop\r\n` +
  `${Object.entries(headers).map(([name, value]) => `${name}: ${value}\r\n`).join('')}\r\n`;

// The framing table: every way of /framed with every page, cut at random
// positions of the seed. framing 'same': the agent's response is framed as
// plain node's (a length corrected by the tag's); 'unsized': the page's
// head went before its end with a length, and the injected page goes as
// node frames a body without one. toClose: the application's length is
// wrong, so both are read to the connection's end (Connection: close).
const FRAMED_PAGES = { full: true, later: true, link: false, script: false, large: true, deep: true, long: true };
function framingRows(seed) {
  let state = seed;
  const random = (below) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return (state >>> 12) % below;
  };
  const rows = [];
  // Where cuts fall: within each page's bytes.
  const LENGTHS = { full: 127, later: 153, link: 104, script: 90, large: 13599, deep: 7984, long: 44098 };
  for (const page of Object.keys(FRAMED_PAGES)) {
    for (const way of ['end', 'end-length', 'head-end', 'text-end', 'text-head-end', 'write', 'write-end', 'head-write', 'write-last', 'flush',
      'flush-end', 'chunked', 'short-end', 'long-write', 'no-count', 'pipe', 'static']) {
      const cuts = [...new Set(Array.from({ length: random(4) }, () => 1 + random(LENGTHS[page] - 1)))]
        .sort((a, b) => a - b);
      const target = `/framed?way=${way}&page=${page}&cuts=${cuts.join(',')}&seed=${seed}`;
      const writesFirst = ['write-end', 'head-write', 'flush', 'flush-end', 'long-write', 'pipe', 'static']
        .includes(way) || (way === 'write-last' && cuts.length > 0);
      const noCount = way === 'no-count';
      rows.push({ method: 'GET', target, version: '1.1', framing: writesFirst ? 'unsized' : 'same',
        tagged: FRAMED_PAGES[page] && !noCount, injected: !noCount,
        toClose: ['short-end', 'long-write', 'no-count'].includes(way) });
    }
    // Parts of the page go as the application wrote them, cookies and all:
    // a client puts them together at their offsets. express's static file
    // server answers a Range with a 206 and the whole page with the tag.
    const partial = { method: 'GET', version: '1.1', framing: 'same', tagged: false, injected: false,
      asWritten: true, headers: { Range: 'bytes=0-59' } };
    for (const way of ['range-end', 'range-write', 'range-unsatisfiable']) {
      rows.push({ ...partial, target: `/framed?way=${way}&page=${page}&cuts=${random(LENGTHS[page] - 1) + 1}` });
    }
    if (process.env.KESTROVA_EXPRESS) {
      const served = `/framed?way=express-static&page=${page}`;
      rows.push({ ...partial, target: served }, { ...partial, target: served, headers: { Range: 'bytes=20-' } },
        { ...partial, target: served, headers: { Range: 'bytes=-30' } },
        { method: 'GET', version: '1.1', target: served, framing: 'unsized', tagged: FRAMED_PAGES[page],
          injected: true });
    }
    const bodiless = { version: '1.1', framing: 'same', tagged: false, injected: false };
    // HEAD, and a 304 for the validator the static GET above got.
    const statically = `/framed?way=static&page=${page}`;
    rows.push({ ...bodiless, method: 'HEAD', target: statically },
      { ...bodiless, method: 'HEAD', target: `/framed?way=end-length&page=${page}` },
      { ...bodiless, method: 'GET', target: statically, etagOf: statically });
  }
  const bodiless = { method: 'GET', version: '1.1', framing: 'same', tagged: false, injected: false };
  rows.push({ ...bodiless, target: '/no-content' }, { ...bodiless, target: '/not-modified' },
    { ...bodiless, method: 'HEAD', target: '/head' });
  // HTTP/1.0 asking to keep the connection: a length keeps it, a page without one ends with it.
  const old = { method: 'GET', version: '1.0', headers: { Connection: 'keep-alive' }, tagged: true, injected: true };
  rows.push({ ...old, target: '/framed?way=end-length&page=full', framing: 'same' },
    { ...old, target: '/framed?way=write-end&page=later&cuts=40', framing: 'unsized' },
    { ...old, target: '/framed?way=pipe&page=link&cuts=20', framing: 'unsized', tagged: false });
  return rows;
}

// One row on a connection of its own: its response, and where that keeps
// the connection, the response to a second request on it.
async function exchange(app, row, etags) {
  const connection = rawConnection(app.port);
  try {
    const headers = { ...row.headers, ...(row.toClose ? { Connection: 'close' } : {}),
      ...(row.etagOf ? { 'If-None-Match': etags.get(row.etagOf) } : {}) };
    connection.socket.write(rawRequest(row.method, row.target, row.version, headers));
    const first = row.toClose
      ? await connection.until((bytes, closed) => (closed ? parseResponse(bytes, row.method, true, true) : undefined),
        'the connection\'s end')
      : await connection.next(row.method);
    const etag = first.fields.find(([name]) => name === 'etag');
    if (etag) etags.set(row.target.replace(/&cuts=.*/, ''), etag[1]);
    let second;
    if (!first.fields.some(([name, value]) => name === 'connection' && /close/i.test(value)) && !row.toClose) {
      connection.socket.write(rawRequest('GET', '/second', row.version, row.headers));
      second = await connection.next('GET');
      second = `${second.statusLine} ${second.body}`;
    }
    return { ...first, second };
  } finally {
    connection.socket.destroy();
  }
}

// The agent's response against plain node's, less what the agent adds
// (its cookies, the markers of a page it injects, the tag), byte for byte:
// the status line, every other header line in order, the payload; the
// framing as the row expects it.
const FRAMING_FIELDS = new Set(['content-length', 'transfer-encoding', 'connection', 'keep-alive']);
function assertFramedAlike(label, row, withAgent, without) {
  assert.strictEqual(withAgent.statusLine, without.statusLine, label);
  if (row.asWritten) {
    const lines = (response) => response.fields.filter(([name]) => name !== 'date').map(([, , line]) => line);
    assert.deepStrictEqual(lines(withAgent), lines(without), label);
    assert.ok(withAgent.body.equals(without.body), `${label}: ${withAgent.body.toString('latin1')}`);
    assert.strictEqual(withAgent.second, without.second, `${label}: the second response`);
    return;
  }
  const lines = (response, ours) => response.fields.filter(([name, value]) => name !== 'date' &&
    !FRAMING_FIELDS.has(name) && !(ours && (INJECTION_HEADERS.includes(name) ||
      (name === 'set-cookie' && AGENT_COOKIE.test(value))))).map(([, , line]) => line);
  assert.deepStrictEqual(lines(withAgent, true), lines(without, false), label);
  assert.deepStrictEqual(INJECTION_HEADERS.filter((name) => withAgent.fields.some(([field]) => field === name)),
    row.injected ? INJECTION_HEADERS : [], `${label}: the injection markers`);
  const body = withAgent.body.toString('latin1');
  assert.strictEqual((body.match(TAG) || []).length, row.tagged ? 1 : 0, `${label}: ${body}`);
  assert.strictEqual(body.replace(TAG, ''), without.body.toString('latin1'), label);
  const framingOf = (response) => {
    const fields = {};
    for (const [name, value] of response.fields) if (FRAMING_FIELDS.has(name)) (fields[name] ??= []).push(value);
    return fields;
  };
  const expected = framingOf(without);
  if (row.framing === 'unsized') {
    delete expected['content-length'];
    if (row.version === '1.1') expected['transfer-encoding'] = ['chunked'];
    else {
      expected.connection = ['close'];
      delete expected['keep-alive'];
    }
  } else if (body.length !== without.body.length) {
    expected['content-length'] &&= [String(Number(expected['content-length'][0]) + body.length -
      without.body.length)];
  }
  assert.deepStrictEqual(framingOf(withAgent), expected, label);
  // A second request on the connection gets its own response (HTTP/1.0 without a length ends it).
  const closes = row.version === '1.0' && row.framing === 'unsized';
  assert.strictEqual(withAgent.second, closes ? undefined : without.second, `${label}: the second response`);
  if (!row.toClose && !closes) assert.strictEqual(withAgent.second, 'HTTP/1.1 200 OK second\n', label);
}

// Pieces of the body a raw connection has (chunked or not) once its head is complete.
function bodySoFar(bytes) {
  const headEnd = bytes.indexOf('\r\n\r\n');
  if (headEnd < 0) return 0;
  const rest = bytes.subarray(headEnd + 4);
  const head = bytes.subarray(0, headEnd + 2).toString('latin1');
  if (!/\r\ntransfer-encoding: chunked\r\n/i.test(head)) return rest.length;
  const chunk = /^([0-9a-f]+)\r\n/i.exec(rest.toString('latin1'));
  return chunk && parseInt(chunk[1], 16) > 0 ? rest.length - chunk[0].length : 0;
}

// The events of one application: its first body byte before it ends, write
// answers after its client has gone, back-pressure under a slow reader.
async function driveEvents(app, lines, label) {
  const results = {};
  // The head and a first body byte arrive while the application holds the rest back.
  const early = rawConnection(app.port);
  early.socket.write(rawRequest('GET', `/early?id=${label}`, '1.1'));
  await early.until((bytes) => (bodySoFar(bytes) > 0 ? true : undefined), 'the first body byte');
  await fetch(app, false, `/release?id=${label}`, 'GET');
  const page = await early.next('GET');
  early.socket.destroy();
  results.early = page.body.toString('latin1').replace(TAG, '');
  // The client goes after the first piece: what the application's writes get.
  const gone = rawConnection(app.port);
  gone.socket.write(rawRequest('GET', `/gone?id=${label}`, '1.1'));
  await gone.until((bytes) => (bodySoFar(bytes) > 0 ? true : undefined), 'the first body byte');
  gone.socket.destroy();
  results.gone = (await waitFor(() => lines.find((line) => line.gone === label))).results;
  // A reader that reads nothing until the application finds write answering false.
  const slow = await new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: app.port, path: `/slow?id=${label}`, agent: false }, (response) => {
      response.pause();
      waitFor(() => lines.find((line) => line.blocked === label || line.ended === label)).then((first) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => resolve({ first, body: Buffer.concat(chunks).toString('latin1') }));
        response.resume();
      });
    }).on('error', reject);
  });
  // An encoding node does not know: node's own errors.
  const unknown = rawConnection(app.port);
  unknown.socket.write(rawRequest('GET', `/unknown-encoding?id=${label}`, '1.1'));
  const { write, end } = await waitFor(() => lines.find((line) => line.encoding === label));
  unknown.socket.destroy();
  results.unknownEncoding = { write, end };
  const ended = await waitFor(() => lines.find((line) => line.ended === label));
  results.slow = { blockedFirst: slow.first?.blocked === label, tags: (slow.body.match(TAG) || []).length,
    length: slow.body.replace(TAG, '').length, drained: ended.drains === ended.falses && ended.falses > 0 };
  return results;
}

// The fixture application without and with the agent (once the agent injects
// pages), each with the JSON lines it printed; stop ends all and checks that
// the agent's application said nothing on stderr.
async function startPair() {
  const server = await startServer(setUpScript());
  const start = async (env, preload) => {
    const lines = [];
    const app = await startApplication('response-shapes', env, { preload, onLine: (line) => lines.push(line) });
    return { ...app, port: app.first.port, waiting: new Set(), lines };
  };
  const plain = await start({}, false);
  const traced = await start({ KESTROVA_NODE_ADDON: ADDON, KESTROVA_UEM: '1',
    KESTROVA_OPTIONS: optionText(server.url) }, true);
  const stop = async () => {
    await plain.stop();
    await traced.stop();
    await server.stop();
    assert.strictEqual(traced.stderr(), '');
  };
  try {
    const probe = async () => decoded(await fetch(traced, false, '/probe', 'GET')).match(TAG);
    assert.ok(await waitFor(probe), 'no page was injected');
  } catch (error) {
    await stop();
    throw error;
  }
  return { plain, traced, stop };
}

test('every way of framing a page, on raw connections, as without the agent but for the injection', async (t) => {
  if (!process.env.KESTROVA_EXPRESS) t.diagnostic('express\'s static file server skipped: npm did not install express');
  const { plain, traced, stop } = await startPair();
  try {
    const seed = Date.now() % 100000;
    const failures = [];
    const etags = { plain: new Map(), traced: new Map() };
    for (const row of framingRows(seed)) {
      const label = `${row.method} ${row.target} HTTP/${row.version} (seed ${seed})`;
      try {
        const without = await exchange(plain, row, etags.plain);
        const withAgent = await exchange(traced, row, etags.traced);
        assertFramedAlike(label, row, withAgent, without);
      } catch (error) {
        failures.push(error.message);
      }
    }
    assert.strictEqual(failures.join('\n'), '');
    assert.ok(traced.alive(), traced.stderr());
  } finally {
    await stop();
  }
});

test('a sized page streams: its first byte before its end, write errors, back-pressure and refused encodings as ' +
  'without the agent',
  async () => {
    const { plain, traced, stop } = await startPair();
    try {
      const expected = await driveEvents(plain, plain.lines, 'plain');
      assert.deepStrictEqual(expected.gone.map(({ error }) => error), Array(4).fill('ERR_STREAM_DESTROYED'));
      assert.deepStrictEqual(expected.slow, { blockedFirst: true, tags: 0, length: expected.slow.length,
        drained: true });
      assert.strictEqual(expected.unknownEncoding.write, 'ERR_UNKNOWN_ENCODING');
      const events = await driveEvents(traced, traced.lines, 'traced');
      assert.deepStrictEqual(events, { ...expected, slow: { ...expected.slow, tags: 1 } });
    } finally {
      await stop();
    }
  });
