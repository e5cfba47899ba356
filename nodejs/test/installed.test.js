'use strict';
// An application started as a user starts it: through the preload of an
// installed home (cmake --install into a scratch prefix), no add-on named.
// The start-up chain runs (loader add-on of this node's line, technology
// loader, agent add-on from the path file of this line): the bootstrap log,
// the process group's runtime directory and the in-process store exist (the
// crash-dump program finds that group in a crashed process), the agent knows
// the loader's version and the home's installer version, requests are traced
// and pages injected. A home without this node's line leaves the application
// unchanged with one line naming the lines it holds, and so does a home whose
// chain another user may change (a sticky folder that others may add names to
// too); a home copied elsewhere runs its own add-on; an https server whose
// authority the machine trusts is reached with no setting, and a CA file
// others may change is refused; the home holds every line of
// nodejs/lines.txt, an install over an earlier one no other, and the
// installer refuses a prefix another user may change. A monitoring server that is down
// or silent delays the start by no more than the loader's bound, and the
// requests are traced once the server answers.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const { startServer, optionText, startApplication, installedHome: home, preloadOf, get, waitFor, tracedUris,
  makeCertificates } = require('./support');
const { agentLogLines } = require('../harness/agentLog');
const installation = require('../harness/installation');
const { setUpScript } = require('../demo/standIn');
const { buildDirectory, sourceDirectory } = require('../../testing/node/places');
const { scratchDirectory, shortScratchDirectory } = require('../../testing/node/scratch');

// Nothing but the home starts the agent here.
delete process.env.KESTROVA_NODE_ADDON;

const LOADER_VERSION = '1.153.228.20180924-162843';
// The loader's bound on the start of a process without a host agent when the
// server does not answer: the probe of its URL and one synchronous request
// (the dispatcher's time-outs), with room for a busy machine.
const PROBE_MILLIS = 2000;
const REQUEST_MILLIS = 30000;
const SLACK_MILLIS = 5000;

// The agent's log and the bootstrap log below a storage directory.
function logs(storage) {
  const folder = path.join(storage, 'log/nodejs');
  const files = fs.existsSync(folder) ? fs.readdirSync(folder) : [];
  const read = (bootstrap) => files.filter((name) => name.includes('_bootstrap_') === bootstrap)
    .flatMap((name) => fs.readFileSync(path.join(folder, name), 'utf8').split('\n'));
  return { agent: read(false), bootstrap: read(true) };
}

// The process group's runtime directory below a storage directory, made by
// the loader: it names the group whose id the process's store holds.
function runtimeGroup(storage) {
  const runtime = fs.readdirSync(path.join(storage, 'agent/conf/runtime'));
  const group = runtime.map((name) => /^0x([0-9a-f]{16})_nodejs_(\d+)$/.exec(name)).find(Boolean);
  assert.ok(group, runtime.join());
  return { id: group[1], user: Number(group[2]) };
}

test('an application started through the installed preload runs the whole chain and is traced', async () => {
  const server = await startServer(setUpScript());
  const storage = scratchDirectory('kestrova-installed-storage');
  const app = await startApplication('hello-world', { KESTROVA_OPTIONS: optionText(server.url, { storage }),
    KESTROVA_UEM: '1' }, { preload: preloadOf(home()) });
  try {
    assert.strictEqual(await get(app.first.ports[0], '/hello'), 'hello world\n');
    assert.ok(await waitFor(() => tracedUris(server).includes('/hello')), tracedUris(server).join());

    // The process group's runtime directory, made by the loader, names the
    // group whose id the crash-dump program reads from the process's store.
    const group = runtimeGroup(storage);
    assert.strictEqual(group.user, process.geteuid());
    const out = scratchDirectory('kestrova-inproc');
    execFileSync(path.join(home(), 'agent/lib64/kestrovadumpproc'), ['-inproctxt', String(app.pid), '-out', out],
      { stdio: 'ignore' });
    const store = fs.readFileSync(path.join(out, `inproc_${app.pid}.txt`), 'utf8');
    assert.ok(store.includes(`0x${group.id}`), store);

    const { agent, bootstrap } = logs(storage);
    assert.ok(bootstrap.some((line) => line.endsWith(`Corvaline Bootstrap Agent ${LOADER_VERSION}`)), bootstrap.join('\n'));
    assert.ok(bootstrap.some((line) => line.includes(`Bootstrap Library: ${home()}/agent/lib64/libkestrovaloader.so`)),
      bootstrap.join('\n'));
    const said = (label) => (agent.find((line) => line.includes(`${label} ...`)) || '').replace(/.*\.\.\. /, '');
    assert.strictEqual(said('Bootstrap version'), LOADER_VERSION);
    assert.notStrictEqual(said('Installer version'), '0.0.0.20000101-000000');
    assert.match(said('Installer version'), /^\d+\.\d+\.\d+\.\d{8}-\d{6}$/);
    for (const line of ['Non-standard deployment', 'Cannot get ProcessGroupIdResult', ' severe ']) {
      assert.deepStrictEqual(agent.filter((text) => text.includes(line)), [], line);
    }
    // The identification the server got carries the loader's version.
    const setup = await server.waitFor((record) => record.contentType === 'INITIAL_SETUP', 10000);
    const { major_: major, minor_: minor, revision, timestamp } = setup.content.identification.bootstrapVersion;
    assert.strictEqual([major, minor, revision, Buffer.from(timestamp.value, 'base64')].join('.'), LOADER_VERSION);
  } finally {
    await app.stop();
    await server.stop();
  }
  assert.strictEqual(app.stderr(), '');
});

