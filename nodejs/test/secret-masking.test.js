'use strict';
// A secret put after a secret-looking name, in whatever form an option text,
// an environment variable or the command line gives it, or glued by a mistyped
// item into another option's value, never reaches the agent's log, its stderr,
// the names of the files it writes or a message the server receives:
// generated forms (separators, quotes, percent-encoding, case, look-alikes
// outside ASCII, splits into the next item or argument), each run of the real
// add-on searched for any 6-character piece of its secrets. Command lines that
// hold no secret reach the log and the server unchanged.
const test = require('../../testing/node/parts');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const { ADDON, startServer, optionText, startApplication, waitFor } = require('./support');
const { agentLogLines } = require('../harness/agentLog');
const { scratchDirectory } = require('../../testing/node/scratch');

const SECRET_NAMES = ['tenanttoken', '--tenanttoken', '-tenanttoken', 'QV_TENANTTOKEN', 'VEMOR_TENANTTOKEN',
  'tenant-token', 'token', 'api-key', 'apikey', 'DB_PASSWORD', 'passwd', 'secret', 'AWS_SECRET_ACCESS_KEY', 'auth',
  'authorization', 'cookie', 'credentials', 'passphrase', 'session_key', 'private-key', 'x_pwd'];
// Between name and secret: ASCII separators, escapes, quotes, look-alikes of
// '=' and ':' and blanks outside ASCII; blanks, tabs, newlines and ',' also
// split the secret into the next item or argument, which only a flag
// ("--token S") bridges: a bare name hides no neighbour. A name followed by
// '.', '/', other punctuation or more name characters is none ("tokenizer.js",
// "auth/app.js").
const SEPARATORS = ['=', ':', ' ', '\t', '%3D', '%3d', '"', "'", ',', '\n', '\uFF1D', '\uA789',
  '\u00A0', '\u2003', '\u3000', ' = ', ' : ', '="', '%3D%22', '&#61;', '\\x3d', '\\ ', '==', '\r\n', ', ', ' , ',
  '=,', ':\t', '  '];
const QUOTES = [['', ''], ['"', '"'], ["'", "'"], ['`', '`'], ['%22', '%22'], ['', '%2C'], ['(', ')']];
// Options whose environment variable takes a text it cannot read with a warning.
const OPTION_VARIABLES = ['QV_LOGLEVELFILE', 'QV_HIRESTIMER', 'QV_VOLATILEPROCESSGROUP', 'QV_IGNOREDYNAMICPORT',
  'QV_LOGSTREAM', 'VEMOR_ENABLEHOSTNAMERESOLUTION'];
const SECRET_VARIABLES = ['QV_TENANTTOKEN', 'qv_tenanttoken', 'VEMOR_TENANTTOKEN', 'MY_API_TOKEN', 'DB_PASSWORD',
  'APP_SECRET', 'X_AUTH', 'SESSION_COOKIE', 'apikey'];
// Options whose value is logged, sent or made part of a file name, and how a
// mistyped item glues a token into one ("tenant=T tenanttoken:S").
const GLUED_OPTIONS = ['tenant', 'name', 'agentname', 'environmentname', 'applicationid', 'localtovirtualhostname',
  'overridehostname', 'hirestimer', 'logstream'];
const GLUES = [' ', '\t', ';', '  ', '\n'];
const TOKEN_SEPARATORS = [':', '=', ' ', '%3D', '\uFF1D', '"'];
// No white space or ',' (they end a secret's piece) and no zero byte (no
// variable or argument holds one).
const SECRET_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~+/=:;!*@%^&$#()[]{}|?<>\'"`\\';

