'use strict';
// A secret put after a secret-looking name, in whatever form an option text,
// an environment variable or the command line gives it, never reaches the
// agent's log, its stderr or a message the server receives: generated forms
// (separators, quotes, percent-encoding, case, look-alikes outside ASCII,
// splits into the next item or argument), each run of the real add-on searched
// for any 6-character piece of its secrets.
const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');

const { ADDON, startServer, optionText, waitFor } = require('./support');
const { agentLogLines } = require('../harness/agentLog');
const { scratchDirectory } = require('../../testing/node/scratch');

const PRELOAD = path.join(__dirname, '../harness/preload.js');
const APPLICATION = path.join(__dirname, 'fixtures', 'hello-world.js');

const SECRET_NAMES = ['tenanttoken', '--tenanttoken', '-tenanttoken', 'QV_TENANTTOKEN', 'VEMOR_TENANTTOKEN',
  'tenant-token', 'token', 'api-key', 'apikey', 'DB_PASSWORD', 'passwd', 'secret', 'AWS_SECRET_ACCESS_KEY', 'auth',
  'authorization', 'cookie', 'credentials', 'passphrase', 'session_key', 'private-key', 'x_pwd'];
// Between name and secret: ASCII separators, escapes, quotes, look-alikes of
// '=' and ':' and blanks outside ASCII, nothing at all; blanks, tabs, newlines
// and ',' also split the secret into the next item or argument.
const SEPARATORS = ['=', ':', ' ', '\t', '%3D', '%3d', '"', "'", ',', ';', '.', '/', '\n', '', '\uFF1D', '\uA789',
  '\u00A0', '\u2003', '\u3000', ' = ', ' : ', '="', '%3D%22', '&#61;', '\\x3d', '\\ ', '_', '==', '\r\n', ', ', ' , ',
  '=,', ':\t', '  '];
const QUOTES = [['', ''], ['"', '"'], ["'", "'"], ['`', '`'], ['%22', '%22'], ['', '%2C'], ['(', ')']];
// Options whose environment variable takes a text it cannot read with a warning.
const OPTION_VARIABLES = ['QV_LOGLEVELFILE', 'QV_HIRESTIMER', 'QV_VOLATILEPROCESSGROUP', 'QV_IGNOREDYNAMICPORT',
  'QV_LOGSTREAM', 'VEMOR_ENABLEHOSTNAMERESOLUTION'];
const SECRET_VARIABLES = ['QV_TENANTTOKEN', 'qv_tenanttoken', 'VEMOR_TENANTTOKEN', 'MY_API_TOKEN', 'DB_PASSWORD',
  'APP_SECRET', 'X_AUTH', 'SESSION_COOKIE', 'apikey'];
// No white space or ',' (they end a secret's piece) and no zero byte (no
// variable or argument holds one).
const SECRET_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~+/=:;!*@%^&$#()[]{}|?<>\'"`\\';

// A small seeded generator (mulberry32): the same seed, the same cases.
function generator(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6D2B79F5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = (list) => list[Math.floor(next() * list.length)];
  const mixedCase = (text) => [...text].map((c) => (next() < 0.5 ? c.toUpperCase() : c.toLowerCase())).join('');
  const secret = () => Array.from({ length: 24 + Math.floor(next() * 24) }, () => pick(SECRET_ALPHABET)).join('');
  return { next, pick, mixedCase, secret };
}

// Whether the option parser would take text as the tenant token itself (its own field).
function setsTheToken(text) {
  return text.split(',').some((item) => {
    const pieces = item.split('=').map((piece) => piece.trim());
    return pieces.length >= 2 && pieces[0].toLowerCase() === 'tenanttoken' && pieces[1] !== '';
  });
}