// An add-on built with AddressSanitizer reserves terabytes of shadow memory
// in the application, which a core of it would copy: there the case is left out.
const UNDER_ADDRESS_SANITIZER = (process.env.LD_PRELOAD || '').includes('asan');

// A crash as the kernel hands it to the home's crash-dump program through the
// core pattern's pipe: the crashed process still there while the program
// reads its core on standard input, with the crash's identity as arguments.
// Here gcore takes the core the kernel would hand over from the idle
// application, and the signal (SIGABRT, as node's own aborts) is delivered
// once the program is done. (A stopped application would get SIGHUP from the
// kernel when its process group is orphaned, as under ctest.) The program knows the crashed process by the group the agent stored
// in it: with a dump of that group recorded ten minutes ago, this crash gets
// only a crash report saying so, and the store printed from the core names
// that group.
test('the dump of a crashed traced application finds the process group stored in it',
  { skip: UNDER_ADDRESS_SANITIZER && 'a core of an application holding the sanitizer\'s shadow memory' }, async () => {
  const server = await startServer(setUpScript());
  const storage = scratchDirectory('kestrova-crashed-storage');
  const app = await startApplication('hello-world', { KESTROVA_OPTIONS: optionText(server.url, { storage }) },
    { preload: preloadOf(home()) });
  // The program's settings and storage file, and its directories.
  const crash = scratchDirectory('kestrova-crash');
  const reports = path.join(crash, 'reports');
  const settings = path.join(crash, 'agentproc.conf');
  fs.writeFileSync(settings, `[general]\nlogDir ${crash}\nsupportAlertDir ${path.join(crash, 'alerts')}\n` +
    `crashReportDir ${reports}\n`);
  const programStorage = path.join(crash, 'corvaline/kestrova/agent/config');
  fs.mkdirSync(programStorage, { recursive: true });
  const program = path.join(home(), 'agent/lib64/kestrovadumpproc');
  let group;
  try {
    assert.strictEqual(await get(app.first.ports[0], '/hello'), 'hello world\n');
    assert.ok(await waitFor(() => tracedUris(server).includes('/hello')), tracedUris(server).join());
    group = runtimeGroup(storage).id;
    fs.writeFileSync(path.join(programStorage, 'vemordumpproc.conf'),
      `[lastrun]\n${process.geteuid()}-${group}=${Math.floor(Date.now() / 1000) - 600}\n`);

    const pid = String(app.pid);
    execFileSync('gcore', ['-o', path.join(crash, 'core'), pid], { stdio: 'ignore' });
    const core = path.join(crash, `core.${pid}`);
    const input = fs.openSync(core, 'r');
    try {
      execFileSync(program, ['-p', pid, '-P', pid, '-e', 'node', '-s', '6'],
        { stdio: [input, 'ignore', 'ignore'], env: { ...process.env, ZELUM_PA_CONFIG_PATH: settings,
          QV_VAR_CONFIG_DIR: crash } });
      execFileSync(program, ['-inprocprint', core, '-out', crash], { stdio: 'ignore' });
    } finally {
      fs.closeSync(input);
      fs.rmSync(core);
    }
    // No core file of the kernel's own beside the program's run.
    execFileSync('prlimit', ['--pid', pid, '--core=0']);
    process.kill(app.pid, 'SIGABRT');
    assert.ok(await waitFor(() => !app.alive()));
  } finally {
    await app.stop();
    await server.stop();
  }
  assert.strictEqual(app.signal(), 'SIGABRT');

  const programLog = fs.readFileSync(path.join(crash, 'vemordumpproc.log'), 'utf8');
  assert.ok(programLog.includes(`A dump for this process group id (0x${group}: "hello-world.js") was created recently`),
    programLog);
  const [report, ...more] = fs.readdirSync(reports);
  assert.deepStrictEqual(more, []);
  const summary = fs.readFileSync(path.join(reports, report, 'summary.txt'), 'utf8');
  assert.match(summary, /^executablePath: \S*node$/m);
  assert.match(summary, /^signal: Aborted$/m);
  const age = Number((/^lastDumpTimeDiff: (\d+)$/m.exec(summary) || [])[1]);
  assert.ok(age >= 600 && age < 900, summary);
  const store = fs.readFileSync(path.join(crash, 'inproc.txt'), 'utf8');
  assert.ok(store.includes(`PGID[0]: ${BigInt(`0x${group}`)} (0x${group})`), store);
});