// URL passwords and URL secrets: what a URL holds unescaped.
const URL_SECRET_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~+!*$()';
const URL_VARIABLES = ['DATABASE_URL', 'REDIS_URL', 'MONGO_URI', 'AMQP', 'CACHE', 'DB'];
const SCHEMES = ['postgres', 'mysql', 'redis', 'mongodb+srv', 'amqps', 'https'];
const USERS = ['u', 'admin', 'root', 'app-user', 'x'];
const URL_FORMS_PER_RUN = 12;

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
  // It begins with a letter or digit: after '-' it would read as the next flag, after '$' as a shell reference.
  const secret = (alphabet = SECRET_ALPHABET) => {
    const first = pick('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789');
    return first + Array.from({ length: 23 + Math.floor(next() * 24) }, () => pick(alphabet)).join('');
  };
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
      const separator = g.pick(SEPARATORS);
      let name = g.mixedCase(g.pick(SECRET_NAMES));
      if (/^[\s,]+$/.test(separator) && !name.startsWith('-')) name = `--${name}`;
      const head = g.pick(prefixes) + name + separator;
      const text = head + open + secret + close;
      if (setsTheToken(text)) continue;
      secrets.push(secret);
      // Split into two arguments, the secret stays one only after a flag or a separator that assigns.
      const splittable = name.startsWith('-') || /[=:]|%3D|\\x3d|&#61;|[^\x00-\x7f]/i.test(separator);
      return { head, tail: open + secret + close, text, splittable };
    }
  };
  const items = Array.from({ length: 3 }, () => form(['', 'x ', '=', 'debugflags=']).text);
  for (let i = 0; i < 2; i += 1) {
    const secret = g.secret();
    secrets.push(secret);
    const separator = g.pick(TOKEN_SEPARATORS);
    const name = g.mixedCase(g.pick(SECRET_NAMES));
    items.push(`${g.pick(GLUED_OPTIONS)}=V${g.pick(GLUES)}${separator === ' ' ? `--${name}` : name}` +
      `${separator}${secret}`);
  }
  const environment = {};
  environment[g.pick(OPTION_VARIABLES)] = form(['', 'x ', 'info ']).text;
  environment.APP_ARGUMENTS = form(['', '--verbose ']).text;
  const variableSecret = g.secret();
  secrets.push(variableSecret);
  environment[g.mixedCase(g.pick(SECRET_VARIABLES))] = variableSecret;
  const args = [];
  for (let i = 0; i < 3; i += 1) {
    const { head, tail, text, splittable } = form(['', '--x=', 'x:']);
    if (g.next() < 0.5 || !splittable) args.push(text);
    else args.push(head, tail);
  }
  // The passwords of URLs in any variable or argument, values of secret-named
  // variables and arguments, URLs the agent connects to (user, password, path
  // and query secrets, a query value that holds '@'): each held, shown nowhere.
  const held = () => {
    const secret = g.secret();
    secrets.push(secret);
    return secret;
  };
  const urlSecret = () => {
    const secret = g.secret(URL_SECRET_ALPHABET);
    secrets.push(secret);
    return secret;
  };
  for (let i = 0; i < URL_FORMS_PER_RUN; i += 1) {
    environment[`APP${i}_${g.pick(URL_VARIABLES)}`] = `${g.pick(SCHEMES)}://${g.pick(USERS)}:${urlSecret()}@db${i}:5432/app`;
    environment[`APP${i}_${g.mixedCase(g.pick(SECRET_VARIABLES))}`] = held();
    args.push(g.pick(['--password', '--db-password', '--api-key', '-token']), held());
    args.push(`${g.pick(['--password=', '--db-password=', '--secret:', 'token='])}${held()}`);
    args.push(`--db=${g.pick(SCHEMES)}://${g.pick(USERS)}:${urlSecret()}@h${i}/x`);
  }
  const token = urlSecret();
  const [user, value] = [urlSecret(), urlSecret()];
  environment.http_proxy = `http://${token}@127.0.0.1:9`;
  environment.HTTPS_PROXY = `http://alice:${urlSecret()}@127.0.0.1:9:`;
  environment.QV_CONNECTION_POINT = g.pick([`https://127.0.0.1:1/tenanttoken=${value}/communication`,
    `https://127.0.0.1:1/communication?token=${user.slice(0, 9)}@${value}`,
    `https://127.0.0.1:1/communication#access_token=${value}`, `https://${user}:${value}@127.0.0.1:1/communication`]);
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
    if (run.prepare) run.prepare(storage);
    const options = `${optionText(server.url, { storage, loglevel: 'finest', loglevelcon: 'finest',
      debugLogEnvironmentNative: 'true', ...run.options })},${run.items.join(',')}`;
    const application = await startApplication('hello-world',
      { ...run.environment, KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: options }, { args: run.args });
    // The server is shared: run.recorded tells this run's records from another's.
    const recorded = run.recorded || ((records) => records.some((record) => record.contentType === 'AGENT_STATE'));
    const started = () => agentLogLines(storage).some((line) => line.includes('COMMAND_LINE_ARGS')) &&
      recorded(server.records.slice(firstRecord));
    const ready = await waitFor(() => (run.until ? run.until(agentLogLines(storage)) : started()), 60000);
    const extra = ready && run.whileRunning ? await run.whileRunning() : undefined;
    await application.stop();
    const stderr = application.stderr();
    assert.ok(ready, `seed ${run.seed}: no start-up lines or initial set-up\n${stderr}`);
    const names = fs.readdirSync(storage, { recursive: true }).map(String);
    return { lines: [...agentLogLines(storage), ...stderr.split('\n'), ...names],
      records: server.records.slice(firstRecord), extra };
  } finally {
    fs.rmSync(storage, { recursive: true, force: true });
  }
}