// One run's inputs: mistyped option items, variables and arguments, each with a secret of its own.
function generateRun(seed) {
  const g = generator(seed);
  const secrets = [];
  const form = (prefixes) => {
    for (;;) {
      const secret = g.secret();
      const [open, close] = g.pick(QUOTES);
      const head = g.pick(prefixes) + g.mixedCase(g.pick(SECRET_NAMES)) + g.pick(SEPARATORS);
      const text = head + open + secret + close;
      if (setsTheToken(text)) continue;
      secrets.push(secret);
      return { head, tail: open + secret + close, text };
    }
  };
  const items = Array.from({ length: 3 }, () => form(['', 'x ', '=', 'debugflags=']).text);
  const environment = {};
  environment[g.pick(OPTION_VARIABLES)] = form(['', 'x ', 'info ']).text;
  environment.APP_ARGUMENTS = form(['', '--verbose ']).text;
  const variableSecret = g.secret();
  secrets.push(variableSecret);
  environment[g.mixedCase(g.pick(SECRET_VARIABLES))] = variableSecret;
  const args = [];
  for (let i = 0; i < 3; i += 1) {
    const { head, tail, text } = form(['', '--x=', 'x:']);
    if (g.next() < 0.5) args.push(text);
    else args.push(head, tail);
  }
  return { seed, secrets, items, environment, args };
}

// Every string of the records, and what each reads as base64 (message texts travel so).
function recordTexts(records) {
  const texts = [];
  const walk = (value) => {
    if (typeof value === 'string') texts.push(value, Buffer.from(value, 'base64').toString('utf8'));
    else if (value && typeof value === 'object') Object.values(value).forEach(walk);
  };
  walk(records);
  return texts;
}

function leakedPiece(secret, texts) {
  for (let i = 0; i + 6 <= secret.length; i += 1) {
    const piece = secret.slice(i, i + 6);
    const text = texts.find((candidate) => candidate.includes(piece));
    if (text !== undefined) return { piece, text };
  }
  return undefined;
}

// The application with the agent preloaded and the run's inputs, until the
// start-up lines are logged and the initial set-up reached the server; its
// log lines, stderr and the records that came meanwhile.
async function runOnce(server, run) {
  const storage = scratchDirectory('kestrova-secrets');
  const firstRecord = server.records.length;
  try {
    const options = `${optionText(server.url, { storage, loglevel: 'finest', loglevelcon: 'finest',
      debugLogEnvironmentNative: 'true' })},${run.items.join(',')}`;
    const child = spawn(process.execPath, ['--require', PRELOAD, APPLICATION, ...run.args], {
      env: { ...process.env, ...run.environment, KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: options },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const ended = new Promise((resolve) => child.once('exit', resolve));
    await new Promise((resolve, reject) => {
      readline.createInterface({ input: child.stdout }).once('line', resolve);
      child.once('exit', (code) => reject(new Error(`the application ended with ${code}: ${stderr}`)));
    });
    const ready = await waitFor(() => agentLogLines(storage).some((line) => line.includes('COMMAND_LINE_ARGS')) &&
      server.records.slice(firstRecord).some((record) => record.contentType === 'AGENT_STATE'), 60000);
    child.kill('SIGTERM');
    await ended;
    assert.ok(ready, `seed ${run.seed}: no start-up lines or initial set-up\n${stderr}`);
    return { lines: [...agentLogLines(storage), ...stderr.split('\n')], records: server.records.slice(firstRecord) };
  } finally {
    fs.rmSync(storage, { recursive: true, force: true });
  }
}

test('no piece of a secret after a secret-looking name reaches the log, stderr or the server', async () => {
  const randomSeeds = Array.from({ length: 2 }, () => crypto.randomInt(2 ** 31));
  const seeds = [...Array.from({ length: 8 }, (unused, i) => 125 + i), ...randomSeeds];
  const server = await startServer();
  try {
    for (const seed of seeds) {
      const run = generateRun(seed);
      const { lines, records } = await runOnce(server, run);
      assert.ok(lines.some((line) => line.includes('Command line is ')), `seed ${seed}: no command line logged`);
      const texts = [...lines, ...recordTexts(records)];
      for (const secret of run.secrets) {
        const leak = leakedPiece(secret, texts);
        assert.strictEqual(leak, undefined, `seed ${seed} (random seeds ${randomSeeds}): ${JSON.stringify(run)}\n` +
          `shows ${leak && leak.piece} of ${secret} in: ${leak && leak.text}`);
      }
    }
  } finally {
    await server.stop();
  }
});