test('pages of an application started through the installed preload get the browser agent', async () => {
  const server = await startServer(setUpScript());
  const app = await startApplication('hello-world', { KESTROVA_OPTIONS: optionText(server.url), KESTROVA_UEM: '1' },
    { preload: preloadOf(home()), script: path.join(__dirname, '../demo/app.js') });
  try {
    const page = await waitFor(async () => {
      const body = await get(app.first.port, '/page');
      return body.includes('data-qvconfig=') && body;
    }, 20000);
    assert.match(page || '', /<head>.*<script type="text\/javascript" src="\/vemoragentjs_ICA_10137\.js"[^>]*><\/script><\/head>/);
  } finally {
    await app.stop();
    await server.stop();
  }
});

// A home made from the install: the technology loader and installer version
// linked in, the preload copied (node runs a linked one from where it lies),
// each line's add-ons linked in but those of the lines left out, and the
// path files the caller writes.
function partialHome({ without = [] } = {}) {
  const partial = scratchDirectory('kestrova-partial');
  fs.cpSync(path.join(home(), 'nodejs'), path.join(partial, 'nodejs'), { recursive: true });
  for (const part of ['agent/lib64/libkestrovaloader.so', 'agent/installer.version']) {
    fs.mkdirSync(path.dirname(path.join(partial, part)), { recursive: true });
    fs.symlinkSync(path.join(home(), part), path.join(partial, part));
  }
  fs.mkdirSync(path.join(partial, 'agent/lib64/nodejs'), { recursive: true });
  fs.mkdirSync(path.join(partial, 'agent/conf/runtime/default/nodejs'), { recursive: true });
  const lines = fs.readdirSync(path.join(home(), 'agent/lib64/nodejs')).filter((line) => !without.includes(line));
  for (const line of lines) {
    fs.symlinkSync(path.join(home(), 'agent/lib64/nodejs', line), path.join(partial, 'agent/lib64/nodejs', line));
  }
  return { partial, lines };
}

const pathFile = (partial) => path.join(partial, `agent/conf/runtime/default/nodejs/binary${process.versions.modules}_linux-x86-64`);

// An application of the home whose start fails: it answers unchanged, and
// stderr holds one line; nothing of the agent wrote to its storage.
async function untracedStart(partial) {
  const storage = scratchDirectory('kestrova-partial-storage');
  const app = await startApplication('hello-world',
    { KESTROVA_OPTIONS: optionText('http://127.0.0.1:9/communication', { storage, loglevel: 'none' }) },
    { preload: preloadOf(partial) });
  try {
    assert.strictEqual(await get(app.first.ports[0], '/'), 'hello world\n');
  } finally {
    await app.stop();
  }
  const stderr = app.stderr();
  assert.strictEqual(stderr.split('\n').length, 2, stderr);
  assert.deepStrictEqual(fs.readdirSync(storage).filter((name) => name !== 'agent' && name !== 'log'), []);
  return stderr.replace(/^kestrova: the application runs untraced: /, '').replace(/\n$/, '');
}

test('a home without this node\'s line leaves the application unchanged, with one line naming the lines it holds',
  async () => {
    const { partial, lines } = partialHome({ without: [process.versions.modules] });
    const said = await untracedStart(partial);
    const named = lines.map(Number).sort((a, b) => a - b).map((line) => `(module version ${line})`);
    // A build of the system's line alone (the sanitizer builds) leaves a home of no line.
    const line = /^this is node (\S+) \(module version (\d+)\), and (.*) holds the agent (?:only for (.*)|for no node line)$/
      .exec(said);
    assert.ok(line, said);
    assert.deepStrictEqual(line.slice(1, 4), [process.versions.node, process.versions.modules, partial]);
    assert.deepStrictEqual(line[4] === undefined ? [] : line[4].split(', ').map((name) => name.replace(/^node \d+ /, '')),
      named);
  });