test('no piece of a secret after a secret-looking name reaches the log, stderr or the server', async () => {
  const randomSeeds = Array.from({ length: 2 }, () => crypto.randomInt(2 ** 31));
  // About 75 forms a run: over a thousand in all.
  // 416746769 found an escaped blank inside one argument ("--x=auth\\ S"),
  // 2043402870 a secret ending in a backslash that held the next argument's name.
  const seeds = [...Array.from({ length: 12 }, (unused, i) => 125 + i), 416746769, 2043402870, ...randomSeeds];
  console.log(`seeds ${seeds.join(', ')}`);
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

// Command lines that hold no secret: scoped packages, secret words inside
// longer names and paths, options whose names only begin with one.
const PLAIN_COMMAND_LINES = [
  '@nestjs/cli/bin/nest.js start', '/srv/auth-service/app.js', 'tokenizer.js', '--auth-port 8080 --port 80',
  '--cookie-secret-file=/etc/x', '--log-dir /var/log/auth', '/srv/auth/app.js', 'dist/auth.js',
  '/srv/oauth/index.js', 'token-service/main.js', 'node_modules/@angular/cli/bin/ng serve',
  '/usr/lib/node_modules/@vue/cli-service/bin/vue-cli-service.js serve',
  '/app/node_modules/@babel/node/bin/babel-node.js src/index.js', '@redwoodjs/cli dev',
  '--require @opentelemetry/auto-instrumentations-node/register app.js', './node_modules/@sveltejs/kit/svelte-kit.js dev',
  '/home/deploy/apps/auth-gateway/server.js', '/opt/secret-santa/index.js', '/srv/password-reset/worker.js',
  'services/token-refresher.js', './bin/www --cookie-secret-file /run/secrets/cookie.txt',
  '--session-store redis --auth-provider oidc', '--authorization-header X-Auth-User', '--tokens-dir=/var/lib/tokens',
  'dist/main.js --config /etc/app/auth.yaml', '--jwt-public-key-file /etc/keys/public.pem',
  '--trust-proxy --port=3000', 'start ecosystem.config.js --env production', 'dist/apps/auth/main.js',
  '/usr/src/app/src/auth.controller.js', '/workspace/packages/@acme/auth-client/dist/index.js',
  '/srv/app/lib/authenticate.js', './scripts/rotate-secrets.js --dry-run', '--queue auth-events --concurrency 4',
  '--cookie-name sid --cookie-domain example.com', '--token-ttl 3600', '/srv/apps/secretary/index.js',
  '/opt/authelia-proxy/server.js', './dist/token-bucket.js', './node_modules/.bin/next start -p 3000',
  'dist/server.js dotenv_config_path=/etc/app/.env', '--password-policy strict', '--secret-file=/etc/app/secret.key',
  'login --username alice', '--auth-url https://auth.example.com/oauth/authorize',
  '--db postgres://db.internal:5432/app', '/srv/cookie-consent/server.js',
  '/srv/my-app/node_modules/@hapi/hapi/lib/index.js', '/srv/api/node_modules/@nestjs/core/index.js',
  '/var/www/token-gate/app.js', './dist/auth/auth.module.js', '--log-file /var/log/auth/app.log',
  '--port 8080 --host 0.0.0.0 --auth-port 8081', '--keyfile /etc/ssl/private/server.key', '--pid-file /run/auth.pid',
  './packages/@company/token-utils/bin/run.js', '/srv/apps/passport-demo/app.js', '--credentials-path /etc/creds',
  '--oauth-callback=/auth/callback', '--scope user:email', '/srv/@scope/pkg/index.js', './src/secrets-manager-client.js',
  '/srv/auth-a/app.js', '/srv/auth-b/app.js', '/home/user/.config/auth/credentials.json', '/etc/app/cookie-secret.txt',
  // A shell default and a prompt name a token and hold none.
  'GITHUB_TOKEN=${GITHUB_TOKEN:-$(gh auth token)} changeset version', "read -p 'GITHUB_TOKEN: ' GITHUB_TOKEN",
  "read -p 'Password: ' PASSWORD",
];

// The application run with these command lines as its arguments: the log's
// command line, its node id item and the command line the server receives
// show them as they are.
async function checkUnchanged(server, lines, seed, between = ' ') {
  const args = lines.join(between).split(' ');
  const shown = args.join(' ');
  const ownCommandLine = (texts) => texts.some((text) => text.trimEnd().endsWith(`hello-world.js ${shown}`));
  const { lines: logged, records } = await runOnce(server, { seed, items: [], environment: {}, args,
    recorded: (received) => ownCommandLine(recordTexts(received)) });
  const commandLine = logged.find((text) => text.includes('Command line is '));
  assert.ok(commandLine && commandLine.trimEnd().endsWith(`hello-world.js ${shown}`), `Command line is: ${commandLine}`);
  const item = logged.find((text) => text.includes('COMMAND_LINE_ARGS'));
  assert.ok(item && item.includes(shown), `Node ID item: ${item}\nwanted: ${shown}`);
  const texts = recordTexts(records);
  assert.ok(ownCommandLine(texts),
    `agent.environment.commandLine: ${texts.filter((text) => text.includes('hello-world.js')).join('\n')}`);
}

test('command lines that hold no secret reach the log and the server unchanged', async () => {
  assert.ok(PLAIN_COMMAND_LINES.length >= 60);
  const server = await startServer();
  try {
    for (let first = 0; first < PLAIN_COMMAND_LINES.length; first += 12) {
      await checkUnchanged(server, PLAIN_COMMAND_LINES.slice(first, first + 12), first);
    }
  } finally {
    await server.stop();
  }
});

// Real command lines, the scripts and bin entries of installed packages (none
// holds a secret), in runs of up to 3,500 bytes of arguments (the command
// line the agent reads is 4 KiB at most), four runs at a time.
test('a corpus of real command lines reaches the log and the server unchanged', async () => {
  const corpus = fs.readFileSync(path.join(__dirname, 'data', 'command-lines.txt'), 'utf8').split('\n')
    .filter((line) => line !== '' && !line.startsWith('#'));
  assert.ok(corpus.length >= 2000, `${corpus.length} lines`);
  const batches = [[]];
  for (const line of corpus) {
    const batch = batches[batches.length - 1];
    if (batch.length !== 0 && Buffer.byteLength([...batch, line].join(' --next-line ')) > 3500) batches.push([line]);
    else batch.push(line);
  }
  const server = await startServer();
  try {
    let next = 0;
    const worker = async () => {
      while (next < batches.length) {
        const index = next;
        next += 1;
        // A flag between the lines: a line's last flag ("--oauth") takes no value from the next.
        await checkUnchanged(server, batches[index], index, ' --next-line ');
      }
    };
    await Promise.all([worker(), worker(), worker(), worker()]);
  } finally {
    await server.stop();
  }
});

// Proxies the agent connects to, in the forms libcurl refuses or reads
// differently (a user without password, a trailing ':', '#' or '/' in the
// password, no scheme): whatever libcurl says of them shows no piece of a
// secret. The proxy answers nothing, so the run ends at the first line on the
// server URL it could not reach.
test('no piece of a proxy secret reaches the log or stderr', async () => {
  const MALFORMED_ALPHABET = `${URL_SECRET_ALPHABET}#/?@`;
  const SHAPES = ['http://S@127.0.0.1:9:', 'http://S@127.0.0.1:9', 'http://alice:S@127.0.0.1:9:',
    'alice:S@127.0.0.1:9', 'socks5://alice:S@127.0.0.1:9/x', 'http://alice:M@127.0.0.1:9', 'http://M@127.0.0.1:9:',
    'http://admin:letmein:S@127.0.0.1:9'];
  const seed = crypto.randomInt(2 ** 31);
  console.log(`seed ${seed}`);
  const g = generator(seed);
  const server = await startServer();
  try {
    for (const shape of SHAPES) {
      const secret = shape.includes('M') ? g.secret(MALFORMED_ALPHABET) : g.secret(URL_SECRET_ALPHABET);
      const proxy = shape.replace(/[SM]/, secret);
      const run = { seed, items: [], environment: {}, args: [], options: { proxy },
        until: (lines) => lines.some((line) => /not working|Dispatcher started/.test(line)) };
      const { lines } = await runOnce(server, run);
      const leak = leakedPiece(secret, lines);
      assert.strictEqual(leak, undefined, `seed ${seed}: proxy ${proxy} shows ${leak && leak.piece} in ${leak && leak.text}`);
    }
  } finally {
    await server.stop();
  }
});

// Settings real deployments hold whose values are ordinary words: the agent's
// own start-up lines are the same as without them (numbers, ids and times
// aside); only the environment line shows each value hidden where it stands.
test('settings whose values are ordinary words hide no word of the agent\'s lines', async () => {
  const SETTINGS = { DISABLE_AUTH: 'true', SECURE_COOKIE: 'false', DB_PASSWORD: 'node', API_TOKEN: 'info',
    SESSION_SECRET: 'http', http_proxy: 'http://admin:letmein@127.0.0.1:9' };
  const server = await startServer();
  try {
    const shapes = [];
    for (const environment of [{}, SETTINGS]) {
      const { lines } = await runOnce(server, { seed: 0, items: [], environment, args: [] });
      const agentLines = lines.filter((line) => / \[nodejs\] | \[native\] | \[\] /.test(line));
      const environmentLine = agentLines.find((line) => line.includes('Environment ....'));
      const banner = agentLines.slice(0, agentLines.findIndex((line) => line.includes('Standalone ....')) + 1);
      assert.ok(banner.length > 20, agentLines.join('\n'));
      shapes.push({ environmentLine, banner: banner.filter((line) => line !== environmentLine)
        .map((line) => line.replace(/^.*?UTC \[[^\]]*\] /, '').replace(/kestrova-secrets-\w+/g, 'STORAGE')
          .replace(/[0-9a-f]{6,}|\d+/g, '#')) });
    }
    assert.deepStrictEqual(shapes[1].banner, shapes[0].banner);
    assert.ok(!shapes[1].banner.join('\n').includes('<hidden>'), shapes[1].banner.join('\n'));
    for (const [name, value] of Object.entries(SETTINGS)) {
      const shown = name === 'http_proxy' ? `${name}=http://****@127.0.0.1:9` : `${name}=<hidden>`;
      assert.ok(shapes[1].environmentLine.includes(shown), `${value}: ${shapes[1].environmentLine}`);
    }
  } finally {
    await server.stop();
  }
});

// Each reader holds a secret as other texts show it: an argument's value with
// its blanks, a connection string's value up to its separator, a URL password
// decoded and whole. Each secret is also copied into a variable of no secret
// name and into a line of another log in the log folder; none of its
// 6-character pieces reaches the log, stderr, the server or the support
// archive (nor of its copy in an argument of no secret name). The archive's own forms (key names a reader calls secret, JSON
// arrays, MIME base64, a webhook's path) lie in a settings file of the
// agent's configuration folder.
const ALPHANUMERIC = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
// A key of 64 bytes in base64, as cloud keys are; a hex signature; a
// passphrase's words. Six digits in a row may stand in a log or a record by
// chance (a time, a pid): none is generated.
const withoutDigitRun = (make) => {
  for (;;) {
    const text = make();
    if (!/[0-9]{6}/.test(text)) return text;
  }
};
const cloudKey = (g) => withoutDigitRun(() => Buffer.from(Array.from({ length: 64 },
  () => Math.floor(g.next() * 256))).toString('base64'));
const signature = (g) => withoutDigitRun(() => Array.from({ length: 64 }, () => g.pick('0123456789abcdef')).join(''));
const words = (g) => Array.from({ length: 3 }, () => g.secret(ALPHANUMERIC).slice(0, 8));
const passphrase = (g, between = ' ') => Array.from({ length: 4 }, () => g.secret(URL_SECRET_ALPHABET).slice(0, 6))
  .join(between);
const READER_FORMS = [
  (g, s = passphrase(g)) => ({ secret: s, args: ['--db-password', s] }),
  (g, s = passphrase(g)) => ({ secret: s, args: [`--db-password=${s}`] }),
  (g, s = g.secret(URL_SECRET_ALPHABET)) => ({ secret: s, environment: { DB: `mode=x;db_password=${s};port=1` } }),
  (g, s = g.secret(URL_SECRET_ALPHABET)) => ({ secret: s, environment: { CONN: `Server=h;Password=${s};Database=d` } }),
  (g, s = g.secret(URL_SECRET_ALPHABET)) => ({ secret: s, environment: { QUERY: `a=1&api_key=${s}&b=2` } }),
  (g, s = g.secret(URL_SECRET_ALPHABET)) => ({ secret: s, args: [`--conn=host=h password=${s} port=5432`] }),
  (g, s = g.secret(URL_SECRET_ALPHABET)) => ({ secret: s, args: [`--db=mode=x;db_password=${s};port=1`] }),
  (g, s = passphrase(g)) => ({ secret: s, environment: { DATABASE_URL: `postgres://app:${s}@db:5432/app` } }),
  (g, s = passphrase(g)) => ({ secret: s,
    environment: { READ_DATABASE_URL: `postgres://app:${s.replace(/ /g, '%20')}@db/app` } }),
  (g, s = passphrase(g)) => ({ secret: s, args: [`--db=postgres://app:${s}@db/app`] }),
  (g, s = `Pw${g.secret(URL_SECRET_ALPHABET).slice(0, 6)}://${g.secret(URL_SECRET_ALPHABET)}`) => ({ secret: s,
    environment: { CACHE_URL: `redis://app:${s}@cache:6379` } }),
  (g, s = `Pw${g.secret(URL_SECRET_ALPHABET).slice(0, 6)}://${g.secret(URL_SECRET_ALPHABET)}`) => ({ secret: s,
    args: [`--db=mysql://u:${s}@h/x`] }),
  // Connection-string keywords, braced and quoted values held whole, an Oracle descriptor.
  (g, s = g.secret(URL_SECRET_ALPHABET)) => ({ secret: s, args: ['--db', `Server=h;Uid=u;Pwd=${s};`] }),
  (g, s = passphrase(g)) => ({ secret: s, environment: { ODBC: `Driver={ODBC Driver 18};Server=h;PWD={${s}};` } }),
  (g, s = passphrase(g)) => ({ secret: s, environment: { CONN_QUOTED: `Password="${s}";Server=h` } }),
  (g, s = passphrase(g)) => ({ secret: s, environment: { CONN_ADO: `Server=h;Password=${s};Database=d` } }),
  (g, s = passphrase(g)) => ({ secret: s, environment: { PG: `host=h password='${s}' port=5432` } }),
  (g, s = passphrase(g)) => ({ secret: s, environment: { SETTINGS_JSON: `{"password":"${s}","user":"u"}` } }),
  (g, s = g.secret(URL_SECRET_ALPHABET)) => ({ secret: s, environment: { SMTP_PASS: s } }),
  (g, s = g.secret(URL_SECRET_ALPHABET)) => ({ secret: s, args: [`db.pass=${s}`] }),
  (g, s = g.secret(URL_SECRET_ALPHABET)) => ({ secret: s, args: [`--url=jdbc:oracle:thin:app/${s}@db:1521:orcl`] }),
  // One argument as the process received it: a tab or a newline inside is no boundary.
  (g, s = passphrase(g, '\t')) => ({ secret: s, args: ['--db-password', s] }),
  (g, s = passphrase(g, '\n')) => ({ secret: s, args: ['--db-password', s] }),
  // Cloud keys as Azure's connection strings and variables hold them.
  (g, s = cloudKey(g)) => ({ secret: s, args: [`--storage=DefaultEndpointsProtocol=https;AccountName=shop;AccountKey=${s};EndpointSuffix=core.windows.net`] }),
  (g, s = cloudKey(g)) => ({ secret: s,
    environment: { AZURE_STORAGE_CONNECTION_STRING: `DefaultEndpointsProtocol=https;AccountName=shop;AccountKey=${s}` } }),
  (g, s = cloudKey(g)) => ({ secret: s, environment: { SERVICEBUS_CONNECTION:
    `Endpoint=sb://shop.servicebus.windows.net/;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey=${s}` } }),
  (g, s = cloudKey(g)) => ({ secret: s,
    args: ['--hub', `Endpoint=sb://shop.servicebus.windows.net/;SharedAccessKeyName=send;SharedAccessKey=${s};EntityPath=orders`] }),
  (g, s = cloudKey(g)) => ({ secret: s, environment: { AZURE_STORAGE_KEY: s } }),
  (g, s = cloudKey(g)) => ({ secret: s, args: ['--account-key', s] }),
  // Signatures in query strings, as a SAS or a presigned URL holds them.
  (g, s = encodeURIComponent(cloudKey(g))) => ({ secret: s,
    environment: { BLOB_URL: `https://shop.blob.core.windows.net/c/b.txt?sv=2022-11-02&sp=r&se=2026-12-31&sig=${s}` } }),
  (g, s = encodeURIComponent(cloudKey(g))) => ({ secret: s, args: [`--sas=https://shop.blob.core.windows.net/c?sp=r&sig=${s}&se=2026-12-31`] }),
  (g, s = signature(g)) => ({ secret: s,
    args: [`--url=https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Date=20261219T000000Z&X-Amz-Signature=${s}`] }),
  (g, s = signature(g)) => ({ secret: s,
    environment: { GCS_URL: `https://storage.googleapis.com/b/o?X-Goog-Algorithm=GOOG4-RSA-SHA256&X-Goog-Signature=${s}&X-Goog-Date=1` } }),
  // Escaped quoted passphrases, held as typed and as written.
  (g, [a, b, c] = words(g)) => ({ secrets: [`${a} "${b}" ${c}`, `${a} \\"${b}\\" ${c}`],
    environment: { DB_CONN: `password="${a} \\"${b}\\" ${c}" port=5432` } }),
  (g, [a, b, c] = words(g)) => ({ secrets: [`${a} "${b}" ${c}`, `${a} ""${b}"" ${c}`],
    environment: { ADO_CONN: `Server=h;Password="${a} ""${b}"" ${c}";Database=d` } }),
  (g, [a, b, c] = words(g)) => ({ secrets: [`${a} '${b}' ${c}`, `${a} \\'${b}\\' ${c}`],
    args: [`--pg=host=h password='${a} \\'${b}\\' ${c}' port=5432`] }),
  (g, [a, b, c] = words(g)) => ({ secrets: [`${a}\\${b} ${c}`, `${a}\\\\${b} ${c}`],
    environment: { SETTINGS_ESCAPED: `{"password":"${a}\\\\${b} ${c}"}` } }),
  // A password a PWD name ends, whatever it begins with; an authorisation under a name holding auth.
  (g, s = `/${g.secret(ALPHANUMERIC)}`) => ({ secret: s, environment: { DB_PWD: s } }),
  (g, s = `/${g.secret(ALPHANUMERIC)}`) => ({ secret: s, args: ['--db-pwd', s] }),
  (g, s = cloudKey(g)) => ({ secret: s, environment: { PROXY_AUTH_HEADER: `Basic ${s}` } }),
];

// A value after a name that ends in "key" is hidden by its shape (such names
// name files, sort keys and names of code as often): a form marked so gets
// a key as real ones are, a digit among its characters.
const keyForm = (form) => Object.assign(form, { key: true });
const keySecret = (g) => withoutDigitRun(() => {
  const text = g.secret(ALPHANUMERIC);
  const at = 1 + Math.floor(g.next() * (text.length - 1));
  return `${text.slice(0, at)}${g.pick('0123456789')}${text.slice(at + 1)}`;
});
const formSecret = (form, g) => (form.key ? keySecret(g) : g.secret(ALPHANUMERIC));

// Lines of a settings file with one secret each (not held: the archive hides
// them by their form); the last holds a MIME base64 line of 76 characters.
const ARCHIVE_FORMS = [
  (s) => `ENCRYPTION_KEY=${s}`, (s) => `SECRET_KEY_BASE: ${s}`, (s) => `{"signing_key": "${s}"}`,
  (s) => `MASTER_KEY=${s}`, (s) => `{"tokens": ["${s}", "x"]}`, (s) => `{\n  "api_tokens": [\n    "x",\n    "${s}"\n  ]\n}`,
  (s) => `slack_url: https://hooks.slack.com/services/T01/B02/${s}`,
  (s, g) => `data: |\n  ${Buffer.from(g.secret() + g.secret() + g.secret() + s).toString('base64').slice(0, 76)}`,
  (s) => `Pwd=${s}`, (s) => `SMTP_PASS=${s}`, (s) => `db.pass=${s}`, (s) => `[mysql]\npass=${s}`,
  (s) => `auth: { user: 'u', pass: '${s}' }`, (s) => `<add connectionString="Server=h;Uid=u;Pwd=${s};" />`,
  (s) => `secrets:\n  stripe: ${s}`, (s) => `jdbc:oracle:thin:user/${s}@host:1521:sid`,
  (s) => `password: "${s.slice(0, 10)} ${s.slice(10, 20)} ${s.slice(20)}"`,
  (s) => `Password=${s.slice(0, 10)} ${s.slice(10, 20)} ${s.slice(20)};`,
  keyForm((s) => `"Storage": "DefaultEndpointsProtocol=https;AccountName=shop;AccountKey=${s};EndpointSuffix=core.windows.net",`),
  keyForm((s) => `AZURE_STORAGE_KEY=${s}`), keyForm((s) => `  sharedAccessKey: '${s}'`),
  (s) => `sas_url: https://shop.blob.core.windows.net/c?sp=r&sig=${s}&se=2026-12-31`,
  (s) => `db.internal:5432:shop:app:${s}`, (s) => `PROXY_AUTH_HEADER=Basic ${s}`, (s) => `DB_PWD=/${s}`,
];
// Lines an application logs, in a log file of the log folder (held values aside).
const LOG_LINE_FORMS = [
  (s) => `db error for Server=h;Uid=u;Pwd=${s};`, (s) => `smtp { user: 'u', pass: '${s}' }`,
  (s) => `retry with password='${s.slice(0, 10)} ${s.slice(10, 20)} ${s.slice(20)}' port=5432`,
  (s) => `oracle jdbc:oracle:thin:app/${s}@db:1521:orcl down`,
  (s) => `upload to https://shop.blob.core.windows.net/c/b?sv=2022-11-02&sig=${s}&se=2026 failed`,
  keyForm((s) => `connecting Endpoint=sb://shop.servicebus.windows.net/;SharedAccessKeyName=send;SharedAccessKey=${s}`),
];

function requestSupportArchive(server, handleid) {
  const varint = (value) => {
    const bytes = [];
    for (let rest = BigInt(value); ; rest >>= 7n) {
      if (rest < 0x80n) return Buffer.from([...bytes, Number(rest)]);
      bytes.push(Number(rest & 0x7fn) | 0x80);
    }
  };
  // SupportArchiveDescriptor: timestampFrom (2), an hour ago, to now.
  const descriptor = Buffer.concat([Buffer.from([0x10]), varint(Date.now() - 3600000)]);
  server.send({ serverRequests: [{ contentType: 'FILE_UPLOAD', content: { filetypeId: 'SUPPORTARCHIVE',
    filedescriptor: descriptor.toString('base64'), chunksize: 65536, handleid: String(handleid) } }] });
}

test('each reader holds a secret as other texts show it; the support archive shows none', async () => {
  const seed = crypto.randomInt(2 ** 31);
  console.log(`seed ${seed}`);
  const g = generator(seed);
  const uploads = scratchDirectory('kestrova-uploads');
  const server = await startServer(undefined, ['--uploads', uploads]);
  try {
    const run = { seed, items: [], environment: {}, args: [], secrets: [] };
    const logLines = [];
    READER_FORMS.forEach((form, index) => {
      const { secret, secrets = [secret], args = [], environment = {} } = form(g);
      run.args.push(...args);
      Object.assign(run.environment, environment);
      secrets.forEach((copied, copy) => {
        run.secrets.push(copied);
        run.args.push(`--copy-${index}-${copy}=${copied}`);
        run.environment[`COPY_${index}_${copy}`] = copied;
        logLines.push(`2026-12-18 05:00:00 UTC [app] connected with ${copied}`);
      });
    });
    // A secret split into words is checked word by word (each of 10 characters or more).
    const planted = (line, secret) => {
      if (line.includes(secret)) run.secrets.push(secret);
      else if (line.includes(secret.slice(0, 10))) run.secrets.push(secret.slice(0, 10), secret.slice(10, 20), secret.slice(20));
      else run.secrets.push(line.slice(-76));
      return line;
    };
    // The base64 line is its own secret.
    const settings = ARCHIVE_FORMS.map((form) => {
      const secret = formSecret(form, g);
      return planted(form(secret, g), secret);
    });
    for (const form of LOG_LINE_FORMS) {
      const secret = formSecret(form, g);
      logLines.push(`2026-12-18 05:00:00 UTC [app] ${planted(form(secret), secret)}`);
    }
    // A directive file's lines, as the agent's configuration folder holds them.
    const directives = ['Pwd', 'password', 'db_pass'].map((name) => {
      const secret = g.secret(ALPHANUMERIC);
      return planted(`${name} "${secret.slice(0, 10)} ${secret.slice(10, 20)} ${secret.slice(20)}"`, secret);
    });
    run.prepare = (storage) => {
      fs.mkdirSync(path.join(storage, 'log'), { recursive: true });
      fs.writeFileSync(path.join(storage, 'log', 'kestrovainstaller_app.txt'), `${logLines.join('\n')}\n`);
      fs.mkdirSync(path.join(storage, 'agent', 'conf'), { recursive: true });
      fs.writeFileSync(path.join(storage, 'agent', 'conf', 'app.yaml'), `name: shop\n${settings.join('\n')}\n`);
      fs.writeFileSync(path.join(storage, 'agent', 'conf', 'standalone.conf'), `loglevel info\n${directives.join('\n')}\n`);
    };
    const archive = path.join(uploads, 'upload-148');
    run.whileRunning = async () => {
      requestSupportArchive(server, 148);
      assert.ok(await waitFor(() => fs.existsSync(archive), 60000), 'no support archive arrived');
      const names = execFileSync('zipinfo', ['-1', archive], { encoding: 'utf8' });
      return { names, text: execFileSync('unzip', ['-p', archive], { maxBuffer: 1 << 28 }).toString('latin1') };
    };
    const { lines, records, extra } = await runOnce(server, run);
    assert.ok(extra, 'no start-up lines');
    assert.match(extra.names, /kestrovainstaller_app\.txt/);
    assert.match(extra.names, /runtime_conf\/app\.yaml/);
    assert.match(extra.names, /runtime_conf\/standalone\.conf/);
    assert.match(extra.text, /loglevel info/);
    assert.match(extra.text, /name: shop/);
    const texts = [...lines, ...recordTexts(records), extra.text];
    for (const secret of run.secrets) {
      const leak = leakedPiece(secret, texts);
      assert.strictEqual(leak, undefined, `seed ${seed}: ${JSON.stringify(run)}\n` +
        `shows ${leak && leak.piece} of ${secret} in: ${leak && leak.text}`);
    }
  } finally {
    await server.stop();
    fs.rmSync(uploads, { recursive: true, force: true });
  }
});