test('a failing step of the chain leaves the application unchanged, with one line naming the step and why', async () => {
  const loader = (partial) => path.join(partial, 'agent/lib64/libkestrovaloader.so');
  const cases = [
    {
      name: 'no path file for this line',
      arrange: () => {},
      said: (partial) => `asking the technology loader ${loader(partial)} for the agent add-on: ` +
        'NodeJsLoader: Failed to get agent path',
    },
    {
      name: 'an agent add-on that others may write',
      arrange: (partial) => {
        const copy = path.join(partial, 'libkestrovanode_48.node');
        fs.copyFileSync(path.join(home(), 'agent/lib64/nodejs', process.versions.modules, 'libkestrovanode_48.node'), copy);
        fs.chmodSync(copy, 0o666);
        fs.writeFileSync(pathFile(partial), `${copy}\n`);
      },
      said: (partial) => `asking the technology loader ${loader(partial)} for the agent add-on: ` +
        'NodeJsLoader: Failed to get agent path',
    },
    {
      // Names of the home are not looked for among others' names, but a
      // sticky folder others may write is refused in the home all the same.
      name: 'an agent add-on in a sticky folder of the home that others may write',
      arrange: (partial) => {
        const sticky = path.join(partial, 'sticky');
        fs.mkdirSync(sticky);
        fs.chmodSync(sticky, 0o1777);
        fs.copyFileSync(path.join(home(), 'agent/lib64/nodejs', process.versions.modules, 'libkestrovanode_48.node'),
          path.join(sticky, 'libkestrovanode_48.node'));
        fs.writeFileSync(pathFile(partial), 'sticky/libkestrovanode_48.node\n');
      },
      said: (partial) => `asking the technology loader ${loader(partial)} for the agent add-on: ` +
        'NodeJsLoader: Failed to get agent path',
    },
    {
      name: 'a path file naming a text file',
      arrange: (partial) => {
        fs.writeFileSync(path.join(partial, 'not-an-addon.node'), 'text\n', { mode: 0o644 });
        fs.writeFileSync(pathFile(partial), 'not-an-addon.node\n');
      },
      said: (partial) => new RegExp(`^starting the agent from ${partial}/not-an-addon\\.node: ` +
        `${partial}/not-an-addon\\.node: (file too short|invalid ELF header)$`),
    },
  ];
  for (const c of cases) {
    const { partial } = partialHome();
    c.arrange(partial);
    const said = await untracedStart(partial);
    const expected = c.said(partial);
    if (expected instanceof RegExp) assert.match(said, expected, c.name);
    else assert.strictEqual(said, expected, c.name);
  }
});

// A copy of the installed home in a scratch folder, links, owners and modes kept.
function copiedHome(from = home()) {
  const copy = path.join(scratchDirectory('kestrova-copied'), 'home');
  execFileSync('cp', ['-a', from, copy]);
  return copy;
}

const agentAddonOf = (prefix) => path.join(installation.lineFolder(prefix), installation.AGENT_ADDON);

test('a home copied elsewhere, the original gone, runs its own agent add-on', async () => {
  const first = copiedHome();
  const moved = copiedHome(first);
  fs.rmSync(first, { recursive: true });
  const server = await startServer(setUpScript());
  const app = await startApplication('hello-world', { KESTROVA_OPTIONS: optionText(server.url) },
    { preload: preloadOf(moved) });
  let maps;
  try {
    assert.strictEqual(await get(app.first.ports[0], '/moved'), 'hello world\n');
    assert.ok(await waitFor(() => tracedUris(server).includes('/moved')), tracedUris(server).join());
    maps = fs.readFileSync(`/proc/${app.pid}/maps`, 'utf8');
  } finally {
    await app.stop();
    await server.stop();
  }
  assert.ok(maps.includes(agentAddonOf(moved)), maps);
  assert.ok(!maps.includes(agentAddonOf(home())), maps);
  assert.strictEqual(app.stderr(), '');
});

// Another real user (nobody) and whether this test may act for it.
const OTHER_USER = 65534;
const AS_ROOT = process.geteuid() === 0;

// Code another user adds beside the harness: it would say so on stderr.
function plant(file) {
  fs.writeFileSync(file, 'process.stderr.write(`planted code ran as ${process.geteuid()}\\n`);\n', { mode: 0o644 });
  fs.chownSync(file, OTHER_USER, OTHER_USER);
}

test('a home whose chain others may write leaves the application unchanged, with one line naming the file',
  async () => {
    const cases = [
      { name: 'the technology loader', part: installation.TECHNOLOGY_LOADER, mode: 0o777 },
      { name: 'this line\'s folder', part: path.relative(home(), installation.lineFolder(home())), mode: 0o777 },
      { name: 'the lines\' folder, sticky', part: 'agent/lib64/nodejs', mode: 0o1777 },
      { name: 'the home', part: '', mode: 0o777 },
      { name: 'the path files\' folder', part: 'agent/conf/runtime/default/nodejs', mode: 0o775 },
      { name: 'the harness', part: 'nodejs/agent.js', mode: 0o666 },
      { name: 'the harness\'s installation', part: 'nodejs/installation.js', mode: 0o666 },
      { name: 'the preload itself', part: 'nodejs/preload.js', mode: 0o666 },
      // Node would take an extensionless name for "./installation" or "./agent":
      // a sticky folder keeps others from replacing files, not from adding names.
      { name: 'the harness\'s folder, sticky, another user\'s installation in it', part: 'nodejs', mode: 0o1777,
        planted: 'nodejs/installation' },
      { name: 'the harness\'s folder, another user\'s agent in it', part: 'nodejs', mode: 0o777,
        planted: 'nodejs/agent' },
      { name: 'the harness\'s folder another user owns', part: 'nodejs', owner: OTHER_USER,
        planted: 'nodejs/installation', why: 'owned by another user' },
    ];
    for (const c of cases) {
      if ((c.planted || c.owner) && !AS_ROOT) continue; // only root makes a file another user's
      const copy = copiedHome();
      const file = path.join(copy, c.part);
      if (c.mode !== undefined) fs.chmodSync(file, c.mode);
      if (c.owner !== undefined) fs.chownSync(file, c.owner, c.owner);
      if (c.planted) plant(path.join(copy, c.planted));
      assert.strictEqual(await untracedStart(copy),
        `checking the home ${copy}: ${file} is ${c.why || 'writable by group or others'}`, c.name);
    }
  });

// The build's settings, from its cache.
function cached(name) {
  const cache = fs.readFileSync(path.join(buildDirectory(), 'CMakeCache.txt'), 'utf8');
  return (new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(cache) || [])[1];
}

// An https server for 127.0.0.1 whose authority only the bundle given trusts,
// bound over the system's trust bundle in a mount namespace of the
// application's own: the machine's trust as the home's CA file sees it,
// changed for that process alone.
function machineTrusting(authority, mode = 0o644) {
  const bundle = cached('KESTROVA_TRUST_BUNDLE');
  const trusted = path.join(scratchDirectory('kestrova-trust'), 'bundle.crt');
  fs.writeFileSync(trusted, fs.readFileSync(bundle, 'utf8') + fs.readFileSync(authority, 'utf8'));
  fs.chmodSync(trusted, mode);
  const namespace = process.geteuid() === 0 ? ['-m'] : ['-r', '-m'];
  // Under AddressSanitizer node needs the runtime this node runs with
  // (LD_PRELOAD), which the programs before it go without.
  return ['unshare', ...namespace, 'sh', '-c',
    'mount --bind "$0" "$1" && runtime=$2 && shift 2 && { [ -z "$runtime" ] || export LD_PRELOAD="$runtime"; } && ' +
    'exec "$@"', trusted, bundle, process.env.LD_PRELOAD || ''];
}

const NO_MOUNT_NAMESPACE = (() => {
  try {
    execFileSync('unshare', [...(process.geteuid() === 0 ? ['-m'] : ['-r', '-m']), 'true'], { stdio: 'ignore' });
    return false;
  } catch {
    return 'no mount namespace of its own can be made here (unshare)';
  }
})();

test('an install reaches an https server that the machine trusts with no setting but the server',
  { skip: NO_MOUNT_NAMESPACE }, async () => {
    // The home's CA file is the system's trust bundle.
    const caFile = path.join(home(), 'agent/conf/vemorserver.pem');
    assert.strictEqual(fs.readlinkSync(caFile), cached('KESTROVA_TRUST_BUNDLE'));
    const certificate = makeCertificates();
    const server = await startServer(setUpScript(), ['--tls-cert', certificate('server.pem'),
      '--tls-key', certificate('server.key')]);
    assert.match(server.url, /^https:/);
    const app = await startApplication('hello-world', { KESTROVA_OPTIONS: optionText(server.url) },
      { preload: preloadOf(home()), wrapper: machineTrusting(certificate('ca.pem')) });
    try {
      assert.strictEqual(await get(app.first.ports[0], '/trusted'), 'hello world\n');
      assert.ok(await waitFor(() => tracedUris(server).includes('/trusted')), tracedUris(server).join());
    } finally {
      await app.stop();
      await server.stop();
    }
    assert.strictEqual(app.stderr(), '');
  });

// Whoever may change the file the agent takes its authorities from chooses
// which servers it believes: such a file, or a link to it in a folder others
// may write, is refused when the agent reads it, with one line in its log,
// and no https server is believed (each one here would be, were it used).
test('a CA file others may change is refused at run time with one line, and nothing reaches the server', async () => {
  const certificate = makeCertificates();
  const scratch = scratchDirectory('kestrova-ca');
  const cases = [
    {
      name: 'a cainfo file others may write',
      arrange: () => {
        const file = path.join(scratch, 'writable.pem');
        fs.copyFileSync(certificate('ca.pem'), file);
        fs.chmodSync(file, 0o666);
        return { options: { cainfo: file }, said: `file '${file}' writable by group or others` };
      },
    },
    {
      name: 'a cainfo link to a file in a folder others may write',
      arrange: () => {
        const open = path.join(scratch, 'open');
        fs.mkdirSync(open);
        fs.chmodSync(open, 0o1777);
        fs.copyFileSync(certificate('ca.pem'), path.join(open, 'ca.pem'));
        const link = path.join(scratch, 'link.pem');
        fs.symlinkSync(path.join(open, 'ca.pem'), link);
        return { options: { cainfo: link }, said: `folder '${open}' writable by group or others` };
      },
    },
    {
      name: 'the system\'s trust bundle, which the home\'s CA file links to, writable by others',
      skip: NO_MOUNT_NAMESPACE,
      arrange: () => ({ options: {}, wrapper: machineTrusting(certificate('ca.pem'), 0o666),
        said: `file '${cached('KESTROVA_TRUST_BUNDLE')}' writable by group or others` }),
    },
  ];
  for (const c of cases) {
    if (c.skip) continue;
    const { options, wrapper = [], said } = c.arrange();
    const server = await startServer(setUpScript(), ['--tls-cert', certificate('server.pem'),
      '--tls-key', certificate('server.key')]);
    const storage = scratchDirectory('kestrova-ca-storage');
    const app = await startApplication('hello-world',
      { KESTROVA_OPTIONS: optionText(server.url, { storage, ...options }) }, { preload: preloadOf(home()), wrapper });
    let refused;
    try {
      assert.strictEqual(await get(app.first.ports[0], '/refused'), 'hello world\n', c.name);
      refused = await waitFor(() => {
        const lines = logs(storage).agent.filter((line) => line.includes('Refusing the CA file'));
        return lines.length > 0 && lines;
      });
    } finally {
      await app.stop();
      await server.stop();
    }
    assert.strictEqual((refused || []).length, 1, `${c.name}: ${logs(storage).agent.join('\n')}`);
    assert.ok(refused[0].endsWith(`so no https server is believed: ${said}`), `${c.name}: ${refused[0]}`);
    assert.deepStrictEqual(server.records.map((record) => record.contentType), [], c.name);
    assert.strictEqual(app.stderr(), '', c.name);
  }
});

// The lines in support, as the build reads them.
const supportedLines = () => fs.readFileSync(path.join(sourceDirectory(), 'nodejs/lines.txt'), 'utf8').split('\n')
  .filter((row) => /^\d/.test(row)).map((row) => Number(row.split(/\s+/)[0]));

test('the home holds every line in support, and the build refuses a home without a line\'s path file', () => {
  const held = installation.installedLines(home())
    .map((version) => Number(/^node (\d+)/.exec(installation.nodeOfModuleVersion(version))[1]));
  const lines = supportedLines();
  // A build of some lines only (the sanitizer builds) holds those.
  if (cached('KESTROVA_NODE_LINES') === 'all') assert.deepStrictEqual(held, lines);
  else assert.deepStrictEqual(held.filter((line) => !lines.includes(line)), []);

  const check = (folder) => spawnSync(process.env.KESTROVA_CMAKE, [`-DKESTROVA_HOME=${folder}`,
    `-DKESTROVA_MODULE_VERSIONS=${installation.installedLines(home()).join(';')}`,
    '-P', path.join(sourceDirectory(), 'cmake/KestrovaHomeCheck.cmake')], { encoding: 'utf8' });
  assert.strictEqual(check(home()).status, 0, check(home()).stderr);
  const copy = copiedHome();
  fs.rmSync(pathFile(copy));
  const refused = check(copy);
  assert.notStrictEqual(refused.status, 0);
  assert.ok(refused.stderr.includes(pathFile(copy)), refused.stderr);
});

// Every file and folder below a prefix that group or others may write (links aside).
function writableByOthers(prefix) {
  const found = [];
  const walk = (file) => {
    const info = fs.lstatSync(file);
    if (info.isSymbolicLink()) return;
    if ((info.mode & 0o022) !== 0) found.push(path.relative(prefix, file) || '.');
    if (info.isDirectory()) for (const entry of fs.readdirSync(file)) walk(path.join(file, entry));
  };
  walk(prefix);
  return found;
}

test('an install over an earlier one leaves none of a dropped line\'s files and nothing others may write', () => {
  const prefix = copiedHome();
  // What an earlier install of a line this build no longer makes left.
  const dropped = path.join(prefix, 'agent/lib64/nodejs/999');
  fs.mkdirSync(dropped);
  for (const addon of [installation.AGENT_ADDON, installation.LOADER_ADDON]) {
    fs.copyFileSync(path.join(installation.lineFolder(prefix), addon), path.join(dropped, addon));
  }
  const droppedPathFile = path.join(prefix, 'agent/conf/runtime/default/nodejs/binary999_linux-x86-64');
  fs.writeFileSync(droppedPathFile, 'agent/lib64/nodejs/999/libkestrovanode_48.node\n');
  const lines = installation.installedLines(prefix);
  assert.ok(lines.includes('999'), lines.join());
  // A fresh install too, under a umask that would let the group write.
  const fresh = path.join(scratchDirectory('kestrova-umask'), 'prefix');
  for (const target of [prefix, fresh]) {
    execFileSync('sh', ['-c', 'umask 002 && exec "$@"', 'sh', process.env.KESTROVA_CMAKE, '--install', buildDirectory(),
      '--prefix', target, '--component', 'kestrova'], { stdio: 'ignore' });
  }
  assert.ok(!fs.existsSync(dropped) && !fs.existsSync(droppedPathFile));
  assert.deepStrictEqual(installation.installedLines(prefix), lines.filter((line) => line !== '999'));
  assert.deepStrictEqual(writableByOthers(fresh), []);
});

// scripts/install.sh from a copy of the checkout's scripts. Its dependency
// step ends the run unless the install is to go on (it is reached only when
// the prefix passed the checks); then configuring and building stand for
// the test build, which is what it installs.
function runInstaller(prefix, { complete = false } = {}) {
  const checkout = scratchDirectory('kestrova-installer');
  fs.mkdirSync(path.join(checkout, 'scripts'));
  fs.mkdirSync(path.join(checkout, 'bin'));
  fs.copyFileSync(path.join(sourceDirectory(), 'scripts/install.sh'), path.join(checkout, 'scripts/install.sh'));
  fs.writeFileSync(path.join(checkout, 'scripts/install-dependencies.sh'),
    complete ? '#!/bin/sh\n' : '#!/bin/sh\necho "checks passed" >&2\nexit 97\n', { mode: 0o755 });
  fs.writeFileSync(path.join(checkout, 'bin/cmake'), '#!/bin/sh\n[ "$1" = --install ] || exit 0\nshift 2\n' +
    'exec "$KESTROVA_CMAKE" --install "$BUILT" "$@"\n', { mode: 0o755 });
  return spawnSync('sh', ['-c', 'umask 002 && exec bash "$@"', 'sh', path.join(checkout, 'scripts/install.sh'), prefix,
    path.join(checkout, 'build')], { encoding: 'utf8',
    env: { ...process.env, PATH: `${path.join(checkout, 'bin')}:${process.env.PATH}`, BUILT: buildDirectory() } });
}

// The start command the installer printed, copied by another user (nobody,
// with a home of its own) into its shell: the agent's files go to that
// user's storage folder, and the application is traced.
test('the installer lays the home out as its own, and its printed command, run by another user, uses that user\'s storage',
  { skip: (!AS_ROOT && 'only root acts for another user') || (UNDER_ADDRESS_SANITIZER &&
    'the sanitizer\'s runtime does not come first in the application started as another user') }, async () => {
    // Folders nobody may pass through: the scratch folders are root's alone.
    const shared = shortScratchDirectory('kestrova-printed');
    fs.chmodSync(shared, 0o755);
    const prefix = path.join(shared, 'kestrova');
    // An earlier install's folder that others may write is the installer's to mend.
    fs.mkdirSync(path.join(prefix, 'nodejs'), { recursive: true });
    fs.chmodSync(path.join(prefix, 'nodejs'), 0o777);
    const run = runInstaller(prefix, { complete: true });
    assert.strictEqual(run.status, 0, run.stderr);
    assert.deepStrictEqual(writableByOthers(prefix), []);
    const printed = run.stdout.split('start an application with\n')[1];
    assert.ok(printed && printed.includes('storage=$HOME/kestrova-storage'), run.stdout);
    const userHome = path.join(shared, 'home');
    fs.mkdirSync(userHome, { mode: 0o700 });
    fs.chownSync(userHome, OTHER_USER, OTHER_USER);

    const server = await startServer(setUpScript());
    const command = printed.trim().replace('server=https://...', `server=${server.url}`)
      .replace('tenant=...', 'tenant=tenant-uuid').replace('tenanttoken=...', 'tenanttoken=test-token')
      .replace(/\bnode --require /, `${process.execPath} --require `)
      .replace(/ app\.js$/, ` ${path.join(__dirname, 'fixtures/hello-world.js')}`);
    const app = await startApplication('hello-world', {}, { preload: false, wrapper: ['setpriv',
      `--reuid=${OTHER_USER}`, `--regid=${OTHER_USER}`, '--clear-groups', 'env', `HOME=${userHome}`,
      `TMPDIR=${userHome}`, 'sh', '-c', `exec env ${command}`] });
    try {
      assert.strictEqual(await get(app.first.ports[0], '/copied'), 'hello world\n');
      assert.ok(await waitFor(() => tracedUris(server).includes('/copied')), tracedUris(server).join());
    } finally {
      await app.stop();
      await server.stop();
    }
    assert.strictEqual(app.stderr(), '');
    const { agent, bootstrap } = logs(path.join(userHome, 'kestrova-storage'));
    assert.ok(agent.length > 0 && bootstrap.length > 0);
  });

test('the installer refuses a prefix another user may change, with one line naming it, and writes nothing', () => {
  const scratch = scratchDirectory('kestrova-prefixes');
  const cases = [
    {
      name: 'below a folder others may write',
      arrange: () => {
        const open = path.join(scratch, 'open');
        fs.mkdirSync(open, { mode: 0o777 });
        fs.chmodSync(open, 0o777);
        return { prefix: path.join(open, 'a/kestrova'), named: open, why: 'writable by group or others' };
      },
    },
    {
      name: 'a prefix another user made', asRoot: true,
      arrange: () => {
        const theirs = path.join(scratch, 'theirs');
        fs.mkdirSync(theirs, { mode: 0o755 });
        fs.chownSync(theirs, OTHER_USER, OTHER_USER);
        return { prefix: theirs, named: theirs, why: 'owned by another user' };
      },
    },
    {
      name: 'below a folder another user owns', asRoot: true,
      arrange: () => {
        const theirs = path.join(scratch, 'above');
        fs.mkdirSync(theirs, { mode: 0o755 });
        fs.chownSync(theirs, OTHER_USER, OTHER_USER);
        return { prefix: path.join(theirs, 'kestrova'), named: theirs, why: 'owned by another user' };
      },
    },
  ];
  for (const c of cases) {
    if (c.asRoot && !AS_ROOT) continue;
    const { prefix, named, why } = c.arrange();
    const before = fs.readdirSync(named);
    const run = runInstaller(prefix);
    assert.strictEqual(run.status, 1, `${c.name}: ${run.stderr}`);
    assert.strictEqual(run.stderr, `scripts/install.sh: ${named} is ${why}: install the agent where only you or root ` +
      'may write\n', c.name);
    assert.deepStrictEqual(fs.readdirSync(named), before, c.name);
  }
  // A prefix of this user's below a sticky folder passes the checks.
  const sticky = path.join(scratch, 'sticky');
  fs.mkdirSync(sticky);
  fs.chmodSync(sticky, 0o1777);
  const passed = runInstaller(path.join(sticky, 'kestrova'));
  assert.deepStrictEqual([passed.status, passed.stderr], [97, 'checks passed\n']);
});

// A stand-in for the monitoring server's address: first down (nothing
// listens) or silent (connections accepted, never answered), then passing
// everything on to the real server.
async function serverAddress(mode) {
  const sockets = new Set();
  const proxy = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    if (proxy.target === undefined) return;
    const onward = net.connect(proxy.target, '127.0.0.1');
    onward.on('error', () => socket.destroy());
    socket.pipe(onward).pipe(socket);
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  const { port } = proxy.address();
  if (mode === 'down') await new Promise((resolve) => proxy.close(resolve));
  return {
    url: `http://127.0.0.1:${port}/communication`,
    async answer(target) {
      proxy.target = target;
      for (const socket of sockets) socket.destroy();
      if (mode !== 'down') return;
      // Another process may have taken the port while nothing listened on it.
      await new Promise((resolve, reject) => {
        const taken = (error) => reject(new Error(`port ${port}, the server's address, cannot be listened on ` +
          `again (another process may have taken it while it was down): ${error.message}`));
        proxy.once('error', taken);
        proxy.listen(port, '127.0.0.1', () => {
          proxy.off('error', taken);
          resolve();
        });
      });
    },
    close: () => new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      if (proxy.listening) proxy.close(resolve); else resolve();
    }),
  };
}

for (const mode of ['down', 'silent']) {
  test(`with the server ${mode} the start waits no longer than the loader's bound, and requests are traced once it answers`,
    async () => {
      const address = await serverAddress(mode);
      const storage = scratchDirectory('kestrova-unanswered-storage');
      const started = Date.now();
      let app;
      let server;
      try {
        app = await startApplication('hello-world', { KESTROVA_OPTIONS: optionText(address.url, { storage }) },
          { preload: preloadOf(home()) });
        const waited = Date.now() - started;
        // The loader's share: from its first line to the end of its exchange with the server.
        const { bootstrap } = logs(storage);
        const stamp = (text) => {
          const line = bootstrap.find((candidate) => candidate.includes(text));
          return line && Date.parse(`${line.slice(0, 23).replace(' ', 'T')}Z`);
        };
        const loaderMillis = stamp('Bootstrap Library:') - stamp('Corvaline Bootstrap Agent');
        assert.ok(bootstrap.some((line) => line.includes('Did not get standalone groupid configuration')),
          bootstrap.join('\n'));
        assert.ok(loaderMillis <= PROBE_MILLIS + REQUEST_MILLIS + SLACK_MILLIS, `${loaderMillis} ms`);
        if (mode === 'down') assert.ok(waited < PROBE_MILLIS + REQUEST_MILLIS, `${waited} ms`);
        server = await startServer(setUpScript());
        await address.answer(server.port);
        const answered = await waitFor(async () => {
          await get(app.first.ports[0], '/after');
          return tracedUris(server).includes('/after');
        }, 60000);
        assert.ok(answered, tracedUris(server).join());
      } finally {
        if (app) await app.stop();
        if (server) await server.stop();
        await address.close();
      }
      assert.strictEqual(app.stderr(), '');
    });
}
